/*
 * Finds the socket address of the bridge and turns each failure into a message. resolve_address
 * tries the command line, then the variable, then two JSON files in turn: the one beside the
 * executable names the application folder, and the one in that folder holds the address. Both
 * files go through the same two helpers, one reading the bytes and one extracting a single string
 * member. JSON errors are thrown by the parsing helper and caught by its callers, which add the
 * path.
 */
#include "norva-native-host/src/address.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "norva-json/src/reader.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/dirs.hpp"
#include "norva-platform/src/process.hpp"

namespace norva::native_host {

namespace {

// The file's whole content, or the errno of the failure.
struct FileText {
  // Set only on success. An empty file gives an empty string, not an absent one, so callers must
  // test the optional and not the length.
  std::optional<std::string> text;
  int error = 0;
  // Kept apart from `error`, which stays 0 in this case because no system call failed.
  bool not_utf8 = false;
};

FileText read_text_file(const std::string& path) {
  FileText out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out.error = errno;
    return out;
  }
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // Saved before close, which may overwrite errno. An interrupted read (EINTR) reaches neither
      // branch and is simply tried again.
      out.error = errno;
      ::close(fd);
      return out;
    }
  }
  ::close(fd);
  // Checked once over the whole text, because a multi-byte character may be split between two
  // 4096-byte reads.
  if (!json::is_valid_utf8(text)) {
    out.not_utf8 = true;
    return out;
  }
  out.text = std::move(text);
  return out;
}

// Meaningful only when `f.text` is absent.
std::string read_failure_text(const FileText& f) {
  return f.not_utf8 ? std::string("stream did not contain valid UTF-8")
                    : platform::system_error_text(f.error);
}

// A JSON object with one required string member `member`; other members are ignored, a repeated
// one is an error. `expected` names the record in type errors.
std::string read_single_member(std::string_view text, std::string_view member,
                               std::string_view expected) {
  json::Reader r(text, json::Input::Text);
  r.begin_object(expected);
  std::optional<std::string> value;
  bool first = true;
  std::string scratch;
  std::string_view key;
  while (r.next_key(first, scratch, key)) {
    if (key == member) {
      // Tested before the second value is read, so {"address":"a","address":"b"} fails instead of
      // letting either value win.
      if (value) r.fail_here(fmt::format("duplicate field `{}`", member));
      r.read_colon();
      value = r.read_string();
    } else {
      r.read_colon();
      r.skip_value();
    }
  }
  r.end_object();
  if (!value) r.fail_here(fmt::format("missing field `{}`", member));
  r.finish();
  return *value;
}

}  // namespace

std::string published_address_json(std::string_view address) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("address");
  w.string_value(address);
  w.end_object();
  return out;
}

BridgeAddress read_published_address(const std::string& path) {
  FileText file = read_text_file(path);
  if (!file.text) {
    // Only a missing file means that the bridge isn't running; other read failures, such as denied
    // permission, are reported as a configuration problem.
    if (file.error == ENOENT)
      return {BridgeAddress::Kind::NotRunning, fmt::format("{} doesn't exist", path)};
    return {BridgeAddress::Kind::NotConfigured,
            fmt::format("can't read {}: {}", path, read_failure_text(file))};
  }
  try {
    return {BridgeAddress::Kind::Found,
            read_single_member(*file.text, "address", "struct Published")};
  } catch (const json::Error& e) {
    return {BridgeAddress::Kind::NotConfigured, fmt::format("can't parse {}: {}", path, e.what())};
  }
}

BridgeAddress resolve_address(std::span<const std::string> args,
                              const std::optional<std::string>& bridge_variable,
                              const std::optional<std::string>& executable,
                              const platform::UserDirs& dirs) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--bridge") continue;
    // The first `--bridge` decides, and the argument after it is taken unchecked: "--bridge
    // /tmp/b" gives "/tmp/b". When nothing follows, the search ends with an error and does not
    // fall back to the variable.
    if (i + 1 < args.size()) return {BridgeAddress::Kind::Found, args[i + 1]};
    return {BridgeAddress::Kind::NotConfigured, "--bridge needs an address"};
  }
  if (bridge_variable && !bridge_variable->empty())
    return {BridgeAddress::Kind::Found, *bridge_variable};

  if (!executable)
    return {BridgeAddress::Kind::NotConfigured, "the host can't find its own executable"};
  const std::filesystem::path exe(*executable);
  // A bare file name has no parent path, and the root directory is its own parent; neither gives a
  // folder to look in.
  if (!exe.has_parent_path() || exe.parent_path() == exe) {
    return {BridgeAddress::Kind::NotConfigured, "the host's executable has no parent directory"};
  }
  const std::string sidecar = (exe.parent_path() / SIDECAR_FILE_NAME).string();
  FileText file = read_text_file(sidecar);
  // A missing file gets no special case here, unlike in read_published_address: without the
  // application's name there is nowhere left to search.
  if (!file.text) {
    return {BridgeAddress::Kind::NotConfigured,
            fmt::format("can't read {}: {}", sidecar, read_failure_text(file))};
  }
  std::string app_name;
  try {
    app_name = read_single_member(*file.text, "appName", "struct Sidecar");
  } catch (const json::Error& e) {
    return {BridgeAddress::Kind::NotConfigured,
            fmt::format("can't parse {}: {}", sidecar, e.what())};
  }
  auto root = dirs.config_dir();
  if (!root) return {BridgeAddress::Kind::NotConfigured, "no home directory"};
  // With the root /home/u/.config and the name "Demo", this reads
  // /home/u/.config/Demo/native-bridge.json, and that call's outcome is returned unchanged.
  return read_published_address((*root / app_name / PUBLISHED_FILE_NAME).string());
}

}  // namespace norva::native_host
