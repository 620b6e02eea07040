#include "norva-inference/src/exchange.hpp"

#include <fmt/format.h>

#include "norva-inference/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::inference {

namespace {

constexpr size_t kQuotedChars = 300;

// Replaces every key of the request's secret headers (a "Bearer " value's token as well) in
// `text`. Values shorter than 8 bytes are left alone: replacing them would garble the text
// without protecting anything worth the name.
std::string scrub_secrets(std::string text, const HttpRequest& request) {
  auto scrub = [&](std::string_view secret) {
    if (secret.size() < 8) return;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
      text.replace(at, secret.size(), "[redacted]");
      at += std::string_view("[redacted]").size();
    }
  };
  for (const HttpHeader& h : request.headers) {
    if (!h.secret) continue;
    scrub(h.value);
    if (std::string_view(h.value).starts_with("Bearer "))
      scrub(std::string_view(h.value).substr(7));
  }
  return text;
}

std::string quoted_message(std::string text, const HttpRequest& request) {
  text = scrub_secrets(std::move(text), request);
  const std::string_view cut = first_chars(text, kQuotedChars);
  if (cut.size() == text.size()) return text;
  return std::string(cut) + "…";
}

}  // namespace

std::optional<std::string> provider_error_message(const json::Value* error) {
  if (error == nullptr) return std::nullopt;
  if (const auto* s = error->as_string()) return *s;
  if (const json::Value* message = error->find("message")) {
    if (const auto* s = message->as_string()) return *s;
  }
  return json::to_string(*error);
}

HttpRequest provider_http_request(std::string url, std::vector<HttpHeader> headers,
                                  const json::Value& body, const CallContext& call) {
  return provider_http_request(std::move(url), std::move(headers), json::to_string(body), call);
}

HttpRequest provider_http_request(std::string url, std::vector<HttpHeader> headers,
                                  std::vector<std::string> body_pieces, const CallContext& call) {
  HttpRequest r = provider_http_request(std::move(url), std::move(headers), std::string(), call);
  r.body_pieces = std::move(body_pieces);
  return r;
}

HttpRequest provider_http_request(std::string url, std::vector<HttpHeader> headers,
                                  std::string body, const CallContext& call) {
  HttpRequest r;
  r.url = std::move(url);
  r.headers = std::move(headers);
  r.body = std::move(body);
  r.stop = call.stop;
  r.stop_signal = call.stop_signal;
  r.deadline = call.deadline;
  return r;
}

std::string http_error_message(std::string_view body, const HttpRequest& request) {
  try {
    const json::Value v = json::parse(body, json::Input::Text);
    if (auto message = provider_error_message(v.find("error")))
      return quoted_message(std::move(*message), request);
  } catch (const json::Error&) {
  }
  if (!body.empty()) return quoted_message(std::string(body), request);
  return "Unknown error";
}

json::Value post_for_json(const HttpClient& client, HttpRequest request,
                          InferenceProviderId provider) {
  std::string body;
  uint16_t status = 0;
  try {
    // Only the body is taken; the headers stay for the error texts below.
    HttpResponse response = client.post(std::move(request));
    status = response.status();
    body = json::utf8_lossy(response.read_to_end());
  } catch (const HttpError& e) {
    throw_client_error(e);
  }
  if (status < 200 || status > 299)
    throw InferenceError::http(provider, status, http_error_message(body, request));
  try {
    return json::parse(body, json::Input::Text);
  } catch (const json::Error& e) {
    throw InferenceError::decode(fmt::format(
        "HTTP {} body was not JSON ({}); first {} bytes: {}", status, e.what(), kQuotedChars,
        scrub_secrets(std::string(first_chars(body, kQuotedChars)), request)));
  }
}

HttpResponse open_event_stream(const HttpClient& client, HttpRequest request,
                               InferenceProviderId provider) {
  try {
    // Only the body is taken; the headers stay for the error text below.
    HttpResponse response = client.post(std::move(request));
    const uint16_t status = response.status();
    if (status >= 200 && status <= 299) return response;
    std::string body;
    try {
      body = json::utf8_lossy(response.read_to_end());
    } catch (const HttpError& e) {
      if (e.kind() == HttpErrorKind::Cancelled || e.kind() == HttpErrorKind::Deadline) throw;
      body.clear();
    }
    throw InferenceError::http(provider, status, http_error_message(body, request));
  } catch (const HttpError& e) {
    throw_client_error(e);
  }
}

}  // namespace norva::inference
