#include "norva-inference/src/redaction.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "norva-crypto/src/encoding.hpp"
#include "norva-inference/src/url_text.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"
#include "norva-platform/src/ascii_case.hpp"
#include "norva-platform/src/markup_text.hpp"

namespace norva::inference {

namespace {

constexpr size_t kShortest = 8;
constexpr std::string_view kReplacement = "[redacted]";

bool is_alnum(char c) noexcept { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool is_name_char(char c) noexcept {
  return is_alnum(c) || c == '_' || c == '-' || c == '.' || c == ':';
}
char lower(char c) noexcept {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

// The words of a name, in lower case: split at characters other than letters and digits, and
// where a lower-case letter meets an upper-case one.
std::vector<std::string> name_words(std::string_view name) {
  std::vector<std::string> words;
  std::string word;
  char previous = 0;
  for (const char c : name) {
    const bool starts_word = std::isupper(static_cast<unsigned char>(c)) != 0 &&
                             std::islower(static_cast<unsigned char>(previous)) != 0;
    if (!is_alnum(c) || starts_word) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    }
    if (is_alnum(c)) word += lower(c);
    previous = c;
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

template <size_t N>
bool any_word_of(const std::vector<std::string>& words,
                 const std::array<std::string_view, N>& list) noexcept {
  return std::any_of(words.begin(), words.end(), [&](const std::string& w) {
    return std::find(list.begin(), list.end(), w) != list.end();
  });
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 &&
               hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Every string within `value`.
void collect_strings(const json::Value& value, Redaction& into) {
  if (const json::String* s = value.as_string()) {
    into.add_secret(*s);
  } else if (const json::Array* items = value.as_array()) {
    for (const json::Value& item : *items) collect_strings(item, into);
  } else if (const json::Value::Object* members = value.as_object()) {
    for (const json::Member& member : *members) collect_strings(member.second, into);
  }
}

// The strings of the members named as secrets, at any depth.
void collect_secret_members(const json::Value& value, Redaction& into) {
  if (const json::Array* items = value.as_array()) {
    for (const json::Value& item : *items) collect_secret_members(item, into);
  } else if (const json::Value::Object* members = value.as_object()) {
    for (const json::Member& member : *members) {
      if (is_secret_field_name(member.first)) {
        collect_strings(member.second, into);
      } else {
        collect_secret_members(member.second, into);
      }
    }
  }
}

// The name that ends just before `end` (white space before `end` skipped).
std::string_view name_before(std::string_view text, size_t end) {
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  size_t start = end;
  while (start > 0 && is_name_char(text[start - 1])) --start;
  return text.substr(start, end - start);
}

}  // namespace

bool is_secret_header_name(std::string_view name) noexcept {
  static constexpr std::array<std::string_view, 15> kWords = {
      "key",  "apikey",        "appkey",  "token",     "secret", "password",   "passwd",     "pwd",
      "auth", "authorization", "session", "signature", "cookie", "credential", "credentials"};
  try {
    return any_word_of(name_words(name), kWords);
  } catch (...) {
    return true;
  }
}

bool is_secret_field_name(std::string_view name) noexcept {
  static constexpr std::array<std::string_view, 12> kWords = {
      "password",  "passwd", "pwd",        "passphrase",  "secret", "token",
      "signature", "sig",    "credential", "credentials", "apikey", "appkey"};
  static constexpr std::array<std::string_view, 9> kKeyKinds = {
      "api", "app", "access", "private", "secret", "client", "account", "subscription", "signing"};
  try {
    const std::vector<std::string> words = name_words(name);
    if (any_word_of(words, kWords)) return true;
    for (size_t i = 1; i < words.size(); ++i) {
      if (words[i] == "key" &&
          std::find(kKeyKinds.begin(), kKeyKinds.end(), words[i - 1]) != kKeyKinds.end())
        return true;
    }
    return false;
  } catch (...) {
    return true;
  }
}

void Redaction::add_secret(std::string_view value) {
  if (value.size() < kShortest) return;
  std::string json_form;
  json::append_json_string(json_form, value);
  const std::string forms[] = {std::string(value), json_form.substr(1, json_form.size() - 2),
                               platform::escape_markup(value), encode_query_value(value)};
  for (const std::string& form : forms) {
    if (std::find(secrets_.begin(), secrets_.end(), form) != secrets_.end()) continue;
    const auto at = std::find_if(secrets_.begin(), secrets_.end(),
                                 [&](const std::string& s) { return s.size() < form.size(); });
    secrets_.insert(at, form);
  }
}

void Redaction::add_form(std::string_view value) {
  add_secret(value);
  add_secret(percent_decode(value));
}

void Redaction::add_header(std::string_view name, std::string_view value, bool marked_secret) {
  if (!marked_secret && !is_secret_header_name(name)) return;
  add_secret(value);
  // "{scheme} {credential}": the credential alone, and a Basic credential's password.
  const size_t space = value.find(' ');
  if (space == std::string_view::npos || space == 0) return;
  const std::string_view scheme = value.substr(0, space);
  if (!std::all_of(scheme.begin(), scheme.end(), is_alnum)) return;
  std::string_view credential = value.substr(space + 1);
  while (credential.starts_with(' ')) credential.remove_prefix(1);
  add_secret(credential);
  if (!platform::ascii_iequal(scheme, "basic")) return;
  try {
    const std::vector<uint8_t> bytes = crypto::base64_decode(credential);
    const std::string login(bytes.begin(), bytes.end());
    add_secret(login);
    if (const size_t colon = login.find(':'); colon != std::string::npos)
      add_secret(std::string_view(login).substr(colon + 1));
  } catch (const std::exception&) {
  }
}

void Redaction::add_url(std::string_view url) {
  const size_t scheme_end = url.find("://");
  if (scheme_end != std::string_view::npos) {
    const std::string_view rest = url.substr(scheme_end + 3);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
      const std::string_view user_info = authority.substr(0, at);
      if (const size_t colon = user_info.find(':'); colon != std::string_view::npos)
        add_form(user_info.substr(colon + 1));
    }
  }
  const size_t question = url.find('?');
  if (question == std::string_view::npos) return;
  std::string_view query = url.substr(question + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const size_t equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    if (is_secret_field_name(percent_decode(pair.substr(0, equals))))
      add_form(pair.substr(equals + 1));
  }
}

void Redaction::add_body(std::string_view body) {
  if (body.size() > kLargestSearchedBody) return;
  const size_t first = body.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return;
  if (body[first] == '{' || body[first] == '[') {
    try {
      collect_secret_members(json::parse(body), *this);
      return;
    } catch (const std::exception&) {
      // Not JSON after all: read it as text.
    }
  }
  // name=value: form fields and XML attributes.
  for (size_t equals = body.find('='); equals != std::string_view::npos;
       equals = body.find('=', equals + 1)) {
    if (!is_secret_field_name(name_before(body, equals))) continue;
    size_t at = equals + 1;
    while (at < body.size() && (body[at] == ' ' || body[at] == '\t')) ++at;
    if (at < body.size() && (body[at] == '"' || body[at] == '\'')) {
      const size_t close = body.find(body[at], at + 1);
      if (close == std::string_view::npos) continue;
      const std::string_view raw = body.substr(at + 1, close - at - 1);
      add_secret(raw);
      add_secret(platform::unescape_markup(raw));
    } else {
      const size_t end = body.find_first_of("& \t\r\n;\"'<>", at);
      add_form(body.substr(at, end == std::string_view::npos ? end : end - at));
    }
  }
  // <name>value</name>: the text of XML elements.
  for (size_t open = body.find('<'); open != std::string_view::npos;
       open = body.find('<', open + 1)) {
    size_t end = open + 1;
    while (end < body.size() && is_name_char(body[end])) ++end;
    if (!is_secret_field_name(body.substr(open + 1, end - open - 1))) continue;
    const size_t close = body.find('>', end);
    if (close == std::string_view::npos || body[close - 1] == '/') continue;
    const size_t text_end = body.find('<', close + 1);
    if (text_end == std::string_view::npos) continue;
    const std::string_view raw = body.substr(close + 1, text_end - close - 1);
    add_secret(raw);
    add_secret(platform::unescape_markup(raw));
  }
}

std::string Redaction::apply(std::string text) const {
  for (const std::string& secret : secrets_) {
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
      text.replace(at, secret.size(), kReplacement);
      at += kReplacement.size();
    }
  }
  return text;
}

std::string Redaction::apply_to_head(std::string text) const {
  text = apply(std::move(text));
  // The longest end of the text that begins a secret without holding all of it.
  size_t piece = 0;
  for (const std::string& secret : secrets_) {
    for (size_t length = std::min(secret.size() - 1, text.size()); length > piece; --length) {
      if (std::string_view(text).ends_with(std::string_view(secret).substr(0, length))) {
        piece = length;
        break;
      }
    }
  }
  text.resize(text.size() - piece);
  return text;
}

}  // namespace norva::inference
