// libFuzzer target for the local proxy's text readers: the request head read as the browser's
// reads bring it (at most 2,048 bytes a read, and in small pieces), the header values and the
// chunked bodies of a network proxy's answers, the forwarded head, the host's proxy rules and
// the host and port of a target URL. Each either answers within its promises or fails with an
// EngineError. Seeds: fuzz/corpus/proxy_readers/.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cmake/fuzz_fault.hpp"
#include "norva-browser/src/error.hpp"
#include "norva-browser/src/proxy/proxy_internal.hpp"
#include "norva-url/src/url.hpp"

using namespace norva;
using namespace norva::browser;
using norva::fuzz::fault;

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The head of `input` fed in reads of `piece` bytes; none when it is not complete, or too large.
std::optional<ProxyRequestHead> read_head(std::string_view input, size_t piece) {
  ProxyHeadBuffer buffer;
  try {
    for (size_t at = 0; at < input.size(); at += piece) {
      const std::string_view read = input.substr(at, piece);
      if (buffer.take(read.data(), read.size())) return buffer.head();
    }
  } catch (const EngineError&) {
  }
  return std::nullopt;
}

void check_head(std::string_view input) {
  const std::optional<ProxyRequestHead> reads = read_head(input, 2048);
  const std::optional<ProxyRequestHead> small = read_head(input, 3);
  for (const auto* head : {&reads, &small}) {
    if (!*head) continue;
    const std::string& text = (*head)->head;
    if (!text.ends_with("\r\n\r\n") || text.find("\r\n\r\n") != text.size() - 4) {
      fault("a head that does not end at its first blank line", text);
    }
    if (!input.starts_with(text + (*head)->rest)) fault("a head and rest not read", text);
  }
  // The terminator is found whatever the reads: by both when the head fits the limit.
  const size_t end = input.find("\r\n\r\n");
  if (end != std::string_view::npos && end + 4 <= 16384) {
    if (!reads || !small || reads->head != small->head || reads->method != small->method ||
        reads->target != small->target) {
      fault("reads of two sizes find two heads", input.substr(0, end + 4));
    }
  }
}

void check_header_values(std::string_view input) {
  for (std::string_view name : {"connection", "transfer-encoding", "content-length", "host"}) {
    const std::optional<std::string> value = header_value(input, name);
    if (!value) continue;
    for (char c : *value) {
      if (c >= 'A' && c <= 'Z') fault("a header value with capitals", *value);
    }
    if (!value->empty() && (is_blank(value->front()) || is_blank(value->back()))) {
      fault("a header value not trimmed", *value);
    }
  }
}

void check_chunked(std::string_view input) {
  const std::optional<size_t> end = chunked_body_end(input);
  if (!end) return;
  if (*end > input.size()) fault("a chunked body past its bytes", input);
  // A body ends where it ends however much follows it, and not before its last byte came.
  if (chunked_body_end(input.substr(0, *end)) != end) fault("a body's end moves", input);
  if (*end > 0 && chunked_body_end(input.substr(0, *end - 1))) {
    fault("a body complete before its last byte", input);
  }
}

void check_forwarded(std::string_view input) {
  for (std::optional<std::string_view> first :
       {std::optional<std::string_view>(), std::optional<std::string_view>("GET / HTTP/1.1")}) {
    const std::string out = filter_request_head(input, first);
    if (!out.ends_with("\r\nConnection: close\r\n\r\n")) fault("a forwarded head's end", out);
    size_t start = out.find("\r\n") + 2;
    const size_t last = out.size() - std::string_view("Connection: close\r\n\r\n").size();
    while (start < last) {
      const size_t stop = out.find("\r\n", start);
      const std::string_view line = std::string_view(out).substr(start, stop - start);
      std::string_view name = line.substr(0, line.find(':'));
      while (!name.empty() && is_blank(name.front())) name.remove_prefix(1);
      while (!name.empty() && is_blank(name.back())) name.remove_suffix(1);
      if (line.empty() || equals_ignoring_case(name, "connection") ||
          equals_ignoring_case(name, "keep-alive") ||
          equals_ignoring_case(name, "proxy-connection")) {
        fault("a forwarded head keeps a line it drops", out);
      }
      start = stop + 2;
    }
  }
}

void check_rules(std::string_view input) {
  try {
    const std::vector<ProxyRule> rules = parse_proxy_rules(input);
    if (rules.empty()) fault("no proxy rule", input);
    for (const ProxyRule& rule : rules) {
      if (const auto* proxy = std::get_if<proxy_rule::Proxy>(&rule)) {
        if (proxy->address.find(':') == std::string::npos) fault("a proxy without a port", input);
      }
    }
  } catch (const EngineError&) {
  }
}

void check_host_port(std::string_view input) {
  const std::optional<url::Url> url = url::parse(input);
  if (!url) return;
  try {
    if (split_host_port(*url).first.empty()) fault("an empty host", input);
  } catch (const EngineError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check_head(input);
  check_header_values(input);
  check_chunked(input);
  check_forwarded(input);
  check_rules(input);
  check_host_port(input);
  return 0;
}
