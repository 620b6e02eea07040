// The WebSocket client over Boost.Beast, with Asio's TLS for wss.
#include "norva-voice/src/realtime/socket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_allocator.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>

#include <cstddef>
#include <filesystem>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "norva-error/src/no_destructor.hpp"
#include "norva-inference/src/redaction.hpp"
#include "norva-voice/src/error.hpp"

namespace norva::voice {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using Tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// How long the close waits for the peer's close frame: not at all. Beast writes the close frame
// as the close begins (the socket takes it at once unless its buffer is full) and would then read
// on, throwing away what arrives, until the peer's own close frame came; with no time for that it
// closes the socket as soon as the close was handed over. So a peer that keeps sending, or never
// answers, holds the end of a call for nothing.
constexpr std::chrono::seconds kCloseWait(0);
// Debian's bundle of the system's roots, read beside the library's own default paths (a Node.js
// that carries its own OpenSSL looks for them elsewhere).
constexpr const char* kSystemRootBundle = "/etc/ssl/certs/ca-certificates.crt";

struct Authorities {
  std::mutex mutex;
  std::vector<std::string> pems;
};
Authorities& authorities() {
  static NoDestructor<Authorities> a;
  return *a;
}

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

bool is_end_of_stream(const error_code& ec) {
  return ec == asio::error::eof || ec == ssl::error::stream_truncated ||
         ec == beast::http::error::end_of_stream;
}

// The memory of a connection's last finished write, kept for the next: the operation of a
// WebSocket write is larger than Asio's own recycling keeps, so every frame would otherwise cost
// an allocation and a free. A connection's writes never overlap and run on its single-threaded
// run time, so one block serves; the connection outlives each write's operation and a write that
// Beast parks (the memory is freed before the handler, which holds the coroutine that holds the
// connection, goes).
class WriteBlock {
 public:
  WriteBlock() = default;
  WriteBlock(const WriteBlock&) = delete;
  WriteBlock& operator=(const WriteBlock&) = delete;
  ~WriteBlock() { ::operator delete(block_); }
  void* allocate(std::size_t size) {
    if (block_ != nullptr) {
      if (size <= size_) return std::exchange(block_, nullptr);
      ::operator delete(std::exchange(block_, nullptr));  // too small: the next one is kept
    }
    return ::operator new(size);
  }
  void deallocate(void* p, std::size_t size) noexcept {
    if (block_ == nullptr) {
      block_ = p;
      size_ = size;
    } else {
      ::operator delete(p);
    }
  }

 private:
  void* block_ = nullptr;
  std::size_t size_ = 0;
};

template <class T>
struct WriteAllocator {
  using value_type = T;
  explicit WriteAllocator(WriteBlock& b) noexcept : block(&b) {}
  template <class U>
  WriteAllocator(const WriteAllocator<U>& other) noexcept : block(other.block) {}  // NOLINT
  T* allocate(std::size_t n) {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    return static_cast<T*>(block->allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept { block->deallocate(p, n * sizeof(T)); }
  template <class U>
  bool operator==(const WriteAllocator<U>& other) const noexcept {
    return block == other.block;
  }
  WriteBlock* block;
};

// The WebSocket stream of a connection, without permessage-deflate: the client never offers the
// extension (Beast's default), so its code would only be compiled, never run.
template <class Stream>
using WsStream = websocket::stream<Stream, /*deflateSupported=*/false>;

template <class Stream>
class BeastConnection final : public WebSocketConnection {
 public:
  template <class... A>
  explicit BeastConnection(std::unique_ptr<ssl::context> tls, A&&... args)
      : tls_(std::move(tls)), ws_(std::forward<A>(args)...) {}

  WsStream<Stream>& ws() noexcept { return ws_; }
  // What the connection's request carried that the peer's text frames must not carry back.
  inference::Redaction& redaction() noexcept { return redaction_; }

  asio::awaitable<void> write_text(std::string_view text) override {
    send_at_once();
    ws_.text(true);
    co_await ws_.async_write(asio::buffer(text.data(), text.size()), asio::use_awaitable);
  }
  asio::awaitable<WriteResult> write_text_result(std::string_view text,
                                                 bool more_follows) override {
    if (more_follows) {
      gather();
    } else {
      send_at_once();
    }
    ws_.text(true);
    return ws_.async_write(asio::buffer(text.data(), text.size()),
                           asio::bind_allocator(WriteAllocator<void>(write_block_), kTuple));
  }
  asio::awaitable<void> write_binary(std::span<const uint8_t> bytes) override {
    send_at_once();
    ws_.binary(true);
    co_await ws_.async_write(asio::buffer(bytes.data(), bytes.size()), asio::use_awaitable);
  }
  asio::awaitable<SocketFrame> read() override {
    // A stream whose read failed is over: Beast fails every later read at once.
    if (read_failed_) co_return SocketFrame{SocketFrame::Kind::Ended, {}};
    beast::flat_buffer buffer;
    auto [ec, size] = co_await ws_.async_read(buffer, kTuple);
    (void)size;
    if (ec == websocket::error::closed) co_return SocketFrame{SocketFrame::Kind::Closed, {}};
    if (is_end_of_stream(ec)) co_return SocketFrame{SocketFrame::Kind::Ended, {}};
    if (ec) {
      read_failed_ = true;
      throw boost::system::system_error(ec);
    }
    if (!ws_.got_text()) {
      co_return SocketFrame{SocketFrame::Kind::Binary, beast::buffers_to_string(buffer.data())};
    }
    // Events go on to the caller, the log and the stored turns: a peer that quotes the
    // request (its Authorization header) quotes none of it onward.
    co_return SocketFrame{SocketFrame::Kind::Text,
                          redaction_.apply(beast::buffers_to_string(buffer.data()))};
  }
  asio::awaitable<void> close() override {
    send_at_once();
    if (ws_.is_open()) {
      websocket::stream_base::timeout timeouts{kCloseWait, websocket::stream_base::none(), false};
      ws_.set_option(timeouts);
      auto [ec] = co_await ws_.async_close(websocket::close_reason(), kTuple);
      (void)ec;
    }
    error_code ignored;
    beast::get_lowest_layer(ws_).shutdown(Tcp::socket::shutdown_send, ignored);
  }
  void abort() noexcept override {
    error_code ignored;
    beast::get_lowest_layer(ws_).close(ignored);
  }

 private:
  // Frames go out at once (TCP_NODELAY, set when the connection opens) except while a backlog
  // of a stream's frames is being sent: then the socket gathers them, and turning the option
  // back on sends what it holds.
  void gather() noexcept {
    if (gathering_) return;
    error_code ignored;
    beast::get_lowest_layer(ws_).set_option(Tcp::no_delay(false), ignored);
    gathering_ = true;
  }
  void send_at_once() noexcept {
    if (!gathering_) return;
    error_code ignored;
    beast::get_lowest_layer(ws_).set_option(Tcp::no_delay(true), ignored);
    gathering_ = false;
  }

  std::unique_ptr<ssl::context> tls_;  // first: the stream uses it
  WriteBlock write_block_;             // before the stream: its operations use it
  WsStream<Stream> ws_;
  inference::Redaction redaction_;
  bool gathering_ = false;
  bool read_failed_ = false;
};

// Over a bare socket rather than Beast's tcp_stream: the connection bounds its steps with timers
// of its own (Watchdog, SendWatch), and the stream's timeout bookkeeping would be paid on every
// frame's write.
using PlainConnection = BeastConnection<Tcp::socket>;
using TlsConnection = BeastConnection<beast::ssl_stream<Tcp::socket>>;

std::unique_ptr<ssl::context> client_tls_context() {
  auto ctx = std::make_unique<ssl::context>(ssl::context::tls_client);
  ctx->set_verify_mode(ssl::verify_peer);
  ctx->set_default_verify_paths();
  error_code ignored;
  if (std::filesystem::is_regular_file(kSystemRootBundle, ignored)) {
    ctx->load_verify_file(kSystemRootBundle, ignored);
  }
  Authorities& a = authorities();
  const std::lock_guard lock(a.mutex);
  for (const std::string& pem : a.pems) {
    ctx->add_certificate_authority(asio::buffer(pem.data(), pem.size()), ignored);
  }
  return ctx;
}

[[noreturn]] void connect_failure(std::string_view url, const error_code& ec) {
  throw VoiceError(VoiceErrorKind::Connect, std::string("connecting to ").append(url),
                   std::make_exception_ptr(ClientError(ec.message())));
}

// The opening as one coroutine; `watch` learns what to abort at each step.
asio::awaitable<std::unique_ptr<WebSocketConnection>> open_steps(const SocketAddress& address,
                                                                 std::string_view url,
                                                                 std::string authorization,
                                                                 Watchdog* watch) {
  auto executor = co_await asio::this_coro::executor;
  Tcp::resolver resolver(executor);
  if (watch != nullptr) watch->on_expiry([&resolver] { resolver.cancel(); });
  // Kept whole (not as a structured binding): the handshake below captures the endpoints.
  auto resolved = co_await resolver.async_resolve(address.host, address.port, kTuple);
  const error_code resolve_ec = std::get<0>(resolved);
  const Tcp::resolver::results_type endpoints = std::get<1>(std::move(resolved));
  if (watch != nullptr && watch->expired()) throw SocketTimeout{};
  if (resolve_ec) connect_failure(url, resolve_ec);

  std::unique_ptr<ssl::context> tls;
  if (address.secure) tls = client_tls_context();
  auto handshake = [&](auto& connection) -> asio::awaitable<void> {
    auto& ws = connection.ws();
    connection.redaction().add_header("Authorization", authorization, true);
    if (watch != nullptr) watch->on_expiry([&connection] { connection.abort(); });
    auto [tcp_ec, endpoint] =
        co_await asio::async_connect(beast::get_lowest_layer(ws), endpoints, kTuple);
    (void)endpoint;
    if (watch != nullptr && watch->expired()) throw SocketTimeout{};
    if (tcp_ec) connect_failure(url, tcp_ec);
    // Small frames (a commit, a response request, the close) go out at once instead of waiting
    // for the peer's acknowledgement of the frame before.
    error_code nodelay_ec;
    beast::get_lowest_layer(ws).set_option(Tcp::no_delay(true), nodelay_ec);
    if constexpr (std::is_same_v<std::decay_t<decltype(connection)>, TlsConnection>) {
      auto& stream = ws.next_layer();
      if (!SSL_set_tlsext_host_name(stream.native_handle(), address.host.c_str())) {
        connect_failure(
            url, error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category()));
      }
      stream.set_verify_callback(ssl::host_name_verification(address.host));
      auto [tls_ec] = co_await stream.async_handshake(ssl::stream_base::client, kTuple);
      if (watch != nullptr && watch->expired()) throw SocketTimeout{};
      if (tls_ec) connect_failure(url, tls_ec);
    }
    // Each event is one frame, however long (the session's settings run to tens of kilobytes).
    ws.auto_fragment(false);
    ws.set_option(
        websocket::stream_base::decorator([authorization](websocket::request_type& request) {
          request.set(beast::http::field::authorization, authorization);
        }));
    std::string host = address.host;
    if (!((address.secure && address.port == "443") || (!address.secure && address.port == "80"))) {
      host += ":" + address.port;
    }
    auto [ws_ec] = co_await ws.async_handshake(host, address.target, kTuple);
    if (watch != nullptr && watch->expired()) throw SocketTimeout{};
    if (ws_ec) connect_failure(url, ws_ec);
  };

  if (tls) {
    ssl::context& context = *tls;
    auto connection = std::make_unique<TlsConnection>(std::move(tls), executor, context);
    co_await handshake(*connection);
    co_return connection;
  }
  auto connection = std::make_unique<PlainConnection>(nullptr, executor);
  co_await handshake(*connection);
  co_return connection;
}

}  // namespace

SocketAddress parse_socket_address(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) throw ClientError(parsed.error().message());
  const boost::urls::url_view& u = *parsed;
  SocketAddress out;
  if (u.scheme_id() == boost::urls::scheme::wss) {
    out.secure = true;
  } else if (u.scheme_id() == boost::urls::scheme::ws) {
    out.secure = false;
  } else {
    throw ClientError("URL scheme not supported");
  }
  out.host = u.encoded_host_address();
  if (out.host.empty()) throw ClientError("empty host");
  if (u.has_port()) {
    if (u.port().empty() || u.port_number() == 0) throw ClientError("invalid port number");
    out.port = u.port();
  } else {
    out.port = out.secure ? "443" : "80";
  }
  out.target = u.encoded_target();
  if (out.target.empty()) out.target = "/";
  return out;
}

std::string bearer_header_value(std::string_view key) {
  std::string value = "Bearer ";
  value.append(key);
  for (const char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && b != 0x09) || b == 0x7F) {
      throw VoiceError(VoiceErrorKind::HeaderValue, "xAI API key is not a valid header value");
    }
  }
  return value;
}

asio::awaitable<std::unique_ptr<WebSocketConnection>> open_websocket(
    const SocketAddress& address, std::string_view url, std::string authorization,
    std::optional<std::chrono::milliseconds> limit) {
  if (!limit) co_return co_await open_steps(address, url, std::move(authorization), nullptr);
  Watchdog watch(co_await asio::this_coro::executor, *limit);
  co_return co_await open_steps(address, url, std::move(authorization), &watch);
}

// ---- the watchdog ----------------------------------------------------------------------------

struct Watchdog::State {
  explicit State(const asio::any_io_executor& executor) : timer(executor) {}
  asio::steady_timer timer;
  std::function<void()> abort;
  bool expired = false;
  bool done = false;
};

Watchdog::Watchdog(const asio::any_io_executor& executor, std::chrono::milliseconds limit)
    : state_(std::make_shared<State>(executor)) {
  state_->timer.expires_after(limit);
  state_->timer.async_wait([state = state_](const error_code& ec) {
    if (ec || state->done) return;
    state->expired = true;
    if (state->abort) state->abort();
  });
}

Watchdog::~Watchdog() {
  state_->done = true;
  state_->abort = nullptr;
  state_->timer.cancel();
}

void Watchdog::on_expiry(std::function<void()> abort) { state_->abort = std::move(abort); }
bool Watchdog::expired() const noexcept { return state_->expired; }

struct SendWatch::State {
  State(const asio::any_io_executor& executor, std::chrono::milliseconds l, std::function<void()> a)
      : timer(executor), limit(l), abort(std::move(a)) {}
  asio::steady_timer timer;
  std::chrono::milliseconds limit;
  std::function<void()> abort;
  std::chrono::steady_clock::time_point deadline;  // of the send under way
  bool sending = false;
  bool armed = false;
  bool expired = false;
  bool closed = false;
};

// Sets the timer for the current send's deadline. When it fires early (the send it was set for
// ended and a later one began), it is set again for the later deadline.
void SendWatch::arm(const std::shared_ptr<State>& state) {
  state->armed = true;
  state->timer.expires_at(state->deadline);
  state->timer.async_wait([state](const error_code& ec) {
    state->armed = false;
    if (ec || state->closed || !state->sending) return;
    if (std::chrono::steady_clock::now() < state->deadline) {
      arm(state);
      return;
    }
    state->expired = true;
    if (state->abort) state->abort();
  });
}

SendWatch::SendWatch(const asio::any_io_executor& executor, std::chrono::milliseconds limit,
                     std::function<void()> abort)
    : state_(std::make_shared<State>(executor, limit, std::move(abort))) {}

SendWatch::~SendWatch() {
  state_->closed = true;
  state_->abort = nullptr;
  state_->timer.cancel();
}

void SendWatch::begin(std::chrono::steady_clock::time_point now) {
  state_->deadline = now + state_->limit;
  state_->sending = true;
  if (!state_->armed) arm(state_);
}

bool SendWatch::end() noexcept {
  state_->sending = false;
  return !state_->expired;
}

void TlsAuthorities::add(std::string pem) {
  Authorities& a = authorities();
  const std::lock_guard lock(a.mutex);
  a.pems.push_back(std::move(pem));
}

}  // namespace norva::voice
