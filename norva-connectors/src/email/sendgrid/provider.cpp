/*
 * Builds SendGrid v3 requests for sending mail and testing a key, and reads the answers. A send
 * goes from send_body through sendgrid_request to the mail sender, and its answer comes back
 * through sendgrid_result, which throws on a refusal; a key test goes out as a GET and comes back
 * through sendgrid_check_key, which returns the problem as text. Both requests take their base
 * address from sendgrid_base_url, so the region option moves them together. The provider class
 * holds no state and hands its work to the free functions below it.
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

// Has static storage, so the span that option_keys() hands out stays valid after the call.
constexpr std::string_view kOptionKeys[] = {"sendgrid_region"};

bool is_success(uint16_t status) noexcept { return status >= 200 && status <= 299; }

// Gives {"email": address}, the shape shared by recipients, sender and reply address.
json::Value email_object(std::string_view address) {
  json::Value::Object object;
  object.insert_or_assign("email", json::Value(address));
  return json::Value(std::move(object));
}

json::Value enabled(bool on) {
  json::Value::Object object;
  object.insert_or_assign("enable", json::Value(on));
  return json::Value(std::move(object));
}

// Optional members are left out when unset, not sent as null. All recipients go into one
// personalization, which makes a single message whose recipients see each other in the To line.
json::Value send_body(const OutgoingEmail& message) {
  json::Value::Array to;
  for (const std::string& address : message.to) to.push_back(email_object(address));
  json::Value::Object personalization;
  personalization.insert_or_assign("to", json::Value(std::move(to)));
  json::Value::Array personalizations;
  personalizations.push_back(json::Value(std::move(personalization)));

  json::Value::Object body;
  body.insert_or_assign("personalizations", json::Value(std::move(personalizations)));
  // Kept as a mutable value so that the display name can be added to the same object before it is
  // moved into the body.
  json::Value from = email_object(message.from);
  if (message.from_name)
    from.as_object()->insert_or_assign("name", json::Value(*message.from_name));
  body.insert_or_assign("from", std::move(from));
  if (message.reply_to) body.insert_or_assign("reply_to", email_object(*message.reply_to));
  body.insert_or_assign("subject", json::Value(message.subject));
  // SendGrid wants text/plain ahead of text/html, so the order of this list matters. The null
  // pointer marks the plain part, which takes message.text and is present in every body.
  json::Value::Array content;
  for (const auto& [type, value] :
       {std::pair<std::string_view, const std::optional<std::string>*>{"text/plain", nullptr},
        std::pair<std::string_view, const std::optional<std::string>*>{"text/html",
                                                                       &message.html}}) {
    // Drops the HTML part when message.html is unset; an HTML string that is set but empty still
    // makes a part.
    if (value != nullptr && !*value) continue;
    json::Value::Object part;
    part.insert_or_assign("type", json::Value(type));
    part.insert_or_assign("value", json::Value(value != nullptr ? **value : message.text));
    content.push_back(json::Value(std::move(part)));
  }
  body.insert_or_assign("content", json::Value(std::move(content)));
  // Tracking is switched off in each message, which overrides the account's own settings: click
  // tracking would rewrite links, open tracking would add an image, and subscription tracking
  // would append an unsubscribe text.
  json::Value::Object click;
  click.insert_or_assign("enable", json::Value(false));
  click.insert_or_assign("enable_text", json::Value(false));
  json::Value::Object tracking;
  tracking.insert_or_assign("click_tracking", json::Value(std::move(click)));
  tracking.insert_or_assign("open_tracking", enabled(false));
  tracking.insert_or_assign("subscription_tracking", enabled(false));
  body.insert_or_assign("tracking_settings", json::Value(std::move(tracking)));
  if (message.tag) {
    json::Value::Array categories;
    categories.emplace_back(*message.tag);
    body.insert_or_assign("categories", json::Value(std::move(categories)));
  }
  // custom_args come back in SendGrid's event data, so the message key can be matched there.
  if (message.key) {
    json::Value::Object custom;
    custom.insert_or_assign("key", json::Value(*message.key));
    body.insert_or_assign("custom_args", json::Value(std::move(custom)));
  }
  return json::Value(std::move(body));
}

class SendGridProvider final : public MailProvider {
 public:
  std::string_view id() const noexcept override { return "sendgrid"; }
  std::string_view display_name() const noexcept override { return "SendGrid (Twilio)"; }
  std::string_view domain_key() const noexcept override { return "sendgrid_sending_domain"; }
  std::string_view key_key() const noexcept override { return "sendgrid_api_key"; }
  std::span<const std::string_view> option_keys() const noexcept override { return kOptionKeys; }

  ConnectorHttpRequest send_request(const OutgoingEmail& message, std::string_view key,
                                    const MailOptions& options) const override {
    // Must outlive the call below, which takes the body by pointer.
    const json::Value body = send_body(message);
    return sendgrid_request("POST", std::string(sendgrid_base_url(options)) + "/v3/mail/send", key,
                            &body);
  }
  ConnectorHttpRequest test_request(std::string_view key,
                                    const MailOptions& options) const override {
    // The scopes listing sends no mail, and its answer shows what the key may do, which
    // sendgrid_check_key reads.
    return sendgrid_request("GET", std::string(sendgrid_base_url(options)) + "/v3/scopes", key,
                            nullptr);
  }
  std::optional<std::string> check_test(const HttpReply& answer) const override {
    return sendgrid_check_key(answer);
  }
  std::optional<std::string> read_send_answer(const HttpReply& answer) const override {
    return sendgrid_result(answer);
  }
};

}  // namespace

// Picks the EU base only for the two letters "eu" in either case after trimming: " EU " selects
// it, while "europe", a blank value or an absent option gives the default base.
std::string_view sendgrid_base_url(const MailOptions& options) {
  const std::optional<std::string_view> region = mail_option(options, "sendgrid_region");
  if (region) {
    const std::string_view trimmed = json::trim_unicode(*region);
    if (trimmed.size() == 2 && (trimmed[0] == 'e' || trimmed[0] == 'E') &&
        (trimmed[1] == 'u' || trimmed[1] == 'U')) {
      return kSendGridEuApiBase;
    }
  }
  return kSendGridApiBase;
}

// A null `body` means a request without one, as the key test uses.
ConnectorHttpRequest sendgrid_request(std::string method, std::string url, std::string_view key,
                                      const json::Value* body) {
  return mail_json_request(std::move(method), std::move(url), "Authorization",
                           "Bearer " + std::string(key), body);
}

// Joins the string `message` members of the `errors` array, so two errors "a" and "b" read "a; b".
// Entries of another shape are skipped, and none is returned when no message is left, which lets
// each caller choose its own fallback.
std::optional<std::string> sendgrid_error_text(const HttpReply& answer) {
  const json::Value body = mail_answer_json(answer);
  const json::Value* errors = body.is_object() ? body.find("errors") : nullptr;
  if (errors == nullptr || !errors->is_array()) return std::nullopt;
  // These views point into `body`, so the join has to happen before it goes out of scope.
  std::vector<std::string_view> messages;
  for (const json::Value& error : *errors->as_array()) {
    const json::Value* message = error.is_object() ? error.find("message") : nullptr;
    if (message != nullptr && message->is_string())
      messages.push_back(message->as_string()->view());
  }
  if (messages.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(messages, "; "));
}

// None means the key can send mail; otherwise the text says what is wrong. Unlike sendgrid_result,
// a refusal status is returned here and not thrown.
std::optional<std::string> sendgrid_check_key(const HttpReply& answer) {
  if (!is_success(answer.status)) {
    return fmt::format("SendGrid refused the key (HTTP {}): {}", answer.status,
                       sendgrid_error_text(answer).value_or("no reason given"));
  }
  // A success status proves only that the key is valid. A restricted key can answer 200 without
  // the "mail.send" scope, so the list itself is searched; an answer with no readable list counts
  // as lacking it.
  const json::Value body = mail_answer_json(answer);
  const json::Value* scopes = body.is_object() ? body.find("scopes") : nullptr;
  if (scopes != nullptr && scopes->is_array()) {
    for (const json::Value& scope : *scopes->as_array()) {
      if (scope.is_string() && scope.as_string()->view() == "mail.send") return std::nullopt;
    }
  }
  return std::string("the key works but lacks the Mail Send permission");
}

// The return value is none on any 2xx status, and any other status leaves by exception with
// SendGrid's own messages when there are some.
std::optional<std::string> sendgrid_result(const HttpReply& answer) {
  if (is_success(answer.status)) return std::nullopt;
  throw email_refusal_text("SendGrid (Twilio)", answer, sendgrid_error_text(answer));
}

// One shared instance for the whole process, built on first use and not destroyed at exit, so
// references to it stay valid during shutdown.
const MailProvider& sendgrid_provider() {
  static const NoDestructor<SendGridProvider> provider;
  return *provider;
}

}  // namespace norva::connectors
