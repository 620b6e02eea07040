// The work of NorvaNodeBridge's two direct model calls, completeInferenceJson and
// streamInferenceJson: each reads the registry options and the request (JSON texts), builds a
// registry of its own with the process's services (User-Agent, warnings to the kit's log, the
// run time's stop signal) and answers the reply's JSON text. They need no kit and meter nothing.
// Call pool. Failures: json::Error (shown by its message), the inference errors (by their
// display text).
#pragma once

#include <string>

namespace norva::node::inference_calls {

std::string complete_json(const std::string& options_json, const std::string& request_json);
std::string stream_json(const std::string& options_json, const std::string& request_json);

}  // namespace norva::node::inference_calls
