// The WebSocket connection that the realtime and speech-to-text clients share: opening it (ws,
// or wss with TLS that verifies the peer and its name against the system's roots) with one
// header of our own, Authorization; text and binary frames both ways; the close. A text frame
// that repeats the Authorization value (the key) is read with it taken out
// (inference::Redaction), so no event, log line or stored turn made from it carries the key.
// Frames are read up to the client's message limit (16 MiB).
//
// A connection runs on the Asio run time of its coroutine. One read and one write may be under
// way at once (a reading loop beside the writes); pings are answered by the client and never
// reach the reader. Errors of the client are boost::system::system_error; opening fails with
// VoiceError (error.hpp).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace norva::voice {

// The parts of a ws or wss address. Throws ClientError with the parser's reason when the text
// is not one.
struct SocketAddress {
  bool secure = true;
  std::string host;
  std::string port;    // "443" or "80" when the address names none
  std::string target;  // the path and query, "/" when empty
};
SocketAddress parse_socket_address(std::string_view url);

// "Bearer {key}". Throws VoiceError HeaderValue "xAI API key is not a valid header value" when a
// byte is below 0x20 other than TAB, or is 0x7F (the key is never part of the message).
std::string bearer_header_value(std::string_view key);

struct SocketFrame {
  enum class Kind : uint8_t { Text, Binary, Closed, Ended };
  Kind kind = Kind::Ended;
  std::string data;  // the payload of a text or binary frame
};

class WebSocketConnection {
 public:
  virtual ~WebSocketConnection() = default;
  // One frame, written and flushed before the operation completes. Throws system_error.
  virtual boost::asio::awaitable<void> write_text(std::string_view text) = 0;
  // The same write with its failure as a value: the client's own operation, awaited directly by
  // a caller that sends many frames (no coroutine of ours in between). `text` must stay alive
  // until the operation completes. `more_follows` tells that further frames of the stream wait
  // to be sent right behind this one: while it is true the socket may gather them into full
  // segments; a frame without it, and every frame of the other writes, goes out at once.
  using WriteResult = std::tuple<boost::system::error_code, std::size_t>;
  virtual boost::asio::awaitable<WriteResult> write_text_result(std::string_view text,
                                                                bool more_follows) = 0;
  virtual boost::asio::awaitable<void> write_binary(std::span<const uint8_t> bytes) = 0;
  // The next text or binary frame; Closed for a close frame, Ended for the end of the stream.
  // Throws system_error when reading fails; every read after that gives Ended.
  virtual boost::asio::awaitable<SocketFrame> read() = 0;
  // Sends a close frame without a status code, then shuts the sending side, without reading
  // the peer's answer or anything else it still sends; failures are ignored. Called once.
  virtual boost::asio::awaitable<void> close() = 0;
  // Closes the socket at once: whatever is under way fails. Never throws.
  virtual void abort() noexcept = 0;
};

// Opens the WebSocket at `address` with the header "Authorization: {authorization}" and the
// client's own handshake headers. `limit`, when given, bounds the whole opening: when it passes,
// what is under way is aborted and SocketTimeout is thrown. Any other failure of name
// resolution, TCP, TLS or the handshake (a refused upgrade included) is VoiceError Connect
// "connecting to {url}" with the client's error as cause.
struct SocketTimeout {};
boost::asio::awaitable<std::unique_ptr<WebSocketConnection>> open_websocket(
    const SocketAddress& address, std::string_view url, std::string authorization,
    std::optional<std::chrono::milliseconds> limit);

// Runs `abort` if `limit` passes before the object is destroyed; a coroutine keeps one across
// the steps it bounds and replaces `abort` as it goes.
class Watchdog {
 public:
  Watchdog(const boost::asio::any_io_executor& executor, std::chrono::milliseconds limit);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  void on_expiry(std::function<void()> abort);
  bool expired() const noexcept;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Bounds each of a connection's many sends (one per microphone chunk) with one timer: a send
// that is still under way `limit` after it began runs `abort`. The timer is set again only when
// it fires, not once per send, so a stream of short sends costs no timer work of its own.
class SendWatch {
 public:
  SendWatch(const boost::asio::any_io_executor& executor, std::chrono::milliseconds limit,
            std::function<void()> abort);
  ~SendWatch();
  SendWatch(const SendWatch&) = delete;
  SendWatch& operator=(const SendWatch&) = delete;
  // Marks the start (at `now`, the steady clock's time) and the end of one send; `end` is false
  // when the send outlived its limit.
  void begin(std::chrono::steady_clock::time_point now);
  void begin() { begin(std::chrono::steady_clock::now()); }
  bool end() noexcept;

 private:
  struct State;
  static void arm(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

// The certificate authorities that TLS connections trust beside the system's roots; only tests
// add any (testing/tls_trust.hpp).
class TlsAuthorities {
 private:
  friend void trust_authority_for_tests(std::string pem);
  static void add(std::string pem);
};

}  // namespace norva::voice
