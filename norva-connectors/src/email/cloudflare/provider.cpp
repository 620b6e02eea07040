/*
 * Sends mail and tests the API token through Cloudflare's HTTP API, as one MailProvider for the
 * shared mail flow. The class only builds requests and judges answers; the flow reads the
 * settings, does the sending and calls back with the reply. Requests under an account take the
 * checked account ID into their URL, so a bad ID throws before a request exists. Answers are
 * parsed into a JSON envelope, from which the success marks and the refusal reasons are read. The
 * provider holds no state, so one shared instance serves all callers.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <vector>

#include "norva-connectors/src/email/mod/providers.hpp"
#include "norva-connectors/src/support/http/addresses.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"

namespace norva::connectors {

namespace {

constexpr std::string_view kAccountKey = "cloudflare_email_account_id";
// The flow reads the settings named here into MailOptions, and check_cloudflare_account_id looks
// its value up under the same key. A further option must be added here, or the flow will not read
// it.
constexpr std::string_view kOptionKeys[] = {kAccountKey};

bool is_success(uint16_t status) noexcept { return status >= 200 && status <= 299; }

std::string accounts_base() { return fmt::format("{}/accounts", kCloudflareEmailApiBase); }

// A null pointer, a value of another type and an empty array all give false, so a member that is
// absent can be passed straight from find().
bool non_empty_array(const json::Value* value) {
  return value != nullptr && value->is_array() && !value->as_array()->empty();
}

// Optional parts that are not set are left out of the body instead of being sent as null. The
// recipients form an array even when there is only one.
json::Value send_body(const OutgoingEmail& message) {
  json::Value::Array to;
  for (const std::string& address : message.to) to.emplace_back(address);
  json::Value::Object from;
  // The sender is an object, not plain text, so that the display name can travel beside the
  // address when there is one.
  from.insert_or_assign("address", json::Value(message.from));
  if (message.from_name) from.insert_or_assign("name", json::Value(*message.from_name));
  json::Value::Object headers;
  headers.insert_or_assign("Auto-Submitted", json::Value("auto-generated"));
  if (message.tag) headers.insert_or_assign("X-Message-Tag", json::Value(*message.tag));
  if (message.key) headers.insert_or_assign("X-Message-Key", json::Value(*message.key));
  json::Value::Object body;
  body.insert_or_assign("to", json::Value(std::move(to)));
  body.insert_or_assign("from", json::Value(std::move(from)));
  body.insert_or_assign("subject", json::Value(message.subject));
  body.insert_or_assign("text", json::Value(message.text));
  body.insert_or_assign("headers", json::Value(std::move(headers)));
  if (message.html) body.insert_or_assign("html", json::Value(*message.html));
  if (message.reply_to) body.insert_or_assign("reply_to", json::Value(*message.reply_to));
  return json::Value(std::move(body));
}

// The flow's preview passes an empty key, which leaves the header as "Bearer " with nothing after
// it. That does not matter there, since the request is not sent. `body` may be null, as it is for
// the GET requests.
ConnectorHttpRequest request(std::string method, std::string url, std::string_view key,
                             const json::Value* body) {
  return mail_json_request(std::move(method), std::move(url), "Authorization",
                           "Bearer " + std::string(key), body);
}

class CloudflareEmailProvider final : public MailProvider {
 public:
  std::string_view id() const noexcept override { return "cloudflare-email"; }
  std::string_view display_name() const noexcept override { return "Cloudflare Email"; }
  std::string_view domain_key() const noexcept override {
    return "cloudflare_email_sending_domain";
  }
  std::string_view key_key() const noexcept override { return "cloudflare_email_api_token"; }
  std::span<const std::string_view> option_keys() const noexcept override { return kOptionKeys; }

  ConnectorHttpRequest send_request(const OutgoingEmail& message, std::string_view key,
                                    const MailOptions& options) const override {
    // The check throws when the ID is missing or malformed. As the flow's preview also calls this
    // method, a preview needs a valid account ID even though it needs no token.
    const std::string account = check_cloudflare_account_id(options);
    const json::Value body = send_body(message);
    return request("POST", fmt::format("{}/{}/email/sending/send", accounts_base(), account), key,
                   &body);
  }
  // Asks under the account first. When this test fails, the flow tries fallback_test_request,
  // which asks under the user instead, so a token that only the user route accepts can still pass.
  ConnectorHttpRequest test_request(std::string_view key,
                                    const MailOptions& options) const override {
    const std::string account = check_cloudflare_account_id(options);
    return request("GET", fmt::format("{}/{}/tokens/verify", accounts_base(), account), key,
                   nullptr);
  }
  // The user route has no account in its path, so the options are not needed and no ID check can
  // throw here.
  std::optional<ConnectorHttpRequest> fallback_test_request(std::string_view key,
                                                            const MailOptions&) const override {
    return request("GET", fmt::format("{}/user/tokens/verify", kCloudflareEmailApiBase), key,
                   nullptr);
  }
  // Returns none when the token passes, else the text of the failure. A 2xx status alone is not
  // enough: the result must also say "active". A 200 whose status is "disabled" gives "the token
  // is disabled, not active".
  std::optional<std::string> check_test(const HttpReply& answer) const override {
    const json::Value envelope = mail_answer_json(answer);
    if (!is_success(answer.status)) {
      return fmt::format("Cloudflare refused the token (HTTP {}): {}", answer.status,
                         cloudflare_error_reason(envelope).value_or("no reason given"));
    }
    // A body that was not JSON arrives here as null. Testing for an object before each find() lets
    // it fall through to the "unknown status" text.
    const json::Value* result = envelope.is_object() ? envelope.find("result") : nullptr;
    const json::Value* status =
        result != nullptr && result->is_object() ? result->find("status") : nullptr;
    if (status != nullptr && status->is_string()) {
      if (status->as_string()->view() == "active") return std::nullopt;
      return fmt::format("the token is {}, not active", status->as_string()->view());
    }
    return std::string("the token is of an unknown status, not active");
  }
  std::optional<std::string> read_send_answer(const HttpReply& answer) const override {
    const json::Value envelope = mail_answer_json(answer);
    const json::Value* success = envelope.is_object() ? envelope.find("success") : nullptr;
    // The HTTP status and the envelope must both report success. A 200 with `success` false or
    // absent is thrown as a refusal, with Cloudflare's own reasons when it gave some.
    if (!is_success(answer.status) || success == nullptr ||
        success->as_bool() != std::optional<bool>(true)) {
      throw email_refusal_text(display_name(), answer, cloudflare_error_reason(envelope));
    }
    // find() needs no object test here: `success` was found above, so the envelope is an object.
    const json::Value* result = envelope.find("result");
    // Only a total loss is an error. With one address bounced and another delivered or queued, the
    // send counts as done, because throwing would invite a repeat to people who already have the
    // message.
    if (result != nullptr && result->is_object() &&
        non_empty_array(result->find("permanent_bounces")) &&
        !non_empty_array(result->find("delivered")) && !non_empty_array(result->find("queued"))) {
      throw MessageError(
          "Cloudflare Email took the message, but every recipient bounced permanently");
    }
    // No message ID is taken from the answer, so the flow reports `message_id` as null.
    return std::nullopt;
  }
};

}  // namespace

// Returns the ID trimmed and in lower case, ready to be put into a URL path. A missing or blank
// setting is a NotConfigured error, while a malformed one is a MessageError.
std::string check_cloudflare_account_id(const MailOptions& options) {
  const std::optional<std::string_view> stored = mail_option(options, kAccountKey);
  if (!stored || json::is_blank(*stored)) {
    throw ConnectorError::not_configured(
        "cloudflare-email",
        fmt::format("Cloudflare Email is not set up: `{}` is missing in Connected Systems.",
                    kAccountKey));
  }
  // White space is trimmed before the length is measured, so 32 digits pasted with a trailing
  // newline pass, while 31 or 33 digits do not.
  std::string id(json::trim_unicode(*stored));
  bool usable = id.size() == 32;
  for (char& c : id) {
    // Upper case is folded in place before the digit test, so "AB12..." is accepted and returned
    // as "ab12...". Any other character, a hyphen for example, makes the ID unusable.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    usable = usable && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
  }
  if (!usable) {
    throw MessageError(fmt::format("`{}` is a Cloudflare account ID: 32 hex digits", kAccountKey));
  }
  return id;
}

// Joins the messages of the `errors` list into one text. An entry "Bad token" with code 1000 and
// an entry "No access" without a code give "Bad token (error 1000); No access".
std::optional<std::string> cloudflare_error_reason(const json::Value& envelope) {
  const json::Value* errors = envelope.is_object() ? envelope.find("errors") : nullptr;
  if (errors == nullptr || !errors->is_array()) return std::nullopt;
  std::vector<std::string> texts;
  for (const json::Value& error : *errors->as_array()) {
    const json::Value* message = error.is_object() ? error.find("message") : nullptr;
    if (message == nullptr || !message->is_string()) continue;
    const json::Value* code = error.find("code");
    // A code that is not a number is dropped and the message is kept alone.
    const std::optional<int64_t> number =
        code != nullptr && code->is_number() ? code->as_i64() : std::nullopt;
    texts.push_back(number ? fmt::format("{} (error {})", message->as_string()->view(), *number)
                           : message->as_string()->str());
  }
  // None instead of an empty text lets the callers put "no reason given" in its place.
  if (texts.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(texts, "; "));
}

const MailProvider& cloudflare_email_provider() {
  static const NoDestructor<CloudflareEmailProvider> provider;
  return *provider;
}

}  // namespace norva::connectors
