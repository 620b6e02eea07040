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
  std::optional<int64_t> turn;
  std::string id;
  std::optional<std::string> file_id;
  uint64_t trimmed = 0;
  bool boundary = false;
  bool chat = false;
  bool voice = false;
};

// A candidate turn output.
struct TurnOutput {
  std::string id;
  int64_t turn = 0;
  bool voice = false;
};

uint64_t add_saturating(uint64_t a, uint64_t b) { return a > kMaxCount - b ? kMaxCount : a + b; }

// An optional "+" or "-", then decimal digits, within the signed 64-bit range.
std::optional<int64_t> parse_turn(std::string_view text) {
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
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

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
  if (row.boundary) {
    row.chat = mode == nullptr || *mode != "voice";
    row.voice = mode == nullptr || *mode != "chat";
    const std::string* trimmed = first_value(refs, "trimmed");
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
  if (boundaries.size() <= keep) return std::nullopt;
  return boundaries[boundaries.size() - keep - 1];
}

// Whether a row or output at `turn` in a stream lies before that stream's cutoff.
bool before_cutoff(const std::vector<EpisodeRow>& rows, const std::optional<size_t>& cutoff,
                   int64_t turn) {
  return cutoff && rows[*cutoff].turn && turn < *rows[*cutoff].turn;
}

TrimReport trim_in(NotebookDb& scope, std::string_view session_id, uint64_t keep) {
  notebook_file::ArtifactFilter filter;
  filter.notebook_id = std::string(session_id);
  const std::vector<notebook_file::ArtifactRow> artifacts = scope.query_artifacts(filter);
  std::unordered_map<std::string, chat_service::RowRefs> refs;
  for (notebook_file::ArtifactRefRow& ref : scope.select_all_artifact_refs()) {
    refs[ref.artifact_id][ref.ref_key].push_back(std::move(ref.ref_value));
  }
  const chat_service::RowRefs no_refs;
  const auto refs_of = [&](const std::string& id) -> const chat_service::RowRefs& {
    const auto found = refs.find(id);
    return found == refs.end() ? no_refs : found->second;
  };

  std::vector<EpisodeRow> rows;
  for (const notebook_file::ArtifactRow& artifact : artifacts) {
    if (artifact.artifact_type != chat_service::kChatMessageType) continue;
    rows.push_back(episode_row(artifact.id, refs_of(artifact.id)));
  }
  std::stable_sort(rows.begin(), rows.end(), [](const EpisodeRow& a, const EpisodeRow& b) {
    return a.turn < b.turn;  // none before any turn
  });

  const bool chat_present =
      std::any_of(rows.begin(), rows.end(), [](const auto& r) { return r.chat && !r.voice; });
  const bool voice_present =
      std::any_of(rows.begin(), rows.end(), [](const auto& r) { return r.voice && !r.chat; });
  const std::optional<size_t> chat_cut =
      chat_present ? stream_cutoff(rows, false, keep) : std::nullopt;
  const std::optional<size_t> voice_cut =
      voice_present ? stream_cutoff(rows, true, keep) : std::nullopt;
  if (!chat_cut && !voice_cut) return {};

  std::vector<bool> trimmed(rows.size(), false);
  bool any_row = false;
  for (size_t i = 0; i < rows.size(); ++i) {
    const EpisodeRow& row = rows[i];
    if (!row.turn) continue;
    const bool chat_ok = !row.chat || !chat_present || before_cutoff(rows, chat_cut, *row.turn);
    const bool voice_ok = !row.voice || !voice_present || before_cutoff(rows, voice_cut, *row.turn);
    trimmed[i] = chat_ok && voice_ok;
    any_row = any_row || trimmed[i];
  }

  std::vector<std::string> outputs;
  for (const notebook_file::ArtifactRow& artifact : artifacts) {
    if (!is_turn_output_type(artifact.artifact_type)) continue;
    const chat_service::RowRefs& output_refs = refs_of(artifact.id);
    const std::optional<int64_t> turn = turn_of(output_refs);
    if (!turn) continue;
    const bool voice = first_is(output_refs, "spoken", "true");
    const bool present = voice ? voice_present : chat_present;
    if (present && before_cutoff(rows, voice ? voice_cut : chat_cut, *turn)) {
      outputs.push_back(artifact.id);
    }
  }
  if (!any_row && outputs.empty()) return {};

  std::set<std::string> purge;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (trimmed[i] && rows[i].file_id) purge.insert(*rows[i].file_id);
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!trimmed[i] && rows[i].file_id) purge.erase(*rows[i].file_id);
  }

  TrimReport report;
  for (const std::string& file_id : purge) {
    const std::optional<notebook_file::ArtifactRow> file = scope.select_artifact(file_id);
    if (!file || file->artifact_type != "uploaded-file" || file->notebook_id != session_id) {
      continue;
    }
    try {
      purge_page_renders(scope, session_id, std::vector<std::string>{file_id});
    } catch (const notebook_file::NotebookDbError& e) {
      throw SdkError::with_text(SdkErrorKind::WorkflowRun,
                                std::string("page render purge failed: ") + e.what());
    }
    scope.delete_artifact_subtree(file_id);
    ++report.files;
  }
  for (const std::string& id : outputs) {
    scope.delete_artifact_subtree(id);
    ++report.outputs;
  }
  if (!any_row) return report;

  std::vector<size_t> cutoffs;
  for (const auto& cut : {chat_cut, voice_cut}) {
    if (cut && std::find(cutoffs.begin(), cutoffs.end(), *cut) == cutoffs.end()) {
      cutoffs.push_back(*cut);
    }
  }
  std::sort(cutoffs.begin(), cutoffs.end());
  for (const size_t cut : cutoffs) {
    const EpisodeRow& cutoff = rows[cut];
    uint64_t total = cutoff.trimmed;
    for (size_t i = 0; i < rows.size(); ++i) {
      if (!trimmed[i]) continue;
      if ((cutoff.chat && rows[i].chat) || (cutoff.voice && rows[i].voice)) {
        total = add_saturating(total, add_saturating(1, rows[i].trimmed));
      }
    }
    const std::string value = std::to_string(total);
    scope.replace_artifact_refs(cutoff.id, "trimmed", std::span<const std::string>(&value, 1),
                                "string");
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    if (!trimmed[i]) continue;
    scope.delete_artifact_subtree(rows[i].id);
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
