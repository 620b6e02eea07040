// `build_starlark_bundle`: seals a recipe script, given inline or as a draft of the chat, into an
// unrouted recipe bundle (mode "starlark") saved as a "recipe-bundle" artifact of the chat, and
// stamps the draft it came from. The script passes the Dalvo check first, on the run time's
// blocking pool. Publishing and routing are the publishing tools' business.
//
// Threads: a call-pool or worker thread that may wait for the blocking pool. Failures: the
// host's listing and reads of the draft; every refusal is a text, and nothing is saved before
// the bundle.
#pragma once

#include <string>

#include "norva-chat/src/agent_profiles.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::recipe_tools {

inline constexpr size_t kBundleVersionChars = 64;

chat::ToolHandle make_build_starlark_bundle(chat::ToolVariant variant);

}  // namespace norva::recipe_tools
