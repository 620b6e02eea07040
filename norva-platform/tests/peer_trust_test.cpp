/*
 * Checks which executables a requirement accepts, and the system queries that supply the facts for
 * that decision. The table test gives each case a new FakeProcessInfo, lets the case add files and
 * make process 50 run one of them, and compares the answer of requirement_failure with an expected
 * text, or with none when the process is acceptable. The SystemProcessInfo tests put the same
 * kinds of question to the real kernel about this test process, descriptors it opens and a
 * temporary folder, so they need a mounted /proc.
 */
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "norva-platform/src/peer_trust.hpp"
#include "norva-platform/src/process.hpp"
#include "norva-platform/tests/peer_fake_process_info.hpp"

namespace norva::platform {
namespace {

using testing::FakeProcessInfo;

// The order of the paths shows in the results: failure texts and text() join them with "or" in
// this order. The `true` asks for a root-owned location.
const ExecutableRequirement kChrome{{"/opt/google/chrome/chrome", "/opt/google/chrome-beta/chrome"},
                                    true};

// An empty `failure` means the process is accepted. `arrange` is a plain function pointer, so the
// lambdas in the table can't capture anything.
struct Case {
  const char* name;
  void (*arrange)(FakeProcessInfo&);
  ExecutableRequirement requirement;
  std::optional<std::string> failure;
};

// The common start of several cases. The process number must stay 50, because the loop below asks
// for the executable of 50.
void chrome_installed(FakeProcessInfo& fake) {
  fake.add_file("/opt/google/chrome/chrome");
  fake.run(50, "/opt/google/chrome/chrome");
}

TEST(RequirementFailure, DecidesByTheFileTheProcessRuns) {
  const Case cases[] = {
      {"the stable channel in place", chrome_installed, kChrome, std::nullopt},
      {"the second configured file matches",
       [](FakeProcessInfo& f) {
         // The first configured path doesn't exist in this case, which must not stop the second
         // from matching.
         f.add_file("/opt/google/chrome-beta/chrome");
         f.run(50, "/opt/google/chrome-beta/chrome");
       },
       kChrome, std::nullopt},
      {"another program",
       [](FakeProcessInfo& f) {
         chrome_installed(f);
         f.add_file("/usr/bin/python3");
         // A second run() overwrites the entry of process 50, so Chrome stays installed while the
         // process runs something else.
         f.run(50, "/usr/bin/python3");
       },
       kChrome, R"(it isn't "/opt/google/chrome/chrome" or "/opt/google/chrome-beta/chrome")"},
      {"a file replaced at the same path after the process started",
       [](FakeProcessInfo& f) {
         // run() copies the file's identity as it is now. The fake numbers inodes from 100 and
         // uses one for each of the three folders and for "/", so the process holds inode 104. The
         // second add_file uses four more for the same folders and gives the file 109, so the path
         // matches but the identity doesn't.
         chrome_installed(f);
         f.add_file("/opt/google/chrome/chrome");  // new inode at the same path
       },
       kChrome, R"(it isn't "/opt/google/chrome/chrome" or "/opt/google/chrome-beta/chrome")"},
      {"a browser file owned by a user",
       [](FakeProcessInfo& f) {
         // Only the file belongs to user 1000. The folders that add_file makes are root's, so the
         // message must name the file.
         f.add_file("/opt/google/chrome/chrome", 1000);
         f.run(50, "/opt/google/chrome/chrome");
       },
       kChrome, R"("/opt/google/chrome/chrome" isn't owned by root)"},
      {"a group-writable browser file",
       [](FakeProcessInfo& f) {
         // The owner is root here, so only the group write bit in 0775 can cause the refusal.
         f.add_file("/opt/google/chrome/chrome", 0, S_IFREG | 0775);
         f.run(50, "/opt/google/chrome/chrome");
       },
       kChrome, R"("/opt/google/chrome/chrome" can be written by users other than root)"},
      {"a folder above it writable by anyone",
       [](FakeProcessInfo& f) {
         chrome_installed(f);
         // The leading 1 is the sticky bit. It doesn't excuse a folder that everyone can write to,
         // as the expected text shows.
         f.files["/opt/google"].mode = S_IFDIR | 01777;
       },
       kChrome, R"("/opt/google" can be written by users other than root)"},
      {"a configured symbolic link is checked where it leads",
       [](FakeProcessInfo& f) {
         // The process does run the file that the configured path leads to, so the refusal comes
         // from the owner of the target, and the message names the target instead of the link.
         f.add_file("/home/u/chrome", 1000);
         f.symlinks["/opt/google/chrome/chrome"] = "/home/u/chrome";
         f.run(50, "/home/u/chrome");
       },
       kChrome, R"("/home/u/chrome" isn't owned by root)"},
      {"a location that can't be checked",
       [](FakeProcessInfo& f) {
         chrome_installed(f);
         // The fake throws EACCES when asked about this folder. A check that can't be completed
         // has to end in a refusal, not in acceptance.
         f.file_errnos["/opt/google"] = EACCES;
       },
       kChrome, R"(can't check "/opt/google": Permission denied)"},
      {"nothing configured", chrome_installed, ExecutableRequirement{{}, true},
       "no executable is configured"},
      {"a user-owned file where no root-owned location is asked",
       [](FakeProcessInfo& f) {
         // This owner and this mode are both refused in the cases above. With root_owned false,
         // running the configured file is enough.
         f.add_file("/home/u/norva-native-host", 1000, S_IFREG | 0775);
         f.run(50, "/home/u/norva-native-host");
       },
       ExecutableRequirement{{"/home/u/norva-native-host"}, false}, std::nullopt},
  };
  for (const auto& c : cases) {
    FakeProcessInfo fake;
    c.arrange(fake);
    EXPECT_EQ(requirement_failure(fake.executable_of(50), c.requirement, fake), c.failure)
        << c.name;
  }
}

TEST(PeerTrustSettings, DefaultsNameTheLinuxInstallLocations) {
  PeerTrustSettings settings;
  auto chrome = settings.launcher_requirement("Chrome");
  EXPECT_TRUE(chrome.root_owned);
  // ASSERT, because the next line indexes the list.
  ASSERT_EQ(chrome.paths.size(), 4u);
  EXPECT_EQ(chrome.paths[0], "/opt/google/chrome/chrome");
  EXPECT_EQ(settings.launcher_requirement("Edge").paths.front(), "/opt/microsoft/msedge/msedge");
  // An unlisted launcher gets an empty list, which the "nothing configured" case above shows to be
  // refused.
  EXPECT_TRUE(settings.launcher_requirement("Firefox").paths.empty());
  auto host = settings.native_host_requirement();
  EXPECT_FALSE(host.root_owned);
  EXPECT_EQ(host.text(), R"(executable "/opt/Norva/norva-native-host")");
  EXPECT_EQ(
      kChrome.text(),
      R"(executable "/opt/google/chrome/chrome" or "/opt/google/chrome-beta/chrome", in a root-owned location)");
}

TEST(SystemProcessInfo, ReadsSocketCredentialsOfTheOtherEnd) {
  int fds[2];
  // This process creates both ends, so the credentials of the other end must be its own.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  auto cred = system_process_info().peer_credentials(fds[0]);
  EXPECT_EQ(cred.uid, ::geteuid());
  EXPECT_EQ(cred.pid, static_cast<uint32_t>(::getpid()));
  ::close(fds[0]);
  ::close(fds[1]);

  // A pipe is a valid descriptor without a peer, so the failure comes from its type and not from a
  // bad number.
  int not_a_socket[2];
  ASSERT_EQ(::pipe(not_a_socket), 0);
  try {
    system_process_info().peer_credentials(not_a_socket[0]);
    ADD_FAILURE() << "credentials of a pipe";
  } catch (const ProcessError& e) {
    EXPECT_EQ(e.error_number(), ENOTSOCK);
    EXPECT_STREQ(e.what(), "Socket operation on non-socket");
  }
  ::close(not_a_socket[0]);
  ::close(not_a_socket[1]);
}

TEST(SystemProcessInfo, NamesTheExecutableOfAProcess) {
  const auto& info = system_process_info();
  auto self = info.executable_of(info.own_pid());
  ASSERT_TRUE(self.path.has_value());
  EXPECT_EQ(*self.path, std::filesystem::read_symlink("/proc/self/exe").string());
  auto st = info.file_status(*self.path);
  ASSERT_TRUE(st.has_value());
  // Both ways of reaching the file must give the same identity, since the table above tells a
  // replaced file from the running one by identity alone.
  EXPECT_EQ(st->identity, self.identity);
  EXPECT_EQ(info.parent_pid(), static_cast<int64_t>(::getppid()));

  try {
    info.executable_of(INT_MAX);  // above any pid the kernel hands out
    ADD_FAILURE() << "a process that doesn't exist";
  } catch (const ProcessError& e) {
    EXPECT_EQ(e.error_number(), ENOENT);
  }
}

TEST(SystemProcessInfo, LooksAtFilesThroughLinks) {
  const auto& info = system_process_info();
  // The process id keeps test runs that happen at the same time out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("peer-trust-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::filesystem::create_symlink("/", dir / "root-link");
  EXPECT_EQ(info.canonical_path((dir / "root-link").string()), "/");
  EXPECT_EQ(info.file_status((dir / "root-link").string())->identity,
            info.file_status("/")->identity);
  // A missing file is an ordinary answer for file_status but an error for canonical_path.
  // FakeProcessInfo keeps the same difference.
  EXPECT_EQ(info.file_status((dir / "missing").string()), std::nullopt);
  EXPECT_THROW(info.canonical_path((dir / "missing").string()), ProcessError);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace norva::platform
