#include "norva-voice/testing/fake_socket_server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

namespace norva::voice::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using Tcp = asio::ip::tcp;

namespace {
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
}

struct FakeSocketServer::State {
  explicit State(FakeServerOptions o) : options(std::move(o)), acceptor(io) {}
  FakeServerOptions options;
  asio::io_context io;
  Tcp::acceptor acceptor;
  std::unique_ptr<ssl::context> tls;
  std::thread thread;
  uint16_t port = 0;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<FakeConnection> connections;
  // The sockets of the connections still served (touched on the server's thread only), closed
  // when the server stops.
  std::map<size_t, Tcp::socket*> live;
  // The waits of connections that read nothing, ended when the server stops.
  std::map<size_t, asio::steady_timer*> holds;

  size_t add_connection() {
    const std::lock_guard lock(mutex);
    connections.emplace_back();
    return connections.size() - 1;
  }
  template <class F>
  void update(size_t index, F&& f) {
    {
      const std::lock_guard lock(mutex);
      f(connections[index]);
    }
    changed.notify_all();
  }
  void end(size_t index) {
    update(index, [](FakeConnection& c) { c.ended = true; });
  }
};

namespace {

using StatePtr = std::shared_ptr<FakeSocketServer::State>;

// Sends `frames`; false once a close was among them.
template <class Ws>
asio::awaitable<bool> send_frames(Ws& ws, const std::vector<FakeFrame>& frames) {
  for (const FakeFrame& f : frames) {
    switch (f.kind) {
      case FakeFrame::Kind::Text:
      case FakeFrame::Kind::Binary: {
        ws.text(f.kind == FakeFrame::Kind::Text);
        auto [ec, n] = co_await ws.async_write(asio::buffer(f.data), kTuple);
        (void)n;
        if (ec) co_return false;
        break;
      }
      case FakeFrame::Kind::Ping: {
        auto [ec] = co_await ws.async_ping({}, kTuple);
        if (ec) co_return false;
        break;
      }
      case FakeFrame::Kind::Close: {
        auto [ec] = co_await ws.async_close(websocket::close_code::normal, kTuple);
        (void)ec;
        co_return false;
      }
    }
  }
  co_return true;
}

template <class Stream>
asio::awaitable<void> serve_websocket(StatePtr st, size_t index, Stream stream) {
  st->live[index] = &beast::get_lowest_layer(stream);
  beast::flat_buffer buffer;
  http::request<http::string_body> request;
  auto [read_ec, n] = co_await http::async_read(stream, buffer, request, kTuple);
  (void)n;
  if (read_ec) co_return;
  st->update(index, [&](FakeConnection& c) {
    c.target = std::string(request.target());
    for (const auto& field : request) {
      std::string name(field.name_string());
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      c.headers[name] = std::string(field.value());
    }
  });
  if (st->options.refuse_status) {
    http::response<http::string_body> refusal{static_cast<http::status>(*st->options.refuse_status),
                                              request.version()};
    refusal.body() = "refused";
    refusal.prepare_payload();
    refusal.keep_alive(false);
    auto [ec, written] = co_await http::async_write(stream, refusal, kTuple);
    (void)ec;
    (void)written;
    co_return;
  }
  // Without permessage-deflate: the fake never accepts the extension (Beast's default), so its
  // code would only be compiled, never run.
  websocket::stream<Stream, /*deflateSupported=*/false> ws(std::move(stream));
  st->live[index] = &beast::get_lowest_layer(ws);
  auto [accept_ec] = co_await ws.async_accept(request, kTuple);
  if (accept_ec) co_return;
  if (!co_await send_frames(ws, st->options.greeting)) co_return;
  if (st->options.stop_reading) {
    asio::steady_timer hold(ws.get_executor(), asio::steady_timer::time_point::max());
    st->holds[index] = &hold;
    auto [ec] = co_await hold.async_wait(kTuple);
    (void)ec;
    st->holds.erase(index);
    co_return;
  }
  // A close frame is recorded when it arrives: a client that does not wait for the answer may
  // be gone before the fake's own close frame could be sent.
  ws.control_callback([st, index](websocket::frame_type kind, beast::string_view) {
    if (kind != websocket::frame_type::close) return;
    st->update(index, [](FakeConnection& c) { c.received.push_back(FakeFrame::close()); });
  });
  for (;;) {
    beast::flat_buffer frame;
    auto [ec, size] = co_await ws.async_read(frame, kTuple);
    (void)size;
    if (ec) co_return;
    FakeFrame received{ws.got_text() ? FakeFrame::Kind::Text : FakeFrame::Kind::Binary,
                       beast::buffers_to_string(frame.data())};
    st->update(index, [&](FakeConnection& c) { c.received.push_back(received); });
    if (st->options.reaction && !co_await send_frames(ws, st->options.reaction(received))) {
      co_return;
    }
  }
}

// Over the bare socket (under TLS or not) rather than Beast's tcp_stream: the fake sets no
// timeouts, and the stream's timer layer would only be compiled into every operation.
asio::awaitable<void> serve(StatePtr st, Tcp::socket socket) {
  const size_t index = st->add_connection();
  st->live[index] = &socket;
  if (st->options.stall_handshake) {
    // Read until the client goes, never answering.
    char sink[1024];
    for (;;) {
      auto [ec, n] = co_await socket.async_read_some(asio::buffer(sink), kTuple);
      (void)n;
      if (ec) break;
    }
  } else if (st->tls) {
    beast::ssl_stream<Tcp::socket> stream(std::move(socket), *st->tls);
    st->live[index] = &beast::get_lowest_layer(stream);
    auto [ec] = co_await stream.async_handshake(ssl::stream_base::server, kTuple);
    if (!ec) co_await serve_websocket(st, index, std::move(stream));
  } else {
    co_await serve_websocket(st, index, std::move(socket));
  }
  st->live.erase(index);
  st->end(index);
}

asio::awaitable<void> accept_loop(StatePtr st) {
  for (;;) {
    auto [ec, socket] = co_await st->acceptor.async_accept(kTuple);
    if (ec) co_return;
    asio::co_spawn(st->io, serve(st, std::move(socket)), asio::detached);
  }
}

}  // namespace

FakeSocketServer::FakeSocketServer(FakeServerOptions options)
    : state_(std::make_shared<State>(std::move(options))) {
  State& st = *state_;
  if (st.options.tls) {
    st.tls = std::make_unique<ssl::context>(ssl::context::tls_server);
    st.tls->use_certificate_chain(
        asio::buffer(st.options.certificate_pem.data(), st.options.certificate_pem.size()));
    st.tls->use_private_key(asio::buffer(st.options.key_pem.data(), st.options.key_pem.size()),
                            ssl::context::pem);
  }
  const Tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  st.acceptor.open(endpoint.protocol());
  st.acceptor.set_option(Tcp::acceptor::reuse_address(true));
  st.acceptor.bind(endpoint);
  st.acceptor.listen();
  st.port = st.acceptor.local_endpoint().port();
  asio::co_spawn(st.io, accept_loop(state_), asio::detached);
  st.thread = std::thread([&st] { st.io.run(); });
}

FakeSocketServer::~FakeSocketServer() {
  // Everything it serves ends on its own thread; then its run time runs out of work.
  asio::post(state_->io, [st = state_] {
    boost::system::error_code ignored;
    st->acceptor.close(ignored);
    for (auto& [index, socket] : st->live) socket->close(ignored);
    for (auto& [index, hold] : st->holds) hold->cancel();
  });
  state_->thread.join();
}

uint16_t FakeSocketServer::port() const noexcept { return state_->port; }

std::string FakeSocketServer::base_url() const {
  return fmt::format("{}://127.0.0.1:{}/v1", state_->options.tls ? "https" : "http", state_->port);
}

std::vector<FakeConnection> FakeSocketServer::connections() const {
  const std::lock_guard lock(state_->mutex);
  return state_->connections;
}

bool FakeSocketServer::wait_ended(size_t count, std::chrono::milliseconds bound) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, bound, [&] {
    return std::count_if(state_->connections.begin(), state_->connections.end(),
                         [](const FakeConnection& c) { return c.ended; }) >=
           static_cast<std::ptrdiff_t>(count);
  });
}

}  // namespace norva::voice::testing
