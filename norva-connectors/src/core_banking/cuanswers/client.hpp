// The CU*Answers client under every "cuanswers" operation: the settings and their checks, the
// header set, one request with its transport retries, the refusal text, member sessions with
// their process-wide cache, the member request with one refresh after a 401, the runner of the
// member-scoped operations, and the masking that hides SSNs, tax ids and card numbers before
// any answer is handed on.
//
// Settings (read_connector_setting, afresh for every operation): "cuanswers_app_key" and
// "cuanswers_credit_union_id" (both needed; the CUID at least 3 ASCII letters or digits), then
// "cuanswers_base_url" (optional, the vendor's test service by default; every trailing "/"
// removed; the secure base URL rule).
//
// Headers, in this order: "CU*Answers-AppKey", "CU*Answers-CUID", "Accept", "user-agent", then
// for a member request "CU*Answers-Token" and "CU*Answers-User" (marked secret: the member
// session's user token), then "Content-Type" with a body.
//
// Member sessions: POST "/trustedsource/tokens" for an account base gives a session token pair,
// kept for 300 s on the host Env's monotonic clock under the key "{base}|{CUID}|{SipHash-1-3 of
// the AppKey and 0xFF, hex}|{account base}" (the AppKey itself never enters a key). Every
// session answer purges the stale entries and then writes (or, after a 404, removes) its key.
// Tokens live in process memory only.
//
// Failures: ConnectorError NotConfigured, Http (operation = the label) and Transport with
// provider "CU*Answers"; every other failure is a MessageError with its text alone. No error
// text carries a key, a token or a request body.
//
// Threads: any; the cache lock is held for a look-up or a purge-and-write, never across a request.
#pragma once

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "norva-connectors/src/connector_host.hpp"
#include "norva-connectors/src/spec/error.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::connectors {

inline constexpr std::string_view kCuAnswersProvider = "CU*Answers";
inline constexpr std::string_view kCuAnswersDefaultBaseUrl = "https://api-test.cuanswers.com/v3";
inline constexpr std::chrono::seconds kCuAnswersSessionLife{300};

struct CuAnswersSettings {
  std::string base_url;
  std::string app_key;
  std::string credit_union_id;
};

struct MemberSession {
  std::string session_token;
  std::string user_token;
};

CuAnswersSettings cuanswers_settings(ConnectorHost& host, std::stop_token stop);

// One request (three attempts after transport failures); any status is an answer.
HttpReply cuanswers_send(ConnectorHost& host, const CuAnswersSettings& settings,
                         std::string_view method, std::string_view path, const json::Value* body,
                         const MemberSession* session, std::stop_token stop);

ConnectorError cuanswers_error(std::string_view label, const HttpReply& answer);

// The member's session, or none when CU*Answers knows no such member (404).
std::optional<MemberSession> cuanswers_member_session(ConnectorHost& host,
                                                      const CuAnswersSettings& settings,
                                                      uint64_t account_base, bool force,
                                                      std::stop_token stop);
// The answer of a member-scoped request, or none for no such member.
std::optional<HttpReply> cuanswers_member_request(ConnectorHost& host,
                                                  const CuAnswersSettings& settings,
                                                  uint64_t account_base, std::string_view method,
                                                  std::string_view path, const json::Value* body,
                                                  std::stop_token stop);
// The masked answer of a member-scoped operation, or null (no such member, or 404).
json::Value cuanswers_member_op(ConnectorHost& host, const json::Value& args,
                                std::string_view label, std::string_view method,
                                std::string_view path, const json::Value* body,
                                std::stop_token stop);

// The `account_base` argument.
uint64_t cuanswers_account_base(const json::Value& args);

// Masks, in place, the numbers under the social security, tax and card keys.
void cuanswers_mask_account(json::Value& value);

// The `account_id` argument, checked and encoded as one path segment.
std::string cuanswers_account_id(const json::Value& args);
// The whole-number argument `name`: none when not given.
std::optional<uint64_t> cuanswers_whole_number(const json::Value& args, std::string_view name);
// The date argument `name` (YYYY-MM-DD in form): none when not given.
std::optional<std::string> cuanswers_date_arg(const json::Value& args, std::string_view name);

}  // namespace norva::connectors
