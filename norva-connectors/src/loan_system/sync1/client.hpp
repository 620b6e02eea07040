// The Sync1 client: its settings, the process-wide token cache, the sign-in, the authorised send
// with its one fresh sign-in after a 401, the JSON reads and queries, and the texts of refusing
// answers. Every request leaves through the host's connector HTTP operation.
//
// Settings (Connected Systems, then the environment): read_sync1_base_url (`sync1_base_url`,
// every trailing "/" removed; none: NotConfigured "Sync1 base URL is not configured ..."; it
// must be https, or plain http to this computer, since the password goes to it: "Sync1 base URL
// must start with https:// (got {})."), sync1_credentials (`sync1_username`, then
// `sync1_password`; NotConfigured "Sync1 credentials are not configured ..."),
// read_sync1_lender_code (the call's `lender_code` text, else `sync1_lender_code`).
//
// Token cache: one map for the process, "{base}|{user}" to the token and its expiry on the host
// Env's monotonic clock, behind one mutex held only to look up, store or remove, never across a
// request. Expired entries stay until a sign-in replaces them; a 401 removes every token of its
// base URL. Tokens live nowhere else and are never logged.
//
// sync1_login: the credentials, then the base URL; a valid cached token, else POST
// "{base}/api/login" with exactly "Content-Type: application/json" and "user-agent" and the body
// {"password","username"}, through the transport and 429 retries; must_change_password true,
// then a non-empty access_token, then the lifetime of expires_in (0: 300 s; else the larger of
// expires_in - 60 and expires_in / 2, at least 1 s). Every failure is ConnectorError NotSent
// "Sync1 sign-in failed before the request was sent" with the failure as its cause.
//
// sync1_send: signs in; the target is used as it is when it begins with "http", else joined to
// the base; headers Authorization, Accept, user-agent, then Content-Type and LenderCode when
// given; the transport schedule given (reads: 250 ms and 1 s; changes: none) and two 429 waits
// (250 ms, 1 s), counted apart; a 401 drops the base URL's tokens and signs in afresh once per
// call (a second 401 is the answer; a 403 never signs in again). "Sync1 transport failed after
// {} attempt(s)" when no answer came.
//
// Threads: any; calls block on the host.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "norva-connectors/src/connector_host.hpp"
#include "norva-connectors/src/spec/error.hpp"
#include "norva-connectors/src/support/http/sender.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::connectors {

// The Sync1 schedule of the retrying sender: 250 ms, then 1 s, for transport failures and for
// 429 answers alike.
inline constexpr RetrySchedule kSync1RetryWaits = kCommonRetryWaits;

// The retrying sender's settings for Sync1: `transport` after lost answers, two 429 waits,
// "Sync1 transport failed after {} attempt(s)".
RetryingSend sync1_retrying_send(RetrySchedule transport);

std::string read_sync1_base_url(ConnectorHost& host, const std::stop_token& stop);
struct Sync1Credentials {
  std::string user;
  std::string password;
};
Sync1Credentials sync1_credentials(ConnectorHost& host, const std::stop_token& stop);
std::optional<std::string> read_sync1_lender_code(ConnectorHost& host, const json::Value& args,
                                                  const std::stop_token& stop);

// The id's digits: a JSON number's text, or a trimmed string, of ASCII digits only.
std::optional<std::string> numeric_id_arg(const json::Value& args, std::string_view key);
// The member's trimmed text when it is a string not blank.
std::optional<std::string> json_str_arg(const json::Value& args, std::string_view key);

// The cache lifetime in seconds of a sign-in answer's `expires_in` (null when absent).
int64_t sync1_token_lifetime(const json::Value* expires_in);
// The sign-in body: {"password": ..., "username": ...}.
json::Value sync1_login_body(std::string_view user, std::string_view password);

struct Sync1Login {
  std::string base_url;
  std::string token;
};
Sync1Login sync1_login(ConnectorHost& host, const std::stop_token& stop);
// Removes every cached token of `base_url` (every user of it).
void sync1_forget_tokens(std::string_view base_url);

struct Sync1Request {
  std::string method;
  std::string target;
  std::optional<std::string> body;
  std::optional<std::string> content_type;
  std::optional<std::string> lender_code;
  RetrySchedule transport = kSync1RetryWaits;
};
HttpReply sync1_send(ConnectorHost& host, const Sync1Request& request, const std::stop_token& stop);

HttpReply sync1_get(ConnectorHost& host, std::string_view target,
                    const std::optional<std::string>& lender_code, const std::stop_token& stop);
HttpReply sync1_post_json(ConnectorHost& host, std::string_view target, const json::Value& body,
                          const std::optional<std::string>& lender_code,
                          const std::stop_token& stop, RetrySchedule transport = kSync1RetryWaits);
// GET with the call's lender code: a 2xx answer's JSON; a refusing status sync1_error_text with
// `label`; an unreadable body "Sync1 {label} returned an unreadable body: {}".
json::Value sync1_get_json(ConnectorHost& host, std::string_view label, std::string_view target,
                           const json::Value& args, const std::stop_token& stop);
// POST of a query: as sync1_get_json with the path as label, and 400 as "Sync1 {path} rejected
// the query (400): {problem text}".
json::Value sync1_post_query(ConnectorHost& host, std::string_view path, const json::Value& body,
                             const std::optional<std::string>& lender_code,
                             const std::stop_token& stop);

// "HTTP {status} — {details}" from a refusing answer's problem details (title, detail, errors),
// else its trimmed body cut to 800 bytes on a character boundary, else "HTTP {status}".
std::string sync1_problem_text(const HttpReply& reply);
// Http ("Sync1", label, status, problem text): "Sync1 {label} unauthorized: {}" (401, 403),
// "Sync1 rate limit hit (429) on {label}: {}" (429), "Sync1 {label} failed: {}".
ConnectorError sync1_error_text(std::string_view label, const HttpReply& reply);
// Http ("Sync1", label, status, problem text) with the message `prefix` + problem text.
ConnectorError sync1_status_error(std::string_view label, const HttpReply& reply,
                                  std::string_view prefix);
// The answer's body as JSON, or the plain error "{what} returned an unreadable body: {}".
json::Value sync1_read_json(const HttpReply& reply, std::string_view what);

}  // namespace norva::connectors
