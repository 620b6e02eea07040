#include "norva-json/src/reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>

#include "norva-json/src/number.hpp"
#include "norva-json/src/text.hpp"

namespace norva::json {

namespace {

// Bytes that end the fast scan of a string: the quote, the backslash and control bytes.
constexpr auto kStringStop = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = true;
  t['\\'] = true;
  return t;
}();

constexpr bool is_digit(int c) noexcept { return c >= '0' && c <= '9'; }

int hex_digit(unsigned char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr uint64_t kI64MinMagnitude = 9223372036854775808ull;

}  // namespace

// ---- positions and errors ----------------------------------------------------------------

Position Reader::position_of(size_t offset) const noexcept {
  offset = std::min(offset, in_.size());
  Position p;
  size_t line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (in_[i] == '\n') {
      ++p.line;
      line_start = i + 1;
    }
  }
  p.column = offset - line_start;
  return p;
}

void Reader::fail_at(size_t offset, std::string message) const {
  if (source_ == Source::ParsedValue) throw Error(ErrorKind::Read, std::move(message), std::nullopt);
  throw Error(ErrorKind::Read, std::move(message), position_of(offset));
}

void Reader::fail_peek(std::string message) const {
  fail_at(std::min(pos_ + 1, in_.size()), std::move(message));
}

std::string Reader::describe_number(const Number& n) const {
  if (source_ == Source::ParsedValue) return "number";
  switch (n.kind) {
    case Number::Kind::Unsigned: return fmt::format("integer `{}`", n.u);
    case Number::Kind::Signed: return fmt::format("integer `{}`", n.i);
    case Number::Kind::Float: break;
  }
  return fmt::format("floating point `{}`", format_f64(n.f));
}

void Reader::fail_invalid_type(std::string_view expected) {
  std::string found;
  const int c = peek_ws();
  switch (c) {
    case -1: fail_peek("EOF while parsing a value");
    case 'n': bump(); parse_literal("ull"); found = "null"; break;
    case 't': bump(); parse_literal("rue"); found = "boolean `true`"; break;
    case 'f': bump(); parse_literal("alse"); found = "boolean `false`"; break;
    case '"': {
      bump();
      std::string scratch;
      found = "string " + debug_quoted(parse_string_body(scratch, form_ == Input::Bytes));
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default:
      if (c == '-' || is_digit(c)) {
        found = describe_number(parse_number());
        break;
      }
      fail_peek("expected value");
  }
  fail_here(fmt::format("invalid type: {}, expected {}", found, expected));
}

// ---- document and bytes --------------------------------------------------------------------

void Reader::finish() {
  if (peek_ws() != -1) fail_peek("trailing characters");
}

int Reader::peek_ws() noexcept {
  while (pos_ < in_.size()) {
    const unsigned char c = static_cast<unsigned char>(in_[pos_]);
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      ++pos_;
      continue;
    }
    return c;
  }
  return -1;
}

void Reader::parse_literal(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ == in_.size()) fail_here("EOF while parsing a value");
    if (in_[pos_++] != expected) fail_here("expected ident");
  }
}

// ---- strings -------------------------------------------------------------------------------

uint32_t Reader::parse_hex4() {
  if (in_.size() - pos_ < 4) {
    pos_ = in_.size();
    fail_here("EOF while parsing a string");
  }
  uint32_t v = 0;
  bool ok = true;
  for (int k = 0; k < 4; ++k) {
    const int d = hex_digit(static_cast<unsigned char>(in_[pos_ + k]));
    ok = ok && d >= 0;
    v = (v << 4) | static_cast<uint32_t>(d & 0xF);
  }
  pos_ += 4;
  if (!ok) fail_here("invalid escape");
  return v;
}

void Reader::parse_escape(std::string& out) {
  if (pos_ == in_.size()) fail_here("EOF while parsing a string");
  switch (in_[pos_++]) {
    case '"': out.push_back('"'); return;
    case '\\': out.push_back('\\'); return;
    case '/': out.push_back('/'); return;
    case 'b': out.push_back('\b'); return;
    case 'f': out.push_back('\f'); return;
    case 'n': out.push_back('\n'); return;
    case 'r': out.push_back('\r'); return;
    case 't': out.push_back('\t'); return;
    case 'u': break;
    default: fail_here("invalid escape");
  }
  const uint32_t first = parse_hex4();
  if (first >= 0xDC00 && first <= 0xDFFF) fail_here("lone leading surrogate in hex escape");
  if (first < 0xD800 || first > 0xDBFF) {
    append_utf8(out, first);
    return;
  }
  // A leading surrogate must be followed directly by the escape of a trailing one.
  if (pos_ == in_.size()) fail_here("EOF while parsing a string");
  if (in_[pos_++] != '\\') fail_here("unexpected end of hex escape");
  if (pos_ == in_.size()) fail_here("EOF while parsing a string");
  if (in_[pos_++] != 'u') fail_here("unexpected end of hex escape");
  const uint32_t second = parse_hex4();
  if (second < 0xDC00 || second > 0xDFFF) fail_here("lone leading surrogate in hex escape");
  append_utf8(out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
}

namespace {

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHighs = 0x8080808080808080ull;

// Nonzero when some byte of `w` is zero (exact for the lowest such byte; bytes above it may be
// flagged falsely, which only sends the caller to its byte-by-byte loop early).
constexpr uint64_t zero_byte(uint64_t w) noexcept { return (w - kOnes) & ~w & kHighs; }

// Nonzero when some byte of `w` is '"', '\\' or below 0x20.
constexpr uint64_t string_stop(uint64_t w) noexcept {
  return zero_byte(w ^ (kOnes * '"')) | zero_byte(w ^ (kOnes * '\\')) | ((w - kOnes * 0x20) & ~w & kHighs);
}

}  // namespace

std::string_view Reader::parse_string_body(std::string& scratch, bool check) {
  size_t start = pos_;
  bool copied = false;
  const size_t n = in_.size();
  const char* s = in_.data();
  uint64_t seen = 0;  // every raw byte OR-ed in: tells whether any was beyond ASCII
  for (;;) {
    // Eight bytes at a time while none of them ends the run.
    while (pos_ + 8 <= n) {
      uint64_t w;
      std::memcpy(&w, s + pos_, 8);
      if (string_stop(w)) break;
      seen |= w;
      pos_ += 8;
    }
    while (pos_ < n && !kStringStop[static_cast<unsigned char>(s[pos_])]) seen |= static_cast<unsigned char>(s[pos_++]);
    if (pos_ == n) fail_here("EOF while parsing a string");
    const char c = s[pos_];
    if (c == '"') {
      std::string_view out;
      if (!copied) {
        out = in_.substr(start, pos_ - start);
      } else {
        scratch.append(s + start, pos_ - start);
        out = scratch;
      }
      ++pos_;
      // Decoded escapes are always UTF-8; only raw bytes beyond ASCII need the check.
      if (check && (seen & kHighs) && !is_valid_utf8(out)) fail_here("invalid unicode code point");
      return out;
    }
    if (c == '\\') {
      if (!copied) {
        scratch.clear();
        copied = true;
      }
      scratch.append(s + start, pos_ - start);
      ++pos_;
      parse_escape(scratch);
      start = pos_;
      continue;
    }
    ++pos_;
    fail_here("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

void Reader::skip_string_body() {
  const size_t n = in_.size();
  const char* s = in_.data();
  for (;;) {
    while (pos_ < n && !kStringStop[static_cast<unsigned char>(s[pos_])]) ++pos_;
    if (pos_ == n) fail_here("EOF while parsing a string");
    const char c = s[pos_++];
    if (c == '"') return;
    if (c != '\\') fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    if (pos_ == n) fail_here("EOF while parsing a string");
    switch (s[pos_++]) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't': break;
      case 'u': parse_hex4(); break;  // surrogate pairing is not checked in skipped strings
      default: fail_here("invalid escape");
    }
  }
}

std::string_view Reader::read_string(std::string& scratch) {
  const int c = peek_ws();
  if (c == -1) fail_peek("EOF while parsing a value");
  if (c != '"') fail_invalid_type("a string");
  bump();
  return parse_string_body(scratch, form_ == Input::Bytes);
}

std::string Reader::read_string() { return std::string(read_string(scratch_)); }

// ---- numbers and literals ------------------------------------------------------------------

size_t Reader::scan_number() {
  const size_t start = pos_;
  const size_t n = in_.size();
  if (in_[pos_] == '-') ++pos_;
  if (pos_ == n) fail_here("EOF while parsing a value");
  const char first = in_[pos_++];
  if (first == '0') {
    if (pos_ < n && is_digit(in_[pos_])) fail_peek("invalid number");
  } else if (is_digit(first)) {
    while (pos_ < n && is_digit(in_[pos_])) ++pos_;
  } else {
    fail_here("invalid number");
  }
  if (pos_ < n && in_[pos_] == '.') {
    ++pos_;
    if (pos_ == n) fail_peek("EOF while parsing a value");
    if (!is_digit(in_[pos_])) fail_peek("invalid number");
    while (pos_ < n && is_digit(in_[pos_])) ++pos_;
  }
  if (pos_ < n && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < n && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
    if (pos_ == n) fail_here("EOF while parsing a value");
    if (!is_digit(in_[pos_++])) fail_here("invalid number");
    while (pos_ < n && is_digit(in_[pos_])) ++pos_;
  }
  return start;
}

Reader::Number Reader::parse_number() {
  const size_t start = scan_number();
  const std::string_view text = in_.substr(start, pos_ - start);
  const bool negative = text[0] == '-';
  if (text.find_first_of(".eE") == std::string_view::npos) {
    const std::string_view digits = negative ? text.substr(1) : text;
    uint64_t magnitude = 0;
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (res.ec == std::errc()) {
      if (!negative) return Number{Number::Kind::Unsigned, magnitude};
      if (magnitude == 0) return Number{Number::Kind::Float, 0, 0, -0.0};  // -0 is not an integer
      if (magnitude <= kI64MinMagnitude) {
        const int64_t v = magnitude == kI64MinMagnitude ? INT64_MIN : -static_cast<int64_t>(magnitude);
        return Number{Number::Kind::Signed, 0, v};
      }
    }
  }
  const double f = parse_f64(text);
  if (std::isinf(f)) fail_here("number out of range");
  return Number{Number::Kind::Float, 0, 0, f};
}

bool Reader::read_bool() {
  const int c = peek_ws();
  if (c == -1) fail_peek("EOF while parsing a value");
  if (c == 't') {
    bump();
    parse_literal("rue");
    return true;
  }
  if (c == 'f') {
    bump();
    parse_literal("alse");
    return false;
  }
  fail_invalid_type("a boolean");
}

uint64_t Reader::read_unsigned(uint64_t max, std::string_view expected) {
  const int c = peek_ws();
  if (c == -1) fail_peek("EOF while parsing a value");
  if (c != '-' && !is_digit(c)) fail_invalid_type(expected);
  const Number n = parse_number();
  // The value itself is named even when reading a parsed value: it is a number of the wrong form.
  switch (n.kind) {
    case Number::Kind::Unsigned:
      if (n.u > max) fail_here(fmt::format("invalid value: integer `{}`, expected {}", n.u, expected));
      return n.u;
    case Number::Kind::Signed:
      fail_here(fmt::format("invalid value: integer `{}`, expected {}", n.i, expected));
    case Number::Kind::Float: break;
  }
  fail_here(fmt::format("invalid type: floating point `{}`, expected {}", format_f64(n.f), expected));
}

int64_t Reader::read_i64() {
  const int c = peek_ws();
  if (c == -1) fail_peek("EOF while parsing a value");
  if (c != '-' && !is_digit(c)) fail_invalid_type("i64");
  const Number n = parse_number();
  switch (n.kind) {
    case Number::Kind::Unsigned:
      if (n.u > static_cast<uint64_t>(INT64_MAX)) {
        fail_here(fmt::format("invalid value: integer `{}`, expected i64", n.u));
      }
      return static_cast<int64_t>(n.u);
    case Number::Kind::Signed: return n.i;
    case Number::Kind::Float: break;
  }
  fail_here(fmt::format("invalid type: floating point `{}`, expected i64", format_f64(n.f)));
}

double Reader::read_f64() {
  const int c = peek_ws();
  if (c == -1) fail_peek("EOF while parsing a value");
  if (c != '-' && !is_digit(c)) fail_invalid_type("f64");
  const Number n = parse_number();
  switch (n.kind) {
    case Number::Kind::Unsigned: return static_cast<double>(n.u);
    case Number::Kind::Signed: return static_cast<double>(n.i);
    case Number::Kind::Float: break;
  }
  return n.f;
}

bool Reader::read_null_if_present() {
  if (peek_ws() != 'n') return false;
  bump();
  parse_literal("ull");
  return true;
}

// ---- containers ----------------------------------------------------------------------------

void Reader::enter_container() {
  if (--depth_ == 0) fail_peek("recursion limit exceeded");
  bump();
}

void Reader::begin_array(std::string_view expected) {
  const int c = peek_ws();
  if (c == -1) fail_peek("EOF while parsing a value");
  if (c != '[') fail_invalid_type(expected);
  enter_container();
}

bool Reader::next_element(bool& first) {
  int c = peek_ws();
  if (c == ']') return false;
  if (c == -1) fail_peek("EOF while parsing a list");
  if (first) {
    first = false;
    return true;
  }
  if (c != ',') fail_peek("expected `,` or `]`");
  bump();
  c = peek_ws();
  if (c == ']') fail_peek("trailing comma");
  if (c == -1) fail_peek("EOF while parsing a value");
  return true;
}

void Reader::end_array() {
  const int c = peek_ws();
  if (c == ']') {
    bump();
    leave_container();
    return;
  }
  if (c == ',') {
    bump();
    if (peek_ws() == ']') fail_peek("trailing comma");
    fail_peek("trailing characters");
  }
  if (c == -1) fail_peek("EOF while parsing a list");
  fail_peek("trailing characters");
}

void Reader::begin_object(std::string_view expected) {
  const int c = peek_ws();
  if (c == -1) fail_peek("EOF while parsing a value");
  if (c != '{') fail_invalid_type(expected);
  enter_container();
}

bool Reader::next_key(bool& first, std::string& scratch, std::string_view& key) {
  int c = peek_ws();
  if (c == '}') return false;
  if (c == -1) fail_peek("EOF while parsing an object");
  if (first) {
    first = false;
  } else {
    if (c != ',') fail_peek("expected `,` or `}`");
    bump();
    c = peek_ws();
    if (c == '}') fail_peek("trailing comma");
    if (c == -1) fail_peek("EOF while parsing a value");
  }
  if (c != '"') fail_peek("key must be a string");
  bump();
  key = parse_string_body(scratch, form_ == Input::Bytes);
  return true;
}

void Reader::read_colon() {
  const int c = peek_ws();
  if (c == ':') {
    bump();
    return;
  }
  if (c == -1) fail_peek("EOF while parsing an object");
  fail_peek("expected `:`");
}

void Reader::end_object() {
  const int c = peek_ws();
  if (c == '}') {
    bump();
    leave_container();
    return;
  }
  if (c == ',') fail_peek("trailing comma");
  if (c == -1) fail_peek("EOF while parsing an object");
  fail_peek("trailing characters");
}

// ---- free-form values ----------------------------------------------------------------------

Value Reader::read_value() {
  const int c = peek_ws();
  switch (c) {
    case -1: fail_peek("EOF while parsing a value");
    case 'n': bump(); parse_literal("ull"); return Value();
    case 't': bump(); parse_literal("rue"); return Value(true);
    case 'f': bump(); parse_literal("alse"); return Value(false);
    case '"': {
      bump();
      return Value(std::string(parse_string_body(scratch_, form_ == Input::Bytes)));
    }
    case '[': {
      enter_container();
      Value::Array items;
      bool first = true;
      while (next_element(first)) items.push_back(read_value());
      end_array();
      return Value(std::move(items));
    }
    case '{': {
      enter_container();
      // Members gather in a buffer kept per depth (so its capacity is reused); then each moves
      // once, in key order, into a vector of its exact size.
      const size_t level = static_cast<size_t>(kDepthBudget - depth_);
      if (member_buffers_.size() <= level) member_buffers_.resize(level + 1);
      bool first = true;
      std::string_view key;
      while (next_key(first, scratch_, key)) {
        std::string owned(key);
        read_colon();
        Value value = read_value();
        member_buffers_[level].emplace_back(std::move(owned), std::move(value));
      }
      end_object();
      auto& buffer = member_buffers_[level];
      Value out(Value::Object::from_unordered_buffer(buffer));
      buffer.clear();
      return out;
    }
    default: break;
  }
  if (c != '-' && !is_digit(c)) fail_peek("expected value");
  const size_t start = scan_number();
  const std::string_view text = in_.substr(start, pos_ - start);
  if (text.find_first_of(".eE") == std::string_view::npos) {
    const bool negative = text[0] == '-';
    const std::string_view digits = negative ? text.substr(1) : text;
    uint64_t magnitude = 0;
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (res.ec == std::errc()) {
      if (!negative) return Value(magnitude);
      // "-0" is not an integer (the integer readers say so too): it keeps its text.
      if (magnitude != 0 && magnitude <= kI64MinMagnitude) {
        return Value(magnitude == kI64MinMagnitude ? INT64_MIN : -static_cast<int64_t>(magnitude));
      }
    }
  }
  return Value(Value::NumberText{std::string(text)});
}

void Reader::skip_value() {
  // Open containers of the skipped value, innermost last: '[' or '{'.
  auto& stack = skip_stack_;
  stack.clear();
  for (;;) {
    // A value is expected here.
    const int c = peek_ws();
    bool opened = false;
    switch (c) {
      case -1: fail_peek("EOF while parsing a value");
      case 'n': bump(); parse_literal("ull"); break;
      case 't': bump(); parse_literal("rue"); break;
      case 'f': bump(); parse_literal("alse"); break;
      case '"': bump(); skip_string_body(); break;
      case '[': {
        bump();
        const int d = peek_ws();
        if (d == ']') {
          bump();
        } else if (d == -1) {
          fail_peek("EOF while parsing a list");
        } else {
          stack.push_back('[');
          opened = true;
        }
        break;
      }
      case '{': {
        bump();
        const int d = peek_ws();
        if (d == '}') {
          bump();
        } else if (d == -1) {
          fail_peek("EOF while parsing an object");
        } else {
          if (d != '"') fail_peek("key must be a string");
          bump();
          skip_string_body();
          read_colon();
          stack.push_back('{');
          opened = true;
        }
        break;
      }
      default:
        if (c != '-' && !is_digit(c)) fail_peek("expected value");
        scan_number();
    }
    if (opened) continue;
    // After a value: close what ends here, or move on to the next element or member.
    for (;;) {
      if (stack.empty()) return;
      const uint8_t top = stack.back();
      const int d = peek_ws();
      if (d == ',') {
        bump();
        const int e = peek_ws();
        if (e == (top == '[' ? ']' : '}')) fail_peek("trailing comma");
        if (e == -1) fail_peek("EOF while parsing a value");
        if (top == '{') {
          if (e != '"') fail_peek("key must be a string");
          bump();
          skip_string_body();
          read_colon();
        }
        break;
      }
      if (d == (top == '[' ? ']' : '}')) {
        bump();
        stack.pop_back();
        continue;
      }
      if (d == -1) fail_peek(top == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      fail_peek(top == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
    }
  }
}

}  // namespace norva::json
