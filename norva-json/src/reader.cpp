/*
 * Reads JSON through one cursor, pos_, that moves forward over the input; a fault throws an Error,
 * so the fail methods never return. Typed reads peek at the next byte, then take a scalar or walk
 * a container through begin, next and end calls. read_value builds a whole tree instead:
 * push_value gathers representations on the stack values_ and moves each finished container into
 * an arena, which the returned value then owns. skip_value checks a value's form and builds
 * nothing. A string view may lie in a scratch buffer, so it must be used or copied before that
 * buffer is filled again.
 */
#include "norva-json/src/reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "norva-json/src/arena.hpp"
#include "norva-json/src/key_order.hpp"
#include "norva-json/src/number.hpp"
#include "norva-json/src/scan.hpp"
#include "norva-json/src/text.hpp"

namespace norva::json {

namespace {

constexpr bool is_digit(int c) noexcept { return c >= '0' && c <= '9'; }

// Gives -1 for a byte that is no hex digit; parse_hex4 masks that value and reports it after the
// fourth digit.
int hex_digit(unsigned char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The magnitude of INT64_MIN, one more than INT64_MAX. It cannot be cast to int64_t and then
// negated, so the code that builds signed values handles it as a case of its own.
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

// Throws on both paths. Callers depend on that: several switch cases end in a fail call with no
// break after it.
void Reader::fail_at(size_t offset, std::string message) const {
  if (source_ == Source::ParsedValue)
    throw Error(ErrorKind::Read, std::move(message), std::nullopt);
  throw Error(ErrorKind::Read, std::move(message), position_of(offset));
}

// Blames the byte that was peeked at but not taken, counting it as read. In "[1 2]" the cursor
// stands at offset 3 when the comma is missed, so the error says column 4. At the end of input the
// offset stays at the input's size.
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

// Reads the offending scalar in order to name it, so a malformed literal, string or number raises
// its own error instead of the type error. Arrays and objects are named from their opening bracket
// alone and are not read.
void Reader::fail_invalid_type(std::string_view expected) {
  std::string found;
  const int c = peek_ws();
  switch (c) {
    case -1: fail_peek("EOF while parsing a value");
    case 'n':
      bump();
      parse_literal("ull");
      found = "null";
      break;
    case 't':
      bump();
      parse_literal("rue");
      found = "boolean `true`";
      break;
    case 'f':
      bump();
      parse_literal("alse");
      found = "boolean `false`";
      break;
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
  // Only whitespace may follow the document; calling this is what turns reading one value into
  // reading a whole text.
  if (peek_ws() != -1) fail_peek("trailing characters");
}

// Moves pos_ to the next byte that is not whitespace and returns that byte without taking it, or
// -1 at the end of the input.
int Reader::peek_ws_slow() noexcept {
  const size_t n = in_.size();
  // Most runs are one space, or a line break and its indentation.
  if (pos_ < n && scan::is_ws(static_cast<unsigned char>(in_[pos_]))) {
    ++pos_;
    // JSON whitespace lies at or below the space character, so a greater byte ends the run at
    // once. A smaller one may be more whitespace or a stray control byte, and the scans below
    // decide.
    if (pos_<n&& static_cast<unsigned char>(in_[pos_])> ' ')
      return static_cast<unsigned char>(in_[pos_]);
#if defined(__SSE2__)
    // An indentation of up to fifteen spaces: one comparison finds its end.
    if (pos_ + 16 <= n) {
      // Each set bit of other marks a byte that is not a space, and the lowest one is the end of
      // the indentation. With four spaces before a quote, bits 0 to 3 are clear and the count of
      // trailing zeros is 4. The load needs sixteen readable bytes, hence the bound above.
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in_.data() + pos_));
      const unsigned other =
          ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')))) &
          0xFFFFu;
      if (other != 0) {
        const size_t at = pos_ + static_cast<size_t>(__builtin_ctz(other));
        const auto c = static_cast<unsigned char>(in_[at]);
        // The byte after the spaces may be a tab or a line break. Then pos_ stays where it was and
        // the general scan below takes over.
        if (c > ' ') {
          pos_ = at;
          return c;
        }
      }
    }
#endif
    pos_ = scan::skip_ws(in_.data(), pos_, n);
  }
  return pos_ < n ? static_cast<unsigned char>(in_[pos_]) : -1;
}

// The caller has taken the first letter and passes the rest. A wrong byte is consumed before
// failing, so the reported column includes it. What follows the literal is not looked at here: it
// is left to the next read.
void Reader::parse_literal(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ == in_.size()) fail_here("EOF while parsing a value");
    if (in_[pos_++] != expected) fail_here("expected ident");
  }
}

// ---- strings -------------------------------------------------------------------------------

uint32_t Reader::parse_hex4() {
  // With fewer than four bytes left the text counts as cut off, even if one of those bytes is no
  // hex digit. The cursor goes to the end first so that the position says so.
  if (in_.size() - pos_ < 4) {
    pos_ = in_.size();
    fail_here("EOF while parsing a string");
  }
  uint32_t v = 0;
  bool ok = true;
  // All four bytes are consumed before a bad one is reported, so the position is the same
  // whichever digit is wrong. The digits 00e9 give 0xE9.
  for (int k = 0; k < 4; ++k) {
    const int d = hex_digit(static_cast<unsigned char>(in_[pos_ + k]));
    ok = ok && d >= 0;
    v = (v << 4) | static_cast<uint32_t>(d & 0xF);
  }
  pos_ += 4;
  if (!ok) fail_here("invalid escape");
  return v;
}

// Entered with pos_ just past the backslash; appends the decoded bytes to out and leaves pos_
// after the whole escape, both halves of a surrogate pair included.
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
  // A trailing surrogate cannot come first, so it is refused before the test for an ordinary code
  // point, which would otherwise accept 0xDC00 and above.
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
  // Each half carries ten bits. For D83D and DE00 the parts are 0x3D << 10 = 0xF400 and 0x200, and
  // adding 0x10000 gives 0x1F600.
  append_utf8(out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
}

// Entered with pos_ just past the opening quote, and leaves it past the closing one. A string
// without escapes comes back as a view of the input; one with escapes is gathered in scratch, and
// its view lasts only until scratch changes.
std::string_view Reader::parse_string_body(std::string& scratch, bool check) {
  const size_t n = in_.size();
  const char* s = in_.data();
  const auto* u = reinterpret_cast<const unsigned char*>(s);
  // start marks the first byte not yet copied to scratch and p is the scanning position. The bytes
  // between them are plain text that can be copied, or viewed, in one piece.
  size_t start = pos_;
  size_t p = pos_;
  bool copied = false;
  // UTF-8 is checked in the same pass, sequence by sequence as the scan meets bytes beyond
  // ASCII (decoded escapes are always UTF-8). A fault is reported once the string has been read
  // to its end, past the closing quote, as the other reading faults come first.
  bool valid = true;
  for (;;) {
    if (check && valid) {
      for (;;) {
        p = scan::find_string_stop<true>(s, p, n);
        if (p == n || u[p] < 0x80) break;
        // Takes neighbouring sequences beyond ASCII one after another, without going back to the
        // block scan between them, which would stop again at once.
        do {
          const size_t len = scan::utf8_sequence(u + p, n - p);
          if (len == 0) {
            valid = false;
            break;
          }
          p += len;
        } while (p < n && u[p] >= 0x80);
        if (!valid) {
          // Once a fault is known the rest is only searched for its end; the outer test on valid
          // keeps later rounds from checking again.
          p = scan::find_string_stop<false>(s, p, n);
          break;
        }
      }
    } else {
      p = scan::find_string_stop<false>(s, p, n);
    }
    // A missing closing quote is reported even when a bad sequence was met earlier in the string.
    if (p == n) {
      pos_ = p;
      fail_here("EOF while parsing a string");
    }
    const char c = s[p];
    if (c == '"') {
      std::string_view out;
      if (!copied) {
        out = in_.substr(start, p - start);
      } else {
        scratch.append(s + start, p - start);
        out = scratch;
      }
      pos_ = p + 1;
      if (!valid) fail_here("invalid unicode code point");
      return out;
    }
    if (c == '\\') {
      if (!copied) {
        // Cleared at the first escape only, so a string that needs no copying leaves scratch
        // untouched.
        scratch.clear();
        copied = true;
      }
      // Copies the plain run before the backslash, lets the escape append its own bytes, then
      // starts a new run after it. For a\nb that is "a", a line break, and "b" when the closing
      // quote is met.
      scratch.append(s + start, p - start);
      pos_ = p + 1;
      parse_escape(scratch);
      p = start = pos_;
      continue;
    }
    // Neither a quote nor a backslash, so the scan stopped at a control character, which JSON
    // allows in a string only as an escape.
    pos_ = p + 1;
    fail_here("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

// Checks the string's form without decoding it: control characters and bad escapes fail, but UTF-8
// is not checked. The byte after a backslash is taken along with it, so an escaped quote does not
// end the string.
void Reader::skip_string_body() {
  const size_t n = in_.size();
  const char* s = in_.data();
  for (;;) {
    pos_ = scan::find_string_stop<false>(s, pos_, n);
    if (pos_ == n) fail_here("EOF while parsing a string");
    const char c = s[pos_++];
    if (c == '"') return;
    if (c != '\\') fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    if (pos_ == n) fail_here("EOF while parsing a string");
    switch (s[pos_++]) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't': break;
      case 'u': parse_hex4(); break;  // surrogate pairing is not checked in skipped strings
      default: fail_here("invalid escape");
    }
  }
}

// The view returned may lie in scratch, so the caller must copy it before using the same buffer
// for another string.
std::string_view Reader::read_string(std::string& scratch) {
  const int c = peek_ws();
  if (c == -1) fail_peek("EOF while parsing a value");
  if (c != '"') fail_invalid_type("a string");
  bump();
  return string_body(scratch);
}

// Returns a copy of its own because scratch_ is reused by later reads.
std::string Reader::read_string() { return std::string(read_string(scratch_)); }

// ---- numbers and literals ------------------------------------------------------------------

Reader::ScannedNumber Reader::scan_number() {
  // Starts as a nonnegative integer zero that fits in 64 bits; the scan withdraws what the text
  // disproves. The text "0" relies on this, as its branch sets no magnitude.
  ScannedNumber num{pos_, false, true, true, 0};
  const size_t n = in_.size();
  const char* s = in_.data();
  size_t p = pos_;
  // Errors report the offset reached: it is kept in pos_ before each.
  auto fail_at_p = [&](const char* message) {
    // The two helpers differ by one byte: this one reports the offset p itself, for bytes already
    // taken, and the next counts the byte at p, which has only been looked at.
    pos_ = p;
    fail_here(message);
  };
  auto fail_past_p = [&](const char* message) {
    pos_ = p;
    fail_peek(message);
  };
  // Read without a bounds check: the caller must have peeked at a minus or a digit first.
  if (s[p] == '-') {
    num.negative = true;
    ++p;
  }
  if (p == n) fail_at_p("EOF while parsing a value");
  const char first = s[p++];
  if (first == '0') {
    // A zero may only stand alone before a point or an exponent: "0" and "0.5" pass, "01" fails.
    if (p < n && is_digit(s[p])) fail_past_p("invalid number");
  } else if (is_digit(first)) {
    // The integer part, its value gathered on the way; 19 digits always fit 64 bits.
    const size_t digits_start = p - 1;
    uint64_t m = static_cast<uint64_t>(first - '0');
    while (p < n && is_digit(s[p])) m = m * 10 + static_cast<uint64_t>(s[p++] - '0');
    const size_t digits = p - digits_start;
    // Two digit texts of equal length and without leading zeros order as their numbers do, so a
    // text comparison is enough. 18446744073709551616 is one too large and does not fit, and
    // neither does anything of 21 digits or more, whose sum may have wrapped.
    if (digits > 19) {
      // 20 digits fit only up to 18446744073709551615 (the sum above has then not wrapped).
      num.fits = digits == 20 && std::string_view(s + digits_start, 20) <= "18446744073709551615";
    }
    num.magnitude = m;
  } else {
    fail_at_p("invalid number");
  }
  if (p < n && s[p] == '.') {
    num.integral = false;
    ++p;
    if (p == n) fail_past_p("EOF while parsing a value");
    if (!is_digit(s[p])) fail_past_p("invalid number");
    p = scan::skip_digits(s, p + 1, n);
  }
  if (p < n && (s[p] == 'e' || s[p] == 'E')) {
    num.integral = false;
    ++p;
    if (p < n && (s[p] == '+' || s[p] == '-')) ++p;
    if (p == n) fail_at_p("EOF while parsing a value");
    // The byte is taken before it is judged, so the failure is reported at p and not one past it.
    if (!is_digit(s[p++])) fail_at_p("invalid number");
    p = scan::skip_digits(s, p, n);
  }
  pos_ = p;
  // A point or an exponent rules out the integer forms even when the value is whole, as in 1.0 or
  // 1e2.
  if (!num.integral) num.fits = false;
  return num;
}

// Picks the narrowest exact form: Unsigned for a nonnegative integer, Signed for a negative one
// down to INT64_MIN, and Float for the rest. Signed values are therefore below zero in each case,
// which read_unsigned relies on.
Reader::Number Reader::parse_number() {
  const ScannedNumber num = scan_number();
  if (num.fits) {
    if (!num.negative) return Number{Number::Kind::Unsigned, num.magnitude};
    if (num.magnitude == 0) return Number{Number::Kind::Float, 0, 0, -0.0};  // -0 is not an integer
    if (num.magnitude <= kI64MinMagnitude) {
      const int64_t v =
          num.magnitude == kI64MinMagnitude ? INT64_MIN : -static_cast<int64_t>(num.magnitude);
      return Number{Number::Kind::Signed, 0, v};
    }
  }
  // Reads the text again as a double, since an integer too large for 64 bits may have wrapped in
  // magnitude. So -9223372036854775809 becomes a Float. 1e400 gives an infinity and fails, while
  // 1e-400 gives zero and is accepted.
  const double f = parse_f64(in_.substr(num.start, pos_ - num.start));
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

// max bounds the target type and expected names it in messages. With max 255, the text 300 is an
// invalid value, while 3.0 is an invalid type, as no fraction form is taken for an integer.
uint64_t Reader::read_unsigned(uint64_t max, std::string_view expected) {
  const int c = peek_ws();
  if (c == -1) fail_peek("EOF while parsing a value");
  if (c != '-' && !is_digit(c)) fail_invalid_type(expected);
  const Number n = parse_number();
  // The value itself is named even when reading a parsed value: it is a number of the wrong form.
  switch (n.kind) {
    case Number::Kind::Unsigned:
      if (n.u > max)
        fail_here(fmt::format("invalid value: integer `{}`, expected {}", n.u, expected));
      return n.u;
    // Negative by construction, so it is out of range whatever max is. The text -0 does not come
    // here: it is a Float and fails as the wrong type.
    case Number::Kind::Signed:
      fail_here(fmt::format("invalid value: integer `{}`, expected {}", n.i, expected));
    case Number::Kind::Float: break;
  }
  fail_here(
      fmt::format("invalid type: floating point `{}`, expected {}", format_f64(n.f), expected));
}

int64_t Reader::read_i64() {
  const int c = peek_ws();
  if (c == -1) fail_peek("EOF while parsing a value");
  if (c != '-' && !is_digit(c)) fail_invalid_type("i64");
  const Number n = parse_number();
  switch (n.kind) {
    case Number::Kind::Unsigned:
      // Values above 9223372036854775807 fit uint64_t but not the result, so they are refused
      // before the cast.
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
    // Integers are accepted for a double field; above 2^53 the conversion may round to a
    // neighbouring double.
    case Number::Kind::Unsigned: return static_cast<double>(n.u);
    case Number::Kind::Signed: return static_cast<double>(n.i);
    case Number::Kind::Float: break;
  }
  return n.f;
}

// Takes a null and returns true, or leaves the value in place for the next read. An n commits to
// null, so another word starting with it fails. The end of input gives false, and the next read
// reports it.
bool Reader::read_null_if_present() {
  if (peek_ws() != 'n') return false;
  bump();
  parse_literal("ull");
  return true;
}

// ---- containers ----------------------------------------------------------------------------

void Reader::enter_container() {
  // depth_ holds the nesting still allowed and is given back when the container ends. The test
  // comes before the bracket is taken, so the error counts that bracket once.
  if (--depth_ == 0) fail_peek("recursion limit exceeded");
  bump();
}

void Reader::begin_array(std::string_view expected) {
  const int c = peek_ws();
  if (c == -1) fail_peek("EOF while parsing a value");
  if (c != '[') fail_invalid_type(expected);
  enter_container();
}

// Called before each element, with first set to true by the caller at the start. It consumes the
// comma but not the closing bracket, which is left for end_array, so the two must be called in
// that order.
bool Reader::next_element(bool& first) {
  int c = peek_ws();
  // Tested before the comma rule, so both "[]" and the end of "[1]" are accepted here.
  if (c == ']') return false;
  if (c == -1) fail_peek("EOF while parsing a list");
  if (first) {
    first = false;
    return true;
  }
  if (c != ',') fail_peek("expected `,` or `]`");
  bump();
  c = peek_ws();
  // A comma promises another element, so "[1,]" is refused here and the closing test above never
  // sees it.
  if (c == ']') fail_peek("trailing comma");
  if (c == -1) fail_peek("EOF while parsing a value");
  return true;
}

// After next_element has returned false the next byte is the closing bracket. The other branches
// serve a caller that stops earlier, and tell a stray comma from surplus elements.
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

// Works as next_element does, and also takes the key. The caller then reads the colon and the
// value before calling again. The key may be a view into scratch, so it lasts only until that
// buffer is reused.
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
  key = string_body(scratch);
  return true;
}

// Separates input that stops after a key from input that goes on with the wrong byte.
void Reader::fail_colon() {
  if (peek_ws() == -1) fail_peek("EOF while parsing an object");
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

namespace {

// Removes the arena of a value whose reading failed.
struct ArenaGuard {
  // Null when no arena was made or when it has been handed to the result; the destructor then does
  // nothing.
  detail::Arena* arena;
  ~ArenaGuard() {
    if (arena != nullptr) detail::Arena::destroy(arena);
  }
};

// Copies representations; the few of a small container without a call.
inline void copy_reps(detail::Rep* to, const detail::Rep* from, size_t n) noexcept {
  // The two ranges must not overlap. Small counts copy from the last element down through the
  // fallthrough cases: n = 3 copies indexes 2, 1 and 0.
  if (n > 4) {
    std::memcpy(static_cast<void*>(to), from, n * sizeof(detail::Rep));
    return;
  }
  switch (n) {
    case 4: to[3] = from[3]; [[fallthrough]];
    case 3: to[2] = from[2]; [[fallthrough]];
    case 2: to[1] = from[1]; [[fallthrough]];
    case 1: to[0] = from[0]; [[fallthrough]];
    default: return;
  }
}

inline detail::Rep scalar_rep(uintptr_t head, uint64_t bits) noexcept {
  detail::Rep r;
  r.head = head;
  r.u = bits;
  return r;
}

}  // namespace

// Reads one value and leaves what follows it unread. push_value adds exactly one representation to
// the stack, whatever the nesting, and that one is popped into the result.
Value Reader::read_value() {
  // An earlier read that threw may have left entries on the stack, and store_ set as well; both
  // are reset before use.
  values_.size = 0;
  // A container keeps its blocks in an arena sized from the input left; a lone scalar or
  // string needs none.
  const int c = peek_ws();
  ArenaGuard guard{nullptr};
  store_ = 0;
  if (c == '[' || c == '{') {
    guard.arena = detail::Arena::create(in_.size() - pos_ + 64);
    store_ = guard.arena->store();
  }
  push_value();
  Value out(Value::Raw{});
  out.rep_ = values_.data[--values_.size];
  // Only the root is marked as owner; the members inside merely name the arena. The guard is
  // disarmed straight afterwards, so the arena has one owner at a time.
  if (guard.arena != nullptr) out.rep_.head |= detail::kOwner;
  guard.arena = nullptr;
  store_ = 0;
  return out;
}

Reader::RepStack::~RepStack() { std::free(data); }

void Reader::RepStack::grow() {
  // Capacity goes 64, 128, 256 and so on. Growing may move the block, so pointers into the stack
  // do not survive a push; containers remember their start as an index for that reason. If realloc
  // fails, the old block stays in data and is freed by the destructor.
  const size_t next = capacity == 0 ? 64 : capacity * 2;
  auto* grown = static_cast<detail::Rep*>(std::realloc(data, next * sizeof(detail::Rep)));
  if (grown == nullptr) throw std::bad_alloc();
  data = grown;
  capacity = next;
}

void Reader::push_text(uintptr_t kind, std::string_view text) {
  detail::Rep& r = values_.push();
#if defined(__SSE2__)
  // A text short enough to be held inline is copied as sixteen bytes when they lie within the
  // input; the bytes past the text are cleared, as an inline text keeps zeros after its end.
  if (text.size() <= detail::kInlineMax && text.data() >= in_.data() &&
      text.data() + 16 <= in_.data() + in_.size()) {
    alignas(16) static constexpr char kIndex[16] = {0, 1, 2,  3,  4,  5,  6,  7,
                                                    8, 9, 10, 11, 12, 13, 14, 15};
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data()));
    // Keeps the bytes whose index is below the length. For "page", indexes 0 to 3 stay and the
    // rest become zero, after which the last byte takes the length, 4. key_compare depends on this
    // exact layout.
    const __m128i keep = _mm_cmplt_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(kIndex)),
                                        _mm_set1_epi8(static_cast<char>(text.size())));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(r.small), _mm_and_si128(bytes, keep));
    r.small[15] = static_cast<char>(text.size());
    r.head = kind | detail::kInline | store_;
    return;
  }
#endif
  detail::make_text(r, kind, text, store_);
}

// Reads one value and leaves one representation for it on the stack. It calls itself for elements
// and members, and enter_container bounds how deep that goes. The store is merged into each head
// so that the value knows where its blocks live.
void Reader::push_value() {
  const int c = peek_ws();
  switch (c) {
    case -1: fail_peek("EOF while parsing a value");
    case 'n':
      bump();
      parse_literal("ull");
      values_.push() = (scalar_rep(detail::kNull | store_, 0));
      return;
    case 't':
      bump();
      parse_literal("rue");
      values_.push() = (scalar_rep(detail::kBool | store_, 1));
      return;
    case 'f':
      bump();
      parse_literal("alse");
      values_.push() = (scalar_rep(detail::kBool | store_, 0));
      return;
    case '"': {
      bump();
      push_text(detail::kString, string_body(scratch_));
      return;
    }
    case '[': {
      enter_container();
      // The elements gather on the stack, then move once into a block of their exact number.
      const size_t first_value = values_.size;
      bool first = true;
      while (next_element(first)) push_value();
      end_array();
      // Nested containers have already shrunk to one entry each. For [1,[2,3]] the inner array
      // counts 2, replaces its elements with itself, and the outer one then also counts 2.
      const size_t n = values_.size - first_value;
      if (n > UINT32_MAX) fail_here("array too long");
      detail::Rep r;
      r.head = detail::kArray | store_;
      r.arr = {nullptr, static_cast<uint32_t>(n), static_cast<uint32_t>(n)};
      // An empty array keeps a null block and takes nothing from the arena.
      if (n != 0) {
        r.arr.data = static_cast<Value*>(detail::Arena::of(store_)->alloc(n * sizeof(Value)));
        copy_reps(reinterpret_cast<detail::Rep*>(r.arr.data), values_.data + first_value, n);
      }
      // The elements have moved to the block, so their stack entries are dropped before the array
      // takes their place.
      values_.size = first_value;
      values_.push() = r;
      return;
    }
    case '{': {
      enter_container();
      // Each key goes onto the stack as a string, its value after it.
      const size_t first_value = values_.size;
      bool first = true;
      std::string_view key;
      while (next_key(first, scratch_, key)) {
        // The key must be stored before the value is read: it may be a view into scratch_, which a
        // string or key inside the value can overwrite.
        push_text(detail::kString, key);
        read_colon();
        push_value();
      }
      end_object();
      const detail::Rep out = finish_object(first_value);
      // Cut back only after finish_object has returned, since that method reads the keys and
      // values from the stack.
      values_.size = first_value;
      values_.push() = out;
      return;
    }
    default: break;
  }
  if (c != '-' && !is_digit(c)) fail_peek("expected value");
  const ScannedNumber num = scan_number();
  if (num.fits) {
    if (!num.negative) {
      values_.push() = (scalar_rep(detail::kU64 | store_, num.magnitude));
      return;
    }
    // "-0" is not an integer (the integer readers say so too): it keeps its text.
    if (num.magnitude != 0 && num.magnitude <= kI64MinMagnitude) {
      const int64_t v =
          num.magnitude == kI64MinMagnitude ? INT64_MIN : -static_cast<int64_t>(num.magnitude);
      // The sign survives the cast to unsigned bits: -1 is stored as the word with all its bits
      // set.
      values_.push() = (scalar_rep(detail::kI64 | store_, static_cast<uint64_t>(v)));
      return;
    }
  }
  // Fractions, exponents and integers beyond 64 bits keep their text, so 0.875 is stored as
  // written. No double is computed here, and so no range is checked.
  push_text(detail::kNumText, in_.substr(num.start, pos_ - num.start));
}

namespace {

using detail::key_compare;
using detail::key_words;
using detail::KeyWords;

// Objects with fewer members sort quickly enough not to be remembered.
constexpr size_t kShapeMinMembers = 6;

}  // namespace

bool Reader::same_keys(const Shape& shape, const detail::Rep* pairs, size_t n) noexcept {
  size_t long_at = 0;
  for (size_t k = 0; k < n; ++k) {
    const detail::Rep& kr = pairs[2 * k];
    const detail::Rep& image = shape.keys[k];
    if (kr.head & detail::kInline) {
      uint64_t a[2];
      uint64_t b[2];
      // Sixteen bytes are compared as two words. An inline key ends in its length, so this
      // compares length and text together.
      std::memcpy(a, kr.small, 16);
      std::memcpy(b, image.small, 16);
      if (a[0] != b[0] || a[1] != b[1]) return false;
      continue;
    }
    if (static_cast<unsigned char>(image.small[15]) != 0xFF) return false;
    const std::string_view text = detail::text_of(kr);
    if (shape.long_keys.compare(long_at, text.size(), text) != 0) return false;
    long_at += text.size();
  }
  return true;
}

// Turns the key and value pairs from index first onward into an object whose members are sorted by
// key, each key once. The stack is only read here; the caller removes the pairs.
detail::Rep Reader::finish_object(size_t first) {
  const size_t n = (values_.size - first) / 2;
  if (n > UINT32_MAX) fail_here("object too large");
  const detail::Rep* pairs = values_.data + first;  // key, value, key, value, ...
  auto key = [&](size_t k) -> const detail::Rep& { return pairs[2 * k]; };
  detail::Rep r;
  r.head = detail::kObject | store_;
  r.obj = {nullptr, 0, 0};
  if (n == 0) return r;
  // There is an arena whenever an object has members: read_value makes one if the root is a
  // container, and an object is either that root or inside it.
  detail::Arena* arena = detail::Arena::of(store_);
  // Keys usually arrive in order, each once: then the members move over as they are.
  size_t i = 1;
  KeyWords last = key_words(key(0));
  for (; i < n; ++i) {
    const KeyWords next = key_words(key(i));
    // Equal keys stop the run as well as misplaced ones, so reaching the end proves strict order
    // with no duplicates, and the pairs can be copied as they stand.
    if (key_compare(key(i - 1), last, key(i), next) >= 0) break;
    last = next;
  }
  if (i >= n) {
    auto* members = static_cast<Member*>(arena->alloc(n * sizeof(Member)));
    copy_reps(reinterpret_cast<detail::Rep*>(members), pairs, 2 * n);
    r.obj = {members, static_cast<uint32_t>(n), static_cast<uint32_t>(n)};
    return r;
  }
  // Copies the chosen pairs into a block of their exact number. picks holds input positions in key
  // order, so pick k is found at pairs[2 * k] with its value right after it.
  auto place = [&](const uint32_t* picks, size_t unique) {
    auto* members = static_cast<Member*>(arena->alloc(unique * sizeof(Member)));
    auto* out = reinterpret_cast<detail::Rep*>(members);
    for (size_t k = 0; k < unique; ++k) {
      *out++ = pairs[2 * picks[k]];
      *out++ = pairs[2 * picks[k] + 1];
    }
    r.obj = {members, static_cast<uint32_t>(unique), static_cast<uint32_t>(unique)};
    return r;
  };
  order_.resize(n);
  uint64_t hash = n;
  for (size_t k = 0; k < n; ++k) {
    const KeyWords w = key_words(key(k));
    // The key's words are kept beside its index, so that the sort can settle many comparisons
    // without going back to the key.
    order_[k] = SortKey{w.hi, w.lo, static_cast<uint32_t>(k), w.whole};
    hash = (hash ^ w.hi ^ (w.lo * 31)) * 0x9E3779B97F4A7C15ull;
  }
  Shape* shape = nullptr;
  if (n >= kShapeMinMembers) {
    if (shapes_.empty()) shapes_.resize(kShapes);
    shape = &shapes_[(hash >> 32) % kShapes];
    if (shape->hash == hash && shape->n == n && same_keys(*shape, pairs, n)) {
      return place(shape->picks.data(), shape->picks.size());
    }
  }
  // Order the members by key, equal keys in input order, and keep the last of each.
  auto compare = [&](const SortKey& a, const SortKey& b) {
    return key_compare(key(a.index), KeyWords{a.hi, a.lo, a.whole}, key(b.index),
                       KeyWords{b.hi, b.lo, b.whole});
  };
  // Breaking ties by index puts equal keys in input order, which the selection below needs in
  // order to keep the last one.
  std::sort(order_.begin(), order_.end(), [&](const SortKey& a, const SortKey& b) {
    const int c = compare(a, b);
    return c < 0 || (c == 0 && a.index < b.index);
  });
  picks_.clear();
  for (size_t k = 0; k < n; ++k) {
    // Skips an entry when the next has the same key. For {"b":1,"a":2,"b":3} the sorted indexes
    // are 1, 0, 2; index 0 is dropped and the object holds a = 2 and b = 3.
    if (k + 1 < n && compare(order_[k], order_[k + 1]) == 0) continue;
    picks_.push_back(order_[k].index);
  }
  // Overwrites whatever shape was in this slot. The key images are copies, because the
  // representations on the stack are gone once this object is finished.
  if (shape != nullptr) {
    shape->hash = hash;
    shape->n = n;
    shape->keys.assign(n, detail::Rep{});
    shape->long_keys.clear();
    for (size_t k = 0; k < n; ++k) {
      const detail::Rep& kr = key(k);
      detail::Rep& image = shape->keys[k];
      if (kr.head & detail::kInline) {
        std::memcpy(image.small, kr.small, sizeof image.small);
      } else {
        std::memset(image.small, 0xFF, sizeof image.small);  // matches no inline key
        shape->long_keys.append(detail::text_of(kr));
      }
    }
    shape->picks = picks_;
  }
  return place(picks_.data(), picks_.size());
}

// Uses a stack of its own in place of recursion, so nesting costs one byte a level and depth_ is
// not involved. It checks structure, literals, number forms and escapes but stores nothing, so a
// number too large for a double passes.
void Reader::skip_value() {
  // Open containers of the skipped value, innermost last: '[' or '{'.
  auto& stack = skip_stack_;
  // Left over if an earlier skip threw midway; the buffer is kept between calls to save allocating
  // it again.
  stack.clear();
  for (;;) {
    // A value is expected here.
    const int c = peek_ws();
    bool opened = false;
    switch (c) {
      case -1: fail_peek("EOF while parsing a value");
      case 'n':
        bump();
        parse_literal("ull");
        break;
      case 't':
        bump();
        parse_literal("rue");
        break;
      case 'f':
        bump();
        parse_literal("alse");
        break;
      case '"':
        bump();
        skip_string_body();
        break;
      case '[': {
        bump();
        const int d = peek_ws();
        if (d == ']') {
          bump();
        } else if (d == -1) {
          fail_peek("EOF while parsing a list");
        } else {
          // The first element has only been peeked at, so the outer loop can read it as the next
          // value.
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
          // The first key and its colon are taken here, so that the outer loop finds a value next,
          // just as it does in an array.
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
      // No container is open, so the value that just ended was the one to skip. Nothing after it
      // is read.
      if (stack.empty()) return;
      const uint8_t top = stack.back();
      const int d = peek_ws();
      if (d == ',') {
        bump();
        const int e = peek_ws();
        // Only the bracket that matches the open container makes this a trailing comma; another
        // closing bracket is reported as a wrong key or value.
        if (e == (top == '[' ? ']' : '}')) fail_peek("trailing comma");
        if (e == -1) fail_peek("EOF while parsing a value");
        if (top == '{') {
          if (e != '"') fail_peek("key must be a string");
          bump();
          skip_string_body();
          read_colon();
        }
        // Leaves the inner loop with the cursor before a value, which the outer loop then reads.
        break;
      }
      if (d == (top == '[' ? ']' : '}')) {
        bump();
        stack.pop_back();
        // A closed container is itself a finished value, so its parent is looked at next. In
        // {"a":[1,2]} the ] pops the array, the } pops the object, and the empty stack ends the
        // skip.
        continue;
      }
      if (d == -1)
        fail_peek(top == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
      fail_peek(top == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
    }
  }
}

}  // namespace norva::json
