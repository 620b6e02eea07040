// The HTTP exchanges every provider runs, with the reply rules they share: one whole JSON reply
// (a one-shot completion), or an event stream whose status has been checked.
//
// Reply rules: a status from 200 to 299 is success. A one-shot body that is not JSON is Decode
// "HTTP {status} body was not JSON ({parser message}); first 300 bytes: {the first 300
// characters}". Other statuses become Http, carrying the provider, the status and a message. For
// the message we try, in turn: a JSON body's top-level "error" member (used as is when a string;
// for an object, its string "message"; failing both, the member as compact JSON, even "null");
// then a non-empty body text; and last "Unknown error". Messages quoted from a body are cut
// to 300 characters (with "…" when cut). Nothing quoted from a reply holds a secret the request
// sent (HttpResponse::redact), error events of a stream included. A streamed reply may hold at
// most 256 MiB in all, a whole one the client's 64 MiB. Send failures and body failures map as
// the HTTP client's errors do (map_client_error, body_read_failure).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-inference/src/error.hpp"
#include "norva-inference/src/http_client.hpp"
#include "norva-inference/src/providers/provider.hpp"
#include "norva-inference/src/records.hpp"
#include "norva-inference/src/sse.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"

namespace norva::inference {

// The message of a provider's error value: none for no value; a string as it is; an object's
// string "message"; any other value's compact JSON text.
std::optional<std::string> provider_error_message(const json::Value* error);

// The message of an error reply body, by the rules above; `response` takes out the secrets its
// request sent.
std::string http_error_message(std::string_view body, const HttpResponse& response);
// The error with the secrets of `response`'s request taken out of its message (Http, Transport,
// InvalidRequest (a stream's error event), Decode and TruncatedResponse; the others carry no text
// of the peer's).
InferenceError redacted_error(const InferenceError& e, const HttpResponse& response);

// `read()`, which reads and decodes `response`'s body, with every InferenceError it throws
// redacted (redacted_error).
template <class Read>
auto redacting_errors(const HttpResponse& response, Read&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const InferenceError& e) {
    throw redacted_error(e, response);
  }
}

// The request of one provider call: the body as compact JSON (or that text itself), the call's
// stop token, stop signal and deadline.
HttpRequest provider_http_request(std::string url, std::vector<HttpHeader> headers,
                                  const json::Value& body, const CallContext& call);
HttpRequest provider_http_request(std::string url, std::vector<HttpHeader> headers,
                                  std::string body, const CallContext& call);
// The same with the body's text in pieces (HttpRequest::body_pieces).
HttpRequest provider_http_request(std::string url, std::vector<HttpHeader> headers,
                                  std::vector<std::string> body_pieces, const CallContext& call);

using json::first_chars;

// POSTs the request and returns the reply's JSON by the reply rules. Throws InferenceError,
// InferenceCancelled or CallDeadlineReached. (Both take the request's body over rather than
// copying it.)
json::Value post_for_json(const HttpClient& client, HttpRequest request,
                          InferenceProviderId provider);
// The same, the JSON in `reply`; answers the finished response (for its redaction).
HttpResponse post_for_json(const HttpClient& client, HttpRequest request,
                           InferenceProviderId provider, json::Value& reply);
// post_for_json, then `read(reply)`, whose InferenceErrors (a provider's failure that a reply of
// status 200 tells) hold no secret of the request.
template <class Read>
auto post_and_read(const HttpClient& client, HttpRequest request, InferenceProviderId provider,
                   Read&& read) {
  json::Value reply;
  const HttpResponse response = post_for_json(client, std::move(request), provider, reply);
  return redacting_errors(response, [&] { return read(reply); });
}

// POSTs a streamed request and returns the open response when its status is a success;
// otherwise reads the body (an unreadable body counts as empty) and throws Http.
HttpResponse open_event_stream(const HttpClient& client, HttpRequest request,
                               InferenceProviderId provider);

// Reads the events of a streamed reply as they arrive (read_sse_events). A failure of the body or
// of `on_event` while `has_output()` is still false is marked as having produced no output
// (mark_no_output), so that the registry may try the call again; its text holds no secret of
// the request (redacted_error).
template <class OnEvent, class HasOutput>
void read_provider_stream(HttpResponse& response, OnEvent&& on_event, HasOutput&& has_output) {
  try {
    redacting_errors(response, [&] { read_sse_events(response, on_event); });
  } catch (const InferenceError& e) {
    if (!has_output()) throw mark_no_output(e);
    throw;
  }
}

}  // namespace norva::inference
