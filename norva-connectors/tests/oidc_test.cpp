// The sign-in connector: the issuer rule, discovery and the token exchange, against an https
// fake of an identity provider (through the host's real exchange and a test authority) and
// against scripted answers.
#include <gtest/gtest.h>

#include <mutex>

#include "norva-chat-host/testing/local_https.hpp"
#include "norva-connectors/src/identity/oidc_signin/connector.hpp"
#include "norva-connectors/src/lib/connector.hpp"
#include "norva-connectors/src/spec/error.hpp"
#include "norva-connectors/testing/test_connector_host.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::connectors {
namespace {

using testing::answer;
using testing::transport_failure;

// The issuer carries spaces and a closing slash on purpose: redeeming with it works only if the
// argument is brought to its normal form before it is compared with the `oidc_signin_issuer`
// setting.
constexpr std::string_view kRedeem =
    R"({"issuer":" https://id.example.org/ ","client_id":"app","code":"c0de","code_verifier":"v","redirect_uri":"https://app.example.org/cb?x=1"})";

// Runs one operation through the registered connector and folds both endings into one string, so a
// table can hold results and errors side by side. A result is its JSON text; an exception is
// "failed: " plus the texts of its whole chain.
std::string outcome(testing::TestConnectorHost& host, std::string_view operation,
                    std::string_view args = "{}") {
  try {
    return json::to_string(
        find_connector("oidc-signin")
            ->call(host, new_connector_context(), operation, json::parse(args), {}));
  } catch (const std::exception& e) {
    return "failed: " + chain_text(e);
  }
}

// Builds a discovery document by plain concatenation. `methods` is inserted as raw JSON, which
// lets a test pass something that is not an array; when it is empty the member is left out
// altogether. Neither argument is escaped, so both must already be fit for JSON.
std::string discovery(std::string_view issuer, std::string_view methods = {}) {
  std::string doc = R"({"issuer":")" + std::string(issuer) +
                    R"(","token_endpoint":"https://id.example.org/token")";
  if (!methods.empty())
    doc += R"(,"token_endpoint_auth_methods_supported":)" + std::string(methods);
  return doc + "}";
}

// Encodes the pair exactly as given. A caller whose client id or secret holds reserved characters
// must pass the two halves already percent-encoded.
std::string basic_of(std::string_view pair) {
  return "Basic " + crypto::base64_encode(std::span<const uint8_t>(
                        reinterpret_cast<const uint8_t*>(pair.data()), pair.size()));
}

TEST(OidcIssuer, TheNormalFormAndItsRefusals) {
  // Spaces and tabs at the ends go, and so do repeated closing slashes, while a path such as
  // `/realms/cu` stays part of the issuer.
  EXPECT_EQ(check_issuer("  https://id.example.org//\t"), "https://id.example.org");
  EXPECT_EQ(check_issuer("https://id.example.org/realms/cu"), "https://id.example.org/realms/cu");
  const std::pair<std::string_view, std::string_view> refused[] = {
      {"http://id.example.org", "the issuer must be an https address"},
      {"HTTPS://id.example.org", "the issuer must be an https address"},
      {"https://", "the issuer must be an https address"},
      {"https://?", "`https://?` is not an issuer address"},
      {"https://id.example.org?tenant=1",
       "`https://id.example.org?tenant=1` is not an issuer address"},
      {"https://id.example.org#x", "`https://id.example.org#x` is not an issuer address"},
      {"https://id example.org", "`https://id example.org` is not an issuer address"},
  };
  for (const auto& [text, error] : refused) {
    try {
      check_issuer(text);
      // Reached only when the address was accepted. It records the failure without leaving the
      // loop, so the remaining addresses are still checked.
      ADD_FAILURE() << text;
    } catch (const MessageError& e) {
      EXPECT_EQ(e.message(), error) << text;
    }
  }
}

TEST(OidcTokenRequest, FormBodyAndClientAuthentication) {
  // The values are picked for their encoding: the client id has outer spaces to trim and a `:` and
  // `+` to escape, the code has a space and a slash, and the verifier holds just characters that
  // must pass through unescaped.
  const json::Value args = json::parse(
      R"({"client_id":" app:1+x ","code":"a b/c","code_verifier":"v~._-","redirect_uri":"https://app/cb?x=1"})");
  // A space becomes `%20` rather than `+`, and `~._-` stay as they are.
  const std::string form =
      "grant_type=authorization_code&code=a%20b%2Fc&code_verifier=v~._-&redirect_uri="
      "https%3A%2F%2Fapp%2Fcb%3Fx%3D1";
  struct Case {
    std::string_view methods;
    // True when the client id and secret are expected in the Authorization header, false when they
    // are expected in the form body.
    bool basic;
  };
  // The body is used only when the list offers `client_secret_post` without `client_secret_basic`.
  // Whatever else is found falls back to the header: both offered, neither offered, a value that
  // is not an array, or no member at all.
  const Case cases[] = {
      {R"(["client_secret_post","client_secret_basic"])", true},
      {R"(["client_secret_post"])", false},
      {R"(["private_key_jwt"])", true},
      {R"("client_secret_post")", true},  // not an array
      {{}, true},
  };
  for (const Case& c : cases) {
    const ConnectorHttpRequest request = build_token_request(
        json::parse(discovery("https://id.example.org", c.methods)), args, "s:e+c");
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.url, "https://id.example.org/token");
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
    // Each half is percent-encoded before the two are joined, so `app:1+x` turns into
    // `app%3A1%2Bx` and the one colon left is the separator. Without that step the id would appear
    // to end at `app`.
    if (c.basic) headers.emplace_back("Authorization", basic_of("app%3A1%2Bx:s%3Ae%2Bc"));
    // The comparison covers order and count too, so in the body case an extra Authorization header
    // would fail it.
    EXPECT_EQ(request.headers, headers) << c.methods;
    // With header authentication the form must hold neither the client id nor the secret;
    // otherwise they are appended after the shared fields.
    EXPECT_EQ(request.body,
              c.basic ? form : form + "&client_id=app%3A1%2Bx&client_secret=s%3Ae%2Bc")
        << c.methods;
  }
  for (std::string_view missing : {"client_id", "code", "code_verifier", "redirect_uri"}) {
    json::Value partial = args;
    // Two spaces rather than a removed member: a blank argument has to count as missing. One
    // argument is blanked per round, so the error must name exactly that one.
    partial.as_object()->insert_or_assign(missing, json::Value("  "));
    try {
      build_token_request(json::parse(discovery("https://id.example.org")), partial, "s");
      ADD_FAILURE() << missing;
    } catch (const MessageError& e) {
      EXPECT_EQ(e.message(), "provide `" + std::string(missing) + "`");
    }
  }
}

// Gives each test a host with complete settings and no network behind it: a test fills
// `host.script` with the answers to come and reads back what was sent from `host.requests`. Tests
// that need a gap in the settings erase it themselves.
class OidcScriptedTest : public ::testing::Test {
 protected:
  OidcScriptedTest() {
    host.settings = {{"oidc_signin_issuer", "https://id.example.org"},
                     {"oidc_signin_client_secret", "s3cret"}};
  }
  testing::TestConnectorHost host;
};

TEST_F(OidcScriptedTest, DiscoveryRetriesTransportFailuresOnly) {
  // The document names its issuer with a closing slash while the setting has none, so success also
  // shows that both sides are normalised before they are compared.
  host.script = {transport_failure("reset"), transport_failure("reset"),
                 answer(200, discovery("https://id.example.org/"))};
  EXPECT_EQ(outcome(host, "test_connection"), R"({"issuer":"https://id.example.org","ok":true})");
  // The waits before the second and the third attempt. They come from the host's record, so the
  // test can check their exact length.
  EXPECT_EQ(host.waits(), (std::vector<std::chrono::milliseconds>{
                              std::chrono::milliseconds(250), std::chrono::milliseconds(1000)}));
  EXPECT_EQ(host.requests[0].url, "https://id.example.org/.well-known/openid-configuration");
  EXPECT_EQ(host.requests[0].headers,
            (std::vector<std::pair<std::string, std::string>>{{"Accept", "application/json"}}));

  host.requests.clear();
  host.script = {transport_failure("refused 1"), transport_failure("refused 2"),
                 transport_failure("refused 3")};
  try {
    // Called directly instead of through `outcome`, because the fields of the error are checked
    // here and not just its text.
    discover_issuer(host, "https://id.example.org", {});
    ADD_FAILURE() << "discovered";
  } catch (const ConnectorError& e) {
    EXPECT_EQ(e.kind(), ConnectorErrorKind::Transport);
    EXPECT_EQ(e.attempts(), 3u);
    EXPECT_EQ(e.provider(), "oidc-signin");
    // The chain ends with the cause of the last attempt, `refused 3`; the two earlier failures are
    // not mentioned.
    EXPECT_EQ(chain_text(e), "https://id.example.org could not be reached: refused 3");
  }

  host.requests.clear();
  host.script = {answer(429, "slow")};
  try {
    discover_issuer(host, "https://id.example.org", {});
    ADD_FAILURE() << "discovered";
  } catch (const ConnectorError& e) {
    EXPECT_EQ(e.status(), 429);
    EXPECT_EQ(e.operation(), "discover");
    EXPECT_EQ(e.message(), "https://id.example.org answered its discovery document with HTTP 429");
  }
  // An HTTP status is an answer, even 429, so there is no second request. The list was emptied
  // above, which makes this count cover the last call alone.
  EXPECT_EQ(host.requests.size(), 1u);
}

TEST_F(OidcScriptedTest, TheDiscoveryDocumentsChecks) {
  // A missing issuer is worded like a foreign one. An issuer with `http` breaks the address rule
  // itself and gets that rule's message instead, and the token endpoint is held to https as well.
  const std::pair<std::string, std::string> cases[] = {
      {"not json", "https://id.example.org's discovery document is not JSON"},
      {R"({"token_endpoint":"https://id.example.org/token"})",
       "https://id.example.org's discovery document names another issuer"},
      {discovery("https://other.example.org"),
       "https://id.example.org's discovery document names another issuer"},
      {discovery("http://id.example.org"), "the issuer must be an https address"},
      {R"({"issuer":"https://id.example.org","token_endpoint":"http://id.example.org/token"})",
       "https://id.example.org's discovery document has no https token endpoint"},
  };
  for (const auto& [document, error] : cases) {
    host.script = {answer(200, document)};
    // test_connection returns these faults as `ok: false` instead of throwing. The expected text
    // is parsed and written again so that its escaping and key order are those of the JSON writer.
    EXPECT_EQ(outcome(host, "test_connection"),
              json::to_string(json::parse(R"({"error":)" + json::to_string(json::Value(error)) +
                                          R"(,"issuer":"https://id.example.org","ok":false})")))
        << document;
  }
}

TEST_F(OidcScriptedTest, TestConnectionWithoutSettings) {
  // A missing setting is an answer with `ok: false`, whereas an issuer setting that breaks the
  // address rule makes the same operation throw, as the cases below show.
  host.settings.erase("oidc_signin_client_secret");
  EXPECT_EQ(
      outcome(host, "test_connection"),
      R"({"error":"`oidc_signin_client_secret` is not set","issuer":"https://id.example.org","ok":false})");
  // The secret is still missing here, yet the error is about the issuer: its form is checked
  // before the secret is looked for.
  host.settings["oidc_signin_issuer"] = "http://id.example.org";
  EXPECT_EQ(outcome(host, "test_connection"), "failed: the issuer must be an https address");
  EXPECT_EQ(outcome(host, "redeem_code", kRedeem), "failed: the issuer must be an https address");
  host.settings["oidc_signin_issuer"] = "https://id.example.org/?a";
  EXPECT_EQ(outcome(host, "test_connection"),
            "failed: `https://id.example.org/?a` is not an issuer address");
  host.settings.clear();
  // With no issuer set there is none to report, so the `issuer` key is left out rather than given
  // as null.
  EXPECT_EQ(outcome(host, "test_connection"),
            R"({"error":"`oidc_signin_issuer` is not set","ok":false})");
  // None of these calls got as far as a request; the settings are judged before discovery begins.
  EXPECT_TRUE(host.requests.empty());
}

// redeem_code makes two requests, first for the discovery document and then to the token endpoint
// it names, so each script holds two answers in that order.
TEST_F(OidcScriptedTest, RedeemingACode) {
  const std::string doc = discovery("https://id.example.org");
  struct Case {
    uint16_t status;
    std::string body;
    std::string outcome;
  };
  const std::string description(500, 'd');
  // 299 single bytes followed by two characters of two bytes each in UTF-8 make 303 bytes. A plain
  // cut at 300 would keep half of the first character, so the expected text stops at 299.
  std::string straddling(299, 'e');
  straddling += "\u00e9\u00e9";  // byte 300 falls inside a character
  // On success the five known members are returned, null where the provider left them out. A 200
  // without an ID token, or one that is not JSON, gets the same hint about scopes. In a refusal
  // the space after the error code stays even when no description follows.
  const Case cases[] = {
      {200, R"({"id_token":"eyJ.x.y","access_token":"at","token_type":"Bearer","expires_in":3600})",
       R"({"access_token":"at","expires_in":3600,"id_token":"eyJ.x.y","scope":null,"token_type":"Bearer"})"},
      {200, R"({"access_token":"at"})",
       "failed: https://id.example.org answered with no ID token: is `openid` in the scopes?"},
      {200, "not json",
       "failed: https://id.example.org answered with no ID token: is `openid` in the scopes?"},
      {400, R"({"error":"invalid_grant"})",
       "failed: https://id.example.org refused the code (HTTP 400): invalid_grant "},
      {400, R"({"error":"invalid_grant","error_description":"Code expired"})",
       "failed: https://id.example.org refused the code (HTTP 400): invalid_grant Code expired"},
      {502, "<html>Bad gateway</html>",
       "failed: https://id.example.org refused the code (HTTP 502): no error code "},
      {400, R"({"error":"e","error_description":")" + description + R"("})",
       "failed: https://id.example.org refused the code (HTTP 400): e " +
           description.substr(0, 300)},
      {400, R"({"error":"e","error_description":")" + straddling + R"("})",
       "failed: https://id.example.org refused the code (HTTP 400): e " +
           straddling.substr(0, 299)},
  };
  for (const Case& c : cases) {
    // Cleared in every round, since the checks below count two requests and look at the second by
    // its index.
    host.requests.clear();
    host.script = {answer(200, doc), answer(c.status, c.body)};
    EXPECT_EQ(outcome(host, "redeem_code", kRedeem), c.outcome) << c.body;
    // An assertion that stops the test, because the next line reads the second element.
    ASSERT_EQ(host.requests.size(), 2u);
    EXPECT_EQ(host.requests[1].url, "https://id.example.org/token");
  }
  // The refusal's fields.
  host.script = {answer(200, doc), answer(400, R"({"error":"invalid_grant"})")};
  try {
    find_connector("oidc-signin")
        ->call(host, new_connector_context(), "redeem_code", json::parse(kRedeem), {});
  } catch (const ConnectorError& e) {
    EXPECT_EQ(e.code(), "http");
    EXPECT_EQ(e.detail(), "invalid_grant ");
    EXPECT_EQ(e.operation(), "redeem_code");
  }
  // The token endpoint is tried once; its transport failure is returned as it is.
  host.requests.clear();
  // The third answer is bait for a retry. An authorization code is meant for a single use, so a
  // second attempt must not happen; if it did, the count below would be 3 and the outcome would no
  // longer be the transport failure.
  host.script = {answer(200, doc), transport_failure("connection reset"), answer(200, "{}")};
  EXPECT_EQ(outcome(host, "redeem_code", kRedeem), "failed: connection reset");
  EXPECT_EQ(host.requests.size(), 2u);
}

TEST_F(OidcScriptedTest, RedeemingChecksItsSettingsAndArgumentsFirst) {
  // Each case leaves out further arguments, which fixes the order of the checks: the issuer has to
  // be present, well formed and equal to the configured one before a missing `code` or `client_id`
  // is mentioned.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"client_id":"app"})", "failed: provide `issuer`"},
      {R"({"issuer":"https://other.example.org"})",
       "failed: Sign-in is set up for https://id.example.org, not https://other.example.org."},
      {R"({"issuer":"http://id.example.org"})", "failed: the issuer must be an https address"},
  };
  for (const auto& [args, text] : cases) EXPECT_EQ(outcome(host, "redeem_code", args), text);
  host.settings.erase("oidc_signin_client_secret");
  EXPECT_EQ(outcome(host, "redeem_code", kRedeem),
            "failed: Sign-in is not set up: `oidc_signin_client_secret` is missing in Connected "
            "Systems.");
  // Both settings are gone now, and the issuer is the one reported.
  host.settings.clear();
  try {
    find_connector("oidc-signin")
        ->call(host, new_connector_context(), "redeem_code", json::parse(kRedeem), {});
    ADD_FAILURE() << "redeemed";
  } catch (const ConnectorError& e) {
    EXPECT_EQ(e.code(), "not-configured");
    EXPECT_EQ(e.message(),
              "Sign-in is not set up: `oidc_signin_issuer` is missing in Connected Systems.");
  }
  // Since nothing was sent, a code is not spent on a call that fails these checks.
  EXPECT_TRUE(host.requests.empty());
}

// The whole exchange over https, the test authority trusted as an extra certificate.
TEST(OidcOverHttps, DiscoveryAndTokenExchange) {
  // Declared before the server, so the folder with the keys and certificates is removed only after
  // the server is gone.
  norva::testing::TempDir tmp;
  chat_host::testing::write_test_pki(tmp.path());
  // The handlers run on the server's threads while the test body runs on its own, so the strings
  // they share are guarded by this. All of them are declared before the server, whose handlers
  // hold references to them.
  std::mutex mutex;
  std::string issuer;
  std::string token_body, token_authorization;
  chat_host::testing::LocalHttpsServer server(tmp.path(), [&](httplib::SSLServer& s) {
    s.Get("/.well-known/openid-configuration",
          [&](const httplib::Request&, httplib::Response& res) {
            const std::lock_guard lock(mutex);
            // The issuer is sent with a closing slash, and client_secret_basic is the one method
            // offered, which is why the secret is later looked for in the header.
            res.set_content(
                R"({"issuer":")" + issuer + R"(/","token_endpoint":")" + issuer +
                    R"(/token","token_endpoint_auth_methods_supported":["client_secret_basic"]})",
                "application/json");
          });
    s.Post("/token", [&](const httplib::Request& req, httplib::Response& res) {
      const std::lock_guard lock(mutex);
      token_body = req.body;
      token_authorization = req.get_header_value("Authorization");
      res.set_content(R"({"id_token":"h.p.s","scope":"openid"})", "application/json");
    });
  });
  // The address is known only once the server is up, so the handlers read it through a reference.
  // It has to be filled in before the first request below, or the document would name an empty
  // issuer.
  issuer = server.url("");
  testing::TestConnectorHost host;
  // The certificates come from the test's own authority, so the real client accepts the server
  // only with `ca.pem` added to what it trusts.
  host.use_real_http(chat_host::load_extra_ca_bundle(
      platform::MapEnvironment{{"NORVA_EXTRA_CA_FILE", (tmp.path() / "ca.pem").string()}}));
  // Spaces and a slash again, this time over a real connection: the requested address below must
  // be built from the cleaned form.
  host.settings = {{"oidc_signin_issuer", " " + issuer + "/ "}, {"oidc_signin_client_secret", "s"}};
  EXPECT_EQ(outcome(host, "test_connection"), R"({"issuer":")" + issuer + R"(","ok":true})");
  EXPECT_EQ(host.requests[0].url, issuer + "/.well-known/openid-configuration");
  const std::string redeemed = outcome(
      host, "redeem_code",
      R"({"issuer":")" + issuer +
          R"(","client_id":"app","code":"c","code_verifier":"v","redirect_uri":"https://a/cb"})");
  EXPECT_EQ(
      redeemed,
      R"({"access_token":null,"expires_in":null,"id_token":"h.p.s","scope":"openid","token_type":null})");
  // The handler wrote these strings on another thread, so they are read under the same lock.
  const std::lock_guard lock(mutex);
  EXPECT_EQ(
      token_body,
      "grant_type=authorization_code&code=c&code_verifier=v&redirect_uri=https%3A%2F%2Fa%2Fcb");
  // Neither `app` nor `s` has anything to escape, so the plain pair is also the encoded one.
  EXPECT_EQ(token_authorization, basic_of("app:s"));
}

}  // namespace
}  // namespace norva::connectors
