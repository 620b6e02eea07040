// The redaction of what a peer says back: which names carry secrets, and every form of a secret
// the request sent taken out of a text that repeats the request.
#include <gtest/gtest.h>

#include "norva-inference/src/redaction.hpp"

namespace norva::inference {
namespace {

TEST(Redaction, NamesThatCarrySecrets) {
  for (const char* name : {"Authorization", "proxy-authorization", "Cookie", "x-api-key", "api-key",
                           "X-Norva-Token", "CU*Answers-AppKey", "CU*Answers-Token",
                           "Ocp-Apim-Subscription-Key", "X-Session-Id", "X-Signature"}) {
    EXPECT_TRUE(is_secret_header_name(name)) << name;
  }
  // Session tokens under vendors' own names: the requests that send them mark them secret.
  for (const char* name :
       {"Content-Type", "User-Agent", "Accept", "api-version", "x-ms-blob-type", "LenderCode",
        "anthropic-version", "If-None-Match", "CU*Answers-User", "X-Incode-Hardware-Id"}) {
    EXPECT_FALSE(is_secret_header_name(name)) << name;
  }
  for (const char* name :
       {"api_password", "password", "client_secret", "access_token", "apiKey", "app_key", "APIKey",
        "refresh_token", "sig", "Passphrase", "private-key"}) {
    EXPECT_TRUE(is_secret_field_name(name)) << name;
  }
  // "key" alone names a key of data, not a credential; so do ids, codes and user names.
  for (const char* name : {"username", "api_user_id", "key", "monkey", "lender_code", "code",
                           "idempotency_key", "tokenizer"}) {
    EXPECT_FALSE(is_secret_field_name(name)) << name;
  }
}

TEST(Redaction, EveryFormOfWhatTheRequestSentIsTakenOut) {
  struct Case {
    const char* what;
    void (*add)(Redaction&);
    std::string echo;
    std::string expected;
  };
  const Case cases[] = {
      {"a bearer token, with and without its scheme",
       [](Redaction& r) { r.add_header("Authorization", "Bearer tok-0123456789"); },
       "got Bearer tok-0123456789; token tok-0123456789", "got [redacted]; token [redacted]"},
      {"a Basic login: the value, the login and the password",
       [](Redaction& r) { r.add_header("Authorization", "Basic bWlmb3M6cGFzc3dvcmQtMDQxNw=="); },
       "Basic bWlmb3M6cGFzc3dvcmQtMDQxNw== mifos:password-0417 password-0417",
       "[redacted] [redacted] [redacted]"},
      {"a header marked secret whatever its name",
       [](Redaction& r) { r.add_header("X-Thing", "marked-value-0417", true); },
       "X-Thing: marked-value-0417", "X-Thing: [redacted]"},
      {"the session tokens of CU*Answers and of the identity check, marked",
       [](Redaction& r) {
         r.add_header("CU*Answers-User", "cua-user-token-0417", true);
         r.add_header("X-Incode-Hardware-Id", "hardware-token-0417", true);
       },
       "cu*answers-user: cua-user-token-0417, x-incode-hardware-id: hardware-token-0417",
       "cu*answers-user: [redacted], x-incode-hardware-id: [redacted]"},
      {"an ordinary header stays",
       [](Redaction& r) { r.add_header("Content-Type", "application/json"); },
       "Content-Type: application/json", "Content-Type: application/json"},
      {"an XML attribute, as sent and unescaped",
       [](Redaction& r) {
         r.add_body(R"(<LOGIN api_user_id="api" api_password="p&amp;ss-0417"/>)");
       },
       R"(api_password="p&amp;ss-0417" (p&ss-0417) api_user_id="api")",
       R"(api_password="[redacted]" ([redacted]) api_user_id="api")"},
      {"an XML element's text",
       [](Redaction& r) { r.add_body("<Login><Password>element-secret-0417</Password></Login>"); },
       "<Password>element-secret-0417</Password>", "<Password>[redacted]</Password>"},
      {"a JSON member, JSON-escaped and percent-encoded",
       [](Redaction& r) { r.add_body(R"({"user":"ann","password":"quote\"d pass"})"); },
       R"(password=quote\"d pass, quote"d pass, quote%22d%20pass, user ann)",
       "password=[redacted], [redacted], [redacted], user ann"},
      {"every string inside a member so named",
       [](Redaction& r) {
         r.add_body(R"({"credentials":{"id":"client-id-0417","x":["nested-0417"]}})");
       },
       "client-id-0417 nested-0417", "[redacted] [redacted]"},
      {"a form field, percent-decoded",
       [](Redaction& r) { r.add_body("grant_type=code&client_secret=s%26cret+0417&code=abc"); },
       "client_secret=s%26cret+0417 / s&cret 0417 / grant_type=code",
       "client_secret=[redacted] / [redacted] / grant_type=code"},
      {"a query parameter and the password of the user information",
       [](Redaction& r) {
         r.add_url("https://ann:userinfo-0417@host.test/path?sig=signature-0417&page=2");
       },
       "ann:userinfo-0417 sig=signature-0417&page=2", "ann:[redacted] sig=[redacted]&page=2"},
      {"values under 8 bytes are left alone",
       [](Redaction& r) { r.add_body(R"({"password":"short"})"); }, "password short",
       "password short"},
      {"a secret that holds another goes whole",
       [](Redaction& r) {
         r.add_secret("abcdefgh");
         r.add_secret("abcdefgh-longer");
       },
       "abcdefgh-longer abcdefgh", "[redacted] [redacted]"},
  };
  for (const Case& c : cases) {
    Redaction r;
    c.add(r);
    EXPECT_EQ(r.apply(c.echo), c.expected) << c.what;
  }
}

// Peers' encoders spell characters their own way, and nest one encoding in another.
TEST(Redaction, EverySpellingOfASecretIsTakenOut) {
  const std::pair<const char*, const char*> cases[] = {
      // A JSON reply: its strings are read decoded, and written back only when they held one.
      {R"({"m":"fin\/eract+pass-0417?"})", R"({"m":"[redacted]"})"},
      {R"({"m":"fin/eract\u002Bpass-0417?","n":"a\/b"})", R"({"m":"[redacted]","n":"a\/b"})"},
      {R"({"m":"\u0066\u0069\u006e/eract+pass\u002d0417?"})", R"({"m":"[redacted]"})"},
      {R"({"a":"x\/y","b":[1,true,null]})", R"({"a":"x\/y","b":[1,true,null]})"},
      // An escape the secret begins or ends inside goes with it: what stays reads as it did.
      {R"({"m":"\\\u0066in/eract+pass-0417?"})", R"({"m":"[redacted]"})"},
      {R"(said \\\u0066in/eract+pass-0417? then)", "said [redacted] then"},
      // JSON within a JSON string within a JSON string, the percent sign escaped.
      {R"({"m":"{\"k\":\"fin\\u00252Feract+pass-0417?\"}"})", R"({"m":"{\"k\":\"[redacted]\"}"})"},
      // Percent-encoding in either case, "+" for a space, a JSON escape percent-encoded.
      {"pw=fin%2feract%2Bpass-0417%3f", "pw=[redacted]"},
      {"s%26cret+0417 and fin%5C%2Feract+pass-0417?", "[redacted] and [redacted]"},
      // XML references, decimal with leading zeros or hexadecimal, nested in an escaped "&".
      {"<e>fin&#0047;eract&#X2B;pass&#x2d;0417&#63;</e>", "<e>[redacted]</e>"},
      {"<e>fin&amp;#47;eract+pass-0417?</e>", "<e>[redacted]</e>"},
      // Characters past ASCII: UTF-8 percent-encoded, a reference, a surrogate pair.
      {"p%C3%A4ss-w%c3%b6rd and p&#228;ss-w&#xf6;rd", "[redacted] and [redacted]"},
      {R"(key \ud83d\ude00-0417 and key \uD83D\uDE00-0417)", "[redacted] and [redacted]"},
      // A spelling of something else stays.
      {"fin&#47;eract+pass-0418? fin%2Feract", "fin&#47;eract+pass-0418? fin%2Feract"},
  };
  Redaction r;
  r.add_secret("fin/eract+pass-0417?");
  r.add_secret("s&cret 0417");
  r.add_secret("päss-wörd");
  r.add_secret("key \xF0\x9F\x98\x80-0417");
  for (const auto& [echo, expected] : cases) EXPECT_EQ(r.apply(echo), expected) << echo;
}

TEST(Redaction, AHeadCutShortKeepsNoPieceOfASecretTheCutSplit) {
  Redaction r;
  r.add_header("X-Norva-Token", "tok-0123456789");
  r.add_body(R"({"password":"quote\"d pass"})");
  const std::pair<std::string, std::string> cases[] = {
      {"error: tok-0123", "error: "},
      {"token tok-0123456789, tok-0123456", "token [redacted], "},
      // Each form of a secret counts: here its JSON-escaped one.
      {R"(sent "quote\"d)", R"(sent ")"},
      {"tok-0123456789", "[redacted]"},
      // A piece in escapes, or cut inside an escape.
      {R"(sent tok\u002d012)", "sent "},
      {"sent tok%2", "sent "},
      // The end goes from the first byte of a secret on, however short the piece.
      {"at", "a"},
      {"an end that begins no secret.", "an end that begins no secret."},
      {"", ""},
  };
  for (const auto& [head, expected] : cases) EXPECT_EQ(r.apply_to_head(head), expected) << head;
  // Without secrets nothing is taken off.
  EXPECT_EQ(Redaction().apply_to_head("tok-0123"), "tok-0123");
}

}  // namespace
}  // namespace norva::inference
