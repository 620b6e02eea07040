/*
 * Runs a real HTTP server on the loopback address that plays back prepared replies, for tests of
 * the client. The free functions build replies and event streams; a test queues them, and serve()
 * records the incoming request, picks a reply and hands its pieces to the HTTP library, with
 * delays, cut bodies or endless streams as the reply asks. Handlers and the test's thread share
 * one State, whose mutex guards the queue, the records and the counters. Its condition variable
 * lets the destructor interrupt a waiting handler and lets a test wait for an abandoned reply.
 */
#include "norva-inference/testing/fake_provider.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::inference::testing {

// serve() stores names in lower case, so look them up that way. A missing header and an empty one
// both give an empty string; has_header tells them apart.
std::string RecordedRequest::header(std::string_view name) const {
  auto it = headers.find(std::string(name));
  return it == headers.end() ? std::string() : it->second;
}

bool RecordedRequest::has_header(std::string_view name) const {
  return headers.count(std::string(name)) > 0;
}

FakeReply json_reply(int status, std::string body) {
  return text_reply(status, std::move(body), "application/json");
}

FakeReply text_reply(int status, std::string body, std::string content_type) {
  FakeReply r;
  r.status = status;
  r.content_type = std::move(content_type);
  r.pieces.push_back({std::move(body), std::chrono::milliseconds(0)});
  return r;
}

FakeReply redirect_reply(std::string location, int status) {
  FakeReply r = text_reply(status, "");
  r.headers.emplace_back("Location", std::move(location));
  return r;
}

FakeReply sse_reply(std::vector<std::string> pieces, std::chrono::milliseconds delay) {
  FakeReply r;
  r.content_type = "text/event-stream";
  r.framing = FakeReply::Framing::Chunked;
  // The delay comes before each piece, the first included, and the pieces are written separately,
  // so a test decides where the stream is cut.
  for (std::string& p : pieces) r.pieces.push_back({std::move(p), delay});
  return r;
}

// The payload must be a single line: a '\n' inside it would end the data line early.
std::string sse_data(std::string_view payload) { return "data: " + std::string(payload) + "\n\n"; }

std::string sse_event(std::string_view name, std::string_view payload) {
  return "event: " + std::string(name) + "\n" + sse_data(payload);
}

// The reply is one string holding the whole stream, from message_start to message_stop, which
// split_at can cut into pieces. json::to_string supplies the quotes and escapes around `text`, so
// the literals beside it have none.
std::string anthropic_text_stream(std::string_view text) {
  return sse_data(
             R"({"type":"message_start","message":{"model":"served","usage":{"input_tokens":30}}})") +
         sse_data(
             R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})") +
         sse_data(
             R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":)" +
             json::to_string(json::Value(text)) + "}}") +
         sse_data(R"({"type":"content_block_stop","index":0})") +
         sse_data(
             R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":4}})") +
         sse_data(R"({"type":"message_stop"})");
}

// `input` is JSON text sent as a JSON string: {"a":1} goes out as "{\"a\":1}". `tool` is inserted
// as it stands, so it must need no escaping.
std::string anthropic_tool_stream(std::string_view tool, std::string_view input) {
  return sse_data(
             R"({"type":"message_start","message":{"model":"served","usage":{"input_tokens":20}}})") +
         sse_data(R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use",)"
                  R"("id":"toolu_1","name":")" +
                  std::string(tool) + R"(","input":{}}})") +
         sse_data(
             R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":)" +
             json::to_string(json::Value(input)) + "}}") +
         sse_data(R"({"type":"content_block_stop","index":0})") +
         sse_data(
             R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":6}})") +
         sse_data(R"({"type":"message_stop"})");
}

// Offsets count from the start of the text and must not decrease. "abcdef" with {2, 4} gives "ab",
// "cd" and "ef", one piece more than there are offsets. An offset past the end is clamped, and a
// repeated one gives an empty piece, which write_pieces skips.
std::vector<std::string> split_at(std::string_view text, const std::vector<size_t>& offsets) {
  std::vector<std::string> out;
  size_t from = 0;
  for (size_t at : offsets) {
    at = std::min(at, text.size());
    out.emplace_back(text.substr(from, at - from));
    from = at;
  }
  out.emplace_back(text.substr(from));
  return out;
}

// The mutex guards the members from `stopping` down; the server, thread and port are set up by the
// constructor. Handlers hold plain references to this object, so it must outlive the server
// thread.
struct FakeProviderServer::State {
  httplib::Server server;
  std::thread thread;
  int port = 0;

  mutable std::mutex mutex;
  // Signalled both when the server stops and when a reply is abandoned, so waiters test their own
  // condition again after waking.
  mutable std::condition_variable changed;
  bool stopping = false;
  std::deque<FakeReply> queue;
  FakeReply fallback = text_reply(500, "no reply queued");
  std::vector<RecordedRequest> requests;
  size_t abandoned = 0;
  FakeResponder responder;
  size_t in_flight = 0;
  size_t max_in_flight = 0;

  // Waits `d` unless the server stops first; false when it stops.
  bool pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex);
    // wait_for returns the predicate's value, so a wake-up for an abandoned reply doesn't cut the
    // delay short.
    return !changed.wait_for(lock, d, [&] { return stopping; });
  }
  bool is_stopping() {
    std::lock_guard lock(mutex);
    return stopping;
  }
  void note_abandoned() {
    std::lock_guard lock(mutex);
    ++abandoned;
    changed.notify_all();
  }
};

namespace {

// Raises the backlog of the listening socket on `port`: the library listens with a backlog of 5,
// and a burst of parallel connects beyond it loses some, which the client retries only after a
// second.
void widen_backlog(int port) {
  for (int fd = 0; fd < 1024; ++fd) {
    int listening = 0;
    socklen_t len = sizeof(listening);
    // Descriptors that are closed, are no sockets or don't listen are passed over. The port check
    // then picks this server's socket among other listening ones, and a second listen() on it
    // raises the backlog.
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || listening == 0) {
      continue;
    }
    sockaddr_in addr{};
    socklen_t addr_len = sizeof(addr);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &addr_len) == 0 &&
        addr.sin_family == AF_INET && ntohs(addr.sin_port) == port) {
      ::listen(fd, 128);
      return;
    }
  }
}

// Writes the reply's pieces; returns false when the client went away or the server stops.
bool write_pieces(FakeProviderServer::State& s, const FakeReply& reply, httplib::DataSink& sink) {
  for (const FakePiece& piece : reply.pieces) {
    // A piece without delay skips the wait, and with it the check for a stopping server. Stopping
    // isn't counted as abandoned; a failed write is.
    if (piece.delay.count() > 0 && !s.pause(piece.delay)) return false;
    if (!piece.bytes.empty() && !sink.write(piece.bytes.data(), piece.bytes.size())) {
      s.note_abandoned();
      return false;
    }
  }
  return true;
}

// Counts a request in flight for as long as it lives.
struct InFlight {
  explicit InFlight(FakeProviderServer::State& s) : s(s) {
    std::lock_guard lock(s.mutex);
    // The increment and the new peak are taken under one lock, so the peak can't miss overlapping
    // requests.
    s.max_in_flight = std::max(s.max_in_flight, ++s.in_flight);
  }
  ~InFlight() {
    std::lock_guard lock(s.mutex);
    --s.in_flight;
  }
  InFlight(const InFlight&) = delete;
  InFlight& operator=(const InFlight&) = delete;
  FakeProviderServer::State& s;
};

void serve(FakeProviderServer::State& s, const httplib::Request& req, httplib::Response& res) {
  InFlight counted(s);
  FakeReply reply;
  FakeResponder responder;
  RecordedRequest recorded;
  {
    // The lock covers recording and choosing, and is released before the responder runs or a delay
    // starts. A responder can therefore call the server's own accessors, and other requests aren't
    // held up.
    std::lock_guard lock(s.mutex);
    RecordedRequest r;
    r.method = req.method;
    r.target = req.target;
    for (const auto& [name, value] : req.headers) {
      std::string lower = name;
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char c) { return std::tolower(c); });
      r.headers[lower] = value;
    }
    r.body = req.body;
    // Recorded before the reply is chosen, so a client that has its answer can already find the
    // request in requests(). It is copied because `r` may be moved to the responder below.
    s.requests.push_back(r);
    // Queued replies come first, then the responder, then the fallback. A queued reply is used up,
    // while the fallback is copied and can serve again.
    if (s.queue.empty() && s.responder) {
      responder = s.responder;
      recorded = std::move(r);
    } else if (s.queue.empty()) {
      reply = s.fallback;
    } else {
      reply = std::move(s.queue.front());
      s.queue.pop_front();
    }
  }
  if (responder) reply = responder(recorded);
  if (reply.headers_delay.count() > 0 && !s.pause(reply.headers_delay)) return;
  res.status = reply.status;
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);
  // The library calls the content providers after serve() has returned, so the lambdas share
  // ownership of the reply and its bytes.
  auto shared = std::make_shared<FakeReply>(std::move(reply));
  if (shared->framing == FakeReply::Framing::Length) {
    size_t total = 0;
    for (const FakePiece& p : shared->pieces) total += p.bytes.size();
    // With no delay and no drop, the pieces need no timing and go out as one ordinary body.
    if (!shared->drop && std::all_of(shared->pieces.begin(), shared->pieces.end(),
                                     [](const FakePiece& p) { return p.delay.count() == 0; })) {
      std::string body;
      for (const FakePiece& p : shared->pieces) body += p.bytes;
      res.set_content(body, shared->content_type.c_str());
      return;
    }
    // A dropped reply announces 64 bytes more than it sends: 10 bytes of pieces go out under a
    // length of 74, so the client sees the body end early.
    const size_t announced = shared->drop ? total + 64 : total;
    res.set_content_provider(announced, shared->content_type,
                             [&s, shared](size_t offset, size_t, httplib::DataSink& sink) {
                               // The first call writes all the pieces, so there is nothing to give
                               // at a later offset.
                               if (offset > 0) return false;
                               return write_pieces(s, *shared, sink) && !shared->drop;
                             });
    return;
  }
  res.set_chunked_content_provider(shared->content_type,
                                   [&s, shared](size_t, httplib::DataSink& sink) {
                                     if (!write_pieces(s, *shared, sink)) return false;
                                     // Returning without sink.done() leaves out the final chunk,
                                     // which marks the body as cut off.
                                     if (shared->drop) return false;
                                     if (shared->hold_open) {
                                       static constexpr std::string_view kPing = ": keep-alive\n\n";
                                       // Comments are sent every 20 ms because a failed write is
                                       // how a client's departure is noticed. The loop ends on
                                       // that or when the server stops, so a held-open reply never
                                       // reaches sink.done().
                                       for (;;) {
                                         if (!s.pause(std::chrono::milliseconds(20))) return false;
                                         if (!sink.write(kPing.data(), kPing.size())) {
                                           s.note_abandoned();
                                           return false;
                                         }
                                       }
                                     }
                                     sink.done();
                                     return true;
                                   });
}

}  // namespace

FakeProviderServer::FakeProviderServer() : state_(std::make_shared<State>()) {
  // A client that goes away must show as a failed write, not end the test process.
  ::signal(SIGPIPE, SIG_IGN);
  State& s = *state_;
  // One request per connection, so no connection is reused between requests.
  s.server.set_keep_alive_max_count(1);
  // Room for many requests at once, so that a client's own limit on them is what shows.
  s.server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  s.server.Post(R"(.*)",
                [&s](const httplib::Request& req, httplib::Response& res) { serve(s, req, res); });
  s.server.Get(R"(.*)",
               [&s](const httplib::Request& req, httplib::Response& res) { serve(s, req, res); });
  // Binding to a free port comes before the thread starts: the port must be known to widen_backlog
  // and base_url().
  s.port = s.server.bind_to_any_port("127.0.0.1");
  widen_backlog(s.port);
  s.thread = std::thread([&s] { s.server.listen_after_bind(); });
  // stop() does nothing to a server that is not running yet: wait until it is.
  while (!s.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeProviderServer::~FakeProviderServer() {
  {
    // The flag is set and signalled before stop() and join(), because a handler inside a delay or
    // a held-open stream ends when pause() sees it. Otherwise the join would wait for such a
    // handler.
    std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->changed.notify_all();
  state_->server.stop();
  if (state_->thread.joinable()) state_->thread.join();
}

std::string FakeProviderServer::base_url() const {
  return "http://127.0.0.1:" + std::to_string(state_->port);
}
int FakeProviderServer::port() const { return state_->port; }

void FakeProviderServer::push(FakeReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->queue.push_back(std::move(reply));
}

void FakeProviderServer::set_default(FakeReply reply) {
  std::lock_guard lock(state_->mutex);
  state_->fallback = std::move(reply);
}

void FakeProviderServer::set_responder(FakeResponder responder) {
  std::lock_guard lock(state_->mutex);
  // Applies to requests that find the queue empty, and while it is set the fallback isn't used.
  state_->responder = std::move(responder);
}

size_t FakeProviderServer::in_flight() const {
  std::lock_guard lock(state_->mutex);
  return state_->in_flight;
}

size_t FakeProviderServer::max_in_flight() const {
  std::lock_guard lock(state_->mutex);
  // The peak since the server was built; it is not reset.
  return state_->max_in_flight;
}

std::vector<RecordedRequest> FakeProviderServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

size_t FakeProviderServer::request_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests.size();
}

size_t FakeProviderServer::abandoned() const {
  std::lock_guard lock(state_->mutex);
  return state_->abandoned;
}

// `count` is the total since the server was built, not the number of new ones. Returns false if
// the limit passes first.
bool FakeProviderServer::wait_for_abandoned(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->abandoned >= count; });
}

}  // namespace norva::inference::testing
