// The notebook registry: a folder of notebook files (`.norvanb`, each one SQLite database) with
// the optional notebook index that records where each notebook's file lies. Creating, reading,
// opening, importing, listing and deleting notebooks, and keeping a notebook's product id the
// same in its file and in the index.
//
// Ownership: a NotebookRegistry is a small view, built per operation: it borrows the index (or
// none) and, for listings, the kit's listing memory of its folder. It opens notebook files only
// for the length of one operation and never keeps one open.
//
// Threads: a registry's operations may run on any thread. The operations that change which
// notebooks exist or where they lie (create, import, delete, listing with its adoption of found
// files, the product-id writes) must not run at the same time on one folder: the kit's callers
// hold the kit's registry lock around them (registry_memory, see service.hpp).
// Reads and resolution need no lock.
//
// Errors: sdk::NotebookLifecycleError: Store around the notebook file's NotebookDbError, Io around
// a file-system failure (a std::system_error), Registry around a NotebookIndexError, and the
// kinds named per operation. Notebook files are opened only when they are regular files (links
// followed) and never created by a read.
//
// Lines for the operator (problems that do not fail the call, each reported once) go to the
// registry's line writer: "[notebooks] ...".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-notebook-file/src/db.hpp"
#include "norva-notebook-index/src/db.hpp"
#include "norva-notebooks/src/listing_memory.hpp"
#include "norva-notebooks/src/records.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-sdk/src/core_errors.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::notebooks {

using sdk::NotebookLifecycleError;
using sdk::NotebookLifecycleErrorKind;

// The metadata key that carries a notebook's product id in its file.
inline constexpr std::string_view kProductIdKey = "norva.product.id";

// Where a notebook about to be copied lives, its id, and its product id in the index.
struct NotebookCopySource {
  std::string notebook_id;
  std::filesystem::path path;
  std::optional<std::string> product_id;
};

// What one listing found.
struct NotebookListing {
  std::vector<NotebookSummary> notebooks;  // newest "updatedAt" first
  int64_t opened = 0;                      // notebook files opened (and read) by this listing
  int64_t from_cache = 0;                  // notebooks answered from the listing cache
};

// The deepest level of sub-folders that a listing scan enters below the notebooks folder.
inline constexpr int kMaxScanDepth = 16;

class NotebookRegistry {
 public:
  // `folder` is made absolute (absolute_notebook_path); `index` may be null (a folder without
  // index: chat sessions, builder runs, or a kit opened without the notebook index).
  NotebookRegistry(const std::filesystem::path& folder, notebook_index::NotebookIndex* index,
                   platform::Env& env,
                   sdk::OperatorLineWriter operator_lines = sdk::operator_line_writer());

  const std::filesystem::path& folder() const noexcept { return folder_; }
  notebook_index::NotebookIndex* index() const noexcept { return index_; }

  // ---- paths ----
  // The notebook's file: the path of its storage row when something exists there, else (for an
  // id that may stand as a file name) "{folder}/{id}.norvanb" when something exists there, else
  // none. Throws Registry when the index cannot be read.
  std::optional<std::filesystem::path> notebook_file_path(std::string_view notebook_id) const;

  // ---- lifecycle ----
  // Makes a new notebook: a new id, its own folder (named after the title) holding the file
  // "{title}.norvanb", the meta row ("staging", counts 0), the product id in its metadata, and
  // its index rows ("managed"). A failure removes the folder and file it made. Throws Io, Store,
  // Registry, InvalidNotebookFile.
  NotebookSummary create_notebook(std::string_view name,
                                  std::optional<std::string_view> product_id);
  // The creation step for a given id; an id whose file exists and names it is re-initialised in
  // place (name, status "staging", counts 0; index and product id untouched).
  NotebookSummary register_notebook_file_in_index(std::string_view notebook_id,
                                                  std::string_view name,
                                                  std::optional<std::string_view> product_id);
  // The summary of the notebook with this id (no statistics); none when no file holds it or its
  // file names another notebook.
  std::optional<NotebookSummary> open_notebook(std::string_view notebook_id) const;
  // The notebook's database, opened (and migrated) for the caller. NotebookNotFound when no file
  // holds it or its meta row names another notebook; a file without meta row is accepted.
  notebook_file::NotebookDb open_notebook_db(std::string_view notebook_id) const;
  // The open file "{id}.norvanb" (or the index's file) when a listing of the folder would list
  // it under exactly `notebook_id`: the file opens, its meta row names that id and its status
  // reads. None otherwise, a file that does not open among them (the listing skips it).
  std::optional<notebook_file::NotebookDb> open_listed_notebook(std::string_view notebook_id) const;
  // NotebookNotFound when no file holds the notebook.
  NotebookCopySource notebook_copy_source(std::string_view notebook_id) const;
  // Writes a compacted copy of the notebook's file to `target` (a missing or empty file; any
  // other target fails with Store and is left as it was) and answers `target`. The copy gets
  // the index's product id in its metadata when it carries none. A failed export removes the
  // copy it made (an empty file that was there is emptied again). NotebookNotFound when no
  // file holds the notebook or the file names another notebook; Io for an empty target.
  std::filesystem::path export_notebook_copy(std::string_view notebook_id,
                                             const std::filesystem::path& target);
  // Deletes the notebook: its file (only a ".norvanb" file inside the folder whose meta row names
  // this id; its own folder with it when that folder then holds no other notebook), a folder
  // named by the id, leftover replacement files, and its index rows. An external notebook loses
  // only its index rows; a file shared with another notebook's row stays. A file that cannot be
  // opened or read (busy, damaged) stops the delete with its error and nothing is removed.
  // NotebookNotFound for an id that is no file name and has no storage row.
  void delete_notebook(std::string_view notebook_id);

  // ---- import ----
  // Registers an existing notebook file: where it lies ("external"), or as a copy in a new
  // folder of this registry ("managed"). A file or notebook id already registered (and opening)
  // answers that notebook unchanged. Throws FileNotFound, InvalidNotebookFile, Io, Store,
  // Registry. A copy that proves not to be a notebook is removed again.
  NotebookSummary register_existing_notebook_file(const std::filesystem::path& source, bool copy);

  // ---- product ids ----
  // The index row's product id, else the file's "norva.product.id" (copied into the empty row).
  std::optional<std::string> lookup_notebook_product_id(std::string_view notebook_id);
  // Stores the product id in the index and the file; answers whether a value was written.
  // Without `only_if_unset`, another stored value fails with Registry (ProductIdConflict).
  bool store_notebook_product_id(std::string_view notebook_id, std::string_view product_id,
                                 bool only_if_unset);

  // ---- listing ----
  // Every registered notebook whose file exists, from the listing cache when the file has not
  // changed, and every ".norvanb" file found below the folder (registered when new). `memory`
  // is this folder's listing memory (the caller serialises listings of one folder).
  NotebookListing load_notebook_listing(NotebookListingMemory& memory, bool bypass_cache);
  // The same listing (through the cache) as the JSON text of its summaries that a reply writes
  // for them; statistics and metadata that the cache keeps in that form are copied in as they
  // are, without being read.
  std::string load_notebook_listing_json(NotebookListingMemory& memory);
  // The number of notebook files that a listing newly registered (0 without index).
  int64_t migrate_existing_notebooks(NotebookListingMemory& memory);

 private:
  struct FileStamp;
  struct ListingRun;

  std::string now() const;
  void register_in_index(const NotebookSummary& summary, const std::filesystem::path& file,
                         std::optional<std::string_view> product_id);
  std::optional<std::string> file_product_id(std::string_view notebook_id,
                                             std::optional<notebook_file::NotebookDb>& file) const;
  void write_product_id_to_file(notebook_file::NotebookDb& file, std::string_view notebook_id,
                                std::string_view product_id);
  bool holds_other_notebooks(const std::filesystem::path& dir) const;
  void remove_leftovers(std::string_view notebook_id) const;
  void report(std::string line) const;

  std::filesystem::path folder_;
  notebook_index::NotebookIndex* index_;
  platform::Env* env_;
  sdk::OperatorLineWriter operator_lines_;
};

// Opens an existing notebook file (never creating one; a migration is stamped with `env`'s
// time): Io when the path names no regular file, Store for the store's failure (the file busy or
// locked, not a notebook database, read-only while migrations are due).
notebook_file::NotebookDb open_notebook_file(const std::filesystem::path& path, platform::Env& env);

// The summary of the notebook file at `path`, with statistics when asked for. None when nothing
// exists there or the file has no meta row. Throws Io (not a regular file), Store,
// InvalidNotebookStatus (an unknown status word in the meta row). Counts that cannot be read
// mark the summary partial instead of failing it. The file is opened with open_notebook_file.
std::optional<NotebookSummary> read_notebook_summary(const std::filesystem::path& path,
                                                     bool with_stats, platform::Env& env);

// Writes a copy of the SQLite database at `source` to `target`, which must not exist, through
// SQLite: a read-only connection sees every committed transaction, those still in the source's
// -wal (another process may keep it open) included, and writes them as one compacted file
// ("VACUUM INTO"). Nothing is written to the source or its -wal. Throws Io (no regular file at
// `source`), Store (not a database, unreadable, or the target cannot be written).
void copy_notebook_database(const std::filesystem::path& source,
                            const std::filesystem::path& target);

// Writes a consistent, compacted copy of the notebook file at `source`, whose meta row must name
// `notebook_id`, to `target` (a missing or empty file) with VACUUM INTO, then opens the copy and
// reads its metadata; a copy that cannot be read is removed and its error thrown. Throws
// NotebookNotFound (no meta row, or one naming another notebook), Io, Store.
void snapshot_notebook_file(std::string_view notebook_id, const std::filesystem::path& source,
                            const std::filesystem::path& target, platform::Env& env);

// read_notebook_summary without writing to the file: a file that would be migrated (or whose
// journal mode would change) on opening, or that is no notebook at all, is read from a private
// copy (copy_notebook_database) in the temporary folder, removed again. `dbPath` is the file's
// absolute path. Throws as read_notebook_summary does, and as the copy does.
std::optional<NotebookSummary> peek_notebook_summary(const std::filesystem::path& path,
                                                     platform::Env& env);

// What a caller writes into a new notebook file in the commit of its meta row: given the scope of
// that write and the new notebook's summary.
using NewNotebookFill =
    std::function<void(notebook_file::NotebookDb& scope, const NotebookSummary& made)>;

// A bare notebook file "{id}.norvanb" with a new id in `dir` (created with its parents), for
// files kept outside the index (chat sessions, browser tasks). With `fill`, what it writes joins
// the commit of the meta row; when it throws, what it wrote is rolled back, the file is made all
// the same (its meta row committed) and the exception passes on unchanged. Throws Io, Store.
NotebookSummary create_notebook_file(const std::filesystem::path& dir, std::string_view name,
                                     platform::Env& env, const NewNotebookFill& fill = nullptr);

// Every ".norvanb" regular file below `dir`, in the order the file system lists them. Names
// that begin with "." or are not UTF-8 are skipped; a linked folder is entered only when it
// lies inside `dir`, each folder once (by device and inode), at most kMaxScanDepth levels deep.
std::vector<std::filesystem::path> scan_notebook_files(const std::filesystem::path& dir);

}  // namespace norva::notebooks
