// After memory was forgotten for privacy: the carry note of the chat the forgotten text came
// from is cleared, so that a note written from now-forgotten facts does not live on in the chat.
//
// Threads: any but the JavaScript thread; opens the chat's file. Never fails its caller.
#pragma once

#include <string_view>

namespace norva::sdk {
class NorvaKit;
}

namespace norva::memory {

// Removes the note (its "summary" and "summaryKind" references) of the chat's newest boundary
// row; nothing without one. Failures are logged as "memory: clearing the note failed: {}".
void clear_memory_note(sdk::NorvaKit& kit, std::string_view session_id);

}  // namespace norva::memory
