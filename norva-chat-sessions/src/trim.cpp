/*
 * Cuts old episodes out of a session's transcript in one pass that reads, plans and then deletes.
 * The artifacts and their refs are loaded once into SessionArtifacts; cut_streams orders the
 * message rows and finds a cutoff for each stream, and mark_trimmed fills the rest of the
 * TrimPlan. trim_in then deletes the files, the outputs and the rows, writing the new counts to
 * the cutoff rows before the rows go. trim_old_episodes wraps this in a write on the session, and
 * auto_trim_episodes adds the setting check and logs failures.
 */
#include "norva-chat-sessions/src/trim.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <set>
#include <unordered_map>
#include <utility>

#include "norva-chat-service/src/chat_errors.hpp"
#include "norva-chat-service/src/transcript.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/log.hpp"

namespace norva::chat_sessions {

namespace {

using notebook_file::NotebookDb;
using sdk::SdkError;
using sdk::SdkErrorKind;

constexpr std::string_view kLogTarget = "norva_chat_sessions";
constexpr uint64_t kMaxCount = std::numeric_limits<uint64_t>::max();

// What trimming reads of one transcript row.
struct EpisodeRow {
  // Stays empty when the ref is missing or unreadable; such a row is kept and cannot serve as a
  // cutoff.
  std::optional<int64_t> turn;
  std::string id;
  std::optional<std::string> file_id;
  // Rows already removed by earlier trims, as recorded on a boundary; 0 for other rows.
  uint64_t trimmed = 0;
  bool boundary = false;
  // Both flags can be set on a boundary, which then closes an episode in each stream. Other rows
  // have exactly one of them.
  bool chat = false;
  bool voice = false;
};

// A candidate turn output.
struct TurnOutput {
  std::string id;
  int64_t turn = 0;
  bool voice = false;
};

// Compares against the room left instead of adding first, so the test itself cannot wrap: with b
// at 5, any a above the maximum minus 5 gives the maximum.
uint64_t add_saturating(uint64_t a, uint64_t b) { return a > kMaxCount - b ? kMaxCount : a + b; }

// An optional "+" or "-", then decimal digits, within the signed 64-bit range.
std::optional<int64_t> parse_turn(std::string_view text) {
  // std::from_chars does not accept a leading plus, so it is removed here. "+7" reads as 7 and
  // "-7" as -7, while "+-7" is refused.
  const bool plus = text.starts_with('+');
  if (plus) text.remove_prefix(1);
  if (text.empty() || (plus && text.starts_with('-'))) return std::nullopt;
  int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// An optional "+", then decimal digits, within the unsigned 64-bit range.
std::optional<uint64_t> parse_count(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.starts_with('-')) return std::nullopt;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Text left over after the digits makes the whole value unreadable, so "12x" is not taken as 12.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Further values under the same key are ignored. The pointer refers into `refs` and is valid only
// while that map is unchanged.
const std::string* first_value(const chat_service::RowRefs& refs, std::string_view key) {
  const auto found = refs.find(key);
  if (found == refs.end() || found->second.empty()) return nullptr;
  return &found->second.front();
}

bool first_is(const chat_service::RowRefs& refs, std::string_view key, std::string_view value) {
  const std::string* first = first_value(refs, key);
  return first != nullptr && *first == value;
}

std::optional<int64_t> turn_of(const chat_service::RowRefs& refs) {
  const std::string* turn = first_value(refs, "turn");
  return turn ? parse_turn(*turn) : std::nullopt;
}

EpisodeRow episode_row(std::string id, const chat_service::RowRefs& refs) {
  EpisodeRow row;
  row.id = std::move(id);
  row.turn = turn_of(refs);
  row.boundary = first_is(refs, "kind", "boundary");
  const std::string* mode = first_value(refs, "mode");
  // A boundary with no mode, or with one that is neither "chat" nor "voice", belongs to both
  // streams. Any other row is voice when its mode says so and chat otherwise.
  if (row.boundary) {
    row.chat = mode == nullptr || *mode != "voice";
    row.voice = mode == nullptr || *mode != "chat";
    const std::string* trimmed = first_value(refs, "trimmed");
    // An unreadable count is taken as 0, so it does not stop the trim.
    row.trimmed = trimmed ? parse_count(*trimmed).value_or(0) : 0;
  } else {
    row.voice = mode != nullptr && *mode == "voice";
    row.chat = !row.voice;
  }
  if (first_is(refs, "kind", "attachment")) {
    if (const std::string* file = first_value(refs, "fileId")) row.file_id = *file;
  }
  return row;
}

bool is_turn_output_type(std::string_view type) {
  return std::find(std::begin(kTurnOutputTypes), std::end(kTurnOutputTypes), type) !=
         std::end(kTurnOutputTypes);
}

// The cutoff of one stream: the (keep + 1)-th of its boundaries with a turn from the end.
std::optional<size_t> stream_cutoff(const std::vector<EpisodeRow>& rows, bool voice,
                                    uint64_t keep) {
  std::vector<size_t> boundaries;
  for (size_t i = 0; i < rows.size(); ++i) {
    const EpisodeRow& row = rows[i];
    if (row.boundary && row.turn && (voice ? row.voice : row.chat)) boundaries.push_back(i);
  }
  // This test also keeps the subtraction below from wrapping. With boundaries at rows 2, 5 and 9,
  // a keep of 1 picks index 3 - 1 - 1 = 1, which is row 5; a keep of 0 picks row 9, and a keep of
  // 3 gives no cutoff.
  if (boundaries.size() <= keep) return std::nullopt;
  return boundaries[boundaries.size() - keep - 1];
}

// Whether a row or output at `turn` in a stream lies before that stream's cutoff.
bool before_cutoff(const std::vector<EpisodeRow>& rows, const std::optional<size_t>& cutoff,
                   int64_t turn) {
  // The comparison is strict, so rows that share the cutoff's turn are kept, the cutoff row among
  // them. Without a cutoff nothing lies before it.
  return cutoff && rows[*cutoff].turn && turn < *rows[*cutoff].turn;
}

// The session's artifacts with their refs, read once.
struct SessionArtifacts {
  std::vector<notebook_file::ArtifactRow> artifacts;
  std::unordered_map<std::string, chat_service::RowRefs> refs;
  // Stands in for artifacts without refs, so refs_of can return a reference in both cases. That
  // reference is valid as long as this struct.
  chat_service::RowRefs no_refs;

  const chat_service::RowRefs& refs_of(const std::string& id) const {
    const auto found = refs.find(id);
    return found == refs.end() ? no_refs : found->second;
  }
};

SessionArtifacts read_session_artifacts(NotebookDb& scope, std::string_view session_id) {
  notebook_file::ArtifactFilter filter;
  filter.notebook_id = std::string(session_id);
  SessionArtifacts read;
  read.artifacts = scope.query_artifacts(filter);
  // Refs are read for the whole file in one query and grouped by artifact. Those of artifacts
  // outside the filter are simply not looked up.
  for (notebook_file::ArtifactRefRow& ref : scope.select_all_artifact_refs()) {
    read.refs[ref.artifact_id][ref.ref_key].push_back(std::move(ref.ref_value));
  }
  return read;
}

// What a trim removes: the message rows in turn order with those trimmed marked, each stream's
// cutoff (a stream absent from the session has none), and the turn outputs before the cutoffs.
struct TrimPlan {
  std::vector<EpisodeRow> rows;
  // Runs parallel to `rows`, index by index, and the cutoffs are indexes into `rows` as well, so
  // the rows must not be reordered once the cutoffs are set.
  std::vector<bool> trimmed;
  bool any_row = false;
  bool chat_present = false;
  bool voice_present = false;
  std::optional<size_t> chat_cut;
  std::optional<size_t> voice_cut;
  std::vector<std::string> outputs;
};

// The message rows, in turn order (none before any turn), and the two streams' cutoffs.
TrimPlan cut_streams(const SessionArtifacts& read, uint64_t keep) {
  TrimPlan plan;
  for (const notebook_file::ArtifactRow& artifact : read.artifacts) {
    if (artifact.artifact_type != chat_service::kChatMessageType) continue;
    plan.rows.push_back(episode_row(artifact.id, read.refs_of(artifact.id)));
  }
  // An empty optional compares less than any value, which puts rows without a turn first. The
  // stable sort keeps rows of the same turn in the order they were read.
  std::stable_sort(plan.rows.begin(), plan.rows.end(),
                   [](const EpisodeRow& a, const EpisodeRow& b) { return a.turn < b.turn; });
  // Only a row that belongs to chat alone proves the chat stream present. A shared boundary proves
  // neither stream, so a session with typed messages alone is not held back by a voice stream it
  // does not have.
  plan.chat_present = std::any_of(plan.rows.begin(), plan.rows.end(),
                                  [](const auto& r) { return r.chat && !r.voice; });
  plan.voice_present = std::any_of(plan.rows.begin(), plan.rows.end(),
                                   [](const auto& r) { return r.voice && !r.chat; });
  if (plan.chat_present) plan.chat_cut = stream_cutoff(plan.rows, false, keep);
  if (plan.voice_present) plan.voice_cut = stream_cutoff(plan.rows, true, keep);
  return plan;
}

// The rows before the cutoff of every stream they belong to, and the outputs of turns before
// their stream's cutoff.
void mark_trimmed(TrimPlan& plan, const SessionArtifacts& read) {
  const std::vector<EpisodeRow>& rows = plan.rows;
  plan.trimmed.assign(rows.size(), false);
  for (size_t i = 0; i < rows.size(); ++i) {
    const EpisodeRow& row = rows[i];
    if (!row.turn) continue;
    // A row goes only if no stream still needs it: each of its streams must be absent or have its
    // cutoff after the row. With the chat cutoff at turn 10 and the voice cutoff at turn 6, a
    // shared boundary at turn 8 stays because voice keeps it.
    const bool chat_ok =
        !row.chat || !plan.chat_present || before_cutoff(rows, plan.chat_cut, *row.turn);
    const bool voice_ok =
        !row.voice || !plan.voice_present || before_cutoff(rows, plan.voice_cut, *row.turn);
    plan.trimmed[i] = chat_ok && voice_ok;
    plan.any_row = plan.any_row || plan.trimmed[i];
  }
  for (const notebook_file::ArtifactRow& artifact : read.artifacts) {
    if (!is_turn_output_type(artifact.artifact_type)) continue;
    const chat_service::RowRefs& output_refs = read.refs_of(artifact.id);
    const std::optional<int64_t> turn = turn_of(output_refs);
    if (!turn) continue;
    // An output belongs to one stream, so a single cutoff decides, unlike for shared boundaries.
    // Outputs without a readable turn were passed over above.
    const bool voice = first_is(output_refs, "spoken", "true");
    const bool present = voice ? plan.voice_present : plan.chat_present;
    if (present && before_cutoff(rows, voice ? plan.voice_cut : plan.chat_cut, *turn)) {
      plan.outputs.push_back(artifact.id);
    }
  }
}

// The uploaded files that only trimmed rows name.
std::set<std::string> files_to_purge(const TrimPlan& plan) {
  std::set<std::string> purge;
  for (size_t i = 0; i < plan.rows.size(); ++i) {
    if (plan.trimmed[i] && plan.rows[i].file_id) purge.insert(*plan.rows[i].file_id);
  }
  // A second pass is needed because a file may be attached by both a trimmed and a kept row, in
  // either order; one kept row is enough to save it.
  for (size_t i = 0; i < plan.rows.size(); ++i) {
    if (!plan.trimmed[i] && plan.rows[i].file_id) purge.erase(*plan.rows[i].file_id);
  }
  return purge;
}

// Each cutoff row counts the rows trimmed before it in its streams, with what they counted.
void count_at_cutoffs(NotebookDb& scope, const TrimPlan& plan) {
  std::vector<size_t> cutoffs;
  // A shared boundary can be the cutoff of both streams at once. Listing it once keeps it from
  // being handled twice.
  for (const auto& cut : {plan.chat_cut, plan.voice_cut}) {
    if (cut && std::find(cutoffs.begin(), cutoffs.end(), *cut) == cutoffs.end()) {
      cutoffs.push_back(*cut);
    }
  }
  std::sort(cutoffs.begin(), cutoffs.end());
  for (const size_t cut : cutoffs) {
    const EpisodeRow& cutoff = plan.rows[cut];
    // Adds 1 for each trimmed row that shares a stream with the cutoff, plus what that row had
    // counted itself. If four rows go and one of them is an earlier cutoff with a count of 7, the
    // total grows by 11. The cutoff row itself is never trimmed, so the count survives the
    // deletions that follow.
    uint64_t total = cutoff.trimmed;
    for (size_t i = 0; i < plan.rows.size(); ++i) {
      if (!plan.trimmed[i]) continue;
      if ((cutoff.chat && plan.rows[i].chat) || (cutoff.voice && plan.rows[i].voice)) {
        total = add_saturating(total, add_saturating(1, plan.rows[i].trimmed));
      }
    }
    const std::string value = std::to_string(total);
    scope.replace_artifact_refs(cutoff.id, "trimmed", std::span<const std::string>(&value, 1),
                                "string");
  }
}

TrimReport trim_in(NotebookDb& scope, std::string_view session_id, uint64_t keep) {
  const SessionArtifacts read = read_session_artifacts(scope, session_id);
  TrimPlan plan = cut_streams(read, keep);
  // With no cutoff in either stream nothing can be trimmed, so the session is left without any
  // write.
  if (!plan.chat_cut && !plan.voice_cut) return {};
  mark_trimmed(plan, read);
  if (!plan.any_row && plan.outputs.empty()) return {};

  TrimReport report;
  for (const std::string& file_id : files_to_purge(plan)) {
    const std::optional<notebook_file::ArtifactRow> file = scope.select_artifact(file_id);
    // The id comes from a ref, so the artifact is checked to exist, to be an upload and to belong
    // to this session before it is deleted. A mismatch skips the file, while the rows that named
    // it are still removed.
    if (!file || file->artifact_type != "uploaded-file" || file->notebook_id != session_id) {
      continue;
    }
    // The page images are purged separately, ahead of the file itself, so a failure there carries
    // its own text.
    try {
      purge_page_renders(scope, session_id, std::vector<std::string>{file_id});
    } catch (const notebook_file::NotebookDbError& e) {
      throw SdkError::with_text(SdkErrorKind::WorkflowRun,
                                std::string("page render purge failed: ") + e.what());
    }
    scope.delete_artifact_subtree(file_id);
    ++report.files;
  }
  for (const std::string& id : plan.outputs) {
    scope.delete_artifact_subtree(id);
    ++report.outputs;
  }
  // Outputs can lie before a cutoff when no row does; then there is nothing to add to the counts.
  if (!plan.any_row) return report;

  count_at_cutoffs(scope, plan);
  for (size_t i = 0; i < plan.rows.size(); ++i) {
    if (!plan.trimmed[i]) continue;
    scope.delete_artifact_subtree(plan.rows[i].id);
    ++report.rows;
  }
  return report;
}

}  // namespace

uint64_t purge_page_renders(NotebookDb& session, std::string_view notebook_id,
                            const std::optional<std::vector<std::string>>& file_ids) {
  notebook_file::ArtifactFilter filter;
  filter.notebook_id = std::string(notebook_id);
  filter.artifact_type = "page-image";
  uint64_t deleted = 0;
  for (const notebook_file::ArtifactRow& page : session.query_artifacts(filter)) {
    // No list means every page image of the notebook, while an empty list matches none. With a
    // list, a page without a parent is skipped.
    if (file_ids && (!page.parent_id || std::find(file_ids->begin(), file_ids->end(),
                                                  *page.parent_id) == file_ids->end())) {
      continue;
    }
    session.delete_artifact_subtree(page.id);
    ++deleted;
  }
  return deleted;
}

TrimReport trim_old_episodes(NotebookDb& session, std::string_view session_id, uint64_t keep) {
  TrimReport report;
  chat_service::with_chat_errors([&] {
    // Reading and planning happen inside the write too, so the plan cannot go stale before the
    // deletions.
    session.write([&](NotebookDb& scope) { report = trim_in(scope, session_id, keep); });
  });
  if (report.rows > 0) {
    sdk::log_info(kLogTarget, "chat: trimmed episodes session={} rows={} files={} outputs={}",
                  session_id, report.rows, report.files, report.outputs);
  }
  return report;
}

void auto_trim_episodes(NotebookDb& session, std::string_view session_id,
                        std::optional<uint64_t> keep) noexcept {
  // Without a count the session is not read at all.
  if (!keep) return;
  try {
    const notebook_file::NotebookMetadata metadata = session.select_notebook_meta_metadata();
    const auto flag = metadata.find(std::string(chat_service::kAutoCompactKey));
    if (flag == metadata.end() || flag->second != "true") return;
    trim_old_episodes(session, session_id, *keep);
  } catch (const std::exception& e) {
    sdk::log_warn(kLogTarget, "chat: episode trim failed session={} err={}", session_id, e.what());
  }
}

}  // namespace norva::chat_sessions
