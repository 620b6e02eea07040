// The `chat` family of the chat service: the callJson methods beyond the session methods, and
// the streaming chat.run and chat.drain (stream.hpp).
//
// dispatch_chat_turns answers a `chat.` method by its whole name (exact bytes, case kept): the
// fifteen methods of the chat service, of which chat.deliver, chat.cancel, chat.outbox,
// chat.unsend, chat.requeue, chat.notebookScope and chat.setNotebookScope are built here,
// chat.attach in attach/attach, and
// chat.toolsForAgent, chat.quickToolsForAgent and chat.capabilitiesForAgent in
// agents/agent_methods; chat.send runs one typed turn to its end (delivery.hpp) with its events
// dropped and no cancel flag, so chat.cancel does not reach it; chat.interactionLog reads the
// session's log (interaction_log.hpp); chat.runTool runs one tool directly (run_tool.hpp) and
// chat.views lists the conversation's record views (conversation_views.hpp). Every other name
// answers as an unknown method ("unknown norva-sdk method: {}").
//
// The session methods share the family name, and the family's one table is theirs
// (norva-chat-sessions/src/family.hpp): its `json` lists the session methods, its
// `json_fallback` is dispatch_chat_turns, which answers every other name here unchanged, and it
// takes over kChatStreamMethods and translate_chat_error.
//
// Replies: chat.send the turn's result {reply, value, model, usage, lastRoundUsage,
// contextWindow?, maxTokens, cancelled, error?, prose?, reasoning?}; chat.interactionLog the
// entries, oldest first; chat.deliver {id, turn, text, createdAt, delivery}; chat.cancel
// {cancelled}; chat.outbox {draining, messages: [{createdAt, delivery, id, text, turn}]};
// chat.unsend {removed}; chat.requeue {queued}; chat.notebookScope and chat.setNotebookScope
// {sessionId, notebookIds, pinned}; chat.attach the attachment result (attach/attach.hpp);
// chat.toolsForAgent [name]; chat.quickToolsForAgent [{tool, label, icon,
// fields, fixedInput, settingsArtifactType?, defaultOn, groups?}]; chat.capabilitiesForAgent
// [{icon, tone, label, description, example, tool, tier, featured}]; chat.runTool the tool's
// output text (a JSON string); chat.views [{artifactId, artifactType, createdAt, widget}].
//
// chat.setNotebookScope with `pinned` first runs the kit's select_source_notebook tool for the
// conversation (over a host restricted to the new scope, in a direct-run context), so that the
// pinned notebook becomes its stored source selection, and only then writes the scope; a kit
// whose tools lack it answers kNotebookToolsNotBuilt.
//
// Threads: the call pool (streams: the streaming call's thread). notebook_scope_lock is held in
// chat.setNotebookScope only around resolving the session and writing its scope.
#pragma once

#include <string>

#include "norva-chat-service/src/agents/agent_methods.hpp"
#include "norva-chat-service/src/conversation_views.hpp"
#include "norva-chat-service/src/run_tool.hpp"
#include "norva-chat-service/src/stream.hpp"
#include "norva-dispatch/src/family.hpp"
#include "norva-platform/src/mutex.hpp"

namespace norva::chat_service {

inline constexpr std::string_view kNotebookIdsRequired =
    "notebookIds is required: a list, or null to clear the scope";
inline constexpr std::string_view kNotebookToolsNotBuilt =
    "the notebook tools are not built into this addon yet";  // no select_source_notebook

// The callJson handler of the chat service's methods (see above).
std::string dispatch_chat_turns(dispatch::Call& call);

// The built methods, one handler each.
std::string chat_deliver(dispatch::Call& call);
std::string chat_cancel(dispatch::Call& call);
std::string chat_outbox(dispatch::Call& call);
std::string chat_unsend(dispatch::Call& call);
std::string chat_requeue(dispatch::Call& call);
std::string chat_notebook_scope(dispatch::Call& call);
std::string chat_set_notebook_scope(dispatch::Call& call);
std::string chat_send(dispatch::Call& call);
std::string chat_interaction_log(dispatch::Call& call);
// attach/attach.cpp
std::string chat_attach(dispatch::Call& call);

inline constexpr dispatch::Method kChatTurnMethods[] = {
    {"chat.attach", chat_attach},
    {"chat.cancel", chat_cancel},
    {"chat.capabilitiesForAgent", chat_capabilities_for_agent},
    {"chat.deliver", chat_deliver},
    {"chat.interactionLog", chat_interaction_log},
    {"chat.notebookScope", chat_notebook_scope},
    {"chat.outbox", chat_outbox},
    {"chat.quickToolsForAgent", chat_quick_tools_for_agent},
    {"chat.requeue", chat_requeue},
    {"chat.runTool", chat_run_tool},
    {"chat.send", chat_send},
    {"chat.setNotebookScope", chat_set_notebook_scope},
    {"chat.toolsForAgent", chat_tools_for_agent},
    {"chat.unsend", chat_unsend},
    {"chat.views", chat_views},
};

inline constexpr dispatch::Method kChatStreamMethods[] = {
    {"chat.drain", drain_chat_stream},
    {"chat.run", run_chat_turn_stream},
};

// Guards a conversation's notebook scope for the whole process: this family writes it under the
// lock and the session service reads it under the same lock.
Mutex& notebook_scope_lock();

}  // namespace norva::chat_service
