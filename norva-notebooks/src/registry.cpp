// The registry's paths, summaries, creation, opening and deletion, and product ids.
#include "norva-notebooks/src/registry.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <array>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "norva-notebook-file/src/migrations.hpp"
#include "norva-notebooks/src/paths.hpp"
#include "norva-notebooks/src/registry_errors.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-sdk/src/display.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/src/error.hpp"
#include "norva-sqlite/src/uri.hpp"

namespace norva::notebooks {

using detail::on_files;
using detail::on_index;
using detail::on_store;
namespace fs = std::filesystem;

namespace detail {

// The text is the display path and the reason, as "path: reason". It travels as a runtime_error
// inside an exception_ptr, so that a failure found by hand has the same Io kind as one that began
// as an exception.
sdk::NotebookLifecycleError io_error(const fs::path& path, const std::string& what) {
  return NotebookLifecycleError::io(std::make_exception_ptr(
      std::runtime_error(fmt::format("{}: {}", sdk::display_path(path), what))));
}

}  // namespace detail

namespace {

// Compares the text of the two paths, made absolute and with "." and ".." folded: "/n/x/../a"
// equals "/n/a". Links are not resolved, so two names that reach one file through a symbolic link
// count as different.
bool same_file_path(const fs::path& a, const fs::path& b) {
  return absolute_notebook_path(a).lexically_normal() ==
         absolute_notebook_path(b).lexically_normal();
}

// Removes the file and its SQLite side files; a missing one is no failure.
void remove_notebook_file(const fs::path& file) {
  // A missing part makes fs::remove return false, which is ignored. Another failure throws
  // filesystem_error at once and leaves the later suffixes untouched, the database file itself
  // being tried first.
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    fs::path part = file;
    part += suffix;
    fs::remove(part);
  }
}

}  // namespace

// The folder is made absolute once, so that the path comparisons made for deletion have a fixed
// base. `index` may be null, and the methods that use it test for that; `index` and `env` are kept
// as plain pointers and must outlive the registry.
NotebookRegistry::NotebookRegistry(const fs::path& folder, notebook_index::NotebookIndex* index,
                                   platform::Env& env, sdk::OperatorLineWriter operator_lines)
    : folder_(absolute_notebook_path(folder)),
      index_(index),
      env_(&env),
      operator_lines_(std::move(operator_lines)) {}

std::string NotebookRegistry::now() const { return platform::format_utc_millis(env_->now()); }

// Without a writer the line is dropped, so callers need no test of their own.
void NotebookRegistry::report(std::string line) const {
  if (operator_lines_) operator_lines_(line);
}

// ---- files and summaries -----------------------------------------------------------------------

namespace {

// What says a file was not changed between two looks at it.
struct FileStamp {
  // Device and inode tell a file that was replaced under the same name; size and time, compared
  // down to the nanosecond, tell one that was written in place.
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  bool operator==(const FileStamp& o) const noexcept {
    return device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
  }
};

// The stamp of the regular file at `path`. Throws Io (nothing there, or no regular file).
FileStamp regular_file_stamp(const fs::path& path) {
  // stat follows symbolic links, so a link to a regular file passes and the stamp is that of its
  // target.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    throw detail::io_error(path, std::generic_category().message(errno));
  }
  if (!S_ISREG(st.st_mode)) throw detail::io_error(path, "not a regular file");
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
}

}  // namespace

// The stamp is thrown away: the call is there for its checks, so that a missing path or a folder
// fails as Io with a clear reason before SQLite tries to open it. With create_missing off, a file
// that vanishes in between is not made anew.
notebook_file::NotebookDb open_notebook_file(const fs::path& path, platform::Env& env) {
  regular_file_stamp(path);
  return on_store(
      [&] { return notebook_file::NotebookDb::open(path, env, {.create_missing = false}); });
}

namespace {

// Turns the stored text into a status. A text the parser refuses becomes an error that names the
// file, with the envelope's message where there is one and what() otherwise.
sdk::PackageStatus notebook_status(const fs::path& path, const std::string& status) {
  try {
    return sdk::parse_package_status(status);
  } catch (const sdk::SdkError& error) {
    const sdk::ErrorEnvelope* envelope = error.envelope();
    throw NotebookLifecycleError::invalid_notebook_status(
        path, envelope != nullptr ? envelope->message : std::string(error.what()));
  }
}

}  // namespace

// Gives none for a missing file and for a database without a meta row; a file that cannot be
// opened or whose meta row cannot be read throws. Statistics are tried in one combined read first,
// and when that fails the slower path below reads the same figures one by one.
std::optional<NotebookSummary> read_notebook_summary(const fs::path& path, bool with_stats,
                                                     platform::Env& env) {
  if (!path_exists(path)) return std::nullopt;
  notebook_file::NotebookDb db = open_notebook_file(path, env);
  if (with_stats) {
    // Everything in one statement; a file where that fails is read part by part below, each
    // part that fails marking the summary partial. A busy file fails at once, as the meta row's
    // read would after the same wait.
    std::optional<std::optional<notebook_file::NotebookListingRead>> whole;
    // Two levels of optional keep two outcomes apart: an empty outer value means that the
    // statement failed and the part-by-part read follows, an empty inner one that it ran and found
    // no meta row.
    try {
      whole = db.read_listing_summary();
    } catch (const notebook_file::NotebookDbError& error) {
      if (sqlite::is_busy_or_locked(error)) {
        throw NotebookLifecycleError::store(std::current_exception());
      }
    }
    if (whole) {
      if (!*whole) return std::nullopt;
      notebook_file::NotebookListingRead& read = **whole;
      NotebookSummary summary;
      // The text members are moved out of `read`, but meta.status is left in place because it is
      // still needed for the last step.
      summary.id = std::move(read.meta.notebook_id);
      summary.name = std::move(read.meta.name);
      summary.processed_pages = read.meta.processed_pages;
      summary.created_at = std::move(read.meta.created_at);
      summary.updated_at = std::move(read.meta.updated_at);
      summary.metadata = std::move(read.meta.metadata);
      summary.db_path = sdk::display_path(path);
      summary.file_count = read.uploaded.files;
      summary.page_count = read.uploaded.pages;
      summary.running_workflow = read.running_workflow;
      summary.document_count = read.staged_pdfs;
      summary.stats = std::move(read.stats);
      // An unknown status throws, so the figures gathered above are lost with it: a summary is
      // never returned with a made-up status.
      summary.status = notebook_status(path, read.meta.status);
      return summary;
    }
  }
  // The meta row is the one part this path cannot do without. Its failure goes through on_store to
  // the caller, while the failures of the counts below are absorbed.
  const std::optional<notebook_file::NotebookMetaRow> meta =
      on_store([&] { return db.select_notebook_meta(); });
  if (!meta) return std::nullopt;

  NotebookSummary summary;
  summary.id = meta->notebook_id;
  summary.name = meta->name;
  summary.processed_pages = meta->processed_pages;
  summary.created_at = meta->created_at;
  summary.updated_at = meta->updated_at;
  summary.metadata = meta->metadata;
  summary.db_path = sdk::display_path(path);
  // The live count of artifacts comes first. When it fails, the counts stored in the meta row
  // stand in, and `partial` tells the caller that the figures may not match the artifacts.
  try {
    const notebook_file::UploadedFileCounts counts = db.count_uploaded_files();
    summary.file_count = counts.files;
    summary.page_count = counts.pages;
  } catch (const notebook_file::NotebookDbError&) {
    summary.file_count = meta->file_count;
    summary.page_count = meta->page_count;
    summary.partial = true;
  }
  try {
    // On failure the flag keeps its default of false, so false together with `partial` does not
    // prove that no workflow is running.
    summary.running_workflow = db.has_active_workflow_run();
  } catch (const notebook_file::NotebookDbError&) {
    summary.partial = true;
  }
  try {
    summary.document_count = db.count_staged_pdfs();
  } catch (const notebook_file::NotebookDbError&) {
    summary.partial = true;
  }
  if (with_stats) {
    try {
      summary.stats = db.notebook_stats();
    } catch (const notebook_file::NotebookDbError&) {
      summary.partial = true;
    }
  }
  summary.status = notebook_status(path, meta->status);
  return summary;
}

namespace {

// The journal mode a SQLite file's header tells (bytes 18 and 19, the write and read versions:
// 1 for a rollback journal, 2 for WAL); none for a file that is no SQLite database or too short.
enum class HeaderJournal : uint8_t { Rollback, Wal };
std::optional<HeaderJournal> header_journal(const fs::path& path) {
  // The explicit length of 16 keeps the closing NUL byte, which belongs to the magic; a view built
  // from the literal alone would stop before it and compare 15 bytes.
  constexpr std::string_view kMagic{"SQLite format 3\0", 16};
  std::array<char, 20> header{};
  std::ifstream in(path, std::ios::binary);
  // Exactly 20 bytes are wanted, enough to reach offsets 18 and 19. A shorter or unreadable file
  // fails the read and gives none.
  if (!in.read(header.data(), header.size())) return std::nullopt;
  if (std::string_view(header.data(), kMagic.size()) != kMagic) return std::nullopt;
  // Both versions must agree: 1 and 1 is a rollback journal, 2 and 2 is WAL, while a mixed pair
  // such as 2 and 1 falls through to none.
  if (header[18] == 1 && header[19] == 1) return HeaderJournal::Rollback;
  if (header[18] == 2 && header[19] == 2) return HeaderJournal::Wal;
  return std::nullopt;
}

// Whether the notebook file at `path` (absolute) opens without being written: a SQLite file in
// the rollback-journal mode (told by its header, before SQLite sees it) whose schema is current,
// so that opening it runs no migration and switches no journal mode. Any doubt answers false.
bool opens_unchanged(const fs::path& path) {
  // This test has to come before the connection: opening a WAL database, even read-only, can
  // create -wal and -shm files beside it.
  if (header_journal(path) != HeaderJournal::Rollback) return false;
  try {
    sqlite::Connection connection =
        sqlite::Connection::open(path.string(), {.mode = sqlite::OpenMode::ReadOnly});
    return notebook_file::notebook_db_schema_current(connection);
  } catch (const sqlite::SqliteError&) {
    // A database that cannot be opened or queried counts as one that might change, which sends the
    // caller to the private copy.
    return false;
  }
}

// Writes a compacted copy of the database `name` to `into`. SqliteError is turned into
// NotebookDbError, with the original exception attached, so that on_store meets the same error
// type as from the notebook store. VACUUM INTO refuses a target that already has content.
void vacuum_into(const std::string& name, sqlite::OpenMode mode, const std::string& into) {
  on_store([&] {
    try {
      sqlite::Connection connection = sqlite::Connection::open(name, {.mode = mode});
      // The target is a bound parameter, so a quote in the path needs no escaping.
      connection.execute("VACUUM INTO ?1", into);
    } catch (const sqlite::SqliteError& e) {
      throw notebook_file::NotebookDbError::sqlite(e, std::current_exception());
    }
  });
}

}  // namespace

void copy_notebook_database(const fs::path& source, const fs::path& target) {
  // Taken before the header is read, so that a change at any later moment shows up when the stamps
  // are compared.
  const FileStamp before = regular_file_stamp(source);
  // Absolute, so that a target beginning "file:" is never read as a URI.
  const std::string into = fs::absolute(target).string();
  const fs::path wal = fs::path(source.native() + "-wal");
  std::error_code ignored;
  // Only a WAL file without a -wal beside it takes the route without locks. A rollback-journal
  // file, an unclear header or an existing -wal goes straight to the locked read at the end.
  if (header_journal(source) == HeaderJournal::Wal && !fs::exists(wal, ignored)) {
    // A WAL file that no one has open: all of it is in the database file. Read without the
    // side files (a read-only connection would leave an empty -wal and -shm behind), and only
    // kept when nothing opened or changed the file meanwhile.
    vacuum_into(sqlite::immutable_file_uri(source.native()), sqlite::OpenMode::ReadOnlyUri, into);
    // An immutable connection takes no locks and does not notice a writer, so the copy may mix two
    // states. It counts only if the stamp is unchanged and still no -wal has appeared.
    if (regular_file_stamp(source) == before && !fs::exists(wal, ignored)) return;
    // The doubtful copy has to go first, because the second VACUUM INTO would fail on a target
    // that is not empty.
    on_files([&] { remove_notebook_file(target); });
  }
  // SQLite's locks give one consistent view, the -wal's committed transactions included.
  vacuum_into(source.string(), sqlite::OpenMode::ReadOnly, into);
}

namespace {

// remove_notebook_file, for a private copy whose removal may fail without harm.
void discard_notebook_file(const fs::path& file) {
  // Only filesystem_error is swallowed. This also runs inside a catch block, where a new exception
  // would hide the one being handled.
  try {
    remove_notebook_file(file);
  } catch (const fs::filesystem_error&) {
  }
}

}  // namespace

// Reads a summary without statistics and without changing the file: directly when opening it is
// known to write nothing, otherwise through a temporary copy that is removed on success and on
// failure alike.
std::optional<NotebookSummary> peek_notebook_summary(const fs::path& path, platform::Env& env) {
  if (!path_exists(path)) return std::nullopt;
  const fs::path absolute = absolute_notebook_path(path);
  // (What is no regular file fails as reading it always has.)
  if (!notebooks::is_regular_file(absolute) || opens_unchanged(absolute)) {
    return read_notebook_summary(absolute, false, env);
  }
  // Anything else is read from a private copy, which may be migrated at will.
  const fs::path copy = on_files([&] {
    // A fresh uuid in the name keeps two peeks that run at the same time from sharing a copy.
    return fs::temp_directory_path() / fmt::format("norva-read-{}.norvanb", env.new_uuid());
  });
  try {
    copy_notebook_database(absolute, copy);
    std::optional<NotebookSummary> summary = read_notebook_summary(copy, false, env);
    // The reader's connection closed when read_notebook_summary returned, so the copy is no longer
    // open here when it is removed.
    discard_notebook_file(copy);
    // The summary was read from the copy and names that path; the caller must see the real file,
    // not one that has just been removed.
    if (summary) summary->db_path = sdk::display_path(absolute);
    return summary;
  } catch (...) {
    discard_notebook_file(copy);
    throw;
  }
}

// ---- lookups
// -------------------------------------------------------------------------------------

std::optional<fs::path> NotebookRegistry::notebook_file_path(std::string_view notebook_id) const {
  // The index has the first word, but only if the file it names exists. A stale row falls through
  // to the flat name in the folder instead of ending the search.
  if (index_ != nullptr) {
    const auto row = on_index([&] { return index_->select_notebook_storage_of(notebook_id); });
    if (row) {
      fs::path candidate = stored_notebook_path(folder_, row->db_path);
      if (path_exists(candidate)) return candidate;
    }
  }
  // A result from the check means that the id is refused as a file name. Such an id is never
  // joined to the folder path; it can be found through the index alone.
  if (check_notebook_file_name(notebook_id)) return std::nullopt;
  fs::path flat = folder_ / (std::string(notebook_id) + std::string(kNotebookExtension));
  if (path_exists(flat)) return flat;
  return std::nullopt;
}

// The id is checked against the meta row, since a path from the index or a file name does not
// prove which notebook lies there. A mismatch reads as no such notebook.
std::optional<NotebookSummary> NotebookRegistry::open_notebook(std::string_view notebook_id) const {
  const std::optional<fs::path> path = notebook_file_path(notebook_id);
  if (!path) return std::nullopt;
  std::optional<NotebookSummary> summary = read_notebook_summary(*path, false, *env_);
  if (!summary || summary->id != notebook_id) return std::nullopt;
  return summary;
}

// Throws where open_notebook returns none. A file that holds another notebook counts as not found,
// but one without a meta row is still handed over, so callers cannot rely on the row being there.
notebook_file::NotebookDb NotebookRegistry::open_notebook_db(std::string_view notebook_id) const {
  const std::optional<fs::path> path = notebook_file_path(notebook_id);
  if (!path || !path_exists(*path)) throw NotebookLifecycleError::notebook_not_found(notebook_id);
  notebook_file::NotebookDb db = open_notebook_file(*path, *env_);
  const auto meta = on_store([&] { return db.select_notebook_meta(); });
  if (meta && meta->notebook_id != notebook_id) {
    throw NotebookLifecycleError::notebook_not_found(notebook_id);
  }
  return db;
}

std::optional<notebook_file::NotebookDb> NotebookRegistry::open_listed_notebook(
    std::string_view notebook_id) const {
  // Stricter and quieter than open_notebook_db: the meta row must exist, name this notebook and
  // hold a status that parses. Lifecycle and store errors become none, so one bad file need not
  // stop work over several notebooks.
  const std::optional<fs::path> path = notebook_file_path(notebook_id);
  if (!path) return std::nullopt;
  try {
    notebook_file::NotebookDb db = open_notebook_file(*path, *env_);
    const auto meta = on_store([&] { return db.select_notebook_meta(); });
    if (!meta || meta->notebook_id != notebook_id) return std::nullopt;
    // Called only for its throw: an unknown status lands in the catch below and gives none.
    notebook_status(*path, meta->status);
    return db;
  } catch (const NotebookLifecycleError&) {
    return std::nullopt;
  } catch (const notebook_file::NotebookDbError&) {
    return std::nullopt;
  }
}

// The product id comes from the index alone; the notebook file is not opened for it, and without
// an index it stays empty.
NotebookCopySource NotebookRegistry::notebook_copy_source(std::string_view notebook_id) const {
  const std::optional<fs::path> path = notebook_file_path(notebook_id);
  if (!path || !path_exists(*path)) throw NotebookLifecycleError::notebook_not_found(notebook_id);
  NotebookCopySource source{std::string(notebook_id), *path, std::nullopt};
  if (index_ != nullptr) {
    source.product_id = on_index([&] { return index_->select_registry_product_id(notebook_id); });
  }
  return source;
}

// ---- creation
// ------------------------------------------------------------------------------------

NotebookSummary NotebookRegistry::create_notebook(std::string_view name,
                                                  std::optional<std::string_view> product_id) {
  return register_notebook_file_in_index(env_->new_uuid(), name, product_id);
}

NotebookSummary NotebookRegistry::register_notebook_file_in_index(
    std::string_view notebook_id, std::string_view name,
    std::optional<std::string_view> product_id) {
  // A file that already holds this id is reused: its meta row is written again with the new name,
  // status "staging" and zero counts, keeping the first created_at. If the meta row is missing or
  // names another notebook, that file is left alone and a new folder is made below.
  if (const std::optional<fs::path> existing = notebook_file_path(notebook_id)) {
    // An optional, so that the connection can be closed by reset() before read_notebook_summary
    // opens the file for itself.
    std::optional<notebook_file::NotebookDb> db;
    db.emplace(open_notebook_file(*existing, *env_));
    const auto meta = on_store([&] { return db->select_notebook_meta(); });
    if (meta && meta->notebook_id == notebook_id) {
      on_store([&] {
        db->insert_notebook_meta({std::string(notebook_id), std::string(name), "staging", 0, 0, 0,
                                  meta->created_at, now()});
      });
      db.reset();
      std::optional<NotebookSummary> summary = read_notebook_summary(*existing, false, *env_);
      if (!summary) throw NotebookLifecycleError::invalid_notebook_file(*existing);
      return std::move(*summary);
    }
  }

  // One reading of the clock serves the row and the summary, so a new notebook has equal
  // created_at and updated_at.
  const std::string created_at = now();
  const std::string title = default_notebook_title(name);
  const fs::path dir = on_files([&] {
    fs::create_directories(folder_);
    return create_unique_notebook_folder(folder_, title, notebook_id);
  });
  const fs::path file = dir / (title + std::string(kNotebookExtension));
  // The summary is put together from the values about to be written, not read back; the counts
  // keep their zero defaults and the status its default of Staging.
  NotebookSummary summary;
  summary.id = std::string(notebook_id);
  summary.name = std::string(name);
  summary.created_at = created_at;
  summary.updated_at = created_at;
  summary.db_path = sdk::display_path(file);
  if (product_id) summary.metadata.emplace(kProductIdKey, *product_id);
  try {
    // The file takes its own name only once its meta row is written; until then it is a
    // temporary file of a locked folder, which a listing clears should this process die.
    const std::optional<FolderLock> building = FolderLock::try_lock(dir);
    const fs::path temporary = dir / new_notebook_file_name(notebook_id);
    // The connection lives inside this block and is closed before the rename, so SQLite does not
    // hold the file under its old name while it moves.
    on_store([&] {
      notebook_file::NotebookDb db = notebook_file::NotebookDb::open(temporary, *env_);
      db.insert_notebook_meta(
          {summary.id, summary.name, "staging", 0, 0, 0, created_at, created_at});
      if (product_id) db.update_notebook_meta_metadata(summary.metadata, created_at);
    });
    on_files([&] { fs::rename(temporary, file); });
    // The index comes last, when the file stands under its final name. If it refuses, the catch
    // below removes the folder, and no file stays behind that the index does not know.
    register_in_index(summary, file, product_id);
  } catch (...) {
    // The folder was made by this call alone (never an existing one): take it back whole.
    std::error_code ignored;
    // The folder lock belongs to the try block and is already released by now. Errors of the
    // clean-up are ignored so that the first failure is the one reported.
    fs::remove_all(dir, ignored);
    throw;
  }
  return summary;
}

// Records the file under a key that db_path_key derives from the registry's folder and the file.
// Does nothing without an index.
void NotebookRegistry::register_in_index(const NotebookSummary& summary, const fs::path& file,
                                         std::optional<std::string_view> product_id) {
  if (index_ == nullptr) return;
  const std::string key = db_path_key(folder_, file);
  on_index([&] {
    // A new row takes the product id as it is inserted. For an id that is already known, the path
    // goes in without it and the product id follows in a call of its own.
    if (!index_->select_notebook_storage_of(summary.id)) {
      if (product_id) {
        index_->insert_notebook_with_product(summary.id, *product_id, summary.name, key, false);
      } else {
        index_->insert_notebook_without_product(summary.id, key, false);
      }
    } else {
      index_->insert_notebook_without_product(summary.id, key, false);
      if (product_id) index_->sync_registry_product_id(summary.id, *product_id);
    }
  });
}

// Makes a notebook file named by its new id directly in `dir`, without a registry, an index or a
// folder of its own. When a `fill` is given, it runs in an inner write after the meta row is
// inserted.
NotebookSummary create_notebook_file(const fs::path& dir, std::string_view name, platform::Env& env,
                                     const NewNotebookFill& fill) {
  const std::string id = env.new_uuid();
  const std::string now = platform::format_utc_millis(env.now());
  on_files([&] { fs::create_directories(dir); });
  const fs::path file = dir / (id + std::string(kNotebookExtension));
  NotebookSummary summary;
  summary.id = id;
  summary.name = std::string(name);
  summary.created_at = now;
  summary.updated_at = now;
  summary.db_path = sdk::display_path(file);
  const notebook_file::NewNotebookMeta meta{id, std::string(name), "staging", 0, 0, 0, now, now};
  // Holds what `fill` throws. Caught inside the outer write, it lets that write finish with the
  // meta row in place; rethrown after on_store, it reaches the caller with its own type instead of
  // as a store error.
  std::exception_ptr unfilled;
  on_store([&] {
    notebook_file::NotebookDb db = notebook_file::NotebookDb::open(file, env);
    if (!fill) {
      db.insert_notebook_meta(meta);
      return;
    }
    db.write([&](notebook_file::NotebookDb& scope) {
      scope.insert_notebook_meta(meta);
      try {
        scope.write([&](notebook_file::NotebookDb& filled) { fill(filled, summary); });
      } catch (...) {
        unfilled = std::current_exception();
      }
    });
  });
  if (unfilled) std::rethrow_exception(unfilled);
  return summary;
}

// ---- deletion
// ------------------------------------------------------------------------------------

bool NotebookRegistry::holds_other_notebooks(const fs::path& dir) const {
  // Looks through the whole tree below `dir` by file name alone, opening nothing. Callers delete
  // folders on a false answer, so an error while looking answers true.
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, ec);
  if (ec) return true;  // cannot tell: keep the folder
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return true;
    const auto split = split_notebook_file_name(it->path().filename().string());
    // An empty second part marks a notebook file proper rather than a file derived from one. The
    // name is not compared with any id, so callers remove their own file before they ask.
    if (split && split->second.empty()) return true;
  }
  // A failed increment leaves the iterator at its end, which stops the loop; the error is then
  // seen here and not by the test inside.
  return ec.operator bool();
}

// Removes files of the folder whose stem is ".replaced-", some text without a dash, a dash and the
// id. For ".replaced-17-ab-c", `rest` is "17-ab-c", the first dash is at 2 and "ab-c" is compared,
// so an id may itself hold dashes. Failures are passed over, as these files are only leftovers.
void NotebookRegistry::remove_leftovers(std::string_view notebook_id) const {
  constexpr std::string_view kReplaced = ".replaced-";
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const auto split = split_notebook_file_name(name);
    if (!split || !split->first.starts_with(kReplaced)) continue;
    const std::string_view rest = split->first.substr(kReplaced.size());
    const size_t dash = rest.find('-');
    if (dash == std::string_view::npos || rest.substr(dash + 1) != notebook_id) continue;
    std::error_code ignored;
    fs::remove(it->path(), ignored);
  }
}

// Takes the files away first and the index rows last. If a step throws, the rows are still there
// and the same call can be made again.
void NotebookRegistry::delete_notebook(std::string_view notebook_id) {
  std::optional<notebook_index::NotebookStorageEntry> row;
  if (index_ != nullptr) {
    row = on_index([&] { return index_->select_notebook_storage_of(notebook_id); });
  }
  // An external notebook is only forgotten: its rows go, and its file is not touched.
  if (row && row->is_external) {
    on_index([&] { index_->delete_notebook_rows(notebook_id); });
    return;
  }
  // Without a row, the id would have to serve as a file name, and this one cannot. The message
  // carries at most the first 64 characters, because the id may be of any length.
  if (!row && check_notebook_file_name(notebook_id)) {
    throw NotebookLifecycleError::notebook_not_found(first_characters(notebook_id, 64));
  }
  std::optional<fs::path> file = row ? std::optional(stored_notebook_path(folder_, row->db_path))
                                     : notebook_file_path(notebook_id);

  if (file && path_exists(*file)) {
    // Set when another notebook's row leads to the same file, which must then outlive this
    // deletion.
    bool shared = false;
    if (index_ != nullptr) {
      for (const auto& other : on_index([&] { return index_->select_notebook_storage(); })) {
        if (other.notebook_id != notebook_id &&
            same_file_path(stored_notebook_path(folder_, other.db_path), *file)) {
          shared = true;
        }
      }
    }
    // Only a notebook file of this registry's folder (also once links are resolved) is ever
    // removed: one whose meta row names this notebook, or one that is no notebook at all (it
    // does not open as one, or holds no meta row). A file whose meta row names another notebook
    // stays, and so does one that another connection holds busy.
    std::error_code file_ec;
    std::error_code folder_ec;
    // The canonical pair catches what plain path text cannot: a link inside the folder that leads
    // out of it. If either path cannot be resolved, the file is kept.
    const fs::path canonical_file = fs::weakly_canonical(*file, file_ec);
    const fs::path canonical_folder = fs::weakly_canonical(folder_, folder_ec);
    const bool removable = !shared && !file_ec && !folder_ec &&
                           file->filename().string().ends_with(kNotebookExtension) &&
                           path_is_inside(folder_, absolute_notebook_path(*file)) &&
                           path_is_inside(canonical_folder, canonical_file);
    if (removable) {
      // Starts as true, so a file that fails to open as a notebook still counts as ours and is
      // removed; only a meta row with another id turns it to false.
      bool ours = true;
      try {
        notebook_file::NotebookDb db = open_notebook_file(*file, *env_);
        on_store([&] {
          const auto row = db.select_notebook_meta();
          ours = !row || row->notebook_id == notebook_id;
          // A file that another connection is writing is not removed under it: taking the
          // write lock waits for that writer (the store's busy timeout) and fails busy past it.
          if (ours) db.write([](notebook_file::NotebookDb&) {});
        });
      } catch (const NotebookLifecycleError& error) {
        // Of the failures, only a store error that is not busy or locked means "no notebook" and
        // lets the removal go on. An Io error or a busy file ends the deletion here, with the rows
        // kept.
        if (error.kind() != NotebookLifecycleErrorKind::Store || sqlite::is_busy_or_locked(error))
          throw;
      }
      if (ours) {
        const fs::path parent = absolute_notebook_path(*file).parent_path();
        on_files([&] {
          remove_notebook_file(*file);
          // The parent goes too if it lies inside the registry's folder, is not that folder itself
          // and holds no other notebook. With the folder "/n", deleting "/n/T/T" removes "/n/T",
          // while deleting "/n/T" leaves "/n" in place. The file must be gone before the question
          // is asked, or it would count as another notebook.
          if (path_is_inside(folder_, parent) && !same_file_path(parent, folder_) &&
              !holds_other_notebooks(parent)) {
            fs::remove_all(parent);
          }
        });
      }
    }
  }

  if (!check_notebook_file_name(notebook_id)) {
    // A folder named by the id itself may exist apart from the file handled above. symlink_status
    // does not follow links, so a link to a folder is left alone.
    const fs::path own = folder_ / std::string(notebook_id);
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(own, ec)) && !holds_other_notebooks(own)) {
      on_files([&] { fs::remove_all(own); });
    }
  }
  remove_leftovers(notebook_id);
  if (index_ != nullptr) on_index([&] { index_->delete_notebook_rows(notebook_id); });
}

// ---- product ids
// ---------------------------------------------------------------------------------

std::optional<std::string> NotebookRegistry::file_product_id(
    std::string_view notebook_id, std::optional<notebook_file::NotebookDb>& file) const {
  // Gives two answers: the product id in the file, and `file`, left open only if the meta row
  // names this notebook. None with `file` set means that the notebook was read and carries no id,
  // so the caller may write one; none with `file` empty means that there is nothing to write to.
  const std::optional<fs::path> path = notebook_file_path(notebook_id);
  if (!path) return std::nullopt;
  // An unreadable file counts as a notebook that carries no product id.
  try {
    file.emplace(open_notebook_file(*path, *env_));
    const auto meta = file->select_notebook_meta();
    if (!meta || meta->notebook_id != notebook_id) {
      file.reset();
      return std::nullopt;
    }
    const notebook_file::NotebookMetadata metadata = file->select_notebook_meta_metadata();
    const auto found = metadata.find(std::string(kProductIdKey));
    if (found == metadata.end()) return std::nullopt;
    return found->second;
  } catch (const NotebookLifecycleError&) {
  } catch (const notebook_file::NotebookDbError&) {
  }
  file.reset();
  return std::nullopt;
}

void NotebookRegistry::write_product_id_to_file(notebook_file::NotebookDb& file,
                                                std::string_view notebook_id,
                                                std::string_view product_id) {
  // A failure here is reported and not thrown, so the caller's work on the index stands even when
  // the file cannot be written.
  try {
    // The notebook's updated_at stays where it was.
    const auto meta = file.select_notebook_meta();
    // The metadata is written back as a whole, so the present entries are read first; writing a
    // map with just the product id would lose the others.
    notebook_file::NotebookMetadata metadata = file.select_notebook_meta_metadata();
    metadata[std::string(kProductIdKey)] = std::string(product_id);
    file.update_notebook_meta_metadata(metadata, meta ? meta->updated_at : now());
  } catch (const notebook_file::NotebookDbError& error) {
    report(fmt::format(
        "[notebooks] product id for {} kept in the registry only; the notebook could not be "
        "written — {}\n",
        notebook_id, error.what()));
  }
}

std::optional<std::string> NotebookRegistry::lookup_notebook_product_id(
    std::string_view notebook_id) {
  // The index answers first and spares opening the file. Only when it has no id is the file read,
  // and what it carries is then copied into the index for the next call.
  if (index_ != nullptr) {
    auto stored = on_index([&] { return index_->select_registry_product_id(notebook_id); });
    if (stored) return stored;
  }
  std::optional<notebook_file::NotebookDb> file;
  std::optional<std::string> carried = file_product_id(notebook_id, file);
  file.reset();
  if (carried && index_ != nullptr) {
    try {
      // Called without on_index, so that the index's own error type reaches the catch below.
      index_->backfill_registry_product_id(notebook_id, *carried);
    } catch (const notebook_index::NotebookIndexError&) {
      // The answer stands; the index catches up on a later call.
    }
  }
  return carried;
}

bool NotebookRegistry::store_notebook_product_id(std::string_view notebook_id,
                                                 std::string_view product_id, bool only_if_unset) {
  // Returns true only when a product id was stored where there was none. The file is asked before
  // the index, because an id carried by the file outranks the registered one.
  std::optional<notebook_file::NotebookDb> file;
  const std::optional<std::string> carried = file_product_id(notebook_id, file);
  std::optional<std::string> registered;
  if (index_ != nullptr) {
    registered = on_index([&] { return index_->select_registry_product_id(notebook_id); });
    if (carried) {
      try {
        // Brings the index in line with the file whatever the outcome below, even if the call then
        // returns false or throws a conflict. A failure is only reported, as the file's id decides
        // here.
        index_->sync_registry_product_id(notebook_id, *carried);
      } catch (const notebook_index::NotebookIndexError& error) {
        report(fmt::format(
            "[notebooks] registry product id for {} left stale; the notebook carries {} — {}\n",
            notebook_id, *carried, error.what()));
      }
    }
  }
  // With "a" in the file and "b" in the index, `existing` is "a": storing "a" returns false, and
  // storing "c" throws a conflict, or returns false under only_if_unset.
  const std::optional<std::string>& existing = carried ? carried : registered;
  if (!existing) {
    if (index_ != nullptr) {
      if (only_if_unset) {
        // When the backfill answers false, the call ends before the file is touched, so the file
        // does not receive an id that the index did not take.
        if (!on_index(
                [&] { return index_->backfill_registry_product_id(notebook_id, product_id); })) {
          return false;
        }
      } else {
        on_index([&] { index_->set_registry_product_id(notebook_id, product_id); });
      }
    }
    // The index is written first: if it throws, the file still has no id and the two do not
    // disagree.
    if (file) write_product_id_to_file(*file, notebook_id, product_id);
    return true;
  }
  if (*existing == product_id) {
    // The id was known from the index alone, so the file is given it now. The answer is still
    // false, since the notebook's product id did not change.
    if (!carried && file) write_product_id_to_file(*file, notebook_id, product_id);
    return false;
  }
  if (only_if_unset) return false;
  // An id once set is not replaced by a different one; the error names both the existing and the
  // requested id.
  throw NotebookLifecycleError::registry(
      std::make_exception_ptr(notebook_index::NotebookIndexError::product_id_conflict(
          std::string(notebook_id), *existing, std::string(product_id))));
}

}  // namespace norva::notebooks
