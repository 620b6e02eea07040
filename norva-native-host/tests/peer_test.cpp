/*
 * Tests the decisions about who may talk to whom: the program that launched the host, the process
 * at the other end of a socket, and the switch that lets an unverified caller through. The checks
 * return a PeerCheck, which holds either a Peer or a Refused with a reason and the peer as far as
 * it was identified. Most expectations compare whole texts, so a change of wording shows up here.
 * A FakeProcessInfo supplies credentials, parents, files and errors, with uid 1000 as the current
 * user, and the tests alter it to reach one branch after another.
 */
#include <sys/stat.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "norva-native-host/src/caller.hpp"
#include "norva-native-host/src/peer.hpp"
#include "norva-platform/src/peer_trust.hpp"
#include "norva-platform/tests/peer_fake_process_info.hpp"

namespace norva::native_host {
namespace {

using platform::ExecutableRequirement;
using platform::PeerTrustSettings;
using platform::testing::FakeProcessInfo;

// Gives the refusal inside a check, or a static placeholder if it passed, so that a wrong pass
// shows as a text mismatch instead of an exception. The reference may point into a temporary
// PeerCheck, so use it within the same expression and don't keep it.
const Refused& refused(const PeerCheck& check) {
  static const Refused none{"(it passed)", {}};
  const auto* r = std::get_if<Refused>(&check);
  return r != nullptr ? *r : none;
}

TEST(Peer, Texts) {
  // The parentheses around Peer{...} are needed: the preprocessor would otherwise take the comma
  // inside the braces for one between macro arguments.
  EXPECT_EQ((Peer{"/opt/google/chrome/chrome", 12}).text(), "pid 12 (/opt/google/chrome/chrome)");
  EXPECT_EQ((Peer{std::nullopt, 12}).text(), "pid 12");
  EXPECT_EQ((Peer{"/usr/bin/x", std::nullopt}).text(), "/usr/bin/x");
  EXPECT_EQ(Peer{}.text(), "an unidentified process");
  EXPECT_EQ(refuse(Peer{std::nullopt, 7}, "no").text(), "pid 7: no");
}

TEST(CallerTable, ChromeThenEdgeWithTheirColumns) {
  ASSERT_EQ(CALLER_TABLE.size(), 2u);
  EXPECT_EQ(CALLER_TABLE[0].name, "Chrome");
  EXPECT_EQ(CALLER_TABLE[0].windows_executable, "chrome.exe");
  EXPECT_EQ(CALLER_TABLE[0].windows_signer.publisher, "Google LLC");
  EXPECT_TRUE(
      CALLER_TABLE[0].code_requirement.starts_with(R"((identifier "com.google.Chrome" or )"));
  EXPECT_TRUE(
      CALLER_TABLE[0].code_requirement.ends_with(R"(certificate leaf[subject.OU] = "EQHXZ8M8AV")"));
  EXPECT_EQ(CALLER_TABLE[1].name, "Edge");
  EXPECT_EQ(CALLER_TABLE[1].windows_executable, "msedge.exe");
  EXPECT_EQ(CALLER_TABLE[1].windows_signer.publisher, "Microsoft Corporation");
  EXPECT_TRUE(
      CALLER_TABLE[1].code_requirement.ends_with(R"(certificate leaf[subject.OU] = "UBF8T346G9")"));
  for (const auto& row : CALLER_TABLE) {
    // On Windows the rows are pinned by publisher alone, without a key usage or thumbprints.
    EXPECT_FALSE(row.windows_signer.extended_key_usage.has_value());
    EXPECT_TRUE(row.windows_signer.thumbprints.empty());
    // Ties the two tables together: the row's name is also the key under which the settings give
    // the launcher's paths.
    EXPECT_FALSE(PeerTrustSettings{}.launcher_requirement(row.name).paths.empty()) << row.name;
  }
  // The maker's requirement is the Chrome row from "anchor apple generic" on, with the maker's
  // team.
  EXPECT_EQ(OWN_REQUIREMENT.size(), 172u);
  const auto chrome = CALLER_TABLE[0].code_requirement;
  EXPECT_EQ(OWN_REQUIREMENT.substr(0, 160),
            chrome.substr(chrome.find("anchor apple generic"), 160));
  EXPECT_EQ(NATIVE_HOST_REQUIREMENT.size(), 220u);
}

// Descriptor 3 is just a number here, since the fake supplies the answers. The user check never
// looks up an executable, so even a peer that passes has no path.
TEST(CheckPeerUid, SameUserPassesOtherUserAndFailuresRefuse) {
  FakeProcessInfo fake;
  fake.credentials = {1000, 4321};
  EXPECT_EQ(std::get<Peer>(check_peer_uid(3, fake)), (Peer{std::nullopt, 4321}));

  fake.credentials = {1001, 4321};
  EXPECT_EQ(refused(check_peer_uid(3, fake)).text(),
            "pid 4321: it runs as uid 1001, not this user (1000)");
  // Without a pid the uid alone still decides; the text then falls back to an unidentified
  // process. The server check gives the same refusal as the plain user check.
  fake.credentials = {1001, std::nullopt};
  EXPECT_EQ(refused(check_socket_server(3, fake)).text(),
            "an unidentified process: it runs as uid 1001, not this user (1000)");

  // Once the credentials can't be read, nothing is known of the peer, so the refusal names none
  // and carries the system's error text.
  fake.credentials_errno = ENOTSOCK;
  EXPECT_EQ(refused(check_peer_uid(3, fake)).text(),
            "an unidentified process: can't read its credentials: Socket operation on non-socket");
}

// A machine with Chrome and Edge installed where they belong.
FakeProcessInfo browsers_installed() {
  FakeProcessInfo fake;
  fake.add_file("/opt/google/chrome/chrome");
  fake.add_file("/opt/microsoft/msedge/msedge");
  fake.add_file("/usr/bin/bash");
  return fake;
}

// One matching row is enough, and the peer that comes back carries both the path and the pid of
// the parent.
TEST(CheckLauncher, AcceptsEitherBrowserRow) {
  for (const char* browser : {"/opt/google/chrome/chrome", "/opt/microsoft/msedge/msedge"}) {
    FakeProcessInfo fake = browsers_installed();
    fake.run(4242, browser);
    auto check = check_launcher(CALLER_TABLE, PeerTrustSettings{}, fake);
    ASSERT_TRUE(std::holds_alternative<Peer>(check)) << refused(check).text();
    EXPECT_EQ(std::get<Peer>(check), (Peer{browser, 4242}));
  }
}

// Within one requirement the allowed paths are joined by "or"; the reasons of different
// requirements are joined by semicolons, in table order.
TEST(CheckLauncher, RefusesOtherProgramsWithEveryDistinctReason) {
  FakeProcessInfo fake = browsers_installed();
  fake.run(4242, "/usr/bin/bash");
  EXPECT_EQ(
      refused(check_launcher(CALLER_TABLE, PeerTrustSettings{}, fake)).text(),
      "pid 4242 (/usr/bin/bash): its executable satisfies none of the 2 expected requirements: "
      R"(it isn't "/opt/google/chrome/chrome" or "/opt/google/chrome-beta/chrome" or )"
      R"("/opt/google/chrome-unstable/chrome" or "/opt/google/chrome-canary/chrome"; )"
      R"(it isn't "/opt/microsoft/msedge/msedge" or "/opt/microsoft/msedge-beta/msedge" or )"
      R"("/opt/microsoft/msedge-dev/msedge")");

  // The same reason twice appears once; the count is still that of the requirements.
  const ExecutableRequirement same{{"/opt/google/chrome/chrome"}, true};
  // Two equal requirements give the same reason twice. It is printed once, yet the message still
  // says 2.
  const ExecutableRequirement twice[] = {same, same};
  EXPECT_EQ(
      refused(check_process_signature(twice, fake)).reason,
      R"(its executable satisfies none of the 2 expected requirements: it isn't "/opt/google/chrome/chrome")");
}

TEST(CheckLauncher, RefusesABrowserFileThatAUserCouldHaveReplaced) {
  FakeProcessInfo fake = browsers_installed();
  // The folder, not the browser file, belongs to uid 1000, and whoever owns the folder can swap
  // the file. The path itself matches, so the first row complains of the owner while the second
  // still complains of the path.
  fake.files["/opt/google/chrome"].owner = 1000;
  fake.run(4242, "/opt/google/chrome/chrome");
  EXPECT_EQ(
      refused(check_launcher(CALLER_TABLE, PeerTrustSettings{}, fake)).reason,
      R"(its executable satisfies none of the 2 expected requirements: "/opt/google/chrome" isn't owned by root; )"
      R"(it isn't "/opt/microsoft/msedge/msedge" or "/opt/microsoft/msedge-beta/msedge" or "/opt/microsoft/msedge-dev/msedge")");
}

TEST(CheckLauncher, ParentThatExitedOrChangesIsRefused) {
  FakeProcessInfo orphan = browsers_installed();
  // An orphan is handed to pid 1, so that parent means the real launcher is gone. The check stops
  // there; if it went on to ask for the executable, the error set below would change the reason.
  orphan.parents = {1};
  orphan.process_errnos[1] = EACCES;  // would fail, but is never asked
  EXPECT_EQ(refused(check_launcher(CALLER_TABLE, PeerTrustSettings{}, orphan)).text(),
            "pid 1: its parent had already exited");

  FakeProcessInfo changed = browsers_installed();
  changed.run(4242, "/opt/google/chrome/chrome");
  // The parent is read twice, and the fake answers 4242 first and 1 afterwards. The second reading
  // catches a launcher that exited while its executable was being checked, when its pid could
  // already belong to another process.
  changed.parents = {4242, 1};
  EXPECT_EQ(
      refused(check_launcher(CALLER_TABLE, PeerTrustSettings{}, changed)).text(),
      "pid 4242 (/opt/google/chrome/chrome): it exited during the check (the parent is now pid 1)");

  FakeProcessInfo gone = browsers_installed();
  // The parent is known but its executable can't be read, which is a refusal too, not a pass.
  gone.process_errnos[4242] = ENOENT;
  EXPECT_EQ(refused(check_launcher(CALLER_TABLE, PeerTrustSettings{}, gone)).text(),
            "pid 4242: the system can't tell its executable: No such file or directory");
}

TEST(CheckSocketClient, RequiresTheInstalledHostUnlessTrustingUnsignedHosts) {
  FakeProcessInfo fake;
  fake.add_file("/opt/Norva/norva-native-host");
  // The copy has the right file name but another path and owner; the path alone is enough to
  // refuse it.
  fake.add_file("/tmp/norva-native-host", 1000);  // a copy
  const auto host = PeerTrustSettings{}.native_host_requirement();

  fake.run(4321, "/opt/Norva/norva-native-host");
  EXPECT_EQ(std::get<Peer>(check_socket_client(3, host, false, fake)),
            (Peer{"/opt/Norva/norva-native-host", 4321}));

  fake.run(4321, "/tmp/norva-native-host");
  EXPECT_EQ(
      refused(check_socket_client(3, host, false, fake)).text(),
      R"(pid 4321 (/tmp/norva-native-host): its executable doesn't satisfy executable "/opt/Norva/norva-native-host": )"
      R"(it isn't "/opt/Norva/norva-native-host")");
  // Trusting unsigned hosts checks the user alone and leaves the path out.
  EXPECT_EQ(std::get<Peer>(check_socket_client(3, host, true, fake)), (Peer{std::nullopt, 4321}));

  // Root gets no exception: the uid must equal the current user's, even when unsigned hosts are
  // trusted.
  fake.credentials = {0, 4321};
  EXPECT_EQ(refused(check_socket_client(3, host, true, fake)).reason,
            "it runs as uid 0, not this user (1000)");

  // The user matches here, so the refusal comes from the missing pid, without which there is no
  // executable to look up.
  fake.credentials = {1000, std::nullopt};
  EXPECT_EQ(refused(check_socket_client(3, host, false, fake)).text(),
            "an unidentified process: the system didn't give its process id");
}

// The kind matters to the caller check below: Undetermined keeps the switch without effect, while
// NotMakerSigned lets it work.
TEST(OwnSignature, UndeterminedUnlessADeveloperBuild) {
  auto release = check_own_signature(OWN_REQUIREMENT, false);
  EXPECT_EQ(release.kind, OwnSignature::Kind::Undetermined);
  auto developer = check_own_signature(OWN_REQUIREMENT, true);
  EXPECT_EQ(developer.kind, OwnSignature::Kind::NotMakerSigned);
  EXPECT_EQ(developer.text, "it is a developer build");
}

// Runs caller::check with a launcher that is always refused and varies the switch and the host's
// own signature. Only the switch together with NotMakerSigned passes, and each case with the
// switch on logs exactly one line.
TEST(CallerCheck, SwitchHonouredOnlyByAHostKnownNotToBeTheMakers) {
  const Refused launcher_refused{"its executable satisfies none of the 2 expected requirements: x",
                                 {"/usr/bin/bash", 9}};
  struct Case {
    bool trust;
    std::optional<OwnSignature> own;  // none: must not be asked
    bool passes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {false, std::nullopt, false, {}},
      {true,
       OwnSignature{OwnSignature::Kind::MakerSigned, ""},
       false,
       {"ignoring NORVA_NATIVE_HOST_TRUST_ANY_CALLER: this host is Merivane-signed"}},
      {true,
       OwnSignature{OwnSignature::Kind::NotMakerSigned, "it is a developer build"},
       true,
       {"NORVA_NATIVE_HOST_TRUST_ANY_CALLER is set and this host isn't Merivane's (it is a "
        "developer build), so "
        "relaying for an unverified caller, pid 9 (/usr/bin/bash): its executable satisfies none "
        "of the 2 expected "
        "requirements: x"}},
      {true,
       OwnSignature{OwnSignature::Kind::Undetermined,
                    "this system has no code-signature service to ask"},
       false,
       {"ignoring NORVA_NATIVE_HOST_TRUST_ANY_CALLER: can't tell whether this host is "
        "Merivane-signed: this system "
        "has no code-signature service to ask"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    caller::Checks checks{
        [&]() -> PeerCheck { return launcher_refused; },
        [&] {
          // The question about the signature is allowed only with the switch on. If it comes
          // anyway, the failure is recorded and a fallback value lets the remaining cases run.
          EXPECT_TRUE(c.own.has_value()) << "own signature asked with the switch off";
          return c.own.value_or(OwnSignature{OwnSignature::Kind::Undetermined, ""});
        },
    };
    auto result = caller::check(c.trust, checks, [&](const std::string& l) { lines.push_back(l); });
    EXPECT_EQ(std::holds_alternative<Peer>(result), c.passes);
    if (c.passes) {
      // Passing through the switch returns the peer that was refused, so the caller can still be
      // named.
      EXPECT_EQ(std::get<Peer>(result), launcher_refused.peer);
    }
    EXPECT_EQ(lines, c.lines);
  }

  // A launcher that passes needs no switch and no own-signature question.
  caller::Checks good{[] {
                        return PeerCheck(Peer{"/opt/google/chrome/chrome", 5});
                      },
                      []() -> OwnSignature { throw std::logic_error("asked"); }};
  EXPECT_TRUE(std::holds_alternative<Peer>(caller::check(true, good, [](const std::string&) {})));
}

}  // namespace
}  // namespace norva::native_host
