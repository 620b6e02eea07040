// The "fineract" connector: its settings and headers, the error texts of refused answers, the
// retries (reads only), and its operations against a local fake of a Fineract server.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "norva-connectors/src/core_banking/fineract/client.hpp"
#include "norva-connectors/src/lib/connector.hpp"
#include "norva-connectors/testing/routed_fake.hpp"
#include "norva-connectors/testing/test_connector_host.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::connectors::fineract_tests {
namespace {

using std::chrono::milliseconds;

// A fake Fineract server at the standard API root.
class FakeFineract : public testing::RoutedFake {
 public:
  std::string url() const { return RoutedFake::url("/fineract-provider/api/v1"); }
};

class Fineract : public ::testing::Test {
 protected:
  Fineract() {
    host.use_real_http(chat_host::ExtraCaBundle{});
    host.settings = {{"fineract_base_url", fake.url() + "/"},
                     {"fineract_username", "mifos"},
                     {"fineract_password", "password"}};
  }
  std::string call(std::string_view operation, std::string_view args = "{}") {
    return json::to_string(
        find_connector("fineract")
            ->call(host, new_connector_context(), operation, json::parse(args), {}));
  }
  std::string call_failure(std::string_view operation, std::string_view args = "{}") {
    return testing::failure_text([&] { call(operation, args); });
  }

  FakeFineract fake;
  testing::TestConnectorHost host;
};

TEST_F(Fineract, TheHeadersAndTheConnectionTest) {
  fake.reply("GET /fineract-provider/api/v1/offices", 200, R"([{"id":1},{"id":2},{"id":3}])");
  EXPECT_EQ(call("test_connection"),
            fmt::format(R"({{"baseUrl":"{}","offices":3,"ok":true}})", fake.url()));
  ASSERT_EQ(host.requests.size(), 1u);
  const auto& headers = host.requests[0].headers;
  ASSERT_EQ(headers.size(), 4u);
  // mifos:password in Base64, and the default tenant.
  EXPECT_EQ(headers[0],
            (std::pair<std::string, std::string>{"Authorization", "Basic bWlmb3M6cGFzc3dvcmQ="}));
  EXPECT_EQ(headers[1],
            (std::pair<std::string, std::string>{"Fineract-Platform-TenantId", "default"}));
  EXPECT_EQ(headers[2].first, "Accept");
  EXPECT_EQ(headers[3].first, "user-agent");

  host.settings["fineract_base_url"] = "///";
  EXPECT_EQ(call_failure("get_offices"),
            "Fineract base URL is not configured (fineract_base_url). Set the API root, e.g. "
            "https://<host>/fineract-provider/api/v1, in Connected systems settings.");
  host.settings["fineract_base_url"] = "http://fineract.example.org/api";
  EXPECT_EQ(call_failure("get_offices"),
            "Fineract base URL must start with https:// (got http://fineract.example.org/api).");
  host.settings = {{"fineract_base_url", fake.url()}, {"fineract_username", "mifos"}};
  EXPECT_EQ(call_failure("get_offices"),
            "Fineract credentials are not configured. Set a user login (fineract_username / "
            "fineract_password) in Connected systems settings.");
  EXPECT_EQ(host.requests.size(), 1u);
}

TEST(FineractErrors, TheDetailText) {
  const std::string page = "<html>" + std::string(600, 'x') + "</html>";
  const std::tuple<uint16_t, std::string, std::string> cases[] = {
      {400,
       R"({"defaultUserMessage":"M","errors":[{"parameterName":"P","defaultUserMessage":"E"}]})",
       "HTTP 400 — M | P: E"},
      {400,
       R"({"userMessageGlobalisationCode":"c","errors":[{"userMessageGlobalisationCode":"g"},{}]})",
       "HTTP 400 — c | g | "},
      {401, page, "HTTP 401 — " + page.substr(0, 400)},
      {401, "{}", "HTTP 401"},
      {500, " {not json ", "HTTP 500"},
      {502, "", "HTTP 502"},
  };
  for (const auto& [status, body, detail] : cases) {
    EXPECT_EQ(fineract_error_text(HttpReply{body, status}), detail) << body;
  }
  EXPECT_STREQ(fineract_failure("get_loan", HttpReply{"{}", 401}).what(),
               "Fineract get_loan unauthorized: HTTP 401");
}

TEST_F(Fineract, RefusedWritesAndReads) {
  fake.reply(
      "POST /fineract-provider/api/v1/clients", 400,
      R"({"defaultUserMessage":"M","errors":[{"parameterName":"P","defaultUserMessage":"E"}]})");
  try {
    call("create_client", R"({"client":{"firstname":"Ann"}})");
    ADD_FAILURE() << "no failure";
  } catch (const ConnectorError& e) {
    EXPECT_STREQ(e.what(),
                 "Fineract create_client rejected the request (400): HTTP 400 — M | P: E");
    EXPECT_EQ(e.detail(), "HTTP 400 — M | P: E");
    EXPECT_EQ(e.operation(), "create_client");
    EXPECT_EQ(e.provider(), "Fineract");
  }
  EXPECT_EQ(host.requests.back().body, R"({"firstname":"Ann"})");
  fake.reply("PUT /fineract-provider/api/v1/clients/4", 403, R"({"defaultUserMessage":"no"})");
  EXPECT_EQ(call_failure("update_client", R"({"client_id":4,"client":{}})"),
            "Fineract update_client refused (403): HTTP 403 — no");
  fake.reply("GET /fineract-provider/api/v1/loanproducts", 403, R"({"defaultUserMessage":"no"})");
  EXPECT_EQ(call_failure("get_loan_products"), "Fineract get_loan_products failed: HTTP 403 — no");
  fake.reply("GET /fineract-provider/api/v1/offices", 200, "");
  EXPECT_TRUE(call_failure("get_offices")
                  .starts_with("Fineract get_offices returned an unreadable body: "));
}

TEST_F(Fineract, ArgumentsAndPaths) {
  const std::pair<std::string_view, std::string> loans[] = {
      {R"({"loan_id":"007"})", "GET /fineract-provider/api/v1/loans/007"},
      {R"({"loan_id":7})", "GET /fineract-provider/api/v1/loans/7"},
  };
  for (const auto& [args, request] : loans) {
    EXPECT_EQ(call("get_loan", args), "{}");
    EXPECT_EQ(fake.requests().back(), request);
  }
  const size_t sent = fake.requests().size();
  for (std::string_view id : {"-7", "7.5", "\" 7\"", "\"\"", "null"}) {
    EXPECT_EQ(call_failure("get_loan", fmt::format(R"({{"loan_id":{}}})", id)),
              "connect(get_loan): provide a numeric `loan_id`.")
        << id;
  }
  EXPECT_EQ(call_failure("create_client", R"({"client":"{}"})"),
            "connect(create_client): provide a `client` object (the body to send).");
  // The numeric id is read before the body.
  EXPECT_EQ(call_failure("add_client_identifier", R"({"client_id":"x"})"),
            "connect(add_client_identifier): provide a numeric `client_id`.");
  EXPECT_EQ(call_failure("add_client_identifier", R"({"client_id":"3"})"),
            "connect(add_client_identifier): provide a `identifier` object (the body to send).");
  EXPECT_EQ(call_failure("find_loans", R"({"external_id":" "})"),
            "connect(find_loans): provide an `external_id`.");
  EXPECT_EQ(fake.requests().size(), sent);

  call("find_clients", R"({"external_id":" LN 7/a "})");
  EXPECT_EQ(fake.requests().back(), "GET /fineract-provider/api/v1/clients?externalId=LN%207%2Fa");
  call("add_client_identifier", R"({"client_id":"3","identifier":{"documentKey":"X"}})");
  EXPECT_EQ(fake.requests().back(), "POST /fineract-provider/api/v1/clients/3/identifiers");
}

TEST_F(Fineract, CodeValues) {
  fake.reply(
      "GET /fineract-provider/api/v1/codes", 200,
      R"([{"name":"Gender","id":4},{"name":"LoanPurpose","id":12},{"name":"loanpurpose","id":13}])");
  fake.reply("GET /fineract-provider/api/v1/codes/12/codevalues", 200,
             R"([{"id":1,"name":"Car"}])");
  EXPECT_EQ(call("get_code_values", R"({"code":" loanpurpose "})"), R"([{"id":1,"name":"Car"}])");
  const size_t sent = fake.requests().size();
  EXPECT_EQ(call_failure("get_code_values", R"({"code":"Purpose"})"),
            "Fineract has no code named Purpose.");
  EXPECT_EQ(fake.requests().size(), sent + 1);
  EXPECT_EQ(call_failure("get_code_values"),
            "connect(get_code_values): provide the `code` name, e.g. LoanPurpose.");
}

TEST(FineractRetries, ReadsRetryAndWritesAreSentOnce) {
  testing::TestConnectorHost host;
  host.settings = {{"fineract_base_url", "https://f.example.test/api"},
                   {"fineract_username", "u"},
                   {"fineract_password", "p"},
                   {"fineract_tenant", " other "}};
  host.script = {testing::transport_failure("reset"), testing::transport_failure("reset"),
                 testing::answer(200, "[]")};
  EXPECT_EQ(json::to_string(find_connector("fineract")
                                ->call(host, new_connector_context(), "get_offices",
                                       json::Value::object(), {})),
            "[]");
  EXPECT_EQ(host.requests.size(), 3u);
  EXPECT_EQ(host.waits(), (std::vector<milliseconds>{milliseconds(250), milliseconds(1000)}));
  EXPECT_EQ(host.requests[0].headers[1].second, "other");

  host.requests.clear();
  host.script = {testing::transport_failure("reset"), testing::answer(200, "{}")};
  try {
    find_connector("fineract")
        ->call(host, with_granted_providers(new_connector_context(), {"fineract"}), "create_loan",
               json::parse(R"({"loan":{"clientId":1}})"), {});
    ADD_FAILURE() << "no failure";
  } catch (const ConnectorError& e) {
    EXPECT_EQ(e.kind(), ConnectorErrorKind::Transport);
    EXPECT_EQ(e.attempts(), 1u);
    EXPECT_STREQ(e.what(), "Fineract transport failed after 1 attempt(s)");
  }
  EXPECT_EQ(host.requests.size(), 1u);
}

}  // namespace
}  // namespace norva::connectors::fineract_tests
