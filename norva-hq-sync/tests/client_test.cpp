#include "norva-hq-sync/src/client.hpp"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include "norva-hq-sync/testing/fake_hq.hpp"
#include "norva-inference/src/http_client.hpp"
#include "norva-inference/testing/tls_proxy.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/environment.hpp"

namespace norva::hq_sync {
namespace {

using testing::FakeAnswer;
using testing::FakeHq;

TEST(CatalogAddressRule, AcceptsHqHttpsAndThisMachineOnly) {
  const std::string d(hq_domain());
  const struct {
    std::string address;
    bool accepted;
  } cases[] = {
      {"https://" + d, true},
      {"https://tenant." + d + "/api/", true},
      {"  https://A.B." + d + ":8443  ", true},
      {"https://evil" + d, false},
      {"http://" + d, false},
      {"http://localhost:8080", true},
      {"http://127.0.0.2", true},
      {"http://[::1]:9000/x", true},
      {"https://localhost", true},
      {"https://10.0.0.1", false},
      {"https://8.8.8.8", false},
      {"ftp://localhost", false},
      {"https://user@" + d, false},
      {"https://:secret@" + d, false},
      {"http://user:pw@localhost", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(check_catalog_address(c.address), c.accepted);
    EXPECT_EQ(catalog_url_refusal(c.address).has_value(), !c.accepted);
  }
  EXPECT_EQ(*catalog_url_refusal("ftp://localhost"),
            "refused the catalog address: a catalog address must be https on " + d +
                " or one of its subdomains, or http or https on this machine (localhost, "
                "127.x.x.x or ::1), with no user name or password");
}

TEST(HqEndpoints, JoinTheTrimmedBaseWithOneSlash) {
  EXPECT_EQ(hq_endpoint("  http://127.0.0.1:8080///  ", "/manifest"),
            "http://127.0.0.1:8080/manifest");
  EXPECT_EQ(normalise_hq_address(" / "), std::nullopt);
  EXPECT_EQ(trim_trailing_slashes("a//"), "a");
}

TEST(BodyExcerpt, TrimsCutsAt200CharactersAndNamesEmptyBodies) {
  EXPECT_EQ(body_excerpt(" \n "), "<empty>");
  EXPECT_EQ(body_excerpt(""), "<empty>");
  std::string accented;
  for (int i = 0; i < 300; ++i) accented += "\xC3\xA9";
  EXPECT_EQ(body_excerpt(accented).size(), 400u);  // 200 characters of two bytes
  EXPECT_EQ(body_excerpt("\xFFok"), "\xEF\xBF\xBDok");
}

TEST(Jitter, StaysWithinHalfToWholeDelay) {
  const struct {
    uint64_t ms;
    int64_t nanos;
    uint64_t expected;
  } cases[] = {
      {5000, 0, 2500},       {5000, 2500, 5000},
      {5000, 2501, 2500},    {15000, 999'999'999, 7500 + 999'999'999 % 7501},
      {45000, 22500, 45000}, {0, 123, 0},
  };
  for (const auto& c : cases) {
    platform::ManualEnv env(
        std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)) +
        std::chrono::nanoseconds(c.nanos));
    const auto d = jittered_delay(c.ms, env);
    EXPECT_EQ(static_cast<uint64_t>(d.count()), c.expected) << c.ms << " " << c.nanos;
    EXPECT_GE(static_cast<uint64_t>(d.count()), c.ms / 2);
    EXPECT_LE(static_cast<uint64_t>(d.count()), c.ms);
  }
}

TEST(RetryPolicy, RetriesServerAndNetworkFailuresWhileTimeRemains) {
  platform::ManualEnv env;
  const HqClient client{{{5000, 15000, 45000}, false}, nullptr, nullptr, env};
  using std::chrono::milliseconds;
  const milliseconds plenty(240000);
  EXPECT_EQ(retry_delay(client, HqSyncError::http("GET /manifest", 502, "x"), 0, plenty),
            milliseconds(5000));
  EXPECT_EQ(retry_delay(client, HqSyncError::network("request timeout"), 2, plenty),
            milliseconds(45000));
  EXPECT_EQ(retry_delay(client, HqSyncError::network("x"), 3, plenty), std::nullopt);
  EXPECT_EQ(retry_delay(client, HqSyncError::http("GET /api-key", 503, "x"), 0, plenty),
            std::nullopt);
  EXPECT_EQ(retry_delay(client, HqSyncError::http("GET /manifest", 503, "x"), 0, plenty),
            milliseconds(5000));
  EXPECT_EQ(retry_delay(client, HqSyncError::http("GET /manifest", 401, "x"), 0, plenty),
            std::nullopt);
  EXPECT_EQ(retry_delay(client, HqSyncError::json("x"), 0, plenty), std::nullopt);
  EXPECT_EQ(retry_delay(client, HqSyncError::network("x"), 0, milliseconds(10000)), std::nullopt);
  EXPECT_EQ(retry_timeout_ms(15000, milliseconds(3000)), 5000u);
  EXPECT_EQ(retry_timeout_ms(15000, milliseconds(9000)), 9000u);
  EXPECT_EQ(retry_timeout_ms(15000, milliseconds(-5)), 5000u);
}

class HqGetJson : public ::testing::Test {
 protected:
  FakeHq hq;
  HqClient client = build_hq_client({{}, false}, platform::default_env());
  std::optional<std::string> get(const std::string& path) {
    return hq_get_json(client, hq.base_url() + path, "tok-1", 5000, "GET /plugins");
  }
  HqSyncError get_error(const std::string& path) {
    try {
      get(path);
    } catch (const HqSyncError& e) {
      return e;
    }
    ADD_FAILURE() << "no error";
    return HqSyncError::network("");
  }
};

TEST_F(HqGetJson, AnswersBodiesAbsenceAndErrors) {
  hq.answer("/plugins", testing::reply(200, R"({"items":[]})"));
  EXPECT_EQ(get("/plugins"), R"({"items":[]})");
  EXPECT_EQ(hq.requests().at(0).token, "tok-1");
  EXPECT_EQ(get("/missing"), std::nullopt);

  hq.answer("/big-error", testing::reply(500, std::string(10000, 'e')));
  const HqSyncError big = get_error("/big-error");
  EXPECT_EQ(big.kind(), HqSyncErrorKind::Http);
  EXPECT_EQ(big.status(), 500);
  EXPECT_EQ(big.message(), std::string(200, 'e'));
  EXPECT_EQ(std::string(big.what()), "GET /plugins failed (500): " + std::string(200, 'e'));

  hq.answer("/empty", testing::reply(502));
  EXPECT_EQ(get_error("/empty").message(), "<empty>");

  FakeAnswer huge_answer = testing::reply(200);
  huge_answer.declared_length = 2097152;
  hq.answer("/huge", huge_answer);
  const HqSyncError huge = get_error("/huge");
  EXPECT_EQ(huge.kind(), HqSyncErrorKind::Network);
  EXPECT_EQ(std::string(huge.what()), "2097152 bytes; refusing anything over 1048576");

  FakeAnswer chunked = testing::reply(200, std::string(1048577, 'x'));
  chunked.chunked = true;
  hq.answer("/chunked-huge", chunked);
  // Without a declared length the count is what had arrived when the limit was passed.
  const std::string counted = get_error("/chunked-huge").what();
  EXPECT_TRUE(counted.ends_with(" bytes; refusing anything over 1048576")) << counted;
  EXPECT_GT(std::stoull(counted), 1048576u);

  FakeAnswer moved_answer = testing::reply(302, "gone");
  moved_answer.headers = {{"Location", "/plugins"}};
  hq.answer("/moved", moved_answer);
  const HqSyncError moved = get_error("/moved");
  EXPECT_EQ(moved.status(), 302);
  EXPECT_EQ(moved.message(), "gone");
  EXPECT_EQ(hq.count("/plugins"), 1u);  // the redirect was not followed
}

TEST_F(HqGetJson, RefusesAddressesOutsideTheRuleBeforeSending) {
  try {
    hq_get_json(client, "http://example.org/plugins", "t", 1000, "GET /plugins");
    FAIL();
  } catch (const HqSyncError& e) {
    EXPECT_EQ(e.kind(), HqSyncErrorKind::CatalogUrl);
  }
  const HqClient without{{}, client.general, nullptr, client.env};
  try {
    hq_get_json(without, hq.base_url() + "/plugins", "t", 1000, "GET /plugins");
    FAIL();
  } catch (const HqSyncError& e) {
    EXPECT_EQ(std::string(e.what()), "could not build the no-redirect HTTP client");
  }
  EXPECT_TRUE(hq.requests().empty());
}

TEST_F(HqGetJson, TimesOutAsRequestTimeout) {
  FakeAnswer slow = testing::reply(200, "{}");
  slow.delay = std::chrono::milliseconds(1500);
  hq.answer("/slow", slow);
  try {
    hq_get_json(client, hq.base_url() + "/slow", "t", 200, "GET /plugins");
    FAIL();
  } catch (const HqSyncError& e) {
    EXPECT_EQ(std::string(e.what()), "request timeout");
  }
}

// Behind a proxy that inspects TLS (named by HTTPS_PROXY), an authenticated GET reads the status
// HQ answered, as it does directly: the body, the absence, the failure, the refused redirect.
TEST(HqBehindAProxy, ReadsTheStatusHqAnswered) {
  FakeHq hq;
  const std::string name = "tenant." + std::string(hq_domain());
  inference::testing::TlsInspectingProxy proxy({name});
  platform::MapEnvironment environment{{"HTTPS_PROXY", proxy.url()}};
  inference::HttpClientOptions options;
  options.user_agent = "norva-agent/test";
  options.extra_ca_pem = std::make_shared<const std::string>(proxy.authority_pem());
  const auto http = inference::HttpClient::create(options, environment, platform::default_env());
  const HqClient client{{{}, false}, http, http, platform::default_env()};
  const auto outcome = [&](const std::string& base) {
    try {
      return hq_get_json(client, base + "/plugins", "tok-1", 5000, "GET /plugins")
          .value_or("(none)");
    } catch (const HqSyncError& e) {
      return std::string("error: ") + e.what();
    }
  };
  for (const int status : {200, 401, 404, 500, 302}) {
    SCOPED_TRACE(status);
    FakeAnswer answer = testing::reply(static_cast<uint16_t>(status), R"({"items":[]})");
    if (status == 302) answer.headers = {{"Location", "/elsewhere"}};
    hq.answer("/plugins", answer);
    const std::string direct = outcome(hq.base_url());
    const std::string proxied = outcome(fmt::format("https://{}:{}", name, hq.port()));
    EXPECT_EQ(proxied, direct);
  }
  // The name resolves nowhere: only the proxy reaches it.
  EXPECT_FALSE(proxy.connects().empty());
}

}  // namespace
}  // namespace norva::hq_sync
