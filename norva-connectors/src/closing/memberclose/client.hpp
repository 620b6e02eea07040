// The MemberClose client under every "memberclose" operation: the three settings, sign-in with
// the client id and secret, the process-wide token cache, requests with their headers and
// retries, one fresh sign-in after a 401, the reading of answers and the refusal texts.
//
// Settings (read_connector_setting, each read afresh): "memberclose_base_url" (no default; every
// trailing "/" removed; the secure base URL rule), "memberclose_client_id" and
// "memberclose_client_secret". The credentials are read before the base URL.
//
// Sessions: a sign-in (POST "/auth/token") gives a bearer token kept in memberclose_token_cache,
// one map for the whole process keyed by memberclose_cache_key (the base URL, the client id and
// a SipHash value of the secret: the secret itself is never kept in a key). A token is served
// until its lifetime on the host Env's monotonic clock runs out; any 401 drops every session of
// its base URL, and the request signs in once more and is sent again. Nothing of the cache is
// written anywhere.
//
// Retries: GETs and sign-in try three times after transport failures (250 ms, then 1 s); POSTs
// are sent once, and a lost answer, a 408 or a 5xx to one says that its outcome is open. A 429
// is never retried.
//
// Failures: ConnectorError NotConfigured, Http (operation = the action text) and Transport, with
// provider "MemberClose"; every other failure is a MessageError with its text alone. No error
// text carries the token, the secret or a request body.
//
// Threads: any; the cache lock is held for one look-up, insertion or removal pass, never across
// a request.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norva-connectors/src/connector_host.hpp"
#include "norva-connectors/src/spec/context.hpp"
#include "norva-connectors/src/spec/error.hpp"
#include "norva-json/src/value_fwd.hpp"
#include "norva-platform/src/mutex.hpp"

namespace norva::connectors {

inline constexpr std::string_view kMemberCloseProvider = "MemberClose";

// One signed-in client, handed out as a copy.
struct MemberCloseSession {
  std::string base_url;  // normalised; request URLs are built from it
  std::string access_token;
  std::vector<std::string> abilities;  // the string items of the sign-in's `abilities`
  bool sandbox = false;                // the sign-in's `sandbox` was exactly true
};

// The process-wide token cache: key -> (session, expiry on the monotonic clock).
class MemberCloseTokenCache {
 public:
  // A copy of the session under `key` when its expiry is later than `now`.
  std::optional<MemberCloseSession> find(const std::string& key,
                                         std::chrono::steady_clock::time_point now) const
      EXCLUDES(mutex_);
  void insert(const std::string& key, MemberCloseSession session,
              std::chrono::steady_clock::time_point expiry) EXCLUDES(mutex_);
  // Drops every entry whose key begins with `base_url` followed by "|".
  void forget(std::string_view base_url) EXCLUDES(mutex_);

 private:
  struct Entry {
    MemberCloseSession session;
    std::chrono::steady_clock::time_point expiry;
  };
  mutable Mutex mutex_;
  std::map<std::string, Entry, std::less<>> entries_ GUARDED_BY(mutex_);
};

MemberCloseTokenCache& memberclose_token_cache();

struct MemberCloseCredentials {
  std::string client_id;
  std::string client_secret;
};

// The retry schedules: reads and sign-in, and the operations' writes (one attempt).
enum class MemberCloseSchedule : uint8_t { Read, Write };

// The answer of one request with the session that sent it.
struct MemberCloseAnswer {
  MemberCloseSession session;
  uint16_t status = 0;
  std::string body;
};

MemberCloseCredentials memberclose_credentials(ConnectorHost& host, std::stop_token stop);
std::string read_memberclose_base_url(ConnectorHost& host, std::stop_token stop);
// "{base}|{client id}|{SipHash-1-3, zero keys, over the secret's bytes and 0xFF, in hex}".
std::string memberclose_cache_key(std::string_view base_url, std::string_view client_id,
                                  std::string_view client_secret);
// The sign-in lifetime in seconds for an `expires_in` of `expires_in` (0: none given).
uint64_t memberclose_token_lifetime(uint64_t expires_in) noexcept;

MemberCloseSession memberclose_get_session(ConnectorHost& host, const ConnectorContext& context,
                                           std::stop_token stop);
MemberCloseSession memberclose_sign_in(ConnectorHost& host, const std::string& base_url,
                                       const MemberCloseCredentials& credentials,
                                       const std::string& cache_key, std::stop_token stop);
// Credentials, base URL and key read, then a sign-in that always asks MemberClose.
MemberCloseSession memberclose_fresh_session(ConnectorHost& host, std::stop_token stop);
void memberclose_forget_sessions(std::string_view base_url);

MemberCloseAnswer memberclose_request(ConnectorHost& host, const ConnectorContext& context,
                                      std::string_view method, std::string_view path,
                                      const json::Value* body, MemberCloseSchedule schedule,
                                      std::stop_token stop);
json::Value memberclose_get(ConnectorHost& host, const ConnectorContext& context,
                            std::string_view action, std::string_view path, std::stop_token stop);
json::Value memberclose_post(ConnectorHost& host, const ConnectorContext& context,
                             std::string_view action, std::string_view path,
                             const json::Value& body, std::stop_token stop);
// A 2xx body: parsed, with a top-level object's `data` member unwrapped.
json::Value memberclose_read_body(std::string_view action, std::string_view body);

// The answer summary of a refused answer ("HTTP {status}" and what the body says).
std::string memberclose_error_body(uint16_t status, std::string_view body);
ConnectorError memberclose_error_text(std::string_view action, uint16_t status,
                                      std::string_view body);

// `key` of `args` as a text of ASCII digits (a JSON number's text, or a trimmed string), or none.
std::optional<std::string> memberclose_numeric_arg(const json::Value& args, std::string_view key);

}  // namespace norva::connectors
