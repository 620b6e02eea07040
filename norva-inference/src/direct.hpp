// The desktop application's direct model calls, outside a chat and without a kit: each takes the
// registry options and the request as JSON texts, builds a registry of its own from the options
// (no usage observer: nothing is metered or recorded), sends the request through the capability
// gate with retries, and answers JSON text.
//
// complete_inference_json answers the reply (CompleteResponse) of `complete` (900 s for all
// attempts, the stripped-capabilities warning). stream_inference_json answers {"events",
// "finalResult"} of `stream`: the events of the attempt that succeeded, none of a failed one.
//
// Threads: any thread; each call blocks its thread. Errors: json::Error for a text that does not
// read (the options first; the request is then not read), InferenceError, InferenceCancelled.
#pragma once

#include <string>
#include <string_view>

namespace norva::inference {

struct InferenceServices;

std::string complete_inference_json(std::string_view options_json, std::string_view request_json,
                                    const InferenceServices& services);
std::string stream_inference_json(std::string_view options_json, std::string_view request_json,
                                  const InferenceServices& services);

}  // namespace norva::inference
