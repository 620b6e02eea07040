#include "norva-node/src/facade/json_calls.hpp"

#include "norva-node/src/facade/errors.hpp"

namespace norva::node {

Outcome<std::string> call_json(sdk::NorvaKit& kit, std::string_view method,
                               const std::optional<std::string>& params, CallRouter route) {
  dispatch::FacadeReply reply = route(kit, method, params ? std::string_view(*params) : "{}");
  if (!reply.ok()) return sdk_reply_to_js_error(reply.error());
  return std::move(reply).json();
}

}  // namespace norva::node
