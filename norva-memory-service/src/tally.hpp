// What institution memory takes from a carry note when a chat episode closes: the note's memory
// observations go to the memory capture, and its recurring requests are counted once each in
// the owner's per-day request tallies, from which the proposals pass later proposes recipes.
//
// A request is counted only when the turns it cites are typed user messages that a model
// answered, with no tool call recorded in them, when its slug and label pass the memory screen,
// when it is among the note's first eight, and when one model provider wrote every reply of
// the episode. Nothing here fails its caller: refusals are counted, failures logged.
//
// Threads: the carry-note writer's. The kit's memory lock is taken only around the one write
// transaction of the tallies (and inside the capture).
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat-service/src/transcript.hpp"
#include "norva-json/src/value.hpp"
#include "norva-memory/src/capture.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::memory {

inline constexpr size_t kRequestsConsidered = 8;

// The chat session's side of a tally: its kit, and its agent when it has one.
struct SessionMemory {
  sdk::NorvaKit* kit = nullptr;
  std::optional<std::string> agent_key;
};

// What a carry note hands over: the entries of its two memory sections, as its parser read them.
struct NoteMemoryEntries {
  const std::vector<json::Value>& observations;
  const std::vector<json::Value>& requests;
};

// The rows without those of kind "boundary".
std::vector<chat_service::ChatMessage> without_boundary_rows(
    std::span<const chat_service::ChatMessage> rows);
// The turns of the rows whose role is "user".
std::set<int64_t> classify_screen_turns(std::span<const chat_service::ChatMessage> rows);
// The turns of the user-typed rows: a user row without kind, attachment or voice mode, with text
// that is not blank, whose next row is a model's reply (an assistant row without kind, with a
// usage record and a provider).
std::set<int64_t> user_typed_turns(std::span<const chat_service::ChatMessage> rows);
// The provider of the first model reply when every later reply names the same one; else none.
std::optional<std::string> single_reply_provider(std::span<const chat_service::ChatMessage> rows);
// The rows as the capture reads them.
std::vector<CaptureRow> capture_rows(std::span<const chat_service::ChatMessage> rows);

// Captures the note's observations and tallies its requests (see the header comment). Logs
// "proposals.tally" with the session, counted and refused, or the warning "proposals: could not
// tally requests: {}".
void tally_requests(const std::optional<SessionMemory>& memory, std::string_view session_id,
                    std::span<const chat_service::ChatMessage> rows, NoteMemoryEntries note);

}  // namespace norva::memory
