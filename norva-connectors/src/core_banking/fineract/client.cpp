/*
 * Sends requests to a Fineract server and turns the answers into JSON or into errors with readable
 * text. fineract_get and fineract_body_arg (fineract_post is the latter with POST) both go through
 * send_with_retries_fineract, which reads the settings afresh for each request. A 2xx body is
 * parsed by read_answer; other statuses become a ConnectorError whose detail comes from
 * fineract_error_text. Nothing is kept between requests, so changed settings apply from the next
 * one.
 */
#include "norva-connectors/src/core_banking/fineract/client.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <exception>
#include <vector>

#include "norva-connectors/src/lib/settings.hpp"
#include "norva-connectors/src/support/http/base_url.hpp"
#include "norva-connectors/src/support/http/sender.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-error/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"
#include "norva-sdk/src/kit_host_kind.hpp"

namespace norva::connectors {

namespace {

// Limits how much of a non-JSON error body is quoted; it has nothing to do with HTTP status 400.
constexpr size_t kBodyCut = 400;

bool is_success(uint16_t status) noexcept { return status >= 200 && status <= 299; }

// Runs only after a 2xx status. An error from here therefore says that the answer could not be
// read, not that the server turned the request down, which matters after a POST.
json::Value read_answer(std::string_view label, const HttpReply& answer) {
  try {
    return json::parse(answer.body);
  } catch (const std::exception& e) {
    throw MessageError(fmt::format("Fineract {} returned an unreadable body: {}", label, e.what()));
  }
}

// Null covers three cases: the value is no object, the key is absent, or its member is not a
// string. The pointer leads into `value`, so `value` must outlive it.
const json::Value* string_member(const json::Value& value, std::string_view key) {
  const json::Value* member = value.is_object() ? value.find(key) : nullptr;
  return member != nullptr && member->is_string() ? member : nullptr;
}

}  // namespace

// Checks in a fixed order, base URL first and then the login, so with both missing the error names
// the URL. A missing tenant is no error and falls back to "default".
FineractSettings fineract_settings(ConnectorHost& host, std::stop_token stop) {
  const platform::Environment& environment = host.host_environment();
  std::string base_url =
      read_connector_setting(host, "fineract_base_url", "FINERACT_BASE_URL", environment, stop)
          .value_or("");
  while (base_url.ends_with('/')) base_url.pop_back();
  // Checked after the slashes are removed, so a setting of "/" alone counts as not configured.
  if (base_url.empty()) {
    throw ConnectorError::not_configured(
        kFineractProvider,
        "Fineract base URL is not configured (fineract_base_url). Set the API root, e.g. "
        "https://<host>/fineract-provider/api/v1, in Connected systems settings.");
  }
  if (!is_secure_base_url(base_url)) {
    throw MessageError(
        fmt::format("Fineract base URL must start with https:// (got {}).", base_url));
  }
  const std::optional<std::string> user =
      read_connector_setting(host, "fineract_username", "FINERACT_USERNAME", environment, stop);
  const std::optional<std::string> password =
      read_connector_setting(host, "fineract_password", "FINERACT_PASSWORD", environment, stop);
  if (!user || !password) {
    throw ConnectorError::not_configured(
        kFineractProvider,
        "Fineract credentials are not configured. Set a user login (fineract_username / "
        "fineract_password) in Connected systems settings.");
  }
  std::string tenant =
      read_connector_setting(host, "fineract_tenant", "FINERACT_TENANT", environment, stop)
          .value_or("default");
  // HTTP Basic form: user, colon, password, then base64. The span below only views `login`, which
  // must stay alive until the encoding is done.
  const std::string login = *user + ":" + *password;
  const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(login.data()),
                                       login.size());
  return FineractSettings{std::move(base_url), "Basic " + crypto::base64_encode(bytes),
                          std::move(tenant)};
}

// Returns whatever status the server gives; judging it is left to the callers. `path` is appended
// to the base URL as it is, so it has to bring its own leading slash and be encoded already.
HttpReply send_with_retries_fineract(ConnectorHost& host, std::string_view method,
                                     std::string_view path, const json::Value* body,
                                     std::stop_token stop) {
  const FineractSettings settings = fineract_settings(host, stop);
  const std::vector<std::pair<std::string, std::string>> headers = {
      {"Authorization", settings.authorization},
      {"Fineract-Platform-TenantId", settings.tenant},
      {"Accept", "application/json"},
      {"user-agent", std::string(sdk::user_agent())}};
  const std::string url = settings.base_url + std::string(path);
  const RetryingSend send{
      .provider = kFineractProvider,
      .transport = method == "GET" ? RetrySchedule(kCommonRetryWaits) : RetrySchedule(),
      .failure_message = [](uint32_t attempts) {
        return fmt::format("Fineract transport failed after {} attempt(s)", attempts);
      }};
  return send_with_retries(
      host,
      [&] {
        return ConnectorHttpRequest{std::string(method), url, headers, std::nullopt, false};
      },
      body, send, std::move(stop));
}

json::Value fineract_get(ConnectorHost& host, std::string_view label, std::string_view path,
                         std::stop_token stop) {
  const HttpReply answer = send_with_retries_fineract(host, "GET", path, nullptr, std::move(stop));
  if (!is_success(answer.status)) throw fineract_failure(label, answer);
  return read_answer(label, answer);
}

json::Value fineract_body_arg(ConnectorHost& host, const json::Value& args, std::string_view label,
                              std::string_view method, std::string_view path,
                              std::string_view body_name, std::stop_token stop) {
  // The body is looked up before any setting is read, so a missing or non-object body is refused
  // without a request. `body` points into `args`, which must outlive the send.
  const json::Value* body = args.is_object() ? args.find(body_name) : nullptr;
  if (body == nullptr || !body->is_object()) {
    throw MessageError(
        fmt::format("connect({}): provide a `{}` object (the body to send).", label, body_name));
  }
  const HttpReply answer = send_with_retries_fineract(host, method, path, body, std::move(stop));
  if (is_success(answer.status)) return read_answer(label, answer);
  // 400 and 403 get wording of their own, telling a rejected request from a refused one; other
  // failures share the wording of fineract_failure.
  if (answer.status == 400 || answer.status == 403) {
    std::string detail = fineract_error_text(answer);
    // The message is formatted before `detail` is moved into the error below; in the other order
    // it would read a moved-from string.
    const std::string message =
        answer.status == 400
            ? fmt::format("Fineract {} rejected the request (400): {}", label, detail)
            : fmt::format("Fineract {} refused (403): {}", label, detail);
    throw ConnectorError::http(kFineractProvider, label, answer.status, std::move(detail), message);
  }
  throw fineract_failure(label, answer);
}

json::Value fineract_post(ConnectorHost& host, const json::Value& args, std::string_view label,
                          std::string_view path, std::string_view body_name, std::stop_token stop) {
  return fineract_body_arg(host, args, label, "POST", path, body_name, std::move(stop));
}

// Gathers the texts from a JSON error object: the two top-level members first, then one entry for
// each element of `errors`. A 400 with defaultUserMessage "Invalid" and one error on parameter
// "name" saying "is required" gives "HTTP 400 — Invalid | name: is required". Without any, it
// falls back to the raw text, then to the status alone.
std::string fineract_error_text(const HttpReply& answer) {
  const std::string text = json::utf8_lossy(answer.body);
  std::vector<std::string> messages;
  json::Value value;
  bool parsed = false;
  try {
    value = json::parse(text);
    parsed = true;
  } catch (const std::exception&) {
    // Not JSON: the text itself is shown.
  }
  if (parsed && value.is_object()) {
    for (std::string_view key : {"defaultUserMessage", "userMessageGlobalisationCode"}) {
      if (const json::Value* message = string_member(value, key)) {
        messages.push_back(message->as_string()->str());
      }
    }
    if (const json::Value* errors = value.find("errors"); errors != nullptr && errors->is_array()) {
      for (const json::Value& element : *errors->as_array()) {
        const json::Value* message = string_member(element, "defaultUserMessage");
        // The code stands in only when the element has no readable message, unlike at the top
        // level, where both are shown.
        if (message == nullptr) message = string_member(element, "userMessageGlobalisationCode");
        const std::string said = message != nullptr ? message->as_string()->str() : std::string();
        const json::Value* parameter = string_member(element, "parameterName");
        messages.push_back(parameter != nullptr
                               ? fmt::format("{}: {}", parameter->as_string()->view(), said)
                               : said);
      }
    }
  }
  if (!messages.empty()) {
    return fmt::format("HTTP {} — {}", answer.status, fmt::join(messages, " | "));
  }
  const std::string_view trimmed = json::trim_unicode(text);
  // Text starting with a brace is not quoted: an object without the known members, or broken JSON,
  // is reported as the bare status, such as "HTTP 500".
  if (!trimmed.empty() && !trimmed.starts_with('{')) {
    return fmt::format("HTTP {} — {}", answer.status, utf8_prefix(trimmed, kBodyCut));
  }
  return fmt::format("HTTP {}", answer.status);
}

// Only a 401 changes the wording, to "unauthorized", so that a login problem stands out.
ConnectorError fineract_failure(std::string_view label, const HttpReply& answer) {
  std::string detail = fineract_error_text(answer);
  const std::string message = answer.status == 401
                                  ? fmt::format("Fineract {} unauthorized: {}", label, detail)
                                  : fmt::format("Fineract {} failed: {}", label, detail);
  return ConnectorError::http(kFineractProvider, label, answer.status, std::move(detail), message);
}

// Takes the id as a string of ASCII digits or as a JSON number and returns digits only, fit for a
// path without encoding. Strings are kept as given, so "007" stays "007", while the number 42
// becomes "42".
std::string fineract_numeric_id(const json::Value& args, std::string_view label,
                                std::string_view name) {
  const json::Value* value = args.is_object() ? args.find(name) : nullptr;
  if (value != nullptr) {
    if (const json::String* text = value->as_string()) {
      const std::string_view digits = text->view();
      // The empty check is needed because all_of is true for an empty range.
      if (!digits.empty() &&
          std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::string(digits);
      }
    } else if (const std::optional<uint64_t> number = value->as_u64()) {
      return std::to_string(*number);
    }
  }
  throw MessageError(fmt::format("connect({}): provide a numeric `{}`.", label, name));
}

}  // namespace norva::connectors
