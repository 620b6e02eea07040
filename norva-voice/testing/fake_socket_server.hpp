// A fake WebSocket service on 127.0.0.1 (Boost.Beast, plain or TLS) for the tests of the
// realtime and speech-to-text clients: it records each connection's handshake (its target and
// headers) and every frame it receives, sends its greeting frames once a connection is open, and
// answers each frame it receives with what the test's reaction gives. It can also refuse the
// upgrade, or accept the TCP connection and never answer the handshake. Test code only.
//
// Threads: the server runs on a thread of its own; the accessors may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace norva::voice::testing {

struct FakeFrame {
  enum class Kind : uint8_t { Text, Binary, Ping, Close };
  Kind kind = Kind::Text;
  std::string data;
  static FakeFrame text(std::string t) { return {Kind::Text, std::move(t)}; }
  static FakeFrame binary(std::string b) { return {Kind::Binary, std::move(b)}; }
  static FakeFrame ping() { return {Kind::Ping, {}}; }
  static FakeFrame close() { return {Kind::Close, {}}; }
};

// One connection as the fake saw it.
struct FakeConnection {
  std::string target;                          // the request's path and query
  std::map<std::string, std::string> headers;  // names in lower case
  std::vector<FakeFrame> received;             // text and binary frames, and Close when it came
  bool ended = false;                          // the connection is over
};

struct FakeServerOptions {
  bool tls = false;
  std::string certificate_pem;  // with tls
  std::string key_pem;
  // Answers the upgrade with this HTTP status instead of accepting it.
  std::optional<unsigned> refuse_status;
  // Accepts the TCP connection and never answers the handshake.
  bool stall_handshake = false;
  // Reads nothing once the connection is open (the greeting sent), until the server stops.
  bool stop_reading = false;
  // Sent once the connection is open.
  std::vector<FakeFrame> greeting;
  // The frames that answer one received frame (a Close among them closes the connection).
  std::function<std::vector<FakeFrame>(const FakeFrame& received)> reaction;
};

class FakeSocketServer {
 public:
  explicit FakeSocketServer(FakeServerOptions options = {});
  ~FakeSocketServer();
  FakeSocketServer(const FakeSocketServer&) = delete;
  FakeSocketServer& operator=(const FakeSocketServer&) = delete;

  uint16_t port() const noexcept;
  // The service's address as the inference policy gives it: "http(s)://127.0.0.1:{port}/v1".
  std::string base_url() const;
  // A copy of every connection so far.
  std::vector<FakeConnection> connections() const;
  // Waits (up to `bound`, as a guard against a hang) until `count` connections have ended;
  // false when they did not.
  bool wait_ended(size_t count, std::chrono::milliseconds bound = std::chrono::seconds(20)) const;

  struct State;  // the server's own, on its thread

 private:
  std::shared_ptr<State> state_;
};

}  // namespace norva::voice::testing
