/*
 * Reads host-config.json leniently and rewrites it strictly: a read turns every problem with the
 * file into a status and notice, while an update throws when it cannot finish. An update runs as
 * one locked sequence of reading, patching, serialising, writing a temporary file and renaming it
 * over the real one. Readers take no lock; because the rename swaps the whole file at once, they
 * see either the old content or the new. The record descriptions tie the JSON member names to the
 * struct fields for both the file and the patch.
 */
#include "norva-host-config/src/host_config_file.hpp"

#include "norva-error/src/no_destructor.hpp"

#include "norva-json/src/record_table.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/file_lock.hpp"
#include "norva-platform/src/files.hpp"
#include "norva-platform/src/process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "norva-host-config/src/host_config_error.hpp"
#include "norva-host-config/src/host_config_text.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::host_config {

namespace fs = std::filesystem;

namespace {

// host-config.json is small; anything larger is not a configuration file.
constexpr size_t kMaxHostConfigBytes = 4 << 20;
// How long an update waits for another process's update of the same file.
constexpr std::chrono::milliseconds kUpdateLockTimeout{10000};

// Writes `bytes` to a new file at `path` and flushes it to storage; the errno on failure, after
// removing what was created.
int write_new_file(const fs::path& path, std::string_view bytes) {
  // O_EXCL makes the call fail if anything already has this name, so existing content is never
  // overwritten. The process's umask narrows the 0666 mode.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return errno;
  int error = 0;
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      // A signal arrived before anything was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      error = errno;
      break;
    }
    // write may accept only part: if it takes 60 of 100 bytes, the loop goes round again with the
    // remaining 40.
    bytes.remove_prefix(static_cast<size_t>(put));
  }
  // Flushing before the caller's rename keeps a crash from leaving the final name on content that
  // never reached storage.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  // The descriptor is closed on every path, but an earlier error is the one reported because it is
  // closer to the cause.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) ::unlink(path.c_str());
  return error;
}

// The temporary file beside `path`: "host-config.json.tmp". Only the holder of the update lock
// writes it.
fs::path temporary_path_for(const fs::path& path) {
  fs::path tmp = path;
  // Appends to the file name itself; the / operator would add a new path component instead.
  tmp += ".tmp";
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

// The kind of a patch member: null clears, a string sets. (Patches are only read; written, a
// member that keeps is null, like one that clears.)
const json::Kind& patch_field_kind() {
  // Three states have to be told apart (keep, clear, set), which a plain optional string cannot
  // do.
  static const json::Kind kind{
      [](json::Reader& r, void* out) {
        *static_cast<PatchField*>(out) =
            r.read_null_if_present() ? PatchField::clear() : PatchField::set(r.read_string());
      },
      [](json::Writer& w, const void* in) {
        const auto& f = *static_cast<const PatchField*>(in);
        if (f.op == PatchField::Op::Set)
          w.string_value(f.value);
        else
          w.null_value();
      },
      [](std::string& out, const void* in) {
        const auto& f = *static_cast<const PatchField*>(in);
        if (f.op == PatchField::Op::Keep) {
          out += "Keep";
        } else if (f.op == PatchField::Op::Clear) {
          out += "Clear";
        } else {
          out += "Set(";
          json::kind_string().debug(out, &f.value);
          out += ")";
        }
      },
      [](const void* in) { return static_cast<const PatchField*>(in)->op == PatchField::Op::Keep; },
  };
  return kind;
}

}  // namespace

// Built on first use and never destroyed, so the returned reference stays valid even while the
// process shuts down.
const json::RecordDesc& record_desc(const HostConfigFile*) {
  static const json::FieldOptions kOptional{.presence = json::Presence::Optional,
                                            .omit_empty = true};
  static const norva::NoDestructor<json::RecordDesc> desc(json::record<HostConfigFile>(
      "HostConfigFile",
      {
          json::field<&HostConfigFile::settings_directory>("settingsDirectory", kOptional),
          json::field<&HostConfigFile::notebook_directory>("notebookDirectory", kOptional),
          json::field<&HostConfigFile::hq_url>("hqUrl", kOptional),
      }));
  return *desc;
}

// Uses the same member names as the file's record, but with the patch kind, so that null means
// "clear" and differs from a string.
const json::RecordDesc& record_desc(const HostConfigPatch*) {
  static const norva::NoDestructor<json::RecordDesc> desc(json::record<HostConfigPatch>(
      "HostConfigPatch",
      {
          json::field<&HostConfigPatch::settings_directory>("settingsDirectory", json::defaulted,
                                                            &patch_field_kind()),
          json::field<&HostConfigPatch::notebook_directory>("notebookDirectory", json::defaulted,
                                                            &patch_field_kind()),
          json::field<&HostConfigPatch::hq_url>("hqUrl", json::defaulted, &patch_field_kind()),
      }));
  return *desc;
}

HostConfigFile deserialize_host_config_file(json::Reader& r) {
  return json::read<HostConfigFile>(r);
}

// The result is a patch, with its keep, clear and set states, and not a ResolvedHostPaths.
HostConfigPatch deserialize_host_paths(json::Reader& r) { return json::read<HostConfigPatch>(r); }

HostConfigFile parse_host_config_file(std::string_view bytes) {
  return json::parse_params<HostConfigFile>(bytes);
}

HostConfigPatch parse_host_config_patch(std::string_view bytes) {
  return json::parse_params<HostConfigPatch>(bytes);
}

std::string serialize_host_config_file(const HostConfigFile& file) {
  // Checked before any output is produced. An update serialises before it touches the temporary
  // file, so a bad value leaves the existing file as it was.
  for (const auto* field : {&file.settings_directory, &file.notebook_directory, &file.hq_url}) {
    if (*field && !json::is_valid_utf8(**field)) {
      throw HostConfigError(HostConfigErrorKind::Serialize,
                            "serializing host-config.json: a value is not valid UTF-8 text");
    }
  }
  std::string out;
  json::Writer w(out, json::Writer::Style::Pretty);
  json::write(w, file);
  return out;
}

HostConfigRead read_host_config_file(const fs::path& path) {
  HostConfigRead read;
  platform::FileRead content = platform::read_regular_file(path, kMaxHostConfigBytes);
  // A missing file is an ordinary state and raises no notice, unlike one that exists but cannot be
  // read.
  if (content.missing()) {
    read.status = HostConfigParseStatus::Missing;
    return read;
  }
  if (!content.ok()) {
    read.status = HostConfigParseStatus::Unreadable;
    read.notices.push_back(
        {NoticeStatus::Error, "hostConfig.unreadable",
         fmt::format("host-config.json could not be read: {}", content.failure_text())});
    return read;
  }
  try {
    // The assignment happens only if parsing succeeds, so a malformed file leaves `read.file` at
    // its defaults, never half filled.
    read.file = parse_host_config_file(content.bytes);
    read.status = HostConfigParseStatus::Loaded;
  } catch (const json::Error& e) {
    read.status = HostConfigParseStatus::Malformed;
    read.notices.push_back({NoticeStatus::Error, "hostConfig.malformed",
                            fmt::format("host-config.json is malformed: {}", e.what())});
  }
  return read;
}

HostConfigFile write_host_config_patch(const fs::path& path, const HostConfigPatch& patch,
                                       platform::Env& env) {
  // Taken before the file lock and, being declared first, released after it, so only one thread of
  // this process at a time competes for the lock file.
  std::lock_guard lock(update_mutex());

  // The directory must exist before the lock file can be created in it. A bare file name has no
  // parent and skips this step.
  if (const fs::path parent = path.parent_path(); !parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) throw io_error(fmt::format("creating {}: {}", path_text(parent), ec.message()));
  }
  // Other processes update the same file: the read-modify-write holds the lock file beside it.
  fs::path lock_path = path;
  // A separate file is locked because the rename replaces host-config.json itself, and a lock on
  // the replaced file would no longer guard the new one.
  lock_path += ".lock";
  std::optional<platform::FileLock> file_lock;
  try {
    // Waits up to 10000 ms, that is ten seconds, and holds the lock until the function returns,
    // past the rename.
    file_lock.emplace(platform::FileLock::acquire(lock_path, env, kUpdateLockTimeout));
  } catch (const std::system_error& e) {
    throw io_error(fmt::format("locking {}: {}", path_text(lock_path),
                               e.code() == std::errc::timed_out
                                   ? std::string("another process keeps it locked")
                                   : platform::system_error_text(e.code().value())));
  }

  // Read only once the lock is held, so another process's finished update is included and not
  // overwritten with older values.
  HostConfigFile file = read_host_config_file(path).file;
  patch.apply_to(file);

  std::string bytes = serialize_host_config_file(file);
  bytes.push_back('\n');

  // Lies in the same directory as the target, so the rename stays within one directory and can
  // replace the file atomically.
  const fs::path tmp = temporary_path_for(path);
  // What a killed update left there goes first; the new file is then created afresh.
  ::unlink(tmp.c_str());
  if (const int err = write_new_file(tmp, bytes); err != 0) {
    throw io_error(fmt::format("writing {}: {}", path_text(tmp), platform::system_error_text(err)));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    // Saved first, because the unlink that follows may change errno.
    const int err = errno;
    ::unlink(tmp.c_str());
    throw io_error(fmt::format("renaming {} -> {}: {}", path_text(tmp), path_text(path),
                               platform::system_error_text(err)));
  }
  return file;
}

}  // namespace norva::host_config
