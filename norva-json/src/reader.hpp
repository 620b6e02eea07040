// The one-pass pull reader of JSON, with the system's reading rules and exact error texts.
//
// A Reader walks one input from start to end; the shared readers (readers.hpp) and the record
// readers pull values from it in order, without building a tree (only read_value() builds one,
// for free-form values). Every failure throws json::Error with the rule's message and the
// position where reading stopped (line from 1, column = bytes of that line read); nothing that
// was read survives a failure.
//
// Rules (all readers follow them):
// - Only space, tab, LF and CR count as whitespace.
// - Each array or object that is read for meaning spends one level of a budget of 128; entering
//   one at the last level fails with "recursion limit exceeded", so at most 127 nest. Values
//   that are skipped (unknown members) are scanned with an explicit stack and spend nothing.
// - Byte input (Input::Bytes, the parameters of a call) checks that every string that is read
//   is UTF-8 ("invalid unicode code point"). Text input (Input::Text, replies we already hold
//   as text) is valid UTF-8 by construction, so it is trusted; skipped strings go unchecked.
// - Numbers follow RFC 8259. An integer that fits 64 bits is an integer; everything else is a
//   floating-point number, described in errors in its shortest round-trip form.
//
// A Reader is used by one thread at a time; it borrows the input, which must outlive it.
// Its users compile only the names of the value types (value_fwd.hpp): code that calls
// read_value() includes value.hpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/error.hpp"
#include "norva-json/src/scan.hpp"
#include "norva-json/src/value_fwd.hpp"
#include "norva-json/src/value_rep.hpp"

namespace norva::json {

enum class Input : uint8_t {
  Bytes,  // strings are checked for UTF-8
  Text,   // known to be UTF-8
};

// How errors are reported. `Document` is reading text; `ParsedValue` is reading a record out of
// a value that was already parsed (a stored setting, say): errors carry no position, and a
// number found where another kind is expected is described by the word "number" alone.
enum class Source : uint8_t { Document, ParsedValue };

class Reader {
 public:
  static constexpr int kDepthBudget = 128;

  explicit Reader(std::string_view input, Input form = Input::Bytes,
                  Source source = Source::Document) noexcept
      : in_(input), form_(form), source_(source) {}

  // ---- the document -------------------------------------------------------------------------
  // After the value: only whitespace may follow ("trailing characters").
  void finish();

  // ---- errors --------------------------------------------------------------------------------
  // The position of a byte offset: line from 1, column counting the bytes before it on its line.
  Position position_of(size_t offset) const noexcept;
  [[noreturn]] void fail_at(size_t offset, std::string message) const;
  // Error at the current offset (what was read so far).
  [[noreturn]] void fail_here(std::string message) const { fail_at(pos_, std::move(message)); }
  // Error just past the byte ahead (or at the end of the input).
  [[noreturn]] void fail_peek(std::string message) const;
  // Reads the value ahead far enough to describe it and fails with
  // "invalid type: {found}, expected {expected}"; a byte that starts no value fails with
  // "expected value" instead. Arrays and objects are not entered: the position is before them.
  [[noreturn]] void fail_invalid_type(std::string_view expected);

  // ---- bytes ---------------------------------------------------------------------------------
  // Skips whitespace and returns the next byte (0 to 255) without consuming it, or -1 at the end.
  int peek_ws() noexcept {
    if (pos_ + 1 < in_.size()) {
      const unsigned char c = static_cast<unsigned char>(in_[pos_]);
      if (c > ' ') return c;  // never whitespace
      // one space, as after a colon
      const unsigned char next = static_cast<unsigned char>(in_[pos_ + 1]);
      if (c == ' ' && next > ' ') {
        ++pos_;
        return next;
      }
    } else if (pos_ < in_.size() && static_cast<unsigned char>(in_[pos_]) > ' ') {
      return static_cast<unsigned char>(in_[pos_]);
    }
    return peek_ws_slow();
  }
  size_t offset() const noexcept { return pos_; }
  void bump() noexcept { ++pos_; }
  Input form() const noexcept { return form_; }
  std::string_view source_text() const noexcept { return in_; }
  Source source() const noexcept { return source_; }

  // ---- scalars (each skips the whitespace before the value) --------------------------------
  // A JSON string, escapes decoded. The view points into the input or into `scratch` and lives
  // until either changes.
  std::string_view read_string(std::string& scratch);
  std::string read_string();
  bool read_bool();
  // An unsigned integer no larger than `max`; `expected` names the type in messages ("u8",
  // "u32", "u64", "usize").
  uint64_t read_unsigned(uint64_t max, std::string_view expected);
  int64_t read_i64();
  double read_f64();
  // True, after consuming it, when the value ahead is `null`; false (consuming nothing but
  // whitespace) for any other value. A misspelt null fails with "expected ident".
  bool read_null_if_present();
  // Any JSON value, as a free-form Value. Nested values are gathered on stacks the Reader keeps,
  // so each array and object is allocated once, at its exact size.
  Value read_value();
  // Scans one well-formed value and drops it (any depth, no budget, strings not checked).
  void skip_value();

  // ---- containers ----------------------------------------------------------------------------
  // `begin_*` skip whitespace and consume the opening bracket, using up one nesting level; if the
  // value is of another kind, they fail with the invalid-type text for `expected`.
  void begin_array(std::string_view expected);
  // Before each element: true when one follows (its separating comma consumed), false at `]`,
  // which stays unread. `first` starts true for each array and is kept by the caller.
  bool next_element(bool& first);
  // Reads `]` and gives the level back. Another element fails with "trailing characters", a
  // comma before `]` with "trailing comma".
  void end_array();

  void begin_object(std::string_view expected);
  // Before each member: reads its key and returns true, or returns false at `}` (unread). The
  // colon is not read yet: call read_colon() before the member's value. `first` starts true for
  // each object and is kept by the caller; `key` points into the input or into `scratch`.
  bool next_key(bool& first, std::string& scratch, std::string_view& key);
  void read_colon() {
    if (peek_ws() == ':') {
      bump();
      return;
    }
    fail_colon();
  }
  void end_object();

  // Spends one level for a container ahead whose bracket the caller has peeked; used by
  // readers that accept either form (records).
  void enter_container();
  void leave_container() noexcept { ++depth_; }

 private:
  struct Number {
    enum class Kind : uint8_t { Unsigned, Signed, Float } kind;
    uint64_t u = 0;
    int64_t i = 0;
    double f = 0;
  };
  // A number's text as scanned once: where it starts, its sign, whether it has neither fraction
  // nor exponent, and for such an integer its magnitude when that fits 64 bits.
  struct ScannedNumber {
    size_t start;
    bool negative;
    bool integral;
    bool fits;  // integral, and the magnitude fits 64 bits
    uint64_t magnitude;
  };
  // Values under construction: the elements of the open arrays, and the keys and values of the
  // open objects side by side. A plain growing buffer: its entries are raw representations.
  struct RepStack {
    detail::Rep* data = nullptr;
    size_t size = 0;
    size_t capacity = 0;
    // Entries live only while a value is read: a copied reader starts with an empty stack.
    RepStack() = default;
    RepStack(const RepStack&) noexcept {}
    RepStack& operator=(const RepStack&) noexcept {
      size = 0;
      return *this;
    }
    ~RepStack();
    detail::Rep& push() {
      if (size == capacity) grow();
      return data[size++];
    }
    void grow();
  };

  int peek_ws_slow() noexcept;
  [[noreturn]] void fail_colon();
  ScannedNumber scan_number();                // at '-' or a digit
  Number parse_number();                      // at '-' or a digit
  void parse_literal(std::string_view rest);  // the bytes after the first letter
  std::string_view parse_string_body(std::string& scratch, bool check);
  // parse_string_body for the string whose opening quote was just read, with the common case
  // inline: plain ASCII bytes up to the closing quote, which need no check and no copy.
  std::string_view string_body(std::string& scratch) {
    const size_t stop = scan::find_string_stop<true>(in_.data(), pos_, in_.size());
    if (stop < in_.size() && in_[stop] == '"') {
      const std::string_view out = in_.substr(pos_, stop - pos_);
      pos_ = stop + 1;
      return out;
    }
    return parse_string_body(scratch, form_ == Input::Bytes);
  }
  void skip_string_body();
  void parse_escape(std::string& scratch);
  uint32_t parse_hex4();
  void push_value();  // reads one value onto values_
  detail::Rep finish_object(size_t first);
  struct Shape;
  static bool same_keys(const Shape& shape, const detail::Rep* pairs, size_t n) noexcept;
  void push_text(uintptr_t kind, std::string_view text);
  std::string describe_number(const Number& n) const;

  std::string_view in_;
  size_t pos_ = 0;
  int depth_ = kDepthBudget;
  Input form_;
  Source source_;
  std::string scratch_;
  std::vector<uint8_t> skip_stack_;
  RepStack values_;
  uintptr_t store_ = 0;  // the arena of the value being built (none for a lone scalar)
  // The order of one object's members when their keys did not arrive in order.
  struct SortKey {
    uint64_t hi;  // the key's first eight bytes, big-endian
    uint64_t lo;  // its next eight, when `whole`
    uint32_t index;
    bool whole;
  };
  std::vector<SortKey> order_;
  std::vector<uint32_t> picks_;  // the members kept, in key order
  // Orders of recent objects whose keys came unordered, by their keys: documents repeat the
  // same shape of object many times, and a shape seen before is ordered without sorting.
  struct Shape {
    uint64_t hash = 0;
    size_t n = 0;
    // Each key in input order: an inline key as its 16 bytes, a longer one as its text.
    std::vector<detail::Rep> keys;
    std::string long_keys;
    std::vector<uint32_t> picks;  // the input positions kept, in key order
  };
  static constexpr size_t kShapes = 16;
  std::vector<Shape> shapes_;
};

}  // namespace norva::json
