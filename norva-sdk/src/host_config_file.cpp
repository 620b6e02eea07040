#include "norva-sdk/src/host_config_file.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>

#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-sdk/src/host_config_error.hpp"
#include "norva-sdk/src/host_config_text.hpp"

namespace norva::sdk {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 3> kKeys = {"settingsDirectory", "notebookDirectory",
                                                   "hqUrl"};

// Reads a record of kKeys.size() fields in the object form (by key: unknown keys skipped, a
// repeated key an error) or the array form (by position). `read_field(i, r)` reads field i. In the
// array form the first `needed` fields must be present; the rest may be left off.
template <class ReadField>
void read_three_field_record(json::Reader& r, std::string_view type_name, size_t needed,
                             ReadField&& read_field) {
  constexpr size_t n = kKeys.size();
  const int c = r.peek_ws();
  if (c == -1) r.fail_peek("EOF while parsing a value");
  if (c == '{') {
    r.enter_container();
    std::array<bool, n> seen{};
    bool first = true;
    std::string scratch;
    std::string_view key;
    while (r.next_key(first, scratch, key)) {
      size_t i = 0;
      while (i < n && kKeys[i] != key) ++i;
      if (i == n) {
        r.read_colon();
        r.skip_value();
        continue;
      }
      if (seen[i]) r.fail_here(fmt::format("duplicate field `{}`", kKeys[i]));
      seen[i] = true;
      r.read_colon();
      read_field(i, r);
    }
    r.end_object();
    return;
  }
  if (c == '[') {
    r.enter_container();
    bool first = true;
    size_t i = 0;
    while (i < n && r.next_element(first)) read_field(i++, r);
    if (i < needed) {
      r.end_array();
      r.fail_here(fmt::format("invalid length {}, expected struct {} with {} elements", i,
                              type_name, n));
    }
    r.end_array();
    return;
  }
  r.fail_invalid_type(fmt::format("struct {}", type_name));
}

std::string os_error_text(int err) { return std::system_category().message(err); }

// The whole content of the file, or the errno of the failed open or read.
struct FileBytes {
  std::string bytes;
  int error = 0;
};

FileBytes read_file(const fs::path& path) {
  FileBytes out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.error = errno;
    return out;
  }
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      out.bytes.append(buffer, static_cast<size_t>(got));
    } else if (got == 0) {
      break;
    } else if (errno != EINTR) {
      out.error = errno;
      break;
    }
  }
  ::close(fd);
  return out;
}

// Writes `bytes` to a new file at `path` and flushes it to storage; the errno on failure, after
// removing what was created.
int write_new_file(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return errno;
  int error = 0;
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    bytes.remove_prefix(static_cast<size_t>(put));
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) ::unlink(path.c_str());
  return error;
}

// A temporary name beside `path` that no other writer uses: "host-config.{pid}-{n}.json.tmp".
fs::path temporary_path_for(const fs::path& path) {
  static std::atomic<uint64_t> counter{0};
  fs::path tmp = path;
  tmp.replace_filename(fmt::format("{}.{}-{}{}.tmp", path.stem().native(), ::getpid(),
                                   counter.fetch_add(1), path.extension().native()));
  return tmp;
}

// Serialises the read-modify-write of host-config files within the process.
std::mutex& update_mutex() {
  static std::mutex mutex;
  return mutex;
}

HostConfigError io_error(std::string message) {
  return HostConfigError(HostConfigErrorKind::Io, message);
}

}  // namespace

HostConfigFile deserialize_host_config_file(json::Reader& r) {
  HostConfigFile file;
  read_three_field_record(r, "HostConfigFile", kKeys.size(), [&](size_t i, json::Reader& rr) {
    auto value = json::deserialize_optional(rr, json::deserialize_json_string);
    (i == 0 ? file.settings_directory : i == 1 ? file.notebook_directory : file.hq_url) =
        std::move(value);
  });
  return file;
}

HostConfigPatch deserialize_host_paths(json::Reader& r) {
  HostConfigPatch patch;
  read_three_field_record(r, "HostConfigPatch", 0, [&](size_t i, json::Reader& rr) {
    PatchField field = rr.read_null_if_present() ? PatchField::clear()
                                                 : PatchField::set(rr.read_string());
    (i == 0 ? patch.settings_directory : i == 1 ? patch.notebook_directory : patch.hq_url) =
        std::move(field);
  });
  return patch;
}

HostConfigFile parse_host_config_file(std::string_view bytes) {
  return json::read_document(bytes, json::Input::Bytes, deserialize_host_config_file);
}

HostConfigPatch parse_host_config_patch(std::string_view bytes) {
  return json::read_document(bytes, json::Input::Bytes, deserialize_host_paths);
}

std::string serialize_host_config_file(const HostConfigFile& file) {
  const std::optional<std::string>* fields[] = {&file.settings_directory, &file.notebook_directory,
                                                &file.hq_url};
  std::string out;
  json::Writer w(out, json::Writer::Style::Pretty);
  w.begin_object();
  for (size_t i = 0; i < kKeys.size(); ++i) {
    if (!*fields[i]) continue;
    if (!json::is_valid_utf8(**fields[i])) {
      throw HostConfigError(
          HostConfigErrorKind::Serialize,
          fmt::format("serializing host-config.json: {} is not valid UTF-8 text", kKeys[i]));
    }
    w.key(kKeys[i]);
    w.string_value(**fields[i]);
  }
  w.end_object();
  return out;
}

HostConfigRead read_host_config_file(const fs::path& path) {
  HostConfigRead read;
  FileBytes content = read_file(path);
  if (content.error == ENOENT) {
    read.status = HostConfigParseStatus::Missing;
    return read;
  }
  if (content.error != 0) {
    read.status = HostConfigParseStatus::Unreadable;
    read.notices.push_back(
        {NoticeStatus::Error, "hostConfig.unreadable",
         fmt::format("host-config.json could not be read: {}", os_error_text(content.error))});
    return read;
  }
  try {
    read.file = parse_host_config_file(content.bytes);
    read.status = HostConfigParseStatus::Loaded;
  } catch (const json::Error& e) {
    read.status = HostConfigParseStatus::Malformed;
    read.notices.push_back({NoticeStatus::Error, "hostConfig.malformed",
                            fmt::format("host-config.json is malformed: {}", e.what())});
  }
  return read;
}

HostConfigFile write_host_config_patch(const fs::path& path, const HostConfigPatch& patch) {
  std::lock_guard lock(update_mutex());

  HostConfigFile file = read_host_config_file(path).file;
  patch.apply_to(file);

  if (const fs::path parent = path.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) throw io_error(fmt::format("creating {}: {}", path_text(parent), ec.message()));
  }

  std::string bytes = serialize_host_config_file(file);
  bytes.push_back('\n');

  const fs::path tmp = temporary_path_for(path);
  if (const int err = write_new_file(tmp, bytes); err != 0) {
    throw io_error(fmt::format("writing {}: {}", path_text(tmp), os_error_text(err)));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    throw io_error(fmt::format("renaming {} -> {}: {}", path_text(tmp), path_text(path),
                               os_error_text(err)));
  }
  return file;
}

}  // namespace norva::sdk
