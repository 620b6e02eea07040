#include "norva-node/src/facade/json_calls.hpp"

#include "norva-node/src/lib/js_error.hpp"

namespace norva::node {

std::string call_json(sdk::NorvaKit&, std::string_view method, std::string_view) {
  throw AddonError::generic("unknown norva-sdk method: " + std::string(method));
}

}  // namespace norva::node
