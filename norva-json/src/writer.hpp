// The streaming JSON writer: appends JSON text to a growable buffer in one pass.
//
// Compact form: no whitespace outside strings. Pretty form: two spaces of indentation per
// level, one member or element per line, ": " after keys, and empty arrays and objects as []
// and {}. The writer places the commas; callers say what comes (begin_object, key, a value,
// end_object, ...). Strings are escaped by the reply rules (append_json_string); finite floats
// are written in the shortest round-trip form with ".0" kept for whole values; NaN and
// infinities as null. A Writer is used by one thread; the buffer belongs to the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "norva-json/src/value_fwd.hpp"

namespace norva::json {

class Writer {
 public:
  enum class Style : uint8_t { Compact, Pretty };

  explicit Writer(std::string& out, Style style = Style::Compact) noexcept
      : out_(out), pretty_(style == Style::Pretty) {}

  void null_value();
  void bool_value(bool v);
  void u64_value(uint64_t v);
  void i64_value(int64_t v);
  void f64_value(double v);
  void string_value(std::string_view s);
  // A number given as JSON number text, written unchanged.
  void number_text(std::string_view text);
  // Any JSON value; objects come out with their keys in ascending byte order.
  void value(const Value& v);
  // Text that is already one complete JSON value, written as it is.
  void raw_value(std::string_view json);

  void begin_array();
  void end_array();
  void begin_object();
  void end_object();
  void key(std::string_view k);

  std::string& buffer() noexcept { return out_; }

 private:
  void before_value();
  void newline_indent();

  std::string& out_;
  bool pretty_;
  bool need_comma_ = false;  // a value was written in the open container
  bool after_key_ = false;   // the next value belongs to the key just written
  int depth_ = 0;
};

// Compact and pretty texts of a value.
std::string to_string(const Value& v);
std::string to_pretty_string(const Value& v);
// The compact text of an object without its top-level member `key` (the text a seal or a
// signature stored in that member is computed over); any other value is written whole.
std::string to_string_without_member(const Value& v, std::string_view key);

// Receives a written text piece by piece, in order.
using ChunkSink = std::function<void(std::string_view piece)>;
// The text of to_string_without_member handed to `sink` in pieces of about 64 KiB as it is
// written, so a large value is never held as one text (a seal hashes the pieces). What the
// sink throws ends the writing and propagates.
void write_without_member(const Value& v, std::string_view key, const ChunkSink& sink);

}  // namespace norva::json
