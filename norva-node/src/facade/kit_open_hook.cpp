#include "norva-node/src/facade/kit_open_hook.hpp"

#include <atomic>

namespace norva::node {

namespace {
std::atomic<KitOpenedHook> g_hook{nullptr};
}

void set_kit_opened_hook(KitOpenedHook hook) noexcept { g_hook.store(hook); }

KitOpenedHook kit_opened_hook() noexcept { return g_hook.load(); }

}  // namespace norva::node
