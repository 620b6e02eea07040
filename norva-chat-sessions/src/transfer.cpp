/*
 * Moves conversations in and out as notebook files. Export goes through the registry under its
 * lock and writes to a path normalised to the notebook extension. Import first stages a copy in
 * the chats folder, reads and checks the id that copy carries, writes the kept scope into it, and
 * only then renames it over the target, so the user's file is never opened as a database.
 * StagedImport owns the copy until that rename and deletes it if anything throws earlier. The
 * millisecond stamps in the temporary and backup names are what the sweep at the start of a later
 * import uses to judge their age.
 */
#include "norva-chat-sessions/src/transfer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <utility>
#include <vector>

#include "norva-chat-service/src/family.hpp"
#include "norva-chat-sessions/src/session_files.hpp"
#include "norva-json/src/record.hpp"
#include "norva-notebooks/src/errors.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-notebooks/src/listing_memory.hpp"
#include "norva-notebooks/src/notebook_ops.hpp"
#include "norva-notebooks/src/paths.hpp"
#include "norva-notebooks/src/registry.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-sdk/src/display.hpp"
#include "norva-sdk/src/log.hpp"
#include "norva-sdk/src/state_lock.hpp"
#include "norva-sdk/src/util.hpp"

namespace norva::chat_sessions {

namespace fs = std::filesystem;
using notebooks::NotebookSummary;
using sdk::NotebookLifecycleError;
using sdk::SdkError;
using sdk::SdkErrorKind;

namespace {

constexpr std::string_view kLogTarget = "norva_chat_sessions::transfer";
constexpr std::string_view kImportPrefix = ".import-";
constexpr std::string_view kReplacedPrefix = ".replaced-";
// These are appended to the whole file name, giving for example "x.norvanb-wal". Such names no
// longer end in the notebook extension, so scans by extension pass over them.
constexpr std::array<std::string_view, 3> kSideSuffixes = {"-journal", "-wal", "-shm"};
constexpr std::string_view kCaseConflict = "differs only in case from a notebook already here";

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  fs::path out = path;
  out += std::string(suffix);
  return out;
}

// Missing files are not an error here and other failures are dropped into `ec`, as both the
// destructor and the sweep need a cleanup that does not report.
void remove_with_side_files(const fs::path& path) noexcept {
  std::error_code ec;
  fs::remove(path, ec);
  for (const std::string_view suffix : kSideSuffixes) fs::remove(with_suffix(path, suffix), ec);
}

// Names are stamped and later aged with this same clock, so the two values can be compared
// directly.
int64_t now_ms(const platform::Env& env) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(env.now().time_since_epoch())
      .count();
}

// Errors the notebooks component does not recognise leave with their original type, because the
// stored exception itself is rethrown.
[[noreturn]] void rethrow_as_kit_error(const std::exception_ptr& error) {
  if (std::optional<SdkError> kit_error = notebooks::translate_notebooks_service_errors(error)) {
    throw std::move(*kit_error);
  }
  std::rethrow_exception(error);
}

// Runs `f`, turning the registry's component errors into the kit errors callers see.
template <class F>
decltype(auto) as_kit_errors(F&& f) {
  try {
    // The decltype(auto) return hands back exactly what `f` returns, including nothing at all for
    // the void lambdas used below.
    return f();
  } catch (const SdkError&) {
    // Errors that are already kit errors pass through before the general handler can try to
    // translate them.
    throw;
  } catch (...) {
    rethrow_as_kit_error(std::current_exception());
  }
}

NotebookLifecycleError io_error(std::string_view text) {
  return NotebookLifecycleError::io(std::make_exception_ptr(std::runtime_error(std::string(text))));
}

NotebookLifecycleError errno_error(int error) {
  return NotebookLifecycleError::io(
      std::make_exception_ptr(std::system_error(error, std::generic_category())));
}

// A file descriptor closed on every path.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Copies the regular file `source` to the new file `target`. The source is opened without
// blocking (a FIFO or device put in its place never stalls the import) and must be a regular
// file; the copy gets the source's permissions plus the owner's write permission.
void copy_regular_file(const fs::path& source, const fs::path& target) {
  Fd in;
  // A signal can interrupt the open before it completes; that case alone is retried.
  do {
    in.fd = ::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (in.fd < 0 && errno == EINTR);
  if (in.fd < 0) throw errno_error(errno);
  // The check is made on the open descriptor, not on the path, so it speaks of the very file that
  // is read below even if the path is swapped meanwhile.
  struct stat st {};
  if (::fstat(in.fd, &st) != 0) throw errno_error(errno);
  if (!S_ISREG(st.st_mode)) throw io_error("not a regular file");
  // Reads of a regular file do not use the non-blocking flag; clear it all the same.
  ::fcntl(in.fd, F_SETFL, ::fcntl(in.fd, F_GETFL) & ~O_NONBLOCK);
  Fd out;
  // O_EXCL refuses a name that already exists. The mask drops the file type bits, and the umask
  // may narrow the mode given here, which is why fchmod sets it again. A source with mode 0444
  // yields a copy with 0644, which its owner can open for writing.
  out.fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                  (st.st_mode & 07777) | S_IWUSR);
  if (out.fd < 0) throw errno_error(errno);
  ::fchmod(out.fd, (st.st_mode & 07777) | S_IWUSR);
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t got = ::read(in.fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      throw errno_error(errno);
    }
    if (got == 0) break;
    // A write may take fewer bytes than asked, so the loop goes on from `done` until the whole
    // block is out.
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = ::write(out.fd, buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        throw errno_error(errno);
      }
      done += put;
    }
  }
  // Some file systems report a failed write only at close, so the result counts as part of the
  // copy. `fd` becomes -1 either way, since a second close in the destructor could hit a
  // descriptor number that has been reused.
  if (::close(out.fd) != 0) {
    out.fd = -1;
    throw errno_error(errno);
  }
  out.fd = -1;
}

// Folds A to Z alone and compares other bytes exactly, so names that differ in the case of
// non-ASCII letters count as different.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The milliseconds and the rest of a leftover's stem after `prefix`: "{digits}-{rest}".
std::optional<std::pair<int64_t, std::string_view>> leftover_parts(std::string_view stem,
                                                                   std::string_view prefix) {
  if (!stem.starts_with(prefix)) return std::nullopt;
  stem.remove_prefix(prefix.size());
  // The split is at the first dash, so the rest may contain dashes itself: ".replaced-1700-a-b"
  // gives 1700 and "a-b". A dash at position 0 means there are no digits. The returned view points
  // into the caller's stem, which must outlive it.
  const size_t dash = stem.find('-');
  if (dash == 0 || dash == std::string_view::npos) return std::nullopt;
  int64_t ms = 0;
  const auto [end, ec] = std::from_chars(stem.data(), stem.data() + dash, ms);
  if (ec != std::errc() || end != stem.data() + dash) return std::nullopt;
  return std::pair{ms, stem.substr(dash + 1)};
}

}  // namespace

// The comparison is exact in case: "a.norvanb" stays as it is, "a.db" becomes "a.db.norvanb" and
// "a.NORVANB" becomes "a.NORVANB.norvanb".
fs::path export_destination(const fs::path& dest) {
  if (dest.extension() == notebooks::kNotebookExtension) return dest;
  return with_suffix(dest, notebooks::kNotebookExtension);
}

fs::path export_chat_session(sdk::NorvaKit& kit, std::string_view session_id,
                             const fs::path& dest) {
  // Runs before the registry lock is taken and outside as_kit_errors, so what it throws reaches
  // the caller unchanged.
  sdk::probe_sdk_state_lock(kit.state);
  const fs::path target = export_destination(dest);
  return as_kit_errors([&] {
    std::lock_guard lock(notebooks::registry_memory(kit).lock);
    return notebooks::chat_sessions_registry(kit).export_notebook_copy(session_id, target);
  });
}

StagedImport::StagedImport(fs::path temp, fs::path target, NotebookSummary summary)
    : temp_(std::move(temp)), target_(std::move(target)), summary_(std::move(summary)) {}

// The moved-from object must give up ownership, or its destructor would delete the file the new
// object now refers to. This happens when the import places the returned value in its optional.
StagedImport::StagedImport(StagedImport&& other) noexcept
    : temp_(std::move(other.temp_)),
      target_(std::move(other.target_)),
      summary_(std::move(other.summary_)),
      owns_temp_(other.owns_temp_) {
  other.owns_temp_ = false;
}

StagedImport::~StagedImport() {
  if (owns_temp_) remove_with_side_files(temp_);
}

StagedImport import_chat_session(const fs::path& chats_dir, const fs::path& source,
                                 platform::Env& env) {
  std::error_code ec;
  static_cast<void>(fs::status(source, ec));
  // Any failure to look up the source, not just its absence, is reported this way. A directory
  // gets past this point and is refused by copy_regular_file.
  if (ec) throw NotebookLifecycleError::file_not_found(sdk::display_path(source));
  fs::create_directories(chats_dir, ec);
  if (ec) {
    throw NotebookLifecycleError::io(std::make_exception_ptr(std::system_error(ec)));
  }
  sweep_session_leftovers(chats_dir, env);

  // The stamp lets the sweep tell an abandoned copy from a recent one, and the uuid separates
  // copies made in the same millisecond.
  const fs::path temp = chats_dir / fmt::format("{}{}-{}{}", kImportPrefix, now_ms(env),
                                                env.new_uuid(), notebooks::kNotebookExtension);
  // Owned from here: any failure below removes the copy.
  StagedImport staged(temp, fs::path(), NotebookSummary{});
  copy_regular_file(source, temp);

  std::optional<NotebookSummary> summary = notebooks::read_notebook_summary(temp, false, env);
  if (!summary) throw NotebookLifecycleError::invalid_notebook_file(source);
  const std::string& id = summary->id;
  // The id becomes a file name below, so it has to pass this check before any path is built from
  // it.
  if (const std::optional<std::string_view> reason = notebooks::check_notebook_file_name(id)) {
    throw NotebookLifecycleError::unsafe_notebook_id(id, *reason);
  }
  // An exact match is allowed, since that is the conversation to be replaced. "Abc" beside "abc"
  // is refused: on a file system that ignores case both would name one file.
  for (const fs::directory_entry& entry : fs::directory_iterator(chats_dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(notebooks::kNotebookExtension)) continue;
    const std::string_view stem =
        std::string_view(name).substr(0, name.size() - notebooks::kNotebookExtension.size());
    if (stem != id && ascii_iequal(stem, id)) {
      throw NotebookLifecycleError::unsafe_notebook_id(id, kCaseConflict);
    }
  }
  // `id` refers into `*summary`, so the target must be built before the summary is moved away on
  // the next line.
  staged.target_ = chats_dir / (id + std::string(notebooks::kNotebookExtension));
  staged.summary_ = std::move(*summary);
  return staged;
}

NotebookSummary replace_session_file(StagedImport& staged, platform::Env& env) {
  const fs::path& target = staged.target_;
  // The backup sits in the target's own folder, so moving aside is a plain rename, and its name
  // carries the id from which the sweep rebuilds the target's path.
  const fs::path backup =
      target.parent_path() / fmt::format("{}{}-{}{}", kReplacedPrefix, now_ms(env),
                                         staged.session_id(), notebooks::kNotebookExtension);
  std::vector<fs::path> backups;
  const auto move_aside = [&](std::string_view suffix) {
    const fs::path from = with_suffix(target, suffix);
    // symlink_status does not follow links, so a dangling link at the target is also moved aside.
    if (!fs::exists(fs::symlink_status(from))) return;
    const fs::path to = with_suffix(backup, suffix);
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) throw NotebookLifecycleError::io(std::make_exception_ptr(std::system_error(ec)));
    backups.push_back(to);
  };
  move_aside("");
  // The old side files must go too: SQLite pairs a journal or WAL with a database by name and
  // could otherwise apply the old one to the new file.
  for (const std::string_view suffix : kSideSuffixes) move_aside(suffix);
  std::error_code ec;
  fs::rename(staged.temp_, target, ec);
  if (ec) throw NotebookLifecycleError::io(std::make_exception_ptr(std::system_error(ec)));
  // After the rename the staged name no longer exists, and the destructor must not touch side
  // files under it.
  staged.owns_temp_ = false;
  // A failure here is ignored because the new file is already in place; a backup that stays is
  // picked up by a sweep once it is old enough.
  for (const fs::path& made : backups) fs::remove(made, ec);
  if (staged.summary_.id.empty()) throw NotebookLifecycleError::invalid_notebook_file(target);
  NotebookSummary out = staged.summary_;
  out.db_path = sdk::display_path(target);
  return out;
}

void sweep_session_leftovers(const fs::path& chats_dir, platform::Env& env) noexcept {
  try {
    std::error_code ec;
    fs::directory_iterator entries(chats_dir, ec);
    if (ec) return;
    const int64_t now = now_ms(env);
    // A stamp in the future never counts as old, and the limit itself is not yet over it. With now
    // at 7200000 and a limit of 3600000, a stamp of 3600000 stays and 3599999 goes.
    const auto older_than = [now](int64_t ms, int64_t limit) {
      return ms < now && now - ms > limit;
    };
    // Paths are collected first because the loop below renames and removes entries, and whether a
    // running directory iteration sees such changes is unspecified.
    std::vector<fs::path> paths;
    for (const fs::directory_entry& entry : entries) paths.push_back(entry.path());
    for (const fs::path& path : paths) {
      const std::string name = path.filename().string();
      const auto split = notebooks::split_notebook_file_name(name);
      if (!split) continue;
      const std::string_view stem = split->first;
      if (const auto parts = leftover_parts(stem, kImportPrefix)) {
        // A staged copy's side files carry the same stamp in their names, so each is matched and
        // removed on its own.
        if (older_than(parts->first, kStaleImportMs)) fs::remove(path, ec);
        continue;
      }
      const auto parts = leftover_parts(stem, kReplacedPrefix);
      // A backup's side files move and go with the backup itself.
      if (!parts || !split->second.empty() || parts->second.empty()) continue;
      const fs::path target =
          chats_dir / (std::string(parts->second) + std::string(notebooks::kNotebookExtension));
      if (!fs::exists(fs::symlink_status(target, ec))) {
        // A target missing for less than a minute may belong to a replacement that is still
        // between its two renames.
        if (!older_than(parts->first, kRestoreBackupMs)) continue;
        fs::rename(path, target, ec);
        // The side files return with the backup, as a WAL can hold committed changes that are not
        // yet in the main file.
        for (const std::string_view suffix : kSideSuffixes) {
          const fs::path side = with_suffix(path, suffix);
          if (fs::exists(fs::symlink_status(side, ec))) {
            fs::rename(side, with_suffix(target, suffix), ec);
          }
        }
      } else if (older_than(parts->first, kStaleBackupMs)) {
        remove_with_side_files(path);
      }
    }
  } catch (...) {
    // The sweep never fails an import.
  }
}

NotebookSummary import_session_file(sdk::NorvaKit& kit, const fs::path& source,
                                    platform::Env& env) {
  sdk::probe_sdk_state_lock(kit.state);
  std::optional<StagedImport> staged;
  as_kit_errors([&] {
    std::lock_guard lock(notebooks::registry_memory(kit).lock);
    staged.emplace(import_chat_session(kit.chats_dir(), source, env));
  });
  // The id is known only once the file has been staged, so the import hold can be claimed no
  // earlier than this. It then lasts until the function returns.
  const std::string id = staged->session_id();
  ensure_conversation_id(kit, id);
  SessionHold hold = claim_session_for_import(id);
  const bool replacing = fs::exists(fs::symlink_status(staged->target_path()));

  std::optional<std::vector<std::string>> kept_scope;
  NotebookSummary summary;
  {
    // Held from reading the old scope until the new file is in place, so a scope change made under
    // this lock cannot fall in between and be lost. The registry lock is taken inside it; staging
    // released its own before this point.
    const MutexLock scope_lock(chat_service::notebook_scope_lock());
    if (replacing) {
      if (auto scope = session_notebook_scope(kit, id)) kept_scope = std::move(*scope);
    }
    {
      // The scope goes into the copy before the rename, so the conversation does not appear under
      // its final name with the scope the file came with. The inner block ends the database handle
      // before the file is moved.
      notebook_file::NotebookDb copy = open_session_db(staged->temp_path(), env);
      notebooks::set_notebook_scope(copy, kept_scope, env);
    }
    as_kit_errors([&] {
      std::lock_guard lock(notebooks::registry_memory(kit).lock);
      summary = replace_session_file(*staged, env);
    });
  }
  // The summary was read before the scope was written, so its metadata is brought in line by hand.
  // A kept scope of a and b gives {"notebookIds":["a","b"]}; an empty list still writes the key,
  // while no scope removes it.
  const std::string scope_key(notebooks::kNotebookScopeKey);
  if (kept_scope) {
    std::string text = "{\"notebookIds\":[";
    for (size_t i = 0; i < kept_scope->size(); ++i) {
      if (i > 0) text += ",";
      text += json::value_to_json((*kept_scope)[i]);
    }
    text += "]}";
    summary.metadata[scope_key] = std::move(text);
  } else {
    summary.metadata.erase(scope_key);
  }
  if (replacing) clear_memory_sources(kit, id);
  // The conversation is already in place, so a failed stamp is logged and the import still
  // succeeds. The summary gets the new time only after the stamp was written.
  try {
    const std::string at = platform::format_utc_millis(env.now());
    notebook_file::NotebookDb session = notebooks::resolve_notebook_ref(kit, id);
    stamp_chat_activity(session, at, env);
    summary.metadata[std::string(kLastActivityKey)] = at;
  } catch (...) {
    sdk::log_warn(kLogTarget, "import: activity stamp failed session={} err={}", id,
                  notebooks::notebook_error_text(std::current_exception()));
  }
  return summary;
}

}  // namespace norva::chat_sessions
