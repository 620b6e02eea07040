// The per-user folders that the platform names: the home directory, the per-user
// application-data (configuration) directory, and the Documents folder.
//
// Callers take a UserDirs so that tests can hand them a FixedUserDirs. On Linux the answers follow
// the freedesktop conventions (XdgUserDirs):
// - home: HOME when set and not empty, else the home directory of the password database entry
//   of the effective user;
// - application data: XDG_CONFIG_HOME when it is an absolute path, else ".config" in the home
//   directory;
// - Documents: XDG_DOCUMENTS_DIR when it is an absolute path, else the XDG_DOCUMENTS_DIR entry of
//   "user-dirs.dirs" in the application-data directory (the file that the desktop's user-dirs
//   tool writes); none when neither names it, or when the entry points at the home directory
//   itself (which is how that file disables a folder).
// Paths are returned as the platform gives them: nothing is made absolute or checked for
// existence. All functions are safe to call from any thread and never throw for a missing
// answer (they return none).
#pragma once

#include <filesystem>
#include <optional>

namespace norva::platform {

class Environment;

class UserDirs {
 public:
  virtual ~UserDirs() = default;
  virtual std::optional<std::filesystem::path> home_dir() const = 0;
  // The folder in which each application keeps a folder of its own settings and data.
  virtual std::optional<std::filesystem::path> config_dir() const = 0;
  // The user's Documents folder when the platform names one.
  virtual std::optional<std::filesystem::path> documents_dir() const = 0;
};

// The freedesktop answers, read from `env` (and, for the home directory and user-dirs.dirs, from
// the password database and the file system). Borrows `env`, which must outlive it.
class XdgUserDirs final : public UserDirs {
 public:
  explicit XdgUserDirs(const Environment& env) noexcept : env_(env) {}
  std::optional<std::filesystem::path> home_dir() const override;
  std::optional<std::filesystem::path> config_dir() const override;
  std::optional<std::filesystem::path> documents_dir() const override;

 private:
  const Environment& env_;
};

// The folders of this process's user, from the process environment.
const UserDirs& process_user_dirs();

// Fixed answers; for tests.
class FixedUserDirs final : public UserDirs {
 public:
  std::optional<std::filesystem::path> home;
  std::optional<std::filesystem::path> config;
  std::optional<std::filesystem::path> documents;

  std::optional<std::filesystem::path> home_dir() const override { return home; }
  std::optional<std::filesystem::path> config_dir() const override { return config; }
  std::optional<std::filesystem::path> documents_dir() const override { return documents; }
};

}  // namespace norva::platform
