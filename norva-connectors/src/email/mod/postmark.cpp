#include <fmt/format.h>
#include <fmt/ranges.h>

#include "norva-connectors/src/email/mod/providers.hpp"
#include "norva-connectors/src/support/http/addresses.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/value.hpp"

namespace norva::connectors {

namespace {

constexpr std::string_view kOptionKeys[] = {"postmark_message_stream"};

bool is_success(uint16_t status) noexcept { return status >= 200 && status <= 299; }

std::string quoted_name(std::string_view name) {
  std::string doubled;
  for (const char c : name) {
    if (c == '\\') doubled += '\\';
    doubled += c;
  }
  std::string quoted = "\"";
  for (const char c : doubled) {
    if (c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

json::Value send_body(const OutgoingEmail& message, const MailOptions& options) {
  json::Value::Object body;
  body.insert_or_assign(
      "From",
      json::Value(message.from_name
                      ? fmt::format("{} <{}>", quoted_name(*message.from_name), message.from)
                      : message.from));
  body.insert_or_assign("To", json::Value(fmt::format("{}", fmt::join(message.to, ", "))));
  body.insert_or_assign("Subject", json::Value(message.subject));
  body.insert_or_assign("TextBody", json::Value(message.text));
  if (message.html) body.insert_or_assign("HtmlBody", json::Value(*message.html));
  if (message.reply_to) body.insert_or_assign("ReplyTo", json::Value(*message.reply_to));
  if (message.tag) body.insert_or_assign("Tag", json::Value(*message.tag));
  if (message.key) {
    json::Value::Object metadata;
    metadata.insert_or_assign("key", json::Value(*message.key));
    body.insert_or_assign("Metadata", json::Value(std::move(metadata)));
  }
  const std::optional<std::string_view> stream = mail_option(options, "postmark_message_stream");
  body.insert_or_assign("MessageStream", json::Value(stream.value_or("outbound")));
  body.insert_or_assign("TrackOpens", json::Value(false));
  body.insert_or_assign("TrackLinks", json::Value("None"));
  return json::Value(std::move(body));
}

class PostmarkProvider final : public MailProvider {
 public:
  std::string_view id() const noexcept override { return "postmark"; }
  std::string_view display_name() const noexcept override { return "Postmark"; }
  std::string_view domain_key() const noexcept override { return "postmark_sending_domain"; }
  std::string_view key_key() const noexcept override { return "postmark_server_token"; }
  std::span<const std::string_view> option_keys() const noexcept override { return kOptionKeys; }

  ConnectorHttpRequest send_request(const OutgoingEmail& message, std::string_view key,
                                    const MailOptions& options) const override {
    const json::Value body = send_body(message, options);
    return postmark_request("POST", "/email", key, &body);
  }
  ConnectorHttpRequest test_request(std::string_view key, const MailOptions&) const override {
    return postmark_request("GET", "/server", key, nullptr);
  }
  std::optional<std::string> check_test(const HttpReply& answer) const override {
    return postmark_check_token(answer);
  }
  std::optional<std::string> read_send_answer(const HttpReply& answer) const override {
    return postmark_result(answer);
  }
};

}  // namespace

ConnectorHttpRequest postmark_request(std::string method, std::string_view path,
                                      std::string_view token, const json::Value* body) {
  return mail_json_request(std::move(method), std::string(kPostmarkApiBase) + std::string(path),
                           "X-Postmark-Server-Token", std::string(token), body);
}

std::optional<std::string> postmark_error_text(const json::Value& body) {
  const json::Value* message = body.is_object() ? body.find("Message") : nullptr;
  if (message == nullptr || !message->is_string()) return std::nullopt;
  const json::Value* code = body.find("ErrorCode");
  if (code != nullptr && code->is_number() && code->kept_number_text().empty()) {
    if (const std::optional<int64_t> number = code->as_i64()) {
      return fmt::format("{} (error {})", message->as_string()->view(), *number);
    }
  }
  return message->as_string()->str();
}

std::optional<std::string> postmark_check_token(const HttpReply& answer) {
  if (is_success(answer.status)) return std::nullopt;
  return fmt::format("Postmark refused the token (HTTP {}): {}", answer.status,
                     postmark_error_text(mail_answer_json(answer)).value_or("no reason given"));
}

std::optional<std::string> postmark_result(const HttpReply& answer) {
  const json::Value body = mail_answer_json(answer);
  const json::Value* code = body.is_object() ? body.find("ErrorCode") : nullptr;
  if (is_success(answer.status) && code != nullptr && code->kept_number_text().empty() &&
      code->as_i64() == std::optional<int64_t>(0)) {
    const json::Value* id = body.find("MessageID");
    if (id != nullptr && id->is_string()) return id->as_string()->str();
    return std::nullopt;
  }
  throw email_refusal_text("Postmark", answer, postmark_error_text(body));
}

const MailProvider& postmark_provider() {
  static const NoDestructor<PostmarkProvider> provider;
  return *provider;
}

}  // namespace norva::connectors
