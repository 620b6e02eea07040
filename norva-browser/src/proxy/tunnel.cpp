// A CONNECT through the network's proxy, with the browser's own sign-in rounds, and the relay.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <array>
#include <memory>

#include "norva-browser/src/error.hpp"
#include "norva-browser/src/proxy/proxy_internal.hpp"

namespace norva::browser {

namespace {

constexpr size_t kReadSize = 2048;
constexpr size_t kRelayBuffer = 8192;
constexpr size_t kAnswerLimit = 16384;
constexpr int kRounds = 4;  // the first CONNECT and up to three sign-in rounds

// Writes as much of `bytes` as the socket takes now (a socket in non-blocking mode); how much,
// and the error other than would-block. `flags` go with every send.
size_t write_now(tcp::socket& socket, std::string_view bytes, boost::system::error_code& error,
                 tcp::socket::message_flags flags = 0) {
  size_t written = 0;
  while (written < bytes.size()) {
    written +=
        socket.send(asio::buffer(bytes.data() + written, bytes.size() - written), flags, error);
    if (error) {
      if (would_block(error)) error.clear();
      break;
    }
  }
  return written;
}

// The relay's two directions over sockets in non-blocking mode, each a chain of completion
// handlers: read what is there into its buffer, write it to the other side, read again; wait
// for the socket only when it has nothing (or takes nothing). A read that filled the buffer may
// have more behind it: its bytes go to the kernel with MSG_MORE, so that what arrives in one
// burst leaves in one burst and wakes the receiving peer once; the next read that brings less,
// or finds nothing, pushes what was held. An end of stream shuts down the sending side towards
// the other peer and ends that direction; an error ends both. After a few buffers in a row a
// direction lets the engine's other work run. The relay completes its handler once both
// directions have ended; a cancellation of the handler stops them (what is pending on the
// sockets is cancelled) and the handler completes once they have wound down, so no handler
// outlives the sockets.
class RelayDirections : public std::enable_shared_from_this<RelayDirections> {
 public:
  RelayDirections(tcp::socket& a, tcp::socket& b) noexcept
      : directions_{Direction(a, b), Direction(b, a)} {}

  void run(asio::any_completion_handler<void()> handler) {
    handler_.emplace(std::move(handler));
    asio::cancellation_slot slot = handler_->get_cancellation_slot();
    if (slot.is_connected()) {
      slot.assign([self = shared_from_this()](asio::cancellation_type) { self->stop(); });
    }
    starting_ = true;
    for (Direction& direction : directions_) receive(direction);
    starting_ = false;
    if (running_ == 0) complete();
  }

 private:
  static constexpr int kBuffersPerTurn = 8;

  struct Direction {
    Direction(tcp::socket& f, tcp::socket& t) noexcept : from(f), to(t) {}
    tcp::socket& from;
    tcp::socket& to;
    bool held = false;                      // bytes sent with MSG_MORE wait in `to` for a push
    std::array<char, kRelayBuffer> buffer;  // left uninitialised: only what a read brought is sent
  };

  void pump(Direction& direction) {
    if (stopped_) return end();
    for (int turn = 0; turn < kBuffersPerTurn; ++turn) {
      boost::system::error_code error;
      const size_t read = direction.from.read_some(asio::buffer(direction.buffer), error);
      if (would_block(error)) {
        if (direction.held && !push(direction)) return fail();
        return receive(direction);
      }
      // The last buffer of a turn is pushed: the direction yields before it reads again.
      const bool more = read == kRelayBuffer && turn + 1 < kBuffersPerTurn;
      if (!carried(direction, error, read, more)) return;
      // A read that did not fill the buffer emptied the socket: the next one waits.
      if (read < kRelayBuffer) return receive(direction);
    }
    asio::post(direction.from.get_executor(),
               [self = shared_from_this(), &direction] { self->pump(direction); });
  }

  // Sends what MSG_MORE held back; false when the socket refused.
  static bool push(Direction& direction) {
    direction.held = false;
    const int off = 0;
    return ::setsockopt(direction.to.native_handle(), IPPROTO_TCP, TCP_CORK, &off, sizeof(off)) ==
           0;
  }

  // What one read brought: written on (true when it all went at once), or the end of the
  // direction. `more`: the read filled the buffer, so the kernel may hold the bytes for the next.
  bool carried(Direction& direction, boost::system::error_code error, size_t read, bool more) {
    if (error == asio::error::eof) {
      boost::system::error_code ignored;
      direction.to.shutdown(tcp::socket::shutdown_send, ignored);
      end();
      return false;
    }
    if (error) {
      fail();
      return false;
    }
    const std::string_view bytes(direction.buffer.data(), read);
    const size_t written = write_now(direction.to, bytes, error, more ? MSG_MORE : 0);
    if (error) {
      fail();
      return false;
    }
    if (written < read) {
      // The rest goes without MSG_MORE, and pushes what was held with it.
      direction.held = false;
      write_rest(direction, bytes.substr(written));
      return false;
    }
    direction.held = more;
    return true;
  }

  // A read that waits for the socket when it has nothing. The reactor tries it at once unless
  // its last read emptied the socket, and reads as soon as bytes come.
  void receive(Direction& direction) {
    direction.from.async_read_some(
        asio::buffer(direction.buffer), [self = shared_from_this(), &direction](
                                            const boost::system::error_code& error, size_t read) {
          if (self->stopped_) return self->end();
          if (!self->carried(direction, error, read, read == kRelayBuffer)) return;
          if (read < kRelayBuffer) return self->receive(direction);
          self->pump(direction);
        });
  }

  void write_rest(Direction& direction, std::string_view rest) {
    asio::async_write(
        direction.to, asio::buffer(rest.data(), rest.size()),
        [self = shared_from_this(), &direction](const boost::system::error_code& error, size_t) {
          if (self->stopped_) return self->end();
          if (error) return self->fail();
          self->pump(direction);
        });
  }

  // Cancels what is pending on both sockets; the handlers then only count themselves out.
  void stop() {
    if (stopped_) return;
    stopped_ = true;
    boost::system::error_code ignored;
    directions_[0].from.cancel(ignored);
    directions_[1].from.cancel(ignored);
  }

  void fail() {
    stop();
    end();
  }

  void end() {
    if (--running_ == 0 && !starting_) complete();
  }

  // The relay's coroutine resumes in a handler of its own, after the handler that ended the
  // last direction has returned.
  void complete() {
    asio::any_completion_handler<void()> handler = std::move(*handler_);
    handler_.reset();
    asio::cancellation_slot slot = handler.get_cancellation_slot();
    if (slot.is_connected()) slot.clear();
    asio::post(directions_[0].from.get_executor(),
               [handler = std::move(handler)]() mutable { std::move(handler)(); });
  }

  std::array<Direction, 2> directions_;
  std::optional<asio::any_completion_handler<void()>> handler_;
  int running_ = 2;
  bool starting_ = false;
  bool stopped_ = false;
};

std::optional<uint16_t> status_of(std::string_view head) {
  const std::string_view line = head.substr(0, head.find('\n'));
  size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (i < line.size() && blank(line[i])) ++i;
  while (i < line.size() && !blank(line[i])) ++i;
  while (i < line.size() && blank(line[i])) ++i;
  const size_t start = i;
  while (i < line.size() && !blank(line[i])) ++i;
  std::string_view word = line.substr(start, i - start);
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<uint16_t>(value);
}

std::optional<uint64_t> content_length(std::string_view value) {
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    if (n > (UINT64_MAX - 9) / 10) return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  return n;
}

}  // namespace

asio::awaitable<boost::system::error_code> write_all(tcp::socket& socket, std::string_view bytes) {
  if (bytes.empty()) co_return boost::system::error_code();
  if (socket.non_blocking()) {
    // What the socket takes at once needs no wait.
    boost::system::error_code error;
    bytes.remove_prefix(write_now(socket, bytes, error));
    if (error || bytes.empty()) co_return error;
  }
  const std::tuple<boost::system::error_code, size_t> written = co_await asio::async_write(
      socket, asio::buffer(bytes.data(), bytes.size()), asio::as_tuple(asio::use_awaitable));
  co_return std::get<0>(written);
}

namespace {

struct StartRelay {
  void operator()(asio::any_completion_handler<void()> handler, RelayDirections* directions) const {
    directions->run(std::move(handler));
  }
};

}  // namespace

asio::awaitable<void> relay(tcp::socket& a, tcp::socket& b) {
  boost::system::error_code error;
  if (!a.non_blocking()) a.non_blocking(true, error);
  if (!error && !b.non_blocking()) b.non_blocking(true, error);
  if (!error) {
    // The named pointer keeps the directions alive across the wait; the initiation gets a plain
    // pointer (a capturing temporary in a co_await expression is not safe with every compiler).
    const std::shared_ptr<RelayDirections> directions = std::make_shared<RelayDirections>(a, b);
    co_await asio::async_initiate<const asio::use_awaitable_t<>, void()>(
        StartRelay{}, asio::use_awaitable, directions.get());
  }
  boost::system::error_code ignored;
  a.close(ignored);
  b.close(ignored);
}

asio::awaitable<ProxyAnswer> read_proxy_answer(tcp::socket& proxy, const BrowserLimits& limits) {
  const auto limit = limits.upstream_read();
  std::string buffer;
  std::array<char, kReadSize> chunk;
  using Read = std::tuple<boost::system::error_code, size_t>;
  auto read_some = [&proxy, &chunk]() -> asio::awaitable<Read> {
    co_return co_await proxy.async_read_some(asio::buffer(chunk),
                                             asio::as_tuple(asio::use_awaitable));
  };
  size_t head_end = std::string::npos;
  while (head_end == std::string::npos) {
    const std::optional<Read> got = co_await within(read_some(), limit);
    if (!got) throw EngineError(fmt::format("no answer within {} s", whole_seconds(limit)));
    const boost::system::error_code error = std::get<0>(*got);
    const size_t read = std::get<1>(*got);
    if (error == asio::error::eof || (!error && read == 0)) {
      throw EngineError("the proxy closed the connection");
    }
    if (error) throw EngineError(error.message());
    const size_t from = buffer.size() >= 3 ? buffer.size() - 3 : 0;
    buffer.append(chunk.data(), read);
    head_end = buffer.find("\r\n\r\n", from);
    if (head_end == std::string::npos && buffer.size() > kAnswerLimit) {
      throw EngineError("the proxy's answer is too large");
    }
  }
  head_end += 4;
  const std::string head = buffer.substr(0, head_end);
  ProxyAnswer answer;
  const std::optional<uint16_t> status = status_of(head);
  if (!status) throw EngineError("the proxy's answer has no status");
  answer.status = *status;
  answer.close = header_value(head, "connection").value_or("").find("close") != std::string::npos;
  if (answer.status != 200) {
    const bool chunked =
        header_value(head, "transfer-encoding").value_or("").find("chunked") != std::string::npos;
    std::optional<uint64_t> length;
    if (!chunked) {
      if (std::optional<std::string> value = header_value(head, "content-length")) {
        length = content_length(*value);
      }
    }
    if (!chunked && !length) answer.close = true;  // the body lasts until the proxy closes
    auto complete = [&] {
      const std::string_view body = std::string_view(buffer).substr(head_end);
      if (chunked) return chunked_body_end(body).has_value();
      if (length) return body.size() >= *length;
      return false;
    };
    while (!complete()) {
      const std::optional<Read> got = co_await within(read_some(), limit);
      if (!got) throw EngineError("the proxy's answer stalled");
      const boost::system::error_code error = std::get<0>(*got);
      const size_t read = std::get<1>(*got);
      if (error == asio::error::eof || (!error && read == 0)) {
        answer.close = true;
        break;
      }
      if (error) throw EngineError(error.message());
      buffer.append(chunk.data(), read);
      if (buffer.size() - head_end > kAnswerLimit) {
        throw EngineError("the proxy's answer is too large");
      }
    }
  }
  answer.bytes = std::move(buffer);
  co_return answer;
}

asio::awaitable<TunnelOutcome> tunnel_through_proxy(tcp::socket& browser, ProxyRequestHead request,
                                                    const std::string& address, tcp::socket proxy,
                                                    const BrowserLimits& limits) {
  const std::string target = request.target;
  std::string head = std::move(request.head);
  std::string rest = std::move(request.rest);
  for (int round = 0; round < kRounds; ++round) {
    if (const auto error = co_await write_all(proxy, head)) {
      co_return route::TryNext{
          fmt::format("writing to the proxy {}: {}", address, error.message())};
    }
    ProxyAnswer answer;
    try {
      answer = co_await read_proxy_answer(proxy, limits);
    } catch (const EngineError& e) {
      co_return route::TryNext{
          fmt::format("reading from the proxy {}: {}", address, chain_text(e))};
    }
    if (answer.status == 200) {
      if (const auto error = co_await write_all(browser, answer.bytes)) {
        co_return route::TryNext{error.message()};
      }
      if (const auto error = co_await write_all(proxy, rest)) {
        co_return route::TryNext{error.message()};
      }
      co_await relay(browser, proxy);
      co_return request_end::Done{};
    }
    if (const auto error = co_await write_all(browser, answer.bytes)) {
      co_return route::Refuse{{error.message(), true}};
    }
    if (answer.status == 407 && round < kRounds - 1) {
      if (answer.close) co_return request_end::Done{};
      std::optional<ProxyRequestHead> next;
      try {
        next = co_await read_proxy_request_head(browser, limits.sign_in_follow_up());
      } catch (const std::exception&) {
        next.reset();
      }
      if (!next) co_return request_end::Done{};
      if (equals_ignoring_case(next->method, "CONNECT") && next->target == target &&
          !exact_connect_url(*next)) {
        co_return route::Refuse{{fmt::format("CONNECT to a malformed authority {}", next->target)}};
      }
      if (!equals_ignoring_case(next->method, "CONNECT") || next->target != target) {
        co_return route::Refuse{
            {fmt::format("the proxy sign-in answer named another destination ({})", next->target)}};
      }
      head = std::move(next->head);
      rest = std::move(next->rest);
      continue;
    }
    co_return route::Refuse{
        {fmt::format("the network proxy {} answered {} for {}", address, answer.status, target),
         true}};
  }
  co_return request_end::Done{};
}

}  // namespace norva::browser
