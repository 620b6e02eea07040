// The notebook listing: the registered notebooks, answered from the listing cache when their
// file has not changed, and the notebook files found below the folder, registered when new.
//
// The cache is trusted only for a row written at least 2 seconds (by the listing clock, the
// modification time of a file the listing writes into the folder) after the notebook file's last
// modification, with the same modification time and length: a file changed within the same
// clock tick as the row was written is read again.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <deque>
#include <limits>
#include <map>
#include <numeric>
#include <unordered_set>

#include "norva-dispatch/src/replies.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebooks/src/paths.hpp"
#include "norva-notebooks/src/registry.hpp"
#include "norva-notebooks/src/registry_errors.hpp"
#include "norva-sdk/src/display.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::notebooks {

using detail::on_index;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kClockFile = ".norva-listing-clock";
constexpr std::string_view kClockText = "norva listing clock\n";
constexpr int64_t kCacheMarginNs = 2'000'000'000;
constexpr auto kClockReuse = std::chrono::seconds(60);

// A file's modification time in nanoseconds since the epoch and its length; none when either
// does not fit or the time lies before the epoch.
struct Stamp {
  int64_t mtime_ns = 0;
  int64_t len = 0;
};

std::optional<Stamp> stamp_of(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const int64_t seconds = st.st_mtim.tv_sec;
  if (seconds > (kMax - st.st_mtim.tv_nsec) / 1'000'000'000) return std::nullopt;
  return Stamp{seconds * 1'000'000'000 + st.st_mtim.tv_nsec, static_cast<int64_t>(st.st_size)};
}

std::optional<Stamp> stamp_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return stamp_of(st);
}

int64_t saturating_sub(int64_t a, int64_t b) {
  int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) {
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
  }
  return out;
}

// Writes the clock file (create or truncate, the 20 bytes) and answers its modification time.
std::optional<int64_t> write_clock_file(const fs::path& folder) {
  const fs::path path = folder / kClockFile;
  const int fd = ::open(path.c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::nullopt;
  bool written = true;
  size_t done = 0;
  while (done < kClockText.size()) {
    const ssize_t n = ::write(fd, kClockText.data() + done, kClockText.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      written = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  struct stat st {};
  const bool examined = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!written || !examined) return std::nullopt;
  const std::optional<Stamp> stamp = stamp_of(st);
  if (!stamp) return std::nullopt;
  return stamp->mtime_ns;
}

std::optional<int64_t> listing_clock(const fs::path& folder, NotebookListingMemory& memory,
                                     platform::Env& env) {
  const auto now = env.monotonic_now();
  if (memory.clock_ns && now - memory.clock_read_at < kClockReuse) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(now - memory.clock_read_at);
    int64_t clock = 0;
    if (__builtin_add_overflow(*memory.clock_ns, static_cast<int64_t>(elapsed.count()), &clock)) {
      return std::nullopt;
    }
    return clock;
  }
  const std::optional<int64_t> read = write_clock_file(folder);
  if (!read) return std::nullopt;
  memory.clock_ns = read;
  memory.clock_read_at = now;
  return read;
}

// Paths are compared as the listing builds them (the folder joined with a stored or found name).
std::string path_key(const fs::path& path) { return path.string(); }

// `dir` joined with the relative `name` as fs::path's `/` joins them: a separator only when
// `dir` is not empty and does not already end with one.
std::string join_path(std::string_view dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out.append(dir);
  if (!dir.empty() && dir.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

// An opened directory (O_PATH) that file names below it are resolved against, so that each
// lookup walks only the components below the directory; -1 when it could not be opened.
class DirFd {
 public:
  explicit DirFd(const fs::path& dir)
      : fd_(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}
  DirFd(const DirFd&) = delete;
  DirFd& operator=(const DirFd&) = delete;
  ~DirFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

// stat (or lstat with AT_SYMLINK_NOFOLLOW) of `full`, resolved as `relative` below the opened
// directory `dir` when it is open and `relative` is a name below it.
int stat_below(const DirFd* dir, const std::string& full, const std::string& relative,
               struct stat* st, int flags) {
  if (dir != nullptr && dir->get() >= 0 && !relative.empty() && relative.front() != '/') {
    return ::fstatat(dir->get(), relative.c_str(), st, flags);
  }
  return ::fstatat(AT_FDCWD, full.c_str(), st, flags);
}

// A set of texts: views of texts that outlive the set, and copies of the others.
class TextSet {
 public:
  void reserve(size_t n) { views_.reserve(n); }
  bool contains(std::string_view text) const { return views_.contains(text); }
  // `text` must outlive the set.
  bool insert_view(std::string_view text) { return views_.insert(text).second; }
  bool insert_copy(std::string_view text) {
    if (views_.contains(text)) return false;
    return views_.insert(owned_.emplace_back(text)).second;
  }

 private:
  std::unordered_set<std::string_view> views_;
  std::deque<std::string> owned_;  // element addresses stay put as it grows
};

// The metadata map of a cache row; none when the text is not a JSON object of texts.
std::optional<std::map<std::string, std::string>> read_metadata_json(const std::string& text) {
  try {
    const json::Value value = json::parse(text, json::Input::Bytes);
    const json::Value::Object* object = value.as_object();
    if (object == nullptr) return std::nullopt;
    std::map<std::string, std::string> metadata;
    for (const auto& [key, member] : *object) {
      const auto* text = member.as_string();
      if (text == nullptr) return std::nullopt;
      metadata.emplace(key, *text);
    }
    return metadata;
  } catch (const json::Error&) {
    return std::nullopt;
  }
}

// Reads texts in the exact form the reply writer gives them, for stored texts that are to be
// written into a reply as they are: compact, texts without escapes, control bytes or anything
// but UTF-8, integers in their shortest form. Any other form fails the match (and the text is
// read and written again instead), so a matched text is the one the writer would write.
class CanonicalText {
 public:
  explicit CanonicalText(std::string_view text) : text_(text) {}

  size_t at() const noexcept { return at_; }
  bool at_end() const noexcept { return at_ == text_.size(); }

  bool literal(std::string_view expected) {
    if (text_.substr(at_, expected.size()) != expected) return false;
    at_ += expected.size();
    return true;
  }
  bool peek(char c) const noexcept { return at_ < text_.size() && text_[at_] == c; }

  bool integer(int64_t* out = nullptr) {
    const size_t start = at_;
    if (peek('-')) ++at_;
    const size_t digits = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    const std::string_view number = text_.substr(start, at_ - start);
    // No empty digits, no leading zero, no "-0".
    if (at_ == digits || (text_[digits] == '0' && (at_ - digits > 1 || digits != start))) {
      return false;
    }
    int64_t value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || end != number.data() + number.size()) return false;
    if (out != nullptr) *out = value;
    return true;
  }

  bool text(std::string_view* out = nullptr) {
    if (!peek('"')) return false;
    const size_t start = ++at_;
    while (at_ < text_.size()) {
      const unsigned char c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') break;
      if (c == '\\' || c < 0x20) return false;
      ++at_;
    }
    if (at_ == text_.size()) return false;
    const std::string_view content = text_.substr(start, at_ - start);
    ++at_;
    if (!json::is_valid_utf8(content)) return false;
    if (out != nullptr) *out = content;
    return true;
  }

  bool text_or_null() { return literal("null") || text(); }

  // An object of members read by `member` (its key given), keys in strictly ascending byte
  // order, as the writer writes a map.
  template <class F>
  bool map(F&& member) {
    if (!literal("{")) return false;
    if (literal("}")) return true;
    std::optional<std::string_view> previous;
    do {
      std::string_view key;
      if (!text(&key) || (previous && !(*previous < key)) || !literal(":") || !member(key)) {
        return false;
      }
      previous = key;
    } while (literal(","));
    return literal("}");
  }

  // An array of elements read by `element`.
  template <class F>
  bool array(F&& element) {
    if (!literal("[")) return false;
    if (literal("]")) return true;
    do {
      if (!element()) return false;
    } while (literal(","));
    return literal("]");
  }

 private:
  std::string_view text_;
  size_t at_ = 0;
};

// Whether a stored metadata text is a map of texts in the reply's form.
bool is_reply_metadata(std::string_view text) {
  CanonicalText in(text);
  return in.map([&](std::string_view) { return in.text(); }) && in.at_end();
}

// The usage totals of one source in the reply's form.
bool usage_totals(CanonicalText& in) {
  return in.literal("{\"calls\":") && in.integer() && in.literal(",\"inputTokens\":") &&
         in.integer() && in.literal(",\"outputTokens\":") && in.integer() &&
         in.literal(",\"cacheReadTokens\":") && in.integer() &&
         in.literal(",\"cacheWriteTokens\":") && in.integer() && in.literal(",\"images\":") &&
         in.integer() && in.literal("}");
}

// A stored statistics text in the reply's form: its file stamp, and where the statistics'
// own text lies in it.
struct ReplyStats {
  int64_t mtime_ns = 0;
  int64_t len = 0;
  size_t begin = 0;
  size_t end = 0;
};

std::optional<ReplyStats> match_reply_stats(std::string_view text) {
  CanonicalText in(text);
  ReplyStats out;
  const auto group = [&] {
    return in.literal("{\"type\":") && in.text() && in.literal(",\"mimeType\":") && in.text() &&
           in.literal(",\"count\":") && in.integer() && in.literal(",\"latestAt\":") &&
           in.text_or_null() && in.literal(",\"latestLabel\":") && in.text_or_null() &&
           in.literal("}");
  };
  if (!in.literal("{\"mtime_ns\":") || !in.integer(&out.mtime_ns) || !in.literal(",\"len\":") ||
      !in.integer(&out.len) || !in.literal(",\"stats\":")) {
    return std::nullopt;
  }
  out.begin = in.at();
  const bool matched = in.literal("{\"artifactGroups\":") && in.array(group) &&
                       in.literal(",\"runs\":") && in.integer() && in.literal(",\"lastRunAt\":") &&
                       in.text_or_null() && in.literal(",\"usage\":{\"bySource\":") &&
                       in.map([&](std::string_view) { return usage_totals(in); }) &&
                       in.literal(",\"unattributed\":") && usage_totals(in) &&
                       in.literal(",\"unattributedRuns\":") && in.integer() && in.literal("}}");
  if (!matched) return std::nullopt;
  out.end = in.at();
  if (!in.literal("}") || !in.at_end()) return std::nullopt;
  return out;
}

// A listed notebook: its summary and, for one answered from the cache whose stored texts are
// in the reply's form, those texts, written into a reply as they are (the summary's metadata
// and statistics are then left empty).
struct ListedNotebook {
  ListedNotebook() = default;
  explicit ListedNotebook(NotebookSummary read) : summary(std::move(read)) {}

  NotebookSummary summary;
  std::optional<std::string> metadata_text;
  std::optional<std::string> cached_stats_text;  // the stored text, with the file stamp
  size_t stats_begin = 0;                        // the statistics' own text in it
  size_t stats_end = 0;
};

// The summary a cache row gives, when the row is usable for a file with this stamp. With
// `keep_text`, stored texts in the reply's form are kept as they are instead of being read.
std::optional<ListedNotebook> summary_from_cache(notebook_index::ListingCacheEntry& row,
                                                 const Stamp& stamp, const std::string& path,
                                                 bool keep_text) {
  if (row.file_mtime_ns != stamp.mtime_ns || row.file_len != stamp.len) return std::nullopt;
  if (saturating_sub(row.cached_at_ns, stamp.mtime_ns) < kCacheMarginNs) return std::nullopt;
  if (!row.stats_json) return std::nullopt;
  ListedNotebook listed;
  NotebookSummary& summary = listed.summary;
  try {
    summary.status = sdk::parse_package_status(row.status);
  } catch (const sdk::SdkError&) {
    return std::nullopt;
  }
  if (keep_text && is_reply_metadata(row.metadata_json)) {
    listed.metadata_text = std::move(row.metadata_json);
  } else {
    std::optional<std::map<std::string, std::string>> metadata =
        read_metadata_json(row.metadata_json);
    if (!metadata) return std::nullopt;
    summary.metadata = std::move(*metadata);
  }
  if (const std::optional<ReplyStats> ready =
          keep_text ? match_reply_stats(*row.stats_json) : std::nullopt) {
    if (ready->mtime_ns != stamp.mtime_ns || ready->len != stamp.len) return std::nullopt;
    listed.stats_begin = ready->begin;
    listed.stats_end = ready->end;
    listed.cached_stats_text = std::move(row.stats_json);
  } else {
    CachedStats cached;
    try {
      cached = json::parse_text<CachedStats>(*row.stats_json);
    } catch (const json::Error&) {
      return std::nullopt;
    }
    if (cached.mtime_ns != stamp.mtime_ns || cached.len != stamp.len) return std::nullopt;
    summary.stats = std::move(cached.stats);
  }
  summary.id = std::move(row.notebook_id);
  summary.name = std::move(row.name);
  summary.file_count = row.file_count;
  summary.page_count = row.page_count;
  summary.processed_pages = row.processed_pages;
  summary.document_count = row.document_count;
  summary.running_workflow = row.running_workflow;
  summary.created_at = std::move(row.created_at);
  summary.updated_at = std::move(row.updated_at);
  summary.db_path = json::utf8_lossy(path);
  return listed;
}

// Writes the notebook as the reply writes its summary, with the kept texts in place of the
// metadata and statistics.
void write_listed(json::Writer& w, const ListedNotebook& listed) {
  const NotebookSummary& s = listed.summary;
  if (!listed.metadata_text && !listed.cached_stats_text) {
    json::write(w, s);
    return;
  }
  w.begin_object();
  w.key("id");
  w.string_value(s.id);
  w.key("name");
  w.string_value(s.name);
  w.key("status");
  json::kind_of<sdk::PackageStatus>().write(w, &s.status);
  w.key("fileCount");
  w.i64_value(s.file_count);
  w.key("pageCount");
  w.i64_value(s.page_count);
  w.key("processedPages");
  w.i64_value(s.processed_pages);
  w.key("documentCount");
  w.i64_value(s.document_count);
  w.key("runningWorkflow");
  w.bool_value(s.running_workflow);
  w.key("createdAt");
  w.string_value(s.created_at);
  w.key("updatedAt");
  w.string_value(s.updated_at);
  w.key("dbPath");
  w.string_value(s.db_path);
  w.key("metadata");
  if (listed.metadata_text) {
    w.raw_value(*listed.metadata_text);
  } else {
    json::kind_of<std::map<std::string, std::string>>().write(w, &s.metadata);
  }
  if (listed.cached_stats_text) {
    w.key("stats");
    w.raw_value(std::string_view(*listed.cached_stats_text)
                    .substr(listed.stats_begin, listed.stats_end - listed.stats_begin));
  } else if (s.stats) {
    w.key("stats");
    json::kind_of<notebook_file::NotebookStats>().write(w, &*s.stats);
  }
  w.end_object();
}

notebook_index::ListingCacheEntry cache_row(const NotebookSummary& summary, const Stamp& stamp,
                                            int64_t clock) {
  notebook_index::ListingCacheEntry row;
  row.notebook_id = summary.id;
  row.file_mtime_ns = stamp.mtime_ns;
  row.file_len = stamp.len;
  row.cached_at_ns = clock;
  row.name = summary.name;
  row.status = std::string(sdk::to_text(summary.status));
  row.file_count = summary.file_count;
  row.page_count = summary.page_count;
  row.processed_pages = summary.processed_pages;
  row.document_count = summary.document_count;
  row.running_workflow = summary.running_workflow;
  row.created_at = summary.created_at;
  row.updated_at = summary.updated_at;
  row.metadata_json = dispatch::reply(summary.metadata);  // an object, keys in byte order
  if (summary.stats) {
    row.stats_json = json::to_json(CachedStats{stamp.mtime_ns, stamp.len, *summary.stats});
  }
  return row;
}

struct DirId {
  dev_t dev;
  ino_t ino;
  bool operator==(const DirId&) const = default;
};

struct DirIdHash {
  size_t operator()(const DirId& id) const noexcept {
    return std::hash<uint64_t>()(static_cast<uint64_t>(id.ino) * 0x9E3779B97F4A7C15u ^
                                 static_cast<uint64_t>(id.dev));
  }
};

// A folder that a killed creation or import may have left (see Scanner::leftovers).
struct FolderLeftover {
  std::string folder;
  std::optional<std::string> lone_file;  // none: the folder holds a temporary notebook file
};

// What one folder holds, told by the names alone.
struct FolderCensus {
  int new_files = 0;                        // temporary notebook files and their side files
  std::vector<std::string> notebook_files;  // names ending ".norvanb"
  int others = 0;                           // anything else (side files of notebooks aside)

  void count(const std::string& name) {
    if (is_new_notebook_file_name(name)) {
      ++new_files;
    } else if (const auto split = split_notebook_file_name(name); !split) {
      ++others;
    } else if (split->second.empty()) {
      notebook_files.push_back(name);
    }
  }

  // The one notebook file of a folder that holds nothing else, when the folder is named as a
  // new notebook's folder is after that file's title ("Title" or "Title (...").
  std::optional<std::string> lone_notebook_file(const std::string& dir) const {
    if (others != 0 || notebook_files.size() != 1) return std::nullopt;
    const std::string& file = notebook_files.front();
    const std::string stem = file.substr(0, file.size() - kNotebookExtension.size());
    const std::string folder = fs::path(dir).filename().string();
    if (stem.empty() || (folder != stem && !folder.starts_with(stem + " ("))) return std::nullopt;
    return file;
  }
};

// One walk of the folder tree. With a memory and a clock, a folder whose modification time is
// unchanged since a scan that met it at least 2 s later is not listed again: its notebook files
// and folders come from the memory (the folders are still examined, so a change deeper down is
// seen), and `next` receives what this walk found, folder by folder. Entries below the folder
// are examined through the folder's opened directory, by their path relative to it.
struct Scanner {
  using Memory = NotebookListingMemory::ScannedFolders;
  fs::path root;                   // the canonical notebooks folder
  const DirFd* root_fd = nullptr;  // the walked folder, opened
  Memory* previous = nullptr;      // entries are moved out as they are reused
  Memory* next = nullptr;
  std::optional<int64_t> clock;
  std::unordered_set<DirId, DirIdHash> visited;
  std::vector<std::string> found;
  // Folders directly below the walked folder that look like what a killed creation or import
  // left: one holding a temporary notebook file, or one holding nothing but a single notebook
  // file (and its side files) named like the folder. The listing decides what to clear.
  std::vector<FolderLeftover> leftovers;

  // Whether `path` (a folder met inside the walk, `linked` when the entry itself is a link) may
  // be entered: a linked folder only when it leads to a place inside the notebooks folder, and
  // each folder once.
  bool enter(const std::string& path, bool linked, const struct stat& st, int depth) {
    if (depth >= kMaxScanDepth) return false;
    if (linked) {
      std::error_code ec;
      const fs::path target = fs::canonical(path, ec);
      if (ec || !path_is_inside(root, target)) return false;
    }
    return visited.insert(DirId{st.st_dev, st.st_ino}).second;
  }

  // Examines a folder remembered by name: the entry itself, and what a link leads to.
  void enter_remembered(std::string path, std::string relative, int depth) {
    struct stat st {};
    if (stat_below(root_fd, path, relative, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    const bool linked = S_ISLNK(st.st_mode);
    if (linked && stat_below(root_fd, path, relative, &st, 0) != 0) return;
    if (S_ISDIR(st.st_mode) && enter(path, linked, st, depth)) {
      scan(std::move(path), relative, st, depth + 1);
    }
  }

  // `relative`: the folder's path below the walked folder (empty for the walked folder).
  void scan(std::string dir, const std::string& relative, const struct stat& dir_st, int depth) {
    const std::optional<Stamp> stamp = stamp_of(dir_st);
    if (previous != nullptr && stamp) {
      const auto it = previous->find(dir);
      if (it != previous->end() && it->second.mtime_ns == stamp->mtime_ns &&
          saturating_sub(it->second.scanned_at_ns, stamp->mtime_ns) >= kCacheMarginNs) {
        auto memo = previous->extract(it);
        const NotebookListingMemory::ScannedFolder& folder = memo.mapped();
        for (const std::string& name : folder.notebook_files) found.push_back(join_path(dir, name));
        for (const std::string& name : folder.folders) {
          enter_remembered(join_path(dir, name),
                           relative.empty() ? name : join_path(relative, name), depth);
        }
        if (next != nullptr) {
          const auto placed = next->insert(std::move(memo));
          if (!placed.inserted) placed.position->second = std::move(placed.node.mapped());
        }
        return;
      }
    }
    NotebookListingMemory::ScannedFolder record;
    FolderCensus census;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
      const fs::path& path = it->path();
      std::string name = path.filename().string();
      if (depth == 1) census.count(name);
      if (name.empty() || name.front() == '.' || !json::is_valid_utf8(name)) continue;
      // The entry's own type comes with the listing; only links and unknown types are examined.
      std::error_code type_ec;
      const fs::file_type type = it->symlink_status(type_ec).type();
      const auto take_file = [&] {
        if (path.extension() != kNotebookExtension) return;
        found.push_back(path.string());
        record.notebook_files.push_back(std::move(name));
      };
      if (type == fs::file_type::regular) {
        take_file();
        continue;
      }
      if (type != fs::file_type::directory && type != fs::file_type::symlink &&
          type != fs::file_type::unknown && type != fs::file_type::none) {
        continue;
      }
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0) continue;
      if (S_ISREG(st.st_mode)) {  // a link to a file
        take_file();
        continue;
      }
      const bool linked = type != fs::file_type::directory;
      if (!S_ISDIR(st.st_mode) || !enter(path.string(), linked, st, depth)) continue;
      std::string child_relative = relative.empty() ? name : join_path(relative, name);
      record.folders.push_back(std::move(name));
      scan(path.string(), child_relative, st, depth + 1);
    }
    bool remember = true;
    if (depth == 1 && !ec) {
      if (census.new_files) {
        leftovers.push_back({dir, std::nullopt});
        remember = false;  // listed again until it is cleared
      } else if (const std::optional<std::string> lone = census.lone_notebook_file(dir)) {
        leftovers.push_back({dir, lone});
      }
    }
    if (next != nullptr && clock && stamp && !ec && remember) {
      record.mtime_ns = stamp->mtime_ns;
      record.scanned_at_ns = *clock;
      next->insert_or_assign(std::move(dir), std::move(record));
    }
  }

  // Walks `dir`; `dir_fd` is `dir` opened (or none, when every entry is examined by its whole
  // path).
  void run(const fs::path& dir, const DirFd* dir_fd) {
    struct stat st {};
    if (dir_fd != nullptr && dir_fd->get() >= 0) {
      if (::fstat(dir_fd->get(), &st) != 0) return;
      root_fd = dir_fd;
    } else if (::stat(dir.c_str(), &st) != 0) {
      return;
    }
    if (!S_ISDIR(st.st_mode)) return;
    std::error_code ec;
    root = fs::canonical(dir, ec);
    if (ec) return;
    visited.insert(DirId{st.st_dev, st.st_ino});
    scan(dir.string(), std::string(), st, 0);
  }
};

// The order of the notebooks by "updatedAt", newest first, equal ones kept in their order: the
// index of the notebook that belongs at each place. The notebooks themselves stay where they are.
std::vector<size_t> newest_first(const std::vector<ListedNotebook>& notebooks) {
  std::vector<size_t> order(notebooks.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return notebooks[a].summary.updated_at > notebooks[b].summary.updated_at;
  });
  return order;
}

// About the length of the notebook's text in a reply, for making room for the whole reply at
// once (a listing of many notebooks writes megabytes).
size_t reply_length_hint(const ListedNotebook& listed) {
  constexpr size_t kMembers = 256;  // keys, punctuation, numbers
  constexpr size_t kReadTexts = 1024;
  const NotebookSummary& s = listed.summary;
  size_t n = kMembers + s.id.size() + s.name.size() + s.created_at.size() + s.updated_at.size() +
             s.db_path.size();
  n += listed.metadata_text ? listed.metadata_text->size() : kReadTexts;
  n += listed.cached_stats_text ? listed.stats_end - listed.stats_begin : kReadTexts;
  return n;
}

}  // namespace

std::vector<fs::path> scan_notebook_files(const fs::path& dir) {
  const DirFd dir_fd(dir);
  Scanner scanner;
  scanner.run(dir, &dir_fd);
  return {scanner.found.begin(), scanner.found.end()};
}

struct NotebookRegistry::ListingRun {
  ListingRun(NotebookRegistry& registry, NotebookListingMemory& memory, bool keep_text)
      : registry(registry), memory(memory), keep_text(keep_text) {}

  NotebookRegistry& registry;
  NotebookListingMemory& memory;
  const bool keep_text;  // cache rows keep their stored texts for a reply (summary_from_cache)
  std::optional<int64_t> clock;
  std::vector<ListedNotebook> notebooks;  // in the order they were met (see newest_first)
  int64_t opened = 0;
  int64_t from_cache = 0;
  TextSet listed_ids;
  TextSet listed_paths;
  std::vector<notebook_index::ListingCacheEntry> cache_rows;
  std::vector<std::pair<std::string, std::string>> product_ids;

  // Lists the notebooks into `notebooks`.
  void list(bool bypass_cache);

  // Reads the file's summary with statistics; a failure is reported once per streak and
  // answers none.
  std::optional<NotebookSummary> read(const fs::path& path) {
    const std::string key = path_key(path);
    std::optional<NotebookSummary> summary;
    try {
      summary = read_notebook_summary(path, true, *registry.env_);
    } catch (const NotebookLifecycleError& error) {
      if (memory.unopenable_paths.insert(key).second) {
        registry.report(
            fmt::format("[notebooks] skipping a notebook that could not be opened: {} — {}\n",
                        sdk::display_path(path), error.what()));
      }
      return std::nullopt;
    }
    if (summary) {
      memory.unopenable_paths.erase(key);
      ++opened;
    }
    return summary;
  }

  void record(NotebookSummary summary, const fs::path& path, const std::optional<Stamp>& stamp) {
    if (registry.index_ != nullptr && !summary.partial && stamp && clock &&
        path_is_inside(registry.folder_, path)) {
      cache_rows.push_back(cache_row(summary, *stamp, *clock));
    }
    if (const auto found = summary.metadata.find("norva.product.id");
        found != summary.metadata.end()) {
      product_ids.emplace_back(summary.id, found->second);
    }
    listed_ids.insert_copy(summary.id);
    listed_paths.insert_copy(path_key(path));
    notebooks.emplace_back(std::move(summary));
  }

  // Clears what killed creations and imports left below the folder: temporary notebook files,
  // and a lone notebook file that no one registered and that holds nothing (no meta row, no
  // artifact, no run); then the folder, when that leaves it empty. A folder whose lock another
  // holder has (work in progress) is left alone, and so is anything that cannot be examined.
  void clear_leftovers(const std::vector<FolderLeftover>& leftovers) {
    for (const FolderLeftover& leftover : leftovers) {
      const fs::path folder = leftover.folder;
      const fs::path lone = leftover.lone_file ? folder / *leftover.lone_file : fs::path();
      if (leftover.lone_file && listed_paths.contains(path_key(lone))) continue;
      const std::optional<FolderLock> lock = FolderLock::try_lock(folder);
      if (!lock || (leftover.lone_file && !holds_nothing(lone))) continue;
      std::vector<fs::path> parts;
      std::error_code ec;
      for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const auto split = split_notebook_file_name(name);
        const bool part_of_lone =
            leftover.lone_file && split &&
            std::string(split->first) + std::string(kNotebookExtension) == *leftover.lone_file;
        if (is_new_notebook_file_name(name) || part_of_lone) parts.push_back(it->path());
      }
      if (ec || parts.empty()) continue;
      for (const fs::path& part : parts) fs::remove(part, ec);
      ::rmdir(folder.c_str());  // only when nothing else is in it
      registry.report(
          fmt::format("[notebooks] cleared what an interrupted notebook creation left in {}\n",
                      sdk::display_path(folder)));
    }
  }

  // Whether the notebook file is no one's and holds nothing: not registered, and opened without
  // meta row, artifacts or runs.
  bool holds_nothing(const fs::path& file) {
    if (registry.index_ != nullptr) {
      try {
        for (const std::string& key : db_path_keys(registry.folder_, file)) {
          if (registry.index_->select_notebook_by_db_path(key)) return false;
        }
      } catch (const notebook_index::NotebookIndexError&) {
        return false;
      }
    }
    try {
      notebook_file::NotebookDb db = open_notebook_file(file, *registry.env_);
      return !db.select_notebook_meta() && db.query_artifacts({}).empty() &&
             db.select_workflow_runs().empty();
    } catch (const NotebookLifecycleError&) {
    } catch (const notebook_file::NotebookDbError&) {
    }
    return false;
  }

  void write_cache() {
    if (registry.index_ == nullptr || cache_rows.empty()) return;
    try {
      registry.index_->write_listing_cache(cache_rows);
    } catch (const notebook_index::NotebookIndexError& error) {
      if (!memory.cache_write_warned) {
        memory.cache_write_warned = true;
        registry.report(fmt::format(
            "[notebooks] could not write the listing cache; every listing will keep opening each "
            "notebook — {}\n",
            error.what()));
      }
    }
  }

  void copy_product_ids() {
    if (registry.index_ == nullptr || product_ids.empty()) return;
    try {
      std::map<std::string, std::optional<std::string>> stored;
      for (auto& row : registry.index_->select_registry_product_ids()) {
        stored.emplace(std::move(row.notebook_id), std::move(row.product_id));
      }
      for (const auto& [id, product_id] : product_ids) {
        const auto found = stored.find(id);
        if (found != stored.end() && found->second == product_id) continue;
        registry.index_->sync_registry_product_id(id, product_id);
      }
    } catch (const notebook_index::NotebookIndexError& error) {
      if (!memory.product_copy_warned) {
        memory.product_copy_warned = true;
        registry.report(
            fmt::format("[notebooks] could not copy notebook product ids into the registry — {}\n",
                        error.what()));
      }
    }
  }
};

void NotebookRegistry::ListingRun::list(bool bypass_cache) {
  notebook_index::NotebookIndex* const index = registry.index_;
  const fs::path& folder = registry.folder_;
  std::vector<notebook_index::ListingRow> rows;
  if (index != nullptr) {
    rows = on_index([&] { return index->select_listing_rows(); });
    clock = listing_clock(folder, memory, *registry.env_);
  }
  const DirFd folder_fd(folder);
  const std::string folder_text = folder.string();

  // The paths of the rows, kept in place for the sets' views (never more than reserved).
  std::vector<std::string> row_paths;
  row_paths.reserve(rows.size());
  listed_ids.reserve(rows.size());
  listed_paths.reserve(rows.size());
  notebooks.reserve(rows.size());
  std::vector<NotebookSummary> leftovers;
  for (auto& [storage, cached] : rows) {
    const std::string& stored = storage.db_path;
    // As stored_notebook_path joins them: an absolute path as it is, a relative one (even an
    // empty one) below the folder.
    const bool relative = !stored.starts_with('/');
    std::string path_text = relative ? join_path(folder_text, stored) : stored;
    struct stat st {};
    if (stat_below(&folder_fd, path_text, relative ? stored : std::string(), &st, 0) != 0) continue;
    const std::string& path = row_paths.emplace_back(std::move(path_text));
    const std::optional<Stamp> stamp = stamp_of(st);
    if (!bypass_cache && stamp && cached) {
      if (std::optional<ListedNotebook> listed =
              summary_from_cache(*cached, *stamp, path, keep_text)) {
        listed_ids.insert_view(storage.notebook_id);
        listed_paths.insert_view(path);
        notebooks.push_back(std::move(*listed));
        ++from_cache;
        continue;
      }
    }
    std::optional<NotebookSummary> summary = read(path);
    if (!summary) continue;
    if (summary->id == storage.notebook_id) {
      record(std::move(*summary), path, stamp);
    } else if (!path_is_inside(folder, path)) {
      leftovers.push_back(std::move(*summary));
    }
    // A file inside the folder that holds another notebook is met again by the scan.
  }

  Scanner scanner;
  NotebookListingMemory::ScannedFolders scanned;
  scanner.previous = &memory.scanned_folders;
  scanner.next = &scanned;
  scanner.clock = clock;
  scanner.run(folder, &folder_fd);
  memory.scanned_folders = std::move(scanned);
  for (const std::string& found : scanner.found) {
    if (listed_paths.contains(found)) continue;
    const fs::path path = found;
    const std::optional<Stamp> stamp = stamp_of(path);
    std::optional<NotebookSummary> summary = read(path);
    if (!summary || listed_ids.contains(summary->id)) continue;
    if (index != nullptr) {
      on_index([&] {
        index->insert_notebook_without_product(summary->id, db_path_key(folder, path), false);
      });
    }
    record(std::move(*summary), path, stamp);
  }

  for (NotebookSummary& summary : leftovers) {
    if (!listed_ids.insert_copy(summary.id)) continue;
    notebooks.emplace_back(std::move(summary));
  }
  clear_leftovers(scanner.leftovers);

  write_cache();
  copy_product_ids();
}

NotebookListing NotebookRegistry::load_notebook_listing(NotebookListingMemory& memory,
                                                        bool bypass_cache) {
  ListingRun run(*this, memory, false);
  run.list(bypass_cache);
  NotebookListing listing;
  listing.opened = run.opened;
  listing.from_cache = run.from_cache;
  listing.notebooks.reserve(run.notebooks.size());
  for (const size_t at : newest_first(run.notebooks)) {
    listing.notebooks.push_back(std::move(run.notebooks[at].summary));
  }
  return listing;
}

std::string NotebookRegistry::load_notebook_listing_json(NotebookListingMemory& memory) {
  ListingRun run(*this, memory, true);
  run.list(false);
  size_t length = 2;
  for (const ListedNotebook& listed : run.notebooks) length += reply_length_hint(listed);
  std::string out;
  out.reserve(length);
  json::Writer w(out);
  w.begin_array();
  for (const size_t at : newest_first(run.notebooks)) write_listed(w, run.notebooks[at]);
  w.end_array();
  return out;
}

int64_t NotebookRegistry::migrate_existing_notebooks(NotebookListingMemory& memory) {
  const auto count = [&]() -> int64_t {
    if (index_ == nullptr) return 0;
    return static_cast<int64_t>(on_index([&] { return index_->select_notebook_storage(); }).size());
  };
  const int64_t before = count();
  load_notebook_listing(memory, false);
  const int64_t after = count();
  return std::max<int64_t>(0, after - before);
}

}  // namespace norva::notebooks
