/*
 * Carries out single HTTP exchanges for connectors and for recipes, under different rules. Both
 * paths build a client for one request, give it one deadline for the exchange and turn transport
 * errors into host errors. The connector path sends what it is given, trusts the extra
 * certificates and redacts the answer. The fetch path takes https only, checks a literal host or
 * each address the resolver returns, pins the connection to that list and passes the same check on
 * to the client. No state is shared between calls here apart from the certificate bundle, which is
 * loaded once.
 */
#include "norva-chat-host/src/outbound_http.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

#include "norva-chat/src/context/chat_host.hpp"
#include "norva-connectors/src/connector_host.hpp"
#include "norva-connectors/src/reply_too_large.hpp"
#include "norva-inference/src/http_client.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-sdk/src/kit_host_kind.hpp"
#include "norva-sdk/src/log.hpp"

namespace norva::chat_host {

namespace {

constexpr std::string_view kExtraCaVariable = "NORVA_EXTRA_CA_FILE";
constexpr std::chrono::seconds kConnectLimit{15};
constexpr std::chrono::seconds kExchangeLimit{180};

[[noreturn]] void fail(const std::string& text) { throw chat::HostError(text); }

bool reachable_v4(uint32_t a) noexcept {
  auto in = [a](uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  return !(in(0x00000000, 8) || in(0x0A000000, 8) || in(0x7F000000, 8) || in(0x64400000, 10) ||
           in(0xA9FE0000, 16) || in(0xAC100000, 12) || in(0xC0000000, 24) || in(0xC0000200, 24) ||
           in(0xC0A80000, 16) || in(0xC6120000, 15) || in(0xC6336400, 24) || in(0xCB007100, 24) ||
           in(0xE0000000, 4) || a >= 0xF0000000);
}

bool reachable_v6(const in6_addr& address) noexcept {
  const uint8_t* b = address.s6_addr;
  // The mask keeps the top three bits, so a first byte of 0x20 to 0x3F goes on. Loopback,
  // link-local, unique-local and IPv4-mapped addresses all stop here.
  if ((b[0] & 0xE0) != 0x20) return false;  // outside 2000::/3
  if (b[0] == 0x20 && b[1] == 0x02) {       // 6to4: the embedded IPv4 address decides
    return reachable_v4((uint32_t{b[2]} << 24) | (uint32_t{b[3]} << 16) | (uint32_t{b[4]} << 8) |
                        b[5]);
  }
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x00 && b[3] == 0x00) return false;  // Teredo
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return false;  // examples
  return true;
}

std::string proxy_hint_variable(const platform::Environment& environment) {
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    if (auto value = environment.get(name)) {
      // A variable that is set but empty does not end the search. The result only serves
      // recipe_fetch's failure text; it routes nothing.
      if (!value->empty()) return *value;
    }
  }
  return {};
}

// The display text of an HTTP failure, with the causes of a body that broke off.
std::string http_failure_text(const inference::HttpError& e) {
  if (e.kind() == inference::HttpErrorKind::BodyRead) {
    const std::exception* cause = norva::next_cause(e);
    return "reading the response body failed: " +
           (cause != nullptr ? norva::chain_text(*cause) : std::string(e.what()));
  }
  return e.message();
}

// A client for one request; the exchange limit (a deadline) bounds its reads.
std::shared_ptr<inference::HttpClient> one_request_client(const platform::Environment& environment,
                                                          platform::Env& env) {
  inference::HttpClientOptions options;
  options.user_agent = std::string(sdk::user_agent());
  options.connect_timeout = kConnectLimit;
  options.read_timeout = std::chrono::milliseconds(0);
  return inference::HttpClient::create(std::move(options), environment, env);
}

}  // namespace

bool check_address_reachable(std::string_view address) noexcept {
  // inet_pton needs a terminated string and the view may have none, so the text is copied into a
  // zeroed buffer. The length test leaves room for the terminator: at most 46 characters fit in
  // the 47 bytes.
  char text[INET6_ADDRSTRLEN + 1] = {};
  if (address.empty() || address.size() >= sizeof(text)) return false;
  std::memcpy(text, address.data(), address.size());
  in_addr v4{};
  if (inet_pton(AF_INET, text, &v4) == 1) return reachable_v4(ntohl(v4.s_addr));
  in6_addr v6{};
  if (inet_pton(AF_INET6, text, &v6) == 1) return reachable_v6(v6);
  return false;
}

// ---- extra certificates ------------------------------------------------------------------------

const ExtraCaBundle& process_extra_ca_bundle() {
  // The static initialiser runs once even when threads race to it, which keeps the log line to one
  // per process.
  static const ExtraCaBundle* bundle = [] {
    const ExtraCaBundle* loaded = &inference::process_extra_ca_bundle();
    if (loaded->pem) {
      sdk::log_info("norva_chat_host::outbound_http",
                    "{} is set: connector HTTPS clients also trust its CA certificates "
                    "(development only) path={} count={}",
                    kExtraCaVariable,
                    platform::process_environment().get_nonempty(kExtraCaVariable).value_or(""),
                    loaded->count);
    }
    return loaded;
  }();
  return *bundle;
}

// ---- connector requests ------------------------------------------------------------------------

connectors::HttpReply connector_http(const ConnectorExchange& exchange, const ExtraCaBundle& bundle,
                                     const platform::Environment& environment, platform::Env& env,
                                     std::stop_token stop) {
  // A bundle that failed to load stops the request before a client is built, rather than sending
  // it without the certificates that were asked for.
  if (bundle.error) fail(*bundle.error);
  // Matching is case-sensitive, so "put" is sent as GET.
  std::string_view method = "GET";
  for (std::string_view known : {"PUT", "POST", "PATCH", "DELETE"}) {
    if (exchange.method == known) method = known;
  }
  try {
    auto client = one_request_client(environment, env);
    inference::HttpRequest request;
    request.url = exchange.url;
    for (const auto& [name, value] : exchange.headers) {
      const bool marked = std::find(exchange.secret_headers.begin(), exchange.secret_headers.end(),
                                    name) != exchange.secret_headers.end();
      request.headers.push_back({name, value, marked});
    }
    if (exchange.body) request.body = *exchange.body;
    request.stop = std::move(stop);
    // An absolute point on env's clock, set once: sending the request and reading the body draw on
    // the same 180 seconds.
    request.deadline = env.monotonic_now() + kExchangeLimit;
    request.extra_ca_pem = bundle.pem;
    request.direct = exchange.direct;
    // The connector's headers, in its order, and nothing else of ours.
    request.bare_headers = true;
    // A method that carries a payload sends an empty one when it has none (Content-Length: 0).
    const bool with_body =
        exchange.body.has_value() || method == "POST" || method == "PUT" || method == "PATCH";
    request.max_reply_bytes = connectors::kMaxConnectorReplyBytes;
    inference::HttpResponse response = client->send_method(method, request, with_body);
    connectors::HttpReply reply;
    reply.status = response.status();
    // What the connectors make of the answer reaches callers, the model, logs and stored rows:
    // none of it may carry back a secret this request sent.
    reply.body = response.redact(response.read_to_end());
    return reply;
  } catch (const inference::HttpError& e) {
    if (e.kind() == inference::HttpErrorKind::TooLarge)
      throw connectors::ReplyTooLarge(exchange.url, connectors::kMaxConnectorReplyBytes);
    fail(http_failure_text(e));
  }
}

// ---- recipe fetch ------------------------------------------------------------------------------

HostResolver system_resolver() {
  return [](const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps getaddrinfo from listing the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    // A name that does not exist or has no addresses is an answer, not an error: the empty list
    // leads to "has no address" in recipe_fetch, while other codes throw and lead to "could not be
    // looked up".
    if (rc == EAI_NONAME || rc == EAI_NODATA) return std::vector<std::string>();
    if (rc != 0) throw std::runtime_error(::gai_strerror(rc));
    std::vector<std::string> addresses;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
      char text[INET6_ADDRSTRLEN] = {};
      if (a->ai_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, text,
                  sizeof(text));
      } else if (a->ai_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr, text,
                  sizeof(text));
      } else {
        continue;
      }
      if (std::find(addresses.begin(), addresses.end(), text) == addresses.end())
        addresses.emplace_back(text);
    }
    ::freeaddrinfo(found);
    return addresses;
  };
}

namespace {

struct FetchUrl {
  std::string scheme;
  std::string host;  // without brackets
  std::string port;  // the given port, or the scheme's
};

FetchUrl parse_fetch_url(std::string_view url) {
  CURLU* u = curl_url();
  if (u == nullptr) fail("fetch: out of memory");
  // Releases the handle on each way out, including the exceptions fail throws.
  struct Free {
    CURLU* u;
    ~Free() { curl_url_cleanup(u); }
  } free_u{u};
  const std::string text(url);
  // c_str() ends at an embedded NUL, so the parser would see a shorter URL than the one requested;
  // such text is refused. The flag lets unknown schemes parse, so that recipe_fetch can name the
  // scheme in its own message.
  if (text.find('\0') != std::string::npos ||
      curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    fail(fmt::format("fetch: not a valid URL: {}", url));
  }
  auto part = [&](CURLUPart which, unsigned flags) {
    char* value = nullptr;
    std::string out;
    if (curl_url_get(u, which, &value, flags) == CURLUE_OK && value != nullptr) out = value;
    curl_free(value);
    return out;
  };
  FetchUrl parts;
  parts.scheme = part(CURLUPART_SCHEME, 0);
  for (char& c : parts.scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  parts.host = part(CURLUPART_HOST, 0);
  parts.port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  // inet_pton rejects bracketed text, so [2001:db8::1] has to become 2001:db8::1 before it can be
  // recognised as a literal.
  if (parts.host.size() >= 2 && parts.host.front() == '[' && parts.host.back() == ']')
    parts.host = parts.host.substr(1, parts.host.size() - 2);
  return parts;
}

// Only the forms inet_pton reads count as literals. Any other spelling goes through the resolver,
// whose results are checked too.
bool is_address_literal(const std::string& host) {
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

}  // namespace

connectors::HttpReply recipe_fetch(std::string_view url, const FetchRules& rules,
                                   const HostResolver& resolve,
                                   const platform::Environment& environment, platform::Env& env,
                                   std::stop_token stop) {
  const FetchUrl parts = parse_fetch_url(url);
  if (parts.scheme != "https")
    fail(fmt::format("fetch: only https URLs may be fetched, not {}", parts.scheme));
  if (parts.host.empty()) fail("fetch: the URL has no host");

  // Used twice: on the addresses here, and by the client through address_allowed. The loopback
  // flag is copied in, so the predicate does not depend on the lifetime of rules.
  auto allowed = [loopback = rules.loopback_allowed()](std::string_view address) {
    return check_address_reachable(address) || (loopback && inference::is_loopback_host(address));
  };
  std::vector<std::string> resolved;
  if (is_address_literal(parts.host)) {
    if (!allowed(parts.host))
      fail(fmt::format("fetch: {} is not an address a recipe may reach", parts.host));
  } else {
    std::vector<std::string> addresses;
    try {
      addresses = resolve(parts.host);
    } catch (const std::exception& e) {
      fail(fmt::format("fetch: {} could not be looked up: {}", parts.host, e.what()));
    }
    if (addresses.empty()) fail(fmt::format("fetch: {} has no address", parts.host));
    // Builds the form of libcurl's resolve list, with IPv6 in brackets: host h, port 443, an IPv4
    // address A and an IPv6 address B give h:443:A,[B].
    std::string entry = fmt::format("{}:{}:", parts.host, parts.port);
    for (size_t i = 0; i < addresses.size(); ++i) {
      // One refused address fails the whole fetch instead of being skipped, so a name that mixes
      // public and private addresses is not contacted at all.
      if (!allowed(addresses[i]))
        fail(fmt::format("fetch: {} resolves to an address a recipe may not reach", parts.host));
      if (i > 0) entry += ',';
      entry +=
          addresses[i].find(':') != std::string::npos ? "[" + addresses[i] + "]" : addresses[i];
    }
    resolved.push_back(std::move(entry));
  }

  const std::string proxy = proxy_hint_variable(environment);
  // The client owns the shared state (locks, TLS sessions) the response reads through, so it
  // outlives the response.
  std::shared_ptr<inference::HttpClient> client;
  std::optional<inference::HttpResponse> response;
  try {
    client = one_request_client(environment, env);
    inference::HttpRequest request;
    request.url = std::string(url);
    request.stop = std::move(stop);
    request.deadline = env.monotonic_now() + kExchangeLimit;
    // Through a proxy the connected peer would be the proxy, not one of the checked addresses.
    request.direct = true;
    request.resolved = std::move(resolved);
    request.address_allowed = allowed;
    request.extra_ca_pem = rules.trusted_pem();
    request.max_reply_bytes = kMaxFetchBytes;
    response.emplace(client->get(request));
  } catch (const inference::HttpError& e) {
    const std::string reason = http_failure_text(e);
    if (!proxy.empty() && (e.kind() == inference::HttpErrorKind::Connect ||
                           e.kind() == inference::HttpErrorKind::Send)) {
      fail(fmt::format(
          "fetch: {} could not be reached directly, and this system is set to use a proxy ({}); "
          "recipe fetch does not support proxies yet",
          reason, proxy));
    }
    fail("fetch: " + reason);
  }

  const uint16_t status = response->status();
  // A redirect would lead to a URL that passed none of the checks above, so it fails before the
  // body is read. Statuses such as 404 or 500 are returned as ordinary replies.
  if (status >= 300 && status <= 399)
    fail(fmt::format("fetch: the server answered {}; recipe fetch does not follow redirects",
                     status));
  connectors::HttpReply reply;
  reply.status = status;
  try {
    reply.body = response->read_to_end();
  } catch (const inference::HttpError& e) {
    if (e.kind() == inference::HttpErrorKind::TooLarge) {
      fail(fmt::format("fetch: the response is larger than {} bytes, the most a recipe may fetch",
                       kMaxFetchBytes));
    }
    fail("fetch: " + http_failure_text(e));
  }
  return reply;
}

}  // namespace norva::chat_host
