/*
 * Talks to the MemberClose HTTP API: it reads the address and credentials from settings, trades
 * them for a bearer token, sends JSON requests and turns answers into values or readable errors.
 * The get and post helpers both go through one request function, which takes a session from a
 * process-wide cache or signs in when the cache has none that is still valid. A 401 on a request
 * drops the cached sessions for that address and leads to one more attempt with a new token. Reads
 * are repeated after transport failures while writes are not, so a write whose result is unclear
 * is reported as unknown rather than failed.
 */
#include "norva-connectors/src/closing/memberclose/client.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <exception>

#include "norva-connectors/src/lib/settings.hpp"
#include "norva-connectors/src/support/http/base_url.hpp"
#include "norva-connectors/src/support/http/sender.hpp"
#include "norva-crypto/src/hash.hpp"
#include "norva-error/src/error.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-sdk/src/kit_host_kind.hpp"

namespace norva::connectors {

namespace {

constexpr std::string_view kBaseUrlKey = "memberclose_base_url";
constexpr std::string_view kClientIdKey = "memberclose_client_id";
constexpr std::string_view kClientSecretKey = "memberclose_client_secret";
// Shared by the two cases where a write may have been carried out: a dropped connection in
// memberclose_send and a 408 or 5xx answer in memberclose_post.
constexpr std::string_view kOpenOutcome = "it is not known whether it went through";
// In seconds. A longer reported lifetime is cut to this, which also keeps a huge expires_in from
// overflowing the expiry sum.
constexpr uint64_t kLongestLifetime = 86'400;
// Limits only the raw-text fallback of memberclose_error_body; messages picked out of JSON are
// joined uncut.
constexpr size_t kSummaryCut = 800;

std::optional<std::string> setting(ConnectorHost& host, std::string_view key,
                                   std::string_view env_name, const std::stop_token& stop) {
  return read_connector_setting(host, key, env_name, host.host_environment(), stop);
}

[[noreturn]] void base_url_not_configured() {
  throw ConnectorError::not_configured(
      kMemberCloseProvider,
      "MemberClose base URL is not configured (memberclose_base_url). Set it in Connected "
      "systems settings, e.g. https://dev.memberclose.com/api/v1.");
}

// An empty schedule means no repeats. Writes get it because a request whose connection dropped may
// already have been carried out, and sending it again could do the work twice.
RetrySchedule schedule_waits(MemberCloseSchedule schedule) {
  if (schedule == MemberCloseSchedule::Read) return kCommonRetryWaits;
  return {};
}

// One request sent with the schedule's retries: any answer, or the Transport failure.
HttpReply memberclose_send(ConnectorHost& host, const std::string& method, const std::string& url,
                           const std::vector<std::pair<std::string, std::string>>& headers,
                           const json::Value* body, MemberCloseSchedule schedule,
                           const std::stop_token& stop) {
  const RetrySchedule waits = schedule_waits(schedule);
  // Only the wording of the failure depends on this: a read can plainly say it failed, a write
  // cannot.
  const bool reads = !waits.empty();
  const RetryingSend send{
      .provider = kMemberCloseProvider,
      .transport = waits,
      .failure_message = [reads](uint32_t attempts) {
        if (reads) {
          return fmt::format("MemberClose could not be reached after {} attempts", attempts);
        }
        return fmt::format("the connection to MemberClose dropped, so {}", kOpenOutcome);
      }};
  // The request is built without a body, which is handed over separately. The builder captures the
  // arguments by reference, so it must not outlive this call.
  return send_with_retries(
      host,
      [&] {
        return ConnectorHttpRequest{method, url, headers, std::nullopt, false};
      },
      body, send, stop);
}

bool is_success(uint16_t status) noexcept { return status >= 200 && status <= 299; }

// Lets the cache key tell secrets apart without holding their text. The hash key is fixed, so the
// same secret gives the same text on each call; a key that varied would make every cache lookup
// miss.
std::string secret_hash(std::string_view secret) {
  static constexpr std::array<uint8_t, 16> kZeroKey{};
  std::vector<uint8_t> bytes(secret.begin(), secret.end());
  bytes.push_back(0xFF);
  return fmt::format("{:x}", crypto::siphash13(kZeroKey, bytes));
}

// ASCII digits only, whatever the locale: empty text, signs, points and inner spaces all fail.
bool is_digits(std::string_view text) noexcept {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// An entry whose expiry equals now already counts as expired. Expired entries are not removed
// here; they stay until a sign-in replaces them or forget drops them. The session is returned as a
// copy, so it stays usable after the lock is released.
std::optional<MemberCloseSession> MemberCloseTokenCache::find(
    const std::string& key, std::chrono::steady_clock::time_point now) const {
  const MutexLock lock(mutex_);
  const auto it = entries_.find(key);
  if (it == entries_.end() || !(it->second.expiry > now)) return std::nullopt;
  return it->second.session;
}

// Replaces an existing entry, so when two threads sign in at once with the same key, the later
// insert wins.
void MemberCloseTokenCache::insert(const std::string& key, MemberCloseSession session,
                                   std::chrono::steady_clock::time_point expiry) {
  const MutexLock lock(mutex_);
  entries_.insert_or_assign(key, Entry{std::move(session), expiry});
}

// The separator is part of the prefix so that forgetting an address ending in /v1 leaves sessions
// for one ending in /v10 alone. Sessions of all clients at the address go, not just one client's.
void MemberCloseTokenCache::forget(std::string_view base_url) {
  const std::string prefix = std::string(base_url) + "|";
  const MutexLock lock(mutex_);
  std::erase_if(entries_, [&](const auto& entry) { return entry.first.starts_with(prefix); });
}

// One cache for the whole process, built on first use and never destroyed, so code still running
// at exit can reach it.
MemberCloseTokenCache& memberclose_token_cache() {
  static NoDestructor<MemberCloseTokenCache> cache;
  return *cache;
}

// Both values are required; having just one is reported the same way as having neither.
MemberCloseCredentials memberclose_credentials(ConnectorHost& host, std::stop_token stop) {
  std::optional<std::string> id = setting(host, kClientIdKey, "MEMBERCLOSE_CLIENT_ID", stop);
  std::optional<std::string> secret =
      setting(host, kClientSecretKey, "MEMBERCLOSE_CLIENT_SECRET", stop);
  if (!id || !secret) {
    throw ConnectorError::not_configured(
        kMemberCloseProvider,
        "MemberClose credentials are not configured. Set the client ID and client secret in the "
        "app's Connected systems settings.");
  }
  return MemberCloseCredentials{std::move(*id), std::move(*secret)};
}

std::string read_memberclose_base_url(ConnectorHost& host, std::stop_token stop) {
  std::optional<std::string> url = setting(host, kBaseUrlKey, "MEMBERCLOSE_BASE_URL", stop);
  if (!url) base_url_not_configured();
  while (url->ends_with('/')) url->pop_back();
  // A value made only of slashes is empty by now and counts as not configured.
  if (url->empty()) base_url_not_configured();
  // Checked before a request is built, because the client secret and later the bearer token are
  // sent to this address.
  if (!is_secure_base_url(*url)) {
    throw MessageError(
        fmt::format("MemberClose base URL must start with https:// (got {}).", *url));
  }
  return std::move(*url);
}

// The address must come first, followed by the separator: MemberCloseTokenCache::forget finds
// entries by that prefix.
std::string memberclose_cache_key(std::string_view base_url, std::string_view client_id,
                                  std::string_view client_secret) {
  return fmt::format("{}|{}|{}", base_url, client_id, secret_hash(client_secret));
}

// Seconds to keep a token, ending before the server's own limit where possible. An unknown
// lifetime (0) gives 300. Otherwise the larger of "a minute early" and "half" is used: 3600 gives
// 3540, while 90 gives 45 because a minute early would leave only 30. The two meet at 120. A
// lifetime of 1 would round down to 0, so the result is raised to 1.
uint64_t memberclose_token_lifetime(uint64_t expires_in) noexcept {
  if (expires_in == 0) return 300;
  const uint64_t capped = std::min(expires_in, kLongestLifetime);
  const uint64_t early = capped < 60 ? 0 : capped - 60;
  return std::max<uint64_t>(std::max(early, capped / 2), 1);
}

MemberCloseSession memberclose_sign_in(ConnectorHost& host, const std::string& base_url,
                                       const MemberCloseCredentials& credentials,
                                       const std::string& cache_key, std::stop_token stop) {
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Accept", "application/json"}, {"user-agent", std::string(sdk::user_agent())}};
  json::Value::Object body;
  body.insert_or_assign("client_id", json::Value(credentials.client_id));
  body.insert_or_assign("client_secret", json::Value(credentials.client_secret));
  const json::Value body_value(std::move(body));
  // Sent on the Read schedule although it is a POST: repeating it only asks for another token.
  const HttpReply reply = memberclose_send(host, "POST", base_url + "/auth/token", headers,
                                           &body_value, MemberCloseSchedule::Read, stop);
  // Handled before the general error so that the user is pointed to the settings instead of
  // getting a bare status.
  if (reply.status == 401) {
    throw MessageError(
        "MemberClose did not accept the client ID and secret. Check both in Connected systems. A "
        "secret is shown only once when it is issued, so ask your MemberClose contact for a new "
        "one if it was lost.");
  }
  if (!is_success(reply.status)) throw memberclose_error_text("sign-in", reply.status, reply.body);
  json::Value answer;
  try {
    answer = json::parse(reply.body);
  } catch (const std::exception& e) {
    throw MessageError(
        fmt::format("MemberClose sign-in returned an unreadable body: {}", e.what()));
  }
  const json::Value* token = answer.is_object() ? answer.find("access_token") : nullptr;
  if (token == nullptr || !token->is_string() || token->as_string()->empty()) {
    throw MessageError("MemberClose sign-in response had no access_token");
  }
  MemberCloseSession session{base_url, token->as_string()->str(), {}, false};
  if (const json::Value* abilities = answer.find("abilities");
      abilities != nullptr && abilities->is_array()) {
    // Items that are not strings are skipped without failing the sign-in.
    for (const json::Value& item : *abilities->as_array()) {
      if (item.is_string()) session.abilities.push_back(item.as_string()->str());
    }
  }
  const json::Value* sandbox = answer.find("sandbox");
  session.sandbox = sandbox != nullptr && sandbox->as_bool() == std::optional<bool>(true);
  const json::Value* expires = answer.find("expires_in");
  // A missing, non-numeric or unrepresentable value becomes 0, which memberclose_token_lifetime
  // turns into 300 seconds.
  const uint64_t expires_in =
      expires != nullptr && expires->is_number() ? expires->as_u64().value_or(0) : 0;
  // Must use the same monotonic clock that memberclose_get_session passes to find, or the two
  // times could not be compared.
  const auto expiry = host.host_env().monotonic_now() +
                      std::chrono::seconds(memberclose_token_lifetime(expires_in));
  memberclose_token_cache().insert(cache_key, session, expiry);
  return session;
}

// Settings are read on each call, before the cache is consulted. A changed address, client ID or
// secret therefore gives another key and a new sign-in at the next request, with no explicit
// clearing.
MemberCloseSession memberclose_get_session(ConnectorHost& host, const ConnectorContext&,
                                           std::stop_token stop) {
  const MemberCloseCredentials credentials = memberclose_credentials(host, stop);
  const std::string base_url = read_memberclose_base_url(host, stop);
  const std::string key =
      memberclose_cache_key(base_url, credentials.client_id, credentials.client_secret);
  if (std::optional<MemberCloseSession> cached =
          memberclose_token_cache().find(key, host.host_env().monotonic_now())) {
    return std::move(*cached);
  }
  return memberclose_sign_in(host, base_url, credentials, key, std::move(stop));
}

// Skips the cache lookup, so the credentials are really tried against the server. The resulting
// session still replaces the cached one for later requests.
MemberCloseSession memberclose_fresh_session(ConnectorHost& host, std::stop_token stop) {
  const MemberCloseCredentials credentials = memberclose_credentials(host, stop);
  const std::string base_url = read_memberclose_base_url(host, stop);
  const std::string key =
      memberclose_cache_key(base_url, credentials.client_id, credentials.client_secret);
  return memberclose_sign_in(host, base_url, credentials, key, std::move(stop));
}

// Expects the address as read_memberclose_base_url returns it; with a trailing slash the prefix
// would match nothing.
void memberclose_forget_sessions(std::string_view base_url) {
  memberclose_token_cache().forget(base_url);
}

// Returns the answer whatever its status, so callers must check it. Exceptions come from settings,
// sign-in or transport.
MemberCloseAnswer memberclose_request(ConnectorHost& host, const ConnectorContext& context,
                                      std::string_view method, std::string_view path,
                                      const json::Value* body, MemberCloseSchedule schedule,
                                      std::stop_token stop) {
  bool renewed = false;
  while (true) {
    // Fetched inside the loop so that the second pass, after the cache was cleared, gets a new
    // token.
    MemberCloseSession session = memberclose_get_session(host, context, stop);
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"Accept", "application/json"},
        {"user-agent", std::string(sdk::user_agent())},
        {"Authorization", "Bearer " + session.access_token}};
    HttpReply reply =
        memberclose_send(host, std::string(method), session.base_url + std::string(path), headers,
                         body, schedule, stop);
    // Writes are sent again here too, since a 401 is a refusal of the token. The flag limits this
    // to one renewal: a second 401 is returned to the caller, which keeps a permanently refused
    // client from looping.
    if (reply.status == 401 && !renewed) {
      memberclose_forget_sessions(session.base_url);
      renewed = true;
      continue;
    }
    return MemberCloseAnswer{std::move(session), reply.status, std::move(reply.body)};
  }
}

// Unwraps the envelope: {"data":{"id":7}} gives {"id":7}, whereas a body without "data", or one
// that is not an object, is returned whole.
json::Value memberclose_read_body(std::string_view action, std::string_view body) {
  json::Value value;
  try {
    value = json::parse(body);
  } catch (const std::exception& e) {
    throw MessageError(
        fmt::format("MemberClose {} returned an unreadable body: {}", action, e.what()));
  }
  if (json::Value* data = value.is_object() ? value.find("data") : nullptr) {
    json::Value inner = std::move(*data);
    return inner;
  }
  return value;
}

json::Value memberclose_get(ConnectorHost& host, const ConnectorContext& context,
                            std::string_view action, std::string_view path, std::stop_token stop) {
  const MemberCloseAnswer answer = memberclose_request(host, context, "GET", path, nullptr,
                                                       MemberCloseSchedule::Read, std::move(stop));
  // The status is checked before parsing, so an error page that is not JSON is reported with its
  // status and not as an unreadable body.
  if (!is_success(answer.status)) throw memberclose_error_text(action, answer.status, answer.body);
  return memberclose_read_body(action, answer.body);
}

json::Value memberclose_post(ConnectorHost& host, const ConnectorContext& context,
                             std::string_view action, std::string_view path,
                             const json::Value& body, std::stop_token stop) {
  const MemberCloseAnswer answer = memberclose_request(host, context, "POST", path, &body,
                                                       MemberCloseSchedule::Write, std::move(stop));
  if (is_success(answer.status)) {
    // Starts as an empty object so that an accepted write with an unreadable answer still returns
    // a result carrying the sandbox flag. Throwing there could lead the caller to repeat a write
    // that went through.
    json::Value result = json::Value::object();
    try {
      result = memberclose_read_body(action, answer.body);
    } catch (const MessageError&) {
      // An accepted write whose answer cannot be read still went through.
    }
    // The session's flag overwrites a "sandbox" member in the answer. Results that are not
    // objects, such as arrays, are returned without it.
    if (json::Value::Object* object = result.as_object()) {
      object->insert_or_assign("sandbox", json::Value(answer.session.sandbox));
    }
    return result;
  }
  // After these statuses the write may or may not have been carried out, so the message says so.
  // Others, such as 409 or 422, are reported as ordinary failures below.
  if (answer.status == 408 || (answer.status >= 500 && answer.status <= 599)) {
    throw MessageError(fmt::format("MemberClose answered the {} with an error, so {}. ({})", action,
                                   kOpenOutcome,
                                   memberclose_error_body(answer.status, answer.body)));
  }
  throw memberclose_error_text(action, answer.status, answer.body);
}

// Builds a one-line summary. Status 422 with
// {"message":"Invalid","errors":{"loan":["required","too long"]}} gives "HTTP 422 — Invalid |
// loan: required; too long".
std::string memberclose_error_body(uint16_t status, std::string_view body) {
  const std::string text = json::utf8_lossy(body);
  std::vector<std::string> parts;
  json::Value value;
  bool parsed = false;
  try {
    value = json::parse(text);
    parsed = true;
  } catch (const std::exception&) {
    // Not JSON: the text itself is the summary.
  }
  if (parsed && value.is_object()) {
    if (const json::Value* message = value.find("message");
        message != nullptr && message->is_string()) {
      parts.push_back(message->as_string()->str());
    }
    if (const json::Value* errors = value.find("errors"); errors != nullptr) {
      // Errors may come as a list of objects with "key" and "message", or as an object from field
      // name to messages. Both end up as "name: text", with "?" for a missing key in the list
      // form.
      if (const json::Value::Array* list = errors->as_array()) {
        for (const json::Value& element : *list) {
          const json::Value* key = element.is_object() ? element.find("key") : nullptr;
          const json::Value* message = element.is_object() ? element.find("message") : nullptr;
          std::string part = key != nullptr && key->is_string() ? key->as_string()->str() : "?";
          part += ": ";
          if (message != nullptr && message->is_string()) part += message->as_string()->view();
          parts.push_back(std::move(part));
        }
      } else if (const json::Value::Object* members = errors->as_object()) {
        for (const auto& member : *members) {
          std::string part = std::string(member.first.view()) + ": ";
          if (const json::Value::Array* items = member.second.as_array()) {
            bool first = true;
            for (const json::Value& item : *items) {
              if (!item.is_string()) continue;
              if (!first) part += "; ";
              part += item.as_string()->view();
              // Cleared only after a string was added, so a skipped item leaves no stray
              // separator.
              first = false;
            }
          } else {
            part += json::to_string(member.second);
          }
          parts.push_back(std::move(part));
        }
      }
    }
  }
  if (!parts.empty()) return fmt::format("HTTP {} — {}", status, fmt::join(parts, " | "));
  // Also reached by valid JSON that held no usable message or errors; its raw text is then the
  // summary.
  const std::string_view trimmed = json::trim_unicode(text);
  if (trimmed.empty()) return fmt::format("HTTP {}", status);
  return fmt::format("HTTP {} — {}", status, utf8_prefix(trimmed, kSummaryCut));
}

// Returns the error for the caller to throw. The action word is placed in the sentences and also
// selects the wording for 409.
ConnectorError memberclose_error_text(std::string_view action, uint16_t status,
                                      std::string_view body) {
  std::string summary = memberclose_error_body(status, body);
  std::string message;
  std::string lower = summary;
  // ASCII lower-casing for the phrase search only; the message shows the summary in its own case.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  switch (status) {
    case 403:
      // The address refusal is recognised solely by these phrases in the server's text; any other
      // 403 gets the general wording.
      if (lower.find("allowed list") != std::string::npos ||
          lower.find("ip allowlist") != std::string::npos) {
        message = fmt::format(
            "MemberClose refused this computer's network address. Live MemberClose credentials "
            "only work from the IP addresses registered with MemberClose: connect from the office "
            "network or VPN, or ask your MemberClose contact to add this network. ({})",
            summary);
      } else {
        message = fmt::format("MemberClose refused the {}: {}", action, summary);
      }
      break;
    case 404: message = fmt::format("MemberClose has no {} (404): {}", action, summary); break;
    case 409:
      message =
          action == "order"
              ? fmt::format(
                    "MemberClose refused the order: another order already uses "
                    "that reference number (409). {}",
                    summary)
              : fmt::format("MemberClose refused the {} as a conflict (409): {}", action, summary);
      break;
    case 422:
      message = fmt::format("MemberClose rejected the {} (422): {}", action, summary);
      break;
    case 429:
      message = fmt::format(
          "MemberClose's rate limit was reached, so the {} did not go through. Wait a minute and "
          "try again. ({})",
          action, summary);
      break;
    default: message = fmt::format("MemberClose {} failed: {}", action, summary); break;
  }
  return ConnectorError::http(kMemberCloseProvider, action, status, std::move(summary), message);
}

// Accepts a JSON number or a string and returns its digits as text: 123 and " 123 " both give
// "123", and "007" keeps its zeros. Negative or fractional values give nullopt, as does a missing
// key, so the caller cannot tell absent from malformed. Length is not limited, so converting the
// result to an integer needs its own range check.
std::optional<std::string> memberclose_numeric_arg(const json::Value& args, std::string_view key) {
  const json::Value* value = args.is_object() ? args.find(key) : nullptr;
  if (value == nullptr) return std::nullopt;
  std::string text;
  if (value->is_number()) {
    text = value->number_text().value_or("");
  } else if (const json::String* string = value->as_string()) {
    text = json::trim_unicode(string->view());
  } else {
    return std::nullopt;
  }
  if (!is_digits(text)) return std::nullopt;
  return text;
}

}  // namespace norva::connectors
