// Episode trimming: keeps only the newest closed episodes of a conversation's transcript, with
// the turn outputs and attached files of the rows it removes.
//
// Typed chat and voice conversation share one transcript, their rows mixed; boundary rows split
// each of the two into episodes. Trimming keeps, in each stream that is present, `keep`
// closed episodes before its newest boundary; the boundary where a stream's kept part begins (its
// cutoff) counts the rows trimmed before it in its `trimmed` ref, saturating at the largest
// unsigned 64-bit value. Rows without a readable turn are never trimmed. With the rows go the
// turn outputs of the same stream before the cutoff (artifacts of the output types with a `turn`
// ref; `spoken` "true" puts one in the voice stream) and the uploaded files that only trimmed rows
// attach, with their page images.
//
// Ownership: works on the session's open notebook file that the caller holds; keeps nothing.
// Threads: the caller's; the whole trim is one write transaction on the file's connection
// (BEGIN IMMEDIATE), so another writer waits for it and it waits for another writer.
//
// Errors: sdk::SdkError. Any failure rolls the whole trim back, so the session is left exactly
// as it was: Store ("notebook store error: {}") for a failure of the notebook file, WorkflowRun
// "page render purge failed: {}" for a page image that cannot be deleted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-notebook-file/src/db.hpp"

namespace norva::chat_sessions {

// What one trim removed.
struct TrimReport {
  uint64_t rows = 0;
  uint64_t files = 0;
  uint64_t outputs = 0;
  bool operator==(const TrimReport&) const = default;
};

// The artifact types whose instances record what a turn produced.
inline constexpr std::string_view kTurnOutputTypes[] = {
    "svg",
    "image",
    "report",
    "customer",
    "cross-sell",
    "crosssells",
    "llm-result",
    "loan-detail",
    "loan-search",
    "loan-decision",
    "payment-quote",
    "recipe-report",
    "credit-summary",
    "saved-artifact",
    "automation-docx",
    "document-review",
    "payment-options",
    "group-run-report",
    "application-files",
    "extraction-result",
    "memberclose-order",
    "funding-requirements",
    "rule-evaluation-result",
};

// Keeps `keep` closed episodes before the newest boundary of each stream (0: only the current
// episode). Logs "chat: trimmed episodes" (session, rows, files, outputs) when rows went.
TrimReport trim_old_episodes(notebook_file::NotebookDb& session, std::string_view session_id,
                             uint64_t keep);

// trim_old_episodes when `keep` is given and norva.chat.autoCompact is exactly "true"; failures
// are logged ("chat: episode trim failed", session, err), never thrown.
void auto_trim_episodes(notebook_file::NotebookDb& session, std::string_view session_id,
                        std::optional<uint64_t> keep) noexcept;

// Deletes the "page-image" artifacts of the notebook (with their descendants) whose parent is
// one of `file_ids`, or all of them without a list; answers how many. Stops at the first failing
// deletion and throws its notebook_file::NotebookDbError.
uint64_t purge_page_renders(notebook_file::NotebookDb& session, std::string_view notebook_id,
                            const std::optional<std::vector<std::string>>& file_ids);

}  // namespace norva::chat_sessions
