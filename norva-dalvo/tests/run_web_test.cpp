// norva.run and norva.web through the script run: declared parameters and their two failure
// texts, the signed-in user, and the web fetch against a local https server (the recipe fetch
// with the test switch that reaches loopback servers): every status returned, the body decoded
// lossily, the capability report, and the host's refusal passed on.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "norva-chat-host/src/outbound_http.hpp"
#include "norva-chat-host/testing/local_https.hpp"
#include "norva-chat/testing/unscripted_host.hpp"
#include "norva-connectors/src/connector_host.hpp"
#include "norva-connectors/testing/unscripted_connector_host.hpp"
#include "norva-dalvo/tests/vocab_fixture.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-platform/src/log_line.hpp"
#include "norva-recipe-check/src/run_host.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::dalvo {
namespace {

using testing::VocabTest;

// A host whose fetch is the recipe fetch with the loopback switch, trusting the test authority.
class FetchingHost final : public chat::testing::UnscriptedChatHost,
                           public connectors::testing::UnscriptedConnectorHost {
 public:
  explicit FetchingHost(std::shared_ptr<const std::string> authority)
      : rules_(chat_host::testing::loopback_fetch_rules(std::move(authority))) {
    chat::testing::provide_unowned<connectors::ConnectorHost>(*this, *this);
  }
  connectors::HttpReply host_fetch_url(std::string_view url, std::stop_token stop) override {
    return chat_host::recipe_fetch(url, rules_, chat_host::system_resolver(), no_proxy_,
                                   platform::default_env(), std::move(stop));
  }

 private:
  chat_host::FetchRules rules_;
  platform::MapEnvironment no_proxy_;
};

class RunWebTest : public VocabTest {
 protected:
  RunWebTest() {
    std::ifstream in(pki.path() / "ca.pem");
    authority = std::make_shared<const std::string>(std::istreambuf_iterator<char>(in),
                                                    std::istreambuf_iterator<char>());
  }

  // The run's value (or failure message) and what it wrote to standard error.
  std::pair<std::string, std::string> fetch_run(std::string_view script,
                                                const recipe::RecipeRunContext& run) {
    platform::LogLineCapture lines;
    const testing::RunEnd end =
        testing::run_script(std::make_shared<FetchingHost>(authority), script, run);
    const std::string err = lines.take();
    return {end.value.value_or(testing::failure_message(end)), err};
  }

  norva::testing::TempDir pki;
  // The authority and the server's certificate, written before the server starts.
  const bool pki_written = (chat_host::testing::write_test_pki(pki.path()), true);
  std::shared_ptr<const std::string> authority;
  chat_host::testing::LocalHttpsServer server{
      pki.path(), [](httplib::SSLServer& s) {
        s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
          res.status = 404;
          res.set_content("no such loan", "text/plain");
        });
        s.Get("/latin1", [](const httplib::Request&, httplib::Response& res) {
          res.set_content(std::string("caf\xe9 \xff\xfe!"), "text/plain");
        });
      }};
};

TEST_F(RunWebTest, ParamAnswersBoundValuesNoneForAnOmittedOneAndFailsForAnUndeclaredName) {
  constexpr std::string_view kParams =
      R"(PARAMS = {"loan": {"required": False}, "term": {"required": False},
                   "people": {"type": "list", "label": "People", "columns": {"name": "Name"},
                              "required": False}}
)";
  recipe::RecipeRunContext with_loan = context();
  auto values = std::make_shared<json::Value::Object>();
  values->insert_or_assign("loan", json::Value("L-7"));
  with_loan.run_values = values;
  EXPECT_EQ(run(std::string(kParams) + R"([norva.run.param("loan"), norva.run.param(name = "term"),
                                           norva.run.param("people"), param("loan")])",
                with_loan)
                .value,
            R"(["L-7",null,[],"L-7"])");

  EXPECT_EQ(failure(std::string(kParams) + R"(norva.run.param("nope"))"),
            R"(norva.run.param: this recipe's PARAMS declares no "nope")");
  EXPECT_EQ(failure(std::string(kParams) + R"(param("nope"))"),
            R"(param: this recipe's PARAMS declares no "nope")");
  EXPECT_EQ(failure(R"(norva.run.param(1))"),
            "norva.run.param: for parameter name: got int, want string");
}

TEST_F(RunWebTest, UserIsTheHostsSignedInUserOrNone) {
  const std::optional<recipe_check::OsUser> user =
      kit_host()->service<recipe_check::WorkstationHost>().host_os_user({});
  std::string expected = "null";
  if (user) {
    json::Value::Object o{{"account", json::Value(user->account)}};
    o.insert_or_assign("display_name",
                       user->display_name ? json::Value(*user->display_name) : json::Value());
    expected = json::to_string(json::Value(std::move(o)));
  }
  EXPECT_EQ(run("[norva.run.user(), officer()]").value, "[" + expected + "," + expected + "]");
}

TEST_F(RunWebTest, GetReturnsEveryStatusWithTheBodyDecodedLossily) {
  recipe::RecipeRunContext granted = context();
  auto grants = std::make_shared<recipe_check::CapabilitySet>();
  grants->insert(recipe_check::RecipeCapability{recipe_check::CapabilityKind::Connector, "web"});
  granted.grants = grants;

  auto [value, err] =
      fetch_run(fmt::format(R"([norva.connectors.web.get("{}"), fetch(url = "{}")])",
                            server.url("/missing"), server.url("/latin1")),
                granted);
  EXPECT_EQ(value,
            "[{\"body\":\"no such loan\",\"status\":404},"
            "{\"body\":\"caf\xef\xbf\xbd \xef\xbf\xbd\xef\xbf\xbd!\",\"status\":200}]");
  EXPECT_EQ(err, "");

  // Without the grant the fetch is reported once a call, and still made.
  std::tie(value, err) = fetch_run(
      fmt::format("DALVO = 1\nCONNECTORS = {{\"web\": {{}}}}\nnorva.connectors.web.get(\"{}\")",
                  server.url("/missing")),
      context());
  EXPECT_EQ(value, R"({"body":"no such loan","status":404})");
  EXPECT_NE(err.find("[capabilities] fetch requires `connectors.web`, which is not granted; "
                     "allowed because enforcement is off.\n"),
            std::string::npos)
      << err;

  // The host's refusal is the member's failure, word for word.
  std::tie(value, err) = fetch_run(
      fmt::format(R"(norva.connectors.web.get("{}"))", "http://127.0.0.1/plain"), granted);
  EXPECT_EQ(value, "fetch: only https URLs may be fetched, not http");
}

}  // namespace
}  // namespace norva::dalvo
