// A temporary workspace for host-configuration tests: a user data directory named by
// NORVA_USER_DATA_DIR in an environment of the test's own, fixed user folders, and an in-memory
// keychain. Nothing touches the process environment or the real home directory.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "norva-credentials/src/credential_store.hpp"
#include "norva-host-config/src/host_config.hpp"
#include "norva-platform/src/dirs.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-platform/src/keychain.hpp"

namespace norva::host_config {

// Readable values in test failures.
inline void PrintTo(const HostConfigFile& f, std::ostream* os) {
  auto show = [](const std::optional<std::string>& v) {
    return v ? "\"" + *v + "\"" : std::string("none");
  };
  *os << "{settingsDirectory: " << show(f.settings_directory)
      << ", notebookDirectory: " << show(f.notebook_directory) << ", hqUrl: " << show(f.hq_url)
      << "}";
}
inline void PrintTo(const PatchField& p, std::ostream* os) {
  *os << (p.op == PatchField::Op::Keep    ? "keep"
          : p.op == PatchField::Op::Clear ? "clear"
                                          : "set \"" + p.value + "\"");
}
inline void PrintTo(const HostConfigPatch& p, std::ostream* os) {
  *os << "{";
  PrintTo(p.settings_directory, os);
  *os << ", ";
  PrintTo(p.notebook_directory, os);
  *os << ", ";
  PrintTo(p.hq_url, os);
  *os << "}";
}

namespace testing {

// The application name and notebooks folder name the tests resolve with.
inline constexpr std::string_view kApp = "Norva";
inline constexpr std::string_view kFolder = "Norva Notebooks";

namespace fs = std::filesystem;

class HostConfigTest : public ::testing::Test {
 protected:
  HostConfigTest() {
    std::string pattern = (fs::temp_directory_path() / "norva-host-config-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    data_dir_ = root_ / "data";
    dirs_.home = root_ / "home";
    dirs_.config = root_ / "config";
    env_.set("NORVA_USER_DATA_DIR", data_dir_.string());
    credentials_ = std::make_unique<credentials::KeychainCredentialStore>(
        keychain_, root_ / "credentials.lock", platform::default_env(), [](std::string_view) {});
  }
  ~HostConfigTest() override { fs::remove_all(root_); }

  HostServices host() const {
    return HostServices{env_, dirs_, *credentials_, platform::default_env()};
  }
  fs::path config_file() const { return data_dir_ / "host-config.json"; }

  void write_config(std::string_view content) const {
    fs::create_directories(data_dir_);
    std::ofstream(config_file(), std::ios::binary) << content;
  }
  static std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Names of the files in `dir` other than host-config.json and the lock file of its updates
  // (left-over temporary files).
  static std::vector<std::string> stray_files(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
      const fs::path name = e.path().filename();
      if (name != "host-config.json" && name != "host-config.json.lock") {
        out.push_back(name.string());
      }
    }
    return out;
  }

  fs::path root_;
  fs::path data_dir_;
  platform::MapEnvironment env_;
  platform::FixedUserDirs dirs_;
  platform::MemoryKeychain keychain_;
  std::unique_ptr<credentials::KeychainCredentialStore> credentials_;
};

}  // namespace testing
}  // namespace norva::host_config
