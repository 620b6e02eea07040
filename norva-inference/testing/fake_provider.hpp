// A fake model provider for tests: a small HTTP server on 127.0.0.1 (a free port) that answers
// each POST or GET with the next queued reply, records every request, and can stream a body in
// chosen pieces with delays, break the connection off in the middle of the body, or hold a stream
// open until the client goes away (which it notices and counts).
//
// Replies are served in the order they were queued; when the queue is empty the responder picks
// one when there is one, else the default reply is used (HTTP 500 with the text "no reply queued"
// unless set). Connections are not kept alive, so
// every request opens a fresh one. The server stops and joins its threads when destroyed; delays
// and held streams end at once then.
//
// Test code only: linked into test executables, never into the shipped libraries.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace norva::inference::testing {

struct RecordedRequest {
  std::string method;
  std::string target;                          // path and query as sent
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  // The header's value, or empty.
  std::string header(std::string_view lower_case_name) const;
  bool has_header(std::string_view lower_case_name) const;
};

struct FakePiece {
  std::string bytes;
  std::chrono::milliseconds delay{0};  // waited before the piece is written
};

struct FakeReply {
  enum class Framing { Length, Chunked };

  int status = 200;
  // Waited before the status line and headers are sent.
  std::chrono::milliseconds headers_delay{0};
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // further reply headers
  std::vector<FakePiece> pieces;
  Framing framing = Framing::Length;
  // After the pieces: close the connection without ending the body (a Length body announces
  // more bytes than it sends; a chunked one never sends its last chunk).
  bool drop = false;
  // After the pieces (chunked only): keep the stream open, writing an SSE comment every 20 ms,
  // until the client goes away or the server stops.
  bool hold_open = false;
};

// A whole reply with a Content-Length body.
FakeReply json_reply(int status, std::string body);
FakeReply text_reply(int status, std::string body, std::string content_type = "text/plain");
// A redirect: `status` with a Location header.
FakeReply redirect_reply(std::string location, int status = 302);
// An event stream (chunked, "text/event-stream") written as the given pieces, `delay` before each.
FakeReply sse_reply(std::vector<std::string> pieces,
                    std::chrono::milliseconds delay = std::chrono::milliseconds(0));

// "data: {payload}\n\n", and the same with an "event: {name}" line first.
std::string sse_data(std::string_view payload);
std::string sse_event(std::string_view name, std::string_view payload);
// An Anthropic message stream whose one content block is the text `text` (input 30, output 4
// tokens), and one whose one block calls `tool` with the JSON text `input` ("toolu_1"; input 20,
// output 6 tokens). Each is the text of the whole stream, for sse_reply.
std::string anthropic_text_stream(std::string_view text);
std::string anthropic_tool_stream(std::string_view tool, std::string_view input);
// `text` cut at the given byte offsets (ascending) into pieces.
std::vector<std::string> split_at(std::string_view text, const std::vector<size_t>& offsets);

// Picks the reply of a request from the request itself.
using FakeResponder = std::function<FakeReply(const RecordedRequest&)>;

class FakeProviderServer {
 public:
  FakeProviderServer();
  ~FakeProviderServer();
  FakeProviderServer(const FakeProviderServer&) = delete;
  FakeProviderServer& operator=(const FakeProviderServer&) = delete;

  // "http://127.0.0.1:{port}"
  std::string base_url() const;
  int port() const;

  void push(FakeReply reply);
  void set_default(FakeReply reply);
  // Answers every request that finds the queue empty (in place of the default reply). Called on
  // the server's threads, several at once; the server holds no lock while it runs.
  void set_responder(FakeResponder responder);

  std::vector<RecordedRequest> requests() const;
  size_t request_count() const;
  // Requests being answered now (from their arrival to the end of their reply's headers delay),
  // and the most there ever were at once.
  size_t in_flight() const;
  size_t max_in_flight() const;
  // Replies whose client went away before the reply was written to its end.
  size_t abandoned() const;
  // Waits (at most `limit`) until `count` replies were abandoned; true when they were.
  bool wait_for_abandoned(size_t count, std::chrono::milliseconds limit) const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace norva::inference::testing
