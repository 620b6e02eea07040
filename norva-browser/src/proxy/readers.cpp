// The proxy's text readers: request heads, rule texts, header values, chunked bodies.
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <array>
#include <cctype>

#include "norva-browser/src/error.hpp"
#include "norva-browser/src/proxy/proxy_internal.hpp"
#include "norva-json/src/text.hpp"

namespace norva::browser {

namespace {

constexpr size_t kReadSize = 2048;
constexpr size_t kHeadLimit = 16384;

char ascii_lower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_blank(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) noexcept {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// The first word of `s` (empty when there is none); `s` keeps what follows it.
std::string_view next_word(std::string_view& s) {
  size_t i = 0;
  while (i < s.size() && is_blank(s[i])) ++i;
  const size_t start = i;
  while (i < s.size() && !is_blank(s[i])) ++i;
  const std::string_view word = s.substr(start, i - start);
  s.remove_prefix(i);
  return word;
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  for (std::string_view word = next_word(s); !word.empty(); word = next_word(s)) {
    out.push_back(word);
  }
  return out;
}

std::optional<uint64_t> parse_number(std::string_view text, unsigned radix) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (radix == 16 && ascii_lower(c) >= 'a' && ascii_lower(c) <= 'f') {
      digit = static_cast<unsigned>(ascii_lower(c) - 'a' + 10);
    } else {
      return std::nullopt;
    }
    if (value > (UINT64_MAX - digit) / radix) return std::nullopt;
    value = value * radix + digit;
  }
  return value;
}

}  // namespace

bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

bool ProxyHeadBuffer::take(const char* bytes, size_t count) {
  // The terminator may straddle two reads: search from a little before the new bytes.
  const size_t from = buffer_.size() >= 3 ? buffer_.size() - 3 : 0;
  buffer_.append(bytes, count);
  end_ = buffer_.find("\r\n\r\n", from);
  if (end_ != std::string::npos) return true;
  if (buffer_.size() > kHeadLimit) throw EngineError("the request head is too large");
  return false;
}

ProxyRequestHead ProxyHeadBuffer::head() const {
  ProxyRequestHead out;
  out.head = buffer_.substr(0, end_ + 4);
  out.rest = buffer_.substr(end_ + 4);
  // The request line's words, read as text: what is not UTF-8 in it becomes U+FFFD.
  const std::string line =
      json::utf8_lossy(std::string_view(out.head).substr(0, out.head.find('\n')));
  std::string_view rest = line;
  out.method = std::string(next_word(rest));
  out.target = std::string(next_word(rest));
  return out;
}

namespace {

bool is_name_character(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

bool is_ipv6_character(char c) noexcept {
  return (c >= '0' && c <= '9') || (ascii_lower(c) >= 'a' && ascii_lower(c) <= 'f') || c == ':' ||
         c == '.';
}

bool is_port_text(std::string_view text) noexcept {
  if (text.empty() || text.size() > 5 || text.front() == '0') return false;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  return value <= 65535;
}

}  // namespace

bool target_stands_alone(const ProxyRequestHead& request) {
  return std::string_view(request.head).starts_with(request.method + " " + request.target + " ");
}

std::optional<url::Url> exact_connect_url(const ProxyRequestHead& request) {
  const std::string_view target = request.target;
  if (!target_stands_alone(request)) return std::nullopt;
  const size_t colon = target.rfind(':');
  if (colon == std::string_view::npos || !is_port_text(target.substr(colon + 1))) {
    return std::nullopt;
  }
  const std::string_view host = target.substr(0, colon);
  const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
  if (bracketed) {
    for (char c : host.substr(1, host.size() - 2)) {
      if (!is_ipv6_character(c)) return std::nullopt;
    }
  } else {
    if (host.empty()) return std::nullopt;
    for (char c : host) {
      if (!is_name_character(c)) return std::nullopt;
    }
  }
  std::optional<url::Url> url = url::parse(fmt::format("https://{}/", target));
  if (!url || !url->host) return std::nullopt;
  if (bracketed) {
    if (url->host->type != url::HostType::Ipv6) return std::nullopt;
  } else {
    std::string lowered(host);
    for (char& c : lowered) c = ascii_lower(c);
    if (url->host->text != lowered) return std::nullopt;
  }
  return url;
}

namespace {

// Throws the EngineError of a read that brought nothing.
void check_read(const boost::system::error_code& error, size_t read) {
  if (error == asio::error::eof || (!error && read == 0)) {
    throw EngineError("the client closed before sending a request");
  }
  if (error) throw EngineError(error.message());
}

}  // namespace

asio::awaitable<std::optional<ProxyRequestHead>> read_proxy_request_head(
    tcp::socket& socket, std::chrono::steady_clock::duration limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  ProxyHeadBuffer buffer;
  // What the client has sent already is read at once; only a wait for more needs the timer.
  boost::system::error_code error;
  socket.non_blocking(true, error);
  std::array<char, kReadSize> chunk;
  while (!error) {
    const size_t read = socket.read_some(asio::buffer(chunk), error);
    if (would_block(error)) break;
    check_read(error, read);
    if (buffer.take(chunk.data(), read)) co_return buffer.head();
  }
  // The rest within what is left of the limit: when it passes, the read is cancelled.
  const SocketDeadline limited(socket, deadline - std::chrono::steady_clock::now());
  while (true) {
    const std::tuple<boost::system::error_code, size_t> got =
        co_await socket.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    if (limited.passed()) co_return std::nullopt;
    if (std::get<0>(got) == asio::error::operation_aborted) {
      throw boost::system::system_error(asio::error::operation_aborted);
    }
    check_read(std::get<0>(got), std::get<1>(got));
    if (buffer.take(chunk.data(), std::get<1>(got))) co_return buffer.head();
  }
}

std::string filter_request_head(std::string_view head, std::optional<std::string_view> first_line) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start <= head.size()) {
    const size_t at = head.find("\r\n", start);
    if (at == std::string_view::npos) {
      lines.push_back(head.substr(start));
      break;
    }
    lines.push_back(head.substr(start, at - start));
    start = at + 2;
  }
  std::string out;
  out += first_line ? *first_line : (lines.empty() ? std::string_view() : lines[0]);
  out += "\r\n";
  for (size_t i = 1; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.empty()) continue;
    const std::string_view name = trim(line.substr(0, line.find(':')));
    if (equals_ignoring_case(name, "proxy-connection") ||
        equals_ignoring_case(name, "keep-alive") || equals_ignoring_case(name, "connection")) {
      continue;
    }
    out += line;
    out += "\r\n";
  }
  out += "Connection: close\r\n\r\n";
  return out;
}

std::optional<std::string> header_value(std::string_view head, std::string_view name) {
  size_t start = 0;
  while (start < head.size()) {
    size_t end = head.find('\n', start);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = end + 1;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (!equals_ignoring_case(trim(line.substr(0, colon)), name)) continue;
    std::string value(trim(line.substr(colon + 1)));
    for (char& c : value) c = ascii_lower(c);
    return value;
  }
  return std::nullopt;
}

std::optional<size_t> chunked_body_end(std::string_view bytes) {
  size_t at = 0;
  while (true) {
    const size_t line_end = bytes.find("\r\n", at);
    if (line_end == std::string_view::npos) return std::nullopt;
    const std::string_view line = bytes.substr(at, line_end - at);
    if (!json::is_valid_utf8(line)) return std::nullopt;
    const std::optional<uint64_t> size = parse_number(trim(line.substr(0, line.find(';'))), 16);
    if (!size) return std::nullopt;
    const size_t after_line = line_end + 2;
    if (*size > 0) {
      if (*size > bytes.size() || after_line + *size + 2 > bytes.size()) return std::nullopt;
      at = after_line + static_cast<size_t>(*size) + 2;
      continue;
    }
    if (bytes.substr(after_line, 2) == "\r\n") return after_line + 2;
    const size_t trailers_end = bytes.find("\r\n\r\n", after_line);
    if (trailers_end == std::string_view::npos) return std::nullopt;
    return trailers_end + 4;
  }
}

std::vector<ProxyRule> parse_proxy_rules(std::string_view text) {
  std::vector<ProxyRule> rules;
  std::vector<std::string> unusable;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = trim(text.substr(start, end - start));
    start = end + 1;
    if (piece.empty()) continue;
    const std::vector<std::string_view> parts = words(piece);
    std::string kind(parts[0]);
    for (char& c : kind) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (kind == "PROXY" && parts.size() > 1 && parts[1].find(':') != std::string_view::npos) {
      rules.emplace_back(proxy_rule::Proxy{std::string(parts[1])});
    } else if (kind == "DIRECT") {
      rules.emplace_back(proxy_rule::Direct{});
    } else {
      unusable.emplace_back(piece);
    }
  }
  if (!rules.empty()) return rules;
  if (!unusable.empty()) {
    throw EngineError(
        fmt::format("this network's proxy setting ({}) is not one automations can use yet",
                    fmt::join(unusable, "; ")));
  }
  return {proxy_rule::Direct{}};
}

std::pair<std::string, uint16_t> split_host_port(const url::Url& url) {
  if (!url.host || url.host->type == url::HostType::Empty) {
    throw EngineError(fmt::format("{} has no host", url.href()));
  }
  std::string_view host = url.host->text;
  while (!host.empty() && host.front() == '[') host.remove_prefix(1);
  while (!host.empty() && host.back() == ']') host.remove_suffix(1);
  const std::optional<uint16_t> port = url.port_or_default();
  if (!port) throw EngineError(fmt::format("{} has no port", url.href()));
  return {std::string(host), *port};
}

}  // namespace norva::browser
