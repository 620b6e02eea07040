// libFuzzer target for the redaction of what peers say back: a secret written by any JSON, XML
// or percent encoder does not survive into a caller's text.
//
// The input picks a reader (a JSON document's string, an XML element's text, a percent-encoded
// form value, or text that no reader decodes), a secret, and text before and after it; each
// character of the whole is written in a spelling the input picks (as it is, a JSON escape, an
// XML reference, percent-encoded), and each character of that spelling again in one of the
// reader's own encoding (for text that no reader decodes, of any). The redaction of the request
// that sent the secret runs on the document; the reader decodes what is left, and the text it
// hands on must not hold the secret as it is nor in any spelling (the text decoded once more by
// each decoder, and twice for text no reader decoded). A JSON document that read before the
// redaction reads after it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "norva-inference/src/redaction.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"

using namespace norva;

namespace {

// The characters secrets and their surroundings are made of: letters, digits, every sign the
// spellings use, white space, and characters of two, three and four bytes.
constexpr uint32_t kAlphabet[] = {'a', 'b', 'c', 'X',  'Y',  'u',  'x',    '0',    '1',
                                  '9', 'A', 'F', '-',  '_',  '.',  '/',    '+',    '?',
                                  '&', '<', '>', '"',  '\'', '\\', '%',    '#',    ';',
                                  ' ', '=', ':', '\n', '\t', 0xE4, 0x20AC, 0x1F600};
constexpr size_t kLetters = sizeof(kAlphabet) / sizeof(kAlphabet[0]);

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

std::string utf8(uint32_t cp) {
  std::string out;
  json::append_utf8(out, cp);
  return out;
}

std::string hex(uint32_t value, size_t width, bool upper) {
  static constexpr char kLower[] = "0123456789abcdef";
  static constexpr char kUpper[] = "0123456789ABCDEF";
  std::string out;
  do {
    out.insert(out.begin(), (upper ? kUpper : kLower)[value % 16]);
    value /= 16;
  } while (value != 0);
  while (out.size() < width) out.insert(out.begin(), '0');
  return out;
}

enum class Family { Any, Json, Xml, Percent };

// `cp` in the spelling that `choice` names, of `family`; `raw_ok` tells whether the character
// may stand as it is.
std::string spell(uint32_t cp, uint8_t choice, Family family, bool raw_ok) {
  static constexpr int kJson[] = {1, 2, 3};
  static constexpr int kXml[] = {4, 5, 6, 7};
  static constexpr int kPercent[] = {8, 9, 10};
  int kind = choice % 11;
  if (family == Family::Json) kind = kJson[choice % 3];
  if (family == Family::Xml) kind = kXml[choice % 4];
  if (family == Family::Percent) kind = kPercent[choice % 3];
  if (family != Family::Any && raw_ok && choice % 5 == 0) kind = 0;
  if (kind == 0 && !raw_ok) kind = family == Family::Xml ? 4 : family == Family::Percent ? 8 : 1;
  const bool upper = (choice / 11) % 2 == 1;
  switch (kind) {
    case 0: return utf8(cp);
    case 1:
    case 2: {
      if (cp < 0x10000) return "\\u" + hex(cp, 4, kind == 2);
      const uint32_t v = cp - 0x10000;
      return "\\u" + hex(0xD800 + (v >> 10), 4, upper) + "\\u" +
             hex(0xDC00 + (v & 0x3FF), 4, upper);
    }
    case 3:
      switch (cp) {
        case '"': return "\\\"";
        case '\\': return "\\\\";
        case '/': return "\\/";
        case '\n': return "\\n";
        case '\t': return "\\t";
        default: return "\\u" + hex(cp < 0x10000 ? cp : 0xFFFD, 4, upper);
      }
    case 4: return "&#" + std::string((choice / 22) % 3, '0') + std::to_string(cp) + ";";
    case 5: return "&#x" + hex(cp, 1 + (choice / 22) % 3, upper) + ";";
    case 6: return "&#X" + hex(cp, 1, upper) + ";";
    case 7:
      switch (cp) {
        case '&': return "&amp;";
        case '<': return "&lt;";
        case '>': return "&gt;";
        case '"': return "&quot;";
        case '\'': return "&apos;";
        default: return "&#" + std::to_string(cp) + ";";
      }
    default: {
      if (cp == ' ' && kind == 10) return "+";
      std::string out;
      for (const char byte : utf8(cp)) out += "%" + hex(static_cast<unsigned char>(byte), 2, upper);
      return out;
    }
  }
}

// Whether a reader of `family` takes the character as it stands.
bool legal_raw(uint32_t cp, Family family) {
  switch (family) {
    case Family::Json: return cp >= 0x20 && cp != '"' && cp != '\\';
    case Family::Xml: return cp != '<' && cp != '&';
    case Family::Percent: return cp != '%' && cp != '+' && cp != '&' && cp != '=';
    case Family::Any: return true;
  }
  return true;
}

// ---- the decoders: what a reader makes of a text ----------------------------------------------

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool read_hex(std::string_view text, size_t at, size_t n, uint32_t& value) {
  if (at + n > text.size()) return false;
  value = 0;
  for (size_t i = 0; i < n; ++i) {
    const int d = hex_digit(text[at + i]);
    if (d < 0) return false;
    value = value * 16 + static_cast<uint32_t>(d);
  }
  return true;
}

// JSON string escapes decoded; anything else, a broken escape included, kept.
std::string json_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    const char c = text[i + 1];
    uint32_t unit = 0;
    if (c == 'u' && read_hex(text, i + 2, 4, unit)) {
      uint32_t low = 0;
      if (unit >= 0xD800 && unit <= 0xDBFF && i + 7 < text.size() && text[i + 6] == '\\' &&
          text[i + 7] == 'u' && read_hex(text, i + 8, 4, low) && low >= 0xDC00 && low <= 0xDFFF) {
        out += utf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        i += 11;
      } else {
        if (unit < 0xD800 || unit > 0xDFFF) out += utf8(unit);
        i += 5;
      }
      continue;
    }
    const std::string_view simple = "\"\\/bfnrt";
    const std::string_view meant = "\"\\/\b\f\n\r\t";
    if (const size_t k = simple.find(c); k != std::string_view::npos) {
      out += meant[k];
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

// XML references decoded (numeric ones and the five names); every other "&" kept.
std::string xml_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t semi = text[i] == '&' ? text.find(';', i) : std::string_view::npos;
    if (semi == std::string_view::npos || semi - i > 20) {
      out += text[i];
      continue;
    }
    const std::string_view name = text.substr(i + 1, semi - i - 1);
    uint32_t cp = 0;
    bool ok = true;
    if (name.size() > 1 && name[0] == '#' && (name[1] == 'x' || name[1] == 'X')) {
      ok = name.size() > 2 && name.size() <= 10 && read_hex(name, 2, name.size() - 2, cp);
    } else if (name.size() > 1 && name[0] == '#') {
      for (const char c : name.substr(1)) {
        if (c < '0' || c > '9' || cp > 0x10FFFF) ok = false;
        cp = cp * 10 + static_cast<uint32_t>(c - '0');
      }
    } else if (name == "amp") {
      cp = '&';
    } else if (name == "lt") {
      cp = '<';
    } else if (name == "gt") {
      cp = '>';
    } else if (name == "quot") {
      cp = '"';
    } else if (name == "apos") {
      cp = '\'';
    } else {
      ok = false;
    }
    if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out += text[i];
      continue;
    }
    out += utf8(cp);
    i = semi;
  }
  return out;
}

// Percent-encoding decoded, "+" read as a space.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t byte = 0;
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && read_hex(text, i + 1, 2, byte)) {
      out += static_cast<char>(byte);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string decode(std::string_view text, int decoder) {
  switch (decoder) {
    case 0: return json_decode(text);
    case 1: return xml_decode(text);
    default: return percent_decode(text);
  }
}

// Whether `text`, or what a decoder makes of it (of that, too, `rounds` deep), holds `secret`.
bool holds(std::string_view text, std::string_view secret, int rounds) {
  if (text.find(secret) != std::string_view::npos) return true;
  if (rounds == 0) return false;
  for (int d = 0; d < 3; ++d) {
    if (holds(decode(text, d), secret, rounds - 1)) return true;
  }
  return false;
}

[[noreturn]] void fail(const char* what, std::string_view secret, std::string_view document,
                       std::string_view redacted, std::string_view handed_on) {
  std::fprintf(stderr, "%s\nsecret: %.*s\ndocument: %.*s\nredacted: %.*s\nhanded on: %.*s\n", what,
               static_cast<int>(secret.size()), secret.data(), static_cast<int>(document.size()),
               document.data(), static_cast<int>(redacted.size()), redacted.data(),
               static_cast<int>(handed_on.size()), handed_on.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t reader = in.next() % 4;
  const Family family = reader == 0   ? Family::Json
                        : reader == 1 ? Family::Xml
                        : reader == 2 ? Family::Percent
                                      : Family::Any;
  const size_t secret_length = 8 + in.next() % 17;
  const size_t before = in.next() % 9;
  const size_t after = in.next() % 9;
  std::vector<uint32_t> text;
  for (size_t i = 0; i < before + secret_length + after; ++i)
    text.push_back(kAlphabet[in.next() % kLetters]);
  std::string secret;
  for (size_t i = before; i < before + secret_length; ++i) secret += utf8(text[i]);

  // Each character in an inner spelling of any kind, each character of that in one of the
  // reader's (the raw text's: of any kind again).
  std::string body;
  for (const uint32_t cp : text) {
    const std::string inner = spell(cp, in.next(), Family::Any, true);
    for (size_t at = 0; at < inner.size();) {
      const std::string_view rest(inner.data() + at, inner.size() - at);
      size_t pos = 0;
      const uint32_t c = json::next_code_point(rest, pos);
      body += spell(c, in.next(), family, legal_raw(c, family));
      at += pos;
    }
  }
  const std::string document = family == Family::Json  ? "{\"m\":\"" + body + "\"}"
                               : family == Family::Xml ? "<m>" + body + "</m>"
                                                       : body;

  inference::Redaction redaction;
  redaction.add_secret(secret);
  const std::string redacted = redaction.apply(document);

  std::string handed_on;
  int rounds = 1;
  switch (family) {
    case Family::Json: {
      bool read_before = true;
      try {
        (void)json::parse(document);
      } catch (const std::exception&) {
        read_before = false;
      }
      try {
        const json::Value value = json::parse(redacted);
        handed_on = value.find("m")->as_string()->str();
      } catch (const std::exception&) {
        if (read_before)
          fail("the redacted document no longer reads", secret, document, redacted, "");
        return 0;
      }
      break;
    }
    case Family::Xml: handed_on = xml_decode(redacted); break;
    case Family::Percent: handed_on = percent_decode(redacted); break;
    case Family::Any:
      handed_on = redacted;
      rounds = 2;
      break;
  }
  if (holds(handed_on, secret, rounds))
    fail("the secret survived", secret, document, redacted, handed_on);
  return 0;
}
