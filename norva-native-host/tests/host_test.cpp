/*
 * Checks how the host exits and what it tells the browser and its error stream when it can't start
 * relaying. Some tests call run_host on the test's own thread with a fake process table, so uids,
 * pids and executables can be chosen freely; the others start the built programs, whose caller is
 * then really this test process. Both ways end in a HostRun, so the tests compare the same kinds
 * of result. In these cases an app that isn't running gives exit code 0, while a refusal or a
 * missing setting gives 1.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "norva-native-host/src/address.hpp"
#include "norva-native-host/src/host.hpp"
#include "norva-native-host/src/status.hpp"
#include "norva-native-host/tests/support.hpp"
#include "norva-platform/src/dirs.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-platform/src/process.hpp"
#include "norva-platform/tests/peer_fake_process_info.hpp"

#ifndef NORVA_TEST_NATIVE_HOST_PATH
#error "the tests need the path of the built norva-native-host"
#endif

namespace norva::native_host {
namespace {

using platform::MapEnvironment;
using testing::Child;
using testing::host_env;
using testing::read_all;
using testing::receive_frame;
using testing::TempDir;

// The outcome of one run. The code is what run_host returned or, for a child process, its exit
// code, with -1 if a signal ended it.
struct HostRun {
  int code;
  std::vector<std::string> frames;
  std::string diagnostics;
};

// Runs the host on this thread with pipes for its standard streams; standard input is empty.
HostRun run_in_process(std::vector<std::string> args, const MapEnvironment& env,
                       const platform::ProcessInfo& process) {
  int in[2], out[2], err[2];
  EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
  ::close(in[1]);
  // Built from the same map as the context, so HOME in a test's environment decides where the host
  // looks for files.
  const platform::XdgUserDirs dirs(env);
  HostContext ctx{std::move(args), env,   dirs,   process, platform::default_env(), {},
                  false,           in[0], out[1], err[1]};
  HostRun run;
  // Nothing reads the output pipes until run_host returns, so all it writes must fit in their
  // buffers; a full pipe would block this thread for good.
  run.code = run_host(ctx);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  while (auto frame = receive_frame(out[0])) run.frames.push_back(*frame);
  // This ends because the write end was closed above; with err[1] still open, read_all would wait
  // for ever.
  run.diagnostics = read_all(err[0]);
  ::close(out[0]);
  ::close(err[0]);
  return run;
}

// A fake machine on which Chrome started the host.
platform::testing::FakeProcessInfo started_by_chrome() {
  platform::testing::FakeProcessInfo fake;
  fake.add_file("/opt/google/chrome/chrome");
  // The fake reports 4242 as the host's parent unless a test sets other parents, so running the
  // browser under that pid makes it the caller.
  fake.run(4242, "/opt/google/chrome/chrome");
  return fake;
}

TEST(RunHost, RefusesABridgeServedByAnotherUser) {
  TempDir dir;
  const std::string path = dir / "b.sock";
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_un addr = unix_address(path);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  // The kernel completes a connection from the backlog, so the host can connect although the test
  // never calls accept.
  ASSERT_EQ(::listen(listener.get(), 4), 0);

  auto fake = started_by_chrome();
  // The socket really belongs to the user running the test; only these credentials, uid 1001 and
  // pid 4321, make its server look foreign.
  fake.credentials = {1001, 4321};
  auto run = run_in_process({"norva-native-host", "--bridge", path}, MapEnvironment{}, fake);
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.frames,
            std::vector<std::string>{status_frame(STATUS_UNTRUSTED_APP, MESSAGE_UNTRUSTED_APP)});
  EXPECT_EQ(run.diagnostics, "norva-native-host: refusing the bridge at " + path +
                                 ": pid 4321: it runs as uid 1001, not this user (1000)\n");
}

TEST(RunHost, UnreachableSocketMeansTheAppIsNotRunning) {
  TempDir dir;
  // One slash and 120 letters make 121 bytes. On Linux sun_path has 108 bytes, one of them for the
  // closing null, hence the 107 in the message.
  const std::string long_path = "/" + std::string(120, 'x');
  const std::pair<std::string, std::string> cases[] = {
      {dir / "missing.sock", "No such file or directory"},
      {long_path, "the socket path is 121 bytes long; a socket address holds at most 107"},
  };
  for (const auto& [path, why] : cases) {
    auto run = run_in_process({"norva-native-host", "--bridge", path}, MapEnvironment{},
                              started_by_chrome());
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.frames, std::vector<std::string>{
                              status_frame(STATUS_APP_NOT_RUNNING, MESSAGE_APP_NOT_RUNNING)});
    EXPECT_EQ(run.diagnostics, "norva-native-host: can't reach " + path + ": " + why + "\n");
  }
}

// Follows the search for an address when --bridge is absent: native-host.json beside the program
// gives the appName, and that names the folder under HOME's .config where native-bridge.json is
// expected. With the name Norva the search ends at .config/Norva/native-bridge.json, which this
// test never creates.
TEST(RunHost, MissingPublishedFileMeansTheAppIsNotRunning) {
  TempDir dir;
  auto fake = started_by_chrome();
  fake.add_file(dir / "bin/norva-native-host", 0);
  // The pid is the host's own, so this places its program in the temporary folder. The program
  // exists only in the fake, whereas the folder and the JSON file below are real.
  fake.run(fake.pid, dir / "bin/norva-native-host");
  std::filesystem::create_directories(dir / "bin");
  { std::ofstream(dir / "bin/native-host.json") << R"({"appName":"Norva"})"; }
  // An empty NORVA_NATIVE_BRIDGE counts as unset, so the search goes on to the files.
  MapEnvironment env{{"HOME", dir.path()}, {"NORVA_NATIVE_BRIDGE", ""}};
  auto run = run_in_process({"norva-native-host", "chrome-extension://abc/"}, env, fake);
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.frames, std::vector<std::string>{
                            status_frame(STATUS_APP_NOT_RUNNING, MESSAGE_APP_NOT_RUNNING)});
  EXPECT_EQ(run.diagnostics, "norva-native-host: no bridge address: " +
                                 (dir / ".config/Norva/native-bridge.json") + " doesn't exist\n");
}

// ---- the built program ------------------------------------------------------------------------

HostRun run_program(const std::vector<std::string>& args, std::vector<std::string> env,
                    const std::string& program = NORVA_TEST_NATIVE_HOST_PATH) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  // The child gets only the listed variables plus PATH and HOME, so a switch set in the
  // developer's shell can't change the result.
  Child child(program, argv, host_env(std::move(env)));
  child.close_in();
  HostRun run;
  while (auto frame = receive_frame(child.out())) run.frames.push_back(*frame);
  // Both streams are read to their end before the wait, because a child blocked on a full pipe
  // would never exit.
  run.diagnostics = child.read_err();
  run.code = child.wait();
  return run;
}

// The parent of the started host is this test program, which is no browser. None of the four
// settings is the exact value 1, so none turns the switch on; the bridge address is never tried,
// or the status would be that of an app that isn't running.
TEST(NativeHostProgram, RefusesACallerThatIsNoBrowser) {
  const std::string me = std::filesystem::read_symlink("/proc/self/exe").string();
  for (const char* setting : {"", "true", "yes", "01"}) {
    std::vector<std::string> env;
    // The empty setting stands for a variable that is left out altogether, not for one set to
    // nothing.
    if (*setting) env.push_back(std::string("NORVA_NATIVE_HOST_TRUST_ANY_CALLER=") + setting);
    auto run = run_program({"--bridge", "/nonexistent.sock"}, env);
    EXPECT_EQ(run.code, 1) << setting;
    EXPECT_EQ(run.frames, std::vector<std::string>{
                              status_frame(STATUS_UNTRUSTED_CALLER, MESSAGE_UNTRUSTED_CALLER)});
    const std::string prefix = fmt::format(
        "norva-native-host: refusing to relay for pid {} ({}): its executable satisfies none of "
        "the 2 expected "
        "requirements: it isn't \"/opt/google/chrome/chrome\"",
        ::getpid(), me);
    EXPECT_TRUE(run.diagnostics.starts_with(prefix)) << run.diagnostics;
    // A single line means that the refusal is all that was logged, with no extra line about the
    // switch.
    EXPECT_EQ(std::count(run.diagnostics.begin(), run.diagnostics.end(), '\n'), 1)
        << run.diagnostics;
  }
}

TEST(NativeHostProgram, ShippedBuildIgnoresTheSwitch) {
  // Its own signature can't be verified here, so the switch never makes it trust a caller.
  auto run = run_program({"--bridge", "/nonexistent.sock"},
                         {"NORVA_NATIVE_HOST_TRUST_ANY_CALLER=1"}, NORVA_TEST_RELEASE_HOST_PATH);
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.frames, std::vector<std::string>{
                            status_frame(STATUS_UNTRUSTED_CALLER, MESSAGE_UNTRUSTED_CALLER)});
}

TEST(NativeHostProgram, DeveloperBuildHonoursTheSwitch) {
  if (!NORVA_TEST_NATIVE_HOST_DEVELOPER_BUILD)
    GTEST_SKIP() << "norva-native-host isn't a developer build";
  // The missing address after --bridge is reported only once the caller has been let through, so
  // this status shows that the switch worked.
  auto run = run_program({"--bridge"}, {"NORVA_NATIVE_HOST_TRUST_ANY_CALLER=1"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.frames, std::vector<std::string>{
                            status_frame(STATUS_NOT_CONFIGURED, "--bridge needs an address")});
  EXPECT_TRUE(
      run.diagnostics.starts_with("norva-native-host: NORVA_NATIVE_HOST_TRUST_ANY_CALLER is set "
                                  "and this host isn't Merivane's (it is a "
                                  "developer build), so relaying for an unverified caller, pid "))
      << run.diagnostics;

  // Without --bridge or the variable, the search needs native-host.json beside the program.
  const std::string beside =
      std::filesystem::path(NORVA_TEST_NATIVE_HOST_PATH).parent_path() / "native-host.json";
  // This expects that no native-host.json lies in the build folder; if one did, the search would
  // go further and end in another message.
  run = run_program({}, {"NORVA_NATIVE_HOST_TRUST_ANY_CALLER=1", "NORVA_NATIVE_BRIDGE="});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.frames,
            std::vector<std::string>{status_frame(
                STATUS_NOT_CONFIGURED, "can't read " + beside + ": No such file or directory")});
}

}  // namespace
}  // namespace norva::native_host
