// The retrying sender's schedules and failures, path encoding, the secure base URL rule, and
// the host's connector exchange against a local plain-http fake.
#include <gtest/gtest.h>

#include "norva-connectors/src/spec/error.hpp"
#include "norva-connectors/src/support/http/addresses.hpp"
#include "norva-connectors/src/support/http/base_url.hpp"
#include "norva-connectors/src/support/http/encoding.hpp"
#include "norva-connectors/src/support/http/sender.hpp"
#include "norva-connectors/testing/local_http.hpp"
#include "norva-connectors/testing/test_connector_host.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"

namespace norva::connectors {
namespace {

using std::chrono::milliseconds;
using testing::answer;
using testing::transport_failure;

class RetryingSenderTest : public ::testing::Test {
 protected:
  RetryingSenderTest() {
    send.provider = "Fineract";
    send.failure_message = [](uint32_t attempts) {
      return "Fineract transport failed after " + std::to_string(attempts) + " attempt(s)";
    };
  }
  HttpReply run(const json::Value* body = nullptr, std::stop_token stop = {}) {
    return send_with_retries(
        host,
        [this] {
          ++builds;
          ConnectorHttpRequest request;
          request.method = "POST";
          request.url = "https://fineract.example/api/v1/clients";
          request.headers = {{"Accept", "application/json"},
                             {"Fineract-Platform-TenantId", "default"}};
          return request;
        },
        body, send, std::move(stop));
  }
  // The Transport failure of run().
  ConnectorError transport() {
    try {
      run();
    } catch (const ConnectorError& e) {
      return e;
    }
    throw std::logic_error("no transport failure");
  }

  testing::TestConnectorHost host;
  RetryingSend send;
  int builds = 0;
};

TEST_F(RetryingSenderTest, TransportRetriesFollowTheSchedule) {
  send.transport = kCommonRetryWaits;
  host.script = {transport_failure("reset 1"), transport_failure("reset 2"),
                 transport_failure("reset 3")};
  const ConnectorError three = transport();
  EXPECT_EQ(three.kind(), ConnectorErrorKind::Transport);
  EXPECT_EQ(three.attempts(), 3u);
  EXPECT_EQ(three.provider(), "Fineract");
  EXPECT_EQ(chain_text(three), "Fineract transport failed after 3 attempt(s): reset 3");
  EXPECT_EQ(host.waits(), (std::vector<milliseconds>{milliseconds(250), milliseconds(1000)}));
  EXPECT_EQ(builds, 3);

  send.transport = {};
  host.requests.clear();
  host.script = {transport_failure("refused")};
  const ConnectorError one = transport();
  EXPECT_EQ(one.attempts(), 1u);
  EXPECT_EQ(one.message(), "Fineract transport failed after 1 attempt(s)");
  EXPECT_EQ(host.requests.size(), 1u);
}

TEST_F(RetryingSenderTest, RateLimitsAndTransportFailuresAreCountedApart) {
  // No 429 schedule: the 429 is the answer.
  host.script = {answer(429, "slow down")};
  EXPECT_EQ(run().status, 429);
  EXPECT_EQ(host.requests.size(), 1u);

  send.transport = kCommonRetryWaits;
  send.rate_limit = kCommonRetryWaits;
  host.requests.clear();
  host.script = {transport_failure("a"), transport_failure("b"), answer(429), answer(429),
                 answer(200, "done")};
  EXPECT_EQ(run().body, "done");
  EXPECT_EQ(host.waits(), (std::vector<milliseconds>{milliseconds(250), milliseconds(1000),
                                                     milliseconds(250), milliseconds(1000)}));

  // A zero wait retries at once.
  static constexpr milliseconds kZero[] = {milliseconds(0)};
  send.transport = kZero;
  host.requests.clear();
  host.script = {transport_failure("a"), answer(204)};
  EXPECT_EQ(run().status, 204);
  EXPECT_EQ(host.waits(), std::vector<milliseconds>{milliseconds(0)});
}

TEST_F(RetryingSenderTest, AJsonBodyAndItsContentTypeAfterTheConnectorsHeaders) {
  host.script = {answer(200, "{}")};
  const json::Value body = json::parse(R"({"b": 2, "a": [1, "x"]})");
  run(&body);
  ASSERT_EQ(host.requests.size(), 1u);
  EXPECT_EQ(host.requests[0].headers, (std::vector<std::pair<std::string, std::string>>{
                                          {"Accept", "application/json"},
                                          {"Fineract-Platform-TenantId", "default"},
                                          {"Content-Type", "application/json"}}));
  EXPECT_EQ(host.requests[0].body, R"({"a":[1,"x"],"b":2})");
  EXPECT_FALSE(host.requests[0].connection_flag);
}

TEST_F(RetryingSenderTest, TheMailFormAndTheCancellation) {
  send.provider = "Postmark";
  send.mail = true;
  host.script = {transport_failure("TLS handshake failed")};
  try {
    run();
    ADD_FAILURE() << "sent";
  } catch (const MessageError& e) {
    EXPECT_EQ(e.message(), "Postmark could not be reached: TLS handshake failed");
  }

  // A failure met once the stop is set is the cancellation, never retried.
  send.transport = kCommonRetryWaits;
  host.requests.clear();
  std::stop_source stop;
  stop.request_stop();
  host.script = {transport_failure("the request was cancelled"), answer(200)};
  EXPECT_THROW(run(nullptr, stop.get_token()), inference::InferenceCancelled);
  EXPECT_EQ(host.requests.size(), 1u);

  // A wait ends at once on a stop; a zero wait does not even look.
  EXPECT_THROW(sleep_for_retry(host.env, milliseconds(1000), stop.get_token()),
               inference::InferenceCancelled);
  sleep_for_retry(host.env, milliseconds(0), {});
  sleep_for_retry(host.env, milliseconds(120), {});
  EXPECT_EQ(host.env.clock.slept(), milliseconds(120));
}

TEST(PathSegments, PercentEncoding) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"a b", "a%20b"},
      {"loans/42", "loans%2F42"},
      {"\u00e9", "%C3%A9"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a:b+c=d&e%", "a%3Ab%2Bc%3Dd%26e%25"},
      {std::string_view("\0\xff", 2), "%00%FF"},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(encode_path_segment(text), encoded) << text;
}

TEST(SecureBaseUrl, HttpsOrThisComputer) {
  const std::pair<std::string_view, bool> cases[] = {
      {"https://api.example.org/v1", true},
      {"https://", true},
      {"HTTPS://api.example.org", false},
      {"http://localhost:8080/api", true},
      {"http://localhost", true},
      {"http://127.0.0.1", true},
      {"http://127.0.0.1:9/x?y#z", true},
      {"http://[::1]:8443/api", true},
      {"http://[::1]", true},
      {"http://::1", false},
      {"http://127.0.0.1.example.net", false},
      {"http://localhost.evil.org", false},
      {"http://127.0.0.2", false},
      {"http://user@localhost", false},
      {"http://localhost:80@evil.org", false},
      {"http://example.org", false},
      {"https:/x", false},
      {"ftp://localhost", false},
      {"", false},
  };
  for (const auto& [url, passes] : cases) EXPECT_EQ(is_secure_base_url(url), passes) << url;
}

// The host's exchange sends the connector's headers and nothing of its own but what HTTP needs.
TEST(ConnectorExchange, NoDefaultAcceptOrContentType) {
  struct Seen {
    std::string method, accept, content_type, user_agent, order, body;
  };
  std::vector<Seen> seen;
  std::mutex mutex;
  testing::LocalHttpServer server([&](httplib::Server& s) {
    auto record = [&](const httplib::Request& req, httplib::Response& res) {
      const std::lock_guard lock(mutex);
      seen.push_back({req.method, req.get_header_value("Accept"),
                      req.get_header_value("Content-Type"), req.get_header_value("User-Agent"),
                      req.get_header_value("X-Order"), req.body});
      res.status = 418;
      res.set_content("teapot", "text/plain");
    };
    s.Get("/h", record);
    s.Post("/h", record);
  });
  testing::TestConnectorHost host;
  host.use_real_http(chat_host::ExtraCaBundle{});
  ConnectorHttpRequest get{"GET", server.url("/h"), {{"X-Order", "1"}}, std::nullopt, false};
  const HttpReply reply = host.host_connector_http_client(get, {});
  EXPECT_EQ(reply.status, 418);
  EXPECT_EQ(reply.body, "teapot");
  ConnectorHttpRequest post{
      "POST", server.url("/h"), {{"user-agent", "sync1-client"}}, "a=1", false};
  host.host_connector_http_client(post, {});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].accept, "");
  EXPECT_EQ(seen[0].order, "1");
  EXPECT_FALSE(seen[0].user_agent.empty());  // the process's, which HTTP carries
  EXPECT_EQ(seen[1].content_type, "");
  EXPECT_EQ(seen[1].user_agent, "sync1-client");
  EXPECT_EQ(seen[1].body, "a=1");

  // A fixed outside address reaches the local fake through the double's reroute, and the request
  // is recorded as the connector built it.
  host.reroute.emplace_back(std::string(kCloudflareApiBase), server.url());
  ConnectorHttpRequest fixed{
      "GET", std::string(kCloudflareApiBase) + "/h", {{"X-Order", "3"}}, std::nullopt, false};
  EXPECT_EQ(host.host_connector_http_client(fixed, {}).status, 418);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].order, "3");
  EXPECT_EQ(host.requests.back().url, "https://api.cloudflare.com/client/v4/h");
}

}  // namespace
}  // namespace norva::connectors
