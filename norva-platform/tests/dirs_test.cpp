/*
 * Checks which directories XdgUserDirs derives from environment variables and from the
 * user-dirs.dirs file. Each case builds its own MapEnvironment with a made-up home of /home/u, so
 * the results do not depend on the account that runs the tests. The cases for the documents
 * directory also write a real file into a temporary directory and point XDG_CONFIG_HOME at it, so
 * they rely on the config directory lookup checked before them.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "norva-platform/src/dirs.hpp"
#include "norva-platform/src/environment.hpp"

namespace fs = std::filesystem;
using norva::platform::MapEnvironment;
using norva::platform::XdgUserDirs;

namespace {

class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X characters in place, so it needs a writable string that ends with
    // them.
    std::string pattern = (fs::temp_directory_path() / "norva-dirs-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(Environment, EmptyVariableCountsAsUnsetOnlyForGetNonempty) {
  MapEnvironment env{{"A", ""}, {"B", "x"}};
  // A is set but empty: get still answers the empty text, while get_nonempty treats it like the
  // absent C.
  EXPECT_EQ(env.get("A"), "");
  EXPECT_EQ(env.get_nonempty("A"), std::nullopt);
  EXPECT_EQ(env.get_nonempty("B"), "x");
  EXPECT_EQ(env.get("C"), std::nullopt);
  env.unset("B");
  EXPECT_EQ(env.get("B"), std::nullopt);
}

TEST(XdgUserDirs, ConfigDirTakesAnAbsoluteXdgConfigHomeElseDotConfigInHome) {
  struct Case {
    std::optional<std::string> xdg_config_home;
    fs::path expected;
  };
  const Case cases[] = {
      {std::nullopt, "/home/u/.config"},
      {"", "/home/u/.config"},
      {"relative/conf", "/home/u/.config"},  // a relative value is ignored
      {"/srv/conf", "/srv/conf"},
  };
  for (const auto& c : cases) {
    MapEnvironment env{{"HOME", "/home/u"}};
    // Set only when the case has a value, which keeps the unset case apart from the empty one.
    if (c.xdg_config_home) env.set("XDG_CONFIG_HOME", *c.xdg_config_home);
    XdgUserDirs dirs(env);
    EXPECT_EQ(dirs.home_dir(), fs::path("/home/u"));
    EXPECT_EQ(dirs.config_dir(), c.expected) << c.xdg_config_home.value_or("(unset)");
  }
}

TEST(XdgUserDirs, DocumentsFromTheVariableOrTheUserDirsFile) {
  struct Case {
    const char* file;  // content of user-dirs.dirs, or null for no file
    std::optional<fs::path> expected;
  };
  // The values go through quoting, $HOME and order: \" in the file becomes a plain quote,
  // $HOME/Dokumente becomes /home/u/Dokumente, and of two assignments the later one wins.
  const Case cases[] = {
      {nullptr, std::nullopt},
      {"# written by the desktop\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", fs::path("/home/u/Dokumente")},
      {"  XDG_DOCUMENTS_DIR = \"/data/docs\"\n", fs::path("/data/docs")},
      {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Docs\\\"\"\n", fs::path("/home/u/My \"Docs\"")},
      {"XDG_DOCUMENTS_DIR=\"$HOME\"\n", std::nullopt},  // pointing at home disables it
      {"XDG_DOCUMENTS_DIR=\"$HOME/\"\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"docs\"\n", std::nullopt},  // neither $HOME-relative nor absolute
      {"#XDG_DOCUMENTS_DIR=\"/commented\"\n", std::nullopt},
      {"XDG_DOCUMENTS_DIR=\"/first\"\nXDG_DOCUMENTS_DIR=\"$HOME/second\"\n",
       fs::path("/home/u/second")},
  };
  for (const auto& c : cases) {
    // A new directory for each case, so the null case finds no file left by an earlier one.
    TempDir config;
    if (c.file != nullptr) std::ofstream(config.path() / "user-dirs.dirs") << c.file;
    MapEnvironment env{{"HOME", "/home/u"}, {"XDG_CONFIG_HOME", config.path().string()}};
    EXPECT_EQ(XdgUserDirs(env).documents_dir(), c.expected) << (c.file ? c.file : "(no file)");
  }

  // With both sources present the variable wins; once it is empty, the file's value counts again.
  TempDir config;
  std::ofstream(config.path() / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/FromFile\"\n";
  MapEnvironment env{{"HOME", "/home/u"},
                     {"XDG_CONFIG_HOME", config.path().string()},
                     {"XDG_DOCUMENTS_DIR", "/from/env"}};
  EXPECT_EQ(XdgUserDirs(env).documents_dir(), fs::path("/from/env"));
  env.set("XDG_DOCUMENTS_DIR", "");
  EXPECT_EQ(XdgUserDirs(env).documents_dir(), fs::path("/home/u/FromFile"));
}

}  // namespace
