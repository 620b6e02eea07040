// What every "fineract" operation talks to Apache Fineract through: the settings and their checks,
// HTTP Basic sign-in with the tenant header, one request with its retries, reads and writes,
// and the detail text read from Fineract's error bodies.
//
// Settings (read_connector_setting, afresh for every request): "fineract_base_url" (needed;
// every trailing "/" removed; the secure base URL rule), "fineract_username" and
// "fineract_password" (both needed), "fineract_tenant" ("default" when unset).
//
// Headers, in this order: "Authorization" (Basic), "Fineract-Platform-TenantId", "Accept",
// "user-agent", then "Content-Type" with a body.
//
// Retries: a GET is tried three times after transport failures (250 ms, then 1 s); a write
// (POST, PUT) is sent once, because a lost answer may hide a client, loan or identifier that was
// made: it fails with Transport "Fineract transport failed after 1 attempt(s)" so that the
// caller can look the record up before trying again. A 429 is an answer like any other.
//
// Failures: ConnectorError NotConfigured, Http (operation = the operation's name) and Transport
// with provider "Fineract"; every other failure is a MessageError with its text alone. No error
// text carries the password or a request body.
//
// Threads: any; nothing is shared between calls.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>

#include "norva-connectors/src/connector_host.hpp"
#include "norva-connectors/src/spec/error.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::connectors {

inline constexpr std::string_view kFineractProvider = "Fineract";

struct FineractSettings {
  std::string base_url;
  std::string authorization;  // "Basic {base64 of user:password}"
  std::string tenant;
};

FineractSettings fineract_settings(ConnectorHost& host, std::stop_token stop);

// One request: the settings read, then the exchange with its retries (GET only); any status is
// an answer.
HttpReply send_with_retries_fineract(ConnectorHost& host, std::string_view method,
                                     std::string_view path, const json::Value* body,
                                     std::stop_token stop);

json::Value fineract_get(ConnectorHost& host, std::string_view label, std::string_view path,
                         std::stop_token stop);
// The write of `args`'s object member `body_name` with `method` to `path`.
json::Value fineract_body_arg(ConnectorHost& host, const json::Value& args, std::string_view label,
                              std::string_view method, std::string_view path,
                              std::string_view body_name, std::stop_token stop);
json::Value fineract_post(ConnectorHost& host, const json::Value& args, std::string_view label,
                          std::string_view path, std::string_view body_name, std::stop_token stop);

std::string fineract_error_text(const HttpReply& answer);
ConnectorError fineract_failure(std::string_view label, const HttpReply& answer);

// The numeric id argument `name` of operation `label` as decimal text.
std::string fineract_numeric_id(const json::Value& args, std::string_view label,
                                std::string_view name);

}  // namespace norva::connectors
