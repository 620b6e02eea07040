// Export and import of conversations. An export writes a compacted copy of a session file to a
// path the user chose; an import copies such a file into the chats folder under the session id
// the file carries, replacing a conversation of that id. The replaced file is moved aside first
// and removed only once the new one is in place; every import first sweeps what an interrupted
// import left behind (staged copies ".import-{ms}-{uuid}.norvanb" and backups
// ".replaced-{ms}-{id}.norvanb", with their -journal, -wal and -shm side files). Names that begin
// with a dot are never listed as sessions.
//
// Threads: any. Staging and the replacement hold the kit's notebook registry lock; the whole
// import holds the conversation's import hold and, from reading the old scope until the
// replacement, the chat service's notebook scope lock.
//
// Errors: sdk::SdkError. File and registry failures are NotebookLifecycle ("notebook lifecycle
// error: {}" around "file not found: {}", "invalid .norvanb file: ...", "notebook lifecycle I/O
// error: {}"); opening the staged copy is Store, and writing its scope throws the notebook file's
// own error, which the `chat` family maps to Store (chat_errors.hpp); the hold refusals are
// SessionBusy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "norva-notebooks/src/records.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::chat_sessions {

inline constexpr int64_t kStaleImportMs = 3600000;
inline constexpr int64_t kRestoreBackupMs = 60000;
inline constexpr int64_t kStaleBackupMs = 3600000;

// The destination of an export: `dest` itself when its extension is exactly ".norvanb", else
// `dest` with ".norvanb" appended to the whole name.
std::filesystem::path export_destination(const std::filesystem::path& dest);

// Writes the compacted copy (a missing or empty destination only) and answers its path.
std::filesystem::path export_chat_session(sdk::NorvaKit& kit, std::string_view session_id,
                                          const std::filesystem::path& dest);

// A copy of an imported file staged in the chats folder. Dropping it before it was moved into
// place removes the copy and its side files.
class StagedImport {
 public:
  StagedImport(std::filesystem::path temp, std::filesystem::path target,
               notebooks::NotebookSummary summary);
  StagedImport(StagedImport&& other) noexcept;
  StagedImport& operator=(StagedImport&&) = delete;
  StagedImport(const StagedImport&) = delete;
  StagedImport& operator=(const StagedImport&) = delete;
  ~StagedImport();

  const std::filesystem::path& temp_path() const noexcept { return temp_; }
  const std::filesystem::path& target_path() const noexcept { return target_; }
  const std::string& session_id() const noexcept { return summary_.id; }
  const notebooks::NotebookSummary& summary() const noexcept { return summary_; }

 private:
  friend StagedImport import_chat_session(const std::filesystem::path& chats_dir,
                                          const std::filesystem::path& source, platform::Env& env);
  friend notebooks::NotebookSummary replace_session_file(StagedImport& staged, platform::Env& env);
  std::filesystem::path temp_;
  std::filesystem::path target_;
  notebooks::NotebookSummary summary_;
  bool owns_temp_ = true;
};

// Stages `source` (opened first as a regular file, without blocking on anything else) as a
// copy in the chats folder and checks the id it carries. The caller holds the registry lock.
StagedImport import_chat_session(const std::filesystem::path& chats_dir,
                                 const std::filesystem::path& source, platform::Env& env);

// Moves an existing target (and its side files) aside, moves the staged copy into place and
// removes the backups; answers the copy's summary with `dbPath` the target. The caller holds the
// registry lock.
notebooks::NotebookSummary replace_session_file(StagedImport& staged, platform::Env& env);

// Removes staged copies older than an hour, puts back a backup whose target is missing once it
// is a minute old, and removes a backup beside its target once it is an hour old. Never fails.
void sweep_session_leftovers(const std::filesystem::path& chats_dir, platform::Env& env) noexcept;

// chat.importSession: the whole import; answers the imported session.
notebooks::NotebookSummary import_session_file(sdk::NorvaKit& kit,
                                               const std::filesystem::path& source,
                                               platform::Env& env);

}  // namespace norva::chat_sessions
