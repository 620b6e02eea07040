// The host parser of URLs: IPv6 in brackets, opaque hosts, and domains with their IPv4 forms.
#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "norva-platform/src/unicode_text.hpp"
#include "norva-url/src/url.hpp"
#include "norva-url/src/url_internal.hpp"

namespace norva::url {

namespace {

// The bytes refused in an opaque host as written, and in a domain after it is decoded and mapped.
// '%' is not among them, so an opaque host may keep its percent escapes.
bool is_forbidden_host_code_point(unsigned char c) noexcept {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|': return true;
    default: return false;
  }
}

// A domain is percent-decoded once before this test, so a '%' still present is a literal one:
// "%2541" decodes to "%41" and is refused.
bool is_forbidden_domain_code_point(unsigned char c) noexcept {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Stores the reason if the caller asked for one. The false it returns is ignored in this file;
// each caller returns its own empty result.
bool refuse(std::string* why, std::string_view text) {
  if (why != nullptr) *why = text;
  return false;
}

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    // A '%' without two hex digits after it is copied as it stands, so "%4" and "%zz" pass through
    // unchanged.
    if (input[i] == '%' && i + 2 < input.size() && hex_value(input[i + 1]) >= 0 &&
        hex_value(input[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
      // Steps over the two digits, and the loop's own increment passes the '%'. The decoded byte
      // is not looked at again, so decoding is a single pass.
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

// One part of an IPv4 address: its value (capped above 2^32, which no part may reach) or none.
std::optional<uint64_t> parse_ipv4_number(std::string_view input) {
  // An empty part is no number rather than zero, which is what makes "1..2" fail.
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  // A bare "0x" loses its prefix, runs no digit loop and gives 0. A lone "0" is too short for
  // either prefix and is read as decimal.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  // The cap lies above 2^32, the largest limit parse_ipv4 tests, so a capped part is still refused
  // there. One more step gives at most 2^33 * 16 + 15, which fits in 64 bits.
  constexpr uint64_t kCap = uint64_t{1} << 33;
  for (char c : input) {
    const int digit = hex_value(c);
    // The digit is checked against the radix, so "08" fails as octal and "1a" as decimal.
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(digit);
    if (value > kCap) value = kCap;  // too large for any part; keeps the arithmetic in range
  }
  return value;
}

// Tells parse_host whether the domain must be an IPv4 address. Once this is true there is no way
// back to a plain domain: "example.0x1" is then refused, while "1.example" stays a name.
bool ends_in_a_number(std::string_view input) {
  std::string_view last = input;
  // One trailing dot is ignored, so "127.0.0.1." is judged by its "1". "1.." still ends in an
  // empty label and counts as a name.
  if (!last.empty() && last.back() == '.') {
    last.remove_suffix(1);
    if (last.empty()) return false;
  }
  if (const size_t dot = last.rfind('.'); dot != std::string_view::npos) {
    last = last.substr(dot + 1);
  }
  if (last.empty()) return false;
  bool digits = true;
  for (char c : last) digits = digits && c >= '0' && c <= '9';
  // Digits alone are enough, even if they form no valid number: "a.09" is no octal value but still
  // counts, so the host is refused later.
  if (digits) return true;
  return parse_ipv4_number(last).has_value();
}

// Nothing is decoded, lowered or read as an address here, so "127.1" stays that text. Empty input
// is accepted and gives HostType::Empty.
std::optional<Host> parse_opaque_host(std::string_view input, std::string* why) {
  for (unsigned char c : input) {
    if (is_forbidden_host_code_point(c)) {
      refuse(why, "the host holds a forbidden code point");
      return std::nullopt;
    }
  }
  Host host;
  host.text = percent_encode(input, EncodeSet::C0Control);
  host.type = host.text.empty() ? HostType::Empty : HostType::Opaque;
  return host;
}

// ASCII text without a label that begins with "xn--": UTS #46 only lowers its capitals.
bool plain_ascii_domain(std::string_view domain) {
  size_t label_start = 0;
  // Runs one position past the end so that the last label is checked too, although no dot follows
  // it.
  for (size_t i = 0; i <= domain.size(); ++i) {
    if (i < domain.size() && static_cast<unsigned char>(domain[i]) >= 0x80) return false;
    if (i == domain.size() || domain[i] == '.') {
      const std::string_view label = domain.substr(label_start, i - label_start);
      if (label.size() >= 4 && (label[0] == 'x' || label[0] == 'X') &&
          (label[1] == 'n' || label[1] == 'N') && label[2] == '-' && label[3] == '-') {
        return false;
      }
      label_start = i + 1;
    }
  }
  return true;
}

// U+1E9E (ẞ) as the IDNA tables map it from Unicode 15.1 on: to ß, where the tables of Debian
// 12's ICU (Unicode 15.0) map it to "ss". Browsers carry the newer tables, so "straẞe.example" is
// xn--strae-oqa.example to them, never strasse.example. Every other code point that both tables
// accept they map alike.
std::string with_capital_sharp_s_as_sharp_s(std::string domain) {
  constexpr std::string_view kCapital = "\xE1\xBA\x9E";
  constexpr std::string_view kSmall = "\xC3\x9F";
  // The search resumes just past the replacement; the text has shrunk by one byte there, so the
  // offset counts the two bytes of the small letter.
  for (size_t at = domain.find(kCapital); at != std::string::npos;
       at = domain.find(kCapital, at + kSmall.size())) {
    domain.replace(at, kCapital.size(), kSmall);
  }
  return domain;
}

}  // namespace

std::optional<uint32_t> parse_ipv4(std::string_view input) {
  std::string_view parts_text = input;
  // One trailing dot is allowed, but "." alone is left whole so that its empty part is refused
  // below.
  if (!parts_text.empty() && parts_text.back() == '.' && parts_text.size() > 1) {
    parts_text.remove_suffix(1);
  }
  uint64_t numbers[4] = {};
  size_t count = 0;
  size_t start = 0;
  while (true) {
    const size_t dot = parts_text.find('.', start);
    const std::string_view part = parts_text.substr(
        start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // A fifth part is refused before it could be written past the end of numbers.
    if (count == 4) return std::nullopt;
    const std::optional<uint64_t> number = parse_ipv4_number(part);
    if (!number) return std::nullopt;
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last part fills all the bytes the others leave. For "127.1" count is 2, so the limit is
  // 2^24, and the address is 1 + (127 << 24), or 0x7F000001.
  const uint64_t limit = uint64_t{1} << (8 * (5 - count));
  if (numbers[count - 1] >= limit) return std::nullopt;
  uint64_t address = numbers[count - 1];
  for (size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(address);
}

// Fills the pieces from the left, with piece as the next index to write and compress as the index
// just after the zero that "::" stands for. Whatever follows "::" is moved to the right end once
// its length is known.
std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<uint16_t, 8> address = {};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t at = 0;
  // Gives -1 past the end. The cast to unsigned char keeps bytes from 0x80 up from turning
  // negative and passing for the end.
  auto c = [&](size_t i = 0) -> int {
    return at + i < input.size() ? static_cast<unsigned char>(input[at + i]) : -1;
  };
  auto is_digit = [](int ch) { return ch >= '0' && ch <= '9'; };
  if (c() == ':') {
    if (c(1) != ':') return std::nullopt;
    at += 2;
    compress = ++piece;
  }
  while (c() != -1) {
    // Also the bounds check for the writes to address[piece] below.
    if (piece == 8) return std::nullopt;
    if (c() == ':') {
      if (compress) return std::nullopt;
      ++at;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && c() != -1 && hex_value(static_cast<char>(c())) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(c())));
      ++at;
      ++length;
    }
    if (c() == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hexadecimal belong to a dotted IPv4 tail, so they are read again
      // as decimal. The tail fills two pieces, hence the limit of 6 on piece.
      at -= length;
      if (piece > 6) return std::nullopt;
      size_t numbers_seen = 0;
      while (c() != -1) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (c() == '.' && numbers_seen < 4) {
            ++at;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(c())) return std::nullopt;
        while (is_digit(c())) {
          const auto number = static_cast<unsigned>(c() - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++at;
        }
        // Two decimal numbers share a piece: "10.1" gives 10 * 0x100 + 1 = 0x0A01.
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (c() == ':') {
      ++at;
      // A single colon at the end is refused. "1::" passes, because a second colon still follows
      // the first.
      if (c() == -1) return std::nullopt;
    } else if (c() != -1) {
      return std::nullopt;
    }
    address[piece++] = static_cast<uint16_t>(value);
  }
  if (compress) {
    // For "1::2" the loop leaves 1 at index 0, 2 at index 2, compress 2 and piece 3. That is one
    // swap, of index 2 with index 7, and the zeros end up in between.
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string ipv4_text(uint32_t address) {
  return fmt::format("{}.{}.{}.{}", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                     address & 0xFF);
}

std::string ipv6_text(const std::array<uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written as "::".
  std::optional<size_t> compress;
  // Starting at 1 means a lone zero piece is written as "0"; the strict comparison below keeps the
  // first of two equal runs.
  size_t best = 1;
  for (size_t i = 0; i < 8;) {
    size_t run = 0;
    while (i + run < 8 && address[i + run] == 0) ++run;
    if (run > best) {
      best = run;
      compress = i;
    }
    i += run == 0 ? 1 : run;
  }
  std::string out;
  bool skipping = false;
  for (size_t i = 0; i < 8; ++i) {
    if (skipping && address[i] == 0) continue;
    skipping = false;
    if (compress && *compress == i) {
      // The piece before the run has already written its colon, so one more completes "::". Only a
      // run at the very start needs both.
      out += i == 0 ? "::" : ":";
      skipping = true;
      continue;
    }
    out += fmt::format("{:x}", address[i]);
    if (i != 7) out += ':';
  }
  return out;
}

std::optional<Host> parse_host(std::string_view input, bool special, std::string* why) {
  // Brackets are handled before special is looked at, so URLs of either kind can hold an IPv6
  // host.
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) {
      refuse(why, "the IPv6 address has no closing bracket");
      return std::nullopt;
    }
    const std::optional<std::array<uint16_t, 8>> address =
        parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) {
      refuse(why, "the IPv6 address does not parse");
      return std::nullopt;
    }
    Host host;
    host.type = HostType::Ipv6;
    host.ipv6 = *address;
    host.text = "[" + ipv6_text(*address) + "]";
    return host;
  }
  if (!special) return parse_opaque_host(input, why);
  if (input.empty()) {
    refuse(why, "the host is empty");
    return std::nullopt;
  }
  // Decoding comes first because escapes can hide non-ASCII bytes or an "xn--" label, which decide
  // the branch below.
  const std::string domain = percent_decode(input);
  std::string ascii;
  if (plain_ascii_domain(domain)) {
    ascii = domain;
    for (char& ch : ascii) {
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
  } else {
    std::string idna_why;
    std::optional<std::string> mapped =
        platform::domain_to_ascii(with_capital_sharp_s_as_sharp_s(domain), &idna_why);
    if (!mapped) {
      refuse(why, fmt::format("the international name is refused: {}", idna_why));
      return std::nullopt;
    }
    ascii = std::move(*mapped);
  }
  if (ascii.empty()) {
    refuse(why, "the host is empty");
    return std::nullopt;
  }
  // The check must follow decoding and mapping, since either can bring in such a byte: "a%2Fb" has
  // become "a/b" by now and is refused.
  for (unsigned char ch : ascii) {
    if (is_forbidden_domain_code_point(ch)) {
      refuse(why, "the host holds a forbidden code point");
      return std::nullopt;
    }
  }
  if (ends_in_a_number(ascii)) {
    const std::optional<uint32_t> address = parse_ipv4(ascii);
    if (!address) {
      refuse(why, "the host ends in a number but is no IPv4 address");
      return std::nullopt;
    }
    Host host;
    host.type = HostType::Ipv4;
    host.ipv4 = *address;
    host.text = ipv4_text(*address);
    return host;
  }
  Host host;
  host.type = HostType::Domain;
  host.text = std::move(ascii);
  return host;
}

}  // namespace norva::url
