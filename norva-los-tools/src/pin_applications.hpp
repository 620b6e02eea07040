// `pin_applications`: sets or widens the chat's pinned set of loan applications (Sync1 or
// MeridianLink) on the model's request. It writes only the "los-pin" artifact and calls no
// outside system. Bad arguments, or a current set that cannot be read, get a text answer; the
// call fails only when writing or saving the new snapshot does.
#pragma once

#include "norva-chat/src/agent_profiles.hpp"
#include "norva-chat/src/tool.hpp"

namespace norva::los_tools {

chat::ToolHandle make_pin_applications(chat::ToolVariant variant);

}  // namespace norva::los_tools
