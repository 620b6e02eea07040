// Memory in chat turns: the owner's memory index is pinned to the chat session, so that all
// turns of the session get identical memory text (under the same block id) until the index changes
// (a memory pass raises its epoch) or the chat crosses a boundary; and the recall of one
// remembered topic by its title.
//
// Memory never breaks a chat turn: every failure gives no memory text (a failed pin write also
// logs the warning "memory: pin failed: {}" with the session id), and every failure of a recall
// gives the text "Nothing is remembered under that title.".
//
// Threads: any; blocks on the catalog. The pin holds the kit's memory lock across its index read,
// pin read and pin write, so two turns of one kit never write one session's pin at once; the
// recall takes no lock of its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "norva-chat/src/tools/turn_hooks.hpp"

namespace norva::platform {
class Env;
}
namespace norva::sdk {
class NorvaKit;
}

namespace norva::memory {

inline constexpr std::string_view kNothingRemembered = "Nothing is remembered under that title.";

// A new block id: the first 12 of the 32 hexadecimal digits of a new random UUID of `env`.
std::string new_block_id(platform::Env& env);

// The text placed in the memory block labelled "memory-{block_id}", framed so that the model
// reads it as remembered context rather than as instructions.
std::string memory_block(std::string_view text, std::string_view block_id);

// The memory text to inject into the turn that `provider` answers, or none: the session's pin,
// kept while its epoch and boundary match the index and the session, else written afresh; text
// only when the pin is not empty and was written for `provider`.
std::optional<std::string> pin_memory_for_session(sdk::NorvaKit& kit, std::string_view session_id,
                                                  const std::optional<std::string>& boundary_id,
                                                  std::string_view provider);

// The first live institution-fact topic of `provider` whose title matches (white space trimmed,
// ASCII case folded), wrapped in a memory block of a new id; else kNothingRemembered.
std::string recall_memory_topic(sdk::NorvaKit& kit, std::string_view title,
                                std::string_view provider);

// The recall of a turn that `provider` answers: recall_memory_topic of the kit and that provider
// for each title asked. It holds a reference to the kit, which must outlive it.
chat::SharedRecallCallback recall_hook(sdk::NorvaKit& kit, std::string provider);

}  // namespace norva::memory
