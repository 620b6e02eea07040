/*
 * Tests server-sent event reading at three levels: cutting one event off a buffer, feeding a
 * reader piece by piece, and reading HTTP responses from a fake server. The feed helpers run a
 * fresh reader to its end and collect what it hands on, so a test can compare complete event
 * lists. The central rule is that the way a body is split must not change its events.
 */
#include <gtest/gtest.h>

#include "norva-inference/src/error.hpp"
#include "norva-inference/src/http_client.hpp"
#include "norva-inference/src/sse.hpp"
#include "norva-inference/testing/fake_provider.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/environment.hpp"

namespace norva::inference {
namespace {

using testing::FakeProviderServer;

// `finish` is part of every run, because an event without a closing blank line is handed on only
// then. Each call has its own reader, so nothing buffered carries over between cases.
std::vector<SseEvent> feed_pieces(const std::vector<std::string>& pieces) {
  std::vector<SseEvent> events;
  SseStreamReader reader;
  auto take = [&](SseEvent&& e) { events.push_back(std::move(e)); };
  for (const std::string& p : pieces) reader.feed(p, take);
  reader.finish(take);
  return events;
}

std::vector<SseEvent> feed(std::string_view body) { return feed_pieces({std::string(body)}); }

// Leaving out the name stands for an event without an `event` field, which differs from an empty
// name.
SseEvent ev(std::string data, std::optional<std::string> name = std::nullopt) {
  return SseEvent{std::move(data), std::move(name)};
}

TEST(Sse, CutsAtTheEarlierSeparator) {
  // `consumed` counts the separator and `text` does not: 7 bytes of "data: a" plus 4 for the CRLF
  // pair make 11. With the two-byte separator below it is 9.
  EXPECT_EQ(cut_sse_event("data: a\r\n\r\ndata: b\n\n")->consumed, 11u);
  EXPECT_EQ(cut_sse_event("data: a\r\n\r\ndata: b\n\n")->text, "data: a");
  EXPECT_EQ(cut_sse_event("data: a\n\ndata: b\r\n\r\n")->consumed, 9u);
  // A line feed followed by CRLF is not a separator, and neither are two bare carriage returns, so
  // the reader has to wait for more.
  EXPECT_FALSE(cut_sse_event("data: a\n\r\ndata: b\r\r"));
  EXPECT_FALSE(cut_sse_event("data: a\n"));
  // A separator at the very start still cuts an event, one with empty text, which is different
  // from finding none.
  EXPECT_EQ(cut_sse_event("\n\n")->text, "");
}

TEST(Sse, ParsesEventsByTheirFields) {
  // Only events with a data line come out: a lone name or comment yields nothing, while `data`
  // without a colon or value yields an empty event. One space after the colon is dropped, data
  // lines are joined with a line feed, the last name wins, and field names are case-sensitive. A
  // tail of mere whitespace is no event.
  const std::pair<std::string, std::vector<SseEvent>> cases[] = {
      {"data: a\n\ndata: b\r\n\r\n", {ev("a"), ev("b")}},
      {"event: ping\n\n", {}},
      {"data: a\ndata: b\n\n", {ev("a\nb")}},
      {"data:x\n\ndata: x\n\ndata:  x\n\n", {ev("x"), ev("x"), ev(" x")}},
      {": comment\n\n", {}},
      {"data\n\n", {ev("")}},
      {"data:\n\n", {ev("")}},
      {"event: a\nevent: b\ndata: d\n\n", {ev("d", "b")}},
      {"id: 7\nretry: 10\nDATA: no\ndata: yes\r\n\r\n", {ev("yes")}},
      {"data: last", {ev("last")}},
      {"data: a\n\n \r\n\t", {ev("a")}},
      {"data: a\r\r\n\n", {ev("a")}},
      {"", {}},
  };
  for (const auto& [body, events] : cases) EXPECT_EQ(feed(body), events) << body;
}

// However the body is cut into pieces, the same events come out: every split point of a body
// with both separators, a comment, an event name and a three-byte character.
TEST(Sse, AnySplitGivesTheSameEvents) {
  const std::string body =
      "event: message_start\ndata: {\"a\":1}\n\n: keep-alive\n\ndata: caf\xC3\xA9 "
      "\xE2\x82\xAC\r\n\r\n"
      "data: x\ndata: y\n\ndata: tail";
  const std::vector<SseEvent> whole = feed(body);
  // The keep-alive comment yields nothing, and the unterminated tail counts because the helper
  // finishes the reader.
  ASSERT_EQ(whole.size(), 4u);
  EXPECT_EQ(whole[1].data, "caf\xC3\xA9 \xE2\x82\xAC");
  // The range includes both ends, so an empty first piece and an empty last piece are covered too.
  for (size_t k = 0; k <= body.size(); ++k) {
    EXPECT_EQ(feed_pieces({body.substr(0, k), body.substr(k)}), whole) << "split at " << k;
  }
  // One byte per piece puts a cut inside every separator and every multi-byte character at once.
  std::vector<std::string> bytes;
  for (char c : body) bytes.emplace_back(1, c);
  EXPECT_EQ(feed_pieces(bytes), whole);
}

// Some expected strings are written as two adjacent literals because `b` and `A` are hex digits
// and would otherwise be read as part of the escape before them.
TEST(Sse, DecodesUtf8AcrossPieces) {
  // A euro sign cut after its first and after its second byte arrives whole.
  EXPECT_EQ(feed_pieces({"data: \xE2", "\x82\xAC\n\n"}), std::vector<SseEvent>{ev("\xE2\x82\xAC")});
  EXPECT_EQ(feed_pieces({"data: \xE2\x82", "\xAC\n\n"}), std::vector<SseEvent>{ev("\xE2\x82\xAC")});
  // Ill-formed bytes become U+FFFD; a character left unfinished at the end too.
  EXPECT_EQ(feed_pieces({"data: a\xFF", "b\n\n"}), std::vector<SseEvent>{ev("a\xEF\xBF\xBD"
                                                                            "b")});
  // The two bytes of the unfinished character become one replacement character, not two.
  EXPECT_EQ(feed_pieces({"data: a\xE2\x82"}), std::vector<SseEvent>{ev("a\xEF\xBF\xBD")});
  // A lead byte followed by a byte that cannot continue it is not held back.
  EXPECT_EQ(feed_pieces({"data: \xE2", "A\n\n"}), std::vector<SseEvent>{ev("\xEF\xBF\xBD"
                                                                           "A")});
}

TEST(Sse, KeepsOnlyTheUnfinishedEvent) {
  SseStreamReader reader;
  size_t seen = 0;
  auto take = [&](SseEvent&&) { ++seen; };
  for (int i = 0; i < 1000; ++i) reader.feed("data: 0123456789\n\n", take);
  // Without a separator or a call to `finish` this stays in the buffer, so the count remains 1000
  // and the buffer holds just these 16 bytes.
  reader.feed("data: unfinished", take);
  EXPECT_EQ(seen, 1000u);
  EXPECT_EQ(reader.buffered(), std::string("data: unfinished").size());
}

class SseOverHttp : public ::testing::Test {
 protected:
  // The server answers with what was pushed, so each test queues its reply before calling this.
  HttpResponse open() {
    HttpRequest req;
    req.url = server.base_url() + "/v1/messages";
    req.body = "{}";
    return client->post(req);
  }
  // Must stay above `client`: members are initialised in declaration order, and the client is
  // built from it.
  platform::MapEnvironment environment;
  std::shared_ptr<HttpClient> client =
      build_inference_client("norva-test", environment, platform::default_env());
  FakeProviderServer server;
};

TEST_F(SseOverHttp, GathersEventsSentInPiecesWithDelays) {
  const std::string body =
      testing::sse_event("message_start", "{}") + testing::sse_data("caf\xC3\xA9");
  server.push(
      testing::sse_reply(testing::split_at(body, {3, 30, 36}), std::chrono::milliseconds(5)));
  HttpResponse response = open();
  EXPECT_EQ(response.status(), 200);
  // Draining returns all events at the end of the body, while `read_sse_events` below hands on
  // each one as it is completed.
  EXPECT_EQ(drain_sse_events(response),
            (std::vector<SseEvent>{ev("{}", "message_start"), ev("caf\xC3\xA9")}));
}

TEST_F(SseOverHttp, ABodyThatBreaksOffIsATruncatedResponse) {
  auto reply = testing::sse_reply({testing::sse_data("{\"a\":1}"), "data: {\"b\""});
  reply.drop = true;
  server.push(reply);
  HttpResponse response = open();
  std::vector<SseEvent> seen;
  try {
    // Collecting through a callback keeps the events that arrived before the throw. The half-sent
    // second event must not be among them, although a body that ends normally would have its
    // unterminated tail handed on.
    read_sse_events(response, [&](SseEvent&& e) { seen.push_back(std::move(e)); });
    FAIL() << "no error";
  } catch (const InferenceError& e) {
    EXPECT_EQ(e.kind(), InferenceErrorKind::TruncatedResponse);
    // This flag matters to the registry, whose `stream_with_deltas` does not retry a cut stream
    // once output was generated.
    EXPECT_TRUE(e.output_generated());
    EXPECT_TRUE(e.message().starts_with("reading the response body failed: ")) << e.message();
    // The cause after the prefix comes from the layer below, so the test only requires that there
    // is one.
    EXPECT_GT(e.message().size(), std::string("reading the response body failed: ").size());
  }
  // The incremental reader handed on the event that was complete before the break.
  EXPECT_EQ(seen, std::vector<SseEvent>{ev("{\"a\":1}")});
}

}  // namespace
}  // namespace norva::inference
