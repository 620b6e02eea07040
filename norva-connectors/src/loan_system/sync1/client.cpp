/*
 * Signs in to Sync1 with a user login and carries HTTP requests under the bearer token it gets. A
 * request passes through sync1_send, which takes a token from the process-wide cache or by a fresh
 * login, sends through the shared retry loop and signs in once more on a 401. The GET and POST
 * helpers build on that, and the JSON ones turn a non-2xx reply into an error whose text comes
 * from the reply body. Settings are read again on each sign-in, so the cache is keyed by both base
 * URL and user.
 */
#include "norva-connectors/src/loan_system/sync1/client.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "norva-chat/src/context/chat_host.hpp"
#include "norva-connectors/src/lib/settings.hpp"
#include "norva-connectors/src/support/http/base_url.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/mutex.hpp"
#include "norva-sdk/src/kit_host_kind.hpp"

namespace norva::connectors {

namespace {

constexpr std::string_view kProvider = "Sync1";
// Limits only a raw body quoted in an error; text assembled from the members of a JSON problem is
// not cut.
constexpr size_t kProblemTextBytes = 800;

std::optional<std::string> setting(ConnectorHost& host, std::string_view key,
                                   std::string_view env_name, const std::stop_token& stop) {
  return read_connector_setting(host, key, env_name, host.host_environment(), stop);
}

// The process's Sync1 tokens by "{base}|{user}".
class TokenCache {
 public:
  // A token counts as expired from the exact instant of its expiry. An expired entry is not
  // removed here; it stays until store overwrites it or drop_base erases it.
  std::optional<std::string> valid(const std::string& key,
                                   std::chrono::steady_clock::time_point now) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    const auto it = entries_.find(key);
    if (it == entries_.end() || now >= it->second.expiry) return std::nullopt;
    return it->second.token;
  }
  void store(const std::string& key, std::string token,
             std::chrono::steady_clock::time_point expiry) EXCLUDES(mutex_) {
    const MutexLock lock(mutex_);
    entries_.insert_or_assign(key, Entry{std::move(token), expiry});
  }
  // Removes every token of `base_url` (every user of it).
  void drop_base(std::string_view base_url) EXCLUDES(mutex_) {
    // The "|" keeps a base from matching a longer one that starts with the same characters:
    // "host/a|" does not match "host/ab|user".
    const std::string prefix = std::string(base_url) + "|";
    const MutexLock lock(mutex_);
    // The map is ordered, so the keys sharing the prefix stand next to each other; the walk starts
    // at the first and ends at the first key without it. erase returns the next iterator, which is
    // why the loop header has no increment.
    for (auto it = entries_.lower_bound(prefix);
         it != entries_.end() && it->first.starts_with(prefix);) {
      it = entries_.erase(it);
    }
  }

 private:
  struct Entry {
    std::string token;
    std::chrono::steady_clock::time_point expiry;
  };
  Mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_ GUARDED_BY(mutex_);
};

// The cache is shared by all hosts and threads of the process and is never destroyed, so code
// still running during shutdown can use it.
TokenCache& token_cache() {
  static NoDestructor<TokenCache> cache;
  return *cache;
}

std::string parse_error_text(const std::exception& e) { return e.what(); }

// The login exchange and the reading of its answer; every failure is the caller's to wrap.
Sync1Login login_afresh(ConnectorHost& host, const std::stop_token& stop) {
  const Sync1Credentials credentials = sync1_credentials(host, stop);
  std::string base_url = read_sync1_base_url(host, stop);
  // With the user in the key, a changed user name cannot pick up the token of the previous one.
  const std::string key = base_url + "|" + credentials.user;
  platform::Env& env = host.host_env();
  if (std::optional<std::string> token = token_cache().valid(key, env.monotonic_now())) {
    return Sync1Login{std::move(base_url), std::move(*token)};
  }
  // Serialized once, outside the lambda, which copies it into each request and so can be called
  // again for a further attempt.
  const std::string body =
      json::to_string(sync1_login_body(credentials.user, credentials.password));
  const HttpReply reply = send_with_retries(
      host,
      [&] {
        ConnectorHttpRequest request;
        request.method = "POST";
        request.url = base_url + "/api/login";
        request.headers.emplace_back("Content-Type", "application/json");
        request.headers.emplace_back("user-agent", std::string(sdk::user_agent()));
        request.body = body;
        return request;
      },
      nullptr, sync1_retrying_send(kSync1RetryWaits), stop);
  // A 401 here means the login itself was refused. It leaves as an exception, so the second
  // sign-in in sync1_send does not apply to it.
  if (reply.status < 200 || reply.status > 299) {
    const std::string problem = sync1_problem_text(reply);
    throw ConnectorError::http(kProvider, "login", reply.status, problem,
                               fmt::format("Sync1 login failed: {}", problem));
  }
  const json::Value answer = sync1_read_json(reply, "Sync1 login");
  const json::Value* must_change =
      answer.is_object() ? answer.find("must_change_password") : nullptr;
  // Tested before the token is read, so a token that comes with this flag is neither cached nor
  // used.
  if (must_change != nullptr && must_change->as_bool() == true) {
    throw MessageError(
        "Sync1 user password must be changed before the API can be used (must_change_password). "
        "Rotate it in Sync1, then retry.");
  }
  const json::Value* token = answer.is_object() ? answer.find("access_token") : nullptr;
  if (token == nullptr || !token->is_string() || token->as_string()->view().empty()) {
    throw MessageError("Sync1 login response had no access_token");
  }
  // The token check above has already proved that the answer is an object, so find needs no guard
  // here.
  const int64_t lifetime = sync1_token_lifetime(answer.find("expires_in"));
  std::string access_token = token->as_string()->str();
  // The lifetime runs on the monotonic clock, the same one valid is asked with, so changes to the
  // wall clock neither extend nor shorten it.
  token_cache().store(key, access_token, env.monotonic_now() + std::chrono::seconds(lifetime));
  return Sync1Login{std::move(base_url), std::move(access_token)};
}

}  // namespace

// Only the waits after transport failures are the caller's choice; those after a rate limit are
// the same for every Sync1 request.
RetryingSend sync1_retrying_send(RetrySchedule transport) {
  return RetryingSend{
      .provider = kProvider,
      .transport = transport,
      .rate_limit = kSync1RetryWaits,
      .failure_message =
          [](uint32_t attempts) {
            return fmt::format("Sync1 transport failed after {} attempt(s)", attempts);
          },
  };
}

std::string read_sync1_base_url(ConnectorHost& host, const std::stop_token& stop) {
  // Trailing slashes go because paths are appended with their own leading slash, and because
  // "host" and "host/" must share one cache key. A value made only of slashes ends up empty and
  // counts as not configured.
  std::string url = setting(host, "sync1_base_url", "SYNC1_BASE_URL", stop).value_or("");
  while (url.ends_with('/')) url.pop_back();
  if (url.empty()) {
    throw ConnectorError::not_configured(
        kProvider,
        "Sync1 base URL is not configured (sync1_base_url). Set the environment's base URL "
        "(integrations / preview / production) in Connected systems settings.");
  }
  // login_afresh reads the base URL before it posts anything, so a refused URL stops the sign-in
  // before the password is sent.
  if (!is_secure_base_url(url)) {
    throw MessageError(fmt::format("Sync1 base URL must start with https:// (got {}).", url));
  }
  return url;
}

Sync1Credentials sync1_credentials(ConnectorHost& host, const std::stop_token& stop) {
  std::optional<std::string> user = setting(host, "sync1_username", "SYNC1_USERNAME", stop);
  std::optional<std::string> password = setting(host, "sync1_password", "SYNC1_PASSWORD", stop);
  // Either one missing gives the same error; a user name alone is not enough to sign in.
  if (!user || !password) {
    throw ConnectorError::not_configured(
        kProvider,
        "Sync1 credentials are not configured. Set a user login (sync1_username / "
        "sync1_password) in the app's Connected systems settings.");
  }
  return Sync1Credentials{std::move(*user), std::move(*password)};
}

// A non-blank string in the call's arguments wins over the configured code and is trimmed. A
// missing, blank or non-string argument falls back to the setting, so a wrong type is not
// reported.
std::optional<std::string> read_sync1_lender_code(ConnectorHost& host, const json::Value& args,
                                                  const std::stop_token& stop) {
  const json::Value* given = args.is_object() ? args.find("lender_code") : nullptr;
  if (given != nullptr && given->is_string()) {
    const std::string_view trimmed = json::trim_unicode(given->as_string()->view());
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return setting(host, "sync1_lender_code", "SYNC1_LENDER_CODE", stop);
}

// Accepts a JSON number or a string and returns its digits as text: 42 gives "42" and " 042 "
// gives "042", with the leading zero kept. Strings such as "-5" or "1.5" give none, just as an
// absent key does, so the caller cannot tell a malformed id from a missing one. There is no limit
// on length, so converting the result to an integer may overflow.
std::optional<std::string> numeric_id_arg(const json::Value& args, std::string_view key) {
  const json::Value* value = (args.is_object() ? args.find(key) : nullptr);
  if (value == nullptr) return std::nullopt;
  std::string text;
  if (value->is_number()) {
    text = value->number_text().value_or("");
  } else if (value->is_string()) {
    text = std::string(json::trim_unicode(value->as_string()->view()));
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return text;
}

// Blank strings count as absent. Numbers are not converted, unlike in numeric_id_arg.
std::optional<std::string> json_str_arg(const json::Value& args, std::string_view key) {
  const json::Value* value = (args.is_object() ? args.find(key) : nullptr);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string_view trimmed = json::trim_unicode(value->as_string()->view());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

int64_t sync1_token_lifetime(const json::Value* expires_in) {
  int64_t seconds = 0;
  if (expires_in != nullptr && expires_in->is_number()) {
    // Far beyond any token's life, so the sums below cannot overflow.
    seconds = static_cast<int64_t>(std::min<uint64_t>(expires_in->as_u64().value_or(0), 1u << 30));
  }
  // Reached when the lifetime is absent, zero, not a number or not readable as an unsigned
  // integer; the token is then kept for five minutes.
  if (seconds == 0) return 300;
  // Ends the cached life early so that a token does not run out while a request is under way. 3600
  // gives 3540; 90 gives 45, since half is more than the 30 left after the margin; 1 gives 1, as
  // both other terms fall below it. The two rules meet at 120 seconds.
  return std::max<int64_t>({seconds - 60, seconds / 2, 1});
}

json::Value sync1_login_body(std::string_view user, std::string_view password) {
  json::Value::Object body;
  body.insert_or_assign("username", json::Value(user));
  body.insert_or_assign("password", json::Value(password));
  return json::Value(std::move(body));
}

// Failures become "not sent" errors, which tells the caller that its own request never left, so a
// change was not made. The original exception travels along as the cause.
Sync1Login sync1_login(ConnectorHost& host, const std::stop_token& stop) {
  try {
    return login_afresh(host, stop);
  } catch (const inference::InferenceCancelled&) {
    // Cancellation must pass unwrapped, or it would be reported as a failed sign-in.
    throw;
  } catch (const std::exception&) {
    // A stop request can also surface as some other exception; it is still reported as a
    // cancellation.
    if (stop.stop_requested()) throw inference::InferenceCancelled();
    throw ConnectorError::not_sent(kProvider, "Sync1 sign-in failed before the request was sent",
                                   std::current_exception());
  }
}

void sync1_forget_tokens(std::string_view base_url) { token_cache().drop_base(base_url); }

// Returns the reply whatever its status, so callers must check it. Runs at most two rounds, and
// each calls send_with_retries anew with the full schedules.
HttpReply sync1_send(ConnectorHost& host, const Sync1Request& request,
                     const std::stop_token& stop) {
  bool signed_in_again = false;
  while (true) {
    // Inside the loop because the second round needs the new token; in the first it usually costs
    // no request, as the cache answers.
    const Sync1Login login = sync1_login(host, stop);
    const std::string url =
        request.target.starts_with("http") ? request.target : login.base_url + request.target;
    HttpReply reply = send_with_retries(
        host,
        [&] {
          ConnectorHttpRequest out;
          out.method = request.method;
          out.url = url;
          out.headers.emplace_back("Authorization", "Bearer " + login.token);
          out.headers.emplace_back("Accept", "application/json");
          out.headers.emplace_back("user-agent", std::string(sdk::user_agent()));
          if (request.content_type) out.headers.emplace_back("Content-Type", *request.content_type);
          if (request.lender_code) out.headers.emplace_back("LenderCode", *request.lender_code);
          out.body = request.body;
          return out;
        },
        nullptr, sync1_retrying_send(request.transport), stop);
    // The cached token must be dropped first, or sync1_login would hand back the one just refused.
    // A second 401 is returned to the caller, which prevents an endless loop when the account
    // lacks access.
    if (reply.status == 401 && !signed_in_again) {
      sync1_forget_tokens(login.base_url);
      signed_in_again = true;
      continue;
    }
    return reply;
  }
}

HttpReply sync1_get(ConnectorHost& host, std::string_view target,
                    const std::optional<std::string>& lender_code, const std::stop_token& stop) {
  return sync1_send(
      host,
      Sync1Request{.method = "GET", .target = std::string(target), .lender_code = lender_code},
      stop);
}

// The transport schedule is the caller's decision because a POST repeated after a lost answer may
// be carried out twice.
HttpReply sync1_post_json(ConnectorHost& host, std::string_view target, const json::Value& body,
                          const std::optional<std::string>& lender_code,
                          const std::stop_token& stop, RetrySchedule transport) {
  return sync1_send(host,
                    Sync1Request{.method = "POST",
                                 .target = std::string(target),
                                 .body = json::to_string(body),
                                 .content_type = "application/json",
                                 .lender_code = lender_code,
                                 .transport = transport},
                    stop);
}

json::Value sync1_read_json(const HttpReply& reply, std::string_view what) {
  try {
    return json::parse(reply.body);
  } catch (const std::exception& e) {
    throw MessageError(
        fmt::format("{} returned an unreadable body: {}", what, parse_error_text(e)));
  }
}

json::Value sync1_get_json(ConnectorHost& host, std::string_view label, std::string_view target,
                           const json::Value& args, const std::stop_token& stop) {
  const HttpReply reply = sync1_get(host, target, read_sync1_lender_code(host, args, stop), stop);
  // Checked before parsing, so that an error page that is not JSON is reported with its status and
  // not as an unreadable body.
  if (reply.status < 200 || reply.status > 299) throw sync1_error_text(label, reply);
  return sync1_read_json(reply, fmt::format("Sync1 {}", label));
}

json::Value sync1_post_query(ConnectorHost& host, std::string_view path, const json::Value& body,
                             const std::optional<std::string>& lender_code,
                             const std::stop_token& stop) {
  const HttpReply reply = sync1_post_json(host, path, body, lender_code, stop);
  // Must come before the general status check, which would otherwise take the 400 too. A rejected
  // query is thrown as a plain message, not as a connector error.
  if (reply.status == 400) {
    throw MessageError(
        fmt::format("Sync1 {} rejected the query (400): {}", path, sync1_problem_text(reply)));
  }
  if (reply.status < 200 || reply.status > 299) throw sync1_error_text(path, reply);
  return sync1_read_json(reply, fmt::format("Sync1 {}", path));
}

// Builds one line from a JSON problem body, or quotes the body when it has none of the expected
// members. A 400 with title "Invalid" and errors {"amount": ["Required", "Too low"]} gives "HTTP
// 400 — Invalid | amount: Required; Too low".
std::string sync1_problem_text(const HttpReply& reply) {
  // Makes the text valid UTF-8, which the cut at a character boundary further down relies on.
  const std::string text = json::utf8_lossy(reply.body);
  std::vector<std::string> parts;
  json::Value parsed;
  bool is_json = false;
  try {
    parsed = json::parse(text);
    is_json = true;
  } catch (const std::exception&) {
    // Not JSON: the body itself describes the failure.
  }
  if (is_json && parsed.is_object()) {
    for (std::string_view member : {"title", "detail"}) {
      const json::Value* value = parsed.find(member);
      if (value != nullptr && value->is_string()) parts.push_back(value->as_string()->str());
    }
    const json::Value* errors = parsed.find("errors");
    if (errors != nullptr && errors->is_object()) {
      for (const auto& [key, value] : *errors->as_object()) {
        std::string shown;
        if (value.is_array()) {
          for (const json::Value& item : *value.as_array()) {
            // Items that are not strings are left out; a list without strings still adds its key
            // with nothing after the colon.
            if (!item.is_string()) continue;
            if (!shown.empty()) shown += "; ";
            shown += item.as_string()->view();
          }
        } else {
          shown = json::to_string(value);
        }
        parts.push_back(fmt::format("{}: {}", key.view(), shown));
      }
    }
  }
  if (!parts.empty()) {
    std::string details;
    for (const std::string& part : parts) {
      if (!details.empty()) details += " | ";
      details += part;
    }
    return fmt::format("HTTP {} \u2014 {}", reply.status, details);
  }
  std::string_view trimmed = json::trim_unicode(text);
  if (trimmed.empty()) return fmt::format("HTTP {}", reply.status);
  if (trimmed.size() > kProblemTextBytes) {
    // The index is in range because the text is longer than the limit. Stepping back over
    // continuation bytes avoids splitting a character: if a three-byte one starts at 799, the cut
    // moves from 800 to 799 and drops it whole.
    size_t cut = kProblemTextBytes;
    while (cut > 0 && (static_cast<unsigned char>(trimmed[cut]) & 0xC0) == 0x80) --cut;
    trimmed = trimmed.substr(0, cut);
  }
  return fmt::format("HTTP {} \u2014 {}", reply.status, trimmed);
}

ConnectorError sync1_error_text(std::string_view label, const HttpReply& reply) {
  const std::string problem = sync1_problem_text(reply);
  std::string message;
  if (reply.status == 401 || reply.status == 403) {
    message = fmt::format("Sync1 {} unauthorized: {}", label, problem);
  } else if (reply.status == 429) {
    message = fmt::format("Sync1 rate limit hit (429) on {}: {}", label, problem);
  } else {
    message = fmt::format("Sync1 {} failed: {}", label, problem);
  }
  return ConnectorError::http(kProvider, label, reply.status, problem, message);
}

// The prefix is joined to the problem text without a separator, so it must bring its own
// punctuation and space. The label goes into the error but not into this message.
ConnectorError sync1_status_error(std::string_view label, const HttpReply& reply,
                                  std::string_view prefix) {
  const std::string problem = sync1_problem_text(reply);
  return ConnectorError::http(kProvider, label, reply.status, problem,
                              fmt::format("{}{}", prefix, problem));
}

}  // namespace norva::connectors
