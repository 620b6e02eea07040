/*
 * Sends one GET to a models list and turns whatever happens in the exchange into a ProbeResult.
 * probe_anthropic_models fixes the endpoint first, so that each result can name it, then builds a
 * client, sets the headers and one deadline, and sends. A reply of whatever status counts as
 * reachable, and the status alone decides `authorized`; an HttpError goes through failure() with a
 * short kind text instead. The record descriptions give the JSON names of the parameters and the
 * result.
 */
#include "norva-inference/src/probe.hpp"

#include <algorithm>
#include <chrono>
#include <memory>

#include "norva-error/src/no_destructor.hpp"
#include "norva-inference/src/http_client.hpp"
#include "norva-inference/src/registry.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/text.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/environment.hpp"

namespace norva::inference {

using json::Presence;

namespace {

// In milliseconds, for the whole exchange. It applies only when no timeout is given; an explicit 0
// is passed on as 0.
constexpr uint64_t kDefaultTimeoutMs = 8000;
constexpr std::string_view kDefaultVersion = "2023-06-01";

// The text when it is present and not blank, trimmed.
std::optional<std::string_view> trimmed_present(const std::optional<std::string>& text) {
  // The returned view points into the caller's string, which must outlive it.
  if (!text) return std::nullopt;
  const std::string_view t = json::trim_unicode(*text);
  if (t.empty()) return std::nullopt;
  return t;
}

// Kinds without a case of their own, including ones added to the enum later, come out as "other".
std::string_view error_kind(HttpErrorKind kind) noexcept {
  switch (kind) {
    case HttpErrorKind::Deadline: return "timeout";
    case HttpErrorKind::Connect: return "connect";
    case HttpErrorKind::Send: return "request";
    default: return "other";
  }
}

// `reachable` and `authorized` keep their default false and `status` stays absent, which sets a
// failure apart from a reply with an error status.
ProbeResult failure(std::string endpoint, std::string_view kind, std::string message,
                    uint64_t latency_ms) {
  ProbeResult r;
  r.error_kind = std::string(kind);
  r.message = std::move(message);
  r.endpoint = std::move(endpoint);
  r.latency_ms = latency_ms;
  return r;
}

}  // namespace

// The API key's field alone carries the secret flag; keep it if the field is renamed or moved. The
// table is built once, on the first call.
const json::RecordDesc& record_desc(const ProbeAnthropicParams*) {
  using P = ProbeAnthropicParams;
  static const NoDestructor<json::RecordDesc> d(json::record<P>(
      "ProbeAnthropicParams",
      {
          json::field<&P::base_url>("baseUrl", json::default_none),
          json::field<&P::api_key>("apiKey", {.presence = Presence::DefaultNone, .secret = true}),
          json::field<&P::anthropic_version>("anthropicVersion", json::default_none),
          json::field<&P::timeout_ms>("timeoutMs", json::default_none),
      }));
  return *d;
}

// Status, errorKind and message are left out of the JSON when absent: a reply has no errorKind,
// and a failure has no status.
const json::RecordDesc& record_desc(const ProbeResult*) {
  using R = ProbeResult;
  static const NoDestructor<json::RecordDesc> d(json::record<R>(
      "ProbeResult", {
                         json::field<&R::reachable>("reachable"),
                         json::field<&R::authorized>("authorized"),
                         json::field<&R::status>("status", json::optional_omitted),
                         json::field<&R::error_kind>("errorKind", json::optional_omitted),
                         json::field<&R::message>("message", json::optional_omitted),
                         json::field<&R::endpoint>("endpoint"),
                         json::field<&R::latency_ms>("latencyMs"),
                     }));
  return *d;
}

std::string anthropic_models_url(const std::optional<std::string>& base_url,
                                 std::string_view default_base_url) {
  // Only a given base URL is trimmed, but trailing slashes come off the default too: a base ending
  // in "/v1//" gives an address ending in "/v1/models".
  std::string_view base = trimmed_present(base_url).value_or(default_base_url);
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + "/models";
}

// The views point at string literals and so stay valid for the whole run.
std::optional<std::string_view> http_reason_phrase(uint16_t status) noexcept {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    // A code outside the table, such as 299, has no phrase; the probe then leaves its message
    // absent.
    default: return std::nullopt;
  }
}

ProbeResult probe_anthropic_models(const ProbeAnthropicParams& params,
                                   const InferenceServices& services) {
  const platform::Environment& environment =
      services.environment != nullptr ? *services.environment : platform::process_environment();
  platform::Env& env = services_env(services);
  std::string endpoint = anthropic_models_url(params.base_url, services.anthropic_base_url);

  // The whole exchange has one time limit, the request's deadline; the client adds none of its own.
  HttpClientOptions options;
  options.user_agent = services.user_agent;
  options.connect_timeout = std::chrono::milliseconds(0);
  options.read_timeout = std::chrono::milliseconds(0);
  // Declared outside the try block because the exchange below, with its own handler, needs it.
  std::shared_ptr<HttpClient> client;
  try {
    client = HttpClient::create(std::move(options), environment, env);
  } catch (const HttpError& e) {
    // Nothing has been sent yet, so the latency is 0 and the kind is "other" whatever the error's
    // own kind.
    return failure(std::move(endpoint), "other", e.what(), 0);
  }

  HttpRequest request;
  request.url = endpoint;
  // The trimmed view only decides whether the version is blank; a version that is not blank is
  // sent just as given.
  request.headers.push_back(
      {"anthropic-version", std::string(trimmed_present(params.anthropic_version)
                                            ? std::string_view(*params.anthropic_version)
                                            : kDefaultVersion)});
  // Unlike the version, the key is sent trimmed. A blank key adds no header at all, so the address
  // can be probed without one.
  if (auto key = trimmed_present(params.api_key))
    request.headers.push_back({"x-api-key", std::string(*key), true});
  request.stop_signal = services.stop_signal;
  // Taken after the client is built: the latency covers the exchange alone, and the deadline
  // counts from the same instant. With the default, the limit falls 8000 ms after `start`.
  const auto start = env.monotonic_now();
  request.deadline = deadline_after(start, params.timeout_ms.value_or(kDefaultTimeoutMs));
  try {
    const HttpResponse response = client->get(request);
    ProbeResult r;
    r.reachable = true;
    r.latency_ms = elapsed_ms_since(start, env);
    const uint16_t status = response.status();
    // A 401 reply thus gives reachable=true and authorized=false, with the message "Unauthorized";
    // a 429 or 500 also leaves `authorized` false, although it says nothing about the key.
    r.authorized = status >= 200 && status <= 299;
    r.status = status;
    if (auto phrase = http_reason_phrase(status)) r.message = std::string(*phrase);
    // Moved out only here, as the last step, so the handler below still has the endpoint if the
    // exchange throws.
    r.endpoint = std::move(endpoint);
    return r;
  } catch (const HttpError& e) {
    return failure(std::move(endpoint), error_kind(e.kind()), e.what(),
                   elapsed_ms_since(start, env));
  }
}

}  // namespace norva::inference
