// The records that cross the chat host interface (chat_host.hpp): the conversation's scope, the
// artifacts of notebooks and agent steps. The records of the other host interfaces live beside
// those interfaces, in their subsystems' components. Plain values; any thread may build, read or
// copy them.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "norva-json/src/value.hpp"

namespace norva::chat {

// Stored content: bytes, not necessarily UTF-8.
using Bytes = std::vector<uint8_t>;

// One artifact reference (key, value), and an artifact's references in their stored order.
using ArtifactRef = std::pair<std::string, std::string>;
using ArtifactRefs = std::vector<ArtifactRef>;

// The notebooks a conversation may reach: its own and the further ones its chat session names.
// Shared and read-only once built.
struct ConversationScope {
  std::string own_notebook;
  std::set<std::string, std::less<>> other_notebooks;
};

// ---- artifacts

// An artifact to create: its type, media type, content and references (stored in this order).
struct NewArtifact {
  std::string artifact_type;
  std::string mime_type;
  Bytes content;
  ArtifactRefs refs;
};

struct ArtifactEntry {
  std::optional<uint64_t> number;
  std::string id;
  std::string artifact_type;
  std::string mime_type;
  std::string created_at;
  std::optional<std::string> name;  // first "name" reference, else first "label"
  std::optional<std::string> display;
  std::optional<std::string> run_id;
};

struct ArtifactContent {
  Bytes content;
  std::string mime_type;
  std::optional<std::string> note;
};

// The answer of a numbered save: stored under a revision, or refused because another writer
// moved the artifact type's revision past the one the caller expected.
struct NumberedSaved {
  std::string id;
  uint64_t revision = 0;
};
struct NumberedStale {
  uint64_t current = 0;
};
using NumberedSave = std::variant<NumberedSaved, NumberedStale>;

// ---- agent steps

struct AgentStepRequest {
  std::optional<uint32_t> max_rounds;
  std::string notebook_id;
  std::string agent_key;
  std::string system_prompt;
  std::string instruction;
  std::vector<std::string> documents;
  std::optional<std::string> model;
  std::optional<json::Value> schema;
  bool submit_tool = false;
  std::optional<std::string> provider;
};

struct AgentStepUsage {
  uint64_t input_tokens = 0;
  uint64_t output_tokens = 0;
  uint64_t cache_read_tokens = 0;
  uint64_t cache_create_tokens = 0;
};

struct AgentStepResult {
  std::string text;
  std::string provider;
  std::string model;
  std::optional<json::Value> output;
  AgentStepUsage usage;
};

}  // namespace norva::chat
