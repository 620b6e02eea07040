#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "norva-platform/src/keychain.hpp"
#include "norva-platform/src/secret_service.hpp"
#include "norva-platform/tests/child_process.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

using norva::platform::Keychain;
using norva::platform::KeychainError;
using norva::platform::KeychainErrorKind;
using norva::platform::KeychainOp;
using norva::platform::MemoryKeychain;

namespace {

// What every keychain backend does, checked on items under services that start with `prefix`
// (so a real keychain's other items are never touched).
void check_keychain_contract(Keychain& keychain, const std::string& prefix) {
  const std::string service = prefix + "svc";
  const std::string other_service = prefix + "svc-other";
  SCOPED_TRACE(service);

  EXPECT_EQ(keychain.read_secret(service, "acct"), std::nullopt);
  EXPECT_FALSE(keychain.delete_secret(service, "acct"));

  keychain.write_secret(service, "acct", "first");
  EXPECT_EQ(keychain.read_secret(service, "acct"), "first");
  keychain.write_secret(service, "acct", "second");  // replaces, never adds a twin
  EXPECT_EQ(keychain.read_secret(service, "acct"), "second");

  // Items are told apart by both names.
  EXPECT_EQ(keychain.read_secret(service, "acct2"), std::nullopt);
  EXPECT_EQ(keychain.read_secret(other_service, "acct"), std::nullopt);
  keychain.write_secret(other_service, "acct", "elsewhere");
  EXPECT_EQ(keychain.read_secret(service, "acct"), "second");

  // Any UTF-8 text survives as it is, the empty text and a long JSON map included.
  const std::string texts[] = {"", "päss wörd ✓ \"quoted\" \\ \n tab\t", std::string(4096, 'x'),
                               R"({"norva-api-key":"sk-1","dci_api_key":"k"})"};
  for (const std::string& text : texts) {
    keychain.write_secret(service, "text", text);
    EXPECT_EQ(keychain.read_secret(service, "text"), text);
  }

  EXPECT_TRUE(keychain.delete_secret(service, "acct"));
  EXPECT_EQ(keychain.read_secret(service, "acct"), std::nullopt);
  EXPECT_FALSE(keychain.delete_secret(service, "acct"));
  EXPECT_EQ(keychain.read_secret(other_service, "acct"), "elsewhere");
  EXPECT_TRUE(keychain.delete_secret(other_service, "acct"));
  EXPECT_TRUE(keychain.delete_secret(service, "text"));
}

KeychainErrorKind kind_of_read_failure(const Keychain& keychain) {
  try {
    (void)keychain.read_secret("svc", "acct");
  } catch (const KeychainError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "read did not fail";
  return KeychainErrorKind::Other;
}

TEST(MemoryKeychain, FollowsTheKeychainContract) {
  MemoryKeychain keychain;
  check_keychain_contract(keychain, "memory-");
}

TEST(MemoryKeychain, ArmedFailuresMatchTheirOperationAndItem) {
  MemoryKeychain keychain;
  keychain.put("svc", "acct", "secret");
  keychain.fail_with(
      std::make_exception_ptr(KeychainError(KeychainErrorKind::AccessDenied, "denied")),
      KeychainOp::Read, MemoryKeychain::Item{"svc", "acct"});
  EXPECT_EQ(kind_of_read_failure(keychain), KeychainErrorKind::AccessDenied);
  EXPECT_EQ(keychain.read_secret("svc", "other"), std::nullopt);  // another item
  keychain.write_secret("svc", "acct", "new");                    // another operation
  EXPECT_EQ(keychain.peek("svc", "acct"), "new");

  keychain.fail_with(std::make_exception_ptr(std::runtime_error("other")));
  EXPECT_THROW(keychain.delete_secret("svc", "other"), std::runtime_error);
  keychain.clear_failure();
  EXPECT_EQ(keychain.read_secret("svc", "acct"), "new");
  EXPECT_EQ(keychain.reads(), 3);
  EXPECT_EQ(keychain.writes(), 1);
  EXPECT_EQ(keychain.deletes(), 1);
}

// Without a session bus the system keychain is the unavailable one, with today's text. The
// choice is made once per process, so it is made in a child whose bus address leads nowhere.
TEST(Keychain, SystemKeychainWithoutASessionBusIsUnavailable) {
  const int code = norva::testing::run_in_child([] {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/norva-test-bus", 1);
    std::string why_not;
    if (norva::platform::connect_secret_service(&why_not) != nullptr || why_not.empty()) return 1;
    try {
      (void)norva::platform::system_keychain().read_secret("svc", "acct");
    } catch (const KeychainError& e) {
      if (e.kind() != KeychainErrorKind::Platform) return 2;
      return e.what() == norva::platform::kNoKeychainBackend ? 0 : 3;
    }
    return 4;
  });
  EXPECT_EQ(code, 0);
}

// ---- the real Secret Service, on a private session bus ------------------------------------
//
// The test below starts `dbus-run-session`, which runs a fresh session bus for one command: a
// shell that unlocks a new GNOME Keyring (secrets component only) in a temporary HOME and then
// runs this test program again, limited to the test registered further down, which exists only
// inside that bus. Nothing of the user's own session or keyring is touched.

constexpr const char* kInsideBus = "NORVA_TEST_INSIDE_PRIVATE_SESSION_BUS";

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool on_path(const std::string& program) {
  const char* path = ::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (::access((std::filesystem::path(dir) / program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

TEST(SecretServiceKeychain, FollowsTheKeychainContractOnAPrivateSessionBus) {
  if (!on_path("dbus-run-session")) {
    GTEST_SKIP() << "no session bus can be started: dbus-run-session is not installed";
  }
  norva::testing::TempDir home;
  const std::filesystem::path runtime = home.path() / "run";
  std::filesystem::create_directory(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  const std::filesystem::path bus_marker = home.path() / "bus-started";
  const std::filesystem::path output = home.path() / "output.txt";
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();

  // The shell marks that the bus runs, starts the keyring (its password on standard input),
  // then runs the inside test. Exit code 90: the keyring did not start.
  const std::string script =
      "touch \"$NORVA_TEST_BUS_MARKER\" && "
      "printf '%s' norva-test-keyring | gnome-keyring-daemon --unlock --components=secrets "
      ">/dev/null || exit 90; "
      "exec \"$0\" --gtest_filter='SecretServiceInsidePrivateBus.*'";
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, STDOUT_FILENO);
      ::dup2(fd, STDERR_FILENO);
    }
    ::setpgid(0, 0);  // its own group, so a hung run can be ended whole
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    ::setenv("NORVA_TEST_BUS_MARKER", bus_marker.c_str(), 1);
    ::setenv(kInsideBus, "1", 1);
    ::execlp("dbus-run-session", "dbus-run-session", "--", "sh", "-c", script.c_str(), self.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Wait up to two minutes, then end the whole group.
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      FAIL() << "the private session bus run did not end in time:\n" << read_file(output);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string log = read_file(output);
  if (!std::filesystem::exists(bus_marker)) {
    GTEST_SKIP() << "no session bus can be started here:\n" << log;
  }
  ASSERT_TRUE(WIFEXITED(status)) << log;
  ASSERT_NE(WEXITSTATUS(status), 90) << "gnome-keyring-daemon did not start:\n" << log;
  EXPECT_EQ(WEXITSTATUS(status), 0) << log;
  // The inside run really ran its test (and did not, say, match no test at all).
  EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
}

// Registered only inside the private bus.
class SecretServiceInsidePrivateBus : public ::testing::Test {
 public:
  void TestBody() override {
    std::string why_not;
    std::unique_ptr<Keychain> keychain = norva::platform::connect_secret_service(&why_not);
    ASSERT_NE(keychain, nullptr) << why_not;
    check_keychain_contract(*keychain, "norva-contract-");
    // The system keychain chose the Secret Service: what it writes, the connection reads.
    norva::platform::system_keychain().write_secret("norva-contract-system", "acct", "via system");
    EXPECT_EQ(keychain->read_secret("norva-contract-system", "acct"), "via system");
    EXPECT_TRUE(keychain->delete_secret("norva-contract-system", "acct"));
    // A locked keyring refuses access; it never answers "no such item".
    keychain->write_secret("norva-contract-locked", "acct", "kept");
    ASSERT_EQ(std::system("dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                          "/org/freedesktop/secrets org.freedesktop.Secret.Service.Lock "
                          "array:objpath:/org/freedesktop/secrets/collection/login >/dev/null"),
              0);
    for (int op = 0; op < 3; ++op) {
      try {
        if (op == 0) (void)keychain->read_secret("norva-contract-locked", "acct");
        if (op == 1) keychain->write_secret("norva-contract-locked", "acct", "new");
        if (op == 2) (void)keychain->delete_secret("norva-contract-locked", "acct");
        ADD_FAILURE() << "operation " << op << " passed a locked keyring";
      } catch (const KeychainError& e) {
        EXPECT_EQ(e.kind(), KeychainErrorKind::AccessDenied) << op << ": " << e.what();
      }
    }
    // A name with a NUL character cannot be an attribute: refused, not cut short.
    try {
      (void)keychain->read_secret(std::string_view("svc\0x", 5), "acct");
      ADD_FAILURE() << "a NUL in a name was accepted";
    } catch (const KeychainError& e) {
      EXPECT_EQ(e.kind(), KeychainErrorKind::Other);
    }
  }
};

[[maybe_unused]] const bool registered_inside = [] {
  if (::getenv(kInsideBus) == nullptr) return false;
  ::testing::RegisterTest("SecretServiceInsidePrivateBus", "FollowsTheKeychainContract", nullptr,
                          nullptr, __FILE__, __LINE__,
                          []() -> ::testing::Test* { return new SecretServiceInsidePrivateBus; });
  return true;
}();

}  // namespace
