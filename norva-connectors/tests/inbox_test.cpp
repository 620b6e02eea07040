// The inbox connector: its address and key rules, and test_connection against a local fake of
// the inbox service.
#include <gtest/gtest.h>

#include "norva-connectors/src/email/norva_inbox/connector.hpp"
#include "norva-connectors/src/lib/connector.hpp"
#include "norva-connectors/testing/local_http.hpp"
#include "norva-connectors/testing/test_connector_host.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::connectors {
namespace {

// At 23 bytes with its nik_ prefix, this clears the key rule tested below. The connector tests
// store it too, so a rule that refused it would stop them before a request is sent.
constexpr std::string_view kKey = "nik_0123456789abcdefXYZ";

TEST(InboxSettings, TheAddressRule) {
  const std::string https = "norva_inbox_url must start with https://";
  // The second member is either the cleaned address or the refusal text. An unset or blank setting
  // gives the default; outer spaces and trailing slashes are dropped. Plain http passes for a
  // loopback host matched whole: 127.0.0.1.example.net begins like one and is refused, as is
  // localhost behind a user part.
  const std::pair<std::optional<std::string_view>, std::string> cases[] = {
      {std::nullopt, "https://inbox.norva.app"},
      {"  ", "https://inbox.norva.app"},
      {" https://inbox.example.org// ", "https://inbox.example.org"},
      {"http://localhost:8080", "http://localhost:8080"},
      {"http://127.0.0.1", "http://127.0.0.1"},
      {"http://[::1]:9/", "http://[::1]:9"},
      {"http://inbox.example.org", https},
      {"https:/x", https},
      {"http://127.0.0.1.example.net", https},
      {"http://localhost.evil.org", https},
      {"http://token@localhost", https},
  };
  for (const auto& [stored, outcome] : cases) {
    const InboxAddress address = inbox_url_setting(stored);
    EXPECT_EQ(address.error ? *address.error : address.url, outcome) << stored.value_or("(none)");
  }
}

TEST(InboxSettings, TheKeyRule) {
  const std::string refused =
      "norva_inbox_key must be the inbox key minted for this server, which starts with nik_";
  // The prefix is case-sensitive, and 20 bytes is the shortest key accepted. The rows with a plain
  // space (31 bytes) and a no-break space (25 bytes) are long enough, so the character inside is
  // what gets them refused.
  const std::pair<std::string_view, bool> cases[] = {
      {kKey, true},
      {"nik_0123456789abcdef", true},  // 20 bytes
      {"nik_0123456789abcde", false},  // 19 bytes
      {"NIK_0123456789abcdefXYZ", false},
      {"nik_0123456789 abcdefXYZ0123456", false},
      {"nik_0123456789\u00a0abcdefXYZ", false},
      {"key_0123456789abcdefXYZ", false},
  };
  for (const auto& [key, usable] : cases) {
    EXPECT_EQ(inbox_key_setting(key), usable ? std::nullopt : std::optional<std::string>(refused))
        << key;
  }
}

// Runs the connector against a local server whose handler reads status and body at request time,
// so a test sets the next answer by assigning them. The server is declared last: it is built after
// the members its handler uses and destroyed before them.
class InboxTest : public ::testing::Test {
 protected:
  InboxTest()
      : server([this](httplib::Server& s) {
          s.Get("/v1/status", [this](const httplib::Request& req, httplib::Response& res) {
            authorization = req.get_header_value("Authorization");
            res.status = status;
            res.set_content(body, "application/json");
          });
        }) {
    host.use_real_http(chat_host::ExtraCaBundle{});
    // The address is stored with two trailing slashes so that the recorded request URL shows they
    // are removed before the path is joined.
    host.settings = {{"norva_inbox_url", server.url("//")}, {"norva_inbox_key", std::string(kKey)}};
  }
  // Failures come back as JSON with ok false, so tests compare the whole text, member order and
  // nulls included.
  std::string test() {
    return json::to_string(
        find_connector("norva-inbox")
            ->call(host, new_connector_context(), "test_connection", json::Value::object(), {}));
  }

  int status = 200;
  std::string body;
  std::string authorization;
  testing::TestConnectorHost host;
  testing::LocalHttpServer server;
};

TEST_F(InboxTest, TheOutcomesOfTheStatusCall) {
  body = R"({"institution":"x"})";
  EXPECT_EQ(test(), R"({"addresses":null,"institution":"x","ok":true,"pending":null})");
  ASSERT_EQ(host.requests.size(), 1u);
  EXPECT_EQ(host.requests[0].method, "GET");
  EXPECT_EQ(host.requests[0].url, server.url("/v1/status"));  // no double slash
  EXPECT_EQ(host.requests[0].headers,
            (std::vector<std::pair<std::string, std::string>>{
                {"Accept", "application/json"}, {"Authorization", "Bearer " + std::string(kKey)}}));
  EXPECT_EQ(authorization, "Bearer " + std::string(kKey));

  // 401 has its own text, while the other codes share one that quotes the status. The body set
  // above is still served, and none of it reaches these answers.
  const std::pair<int, std::string> statuses[] = {
      {401, R"({"error":"the inbox refused this key: check it, or mint a new one","ok":false})"},
      {403, R"({"error":"the inbox answered HTTP 403","ok":false})"},
      {500, R"({"error":"the inbox answered HTTP 500","ok":false})"},
  };
  for (const auto& [code, outcome] : statuses) {
    status = code;
    EXPECT_EQ(test(), outcome) << code;
  }
  status = 200;
  // With HTTP 200, an unreadable body still counts as a working connection; its members are just
  // null.
  body = "<html>not json</html>";
  EXPECT_EQ(test(), R"({"addresses":null,"institution":null,"ok":true,"pending":null})");
  body = R"({"addresses":["a@in.norva.app"],"pending":3,"institution":{"id":"cu"}})";
  EXPECT_EQ(test(),
            R"({"addresses":["a@in.norva.app"],"institution":{"id":"cu"},"ok":true,"pending":3})");
}

TEST_F(InboxTest, ChecksBeforeAnythingIsSent) {
  host.settings["norva_inbox_key"] = "  ";
  EXPECT_EQ(test(), R"({"error":"not set: norva_inbox_key","ok":false})");
  host.settings["norva_inbox_key"] = "nik_short";
  EXPECT_EQ(
      test(),
      R"({"error":"norva_inbox_key must be the inbox key minted for this server, which starts with nik_","ok":false})");
  // The key is valid again, so the address alone causes this refusal.
  host.settings = {{"norva_inbox_url", "http://inbox.example.org"},
                   {"norva_inbox_key", std::string(kKey)}};
  EXPECT_EQ(test(), R"({"error":"norva_inbox_url must start with https://","ok":false})");
  EXPECT_TRUE(host.requests.empty());
}

TEST(InboxConnection, TheDefaultAddressAndAnUnreachableService) {
  testing::TestConnectorHost host;
  host.settings = {{"norva_inbox_key", std::string(kKey)}};
  // Scripted replies are used in order: the first call gets the 200, the second the failure.
  host.script = {testing::answer(200, "{}"), testing::transport_failure("connection refused")};
  auto test = [&] {
    return json::to_string(
        find_connector("norva-inbox")
            ->call(host, new_connector_context(), "test_connection", json::Value(nullptr), {}));
  };
  EXPECT_EQ(test(), R"({"addresses":null,"institution":null,"ok":true,"pending":null})");
  EXPECT_EQ(host.requests[0].url, "https://inbox.norva.app/v1/status");
  // Sent once: a failure is the answer.
  EXPECT_EQ(test(), R"({"error":"the inbox could not be reached: connection refused","ok":false})");
  EXPECT_EQ(host.requests.size(), 2u);
}

}  // namespace
}  // namespace norva::connectors
