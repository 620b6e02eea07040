#include "norva-los-tools/src/tools.hpp"

#include "norva-los-tools/src/pin_applications.hpp"

namespace norva::los_tools {

namespace {

constexpr chat::ToolEntry kTools[] = {
    {"pin_applications", make_pin_applications},
};

}  // namespace

chat::ToolList los_tools() noexcept { return kTools; }

}  // namespace norva::los_tools
