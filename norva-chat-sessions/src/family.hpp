// The `chat` family as the addon lists it: the thirteen session methods answered here, matched
// by their whole name (exact bytes), and every other `chat.` name passed unchanged, with its
// parameters, to the chat service (chat_service::dispatch_chat_turns); the streaming chat.run
// and chat.drain stay the chat service's.
//
// Replies: a session is its NotebookSummary; chat.listSessions an array of them;
// chat.deleteSession null; chat.history a transcript page {messages, nextTurn};
// chat.exportSession the written path as a JSON string; chat.startFresh the boundary row;
// chat.outputStyles [{artifactType, label, sublabelRefs}]; chat.retention and
// chat.setRetention {days, episodes}; chat.applyRetention the deleted ids.
//
// Errors: the family's table is the chat components' (chat_service::translate_chat_error): the
// store errors the methods throw reach callers as the kit's errors, mapped once there.
//
// Threads: the call pool; chat.startFresh hands its work to the blocking pool and waits.
#pragma once

#include <span>
#include <string>

#include "norva-chat-sessions/src/records.hpp"
#include "norva-dispatch/src/family.hpp"

namespace norva::chat_sessions {

// The rows of chat.outputStyles, in order.
std::span<const ArtifactLabel> output_styles();

std::string dispatch_chat_sessions(dispatch::Call& call);

extern const dispatch::FamilyTable kChatFamily;

}  // namespace norva::chat_sessions
