// Where notebooks live on disk: which notebook ids may stand as file names, how a title
// becomes a folder and file name, how a new notebook gets a folder of its own, what text is
// stored as a notebook's `db_path`, and how SQLite side files and leftover replacement files are
// recognised.
//
// Pure path and name logic plus a few file-system checks; nothing here opens a database. Any
// thread may call these functions; they keep no state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norva::notebooks {

// The file-name ending of notebook files.
inline constexpr std::string_view kNotebookExtension = ".norvanb";

// The longest title (in UTF-8 bytes) used as a folder or file name: the file system's 255
// bytes, less room for the longest collision suffix (" (" + 36-character id + ") " + a number)
// and for ".norvanb-journal".
inline constexpr size_t kMaxTitleBytes = 200;

// None when `name` may stand as a notebook file name, else the reason: "is empty or longer than
// 128 characters", "has characters a file name cannot carry" (anything but ASCII letters,
// digits, ".", "-" and "_", or a name that begins or ends with "."), or "is a reserved device
// name on Windows" (CON, PRN, AUX, NUL, COM0-9, LPT0-9 as the part before the first ".", in any
// case).
std::optional<std::string_view> check_notebook_file_name(std::string_view name);

// The title used for folder and file names (of UTF-8 text): the characters " * / : < > ? \ |
// become "_", white space (Unicode) is trimmed from both ends, the control characters left (NUL
// included) become
// "_", the result is cut to kMaxTitleBytes at a character boundary (and trimmed again), and an
// empty result is "Untitled".
std::string default_notebook_title(std::string_view text);

// Creates, directly in `folder`, a new folder for a notebook and answers its path: `title`;
// when that name is taken, `title` with the first 8 characters of `notebook_id` in parentheses
// after a space; then with the whole id; then with the whole id and " 2", " 3", ... An existing
// entry is never reused, so a folder that already holds a notebook is never shared. Throws
// std::system_error (the failure of mkdir other than "exists", or EEXIST after 100 tries).
std::filesystem::path create_unique_notebook_folder(const std::filesystem::path& folder,
                                                    std::string_view title,
                                                    std::string_view notebook_id);

// The absolute form of `path`, made without touching the file system: a relative path is joined
// to the working directory; repeated separators and "." components are dropped, ".."
// components and symbolic links are kept. An empty path (or an unreadable working directory)
// gives the path unchanged.
std::filesystem::path absolute_notebook_path(const std::filesystem::path& path);

// Whether `path` lies inside `folder`: the folder's components are a leading part of the
// path's (compared as written; a trailing "/" of the folder does not count). The folder itself
// counts as inside.
bool path_is_inside(const std::filesystem::path& folder, const std::filesystem::path& path);

// The text stored as a notebook's `db_path`: the path relative to `folder` when it lies inside,
// else the path itself. Paths are rendered as their bytes (the same for storing and looking up).
std::string db_path_key(const std::filesystem::path& folder, const std::filesystem::path& path);

// The path's own text and, only when it differs, its key relative to `folder`; a file may be
// registered under either.
std::vector<std::string> db_path_keys(const std::filesystem::path& folder,
                                      const std::filesystem::path& path);

// A stored `db_path` as a path: an absolute one as it is, a relative one joined to `folder`.
std::filesystem::path stored_notebook_path(const std::filesystem::path& folder,
                                           std::string_view db_path);

// Splits a file name into its stem and the side-file suffix after ".norvanb" ("-shm", "-wal",
// "-journal" or empty): "Loan.norvanb-journal" gives ("Loan", "-journal"); a name without the
// ending gives none.
std::optional<std::pair<std::string_view, std::string_view>> split_notebook_file_name(
    std::string_view name);

// The first `count` characters (code points, of UTF-8 text) of `text`, as error texts show ids.
std::string first_characters(std::string_view text, size_t count);

// Whether something exists at `path` (any kind of entry; a dangling link does not count).
bool path_exists(const std::filesystem::path& path);

// Whether `path` names a regular file (links followed).
bool is_regular_file(const std::filesystem::path& path);

// ---- notebook files under construction -------------------------------------------------------
//
// A new notebook file (a creation, an import's copy) is built in its own new folder under a
// temporary name, ".norva-new-{id}.norvanb", and renamed to its own name only once it is whole,
// while the builder holds the folder's FolderLock. Whatever a killed builder left (the temporary
// file and its side files, then the folder if that leaves it empty) is cleared by the next
// listing, which takes the lock without waiting, so it never clears the work of a live builder.

// The temporary name of a notebook file being built, from an id or any other unique text.
std::string new_notebook_file_name(std::string_view unique);
// Whether `name` is such a temporary name or one of its side files.
bool is_new_notebook_file_name(std::string_view name);

// An advisory lock (flock) on a folder, held for as long as the object lives and dropped by the
// kernel when the process ends. Locks are per opened folder: two locks of one process exclude
// each other too. Move-only.
class FolderLock {
 public:
  // Takes the lock without waiting; none when another holder has it, or the folder cannot be
  // opened or locked (a file system without such locks).
  static std::optional<FolderLock> try_lock(const std::filesystem::path& folder);

  FolderLock(FolderLock&& other) noexcept;
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  ~FolderLock();

 private:
  explicit FolderLock(int fd) noexcept : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace norva::notebooks
