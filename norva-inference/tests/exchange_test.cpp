/*
 * Runs HTTP exchanges against a scripted fake server to pin how a reply becomes JSON, an open
 * event stream or an InferenceError. A test queues a reply on the server and then sends a request
 * through the fixture's client, which receives that reply. The one_shot helper folds success and
 * failure into one string, so that tables can list both side by side. The last test needs no
 * server and applies the rule for finding an error message directly to JSON values.
 */
#include <gtest/gtest.h>

#include "norva-inference/src/error.hpp"
#include "norva-inference/src/exchange.hpp"
#include "norva-inference/testing/fake_provider.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/environment.hpp"

namespace norva::inference {
namespace {

using testing::FakeProviderServer;

class ReplyRules : public ::testing::Test {
 protected:
  // The address is read from the server at call time, which is why the server may be declared
  // after the client. The key in the authorization header is the same text that the error page in
  // a later test echoes.
  HttpRequest request() {
    HttpRequest r;
    r.url = server.base_url() + "/v1/chat/completions";
    r.headers = {{"content-type", "application/json"},
                 {"authorization", "Bearer sk-live-ABCDEFGHIJ", true}};
    r.body = "{}";
    return r;
  }
  // The reply as the one-shot exchange reads it: "ok:" and the JSON, or the error's kind and text.
  std::string one_shot(testing::FakeReply reply) {
    server.push(std::move(reply));
    // An exception of another type passes through and fails the test, so the tables also check
    // that failures surface as InferenceError.
    try {
      return "ok:" +
             json::to_string(post_for_json(*client, request(), InferenceProviderId::Cerebras));
    } catch (const InferenceError& e) {
      return e.debug_text();
    }
  }
  // Declared before the client, because members are initialised in order and the client is built
  // from it.
  platform::MapEnvironment environment;
  std::shared_ptr<HttpClient> client =
      build_inference_client("norva-test", environment, platform::default_env());
  FakeProviderServer server;
};

TEST_F(ReplyRules, SuccessAndErrorReplies) {
  using testing::json_reply;
  using testing::text_reply;
  // Objects are written with sorted keys, hence a before b in the first row. For an error status
  // the message is taken from error.message if that is a string, then from error itself if that is
  // a string. Any other error value is written as JSON, null included. Without an error member the
  // body itself is used, and an empty body gives "Unknown error".
  const std::pair<testing::FakeReply, std::string> cases[] = {
      {json_reply(200, R"({"b":1,"a":2})"), R"(ok:{"a":2,"b":1})"},
      {json_reply(201, R"([])"), R"(ok:[])"},
      {text_reply(200, "OK"),
       R"(Decode("HTTP 200 body was not JSON (expected value at line 1 column 1); first 300 bytes: OK"))"},
      {text_reply(200, ""),
       R"(Decode("HTTP 200 body was not JSON (EOF while parsing a value at line 1 column 0); first 300 bytes: "))"},
      {text_reply(500, ""),
       R"(Http { provider: Cerebras, status: 500, message: "Unknown error" })"},
      {json_reply(429, R"({"error":{"message":"slow down","type":"rate_limit"}})"),
       R"(Http { provider: Cerebras, status: 429, message: "slow down" })"},
      {json_reply(400, R"({"error":"bad"})"),
       R"(Http { provider: Cerebras, status: 400, message: "bad" })"},
      {json_reply(400, R"({"error":{"code":7}})"),
       R"(Http { provider: Cerebras, status: 400, message: "{\"code\":7}" })"},
      {json_reply(400, R"({"error":{"message":5}})"),
       R"(Http { provider: Cerebras, status: 400, message: "{\"message\":5}" })"},
      {json_reply(400, R"({"error":null})"),
       R"(Http { provider: Cerebras, status: 400, message: "null" })"},
      {text_reply(503, "upstream unavailable"),
       R"(Http { provider: Cerebras, status: 503, message: "upstream unavailable" })"},
      {json_reply(401, R"({"detail":"no key"})"),
       R"(Http { provider: Cerebras, status: 401, message: "{\"detail\":\"no key\"}" })"},
  };
  for (const auto& [reply, expected] : cases) EXPECT_EQ(one_shot(reply), expected);
}

TEST_F(ReplyRules, QuotesAreCutByCharactersAndKeepKeysOut) {
  // 400 characters of text with two-byte characters: the first 300 characters are quoted whole.
  std::string body;
  // Each round adds two characters in three bytes, as C3 A9 is one character in UTF-8: 400
  // characters in 600 bytes.
  for (int i = 0; i < 200; ++i) body += "a\xC3\xA9";
  server.push(testing::text_reply(200, body));
  try {
    post_for_json(*client, request(), InferenceProviderId::Cerebras);
    FAIL();
  } catch (const InferenceError& e) {
    // 300 characters are 150 rounds of three bytes, so 450 bytes are quoted. The limit counts
    // characters although the message speaks of bytes.
    EXPECT_TRUE(e.message().ends_with("; first 300 bytes: " + body.substr(0, 450))) << e.message();
  }
  // A long error page is cut to 300 characters; a key the provider echoes is not repeated.
  const std::string page =
      "<html>key sk-live-ABCDEFGHIJ rejected" + std::string(1000, '.') + "</html>";
  server.push(testing::text_reply(502, page, "text/html"));
  try {
    post_for_json(*client, request(), InferenceProviderId::Cerebras);
    FAIL();
  } catch (const InferenceError& e) {
    EXPECT_EQ(e.kind(), InferenceErrorKind::Http);
    EXPECT_EQ(e.message().find("sk-live"), std::string::npos) << e.message();
    EXPECT_TRUE(e.message().starts_with("<html>key [redacted] rejected...")) << e.message();
    // Comparing the message with its own first 300 characters plus the ellipsis shows that it was
    // cut exactly there.
    EXPECT_EQ(e.message(), std::string(first_chars(e.message(), 300)) + "…");
    // The display text is checked as well, since it is what a caller may print or log.
    EXPECT_EQ(std::string_view(e.what()).find("sk-live"), std::string::npos);
  }
}

TEST_F(ReplyRules, ABodyCutShortIsATruncatedResponse) {
  auto reply = testing::json_reply(200, R"({"choices":[)");
  // The status arrives but the body breaks off. The incomplete JSON must be reported as a
  // truncated response, not as a decode error.
  reply.drop = true;
  const std::string text = one_shot(reply);
  // The underlying cause in the middle of the text is left open; the start and the end are pinned.
  EXPECT_TRUE(
      text.starts_with(R"(TruncatedResponse { message: "reading the response body failed: )"))
      << text;
  EXPECT_TRUE(text.ends_with("output_generated: true }")) << text;
}

TEST_F(ReplyRules, StreamsCheckTheirStatusFirst) {
  server.push(testing::sse_reply({testing::sse_data("{}")}));
  HttpResponse open = open_event_stream(*client, request(), InferenceProviderId::Xai);
  // Opening the stream checks the status and leaves the body to the caller, who gets the event's
  // raw framing, blank line included.
  EXPECT_EQ(open.read_to_end(), "data: {}\n\n");
  // An error status whose body cannot be read gives "Unknown error" instead of the read failure.
  auto broken = testing::json_reply(503, R"({"error":)");
  broken.drop = true;
  server.push(broken);
  try {
    open_event_stream(*client, request(), InferenceProviderId::Xai);
    FAIL();
  } catch (const InferenceError& e) {
    EXPECT_EQ(e.debug_text(), R"(Http { provider: Xai, status: 503, message: "Unknown error" })");
  }
  server.push(testing::json_reply(400, R"({"error":{"message":"bad model"}})"));
  EXPECT_THROW(open_event_stream(*client, request(), InferenceProviderId::Xai), InferenceError);
}

TEST(ProviderErrorMessage, FollowsTheMessageRule) {
  // A null pointer means there is no error value at all and gives no message. That differs from a
  // JSON null, which the table above expects as the text "null".
  EXPECT_EQ(provider_error_message(nullptr), std::nullopt);
  const json::Value text("bad");
  EXPECT_EQ(provider_error_message(&text), "bad");
  json::Value with_message = json::Value::object();
  with_message["message"] = "bad";
  EXPECT_EQ(provider_error_message(&with_message), "bad");
  json::Value coded = json::Value::object();
  coded["code"] = 7;
  EXPECT_EQ(provider_error_message(&coded), R"({"code":7})");
  // A list is neither a string nor an object with a message, so it is written out as JSON.
  const json::Value list(json::Value::Array{json::Value(1)});
  EXPECT_EQ(provider_error_message(&list), "[1]");
}

}  // namespace
}  // namespace norva::inference
