// Identity checks against a local https fake of the service, trusted through the test authority
// (named as NORVA_EXTRA_CA_FILE names it) and reached through the host's real connector HTTP path,
// with the kit's loopback rule of service addresses installed and the connector host's clocks on a
// ManualEnv: starting a check (the requests as they go out, the answers that do not give a check),
// refreshing it (spacing, failure runs, the score table, the time limits, a table that does not
// know it, settings removed, a poisoned table), and the artifact that keeps it.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-chat-host/src/outbound_http.hpp"
#include "norva-chat-host/testing/local_https.hpp"
#include "norva-chat-service/tests/agents_fixture.hpp"
#include "norva-chat/src/widgets.hpp"
#include "norva-connectors/testing/test_connector_host.hpp"
#include "norva-inference/testing/tls_proxy.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-loan-application/src/id_check/client.hpp"
#include "norva-loan-application/src/id_check/host_rule.hpp"
#include "norva-loan-application/src/id_check/record.hpp"
#include "norva-loan-application/src/id_check/refresh.hpp"
#include "norva-loan-application/src/id_check/tools.hpp"
#include "norva-loan-application/testing/lending_chat.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-sdk/src/kit_host_kind.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::loan_application {
namespace {

using std::chrono::seconds;

// What the fake service answers; the test changes it between calls.
struct ServiceScript {
  std::mutex mutex;
  int interviews = 0;
  std::string start;  // empty: {"interviewId":"iv-{n}","token":"tok-{n}"}
  int start_status = 200;
  std::string link;  // empty: this server's /flow/iv-{n}
  int status_code = 200;
  std::string status = R"({"onboardingStatus":"ONBOARDING_STARTED"})";
  std::string score = R"({"overall":{"status":"OK"}})";
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class IdCheckServiceTest : public chat_service::testing::AgentsTest {
 protected:
  // The test authority, written once for the program.
  static const std::filesystem::path& pki_dir() {
    static const norva::testing::TempDir* pki = [] {
      auto* dir = new norva::testing::TempDir();
      chat_host::testing::write_test_pki(dir->path());
      return dir;
    }();
    return pki->path();
  }

  IdCheckServiceTest() {
    {
      IdCheckHostSlot& slot = kit->slot<IdCheckHostSlot>();
      const MutexLock lock(slot.mutex);
      slot.rule = testing::loopback_id_check_hosts();
    }
    // The extra certificates as NORVA_EXTRA_CA_FILE names them; loaded for this host, since
    // another test of this program may have read the process's own bundle first.
    connectors->use_real_http(chat_host::load_extra_ca_bundle(
        platform::MapEnvironment{{"NORVA_EXTRA_CA_FILE", (pki_dir() / "ca.pem").string()}}));
    connectors->settings = {{"incode_api_key", "key-1"},
                            {"incode_api_url", server.url("/") + "//"},
                            {"incode_client_id", "a&b c#d"},
                            {"incode_flow_id", "flow-1"}};
    connectors->env.clock.set_now(std::chrono::sys_days(std::chrono::year(2026) / 3 / 1));
    host->provide<connectors::ConnectorHost>(connectors);
  }

  void routes(httplib::Server& s) {
    s.Post("/omni/start", [this](const httplib::Request&, httplib::Response& res) {
      const std::lock_guard lock(script.mutex);
      const int n = ++script.interviews;
      res.status = script.start_status;
      res.set_content(script.start.empty()
                          ? fmt::format(R"({{"interviewId":"iv-{}","token":"tok-{}"}})", n, n)
                          : script.start,
                      "application/json");
    });
    s.Get("/0/omni/onboarding-url", [this](const httplib::Request&, httplib::Response& res) {
      const std::lock_guard lock(script.mutex);
      const std::string link = script.link.empty()
                                   ? server_url("/flow/iv-" + std::to_string(script.interviews))
                                   : script.link;
      res.set_content(fmt::format(R"({{"url":"{}"}})", link), "application/json");
    });
    s.Get("/omni/get/onboarding/status", [this](const httplib::Request&, httplib::Response& res) {
      const std::lock_guard lock(script.mutex);
      res.status = script.status_code;
      res.set_content(script.status, "application/json");
    });
    s.Get("/omni/get/score", [this](const httplib::Request&, httplib::Response& res) {
      const std::lock_guard lock(script.mutex);
      res.set_content(script.score, "application/json");
    });
    // A service that repeats the headers it was sent, a line each, as its answer's one string.
    s.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      std::string heard;
      for (const auto& [name, value] : req.headers) heard += name + ": " + value + "\n";
      res.set_content(json::to_string(json::Value(heard)), "application/json");
    });
  }
  std::string server_url(const std::string& path) { return server.url(path); }

  chat::ChatContext chat(std::string notebook_id, std::optional<uint64_t> turn = std::nullopt) {
    chat::ChatContext context;
    context.host = host.get();
    context.shared_host = host;
    context.notebook_id = std::move(notebook_id);
    context.agent_key = "member-guide";
    context.turn = turn;
    return context;
  }

  // The tool's answer: its text, each block's text and the widget, a line each; or "failed: "
  // and the message.
  static std::string run(const chat::ToolHandle& tool, const chat::ChatContext& context) {
    try {
      const chat::ToolOutput out = tool->call(json::parse(R"({"ignored":true})"), context, {});
      std::string text = out.text;
      for (const auto& block : out.blocks) {
        if (const auto* t = std::get_if<inference::TextBlock>(&block)) text += "\n" + t->text;
      }
      if (out.widget) {
        text += "\n";
        chat::write_widget_json(*out.widget, text);
      }
      return text;
    } catch (const std::exception& e) {
      return std::string("failed: ") + e.what();
    }
  }

  // The notebook's "lending.id-check" artifacts: content and references.
  std::vector<std::pair<std::string, chat::ArtifactRefs>> stored(const chat::ChatContext& c) {
    std::vector<std::pair<std::string, chat::ArtifactRefs>> out;
    for (const chat::ArtifactEntry& e : c.find_artifacts()) {
      if (e.artifact_type != kIdCheckKind) continue;
      out.emplace_back(c.read_artifact_text(e.id).value_or(""), c.read_artifact_refs(e.id));
    }
    return out;
  }

  void advance(seconds s) { connectors->env.clock.advance(s); }
  size_t asked() const { return connectors->requests.size(); }

  ServiceScript script;
  chat_host::testing::LocalHttpsServer server{pki_dir(),
                                              [this](httplib::SSLServer& s) { routes(s); }};
  std::shared_ptr<chat::ChatHost> host = chat_host::make_kit_host(kit, nullptr, nullptr);
  std::shared_ptr<connectors::testing::TestConnectorHost> connectors =
      std::make_shared<connectors::testing::TestConnectorHost>();
  chat::ToolHandle create = make_create_id_check({});
  chat::ToolHandle get = make_get_id_check({});
};

TEST_F(IdCheckServiceTest, AStartSendsItsRequestsAndShowsTheCheck) {
  const chat::ChatContext c = chat(notebook("Member", {}));
  const std::string link = server.url("/flow/iv-1");
  EXPECT_EQ(run(create, c),
            "The ID check is open on the member's screen; it has not finished yet.\n"
            R"({"reason":null,"status":"pending"})"
            "\n"
            R"({"primitive":"id-check","data":{"link":")" +
                link + R"(","reference":"iv-1","status":"pending"}})");
  ASSERT_EQ(asked(), 2u);
  const std::string base = server.url("");
  const auto& start = connectors->requests[0];
  EXPECT_EQ(start.method, "POST");
  EXPECT_EQ(start.url, base + "/omni/start");
  EXPECT_EQ(start.body.value_or(""), R"({"configurationId":"flow-1","countryCode":"ALL"})");
  const std::string agent(sdk::user_agent());
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(start.headers, (Headers{{"api-version", "1.0"},
                                    {"x-api-key", "key-1"},
                                    {"user-agent", agent},
                                    {"content-type", "application/json"}}));
  const auto& onboarding = connectors->requests[1];
  EXPECT_EQ(onboarding.method, "GET");
  EXPECT_EQ(onboarding.url, base + "/0/omni/onboarding-url?clientId=a%26b%20c%23d");
  EXPECT_EQ(onboarding.headers, (Headers{{"api-version", "1.0"},
                                         {"x-api-key", "key-1"},
                                         {"user-agent", agent},
                                         {"X-Incode-Hardware-Id", "tok-1"}}));
  EXPECT_FALSE(onboarding.body);
  const auto artifacts = stored(c);
  ASSERT_EQ(artifacts.size(), 1u);
  EXPECT_EQ(artifacts[0].first, R"({"provider":"incode","reference":"iv-1","link":")" + link +
                                    R"(","status":"pending","reason":null,)"
                                    R"("startedAt":"2026-03-01T00:00:00+00:00"})");
  EXPECT_EQ(artifacts[0].second, (chat::ArtifactRefs{{"idCheck", "iv-1"}}));

  // While it is open, another call refreshes it (one status question) and starts nothing.
  advance(seconds(3));
  EXPECT_EQ(run(create, c).substr(0, 22), "The ID check is open o");
  EXPECT_EQ(asked(), 3u);
  EXPECT_EQ(connectors->requests[2].url, base + "/omni/get/onboarding/status?id=iv-1");
  EXPECT_EQ(connectors->requests[2].headers.back(),
            (std::pair<std::string, std::string>{"X-Incode-Hardware-Id", "tok-1"}));
}

TEST_F(IdCheckServiceTest, AnswersThatGiveNoCheck) {
  const std::string other_host = "https://evil.example/flow";
  struct Case {
    std::string start;
    std::string link;
    std::string failure;
  };
  const Case cases[] = {
      {R"({"interviewId":")" + std::string(65, 'a') + R"(","token":"t"})", "",
       "Incode returned no interview"},
      {R"({"interviewId":"a/b","token":"t"})", "", "Incode returned no interview"},
      {R"({"interviewId":"ok","token":7})", "", "Incode returned no session token"},
      {R"({"interviewId":"ok","token":"t"})", "http://127.0.0.1/flow",
       "Incode returned no onboarding link"},
      {R"({"interviewId":"ok","token":"t"})", other_host, "Incode returned no onboarding link"},
  };
  for (const Case& c : cases) {
    script.start = c.start;
    script.link = c.link;
    const chat::ChatContext context = chat(notebook("Member", {}));
    EXPECT_EQ(run(create, context), "failed: " + c.failure) << c.start << " " << c.link;
    EXPECT_TRUE(stored(context).empty());
  }
  // A status outside 2xx names it; a body that is not JSON fails with the reader's text.
  IncodeSettings settings{server.url(""), "k", "c", "f"};
  const chat::ChatContext c = chat(notebook("Member", {}));
  try {
    incode_send(c, settings, "GET", "/missing", std::nullopt, std::nullopt);
    ADD_FAILURE() << "no failure";
  } catch (const LendingError& e) {
    EXPECT_STREQ(e.what(), "Incode answered HTTP 404");
  }
}

// What the service repeats of a request comes back without the request's secrets: the API key,
// and the interview's session token, which travels under a name of the service's own.
TEST_F(IdCheckServiceTest, AnAnswerThatRepeatsTheRequestCarriesNoneOfItsSecrets) {
  const chat::ChatContext c = chat(notebook("Member", {}));
  const json::Value heard =
      incode_send(c, IncodeSettings{server.url(""), "api-key-0417", "c", "f"}, "GET", "/echo",
                  std::nullopt, std::string("hardware-token-0417"));
  ASSERT_TRUE(heard.is_string());
  const std::string text = heard.as_string()->str();
  EXPECT_NE(text.find("x-api-key: [redacted]\n"), std::string::npos) << text;
  EXPECT_NE(text.find("X-Incode-Hardware-Id: [redacted]\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("-0417"), std::string::npos) << text;
}

// Behind a proxy that inspects TLS (named by HTTPS_PROXY; it hands the requests to a plain twin
// of the service), a start reads the status the service answered, as it does directly.
TEST_F(IdCheckServiceTest, BehindAProxyTheServiceStatusIsRead) {
  const std::string name = "demo-api." + std::string(built_id_check_domains()[0]);
  inference::testing::TlsInspectingProxy proxy({name});
  httplib::Server plain;
  routes(plain);
  const int plain_port = plain.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { plain.listen_after_bind(); });
  while (!plain.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  norva::testing::TempDir dir;
  std::ofstream(dir.path() / "both.pem")
      << read_file(pki_dir() / "ca.pem") << proxy.authority_pem();
  connectors->use_real_http(chat_host::load_extra_ca_bundle(
      platform::MapEnvironment{{"NORVA_EXTRA_CA_FILE", (dir.path() / "both.pem").string()}}));
  connectors->environment.set("HTTPS_PROXY", proxy.url());
  script.start = R"({"interviewId":"iv-1","token":"tok-1"})";

  const chat::ChatContext c = chat(notebook("Member", {}));
  const auto start = [&](const std::string& base) {
    const json::Value body = json::parse(R"({"configurationId":"flow-1","countryCode":"ALL"})");
    try {
      return json::to_string(incode_send(c, IncodeSettings{base, "key-1", "c", "f"}, "POST",
                                         "/omni/start", body, std::nullopt));
    } catch (const std::exception& e) {
      return std::string("failed: ") + e.what();
    }
  };
  for (const int status : {200, 401, 404, 500, 302}) {
    SCOPED_TRACE(status);
    script.start_status = status;
    EXPECT_EQ(start(fmt::format("https://{}:{}", name, plain_port)), start(server.url("")));
  }
  EXPECT_FALSE(proxy.connects().empty());
  plain.stop();
  serving.join();
}

TEST_F(IdCheckServiceTest, RefreshingAPendingCheck) {
  const chat::ChatContext c = chat(notebook("Member", {}));
  ASSERT_NE(run(create, c).find("pending"), std::string::npos);
  const std::string pending =
      "The ID check is open on the member's screen; it has not finished yet. "
      R"({"reason":null,"status":"pending"})";
  // Within 3 s of the start nothing is asked... but the start did not ask about the status, so
  // the first refresh asks; a second one within 3 s does not.
  EXPECT_EQ(run(get, c), pending);
  EXPECT_EQ(asked(), 3u);
  advance(seconds(2));
  EXPECT_EQ(run(get, c), pending);
  EXPECT_EQ(asked(), 3u);
  // Failures for 119 s stay pending; "ONBOARDING_STARTED" ends a run; the first failure 120 s
  // after a run began expires the check, which is then saved and never asked about again.
  script.status_code = 500;
  advance(seconds(1));
  EXPECT_EQ(run(get, c), pending);  // the run begins
  advance(seconds(60));
  script.status_code = 200;
  EXPECT_EQ(run(get, c), pending);  // not settled: the run ends
  script.status_code = 500;
  advance(seconds(3));
  EXPECT_EQ(run(get, c), pending);  // a new run begins
  advance(seconds(119));
  EXPECT_EQ(run(get, c), pending);
  advance(seconds(3));
  const size_t before = asked();
  EXPECT_EQ(run(get, c),
            "The member's ID check expired before it was finished. "
            R"({"reason":"The ID service could not be reached; start the check again.",)"
            R"("status":"expired"})");
  EXPECT_EQ(asked(), before + 1);
  advance(seconds(10));
  EXPECT_EQ(run(get, c).substr(0, 39), "The member's ID check expired before it");
  EXPECT_EQ(asked(), before + 1);
  const auto artifacts = stored(c);
  ASSERT_EQ(artifacts.size(), 1u);
  EXPECT_NE(artifacts[0].first.find(R"("status":"expired")"), std::string::npos);
  // An expired check makes the next create start a new one with a new artifact.
  script.status_code = 200;
  EXPECT_NE(run(create, c).find(R"("reference":"iv-2")"), std::string::npos);
  EXPECT_EQ(stored(c).size(), 2u);
}

TEST_F(IdCheckServiceTest, TheScoreDecides) {
  script.status = R"({"onboardingStatus":"ONBOARDING_FINISHED"})";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"overall":{"status":"OK"}})", R"({"reason":null,"status":"passed"})"},
      {R"({"overall":{"status":"MANUAL_OK"}})", R"({"reason":null,"status":"passed"})"},
      {R"({"overall":{"status":"FAIL"}})",
       R"({"reason":"The ID and selfie could not be matched.","status":"failed"})"},
      {R"({"overall":{"status":"MANUAL_FAIL"}})",
       R"({"reason":"The ID and selfie could not be matched.","status":"failed"})"},
      {R"({"overall":{"status":"WARN"}})",
       R"({"reason":"The check needs a staff review.","status":"failed"})"},
      {R"({"score":1})", R"({"reason":null,"status":"pending"})"},
  };
  for (const auto& [score, status] : cases) {
    script.score = score;
    const chat::ChatContext c = chat(notebook("Member", {}));
    ASSERT_NE(run(create, c).find("pending"), std::string::npos);
    const std::string got = run(get, c);
    EXPECT_EQ(got.substr(got.find('{')), status) << score;
    EXPECT_EQ(stored(c).size(), 1u);
    const std::string member = status.substr(status.find("\"status\""));
    EXPECT_NE(stored(c)[0].first.find(member.substr(0, member.size() - 1)), std::string::npos)
        << score;
  }
  // A passed check is answered again by create, with its widget, without a new start.
  const size_t before = script.interviews;
  script.score = R"({"overall":{"status":"OK"}})";
  const chat::ChatContext c = chat(notebook("Member", {}));
  run(create, c);
  run(get, c);
  EXPECT_EQ(run(create, c).substr(0, 30), "The member's ID check passed.\n");
  EXPECT_EQ(script.interviews, before + 1);
}

TEST_F(IdCheckServiceTest, TimeLimitsAndChecksThisProcessDidNotStart) {
  const std::string not_in_time =
      "The member's ID check expired before it was finished. "
      R"({"reason":"The check was not finished in time.","status":"expired"})";
  // Started 1,801 s ago and never finished: expired and saved (1,800 s is not yet over).
  const chat::ChatContext late = chat(notebook("Member", {}));
  run(create, late);
  advance(seconds(1800));
  EXPECT_NE(run(get, late).find("pending"), std::string::npos);
  advance(seconds(1));
  EXPECT_EQ(run(get, late), not_in_time);
  EXPECT_NE(stored(late)[0].first.find("expired"), std::string::npos);

  // Checks of an earlier process: a pending one expires and is saved; a passed one stays.
  const auto seed = [&](const chat::ChatContext& c, std::string_view status) {
    save_id_check(c, IdCheck{"incode", "old-1", "https://x.incode.com/f",
                             status == "passed" ? IdCheckStatus::Passed : IdCheckStatus::Pending,
                             std::nullopt, "2026-02-01T00:00:00+00:00"});
  };
  const chat::ChatContext pending = chat(notebook("Member", {}));
  seed(pending, "pending");
  const size_t before = asked();
  EXPECT_EQ(run(get, pending), not_in_time);
  EXPECT_NE(stored(pending)[0].first.find("expired"), std::string::npos);
  const chat::ChatContext passed = chat(notebook("Member", {}));
  seed(passed, "passed");
  EXPECT_EQ(run(get, passed).substr(0, 29), "The member's ID check passed.");
  EXPECT_EQ(asked(), before);

  // A development check under the service backend reads expired; that answer is not saved.
  const chat::ChatContext dev = chat(notebook("Member", {}));
  save_id_check(dev, IdCheck{"dev", "0123456789abcdef0123456789abcdef", "/dev/id-check/0123",
                             IdCheckStatus::Pending, std::nullopt, "2026-02-01T00:00:00+00:00"});
  EXPECT_EQ(run(get, dev), not_in_time);
  EXPECT_NE(stored(dev)[0].first.find(R"("status":"pending")"), std::string::npos);

  // With the settings removed a passed check reads expired, while its artifact says passed.
  connectors->settings.erase("incode_api_key");
  const std::optional<IdCheck> now = poll_id_check(passed);
  ASSERT_TRUE(now);
  EXPECT_EQ(now->status, IdCheckStatus::Expired);
  EXPECT_EQ(now->reason, "The check was not finished in time.");
  EXPECT_NE(stored(passed)[0].first.find(R"("status":"passed")"), std::string::npos);
  EXPECT_EQ(run(get, passed), "ID checks are not set up for this credit union; none is needed.");
  EXPECT_EQ(run(create, passed),
            "ID checks are not set up for this credit union; carry on without one.");
  connectors->settings = {{"incode_api_key", "k"}};
  const std::string not_fully =
      "failed: The credit union's ID check is not fully set up; staff can finish the "
      "application.";
  EXPECT_EQ(run(get, passed), not_fully);
  EXPECT_EQ(run(create, passed), not_fully);
}

TEST_F(IdCheckServiceTest, OneArtifactPerCheck) {
  const std::string id = notebook("Member", {});
  IdCheck check{"incode",
                "ref-1",
                "https://x.incode.com/f",
                IdCheckStatus::Pending,
                std::nullopt,
                "2026-03-01T00:00:00+00:00"};
  save_id_check(chat(id, 4), check);
  save_id_check(chat(id, 4), check);  // the same turn: nothing written
  save_id_check(chat(id), check);     // no turn: nothing written
  auto artifacts = stored(chat(id));
  ASSERT_EQ(artifacts.size(), 1u);
  EXPECT_EQ(artifacts[0].second, (chat::ArtifactRefs{{"idCheck", "ref-1"}, {"turn", "4"}}));
  save_id_check(chat(id, 6), check);  // a later turn moves the stamp
  EXPECT_EQ(stored(chat(id))[0].second, (chat::ArtifactRefs{{"idCheck", "ref-1"}, {"turn", "6"}}));
  check.status = IdCheckStatus::Passed;
  save_id_check(chat(id), check);  // the status change rewrites the same artifact
  artifacts = stored(chat(id));
  ASSERT_EQ(artifacts.size(), 1u);
  EXPECT_NE(artifacts[0].first.find(R"("status":"passed")"), std::string::npos);
  EXPECT_EQ(load_latest_id_check(chat(id))->status, IdCheckStatus::Passed);
  // Another reference is another artifact; an empty reference matches nothing it differs from.
  check.reference = "ref-2";
  save_id_check(chat(id), check);
  check.reference = "";
  save_id_check(chat(id), check);
  check.status = IdCheckStatus::Failed;
  save_id_check(chat(id), check);
  EXPECT_EQ(stored(chat(id)).size(), 4u);
}

// A table left poisoned by a failed holder never fails a refresh: the stored check is given as
// it is, and the service is not asked; a start would fail. Exits 0 when all of that holds.
void refresh_with_a_poisoned_table() {
  testing::LendingChat chat;
  chat.lending->id_check_hosts = testing::loopback_id_check_hosts();
  auto connectors = std::make_shared<connectors::testing::TestConnectorHost>();
  connectors->settings = {{"incode_api_key", "k"},
                          {"incode_api_url", "https://127.0.0.1:9"},
                          {"incode_client_id", "c"},
                          {"incode_flow_id", "f"}};
  chat.host->provide<connectors::ConnectorHost>(connectors);
  {
    IdCheckSessionsHolder holder = lock_id_check_state();
    holder.value()["ref-1"] = IdCheckSession{};
  }
  try {
    IdCheckSessionsHolder holder = lock_id_check_state();
    throw std::runtime_error("broken");
  } catch (const std::runtime_error&) {
  }
  save_id_check(chat.context, IdCheck{"incode", "ref-1", "https://x.incode.com/f",
                                      IdCheckStatus::Pending, std::nullopt, "t"});
  const std::optional<IdCheck> check = poll_id_check(chat.context);
  bool ok = check && check->status == IdCheckStatus::Pending && connectors->requests.empty();
  try {
    IdCheckSessionsHolder holder = lock_id_check_state();
    usable_id_check_state(holder);
    ok = false;
  } catch (const LendingError& e) {
    ok = ok && std::string(e.what()) == "ID check state poisoned";
  }
  std::exit(ok ? 0 : 1);
}

// In a child process: the mark is never cleared.
TEST(IdCheckPoisonedTable, LeavesTheStoredCheckAsItIs) {
  EXPECT_EXIT(refresh_with_a_poisoned_table(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace norva::loan_application
