#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "norva-native-host/src/address.hpp"
#include "norva-native-host/tests/support.hpp"

namespace norva::native_host {

void PrintTo(const BridgeAddress& a, std::ostream* os) { *os << static_cast<int>(a.kind) << " " << a.text; }

namespace {

using testing::TempDir;
using Kind = BridgeAddress::Kind;

class FakeEnvironment final : public HostEnvironment {
 public:
  std::map<std::string, std::string, std::less<>> vars;
  std::optional<std::string> account;
  std::optional<std::string> get(std::string_view name) const override {
    auto it = vars.find(name);
    return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  std::optional<std::string> account_home() const override { return account; }
};

void write_file(const std::string& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> args(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

TEST(ResolveAddress, BridgeOptionThenVariable) {
  FakeEnvironment env;
  const std::optional<std::string> exe = "/nowhere/norva-native-host";
  EXPECT_EQ(resolve_address(args({"host", "--bridge", "/s.sock"}), "/v.sock", exe, env),
            (BridgeAddress{Kind::Found, "/s.sock"}));
  EXPECT_EQ(resolve_address(args({"host", "--bridge", ""}), std::nullopt, exe, env), (BridgeAddress{Kind::Found, ""}));
  EXPECT_EQ(resolve_address(args({"host", "--bridge", "/a", "--bridge", "/b"}), std::nullopt, exe, env),
            (BridgeAddress{Kind::Found, "/a"}));
  EXPECT_EQ(resolve_address(args({"host", "--bridge"}), "/v.sock", exe, env),
            (BridgeAddress{Kind::NotConfigured, "--bridge needs an address"}));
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
  ::mkdir((dir / "home").c_str(), 0700);
  ::mkdir((dir / "home/.config").c_str(), 0700);
  ::mkdir((dir / "home/.config/Norva").c_str(), 0700);
  const std::string published = dir / "home/.config/Norva/native-bridge.json";

  FakeEnvironment env;
  env.account = dir / "home";  // HOME unset: the user database answers
  EXPECT_EQ(resolve_address(args({"host"}), std::nullopt, exe, env),
            (BridgeAddress{Kind::NotRunning, published + " doesn't exist"}));

  write_file(published, R"({"address":"/run/b.sock","pid":3})");
  EXPECT_EQ(resolve_address(args({"host"}), std::nullopt, exe, env), (BridgeAddress{Kind::Found, "/run/b.sock"}));

  // An absolute XDG_CONFIG_HOME takes the place of ~/.config; a relative one doesn't.
  env.vars["XDG_CONFIG_HOME"] = dir / "xdg";
  EXPECT_EQ(resolve_address(args({"host"}), std::nullopt, exe, env).text,
            dir / "xdg/Norva/native-bridge.json doesn't exist");
  env.vars["XDG_CONFIG_HOME"] = "relative";
  env.vars["HOME"] = dir / "home";
  env.account.reset();
  EXPECT_EQ(resolve_address(args({"host"}), std::nullopt, exe, env).kind, Kind::Found);

  env.vars.erase("HOME");
  EXPECT_EQ(resolve_address(args({"host"}), std::nullopt, exe, env),
            (BridgeAddress{Kind::NotConfigured, "no home directory"}));
}

TEST(ResolveAddress, UnreadableOrMalformedFilesAreNotConfigured) {
  TempDir dir;
  const std::string exe = dir / "norva-native-host";
  const std::string sidecar = dir / "native-host.json";
  FakeEnvironment env;
  env.vars["XDG_CONFIG_HOME"] = dir.path();

  const std::pair<const char*, const char*> sidecars[] = {
      {R"({"appName": 5})", "can't parse {}: invalid type: integer `5`, expected a string at line 1 column 13"},
      {R"({})", "can't parse {}: missing field `appName` at line 1 column 2"},
      {R"({"appName":"a","appName":"b"})", "can't parse {}: duplicate field `appName` at line 1 column 24"},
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
  EXPECT_TRUE(read_published_address(published).text.starts_with("can't parse " + published + ": "));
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
