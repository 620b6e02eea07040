/*
 * Carries a provider call over HTTP, from building the request to a parsed reply or an open
 * stream. The provider_http_request overloads fill the request, which then goes to post_for_json
 * for a whole JSON reply or to open_event_stream for one read piece by piece. A status outside 200
 * to 299 becomes an Http error whose message is drawn from the body. Text quoted from a reply is
 * redacted through the response it came with, so the response must still be alive when the error
 * is made.
 */
#include "norva-inference/src/exchange.hpp"

#include <fmt/format.h>

#include "norva-inference/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::inference {

namespace {

constexpr size_t kQuotedChars = 300;
// The most a streamed reply may hold in all (a long answer is a few megabytes).
constexpr uint64_t kMaxStreamBytes = 256ull * 1024 * 1024;

// The text without the request's secrets, cut to kQuotedChars characters ("…" when cut).
std::string quoted_message(std::string text, const HttpResponse& response) {
  // Redaction comes before the cut: a secret lying across the cut would otherwise be left as a
  // fragment that no longer matches.
  text = response.redact(std::move(text));
  const std::string_view cut = first_chars(text, kQuotedChars);
  // Equal sizes mean nothing was cut. A text of 300 characters comes back as it is, one of 301 as
  // its first 300 and the ellipsis.
  if (cut.size() == text.size()) return text;
  return std::string(cut) + "…";
}

}  // namespace

// Tries the shapes in turn: a plain string, then an object's string "message", then the whole
// value as JSON. {"message":"bad","code":1} gives bad, while {"code":1} gives its own JSON text. A
// null pointer gives no message.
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
  // The empty std::string selects the overload taking a text body, which fills the other fields;
  // the content travels in body_pieces alone.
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
  // The caller's stop token, stop signal and deadline go into every request built here, since
  // post() receives no CallContext.
  r.stop = call.stop;
  r.stop_signal = call.stop_signal;
  r.deadline = call.deadline;
  return r;
}

std::string http_error_message(std::string_view body, const HttpResponse& response) {
  // A body that is not JSON is no failure here: the exception is dropped and the raw body is
  // quoted instead. An empty body gives "Unknown error".
  try {
    const json::Value v = json::parse(body, json::Input::Text);
    if (auto message = provider_error_message(v.find("error")))
      return quoted_message(std::move(*message), response);
  } catch (const json::Error&) {
  }
  if (!body.empty()) return quoted_message(std::string(body), response);
  return "Unknown error";
}

// Rebuilds the error through its factory, so the display text is composed anew from the redacted
// message and both agree. Kinds not listed come back as a plain copy.
InferenceError redacted_error(const InferenceError& e, const HttpResponse& response) {
  switch (e.kind()) {
    case InferenceErrorKind::Http:
      return InferenceError::http(e.provider().value_or(InferenceProviderId::Anthropic), e.status(),
                                  response.redact(e.message()));
    case InferenceErrorKind::Transport:
      return InferenceError::transport(response.redact(e.message()));
    case InferenceErrorKind::InvalidRequest:
      return InferenceError::invalid_request(response.redact(e.message()));
    case InferenceErrorKind::Decode: return InferenceError::decode(response.redact(e.message()));
    case InferenceErrorKind::TruncatedResponse:
      return InferenceError::truncated(response.redact(e.message()), e.output_generated());
    default: return e;
  }
}

json::Value post_for_json(const HttpClient& client, HttpRequest request,
                          InferenceProviderId provider) {
  json::Value reply;
  post_for_json(client, std::move(request), provider, reply);
  return reply;
}

HttpResponse post_for_json(const HttpClient& client, HttpRequest request,
                           InferenceProviderId provider, json::Value& reply) {
  try {
    HttpResponse response = client.post(std::move(request));
    const uint16_t status = response.status();
    // The body is read before the status is checked, so a read that fails here is reported as a
    // client error even if the status was already a bad one.
    const std::string body = json::utf8_lossy(response.read_to_end());
    if (status < 200 || status > 299)
      throw InferenceError::http(provider, status, http_error_message(body, response));
    try {
      // Assigned only once the parse has succeeded; on any error the caller's reply keeps its
      // earlier value.
      reply = json::parse(body, json::Input::Text);
      return response;
    } catch (const json::Error& e) {
      throw InferenceError::decode(fmt::format("HTTP {} body was not JSON ({}); first {} bytes: {}",
                                               status, e.what(), kQuotedChars,
                                               first_chars(response.redact(body), kQuotedChars)));
    }
  } catch (const HttpError& e) {
    throw_client_error(e);
  }
}

HttpResponse open_event_stream(const HttpClient& client, HttpRequest request,
                               InferenceProviderId provider) {
  // Replaces any limit the caller had set on the request.
  request.max_reply_bytes = kMaxStreamBytes;
  try {
    HttpResponse response = client.post(std::move(request));
    const uint16_t status = response.status();
    // Returned with the body unread, for the caller to consume as it arrives.
    if (status >= 200 && status <= 299) return response;
    std::string body;
    try {
      body = json::utf8_lossy(response.read_to_end());
    } catch (const HttpError& e) {
      // Cancellation and an expired deadline go on to the outer handler. After any other read
      // failure the status is still worth reporting: a 503 whose body breaks off becomes an Http
      // 503 error with "Unknown error", which is_transient() accepts.
      if (e.kind() == HttpErrorKind::Cancelled || e.kind() == HttpErrorKind::Deadline) throw;
      body.clear();
    }
    throw InferenceError::http(provider, status, http_error_message(body, response));
  } catch (const HttpError& e) {
    throw_client_error(e);
  }
}

}  // namespace norva::inference
