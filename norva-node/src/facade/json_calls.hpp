// The body of callJson: routes one JSON call of an open kit and gives the reply text, or
// throws the call's failure (mapped for JavaScript by map_sdk_error). Runs on the call pool.
#pragma once

#include <string>
#include <string_view>

namespace norva::sdk {
class NorvaKit;
}

namespace norva::node {

std::string call_json(sdk::NorvaKit& kit, std::string_view method, std::string_view params);

}  // namespace norva::node
