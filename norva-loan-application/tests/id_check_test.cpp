// Identity checks: the service address rule and the check record with its texts and the
// notebook's current check.
#include <gtest/gtest.h>

#include "norva-chat/testing/scripted_host.hpp"
#include "norva-connectors/testing/test_connector_host.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-loan-application/src/id_check/client.hpp"
#include "norva-loan-application/src/id_check/host_rule.hpp"
#include "norva-loan-application/src/id_check/record.hpp"
#include "norva-loan-application/testing/lending_chat.hpp"

namespace norva::loan_application {
namespace {

// Runs check_incode_host over whole addresses, each next to the answer it must give. The accepted
// ones fix what is allowed: a listed domain itself or a name below it, letters of the host in
// either case, and a path, query or fragment after it.
TEST(IdCheckHost, TheServiceAddressRule) {
  const IdCheckDomains domains = {"idcheck.test", "idcheck-eu.test"};
  // The scheme must be lower-case https, and a port, a user part, a trailing dot or an empty label
  // refuses the address. A domain matches only as whole labels at the end of the host:
  // api.idcheck.test passes, while evilidcheck.test lacks the dot before the domain and
  // idcheck.test.evil.test ends in another one.
  const std::pair<std::string_view, bool> cases[] = {
      {"https://idcheck.test", true},
      {"https://api.idcheck.test/omni", true},
      {"https://my-tenant.idcheck-eu.test/path?q=1#f", true},
      {"https://API.IdCheck.TEST", true},
      {"HTTPS://api.idcheck.test", false},
      {"http://api.idcheck.test", false},
      {"https://api.idcheck.test:443", false},
      {"https://user@api.idcheck.test", false},
      {"https://api.idcheck.test.", false},
      {"https://evilidcheck.test", false},
      {"https://idcheck.test.evil.test", false},
      {"https://.idcheck.test", false},
      {"https://a..idcheck.test", false},
      {"https://", false},
      {"https://127.0.0.1", false},
  };
  for (const auto& [address, accepted] : cases) {
    EXPECT_EQ(check_incode_host(address, domains), accepted) << address;
  }
  // With no domains, nothing passes.
  EXPECT_FALSE(check_incode_host("https://idcheck.test", IdCheckDomains{}));
}

// Each case lays its changes over a full set of settings and reads them with read_incode_settings.
// The three kinds of result (no backend, a LendingError, a checked address) are folded into one
// string, so a single comparison covers them.
TEST(IdCheckSettings, TheSettingsTable) {
  const std::string domain(built_id_check_domains()[0]);
  // The addresses below are built on this domain, so without one the accepted cases could not be
  // formed.
  if (domain.empty()) GTEST_SKIP() << "no identity-check domains are built in";
  // Expected when the key is there but another of the four settings is blank.
  const std::string not_fully =
      "The credit union's ID check is not fully set up; staff can finish the application.";
  // Expected when all four are filled in but a value is refused, such as a plain http address or a
  // control character.
  const std::string not_correctly =
      "The credit union's ID check is not set up correctly; staff can finish the application.";
  using Settings = std::map<std::string, std::string, std::less<>>;
  // Reserved characters in the client id are deliberate: they must come back unescaped, since
  // escaping belongs to building the request URL.
  const Settings full = {{"incode_api_key", "k"},
                         {"incode_api_url", "https://api." + domain + "///"},
                         {"incode_client_id", "a&b c#d"},
                         {"incode_flow_id", "f"}};
  struct Case {
    const char* name;
    Settings changes;
    std::string outcome;  // "not set up", a failure, or the checked address
    // Swaps in the test rule for loopback addresses; otherwise the host keeps the rule it ships
    // with.
    bool loopback = false;
  };
  // The key decides first: three spaces count as no key and give "not set up", whereas a key with
  // the others blank is a failure. Trailing slashes are cut from the address, also after a path,
  // so "/v2/" becomes "/v2".
  const Case cases[] = {
      {"all four, trailing slashes", {}, "https://api." + domain},
      {"a key of spaces", {{"incode_api_key", "   "}}, "not set up"},
      {"the key alone",
       {{"incode_api_url", ""}, {"incode_client_id", ""}, {"incode_flow_id", ""}},
       not_fully},
      {"a blank flow id", {{"incode_flow_id", " "}}, not_fully},
      {"a path after the host",
       {{"incode_api_url", "https://api." + domain + "/v2/"}},
       "https://api." + domain + "/v2"},
      {"plain http", {{"incode_api_url", "http://api." + domain}}, not_correctly},
      {"the shipped rule refuses loopback",
       {{"incode_api_url", "https://127.0.0.1:8443"}},
       not_correctly},
      {"the test rule takes loopback with a port",
       {{"incode_api_url", "https://127.0.0.1:8443/"}},
       "https://127.0.0.1:8443",
       true},
      {"but not without one", {{"incode_api_url", "https://127.0.0.1"}}, not_correctly, true},
      {"a control character in the client id", {{"incode_client_id", "a\x01b"}}, not_correctly},
  };
  for (const Case& c : cases) {
    testing::LendingChat chat;
    if (c.loopback) chat.lending->id_check_hosts = testing::loopback_id_check_hosts();
    auto connectors = std::make_shared<connectors::testing::TestConnectorHost>();
    connectors->settings = full;
    // Overwrites the entry instead of erasing it, so the blank cases test a setting that is
    // present but empty.
    for (const auto& [key, value] : c.changes) connectors->settings[key] = value;
    chat.host->provide<connectors::ConnectorHost>(connectors);
    std::string got;
    try {
      const std::optional<IdCheckBackend> backend = read_incode_settings(chat.context);
      got = backend ? backend->settings.api_url : "not set up";
      if (backend) {
        EXPECT_EQ(backend->provider(), "incode");
        EXPECT_EQ(backend->settings.client_id, "a&b c#d");
      }
    } catch (const LendingError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, c.outcome) << c.name;
  }
  testing::LendingChat chat;
  auto connectors = std::make_shared<connectors::testing::TestConnectorHost>();
  chat.host->provide<connectors::ConnectorHost>(connectors);
  // The same connector host is filled in after this call, so the second answer shows that the
  // settings are read anew each time.
  EXPECT_FALSE(id_check_configured(chat.context));
  connectors->settings = full;
  EXPECT_TRUE(id_check_configured(chat.context));
}

TEST(IdCheckRecord, ItsFormAndTexts) {
  const IdCheck pending{"incode",
                        "abc-1",
                        "https://idcheck.test/x",
                        IdCheckStatus::Pending,
                        std::nullopt,
                        "2026-03-01T10:00:00+00:00"};
  // The stored text has a fixed key order and writes a missing reason as null.
  EXPECT_EQ(write_id_check(pending),
            R"({"provider":"incode","reference":"abc-1","link":"https://idcheck.test/x",)"
            R"("status":"pending","reason":null,"startedAt":"2026-03-01T10:00:00+00:00"})");
  // Reading is looser than writing: keys come in another order, the unknown "extra" is skipped and
  // an absent reason becomes nullopt.
  EXPECT_EQ(
      read_id_check(
          R"({"extra":1,"startedAt":"s","status":"failed","link":"l","reference":"r","provider":"dev"})"),
      (IdCheck{"dev", "r", "l", IdCheckStatus::Failed, std::nullopt, "s"}));
  // A record may also be an array, its values in the order in which write_id_check puts the keys.
  EXPECT_EQ(read_id_check(R"(["dev","r","l","passed",null,"s"])").status, IdCheckStatus::Passed);
  // Refused in turn: an array of five values instead of six, a status outside the known ones, and
  // JSON that is neither object nor array. The object's absent reason is not the cause, as the
  // read above shows.
  for (const std::string_view bad : {R"(["dev","r","l","passed",null])",
                                     R"({"provider":"dev","reference":"r","link":"l",)"
                                     R"("status":"done","startedAt":"s"})",
                                     R"("x")"}) {
    EXPECT_THROW(read_id_check(bad), json::Error) << bad;
  }
  IdCheck failed = pending;
  failed.status = IdCheckStatus::Failed;
  failed.reason = "The check needs a staff review.";
  EXPECT_EQ(json::to_string(id_check_status_json(failed)),
            R"({"reason":"The check needs a staff review.","status":"failed"})");
  EXPECT_EQ(describe_id_check(IdCheckStatus::Expired),
            "The member's ID check expired before it was finished.");
}

TEST(IdCheckRecord, TheNotebooksCurrentCheck) {
  testing::LendingChat chat;
  EXPECT_EQ(load_latest_id_check(chat.context), std::nullopt);
  // Every artifact gets the same "idCheck" reference, so the r1, r2 and r3 told apart below can
  // only come from the content.
  auto seed = [&](std::string id, std::string created, std::optional<std::string> text) {
    std::optional<chat::Bytes> content;
    if (text) content = chat::Bytes(text->begin(), text->end());
    chat.host->seed_artifact("chat-1", chat::testing::ScriptedArtifact{std::move(id),
                                                                       std::string(kIdCheckKind),
                                                                       "application/json",
                                                                       std::move(created),
                                                                       std::move(content),
                                                                       {{"idCheck", "r"}}});
  };
  seed("older", "2026-03-01T10:00:01.000Z",
       R"({"provider":"dev","reference":"r1","link":"l","status":"passed","startedAt":"s"})");
  seed("newer", "2026-03-01T10:00:02.000Z",
       R"({"provider":"dev","reference":"r2","link":"l","status":"pending","startedAt":"s"})");
  // The later creation time wins, even though the older check passed and this one is still
  // pending.
  EXPECT_EQ(load_latest_id_check(chat.context)->reference, "r2");
  seed("unreadable", "2026-03-01T10:00:03.000Z",
       R"({"provider":"dev","reference":"r3","link":"l","status":"odd","startedAt":"s"})");
  // An unreadable newest artifact gives no check at all; the lookup does not fall back to r2.
  EXPECT_EQ(load_latest_id_check(chat.context), std::nullopt);
}

}  // namespace
}  // namespace norva::loan_application
