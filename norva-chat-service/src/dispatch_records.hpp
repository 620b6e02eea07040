// The parameter and reply records of the chat methods that this component answers (the
// callJson methods of the `chat` family beyond the sessions, and the streaming chat.run and
// chat.drain).
//
// Parameters are read by the record rules: unknown keys are ignored, a listed key given twice
// is "duplicate field `{}`", a missing required one "missing field `{}`", and a value of the
// wrong JSON type the reader's type message.
//
// Plain values; any thread may build, read or write them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value.hpp"

namespace norva::chat_service {

// chat.send, chat.run: one typed message for an agent.
struct SendChatParams {
  std::string session_id;
  std::string agent_key;
  std::string content;
};
const json::RecordDesc& record_desc(const SendChatParams*);

// chat.deliver: a message for the session's outbox.
struct DeliverParams {
  std::string session_id;
  std::string content;
};
const json::RecordDesc& record_desc(const DeliverParams*);

// chat.cancel, chat.outbox, chat.notebookScope (and the other methods that name a session).
struct SessionIdParams {
  std::string session_id;
};
const json::RecordDesc& record_desc(const SessionIdParams*);

// chat.unsend, chat.requeue: one message of a session.
struct MessageParams {
  std::string session_id;
  std::string message_id;
};
const json::RecordDesc& record_desc(const MessageParams*);

// chat.toolsForAgent, chat.quickToolsForAgent, chat.capabilitiesForAgent: the agent asked about.
struct CapabilitiesForAgentParams {
  std::string agent_key;
};
const json::RecordDesc& record_desc(const CapabilitiesForAgentParams*);

// chat.drain: the session whose outbox is delivered, and the agent that answers.
struct DrainParams {
  std::string session_id;
  std::string agent_key;
};
const json::RecordDesc& record_desc(const DrainParams*);

// chat.setNotebookScope. `notebook_ids` tells the three forms apart: none when the key is
// absent, an inner none for null (clear the scope), the list for an array (the new scope).
struct SetNotebookScopeParams {
  std::string session_id;
  std::optional<std::optional<std::vector<std::string>>> notebook_ids;
  std::optional<std::string> pinned;
};
const json::RecordDesc& record_desc(const SetNotebookScopeParams*);

// chat.runTool: one tool of an agent run directly. `input` is null when absent, `label` (the
// label of the chip pressed) empty.
struct RunToolParams {
  std::string session_id;
  std::string agent_key;
  std::string tool_name;
  json::Value input;
  std::string label;
};
const json::RecordDesc& record_desc(const RunToolParams*);

// chat.views: the record views of a conversation, or of its one artifact `artifact_id`.
struct ViewsParams {
  std::string session_id;
  std::optional<std::string> artifact_id;
};
const json::RecordDesc& record_desc(const ViewsParams*);

// The reply of chat.drain.
struct DrainResult {
  uint64_t turns = 0;   // delivery passes that ended other than with a busy session
  uint64_t failed = 0;  // those of them that ended in an error
  bool already_draining = false;
  bool operator==(const DrainResult&) const = default;
};
const json::RecordDesc& record_desc(const DrainResult*);

}  // namespace norva::chat_service
