// A hook run on every kit the addon opens, after its services are installed. The development
// addon (addon/entry_dev.cpp) sets it before the module is initialised; the shipped addon never
// sets one.
#pragma once

namespace norva::sdk {
class NorvaKit;
}

namespace norva::node {

using KitOpenedHook = void (*)(sdk::NorvaKit& kit);

void set_kit_opened_hook(KitOpenedHook hook) noexcept;
KitOpenedHook kit_opened_hook() noexcept;

}  // namespace norva::node
