#include "norva-connectors/src/email/mod/message.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "norva-connectors/src/spec/error.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"

namespace norva::connectors {

namespace {

constexpr size_t kLongestDomain = 253;
constexpr size_t kLongestLabel = 63;

[[noreturn]] void refuse(const std::string& message) { throw MessageError(message); }

bool is_control(uint32_t cp) noexcept { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

bool is_token_char(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_';
}

// A JSON string member that is not blank: its value (untrimmed), else none.
const json::String* present_string(const json::Value& args, std::string_view name) {
  const json::Value* value = args.is_object() ? args.find(name) : nullptr;
  if (value == nullptr || !value->is_string() || json::is_blank(value->as_string()->view())) {
    return nullptr;
  }
  return value->as_string();
}

}  // namespace

std::string check_email_domain(std::string_view text) {
  std::string_view trimmed = json::trim_unicode(text);
  while (trimmed.ends_with('.')) trimmed.remove_suffix(1);
  std::string domain(trimmed);
  for (char& c : domain) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  bool usable = domain.size() <= kLongestDomain;
  size_t labels = 0;
  for (size_t start = 0; usable;) {
    const size_t dot = domain.find('.', start);
    const std::string_view label = std::string_view(domain).substr(
        start, dot == std::string::npos ? std::string::npos : dot - start);
    ++labels;
    usable = !label.empty() && label.size() <= kLongestLabel && !label.starts_with('-') &&
             !label.ends_with('-') && std::all_of(label.begin(), label.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
             });
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (!usable || labels < 2) refuse(fmt::format("`{}` is not a domain", domain));
  return domain;
}

std::string check_email_address(std::string_view text) {
  const std::string_view address = json::trim_unicode(text);
  if (address.empty() || address.size() > kLongestAddress) {
    refuse(fmt::format("an email address is 1 to {} characters", kLongestAddress));
  }
  constexpr std::string_view kForbidden = "<>()[],;:\"\\";
  for (size_t pos = 0; pos < address.size();) {
    const uint32_t cp = json::next_code_point(address, pos);
    if (json::is_unicode_white_space(cp) || is_control(cp) ||
        (cp < 0x80 && kForbidden.find(static_cast<char>(cp)) != std::string_view::npos)) {
      refuse("an email address has no spaces, quotes, brackets or line breaks");
    }
  }
  const size_t at = address.rfind('@');
  if (at == std::string_view::npos) refuse("an email address has an @");
  if (at == 0 || address.substr(0, at).find('@') != std::string_view::npos) {
    refuse("an email address has one @, with a name before it");
  }
  return std::string(address.substr(0, at)) + "@" + check_email_domain(address.substr(at + 1));
}

std::string check_header_text(std::string_view value, std::string_view what, size_t max) {
  const std::string_view trimmed = json::trim_unicode(value);
  for (size_t pos = 0; pos < trimmed.size();) {
    if (is_control(json::next_code_point(trimmed, pos))) {
      refuse(fmt::format("the {} is one line, with no control characters", what));
    }
  }
  if (json::char_count(trimmed) > max) {
    refuse(fmt::format("the {} is at most {} characters", what, max));
  }
  return std::string(trimmed);
}

std::optional<std::string> check_email_tag(const json::Value& args, std::string_view name,
                                           size_t max) {
  const json::String* value = present_string(args, name);
  if (value == nullptr) return std::nullopt;
  const std::string_view trimmed = json::trim_unicode(value->view());
  if (trimmed.size() > max || !std::all_of(trimmed.begin(), trimmed.end(), is_token_char)) {
    refuse(fmt::format("`{}` is 1 to {} letters, digits, - or _", name, max));
  }
  return std::string(trimmed);
}

OutgoingEmail read_email_message(const json::Value& args, std::string_view sending_domain) {
  OutgoingEmail message;
  const json::Value* to = args.is_object() ? args.find("to") : nullptr;
  std::vector<std::string_view> given;
  if (to != nullptr && to->is_string()) {
    given.push_back(to->as_string()->view());
  } else if (to != nullptr && to->is_array()) {
    for (const json::Value& item : *to->as_array()) {
      if (!item.is_string()) refuse("`to` is a list of addresses");
      given.push_back(item.as_string()->view());
    }
  } else {
    refuse("provide `to`: an address, or a list of them");
  }
  for (std::string_view address : given) {
    std::string normal;
    try {
      normal = check_email_address(address);
    } catch (const MessageError& e) {
      refuse(fmt::format("`to`: {}", e.what()));
    }
    if (std::find(message.to.begin(), message.to.end(), normal) == message.to.end()) {
      message.to.push_back(std::move(normal));
    }
  }
  if (message.to.empty() || message.to.size() > kMostRecipients) {
    refuse(fmt::format("a message is to 1 to {} addresses", kMostRecipients));
  }

  const json::String* from = present_string(args, "from");
  if (from == nullptr) refuse("provide `from`");
  try {
    message.from = check_email_address(from->view());
  } catch (const MessageError& e) {
    refuse(fmt::format("`from`: {}", e.what()));
  }
  if (std::string_view(message.from).substr(message.from.rfind('@') + 1) != sending_domain) {
    refuse(fmt::format(
        "`from` must be an address at {}, the domain this provider is set up to send from",
        sending_domain));
  }
  if (const json::String* name = present_string(args, "from_name")) {
    message.from_name = check_header_text(name->view(), "sender's name", 100);
  }
  if (const json::String* reply_to = present_string(args, "reply_to")) {
    try {
      message.reply_to = check_email_address(reply_to->view());
    } catch (const MessageError& e) {
      refuse(fmt::format("`reply_to`: {}", e.what()));
    }
  }
  const json::String* subject = present_string(args, "subject");
  if (subject == nullptr) refuse("provide `subject`");
  message.subject = check_header_text(subject->view(), "subject", 200);
  const json::String* text = present_string(args, "text");
  if (text == nullptr) refuse("provide `text`: every message has a plain-text body");
  message.text = text->str();
  if (const json::String* html = present_string(args, "html")) message.html = html->str();
  if (message.text.size() + (message.html ? message.html->size() : 0) > kLargestBodies) {
    refuse(fmt::format("a message's text and HTML come to at most {} KB", kLargestBodies / 1024));
  }
  message.tag = check_email_tag(args, "tag", 40);
  message.key = check_email_tag(args, "key", 64);
  return message;
}

}  // namespace norva::connectors
