// NorvaNodeBridge: the constructor and crateName. The promise methods are made from their
// functions in surface.cpp; openNorvaKit is in open_kit.cpp; the PDF helpers are in pdf.cpp.
#include <optional>
#include <string>

#include "norva-node/src/facade/methods.hpp"
#include "norva-node/src/facade/natives.hpp"
#include "norva-node/src/lib/convert.hpp"
#include "norva-node/src/lib/entry.hpp"
#include "norva-node/src/lib/promise.hpp"
#include "norva-node/src/lib/values.hpp"
#include "norva-sdk/src/log.hpp"

namespace norva::node {

namespace {

NodeBridgeNative* check_this(const Call& c) {
  return receiver<NodeBridgeNative>(c.env, c.self).native;
}

}  // namespace

napi_value bridge_constructor(napi_env env, napi_callback_info info) {
  if (factory_running()) return nullptr;
  try {
    napi_value self = nullptr;
    size_t argc = 0;
    check(napi_get_cb_info(env, info, &argc, nullptr, &self, nullptr),
          "Failed to initialize napi function call.");
    attach_native(env, self, std::make_unique<NodeBridgeNative>(),
                  "Failed to initialize class `constructor`");
    return self;
  } catch (const AddonError& e) {
    throw_into(env, e);
    return nullptr;
  }
}

napi_value bridge_crate_name(const Call& c) {
  check_this(c);
  sdk::LogSpan span(kFacadeLogTarget, "crateName");
  return js_string(c.env, "norva-node");
}

}  // namespace norva::node
