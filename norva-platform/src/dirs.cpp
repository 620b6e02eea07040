#include "norva-platform/src/dirs.hpp"

#include "norva-error/src/no_destructor.hpp"

#include <pwd.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "norva-platform/src/environment.hpp"

namespace norva::platform {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absolute_from_env(const Environment& env, std::string_view name) {
  auto value = env.get_nonempty(name);
  if (!value) return std::nullopt;
  fs::path path(*value);
  if (!path.is_absolute()) return std::nullopt;  // relative values are invalid by convention
  return path;
}

std::optional<fs::path> password_db_home() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return std::nullopt;
  if (found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
  return fs::path(found->pw_dir);
}

void skip_blanks(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

// The quoted value of a `NAME="..."` line of user-dirs.dirs, backslash escapes undone; none when
// the line assigns no such value to `name`.
std::optional<std::string> user_dirs_value(std::string_view line, std::string_view name) {
  skip_blanks(line);
  if (!line.starts_with(name)) return std::nullopt;
  line.remove_prefix(name.size());
  skip_blanks(line);
  if (!line.starts_with('=')) return std::nullopt;
  line.remove_prefix(1);
  skip_blanks(line);
  if (!line.starts_with('"')) return std::nullopt;
  line.remove_prefix(1);
  std::string value;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') return value;
    if (c == '\\' && i + 1 < line.size()) c = line[++i];
    value.push_back(c);
  }
  return std::nullopt;  // no closing quote
}

// What an entry's value names. The outer none: the value is neither "$HOME"-relative nor
// absolute, so the entry is ignored. The inner none: the entry names the home directory itself,
// which disables the folder (or "$HOME" cannot be expanded).
std::optional<std::optional<fs::path>> interpret_user_dirs_value(
    std::string_view value, const std::optional<fs::path>& home) {
  if (value.starts_with('/')) return std::optional<fs::path>(fs::path(value));
  if (!value.starts_with("$HOME")) return std::nullopt;
  value.remove_prefix(5);
  if (!value.empty() && !value.starts_with('/')) return std::nullopt;  // "$HOMEX"
  while (value.starts_with('/')) value.remove_prefix(1);
  while (value.ends_with('/')) value.remove_suffix(1);
  if (value.empty() || !home) return std::optional<fs::path>();
  return std::optional<fs::path>(*home / value);
}

}  // namespace

std::optional<fs::path> XdgUserDirs::home_dir() const {
  if (auto home = env_.get_nonempty("HOME")) return fs::path(*home);
  return password_db_home();
}

std::optional<fs::path> XdgUserDirs::config_dir() const {
  if (auto dir = absolute_from_env(env_, "XDG_CONFIG_HOME")) return dir;
  if (auto home = home_dir()) return *home / ".config";
  return std::nullopt;
}

std::optional<fs::path> XdgUserDirs::documents_dir() const {
  constexpr std::string_view kName = "XDG_DOCUMENTS_DIR";
  if (auto dir = absolute_from_env(env_, kName)) return dir;
  const auto config = config_dir();
  if (!config) return std::nullopt;
  std::ifstream file(*config / "user-dirs.dirs");
  if (!file) return std::nullopt;
  const auto home = home_dir();
  std::optional<fs::path> found;  // the last usable entry wins
  std::string line;
  while (std::getline(file, line)) {
    if (line.starts_with('#')) continue;
    auto value = user_dirs_value(line, kName);
    if (!value) continue;
    if (auto meaning = interpret_user_dirs_value(*value, home)) found = std::move(*meaning);
  }
  return found;
}

const UserDirs& process_user_dirs() {
  static const norva::NoDestructor<XdgUserDirs> dirs(process_environment());
  return *dirs;
}

}  // namespace norva::platform
