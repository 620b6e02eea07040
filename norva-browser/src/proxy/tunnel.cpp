// A CONNECT through the network's proxy, with the browser's own sign-in rounds, and the relay.
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>

#include <array>

#include "norva-browser/src/error.hpp"
#include "norva-browser/src/proxy/proxy_internal.hpp"

namespace norva::browser {

namespace {

constexpr size_t kReadSize = 2048;
constexpr size_t kAnswerLimit = 16384;
constexpr int kRounds = 4;  // the first CONNECT and up to three sign-in rounds

asio::awaitable<void> copy_direction(tcp::socket& from, tcp::socket& to) {
  std::array<char, 8192> buffer;
  while (true) {
    const std::tuple<boost::system::error_code, size_t> got =
        co_await from.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    const boost::system::error_code error = std::get<0>(got);
    const size_t read = std::get<1>(got);
    if (error == asio::error::eof) {
      boost::system::error_code ignored;
      to.shutdown(tcp::socket::shutdown_send, ignored);
      co_return;
    }
    if (error) throw boost::system::system_error(error);
    co_await asio::async_write(to, asio::buffer(buffer.data(), read), asio::use_awaitable);
  }
}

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
  const std::tuple<boost::system::error_code, size_t> written = co_await asio::async_write(
      socket, asio::buffer(bytes.data(), bytes.size()), asio::as_tuple(asio::use_awaitable));
  co_return std::get<0>(written);
}

asio::awaitable<void> relay(tcp::socket& a, tcp::socket& b) {
  using namespace boost::asio::experimental::awaitable_operators;
  try {
    co_await (copy_direction(a, b) && copy_direction(b, a));
  } catch (const boost::system::system_error&) {
    // An error in either direction ends the relay.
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
