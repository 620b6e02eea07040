// The model providers' HTTP client (libcurl), and the mapping of its failures to InferenceError.
//
// One HttpClient per provider, shared by all requests of that provider (a shared_ptr); it keeps
// a connection pool that concurrent requests share, and the settings every provider request
// uses: the process-wide User-Agent, a connect time-out (15 s), a read time-out (the longest wait
// for the reply or its next piece: 600 s; the event-stream readers also bound the wait for
// content with it, sse.hpp), TCP keep-alive (60 s), proxies from the proxy variables of the given
// Environment, and no overall time-out of its own (a client may set one for the requests that
// carry no deadline: HttpClientOptions::total_limit).
//
// A request is one POST (`post`), GET (`get`), PUT (`put`) or other method (`send_method`), with
// a body held in memory or streamed from a file; each returns when
// the status line and the headers have arrived; the body is then pulled piece by piece (next_piece)
// or whole (read_to_end). Each request carries a stop token, checked while waiting (a triggered
// token wakes the wait at once), may carry the run time's stop signal (checked at least every 50
// ms) and a deadline; the response's destructor closes the connection when the body was not read to
// its end, so an abandoned or cancelled stream never lingers.
//
// Replies: a request reads at most `max_reply_bytes` of body (64 MiB unless the caller sets
// another limit, or none when it bounds its reading itself): a longer announced length fails the
// first read of the body, and a body that grows past the limit while it is read fails the read
// that passes it, the transfer abandoned (HttpError TooLarge "the reply from {url} is larger than
// {limit} bytes"). Behind a proxy the status and headers are the server's, never the proxy's
// answer to CONNECT. What the peer says may quote the request: `redact` takes out every secret
// the request sent (redaction.hpp) before a caller passes such text on.
//
// Keys: headers marked `secret` are sent only over https, or over plain http to a loopback host
// (localhost, 127.0.0.0/8, ::1); any other http URL is refused before anything is sent. Header
// values holding a control character other than tab are refused, so no value can add a header of
// its own. Secret values never appear in error texts. Redirects are not followed (a response
// tells where one would lead: redirect_url).
//
// Addresses: a request marked PublicOnly (a fetch of an address that a remote party chose) may
// reach only public addresses: a host written as a loopback, private, link-local, unique-local,
// shared, multicast or unspecified address (or "localhost") is refused before anything is sent,
// and so is every connection whose actual address is one of them, which covers names that
// resolve there. Behind a proxy the proxy resolves names, so only the written host is checked.
//
// Threads: an HttpClient may be used from any number of threads at once; an HttpResponse belongs
// to one thread at a time and keeps its client (the connection pool, the clock) alive until it
// is gone, so a caller may drop the client while it still reads. Errors: HttpError (below).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "norva-error/src/error.hpp"

namespace norva::platform {
class Env;
class Environment;
class StopSignal;
}  // namespace norva::platform

namespace norva::inference {

class InferenceError;
class Redaction;

enum class HttpErrorKind : uint8_t {
  Build,    // the request cannot be made (bad URL, bad header value); nothing was sent
  Refused,  // a key over plain http to a remote host, or a refused address; nothing was sent
  Connect,  // no connection (refused, unresolved, connect time-out, TLS)
  Send,     // the request failed before the reply's headers arrived (including the read time-out)
  BodyDecode,  // the reply body could not be decoded (content encoding)
  BodyRead,    // the reply body broke off while it was read; the cause says why
  Io,          // an underlying transport failure, the cause of another HttpError
  Cancelled,   // the request's stop token was triggered
  Deadline,    // the request's deadline passed
  TooLarge,    // the reply's body is longer than the request's limit (announced or received)
};

class HttpError : public norva::KindedError<HttpErrorKind> {
 public:
  HttpError(HttpErrorKind kind, const std::string& display, std::exception_ptr cause = nullptr)
      : KindedError(kind, display, std::move(cause)) {}
  std::string_view domain() const noexcept override { return "http"; }
};

struct HttpHeader {
  std::string name;
  std::string value;
  bool secret = false;  // a key: only over https or to loopback, never in texts
};

// The limit of a reply's body unless the request sets another.
inline constexpr uint64_t kDefaultMaxReplyBytes = 64ull * 1024 * 1024;

// Which addresses a request may connect to.
enum class AddressRule : uint8_t { Any, PublicOnly };

struct HttpRequest {
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;  // sent as the POST body; a GET sends none
  // When set, the body is this file in place of `body`: read in pieces of at most 1,048,576
  // bytes while it is sent, never whole, its length (taken when the request starts) sent as
  // Content-Length. A read error, or a file that ends early, fails the request with its text.
  std::optional<std::string> body_file;
  // A POST body given in pieces, sent one after the other (in place of `body` when not empty),
  // so that a large body never has to be one block.
  std::vector<std::string> body_pieces;
  AddressRule addresses = AddressRule::Any;
  std::stop_token stop;
  // The run time's stop signal (shutdown), when the request runs under one; checked like `stop`.
  const platform::StopSignal* stop_signal = nullptr;
  // A point of the client Env's monotonic clock after which the request is abandoned.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Further certificates (PEM text) trusted for this request beside the platform's roots.
  std::shared_ptr<const std::string> extra_ca_pem;
  // Connect directly: the proxy variables are not read.
  bool direct = false;
  // Send the given headers and only what HTTP needs besides (Host, User-Agent, Content-Length):
  // no default "Accept: */*" and no default form Content-Type for a body.
  bool bare_headers = false;
  // The addresses to connect to for a host name, in place of resolving it again: entries
  // "host:port:address[,address...]" (IPv6 addresses in brackets).
  std::vector<std::string> resolved;
  // When set, every connection's address (its text, IPv6 without brackets) must pass it, or the
  // connection is refused as PublicOnly refuses one.
  std::function<bool(std::string_view address)> address_allowed;
  // The most body bytes the reply may hold; none: the caller bounds its reading itself.
  std::optional<uint64_t> max_reply_bytes = kDefaultMaxReplyBytes;
};

// The deadline of a request that a caller bounds to `timeout_ms` milliseconds from `now`: a
// limit of any size, up to 2^64 - 1, stays in the future (limits past about three years are cut
// to that, which the monotonic clock can still add).
inline std::chrono::steady_clock::time_point deadline_after(
    std::chrono::steady_clock::time_point now, uint64_t timeout_ms) {
  constexpr uint64_t kLongestTimeoutMs = uint64_t{100'000'000'000};
  return now + std::chrono::milliseconds(static_cast<int64_t>(
                   timeout_ms < kLongestTimeoutMs ? timeout_ms : kLongestTimeoutMs));
}

struct HttpClientOptions {
  std::string user_agent;
  // Zero disables a limit.
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::milliseconds read_timeout{600'000};
  std::chrono::seconds keepalive{60};
  // The longest a request that carries no deadline of its own may take, from its start to the
  // end of its body (the read time-out only bounds a wait, so a reply that drips a byte at a
  // time would never end). When it passes, the request is abandoned with Deadline "{url} did
  // not finish within {n} s" (the address without its query).
  std::chrono::milliseconds total_limit{0};
  // Further certificates (PEM text) that every request of the client trusts, beside the
  // platform's roots and the request's own.
  std::shared_ptr<const std::string> extra_ca_pem = nullptr;
};

class HttpResponse {
 public:
  struct State;
  explicit HttpResponse(std::unique_ptr<State> state);
  HttpResponse(HttpResponse&&) noexcept;
  HttpResponse& operator=(HttpResponse&&) noexcept;
  ~HttpResponse();  // closes the connection unless the body was read to its end

  uint16_t status() const noexcept;
  // The next piece of the body, or none at its end; the view lives until the next call.
  // Throws HttpError (BodyRead, BodyDecode, Cancelled, Deadline, TooLarge).
  std::optional<std::string_view> next_piece();
  // The rest of the body as received (bytes, not checked).
  std::string read_to_end();
  // Where a redirect would lead (the Location of a 3xx reply, made absolute), or none.
  std::optional<std::string> redirect_url() const;
  // The body length the reply announced (Content-Length), or none.
  std::optional<uint64_t> announced_length() const;
  // The value of the reply's header `name` (matched without regard to case; the first of
  // several), without surrounding blanks, or none.
  std::optional<std::string> header(std::string_view name) const;
  // The client's read time-out (zero: none) and the client Env's monotonic clock, for readers
  // that bound the wait for content rather than for bytes.
  std::chrono::milliseconds read_timeout() const noexcept;
  std::chrono::steady_clock::time_point monotonic_now() const;
  // `text` (what the peer said) without the secrets the request sent (its headers marked secret
  // or named as credentials, its address, its body's secret fields; redaction.hpp).
  std::string redact(std::string text) const;
  // The same for the head of what the peer said, cut short (Redaction::apply_to_head): no piece
  // of a secret that the cut split stays at its end.
  std::string redact_head(std::string text) const;

 private:
  // What the request sent, gathered on first use.
  const Redaction& redaction() const;
  std::unique_ptr<State> state_;
};

class HttpClient : public std::enable_shared_from_this<HttpClient> {
 public:
  // Builds a client; throws HttpError Build when the library cannot set up its shared state.
  // `environment` and `env` must outlive the client.
  static std::shared_ptr<HttpClient> create(HttpClientOptions options,
                                            const platform::Environment& environment,
                                            platform::Env& env);
  // A client with the library's defaults (no time-outs, no shared pool): the fallback.
  static std::shared_ptr<HttpClient> create_untimed(std::string user_agent,
                                                    const platform::Environment& environment,
                                                    platform::Env& env);
  ~HttpClient();

  // Sends the POST (or the GET) and waits for the reply's headers. Throws HttpError.
  HttpResponse post(const HttpRequest& request) const;
  // The same, taking the request's body instead of copying it (a large body is held once); the
  // rest of the request is left as it was.
  HttpResponse post(HttpRequest&& request) const;
  HttpResponse get(const HttpRequest& request) const;
  // Sends a PUT with the request's body (or its body file).
  HttpResponse put(const HttpRequest& request) const;
  // Sends `method` ("GET", "POST", "PUT", "PATCH", "DELETE"), with `body` when `with_body`.
  HttpResponse send_method(std::string_view method, const HttpRequest& request,
                           bool with_body) const;

  const HttpClientOptions& options() const noexcept;

  struct Impl;

 private:
  explicit HttpClient(std::unique_ptr<Impl> impl);
  HttpResponse send(const HttpRequest& request, std::string body,
                    std::vector<std::string> body_pieces, std::string_view method,
                    bool with_body) const;
  std::unique_ptr<Impl> impl_;
};

// The provider client with the inference settings (the read time-out may be shortened, for
// tests); when it cannot be built, writes the warning line "[inference] untimed HTTP client
// fallback: {}" (norva-platform/src/log_line.hpp) and returns the untimed one.
std::shared_ptr<HttpClient> build_inference_client(
    std::string user_agent, const platform::Environment& environment, platform::Env& env,
    std::chrono::milliseconds read_timeout = std::chrono::seconds(600));

// A failure to send or to receive the reply: Decode for a body that could not be decoded or
// that is larger than the request's limit, InvalidRequest for a key refused over plain http (not
// worth a retry), Transport for everything else, with the client's own text.
InferenceError map_client_error(const HttpError& e);
// A failure while the body was read: TruncatedResponse "reading the response body failed: "
// and the causes' texts (or the error's own when it has none), output generated.
InferenceError body_read_failure(const HttpError& e);
// A TruncatedResponse becomes one without output; every other error is returned unchanged.
InferenceError mark_no_output(const InferenceError& e);

// Throws the error a provider call reports for a client failure: InferenceCancelled for a
// cancelled request, CallDeadlineReached for a passed deadline, body_read_failure for a body that
// broke off, map_client_error for the rest.
[[noreturn]] void throw_client_error(const HttpError& e);

// Whether `host` names this computer's loopback interface.
bool is_loopback_host(std::string_view host) noexcept;
// Whether `host` is "localhost" or an address literal that is not public (see PublicOnly).
bool is_non_public_host(std::string_view host) noexcept;

}  // namespace norva::inference
