// The HQ client: which HQ addresses may be used, how endpoint addresses are joined, the client
// pair, one authenticated GET, capped body reads, the body excerpt of error texts, and the
// retry schedule of the sync's requests.
//
// The install token travels only as the `X-Norva-Token` header, only through the client that
// never follows redirects, and only to an address that passed the catalog address rule. Only the
// health check, which carries no token, follows redirects.
//
// Requests block the calling thread (run them on a pool that may block). The waits between
// attempts and the clocks that decide them come from the client's platform::Env, so tests fix
// time and sleeping. An HqClient may serve several threads at once. Errors: HqSyncError.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-hq-sync/src/error.hpp"

namespace norva::platform {
class Env;
}
namespace norva::inference {
class HttpClient;
class HttpResponse;
struct HttpHeader;
class HttpError;
}  // namespace norva::inference

namespace norva::hq_sync {

// ---- addresses -------------------------------------------------------------------------------

// The HQ service's internet domain (a build setting, NORVA_HQ_DOMAIN).
std::string_view hq_domain() noexcept;
// "https://" and the HQ domain: the address used when none is configured.
std::string_view default_hq_url() noexcept;
// "a catalog address must be https on {domain} or one of its subdomains, or http or https on
// this machine (localhost, 127.x.x.x or ::1), with no user name or password"
std::string_view catalog_address_rule_sentence() noexcept;

// Whether `host` (as a URL parser gives it: lower case, IPv6 in brackets or not) is
// "localhost", an IPv4 address 127.x.x.x or the IPv6 address ::1.
bool is_local_host(std::string_view host) noexcept;
// The catalog address rule: https on the HQ domain or a subdomain of it, or http(s) on this
// machine, never with a user name or password. The text is trimmed first.
bool check_catalog_address(std::string_view address);
// None when `address` passes the rule, else the CatalogUrl text ("refused the catalog address:
// ...").
std::optional<std::string> catalog_url_refusal(std::string_view address);

// `text` without its trailing "/" characters.
std::string_view trim_trailing_slashes(std::string_view text) noexcept;
// An HQ address as used: trimmed of white space, then of trailing "/"; none when nothing is
// left.
std::optional<std::string> normalise_hq_address(std::string_view address);
// The endpoint address: the normalised base followed by `path` ("/manifest").
std::string hq_endpoint(std::string_view base, std::string_view path);

// ---- the client ------------------------------------------------------------------------------

struct RetrySchedule {
  std::vector<uint64_t> delays_ms;  // the n-th retry waits the n-th delay
  bool jitter = true;
};

struct HqClient {
  RetrySchedule retry;
  std::shared_ptr<inference::HttpClient> general;      // for requests that carry no token
  std::shared_ptr<inference::HttpClient> no_redirect;  // null when it could not be built
  platform::Env& env;                                  // clocks and sleeping (the kit's)
};

// The schedule 5000, 15000, 45000 ms with jitter, and both clients with the product's
// User-Agent (the library's default client when the timed one cannot be built), timed by `env`
// (the kit's).
HqClient build_hq_client_default(platform::Env& env);
// The same clients with another schedule.
HqClient build_hq_client(RetrySchedule retry, platform::Env& env);

// The no-redirect client, or Network "could not build the no-redirect HTTP client".
const inference::HttpClient& no_redirect_client(const HqClient& client);

// Network "request timeout" for a time-out, else Network with the failure's own text.
HqSyncError transport_error(const inference::HttpError& e);
// A GET of `url` with `headers` through the no-redirect client, ending `timeout_ms` from the
// client's clock now; a failure to send becomes transport_error. The body is the caller's to read.
inference::HttpResponse send_hq_get(const HqClient& client, std::string url,
                                    std::vector<inference::HttpHeader> headers,
                                    uint64_t timeout_ms);
// None outside 300..399; else Http (endpoint, status) with the message "redirected; the Norva
// token does not follow redirects, so set the catalog address to where it was sent".
std::optional<HqSyncError> redirect_refused_error(std::string_view endpoint, uint16_t status);

// Reads the body under `limit` bytes. A declared or received length over the limit fails with
// Network "{} bytes; refusing anything over {}" unless `truncate`, which cuts the body at the
// limit instead. Read failures become transport_error.
std::string read_capped_body(inference::HttpResponse& response, uint64_t limit, bool truncate);
// The same read for a text that goes on to callers, logs and the stores (an answer, an error
// excerpt): without the secrets the request sent (the token; HttpResponse::redact), and, for a
// body cut at the limit, without the piece of one that the cut split (HttpResponse::redact_head).
std::string read_capped_text(inference::HttpResponse& response, uint64_t limit, bool truncate);
// The body when it fits under `limit`; none when it does not, with `refusal` set to the
// "{} bytes; refusing anything over {}" text. Read failures throw transport_error.
std::optional<std::string> read_body_within(inference::HttpResponse& response, uint64_t limit,
                                            std::string& refusal);

// UTF-8 with invalid sequences replaced, trimmed, its first 200 characters; "<empty>" when
// nothing is left.
std::string body_excerpt(std::string_view body);

// half + (sub-second nanoseconds of the wall clock mod (ms - half + 1)) milliseconds, where
// half = ms / 2.
std::chrono::milliseconds jittered_delay(uint64_t ms, const platform::Env& env);

// One authenticated GET of `url` through the no-redirect client: the body of a 2xx answer (at
// most 1 MiB), none for a 404, else Http (label, status, excerpt of at most 8192 bytes). Makes
// exactly one attempt; the caller decodes the body.
std::optional<std::string> hq_get_json(const HqClient& client, std::string_view url,
                                       std::string_view token, uint64_t timeout_ms,
                                       std::string_view label);

// The most redirects the health check follows.
inline constexpr int kMaxHealthRedirects = 5;

// One GET of `url` through the general client without the token (the health check), following
// redirects (301, 302, 303, 307, 308) that keep their scheme or go to https, at most
// kMaxHealthRedirects, all within `timeout_ms`: the status of the last answer (a redirect that
// is not followed is that answer), Network "redirected more than 5 times", or transport_error.
// Requests that carry the token never come through here.
uint16_t hq_get_status(const HqClient& client, std::string_view url, uint64_t timeout_ms);

// ---- retries ---------------------------------------------------------------------------------

// Whether a failed attempt may be retried: `retries_made` below the schedule's length, the
// failure Network or Http >= 500 (but not 503 on "GET /api-key"), and the wait plus 5 s short
// of `remaining`. Returns the wait when it may.
std::optional<std::chrono::milliseconds> retry_delay(const HqClient& client,
                                                     const HqSyncError& failure,
                                                     size_t retries_made,
                                                     std::chrono::milliseconds remaining);
// The time-out of a retry: max(5000, min(base, remaining)).
uint64_t retry_timeout_ms(uint64_t base_ms, std::chrono::milliseconds remaining);

}  // namespace norva::hq_sync
