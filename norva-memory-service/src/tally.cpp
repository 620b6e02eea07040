/*
 * Takes a closed episode's carry note in two independent steps: observations go to the memory
 * capture first, then recurring requests are tallied for an owner, an agent and a day. The second
 * step passes a row of gates and then works on a copy of the rows without boundary rows, because
 * its checks look at neighbouring rows. The row classifiers reduce that copy to sets of turn
 * numbers, against which the turns cited by a request are judged. Surviving requests are merged by
 * slug and handed to the store in one call.
 */
#include "norva-memory-service/src/tally.hpp"

#include <exception>
#include <map>
#include <utility>

#include "norva-chat-service/src/agents/turn_counting.hpp"
#include "norva-json/src/text.hpp"
#include "norva-memory-service/src/proposals_pass.hpp"
#include "norva-memory/src/entries.hpp"
#include "norva-memory/src/kit_store.hpp"
#include "norva-memory/src/preferences.hpp"
#include "norva-memory/src/records.hpp"
#include "norva-memory/src/screen.hpp"
#include "norva-memory/src/settings.hpp"
#include "norva-sdk/src/log.hpp"

namespace norva::memory {

namespace {

using chat_service::ChatMessage;

constexpr std::string_view kLogTarget = "norva_memory";

// An assistant row that lacks a usage record or a provider is not a reply, so a user row before it
// does not count as answered. user_typed_turns and capture_rows share this test.
bool is_model_reply(const ChatMessage& row) {
  return row.role == "assistant" && !row.kind && row.usage && row.provider;
}

bool is_voice(const ChatMessage& row) { return row.mode && *row.mode == "voice"; }

// The first and last turn a request entry cites: its `turns`, exactly two integers.
std::optional<std::pair<int64_t, int64_t>> cited_turns(const json::Value& entry) {
  const json::Value* turns = entry.find("turns");
  const json::Array* list = turns != nullptr ? turns->as_array() : nullptr;
  // A single turn is cited by repeating it: [4, 4] is read, while [4] and [4, 5, 6] give none and
  // the request is refused later.
  if (list == nullptr || list->size() != 2) return std::nullopt;
  const std::optional<int64_t> first = (*list)[0].as_i64();
  const std::optional<int64_t> last = (*list)[1].as_i64();
  if (!first || !last) return std::nullopt;
  return std::pair(*first, *last);
}

// A missing key and a value that is not a string both give none; an empty string is passed on, and
// judging it is left to the screen.
std::optional<std::string> text_member(const json::Value& entry, std::string_view key) {
  const json::Value* value = entry.find(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(*value->as_string());
}

// Whether a row of the cited turns carries tool calls, or a user row of them is answered by one.
bool tools_in(std::span<const ChatMessage> rows, int64_t first, int64_t last) {
  for (size_t i = 0; i < rows.size(); ++i) {
    // Both ends of the cited range are included.
    if (rows[i].turn < first || rows[i].turn > last) continue;
    if (!rows[i].tool_calls.empty()) return true;
    // The answering row is tested whatever its own turn is. With turns 4 to 4 cited, a user row of
    // turn 4 followed by a row of turn 5 with tool calls still yields true.
    if (rows[i].role == "user" && i + 1 < rows.size() && !rows[i + 1].tool_calls.empty()) {
      return true;
    }
  }
  return false;
}

void capture_observations(sdk::NorvaKit& kit, std::string_view session_id,
                          std::span<const ChatMessage> rows,
                          const std::vector<json::Value>& observations) {
  std::vector<CaptureCandidate> candidates;
  for (const json::Value& entry : observations) {
    // An entry that cannot be read as an observation is dropped alone; the others still go on.
    if (std::optional<RawObservation> raw = read_observation_entry(entry)) {
      candidates.push_back(capture_candidate(*raw));
    }
  }
  if (candidates.empty()) return;
  try {
    (void)capture_memory(kit, session_id, capture_rows(without_boundary_rows(rows)), candidates,
                         set_preference);
  } catch (const std::exception&) {
    // the capture logged its failure; the tally goes on
  }
}

}  // namespace

// Returns copies in their order. Taking out a boundary row makes a user row and the reply behind
// it neighbours, which user_typed_turns and tools_in rely on.
std::vector<ChatMessage> without_boundary_rows(std::span<const ChatMessage> rows) {
  std::vector<ChatMessage> kept;
  kept.reserve(rows.size());
  for (const ChatMessage& row : rows) {
    if (!row.is_boundary()) kept.push_back(row);
  }
  return kept;
}

std::set<int64_t> classify_screen_turns(std::span<const ChatMessage> rows) {
  std::set<int64_t> turns;
  for (const ChatMessage& row : rows) {
    if (row.role == "user") turns.insert(row.turn);
  }
  return turns;
}

std::set<int64_t> user_typed_turns(std::span<const ChatMessage> rows) {
  std::set<int64_t> turns;
  // The last row is left out since nothing can answer it. Writing the bound as i + 1 also keeps an
  // empty span from wrapping the unsigned size.
  for (size_t i = 0; i + 1 < rows.size(); ++i) {
    const ChatMessage& row = rows[i];
    if (row.role != "user" || row.kind || row.attachment || is_voice(row)) continue;
    if (json::is_blank(row.text) || !is_model_reply(rows[i + 1])) continue;
    turns.insert(row.turn);
  }
  return turns;
}

std::optional<std::string> single_reply_provider(std::span<const ChatMessage> rows) {
  std::optional<std::string> provider;
  bool first = true;
  for (const ChatMessage& row : rows) {
    if (row.role != "assistant" || row.kind || !row.usage) continue;
    if (first) {
      // Looser than is_model_reply on purpose of the loop: a reply with usage but no provider is
      // not skipped, it makes the whole episode yield none. A later one does so too, as an empty
      // provider differs from the one kept.
      if (!row.provider) return std::nullopt;
      provider = row.provider;
      first = false;
    } else if (row.provider != provider) {
      return std::nullopt;
    }
  }
  return provider;
}

std::vector<CaptureRow> capture_rows(std::span<const ChatMessage> rows) {
  std::vector<CaptureRow> out;
  out.reserve(rows.size());
  for (const ChatMessage& row : rows) {
    CaptureRow& r = out.emplace_back();
    r.role = row.role;
    r.kind = row.kind;
    r.provider = row.provider;
    r.turn = row.turn;
    // Wider than user_typed_turns: a blank or unanswered user row is still typed here.
    r.typed = row.role == "user" && !row.kind && !row.attachment && !is_voice(row);
    r.text = std::string(json::trim_unicode(row.text));
    r.model_reply = is_model_reply(row);
  }
  return out;
}

void tally_requests(const std::optional<SessionMemory>& memory, std::string_view session_id,
                    std::span<const ChatMessage> episode, NoteMemoryEntries note) {
  if (!memory || memory->kit == nullptr) return;
  sdk::NorvaKit& kit = *memory->kit;
  // Runs before the agent key is checked, so a session without an agent still has its observations
  // captured.
  if (!note.observations.empty()) capture_observations(kit, session_id, episode, note.observations);

  if (!memory->agent_key || note.requests.empty()) return;
  if (!chat_service::memory_allows_chat_mode(kit)) return;
  const std::optional<std::string> owner = memory_owner(kit);
  if (!owner) return;
  const std::vector<ChatMessage> rows = without_boundary_rows(episode);
  const std::optional<std::string> provider = single_reply_provider(rows);
  if (!provider) return;
  const std::set<int64_t> typed = user_typed_turns(rows);
  const std::set<int64_t> users = classify_screen_turns(rows);

  // Entries past the limit count as refused unread: with 10 requests, 8 are considered and refused
  // starts at 2.
  const size_t considered = std::min(note.requests.size(), kRequestsConsidered);
  uint64_t refused = note.requests.size() - considered;
  // Keyed by slug so that a request named twice in one note counts once; the later label wins.
  // Such a repeat is not a refusal either, so counted plus refused can be less than the number of
  // entries.
  std::map<std::string, std::string> counted;
  for (size_t i = 0; i < considered; ++i) {
    const json::Value& entry = note.requests[i];
    const std::optional<std::pair<int64_t, int64_t>> turns = cited_turns(entry);
    const std::optional<std::string> slug_text = text_member(entry, "slug");
    const std::optional<std::string> label_text = text_member(entry, "label");
    std::optional<std::string> slug;
    std::optional<std::string> label;
    // The order matters: turns is tested before it is dereferenced, and neither text is screened
    // unless the cited turns qualify.
    if (turns && cited_turns_user_typed(turns->first, turns->second, typed, users) &&
        !tools_in(rows, turns->first, turns->second) && slug_text && label_text) {
      slug = screened_text(*slug_text, ScreenKind::PatternSlug);
      // The slug must pass twice, in its own form and as the words it spells, since wording can
      // fail the label screen where the slug form passes.
      if (slug && !screened_text(slug_words(*slug), ScreenKind::PatternLabel)) slug.reset();
      if (slug) label = screened_text(*label_text, ScreenKind::PatternLabel);
    }
    if (!slug || !label) {
      ++refused;
      continue;
    }
    counted.insert_or_assign(std::move(*slug), std::move(*label));
  }
  if (counted.empty()) {
    sdk::log_info(kLogTarget, "proposals.tally session={} refused={}", session_id, refused);
    return;
  }
  std::vector<PatternUse> pairs;
  pairs.reserve(counted.size());
  for (auto& [slug, label] : counted) pairs.push_back({slug, label});
  try {
    // The day comes from the kit's clock and zone, the same function the proposals pass offers for
    // local dates. It is inside the try so that a failure here is also only logged.
    const std::string day = local_day(kit.env(), kit.env().now());
    with_memory_store(kit, [&](MemoryStore& store) {
      store.tally_request_patterns(*owner, *memory->agent_key, *provider, day, pairs);
    });
    sdk::log_info(kLogTarget, "proposals.tally session={} counted={} refused={}", session_id,
                  pairs.size(), refused);
  } catch (const std::exception& e) {
    sdk::log_warn(kLogTarget, "proposals: could not tally requests: {}", e.what());
  }
}

}  // namespace norva::memory
