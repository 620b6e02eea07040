// The Podman connector's portable layer over a scripted platform: the settings, the dispatch
// and wait_live's arguments and rounds on the test Env.
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>

#include "norva-connectors/src/hosting/podman/podman.hpp"
#include "norva-connectors/src/spec/error.hpp"
#include "norva-connectors/testing/test_connector_host.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::connectors {
namespace {

using podman::PodmanSettings;
using podman::UnitState;
using testing::answer;

// Answers from scripts; once a script runs out its last entry repeats.
class ScriptedPlatform final : public podman::PodmanPlatform {
 public:
  // Records the call before it throws the prepared failure, so a failing operation is still
  // counted in `runs`.
  json::Value podman_run(const PodmanSettings& settings, std::string_view operation,
                         json::Value args, std::stop_token) override {
    runs.emplace_back(std::string(operation), json::to_string(args));
    seen_prefix = settings.name_prefix;
    // A null pointer means that no failure is prepared.
    if (run_failure) std::rethrow_exception(run_failure);
    return json::Value(json::Value::Object{{"ran", json::Value(operation)}});
  }
  // The name and the settings are ignored: every query takes the next entry, so a test has to
  // script the states in the order they will be asked for.
  std::optional<UnitState> podman_unit_state(const PodmanSettings&, std::string_view,
                                             std::stop_token) override {
    return next(states);
  }
  std::optional<json::Value> podman_inspect_container(const PodmanSettings&, std::string_view,
                                                      std::stop_token) override {
    return next(inspections);
  }

  // Hands out a script's entries in turn and never removes the last one. A script of A and B gives
  // A, B, B and so on, which lets one entry stand for a lasting condition; an empty script gives
  // nothing, as if the unit or container did not exist.
  template <class T>
  static std::optional<T> next(std::deque<std::optional<T>>& script) {
    if (script.empty()) return std::nullopt;
    std::optional<T> front = script.front();
    if (script.size() > 1) script.pop_front();
    return front;
  }

  std::vector<std::pair<std::string, std::string>> runs;
  std::string seen_prefix;
  std::exception_ptr run_failure;
  // An entry without a value stands for a unit that is not there, which is different from one that
  // has failed.
  std::deque<std::optional<UnitState>> states;
  std::deque<std::optional<json::Value>> inspections;
};

// Joins a host with scripted HTTP answers and a test clock to the scripted platform. The three
// settings it starts with are enough for podman_settings to succeed, and the units folder is real
// because wait_live reads unit files from it.
class PodmanTest : public ::testing::Test {
 protected:
  PodmanTest() {
    host.settings = {{"podman_name_prefix", "guide-"},
                     {"podman_runtime_dir", "/run/user/1000"},
                     {"podman_units_dir", units.string()}};
    std::filesystem::create_directories(units);
  }
  // `units` lies inside a folder named after the process, and that parent is what has to go.
  ~PodmanTest() override { std::filesystem::remove_all(units.parent_path()); }

  // Lets exceptions through, for tests that look at their type; `outcome` turns them into text.
  json::Value call(std::string_view operation, std::string_view args) {
    return podman::podman_call(host, platform, operation, json::parse(args), {});
  }
  std::string outcome(std::string_view operation, std::string_view args) {
    try {
      return json::to_string(call(operation, args));
    } catch (const std::exception& e) {
      return e.what();
    }
  }
  // Flattens the settings into one line: prefix, legacy prefixes each closed by `|`, runtime
  // folder, units folder, image prefix, `host` or `own`, and the self unit or `-`. With no legacy
  // prefixes two spaces stand side by side, as in `guide-  /run/user/1000`.
  std::string settings_outcome() {
    try {
      const PodmanSettings s = podman::podman_settings(host, {});
      std::string legacy;
      for (const std::string& p : s.legacy_prefixes) legacy += p + "|";
      return s.name_prefix + " " + legacy + " " + s.runtime_dir + " " + s.units_dir.string() + " " +
             s.image_prefix + " " + (s.host_network ? "host" : "own") + " " +
             s.self_unit.value_or("-");
    } catch (const std::exception& e) {
      return e.what();
    }
  }
  void answers(size_t count, uint16_t status, std::string body) {
    for (size_t i = 0; i < count; ++i) host.script.push_back(answer(status, body));
  }
  // Time passed on the test clock since `start`, cut to whole seconds. No real time is spent, so
  // the tests can wait out minutes; they reset `start` before each measured call.
  std::chrono::seconds waited() const {
    return std::chrono::duration_cast<std::chrono::seconds>(host.env.clock.monotonic_now() - start);
  }

  const std::filesystem::path units = std::filesystem::temp_directory_path() /
                                      ("norva-podman-" + std::to_string(::getpid())) / "units";
  testing::TestConnectorHost host;
  ScriptedPlatform platform;
  // Reads the clock inside `host`, so it must be declared after it.
  std::chrono::steady_clock::time_point start = host.env.clock.monotonic_now();
};

TEST_F(PodmanTest, Settings) {
  const std::string form =
      "Podman: `podman_name_prefix` must be lowercase letters, digits and dashes, ending in a "
      "dash (like `guide-`).";
  const auto legacy_form = [](std::string_view piece) {
    return "Podman: `podman_legacy_prefixes` holds `" + std::string(piece) +
           "`; each must be lowercase letters, digits and dashes, ending in a dash (like "
           "`guide-`).";
  };
  const auto overlap = [](std::string_view piece) {
    return "Podman: `podman_legacy_prefixes` holds `" + std::string(piece) +
           "`, which overlaps `podman_name_prefix` (`guide-`).";
  };
  struct Case {
    // Laid over the three basic settings, so a case names only what it changes.
    std::map<std::string, std::string> settings;
    std::string outcome;
  };
  const std::string units_text = units.string();
  // Legacy prefixes are split at commas and trimmed, and blanks and duplicates are dropped, so `
  // old- , ,older-,old- ` leaves two. One that begins with `guide-` overlaps the current prefix;
  // `gui-` does not, because `guide-` does not begin with it. The host network switch accepts
  // lowercase `true` with spaces around it, but not `TRUE`.
  const Case cases[] = {
      {{}, "guide-  /run/user/1000 " + units_text + " localhost/ own -"},
      {{{"podman_name_prefix", "g-"}}, "g-  /run/user/1000 " + units_text + " localhost/ own -"},
      {{{"podman_name_prefix", "guide"}}, form},
      {{{"podman_name_prefix", "Guide-"}}, form},
      {{{"podman_name_prefix", "1guide-"}}, form},
      {{{"podman_legacy_prefixes", " old- , ,older-,old- "}},
       "guide- old-|older-| /run/user/1000 " + units_text + " localhost/ own -"},
      {{{"podman_legacy_prefixes", "guide-"}}, overlap("guide-")},
      {{{"podman_legacy_prefixes", "guide-old-"}}, overlap("guide-old-")},
      {{{"podman_legacy_prefixes", "gui-"}},
       "guide- gui-| /run/user/1000 " + units_text + " localhost/ own -"},
      {{{"podman_legacy_prefixes", "guide"}}, legacy_form("guide")},
      {{{"podman_host_network", "TRUE"}}, "Podman: `podman_host_network` is true or false."},
      {{{"podman_host_network", " true "},
        {"podman_image_prefix", "reg.example/"},
        {"podman_self_unit", "guide-self"}},
       "guide-  /run/user/1000 " + units_text + " reg.example/ host guide-self"},
      {{{"podman_self_unit", "Self"}},
       "Podman: `podman_self_unit` must be a unit name: lowercase letters, digits and dashes."},
  };
  for (const Case& c : cases) {
    // Assigned afresh in each round, or the settings of one case would leak into the next.
    host.settings = {{"podman_name_prefix", "guide-"},
                     {"podman_runtime_dir", "/run/user/1000"},
                     {"podman_units_dir", units_text}};
    for (const auto& [key, value] : c.settings) host.settings[key] = value;
    EXPECT_EQ(settings_outcome(), c.outcome);
  }

  // The runtime folder from XDG_RUNTIME_DIR, the units folder from HOME.
  host.settings = {{"podman_name_prefix", "guide-"}};
  // The spaces show that the variable is trimmed just as a setting is.
  host.environment.set("XDG_RUNTIME_DIR", " /run/user/42 ");
  host.environment.set("HOME", "/home/ann");
  EXPECT_EQ(settings_outcome(),
            "guide-  /run/user/42 /home/ann/.config/containers/systemd localhost/ own -");
  // The runtime folder can still be found, so the complaint is about the units folder.
  host.environment.unset("HOME");
  EXPECT_EQ(settings_outcome(), "Podman: no units folder; set `podman_units_dir`.");
  host.environment.unset("XDG_RUNTIME_DIR");
  // Both are missing now, and the runtime folder is named first.
  EXPECT_EQ(settings_outcome(),
            "Podman: no runtime directory; set `podman_runtime_dir` or XDG_RUNTIME_DIR.");

  // The limits of a name: two characters are enough, one is too few and 64 are too many, and a
  // letter outside ASCII does not count as a letter.
  EXPECT_TRUE(podman::is_podman_name("ab"));
  EXPECT_FALSE(podman::is_podman_name("a"));
  EXPECT_FALSE(podman::is_podman_name(std::string(64, 'a')));
  EXPECT_FALSE(podman::is_podman_name("\u00e9a"));
}

TEST_F(PodmanTest, DispatchReadsTheSettingsFirst) {
  EXPECT_EQ(outcome("logs", R"({"name":"guide-a","lines":5})"), R"({"ran":"logs"})");
  // The arguments reach the platform unchanged; only the key order differs, because the JSON is
  // written out again.
  EXPECT_EQ(platform.runs.back().second, R"({"lines":5,"name":"guide-a"})");

  // A failure of a routine that is not its own is worded as podman's.
  platform.run_failure = std::make_exception_ptr(std::runtime_error("bad_alloc"));
  EXPECT_EQ(outcome("list", "{}"), "podman: bad_alloc");

  host.settings.erase("podman_name_prefix");
  // The platform is still set to fail, so getting this text shows that the settings were read
  // first. test_connection returns the problem as a result, while `list` below throws it.
  EXPECT_EQ(
      outcome("test_connection", "{}"),
      R"({"error":"Podman is not set up: `podman_name_prefix` is missing in Connected Systems.","ok":false})");
  try {
    call("list", "{}");
    FAIL();
  } catch (const ConnectorError& e) {
    EXPECT_EQ(e.kind(), ConnectorErrorKind::NotConfigured);
    EXPECT_STREQ(e.what(),
                 "Podman is not set up: `podman_name_prefix` is missing in Connected Systems.");
  }
  // The `logs` call and the failed `list`. The two calls without a prefix never reached the
  // platform.
  EXPECT_EQ(platform.runs.size(), 2u);
}

TEST_F(PodmanTest, WaitLiveArguments) {
  // Windows line endings, to show that the health command is still found in such a file.
  std::ofstream(units / "guide-h.container") << "[Container]\r\nHealthCmd=curl -f x\r\n";
  // The counterpart without a health command, which makes `via: "health"` refuse this unit instead
  // of waiting for a status that cannot come.
  std::ofstream(units / "guide-plain.container") << "[Container]\nImage=x\n";
  const std::string port = "`port` must be 1024-65535";
  const std::string plain = "`path` must be a plain path, like /healthz";
  // The port has to be a number from 1024 up, so the text "8080" fails. With a `namespace` the
  // name is judged by that instead of the prefix: in `ab`, `ab-x` runs though it lacks `guide-`,
  // while the bare `ab-` and `abc-x` are refused.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"port":80})", port},
      {R"({"port":70000})", port},
      {R"({"port":"8080"})", port},
      {R"({})", port},
      {R"({"port":8080,"path":"/a/../b"})", plain},
      {R"({"port":8080,"path":"/a//b"})", plain},
      {R"({"port":8080,"path":"/Health"})", plain},
      {R"({"port":8080,"path":"health"})", plain},
      {R"({"port":8080,"via":"HTTP"})", "wait_live: `via` must be `http` or `health`"},
      {R"({"port":8080,"via":"health"})",
       R"(wait_live: `via: "health"` needs `name`, the unit to read)"},
      {R"({"name":"guide-h","via":"health","path":"/x"})",
       R"(wait_live: `path` is for `via: "http"`)"},
      {R"({"name":"guide-plain","via":"health"})",
       R"(wait_live: unit `guide-plain` has no health check for `via: "health"` to read; give it `healthPath` (or `autoUpdate`) in apply_unit)"},
      {R"({"name":" ","port":8080})", "provide `name`"},
      {R"({"name":"other-a","port":8080})", "`other-a` is not a name under `guide-`"},
      {R"({"name":"guide-","port":8080})", "`guide-` is not a name under `guide-`"},
      {R"({"namespace":"ab","name":"ab-x","port":8080})", "(ran)"},
      {R"({"namespace":"ab","name":"ab-","port":8080})",
       "`ab-` is not a name in namespace `ab`: it must start with `ab-`"},
      {R"({"namespace":"ab","name":"abc-x","port":8080})",
       "`abc-x` is not a name in namespace `ab`: it must start with `ab-`"},
      {R"({"namespace":"ab-","name":"ab-x","port":8080})",
       "`namespace` must be 2-30 lowercase letters, digits and dashes, starting with a letter"},
      {R"({"namespace":"Ab","port":8080})",
       "`namespace` must be 2-30 lowercase letters, digits and dashes, starting with a letter"},
  };
  for (const auto& [args, expected] : cases) {
    host.script.clear();
    host.script.push_back(answer(200, "Healthy"));
    // No unit is found, so a call whose arguments pass can finish on the HTTP answer alone.
    platform.states = {std::nullopt};
    std::string seen = outcome("wait_live", args);
    // The table is about arguments, so any success is shortened to one marker.
    if (seen.starts_with(R"({"live":true)")) seen = "(ran)";
    EXPECT_EQ(seen, expected) << args;
  }
}

TEST_F(PodmanTest, WaitLiveOverHttp) {
  // No name: live after the first answer, no window, no other key.
  host.script.push_back(answer(200, "Healthy: all good"));
  EXPECT_EQ(outcome("wait_live", R"({"port":8080})"), R"({"live":true,"port":8080})");
  // The default path when `path` is not given.
  EXPECT_EQ(host.requests.back().url, "http://127.0.0.1:8080/health/live");
  EXPECT_TRUE(host.requests.back().headers.empty());
  EXPECT_EQ(waited(), std::chrono::seconds(0));

  // "ok" on the default path is never live; the time-out is capped or defaulted.
  const std::pair<std::string, int64_t> timeouts[] = {
      {R"({"port":8080,"timeoutSecs":5000})", 900},
      {R"({"port":8080,"timeoutSecs":"10"})", 300},
      {R"({"port":8080,"timeoutSecs":-3})", 300},
      {R"({"port":8080,"timeoutSecs":20})", 20},
  };
  for (const auto& [args, seconds] : timeouts) {
    host.script.clear();
    // More answers than the longest case can use: with a probe every 2 seconds, 900 seconds take
    // about 450.
    answers(500, 200, "ok");
    start = host.env.clock.monotonic_now();
    // Running out of time is a normal result with `live: false`, not an exception.
    EXPECT_EQ(outcome("wait_live", args), R"({"live":false,"port":8080})") << args;
    EXPECT_EQ(waited(), std::chrono::seconds(seconds)) << args;
  }

  host.script.clear();
  host.script.push_back(answer(503, ""));
  host.script.push_back(testing::transport_failure("refused"));
  host.script.push_back(answer(200, "ok"));
  start = host.env.clock.monotonic_now();
  // The same `ok` that never counted on the default path is accepted on a path the caller chose.
  // The 503 and the refused connection before it are merely reasons to try again.
  EXPECT_EQ(outcome("wait_live", R"({"port":8080,"path":"/healthz"})"),
            R"({"live":true,"port":8080})");
  // Three probes with two pauses of 2 seconds between them.
  EXPECT_EQ(waited(), std::chrono::seconds(4));
}

TEST_F(PodmanTest, WaitLiveWatchesTheUnit) {
  const UnitState active{"active", "running", 0};
  const std::string named = R"({"name":"guide-app","port":8080,"timeoutSecs":30})";

  // Live and active: it must stay so for the 5 s window.
  answers(50, 200, "Healthy");
  platform.states = {active};
  EXPECT_EQ(outcome("wait_live", named), R"({"live":true,"name":"guide-app","port":8080})");
  // Probes come every 2 seconds, so at 4 seconds the 5-second window is still open and the round
  // at 6 is the first that can close it.
  EXPECT_EQ(waited(), std::chrono::seconds(6));

  // Activating until the deadline.
  platform.states = {UnitState{"activating", "start", 0}};
  start = host.env.clock.monotonic_now();
  // The port answers but the unit never became active, so this is `live: false` with an
  // explanation in `detail`, and not an error.
  EXPECT_EQ(
      outcome("wait_live", named),
      R"({"detail":"port 8080 answers, but unit `guide-app` was still activating (start) after 30 seconds; a unit with autoUpdate stays activating until its first health check passes","live":false,"name":"guide-app","port":8080})");
  EXPECT_EQ(waited(), std::chrono::seconds(30));

  // The restart counter rises inside the window, again and again.
  platform.states.clear();
  // `i / 2` makes the counter run 0, 0, 1, 1, 2, 2 and so on. Each value lasts for two readings,
  // too short for the window to close, although every single reading says active and running.
  for (uint32_t i = 0; i < 40; ++i)
    platform.states.push_back(UnitState{"active", "running", i / 2});
  start = host.env.clock.monotonic_now();
  // Unlike a unit that is still activating, one that keeps restarting ends in an exception, and
  // the text gives the last rise that was seen.
  EXPECT_EQ(outcome("wait_live", named),
            "wait_live: port 8080 answered, but unit `guide-app` restarted while it was checked "
            "(NRestarts 8 to 9) and never stayed up");

  // Auto-restart counts as down.
  platform.states = {UnitState{"activating", "auto-restart", 2}};
  // The state is `activating`, as in the earlier case, but the substate `auto-restart` means that
  // the service has gone down and waits to be started again. An answer on the port must then come
  // from something else.
  EXPECT_EQ(outcome("wait_live", named),
            "wait_live: port 8080 answers, but unit `guide-app` is activating (auto-restart): "
            "something else is answering there");

  // Restarting while starting.
  platform.states = {UnitState{"activating", "start", 1}, UnitState{"reloading", "x", 2}};
  // Neither state is active. The rise from 1 to 2 is what turns a slow start into a failure.
  EXPECT_EQ(outcome("wait_live", named),
            "wait_live: port 8080 kept answering while unit `guide-app` restarted before it came "
            "up (NRestarts 1 to 2): something else is answering there");
}

TEST_F(PodmanTest, WaitLiveOverTheHealthProbe) {
  // wait_live reads this file before it accepts `via: "health"`; without the HealthCmd line the
  // call would be refused.
  std::ofstream(units / "guide-app.container") << "[Container]\nHealthCmd=true\n";
  const std::string args = R"({"name":"guide-app","via":"health","timeoutSecs":60})";
  // Wraps a state in the shape of an inspected container, where the health status sits under
  // `State`.
  const auto inspection = [](std::string_view state) {
    return std::optional<json::Value>(json::parse(R"({"State":)" + std::string(state) + "}"));
  };

  // The status is understood under `Health` and under `Healthcheck` alike. The last entry repeats,
  // so the container stays healthy while the unit is being watched.
  platform.inspections = {inspection(R"({"Running":true,"Health":{"Status":"starting"}})"),
                          inspection(R"({"Running":true,"Healthcheck":{"Status":"healthy"}})")};
  platform.states = {UnitState{"activating", "start", 0}, UnitState{"active", "running", 0}};
  EXPECT_EQ(outcome("wait_live", args), R"({"live":true,"name":"guide-app","via":"health"})");

  // `unhealthy` ends the wait with an error at once, even though the scripted unit is still
  // active, whereas `starting` above only meant another round.
  platform.inspections = {inspection(R"({"Running":true,"Health":{"Status":"unhealthy"}})")};
  EXPECT_EQ(outcome("wait_live", args), "wait_live: container `guide-app` is unhealthy");

  // Not live, and the unit fails or restarts.
  platform.inspections = {std::nullopt};
  platform.states = {UnitState{"failed", "exit-code", 0}};
  // There is no container to inspect, so the unit's own state decides, and a failed unit is
  // reported without waiting for the deadline.
  EXPECT_EQ(outcome("wait_live", args),
            "wait_live: unit `guide-app` failed (exit-code) before it came up");
  platform.states = {UnitState{"activating", "start", 3}, UnitState{"activating", "start", 4}};
  // A restart counts against the unit even before the container exists.
  EXPECT_EQ(outcome("wait_live", args),
            "wait_live: unit `guide-app` restarted before it came up (NRestarts 3 to 4)");

  // A stop ends the pause at once.
  std::stop_source stop;
  // The hook runs when the wait begins a pause, which places the stop inside the pause and not
  // before the call.
  host.env.on_sleep = [&](std::chrono::nanoseconds) { stop.request_stop(); };
  // With neither unit nor container there is nothing to fail on, so the wait goes on to its pause
  // and can be stopped there.
  platform.states = {std::nullopt};
  EXPECT_THROW(
      podman::podman_call(host, platform, "wait_live", json::parse(args), stop.get_token()),
      inference::InferenceCancelled);
}

}  // namespace
}  // namespace norva::connectors
