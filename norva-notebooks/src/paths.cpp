/*
 * Turns titles, ids and paths into the names and `db_path` texts that notebooks are stored under,
 * and guards a folder with a lock. A title is cleaned and cut before a folder is made from it.
 * Paths are split into components, and containment and relative keys are both worked out from
 * those, so the two agree on what lies inside a folder. Temporary build names go through the same
 * splitter as finished names. The one resource held is the descriptor inside FolderLock.
 */
#include "norva-notebooks/src/paths.hpp"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <system_error>
#include <utility>

#include "norva-json/src/text.hpp"

namespace norva::notebooks {

namespace {

bool is_ascii_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The size is tested before `upper[3]` is read. "com1.norvanb" arrives here as "com1" and is
// refused; "com10" has five characters and passes.
bool is_reserved_device_stem(std::string_view stem) {
  std::string upper;
  for (char c : stem) upper += ascii_upper(c);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) &&
         upper[3] >= '0' && upper[3] <= '9';
}

// Decodes the UTF-8 character at `i` (advancing `i`); a byte that starts no valid sequence is
// taken alone as U+FFFD.
char32_t next_code_point(std::string_view s, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  size_t length = b0 < 0x80           ? 1
                  : (b0 >> 5) == 0x6  ? 2
                  : (b0 >> 4) == 0xE  ? 3
                  : (b0 >> 3) == 0x1E ? 4
                                      : 0;
  // A sequence cut off by the end of the text consumes one byte, so a caller's loop still moves
  // forward.
  if (length == 0 || i + length > s.size()) {
    ++i;
    return 0xFFFD;
  }
  // The lead byte gives its payload bits and each later byte adds six: C3 A9 gives 0x03, then
  // (0x03 << 6) | 0x29 = 0xE9.
  char32_t cp = length == 1   ? b0
                : length == 2 ? (b0 & 0x1F)
                : length == 3 ? (b0 & 0x0F)
                              : (b0 & 0x07);
  for (size_t k = 1; k < length; ++k) {
    // Only the lead byte is consumed, because the byte that broke the sequence may itself start a
    // character.
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  i += length;
  return cp;
}

// The second range includes U+0080 to U+009F, which take two bytes in UTF-8, so the test needs
// decoded characters.
bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The longest prefix of `text` of at most `max` bytes that ends at a character boundary.
std::string_view cut_at_character(std::string_view text, size_t max) {
  if (text.size() <= max) return text;
  // The text is longer than `max` here, so `text[cut]` is in range. With 199 ASCII bytes, a
  // two-byte character and max 200, byte 200 is a continuation byte and the cut moves back to 199.
  size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

// An absolute path keeps "/" as its first component, so it never matches a relative one.
std::vector<std::string> components(const std::filesystem::path& path) {
  std::vector<std::string> parts;
  for (const auto& part : path) parts.push_back(part.string());
  while (!parts.empty() && parts.back().empty()) parts.pop_back();  // a trailing "/"
  return parts;
}

}  // namespace

std::optional<std::string_view> check_notebook_file_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return "is empty or longer than 128 characters";
  for (char c : name) {
    if (!is_ascii_name_char(c)) return "has characters a file name cannot carry";
  }
  if (name.front() == '.' || name.back() == '.') return "has characters a file name cannot carry";
  // A leading "." was refused above, so the stem has at least one character.
  if (is_reserved_device_stem(name.substr(0, name.find('.')))) {
    return "is a reserved device name on Windows";
  }
  return std::nullopt;
}

std::string default_notebook_title(std::string_view text) {
  constexpr std::string_view kReplaced = "\"*/:<>?\\|";
  std::string replaced(text);
  // Replacing byte by byte cannot split a character: the replaced ones are ASCII, and UTF-8 uses
  // no ASCII byte inside a longer sequence.
  for (char& c : replaced) {
    if (kReplaced.find(c) != std::string_view::npos) c = '_';
  }
  std::string title;
  // Trimming comes before the control characters are replaced, so a tab at either end is dropped
  // while one in the middle becomes "_".
  const std::string_view trimmed = json::trim_unicode(replaced);
  for (size_t i = 0; i < trimmed.size();) {
    const size_t at = i;
    const char32_t c = next_code_point(trimmed, i);
    if (is_control(c)) {
      title += '_';
    } else {
      title.append(trimmed.substr(at, i - at));
    }
  }
  // The limit applies to the replaced text, and the cut can expose a space at the end, hence the
  // second trim.
  title = std::string(json::trim_unicode(cut_at_character(title, kMaxTitleBytes)));
  if (title.empty()) return "Untitled";
  return title;
}

std::filesystem::path create_unique_notebook_folder(const std::filesystem::path& folder,
                                                    std::string_view title,
                                                    std::string_view notebook_id) {
  const std::string base(title);
  // Attempt 3 is the first numbered one and adds " 2"; attempt 99 adds " 98". With a 36-character
  // id the suffix is at most 42 bytes, so a 200-byte title gives 242.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = base;
    if (attempt == 1) name += " (" + std::string(notebook_id.substr(0, 8)) + ")";
    if (attempt >= 2) name += " (" + std::string(notebook_id) + ")";
    if (attempt >= 3) name += " " + std::to_string(attempt - 1);
    const std::filesystem::path candidate = folder / name;
    // mkdir tests and claims the name in one step, so two creators cannot both get the same
    // folder.
    if (::mkdir(candidate.c_str(), 0777) == 0) return candidate;
    if (errno != EEXIST)
      throw std::system_error(errno, std::generic_category(), candidate.string());
  }
  throw std::system_error(EEXIST, std::generic_category(), (folder / base).string());
}

std::filesystem::path absolute_notebook_path(const std::filesystem::path& path) {
  if (path.empty()) return path;
  std::filesystem::path full = path;
  if (!path.is_absolute()) {
    std::error_code ec;
    const std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return path;
    full = cwd / path;
  }
  std::filesystem::path out = "/";
  bool trailing = false;
  for (const auto& part : full.relative_path()) {
    const std::string text = part.string();
    // Iteration yields an empty last part for a trailing "/". With working directory "/w",
    // "./a//b/" becomes "/w/a/b" and then gets its "/" back.
    trailing = text.empty();
    if (text.empty() || text == ".") continue;
    out /= part;
  }
  if (trailing && out != "/") out += "/";
  return out;
}

bool path_is_inside(const std::filesystem::path& folder, const std::filesystem::path& path) {
  const std::vector<std::string> outer = components(folder);
  const std::vector<std::string> inner = components(path);
  if (outer.size() > inner.size()) return false;
  for (size_t i = 0; i < outer.size(); ++i) {
    // Whole components are compared, so "/data/nb" does not contain "/data/nb2/x".
    if (outer[i] != inner[i]) return false;
  }
  return true;
}

std::string db_path_key(const std::filesystem::path& folder, const std::filesystem::path& path) {
  if (!path_is_inside(folder, path)) return path.string();
  const std::vector<std::string> outer = components(folder);
  const std::vector<std::string> inner = components(path);
  std::string key;
  // Folder "/data" and path "/data/a/b" give "a/b"; the folder itself gives an empty key.
  for (size_t i = outer.size(); i < inner.size(); ++i) {
    if (!key.empty()) key += '/';
    key += inner[i];
  }
  return key;
}

std::vector<std::string> db_path_keys(const std::filesystem::path& folder,
                                      const std::filesystem::path& path) {
  std::vector<std::string> keys{path.string()};
  std::string relative = db_path_key(folder, path);
  // For a path outside the folder both texts are equal, and one key is returned.
  if (relative != keys.front()) keys.push_back(std::move(relative));
  return keys;
}

std::filesystem::path stored_notebook_path(const std::filesystem::path& folder,
                                           std::string_view db_path) {
  const std::filesystem::path stored{std::string(db_path)};
  return stored.is_absolute() ? stored : folder / stored;
}

std::optional<std::pair<std::string_view, std::string_view>> split_notebook_file_name(
    std::string_view name) {
  static constexpr std::array<std::string_view, 4> kSuffixes = {"-shm", "-wal", "-journal", ""};
  // The empty suffix matches every name, so the extension test below decides. At most one suffix
  // can leave a rest that ends in the extension.
  for (std::string_view suffix : kSuffixes) {
    if (name.size() < kNotebookExtension.size() + suffix.size()) continue;
    if (!name.ends_with(suffix)) continue;
    const std::string_view rest = name.substr(0, name.size() - suffix.size());
    if (!rest.ends_with(kNotebookExtension)) continue;
    return std::pair{rest.substr(0, rest.size() - kNotebookExtension.size()), suffix};
  }
  return std::nullopt;
}

std::string first_characters(std::string_view text, size_t count) {
  size_t i = 0;
  for (size_t seen = 0; i < text.size() && seen < count; ++seen) {
    // Steps over one lead byte and its continuation bytes, so the result never ends inside a
    // character.
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return std::string(text.substr(0, i));
}

bool path_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool is_regular_file(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

constexpr std::string_view kNewNotebookPrefix = ".norva-new-";

}  // namespace

std::string new_notebook_file_name(std::string_view unique) {
  // The leading "." keeps these names apart from ids that pass check_notebook_file_name, which
  // refuses it.
  std::string name(kNewNotebookPrefix);
  name += unique;
  name += kNotebookExtension;
  return name;
}

bool is_new_notebook_file_name(std::string_view name) {
  const auto split = split_notebook_file_name(name);
  // The stem must be longer than the prefix, so a name with no unique text is not recognised.
  return split && split->first.size() > kNewNotebookPrefix.size() &&
         split->first.starts_with(kNewNotebookPrefix);
}

std::optional<FolderLock> FolderLock::try_lock(const std::filesystem::path& folder) {
  // O_CLOEXEC keeps the descriptor out of programs started by exec; an inherited copy would keep
  // the lock held after this object closes its own.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  int locked = 0;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    ::close(fd);
    return std::nullopt;
  }
  return FolderLock(fd);
}

// The source is left with -1, so its destructor closes nothing and the lock has one owner.
FolderLock::FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    // The lock held so far is released before the other one is taken over.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the only descriptor of the lock releases it
}

}  // namespace norva::notebooks
