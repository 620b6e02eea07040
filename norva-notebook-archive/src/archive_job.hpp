// The "archive-notebooks" job backs up notebooks nobody has touched lately into an Azure Blob
// Storage container. Each distinct version of a notebook becomes its own blob
// ("{id}/{sha256}.norvanb"), and no blob is ever overwritten. The host hands in the storage
// token for the run.
//
// A run reads the job's settings, the notebook listing and the job's two maps (what it archived,
// what it holds back), decides per notebook (in listing order) whether it is quiet, unchanged or
// held back, and uploads at most 20 a run: a checked copy in a scratch folder of this user's own,
// hashed, then streamed in one PUT. The maps are saved after each notebook, only while the job
// still points at the destination the run started with.
//
// Threads: the caller's (a call-pool thread), one notebook at a time; the copy and its hash are
// made on the run time's blocking pool when there is one. Errors: a bad setting, a store or listing
// failure is the kit's error (the job service records it as a failed run); everything that goes
// wrong with one notebook is counted in the outcome's summary.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-work-queue/src/kinds.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::notebook_archive {

inline constexpr std::string_view kArchiveJobKind = "archive-notebooks";

// The user's own scratch folder: "norva-archive-{uid}" in the temporary folder.
std::filesystem::path archive_scratch_dir();

// The SHA-256 (lower-case hex) and length of a notebook copy, read in pieces of 1,048,576 bytes.
// Throws std::runtime_error with the read error's text.
struct CopyDigest {
  std::string sha256;
  uint64_t length = 0;
};
CopyDigest hash_notebook_copy(const std::filesystem::path& copy);

// Encodes a text for metadata: ASCII letters, digits, "*", "-", "." and "_" stay, spaces turn
// into "+", and any other byte is written "%XX" in upper-case hex.
std::string form_urlencode(std::string_view text);

// The runner of the job kind: the outcome ("done", "failed" or "skipped" with the summary).
work_queue::JobRunOutcome run_archive_job(sdk::NorvaKit& kit, const runtime_state::Job& job,
                                          const work_queue::JobCredentials& credentials);

}  // namespace norva::notebook_archive
