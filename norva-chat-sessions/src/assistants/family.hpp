// The `userAssistants` family: list, get, create, update, delete, setTheme and setIconImage.
//
// Replies: list an array of entries (the assistant with `voiceCapable` last); get an entry or
// null; create and update the assistant; delete null; setTheme and setIconImage the entry after
// the change. An icon is normalised on the blocking pool before it is stored.
//
// Threads: the call pool.
#pragma once

#include "norva-dispatch/src/family.hpp"

namespace norva::chat_sessions {

extern const dispatch::FamilyTable kUserAssistantsFamily;

}  // namespace norva::chat_sessions
