/*
 * Runs the preview, send and connection test of a mail provider, with everything specific to the
 * service left to MailProvider. mail_call picks the operation. Preview and send read the sending
 * domain first, because the message is checked against it, then the options, and let the provider
 * build the request; send also reads the API key. A send is tried once and its failures are
 * thrown, while the test is retried and reports failures in its result. The helpers at the end are
 * shared with the providers for building requests, parsing answers and wording refusals.
 */
#include "norva-connectors/src/email/mod/flow.hpp"

#include <fmt/format.h>

#include <exception>

#include "norva-chat/src/context/chat_host.hpp"
#include "norva-connectors/src/lib/settings.hpp"
#include "norva-connectors/src/support/http/sender.hpp"
#include "norva-error/src/error.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::connectors {

namespace {

// Limits how much of a provider's own reason goes into a refusal; the words placed around it come
// on top.
constexpr size_t kReasonCut = 300;

std::optional<std::string> setting(ConnectorHost& host, std::string_view key,
                                   const std::stop_token& stop) {
  return read_connector_setting(host, key, {}, host.host_environment(), stop);
}

// Never returns, so the callers can use their optional value right after the check. The message
// names the exact setting that has to be filled in.
[[noreturn]] void not_set_up(const MailProvider& provider, std::string_view key) {
  throw ConnectorError::not_configured(
      provider.id(), fmt::format("{} is not set up: `{}` is missing in Connected Systems.",
                                 provider.display_name(), key));
}

// A domain that is not set is a NotConfigured error; one that is set must still pass
// check_email_domain.
std::string sending_domain(ConnectorHost& host, const MailProvider& provider,
                           const std::stop_token& stop) {
  const std::optional<std::string> domain = setting(host, provider.domain_key(), stop);
  if (!domain) not_set_up(provider, provider.domain_key());
  return check_email_domain(*domain);
}

std::string mail_key(ConnectorHost& host, const MailProvider& provider,
                     const std::stop_token& stop) {
  std::optional<std::string> key = setting(host, provider.key_key(), stop);
  if (!key) not_set_up(provider, provider.key_key());
  return std::move(*key);
}

// An option that is not set is left out and is no error here. The provider decides whether it can
// do without: Cloudflare's account ID check, for one, throws when its option is absent.
MailOptions read_options(ConnectorHost& host, const MailProvider& provider,
                         const std::stop_token& stop) {
  MailOptions options;
  for (std::string_view key : provider.option_keys()) {
    if (std::optional<std::string> value = setting(host, key, stop)) {
      options.emplace_back(std::string(key), std::move(*value));
    }
  }
  return options;
}

// Keeps the member in the result as null when there is no text, so callers find the same members
// every time.
json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

// Goes through the same message checks and the same request building as send, but never reads the
// API key. It therefore works before a key has been stored, and it makes no mail request.
json::Value preview(ConnectorHost& host, const MailProvider& provider, const json::Value& args,
                    const std::stop_token& stop) {
  const std::string domain = sending_domain(host, provider, stop);
  const OutgoingEmail message = read_email_message(args, domain);
  const MailOptions options = read_options(host, provider, stop);
  // The empty key is harmless because only the body and the URL are copied from this request into
  // the result; its headers are not shown.
  const ConnectorHttpRequest request = provider.send_request(message, "", options);
  json::Value body(nullptr);
  if (request.body) {
    try {
      body = json::parse(*request.body);
    } catch (const std::exception&) {
      // A body that is not JSON is shown as null.
    }
  }
  json::Value::Object result;
  result.insert_or_assign("body", std::move(body));
  result.insert_or_assign("key", optional_text(message.key));
  result.insert_or_assign("provider", json::Value(provider.id()));
  result.insert_or_assign("recipients", json::Value(static_cast<uint64_t>(message.to.size())));
  result.insert_or_assign("sent", json::Value(false));
  result.insert_or_assign("url", json::Value(request.url));
  return json::Value(std::move(result));
}

// Settings, message and request are all checked before the one call that leaves the host, so an
// exception from any earlier step means that nothing was sent.
json::Value send(ConnectorHost& host, const MailProvider& provider, const json::Value& args,
                 const std::stop_token& stop) {
  const std::string domain = sending_domain(host, provider, stop);
  const OutgoingEmail message = read_email_message(args, domain);
  const std::string key = mail_key(host, provider, stop);
  const MailOptions options = read_options(host, provider, stop);
  const ConnectorHttpRequest request = provider.send_request(message, key, options);
  HttpReply answer;
  // There is no retry here, unlike in run_test: after a transport failure the message may already
  // have been taken, and a second try could deliver it twice.
  try {
    answer = host.host_connector_http_client(request, stop);
  } catch (const chat::HostError&) {
    // A host failure during a cancelled call is reported as the cancellation, not as an
    // unreachable provider.
    if (stop.stop_requested()) throw inference::InferenceCancelled();
    // The text leaves the outcome open on purpose, and the host's exception is kept as the cause.
    throw MessageError(
        fmt::format("{} could not be reached; the message may or may not have been sent",
                    provider.display_name()),
        std::current_exception());
  }
  // A refusal throws here, so the result with `sent` true is built only for an accepted message.
  // None means accepted without an ID.
  const std::optional<std::string> id = provider.read_send_answer(answer);
  json::Value::Object result;
  result.insert_or_assign("key", optional_text(message.key));
  result.insert_or_assign("message_id", optional_text(id));
  result.insert_or_assign("provider", json::Value(provider.id()));
  result.insert_or_assign("recipients", json::Value(static_cast<uint64_t>(message.to.size())));
  result.insert_or_assign("sent", json::Value(true));
  return json::Value(std::move(result));
}

// `ok` follows from the absence of an error, so the two cannot disagree. A failure before the
// domain is known gives just `error` and `ok` false.
json::Value test_result(const std::optional<std::string>& domain,
                        const std::optional<std::string>& error) {
  json::Value::Object result;
  if (domain) result.insert_or_assign("domain", json::Value(*domain));
  if (error) result.insert_or_assign("error", json::Value(*error));
  result.insert_or_assign("ok", json::Value(!error));
  return json::Value(std::move(result));
}

// The test request sent with retries after transport failures, and its check: none when it
// passes, else the failure's text.
std::optional<std::string> run_test(ConnectorHost& host, const MailProvider& provider,
                                    const ConnectorHttpRequest& request,
                                    const std::stop_token& stop) {
  const RetryingSend retrying{.provider = provider.display_name(),
                              .transport = kCommonRetryWaits,
                              .failure_message = {},
                              .mail = true};
  try {
    // Each call of the lambda returns a fresh copy of the request. Repeating it is acceptable
    // because a test request sends no mail.
    return provider.check_test(send_with_retries(
        host, [&] { return request; }, nullptr, retrying, stop));
  } catch (const inference::InferenceCancelled&) {
    // This handler has to stand before the general one, so that a cancellation leaves the function
    // instead of becoming the text of a failed test.
    throw;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

// Reports a failed check as a result with `ok` false, so that the caller can show the reason. The
// domain is read in a step of its own: if that fails, no domain is reported, whereas later
// failures still name it.
json::Value test_connection(ConnectorHost& host, const MailProvider& provider,
                            const std::stop_token& stop) {
  std::string domain;
  try {
    domain = sending_domain(host, provider, stop);
  } catch (const std::exception& e) {
    return test_result(std::nullopt, std::string(e.what()));
  }
  std::optional<std::string> failure;
  try {
    const std::string key = mail_key(host, provider, stop);
    const MailOptions options = read_options(host, provider, stop);
    failure = run_test(host, provider, provider.test_request(key, options), stop);
    // The fallback is tried only after a failure, and it can only improve the outcome. If the
    // account route refuses a Cloudflare token but the user route finds it active, the test
    // passes; if both fail, the first failure's text is the one reported.
    if (failure) {
      std::optional<ConnectorHttpRequest> fallback;
      try {
        fallback = provider.fallback_test_request(key, options);
      } catch (const std::exception&) {
        // A fallback that cannot be built leaves the first failure standing.
      }
      if (fallback && !run_test(host, provider, *fallback, stop)) failure.reset();
    }
  } catch (const inference::InferenceCancelled&) {
    throw;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  return test_result(domain, failure);
}

}  // namespace

// The view points into `options`, so it must not be used after they are gone. With a repeated key
// the first entry wins.
std::optional<std::string_view> mail_option(const MailOptions& options, std::string_view key) {
  for (const auto& [name, value] : options) {
    if (name == key) return std::string_view(value);
  }
  return std::nullopt;
}

// `args` matters to preview and send alone, as the test works from the settings. A name without a
// branch ends in the error below.
json::Value mail_call(ConnectorHost& host, const MailProvider& provider, std::string_view operation,
                      const json::Value& args, std::stop_token stop) {
  if (operation == "preview") return preview(host, provider, args, stop);
  if (operation == "send") return send(host, provider, args, stop);
  if (operation == "test_connection") return test_connection(host, provider, stop);
  throw MessageError(fmt::format("connect: `{}` has no operation `{}`", provider.id(), operation));
}

// Builds the error without throwing it; the caller throws. A missing reason becomes "no reason
// given", so the detail is never left out.
ConnectorError email_refusal_text(std::string_view display_name, const HttpReply& answer,
                                  const std::optional<std::string>& reason) {
  std::string detail(reason ? utf8_prefix(*reason, kReasonCut) : "no reason given");
  // The message must be formatted before `detail` is moved into the error in the return statement.
  const std::string message =
      fmt::format("{} refused the message (HTTP {}): {}", display_name, answer.status, detail);
  return ConnectorError::http(display_name, "send", answer.status, std::move(detail), message);
}

// Null stands for a body that is not JSON, such as an HTML error page. The provider can then still
// report the HTTP status instead of failing on the parse.
json::Value mail_answer_json(const HttpReply& answer) {
  try {
    return json::parse(answer.body);
  } catch (const std::exception&) {
    return json::Value(nullptr);
  }
}

// Each provider supplies its own name and value for the sign-in header; the JSON headers are the
// same for all and are set even without a body.
ConnectorHttpRequest mail_json_request(std::string method, std::string url, std::string auth_name,
                                       std::string auth_value, const json::Value* body) {
  ConnectorHttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers = {{std::move(auth_name), std::move(auth_value)},
                     {"Content-Type", "application/json"},
                     {"Accept", "application/json"}};
  // A null pointer leaves the request without a body, which differs from a body holding JSON null.
  if (body != nullptr) request.body = json::to_string(*body);
  return request;
}

}  // namespace norva::connectors
