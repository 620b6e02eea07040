// The Podman connector's Linux layer over fake `podman` and `systemctl` programs: small scripts
// in a temporary folder, first on the PATH the layer is given, that record their argument
// vectors, standard input and runtime folder and print canned answers. And wait_live's HTTP
// probe against a local server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "norva-connectors/src/hosting/podman/linux_layer.hpp"
#include "norva-connectors/testing/local_http.hpp"
#include "norva-connectors/testing/test_connector_host.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::connectors {
namespace {

namespace fs = std::filesystem;
using podman::PodmanSettings;

// A file that does not exist reads as empty text rather than an error. `calls()` relies on this:
// when no program ran there is no record, and the list comes back empty.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sets up a private folder with the two fake programs, points the settings and the layer's PATH at
// it, and removes it afterwards. Tests steer the fakes by writing small files with `set` and see
// what was run through `calls`.
class PodmanLinuxTest : public ::testing::Test {
 protected:
  PodmanLinuxTest() {
    fs::create_directories(bin);
    for (const char* program : {"podman", "systemctl"}) {
      const fs::path script = bin / program;
      // Both fakes are the same script. It appends its arguments in brackets to `calls`, then
      // picks a key: the first argument, or the second after `--user`. So `podman container
      // inspect guide-a` uses `answer-container` and `systemctl --user show` uses `answer-show`.
      // The call is recorded before a `hang-` file can take effect, and an answer is printed
      // before a `status-` file sets the exit code, so a failing program can still have output.
      std::ofstream(script) << "#!/bin/sh\n"
                            << "d='" << root.string() << "'\n"
                            << "{ printf '" << program
                            << "'; for a in \"$@\"; do printf ' [%s]' \"$a\"; done; echo; } "
                               ">> \"$d/calls\"\n"
                               "printf '%s' \"$XDG_RUNTIME_DIR\" > \"$d/runtime\"\n"
                               "key=\"$1\"; [ \"$1\" = --user ] && key=\"$2\"\n"
                               "if [ \"$1 $2\" = 'secret create' ]; then cat > \"$d/stdin\"; fi\n"
                               "[ -f \"$d/hang-$key\" ] && exec sleep 60\n"
                               "[ -f \"$d/answer-$key\" ] && cat \"$d/answer-$key\"\n"
                               "[ -f \"$d/status-$key\" ] && exit \"$(cat \"$d/status-$key\")\"\n"
                               "exit 0\n";
      // A freshly written file is not executable, and the layer has to start these as programs.
      fs::permissions(script, fs::perms::owner_all);
    }
    settings.name_prefix = "guide-";
    // Names under a legacy prefix may be read and removed, but not created; the tests below use
    // `old-` for both sides of that rule.
    settings.legacy_prefixes = {"old-"};
    settings.runtime_dir = "/run/user/4242";
    // Left uncreated on purpose, so a test can tell whether an operation made it.
    settings.units_dir = root / "units";
    settings.image_prefix = "localhost/";
  }
  ~PodmanLinuxTest() override { fs::remove_all(root); }

  void set(std::string_view file, std::string_view text) {
    std::ofstream(root / std::string(file)) << text;
  }
  // Reads the record and deletes it, so each call returns just the lines added since the one
  // before. Leaving it out after a step makes that step's lines show up in the next check.
  std::vector<std::string> calls() {
    std::vector<std::string> lines;
    std::istringstream in(read_text(root / "calls"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    fs::remove(root / "calls");
    return lines;
  }
  // Returns the result as JSON text or the exception's message, so one comparison serves both.
  std::string run(std::string_view operation, std::string_view args) {
    try {
      return json::to_string(platform.podman_run(settings, operation, json::parse(args), {}));
    } catch (const std::exception& e) {
      return e.what();
    }
  }

  // The process id keeps test processes that run at the same time apart. `bin` is built from this
  // member and `platform` from `bin`, so their order of declaration matters.
  const fs::path root =
      fs::temp_directory_path() / ("norva-podman-linux-" + std::to_string(::getpid()));
  const fs::path bin = root / "bin";
  PodmanSettings settings;
  // The fakes come first on the PATH, and the system folders stay on it because the scripts need
  // `cat` and `sleep`. The runtime folder differs from the one in the settings, so a test can see
  // which of the two reaches the programs.
  podman::LinuxPodmanPlatform platform{
      {"PATH=" + bin.string() + ":/usr/bin:/bin", "XDG_RUNTIME_DIR=/elsewhere"}};
};

TEST_F(PodmanLinuxTest, EachOperationsArgumentVector) {
  // Each entry is a pair of operation and arguments in JSON, with the one line the fakes should
  // record for it.
  const std::pair<std::string, std::string> cases[] = {
      {R"(["inspect",{"name":"guide-a"}])", "podman [container] [inspect] [guide-a]"},
      {R"(["stats",{"name":"old-a"}])", "podman [stats] [--no-stream] [--format] [json] [old-a]"},
      {R"(["image_inspect",{"image":"localhost/app:1"}])",
       "podman [image] [inspect] [localhost/app:1]"},
      {R"(["logs",{"name":"guide-a"}])", "podman [logs] [--tail] [200] [guide-a]"},
      {R"(["logs",{"name":"guide-a","lines":10000}])", "podman [logs] [--tail] [10000] [guide-a]"},
      {R"(["remove_secret",{"name":"guide-key"}])", "podman [secret] [rm] [guide-key]"},
      {R"(["ensure_network",{"name":"guide-net"}])",
       "podman [network] [create] [--ignore] [guide-net]"},
      {R"(["remove_network",{"name":"old-net"}])", "podman [network] [rm] [old-net]"},
      {R"(["attach_network",{"name":"guide-a","network":"guide-net"}])",
       "podman [network] [connect] [guide-net] [guide-a]"},
      {R"(["detach_network",{"name":"guide-a","network":"guide-net"}])",
       "podman [network] [disconnect] [guide-net] [guide-a]"},
      {R"(["image_tag",{"image":"localhost/app:2","tag":"localhost/app:live"}])",
       "podman [tag] [localhost/app:2] [localhost/app:live]"},
      {R"(["status",{"name":"guide-a"}])",
       "systemctl [--user] [show] [guide-a.service] "
       "[--property=LoadState,ActiveState,SubState,NRestarts]"},
  };
  set("answer-container", R"([{"Id":"c1"}])");
  for (const auto& [call, line] : cases) {
    const json::Value parsed = json::parse(call);
    const std::string operation = (*parsed.as_array())[0].as_string()->str();
    // The result is ignored: most of these operations have no answer prepared, and only the
    // argument vector is under test.
    run(operation, json::to_string((*parsed.as_array())[1]));
    // Comparing with a list of one also shows that the operation ran no second program.
    EXPECT_EQ(calls(), std::vector<std::string>{line}) << call;
  }
  // The settings' folder won over the `/elsewhere` in the layer's own environment.
  EXPECT_EQ(read_text(root / "runtime"), "/run/user/4242");

  set("answer-ps",
      R"([{"Names":["guide-a"]},{"Names":["old-b"]},{"Names":["other"]},{"Names":[]}])");
  // podman is asked for every container and the layer filters the reply: names under the current
  // or a legacy prefix stay, while a foreign name and an entry without names are dropped.
  EXPECT_EQ(run("list", "{}"), R"([{"Names":["guide-a"]},{"Names":["old-b"]}])");
  EXPECT_EQ(calls(), std::vector<std::string>{"podman [ps] [--all] [--format] [json]"});
  set("answer-auto-update", "[]");
  EXPECT_EQ(run("auto_update", R"({"dryRun":true})"), "[]");
  EXPECT_EQ(calls(),
            std::vector<std::string>{"podman [auto-update] [--format] [json] [--dry-run]"});
  set("answer-version", R"({"Client":{"Version":"5.0"}})");
  set("answer-is-system-running", "degraded\n");
  // The user's systemd reports `degraded` here, and that does not make the connection test fail;
  // the reported version is podman's.
  EXPECT_EQ(run("test_connection", "{}"), R"({"ok":true,"version":{"Client":{"Version":"5.0"}}})");
  EXPECT_EQ(calls(), (std::vector<std::string>{"podman [version] [--format] [json]",
                                               "systemctl [--user] [is-system-running]"}));
  set("answer-logs", "line one\nline two\n");
  EXPECT_EQ(run("logs", R"({"name":"guide-a","lines":2})"),
            R"({"name":"guide-a","text":"line one\nline two\n"})");
}

TEST_F(PodmanLinuxTest, ApplyUnitWritesTheWholeFileThroughARename) {
  settings.self_unit = "guide-self";
  fs::create_directories(settings.units_dir);
  const fs::path unit = settings.units_dir / "guide-app.container";
  std::ofstream(unit) << "old\n";
  const fs::path kept = root / "old-link";
  // A second name for the same file. Writing into the unit in place would change what this name
  // shows, while a rename over the unit leaves the old content here.
  fs::create_hard_link(unit, kept);

  EXPECT_EQ(
      run("apply_unit",
          R"({"name":" guide-app ","image":"localhost/app:3","ports":[[8101,8080]],"env":{"A_B":"x y \"q\" 50% \\ é","Z":""},"secrets":["guide-key"],"networks":["guide-net"],"healthPath":"/healthz","autoUpdate":true})"),
      R"({"name":"guide-app","unitFile":")" + unit.string() + R"("})");
  EXPECT_EQ(read_text(unit),
            "[Unit]\nAfter=guide-self.service\nPartOf=guide-self.service\n\n"
            "[Container]\nContainerName=guide-app\nImage=localhost/app:3\n"
            "PublishPort=127.0.0.1:8101:8080\n"
            "Environment=\"A_B=x y \\\"q\\\" 50%% \\\\ \u00e9\"\nEnvironment=\"Z=\"\n"
            "Secret=guide-key\nNetwork=guide-net\n"
            "HealthCmd=curl -fsS -o /dev/null http://127.0.0.1:8080/healthz\n"
            "AutoUpdate=registry\n\n"
            "[Service]\nRestart=always\n\n[Install]\nWantedBy=default.target\n");
  EXPECT_EQ(read_text(kept), "old\n");  // replaced by a rename, not rewritten in place
  // One entry means that the temporary file behind the rename did not stay in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(settings.units_dir), fs::directory_iterator()), 1);
  // The order matters: systemd's generator turns the container file into a service during the
  // reload, so a restart before it would use the old definition.
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"systemctl [--user] [daemon-reload]",
                                      "systemctl [--user] [restart] [guide-app.service]"}));

  // The host network replaces the networks; no health check without healthPath or autoUpdate.
  settings.self_unit.reset();
  // With this set, the requested `guide-net` must vanish from the file in favour of
  // `Network=host`. Without a self unit the whole `[Unit]` section is gone as well.
  settings.host_network = true;
  run("apply_unit", R"({"name":"guide-b","image":"localhost/b","networks":["guide-net"]})");
  EXPECT_EQ(read_text(settings.units_dir / "guide-b.container"),
            "[Container]\nContainerName=guide-b\nImage=localhost/b\nNetwork=host\n\n"
            "[Service]\nRestart=always\n\n[Install]\nWantedBy=default.target\n");
}

TEST_F(PodmanLinuxTest, RefusalsComeBeforeAnythingRuns) {
  // The values would end up in a unit file or an argument vector. A line break in `env`, for
  // example, would begin a directive of its own. Legacy names are refused here too, and a health
  // check without `ports` has no address to use.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"name":"guide-a","image":"localhost/a","env":{"K":"a\nExecStart=/bin/evil"}})",
       "apply_unit: `env.K` must be a text without line breaks or control characters"},
      {R"({"name":"guide-a","image":"docker.io/a"})",
       "`docker.io/a` must be an image under `localhost/`"},
      {R"({"name":"guide-a","image":"localhost/a b"})",
       "`localhost/a b` must be an image under `localhost/`"},
      {R"({"name":"old-a","image":"localhost/a"})", "`old-a` is not a name under `guide-`"},
      {R"({"name":"guide-a","image":"localhost/a","env":{"A=B":"x"}})",
       "apply_unit: `A=B` is not an environment variable name"},
      {R"({"name":"guide-a","image":"localhost/a","secrets":["../x"]})",
       "`../x` is not a name under `guide-`"},
      {R"({"name":"guide-a","image":"localhost/a","ports":[[0,80]]})",
       "apply_unit: `ports` must be [host, container] pairs of ports 1-65535"},
      {R"({"name":"guide-a","image":"localhost/a","healthPath":"/x"})",
       "apply_unit: a health check needs `ports`, to reach the service on"},
      {R"({"name":"guide-a","image":"localhost/a","healthPath":"/../x","ports":[[1,2]]})",
       "`healthPath` must be a plain path, like /healthz"},
  };
  for (const auto& [args, outcome] : cases) {
    EXPECT_EQ(run("apply_unit", args), outcome) << args;
  }
  EXPECT_EQ(run("put_secret", R"({"name":"old-key","value":"s"})"),
            "`old-key` is not a name under `guide-`");
  // The new tag is held to the same image prefix as the source.
  EXPECT_EQ(run("image_tag", R"({"image":"localhost/a","tag":"quay.io/a"})"),
            "`quay.io/a` must be an image under `localhost/`");
  EXPECT_EQ(run("inspect", R"({"name":"guide-a;rm"})"),
            "`guide-a;rm` is not a name under `guide-`");
  // The fakes create this file on their first run, so its absence shows that no program was
  // started.
  EXPECT_FALSE(fs::exists(root / "calls"));
  // Even the units folder is not made until the arguments have passed.
  EXPECT_FALSE(fs::exists(settings.units_dir));

  // A legacy name is removed.
  fs::create_directories(settings.units_dir);
  std::ofstream(settings.units_dir / "old-a.container") << "x";
  // `old-a` was refused by apply_unit above, but remove accepts it, which lets units from an
  // earlier prefix be cleared away.
  EXPECT_EQ(run("remove", R"({"name":"old-a"})"), R"({"name":"old-a","removed":true})");
  EXPECT_FALSE(fs::exists(settings.units_dir / "old-a.container"));
  // The unit is stopped while systemd still knows it; the reload after that drops the definition
  // whose file is gone.
  EXPECT_EQ(calls(), (std::vector<std::string>{"systemctl [--user] [stop] [old-a.service]",
                                               "systemctl [--user] [daemon-reload]"}));
}

TEST_F(PodmanLinuxTest, SecretsGoOnStandardInput) {
  EXPECT_EQ(run("put_secret", R"({"name":"guide-key","value":"s3cr3t value\n"})"),
            R"({"name":"guide-key"})");
  // The final `-` tells podman to read the secret from standard input. The value must not be among
  // the arguments, where a process listing would show it.
  EXPECT_EQ(calls(),
            std::vector<std::string>{"podman [secret] [create] [--replace] [guide-key] [-]"});
  // The value arrives byte for byte, with its closing line break.
  EXPECT_EQ(read_text(root / "stdin"), "s3cr3t value\n");
}

TEST_F(PodmanLinuxTest, MissingThingsAndFailures) {
  set("answer-show", "LoadState=not-found\nActiveState=inactive\nSubState=dead\nNRestarts=0\n");
  // `systemctl show` answers for units that do not exist as well, so the sign of a missing unit is
  // `LoadState=not-found`, and it is returned as null rather than as an inactive unit.
  EXPECT_EQ(run("status", R"({"name":"guide-a"})"), "null");
  set("answer-show",
      "LoadState=loaded\nActiveState=activating\nSubState=auto-restart\nNRestarts=3\n");
  EXPECT_EQ(
      run("status", R"({"name":"guide-a"})"),
      R"({"activeState":"activating","name":"guide-a","restarts":3,"subState":"auto-restart"})");

  set("answer-container", "Error: no such container guide-a\n");
  set("status-container", "125");
  // A failed exit that says `no such container` means absent, not broken, so it becomes null
  // instead of an error.
  EXPECT_EQ(run("inspect", R"({"name":"guide-a"})"), "null");
  // The typed call that wait_live uses treats the same failure as an empty optional.
  EXPECT_FALSE(platform.podman_inspect_container(settings, "guide-a", {}).has_value());

  set("answer-network", "Error: network guide-net is in use\nmore\n");
  set("status-network", "2");
  // Other failures are thrown, with the exit code and the first line of the output; the `more` on
  // the second line is dropped.
  EXPECT_EQ(run("remove_network", R"({"name":"guide-net"})"),
            "podman: podman network exited with 2: Error: network guide-net is in use");
  set("status-version", "1");
  // The program printed nothing, so nothing follows the colon. A connection test hands the failure
  // back as a result instead of throwing it.
  EXPECT_EQ(run("test_connection", "{}"),
            R"({"error":"podman: podman version exited with 1: ","ok":false})");
}

TEST_F(PodmanLinuxTest, AHangingProgramIsKilledOnAStop) {
  set("hang-ps", "");
  std::stop_source stop;
  // Waits until the fake has recorded its call and only then asks for the stop. Otherwise the stop
  // could come before the program starts, and the test would not cover a running one.
  std::thread stopper([&] {
    while (!fs::exists(root / "calls")) std::this_thread::yield();
    stop.request_stop();
  });
  // The script replaces itself with `sleep` through `exec`, so the process the layer started is
  // the one that hangs.
  EXPECT_THROW(platform.podman_run(settings, "list", json::Value::object(), stop.get_token()),
               inference::InferenceCancelled);
  // The thread uses the fixture's folder and the local stop source, so it has to end before either
  // goes away.
  stopper.join();
}

TEST(PodmanWaitLive, TheHttpProbeReadsALocalServer) {
  int hits = 0;
  testing::LocalHttpServer server([&](httplib::Server& s) {
    s.Get("/health/live", [&](const httplib::Request&, httplib::Response& res) {
      // Both replies have status 200, so the body decides: `Starting` on the first hit is not
      // live, `Healthy` on the second is.
      res.set_content(++hits == 1 ? "Starting" : "Healthy", "text/plain");
    });
  });
  const std::string url = server.url();
  // The port is whatever follows the last colon of the server's address.
  const std::string port = url.substr(url.rfind(':') + 1);
  testing::TestConnectorHost host;
  host.use_real_http(chat_host::ExtraCaBundle{});
  // An empty environment is enough, since a call without `name` has no unit to look up and so
  // needs no program.
  podman::LinuxPodmanPlatform platform({});
  EXPECT_EQ(json::to_string(podman::podman_call(host, platform, "wait_live",
                                                json::parse(R"({"port":)" + port + "}"), {})),
            R"({"live":true,"port":)" + port + "}");
  // One probe too early and one that succeeds. Without a name there is no period of watching, so
  // no third probe follows.
  EXPECT_EQ(hits, 2);
}

}  // namespace
}  // namespace norva::connectors
