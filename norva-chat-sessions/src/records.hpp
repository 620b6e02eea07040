// The parameter and reply records of the session methods of the `chat` family.
//
// Parameters are read by the record rules (json/record.hpp): unknown keys are ignored, a missing
// required key is "missing field `{}`", a value of the wrong JSON type the reader's message.
//
// Plain values; any thread may build, read or write them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "norva-json/src/record_fwd.hpp"

namespace norva::chat_sessions {

struct CreateChatSessionParams {
  std::string title;
};
const json::RecordDesc& record_desc(const CreateChatSessionParams*);

struct RenameChatSessionParams {
  std::string id;
  std::string title;
};
const json::RecordDesc& record_desc(const RenameChatSessionParams*);

struct DeleteChatSessionParams {
  std::string id;
};
const json::RecordDesc& record_desc(const DeleteChatSessionParams*);

struct ExportChatSessionParams {
  std::string id;
  std::string dest_path;
};
const json::RecordDesc& record_desc(const ExportChatSessionParams*);

struct ImportChatSessionParams {
  std::string file_path;
};
const json::RecordDesc& record_desc(const ImportChatSessionParams*);

struct SessionForAgentParams {
  std::string agent_key;
  std::string title;
  std::optional<bool> auto_compact;
};
const json::RecordDesc& record_desc(const SessionForAgentParams*);

// The stream a history or fresh start is about: "chat" or "voice" (none: both).
enum class ChatHistoryMode : uint8_t { Chat, Voice };
const json::EnumDesc& enum_desc(const ChatHistoryMode*);

struct ChatHistoryParams {
  std::string session_id;
  std::optional<ChatHistoryMode> mode;
};
const json::RecordDesc& record_desc(const ChatHistoryParams*);

// chat.setRetention's parameters: any signed whole number is read, and the call refuses what is
// not 0 (off) or a count up to its limit.
struct RetentionParams {
  std::optional<int64_t> days;
  std::optional<int64_t> episodes;
};
const json::RecordDesc& record_desc(const RetentionParams*);

struct ChatRetention {
  uint64_t days = 0;
  uint64_t episodes = 0;
  bool operator==(const ChatRetention&) const = default;
};
const json::RecordDesc& record_desc(const ChatRetention*);

// One row of chat.outputStyles.
struct ArtifactLabel {
  std::string artifact_type;
  std::string label;
  std::vector<std::string> sublabel_refs;
};
const json::RecordDesc& record_desc(const ArtifactLabel*);

}  // namespace norva::chat_sessions
