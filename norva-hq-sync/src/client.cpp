#include "norva-hq-sync/src/client.hpp"

#include <arpa/inet.h>
#include <fmt/core.h>

#include <algorithm>
#include <cstring>

#include "norva-hq-sync/src/url.hpp"
#include "norva-inference/src/http_client.hpp"
#include "norva-json/src/text.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-sdk/src/kit_host_kind.hpp"

#ifndef NORVA_HQ_DOMAIN
#define NORVA_HQ_DOMAIN "norva-hq.com"
#endif

namespace norva::hq_sync {

namespace {

constexpr std::string_view kDomain = NORVA_HQ_DOMAIN;
constexpr std::string_view kDefaultUrl = "https://" NORVA_HQ_DOMAIN;
constexpr std::string_view kRuleSentence =
    "a catalog address must be https on " NORVA_HQ_DOMAIN
    " or one of its subdomains, or http or https on this machine (localhost, 127.x.x.x or ::1), "
    "with no user name or password";

constexpr uint64_t kErrorBodyLimit = 8192;
constexpr uint64_t kJsonBodyLimit = 1024 * 1024;
constexpr size_t kExcerptChars = 200;
constexpr std::chrono::milliseconds kRetryMargin{5000};
constexpr uint64_t kMinRetryTimeoutMs = 5000;

bool is_ip_literal(const std::string& host) {
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

bool is_timeout_text(std::string_view text) {
  return text.find("timed out") != std::string_view::npos ||
         text.find("Timeout was reached") != std::string_view::npos;
}

}  // namespace

std::string_view hq_domain() noexcept { return kDomain; }
std::string_view default_hq_url() noexcept { return kDefaultUrl; }
std::string_view catalog_address_rule_sentence() noexcept { return kRuleSentence; }

bool is_local_host(std::string_view host) noexcept {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  if (host == "localhost") return true;
  const std::string h(host);
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
    return std::memcmp(&v6, &in6addr_loopback, sizeof v6) == 0;
  }
  return false;
}

bool check_catalog_address(std::string_view address) {
  const ParsedUrl parsed = parse_url(json::trim_unicode(address));
  if (!parsed.parts) return false;
  const UrlParts& url = *parsed.parts;
  if (url.has_user || url.has_password) return false;
  if (url.scheme == "http") return is_local_host(url.host);
  if (url.scheme != "https") return false;
  if (is_local_host(url.host)) return true;
  if (url.host.empty() || is_ip_literal(url.host)) return false;
  const std::string_view host = url.host;
  if (host == kDomain) return true;
  return host.size() > kDomain.size() + 1 && host.ends_with(kDomain) &&
         host[host.size() - kDomain.size() - 1] == '.';
}

std::optional<std::string> catalog_url_refusal(std::string_view address) {
  if (check_catalog_address(address)) return std::nullopt;
  return std::string(HqSyncError::catalog_url().what());
}

std::string_view trim_trailing_slashes(std::string_view text) noexcept {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return text;
}

std::optional<std::string> normalise_hq_address(std::string_view address) {
  const std::string_view trimmed = trim_trailing_slashes(json::trim_unicode(address));
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::string hq_endpoint(std::string_view base, std::string_view path) {
  return fmt::format("{}{}", trim_trailing_slashes(json::trim_unicode(base)), path);
}

HqClient build_hq_client(RetrySchedule retry, platform::Env& env) {
  HqClient client{.retry = std::move(retry), .env = env};
  const std::string agent(sdk::user_agent());
  const platform::Environment& environment = platform::process_environment();
  try {
    client.general = inference::HttpClient::create({.user_agent = agent}, environment, env);
  } catch (const inference::HttpError&) {
    client.general = inference::HttpClient::create_untimed(agent, environment, env);
  }
  // The HTTP client never follows a redirect by itself (the health check follows them on its
  // own), so the same client serves as the no-redirect one.
  client.no_redirect = client.general;
  return client;
}

HqClient build_hq_client_default(platform::Env& env) {
  return build_hq_client({{5000, 15000, 45000}, true}, env);
}

const inference::HttpClient& no_redirect_client(const HqClient& client) {
  if (!client.no_redirect) {
    throw HqSyncError::network("could not build the no-redirect HTTP client");
  }
  return *client.no_redirect;
}

HqSyncError transport_error(const inference::HttpError& e) {
  if (e.kind() == inference::HttpErrorKind::Deadline || is_timeout_text(e.what())) {
    return HqSyncError::network("request timeout");
  }
  return HqSyncError::network(norva::exception_text(e));
}

std::optional<HqSyncError> redirect_refused_error(std::string_view endpoint, uint16_t status) {
  if (status < 300 || status > 399) return std::nullopt;
  return HqSyncError::http(std::string(endpoint), status,
                           "redirected; the Norva token does not follow redirects, so set the "
                           "catalog address to where it was sent");
}

namespace {

// The body under `limit`: cut there when `truncate`, else none with `refusal` set.
std::optional<std::string> read_under(inference::HttpResponse& response, uint64_t limit,
                                      bool truncate, std::string& refusal) {
  if (const auto declared = response.announced_length();
      declared && *declared > limit && !truncate) {
    refusal = fmt::format("{} bytes; refusing anything over {}", *declared, limit);
    return std::nullopt;
  }
  std::string body;
  try {
    while (const auto piece = response.next_piece()) {
      if (piece->empty()) continue;
      if (body.size() + piece->size() <= limit) {
        body.append(*piece);
        continue;
      }
      if (truncate) {
        body.append(piece->substr(0, limit - body.size()));
        break;
      }
      refusal =
          fmt::format("{} bytes; refusing anything over {}", body.size() + piece->size(), limit);
      return std::nullopt;
    }
  } catch (const inference::HttpError& e) {
    throw transport_error(e);
  }
  return body;
}

}  // namespace

std::string read_capped_body(inference::HttpResponse& response, uint64_t limit, bool truncate) {
  std::string refusal;
  std::optional<std::string> body = read_under(response, limit, truncate, refusal);
  if (!body) throw HqSyncError::network(std::move(refusal));
  return std::move(*body);
}

std::string read_capped_text(inference::HttpResponse& response, uint64_t limit, bool truncate) {
  std::string body = read_capped_body(response, limit, truncate);
  // A body cut at the limit may end in the first bytes of a secret that no whole secret matches.
  if (truncate && body.size() >= limit) return response.redact_head(std::move(body));
  return response.redact(std::move(body));
}

std::optional<std::string> read_body_within(inference::HttpResponse& response, uint64_t limit,
                                            std::string& refusal) {
  return read_under(response, limit, false, refusal);
}

std::string body_excerpt(std::string_view body) {
  const std::string text = json::utf8_lossy(body);
  const std::string_view trimmed = json::trim_unicode(text);
  if (trimmed.empty()) return "<empty>";
  return std::string(json::first_chars(trimmed, kExcerptChars));
}

std::chrono::milliseconds jittered_delay(uint64_t ms, const platform::Env& env) {
  const uint64_t half = ms / 2;
  const uint64_t span = ms - half + 1;
  const auto since_epoch = env.now().time_since_epoch();
  uint64_t nanos = 0;
  if (since_epoch.count() > 0) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    nanos = static_cast<uint64_t>(ns % 1'000'000'000);
  }
  return std::chrono::milliseconds(half + nanos % span);
}

std::optional<std::string> hq_get_json(const HqClient& client, std::string_view url,
                                       std::string_view token, uint64_t timeout_ms,
                                       std::string_view label) {
  if (!check_catalog_address(url)) throw HqSyncError::catalog_url();
  const ParsedUrl parsed = parse_url(url);
  if (!parsed.parts) throw HqSyncError::network(fmt::format("bad HQ url: {}", parsed.error));
  inference::HttpResponse response = send_hq_get(
      client, std::string(url), {{"X-Norva-Token", std::string(token), true}}, timeout_ms);
  const uint16_t status = response.status();
  if (status == 404) return std::nullopt;
  if (status < 200 || status > 299) {
    const std::string body = read_capped_text(response, kErrorBodyLimit, true);
    throw HqSyncError::http(std::string(label), status, body_excerpt(body));
  }
  return read_capped_text(response, kJsonBodyLimit, false);
}

inference::HttpResponse send_hq_get(const HqClient& client, std::string url,
                                    std::vector<inference::HttpHeader> headers,
                                    uint64_t timeout_ms) {
  const inference::HttpClient& http = no_redirect_client(client);
  inference::HttpRequest request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  request.deadline = inference::deadline_after(client.env.monotonic_now(), timeout_ms);
  // Each reader of an HQ answer bounds it itself (read_capped_body, read_capped_text,
  // read_body_within).
  request.max_reply_bytes = std::nullopt;
  try {
    return http.get(request);
  } catch (const inference::HttpError& e) {
    throw transport_error(e);
  }
}

namespace {

bool is_followed_redirect_status(uint16_t status) noexcept {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool has_scheme(std::string_view url, std::string_view scheme) noexcept {
  if (url.size() < scheme.size()) return false;
  for (size_t i = 0; i < scheme.size(); ++i) {
    const char c = url[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != scheme[i]) return false;
  }
  return true;
}

// A redirect stays on its scheme or goes to https: never from https to plain http, nor off the web.
bool may_follow(std::string_view from, std::string_view to) noexcept {
  if (has_scheme(to, "https://")) return true;
  return has_scheme(to, "http://") && has_scheme(from, "http://");
}

}  // namespace

uint16_t hq_get_status(const HqClient& client, std::string_view url, uint64_t timeout_ms) {
  if (!client.general) throw HqSyncError::network("could not build the HTTP client");
  inference::HttpRequest request;
  request.url = std::string(url);
  request.deadline = inference::deadline_after(client.env.monotonic_now(), timeout_ms);
  try {
    for (int redirects = 0;; ++redirects) {
      inference::HttpResponse response = client.general->get(request);
      const uint16_t status = response.status();
      if (!is_followed_redirect_status(status)) return status;
      std::optional<std::string> next = response.redirect_url();
      if (!next || !may_follow(request.url, *next)) return status;
      if (redirects == kMaxHealthRedirects) {
        throw HqSyncError::network(
            fmt::format("redirected more than {} times", kMaxHealthRedirects));
      }
      request.url = std::move(*next);
    }
  } catch (const inference::HttpError& e) {
    throw transport_error(e);
  }
}

std::optional<std::chrono::milliseconds> retry_delay(const HqClient& client,
                                                     const HqSyncError& failure,
                                                     size_t retries_made,
                                                     std::chrono::milliseconds remaining) {
  if (retries_made >= client.retry.delays_ms.size()) return std::nullopt;
  const bool retryable = failure.kind() == HqSyncErrorKind::Network ||
                         (failure.kind() == HqSyncErrorKind::Http && failure.status() >= 500 &&
                          !(failure.status() == 503 && failure.endpoint() == "GET /api-key"));
  if (!retryable) return std::nullopt;
  const uint64_t nominal = client.retry.delays_ms[retries_made];
  const std::chrono::milliseconds delay = client.retry.jitter ? jittered_delay(nominal, client.env)
                                                              : std::chrono::milliseconds(nominal);
  if (delay + kRetryMargin >= remaining) return std::nullopt;
  return delay;
}

uint64_t retry_timeout_ms(uint64_t base_ms, std::chrono::milliseconds remaining) {
  const uint64_t left = remaining.count() > 0 ? static_cast<uint64_t>(remaining.count()) : 0;
  return std::max(kMinRetryTimeoutMs, std::min(base_ms, left));
}

}  // namespace norva::hq_sync
