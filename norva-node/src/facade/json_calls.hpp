// The body of callJson, on the call pool: routes one JSON call of an open kit and gives the
// reply text, or for a failed reply the AddonError that sdk_reply_to_js_error makes of it (a
// kit error writes its standard-error line here, on the pool thread).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "norva-dispatch/src/facade_reply.hpp"
#include "norva-node/src/lib/promise.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::node {

using CallRouter = dispatch::FacadeReply (*)(sdk::NorvaKit& kit, std::string_view method,
                                             std::string_view params);

// callJson's router over the addon's family list.
dispatch::FacadeReply route_addon_json(sdk::NorvaKit& kit, std::string_view method,
                                       std::string_view params);

// `params` absent (JavaScript gave undefined, null or nothing) reads as "{}"; a given text is
// passed on unchanged, even when empty. `route` is the router (route_addon_json; tests stand in
// their own).
Outcome<std::string> call_json(sdk::NorvaKit& kit, std::string_view method,
                               const std::optional<std::string>& params, CallRouter route);

}  // namespace norva::node
