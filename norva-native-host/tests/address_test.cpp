/*
 * Tests how the host finds the address of the application's bridge, and the JSON in which that
 * address is published. resolve_address tries the --bridge option, then a non-empty variable, then
 * native-host.json beside the executable, whose appName picks the folder under the configuration
 * directory where native-bridge.json holds the address. A result's text is the address when its
 * kind is Found and an error message otherwise. The tests build these files in a temporary folder
 * and pass the user directories in, so the real user's configuration plays no part.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "norva-native-host/src/address.hpp"
#include "norva-native-host/tests/support.hpp"
#include "norva-platform/src/dirs.hpp"

namespace norva::native_host {

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BridgeAddress and outside the unnamed one below.
void PrintTo(const BridgeAddress& a, std::ostream* os) {
  *os << static_cast<int>(a.kind) << " " << a.text;
}

namespace {

using testing::TempDir;
using Kind = BridgeAddress::Kind;
using platform::FixedUserDirs;

// The temporary stream closes at the end of the statement, so the text is in the file before the
// caller goes on. An existing file is truncated, which lets a test rewrite the same path.
void write_file(const std::string& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> args(std::initializer_list<const char*> list) {
  return {list.begin(), list.end()};
}

TEST(ResolveAddress, BridgeOptionThenVariable) {
  FixedUserDirs env;
  const std::optional<std::string> exe = "/nowhere/norva-native-host";
  EXPECT_EQ(resolve_address(args({"host", "--bridge", "/s.sock"}), "/v.sock", exe, env),
            (BridgeAddress{Kind::Found, "/s.sock"}));
  // An empty option value still counts as found, unlike an empty variable.
  EXPECT_EQ(resolve_address(args({"host", "--bridge", ""}), std::nullopt, exe, env),
            (BridgeAddress{Kind::Found, ""}));
  EXPECT_EQ(
      resolve_address(args({"host", "--bridge", "/a", "--bridge", "/b"}), std::nullopt, exe, env),
      (BridgeAddress{Kind::Found, "/a"}));
  // A trailing option without its value is an error; it doesn't fall back to the variable.
  EXPECT_EQ(resolve_address(args({"host", "--bridge"}), "/v.sock", exe, env),
            (BridgeAddress{Kind::NotConfigured, "--bridge needs an address"}));
  // The form with an equals sign isn't recognised as the option, so the variable decides.
  EXPECT_EQ(resolve_address(args({"host", "--bridge=/s.sock"}), "/v.sock", exe, env),
            (BridgeAddress{Kind::Found, "/v.sock"}));
  // An empty variable is passed over and the search goes on beside the executable.
  EXPECT_EQ(resolve_address(args({"host"}), "", exe, env).text,
            "can't read /nowhere/native-host.json: No such file or directory");
  EXPECT_EQ(resolve_address(args({"host"}), std::nullopt, std::nullopt, env),
            (BridgeAddress{Kind::NotConfigured, "the host can't find its own executable"}));
  EXPECT_EQ(resolve_address(args({"host"}), std::nullopt, "/", env),
            (BridgeAddress{Kind::NotConfigured, "the host's executable has no parent directory"}));
}

TEST(ResolveAddress, SidecarNamesTheDataFolder) {
  TempDir dir;
  const std::string exe = dir / "norva-native-host";
  write_file(dir / "native-host.json", R"({"other": [1, {"x": null}], "appName": "Norva"})");
  ::mkdir((dir / "config").c_str(), 0700);
  ::mkdir((dir / "config/Norva").c_str(), 0700);
  const std::string published = dir / "config/Norva/native-bridge.json";

  FixedUserDirs dirs;
  dirs.config = dir / "config";
  // The sidecar is fine but nothing is published yet, which is NotRunning rather than
  // NotConfigured.
  EXPECT_EQ(resolve_address(args({"host"}), std::nullopt, exe, dirs),
            (BridgeAddress{Kind::NotRunning, published + " doesn't exist"}));
  write_file(published, R"({"address":"/run/b.sock","pid":3})");
  EXPECT_EQ(resolve_address(args({"host"}), std::nullopt, exe, dirs),
            (BridgeAddress{Kind::Found, "/run/b.sock"}));

  // Without a configuration directory the appName can't be turned into a path, even though the
  // published file still exists.
  dirs.config.reset();
  EXPECT_EQ(resolve_address(args({"host"}), std::nullopt, exe, dirs),
            (BridgeAddress{Kind::NotConfigured, "no home directory"}));
}

TEST(ResolveAddress, UnreadableOrMalformedFilesAreNotConfigured) {
  TempDir dir;
  const std::string exe = dir / "norva-native-host";
  const std::string sidecar = dir / "native-host.json";
  FixedUserDirs env;
  env.config = dir.path();

  // The {} in a message becomes the sidecar's path. Columns count from 1: in the first text the 5
  // is the 13th character, and a repeated key is reported at its closing quote, column 24.
  const std::pair<const char*, const char*> sidecars[] = {
      {R"({"appName": 5})",
       "can't parse {}: invalid type: integer `5`, expected a string at line 1 column 13"},
      {R"({})", "can't parse {}: missing field `appName` at line 1 column 2"},
      {R"({"appName":"a","appName":"b"})",
       "can't parse {}: duplicate field `appName` at line 1 column 24"},
      {R"({"appName":"a"} x)", "can't parse {}: trailing characters at line 1 column 17"},
      {"{\"appName\":\"\xff\"}", "can't read {}: stream did not contain valid UTF-8"},
  };
  for (const auto& [text, message] : sidecars) {
    write_file(sidecar, text);
    EXPECT_EQ(resolve_address(args({"host"}), std::nullopt, exe, env),
              (BridgeAddress{Kind::NotConfigured, fmt::format(fmt::runtime(message), sidecar)}));
  }

  write_file(sidecar, R"({"appName":"Norva"})");
  ::mkdir((dir / "Norva").c_str(), 0700);
  const std::string published = dir / "Norva/native-bridge.json";
  write_file(published, "not json");
  EXPECT_EQ(read_published_address(published).kind, Kind::NotConfigured);
  // Only the start is compared, which leaves the parser's own wording open.
  EXPECT_TRUE(
      read_published_address(published).text.starts_with("can't parse " + published + ": "));
  ::unlink(published.c_str());
  ::mkdir(published.c_str(), 0700);  // a folder in its place can't be read
  EXPECT_EQ(read_published_address(published),
            (BridgeAddress{Kind::NotConfigured, "can't read " + published + ": Is a directory"}));
}

TEST(PublishedAddress, CompactObjectWithTheAddress) {
  EXPECT_EQ(published_address_json("/home/u/.config/Norva/bridge.sock"),
            R"({"address":"/home/u/.config/Norva/bridge.sock"})");
  EXPECT_EQ(published_address_json("a\"b\\c"), R"({"address":"a\"b\\c"})");
}

}  // namespace
}  // namespace norva::native_host
