/*
 * Unpacks the .norvadb database from a tar archive held in memory into a temporary folder.
 * prepare_config_database makes the folder and passes the bytes to extract_config_database, which
 * walks the archive header by header, checks each entry's bounds before using its data and writes
 * the matching files. Malformed archives and file-system failures are both reported as
 * HqSyncError. No state is kept between calls.
 */
#include "norva-hq-sync/src/artifact.hpp"

#include <fmt/core.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <system_error>

#include "norva-hq-sync/src/error.hpp"
#include "norva-json/src/text.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::hq_sync {

namespace {

constexpr size_t kBlock = 512;
constexpr std::string_view kNoDatabase = "Config artifact did not contain a .norvadb file";

// Call this only inside a catch block: current_exception() is null elsewhere, and the cause would
// be lost.
HqSyncError io_error(const std::exception& e) {
  return HqSyncError::io(e.what(), std::current_exception());
}

std::string read_tar_size_text(std::string_view field) {
  std::string text = read_tar_text(field, field.size());
  std::string_view view = text;
  while (!view.empty() && view.front() == '\0') view.remove_prefix(1);
  while (!view.empty() && view.back() == '\0') view.remove_suffix(1);
  return std::string(json::trim_unicode(view));
}

// Sizes are octal digits, so "00000002000" is 1024. An empty field means 0 and a leading plus sign
// is accepted.
uint64_t parse_tar_size(const std::string& text) {
  if (text.empty()) return 0;
  std::string_view digits = text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) {
    throw HqSyncError::archive(
        fmt::format("invalid tar size {}: cannot parse integer from empty string", text));
  }
  uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '7') {
      throw HqSyncError::archive(
          fmt::format("invalid tar size {}: invalid digit found in string", text));
    }
    const auto digit = static_cast<uint64_t>(c - '0');
    // Checked before multiplying, because unsigned arithmetic would wrap around silently.
    if (value > (UINT64_MAX - digit) / 8) {
      throw HqSyncError::archive(
          fmt::format("invalid tar size {}: number too large to fit in target type", text));
    }
    value = value * 8 + digit;
  }
  return value;
}

bool all_zero(std::string_view block) {
  for (const char c : block) {
    if (c != '\0') return false;
  }
  return true;
}

// The final component of an entry path; none for one without a usable name.
std::optional<std::string> final_component(std::string_view path) {
  const std::filesystem::path p{std::string(path)};
  const std::filesystem::path name = p.filename();
  // A path ending in a slash has an empty last component, and ".." would name the folder above the
  // destination.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name.string();
}

void write_file(const std::filesystem::path& path, std::string_view data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    const std::error_code ec(errno, std::generic_category());
    throw std::filesystem::filesystem_error("cannot create the file", path, ec);
  }
  const size_t written = data.empty() ? 0 : std::fwrite(data.data(), 1, data.size(), f);
  // Saved at once, since fclose may change errno.
  const int err = written == data.size() ? 0 : errno;
  // Closing comes first in the condition so that the file is closed even after a short write. It
  // can fail by itself when buffered data is flushed.
  if (std::fclose(f) != 0 || err != 0) {
    const std::error_code ec(err != 0 ? err : errno, std::generic_category());
    throw std::filesystem::filesystem_error("cannot write the file", path, ec);
  }
}

}  // namespace

// Process id and milliseconds since the epoch; a clock set before the epoch gives 0.
std::string sync_temp_dir_name(const platform::Env& env) {
  const auto since = env.now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return fmt::format("catalog-sync-{}-{}", ::getpid(), ms > 0 ? ms : 0);
}

// Cuts at the length limit, then at the first NUL, then trims. Invalid UTF-8 is replaced and does
// not cause a failure.
std::string read_tar_text(std::string_view field, size_t max_len) {
  field = field.substr(0, std::min(field.size(), max_len));
  const size_t nul = field.find('\0');
  if (nul != std::string_view::npos) field = field.substr(0, nul);
  const std::string text = json::utf8_lossy(field);
  return std::string(json::trim_unicode(text));
}

std::filesystem::path extract_config_database(std::string_view artifact,
                                              const std::filesystem::path& dest) {
  if (artifact.size() < kBlock) throw HqSyncError::archive(std::string(kNoDatabase));
  std::optional<std::filesystem::path> answer;
  uint64_t offset = 0;
  // The subtraction cannot wrap: the loop ends below as soon as the offset passes the end.
  while (artifact.size() - offset >= kBlock) {
    const std::string_view header = artifact.substr(offset, kBlock);
    if (all_zero(header)) break;
    const std::string name = read_tar_text(header.substr(0, 100), 100);
    // Long paths are split in the header, with the leading directories in this field.
    const std::string prefix = read_tar_text(header.substr(345, 155), 155);
    const std::string size_text = read_tar_size_text(header.substr(124, 12));
    const char type = header[156];
    std::string path;
    if (!prefix.empty() && !name.empty()) {
      path = prefix + "/" + name;
    } else {
      path = name.empty() ? prefix : name;
    }
    const uint64_t size = parse_tar_size(size_text);
    const uint64_t start = offset + kBlock;
    if (size > UINT64_MAX - start) throw HqSyncError::archive("tar entry size overflow");
    if (start + size > artifact.size()) {
      throw HqSyncError::archive("tar entry extends past artifact buffer");
    }
    const bool regular = type == '\0' || type == '0';
    // Looks for the suffix anywhere in the path, so a companion such as catalog.norvadb-wal is
    // written too. Only a name that ends in .norvadb becomes the answer, and the last one wins.
    if (regular && path.find(".norvadb") != std::string::npos) {
      const auto file_name = final_component(path);
      if (!file_name) throw HqSyncError::archive("invalid .norvadb filename");
      const std::filesystem::path target = dest / *file_name;
      try {
        write_file(target, artifact.substr(start, size));
      } catch (const std::filesystem::filesystem_error& e) {
        throw io_error(e);
      }
      if (file_name->ends_with(".norvadb")) answer = target;
    }
    // Data is padded to whole blocks: 600 bytes take 1024, while 1024 stay 1024.
    const uint64_t padded = size % kBlock == 0 ? size : size + (kBlock - size % kBlock);
    if (padded < size || padded > UINT64_MAX - start)
      throw HqSyncError::archive("tar offset overflow");
    offset = start + padded;
    // The last entry may lack its padding, but not its data.
    if (offset > artifact.size()) break;
  }
  if (!answer) throw HqSyncError::archive(std::string(kNoDatabase));
  return *answer;
}

std::filesystem::path prepare_config_database(const std::filesystem::path& temp_root,
                                              std::string_view artifact, const platform::Env& env) {
  const std::filesystem::path folder = temp_root / sync_temp_dir_name(env);
  try {
    std::filesystem::create_directories(temp_root);
    std::filesystem::create_directories(folder);
  } catch (const std::filesystem::filesystem_error& e) {
    throw io_error(e);
  }
  try {
    return extract_config_database(artifact, folder);
  } catch (...) {
    // Removes partly written files. The error code keeps a failed removal from replacing the
    // original exception, which is thrown on unchanged. After success the folder is left for the
    // caller to remove.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    throw;
  }
}

}  // namespace norva::hq_sync
