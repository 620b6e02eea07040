// Opens a kit as the addon serves it: the kit of the options, with the services the addon
// installs on every kit it opens (recipe runs, browser pages, connectors, script bundles,
// plugins, intake, the work queue's kinds, readiness, voice, the chat tools) and then the
// development addon's hook, if one is set. openNorvaKit's body, free of Node-API, so that
// programs without Node (the router's fuzz target) open the same kit.
#pragma once

#include <memory>

#include "norva-sdk/src/kit.hpp"

namespace norva::node {

std::shared_ptr<sdk::NorvaKit> open_addon_kit(const sdk::NorvaKitOptions& options,
                                              const sdk::KitOpenHooks& hooks);

}  // namespace norva::node
