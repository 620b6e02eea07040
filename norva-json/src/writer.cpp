#include "norva-json/src/writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "norva-json/src/escape.hpp"
#include "norva-json/src/number.hpp"
#include "norva-json/src/scan.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"

namespace norva::json {

void Writer::newline_indent() {
  out_.push_back('\n');
  out_.append(static_cast<size_t>(depth_) * 2, ' ');
}

void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (need_comma_) out_.push_back(',');
  if (pretty_ && depth_ > 0) newline_indent();
  need_comma_ = true;
}

void Writer::null_value() {
  before_value();
  out_.append("null");
}

void Writer::bool_value(bool v) {
  before_value();
  out_.append(v ? "true" : "false");
}

void Writer::u64_value(uint64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::i64_value(int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::f64_value(double v) {
  if (!std::isfinite(v)) {
    null_value();
    return;
  }
  before_value();
  char buf[kF64TextMax];
  out_.append(buf, format_f64(v, buf));
}

void Writer::string_value(std::string_view s) {
  before_value();
  append_json_string(out_, s);
}

void Writer::number_text(std::string_view text) {
  before_value();
  out_.append(text);
}

void Writer::raw_value(std::string_view json) {
  before_value();
  out_.append(json);
}

void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  ++depth_;
  need_comma_ = false;
}

void Writer::end_array() {
  --depth_;
  if (pretty_ && need_comma_) newline_indent();
  out_.push_back(']');
  need_comma_ = true;
}

void Writer::begin_object() {
  before_value();
  out_.push_back('{');
  ++depth_;
  need_comma_ = false;
}

void Writer::end_object() {
  --depth_;
  if (pretty_ && need_comma_) newline_indent();
  out_.push_back('}');
  need_comma_ = true;
}

void Writer::key(std::string_view k) {
  // A short compact key without bytes to escape (every key of a record table) goes in as one
  // piece: comma, quoted key and colon.
  constexpr size_t kShortKey = 64;
  if (!pretty_ && k.size() <= kShortKey &&
      scan::find_string_stop<false>(k.data(), 0, k.size()) == k.size()) {
    char piece[kShortKey + 4];
    size_t n = 0;
    if (need_comma_) piece[n++] = ',';
    piece[n++] = '"';
    std::memcpy(piece + n, k.data(), k.size());
    n += k.size();
    piece[n++] = '"';
    piece[n++] = ':';
    out_.append(piece, n);
    need_comma_ = true;
    after_key_ = true;
    return;
  }
  if (need_comma_) out_.push_back(',');
  if (pretty_) newline_indent();
  need_comma_ = true;
  append_json_string(out_, k);
  out_.append(pretty_ ? ": " : ":");
  after_key_ = true;
}

namespace {

// Room the compact text of `v` needs, not counting the escapes of its strings.
size_t compact_size(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return 4;
    case Value::Kind::Bool: return 5;
    case Value::Kind::Number: {
      const std::string_view text = v.kept_number_text();
      return text.empty() ? 20 : text.size();
    }
    case Value::Kind::String: return v.as_string()->size() + 2;
    case Value::Kind::Array: {
      const Value::Array& a = *v.as_array();
      size_t size = 2 + a.size();
      for (const Value& item : a) size += compact_size(item);
      return size;
    }
    case Value::Kind::Object: break;
  }
  const Value::Object& o = *v.as_object();
  size_t size = 2 + o.size();
  for (const auto& [k, item] : o) size += k.size() + 3 + compact_size(item);
  return size;
}

// Writes compact text into the bytes of a string that it sizes as it goes: room is made in
// large steps, and each piece is copied in without the string's own bookkeeping. The string
// is cut to what was written when the writing ends, or fails.
class CompactOut {
  static constexpr size_t kStepRoom = 24;

 public:
  // The room also covers the widest single step (a short string stored in one 16-byte move, a
  // number): without it, a text that ends in one would double its whole buffer for a few bytes.
  CompactOut(std::string& out, size_t expected) : out_(out), start_(out.size()) {
    out_.resize(start_ + expected + kStepRoom);
    cur_ = out_.data() + start_;
    end_ = out_.data() + out_.size();
  }
  // Hands the text to `sink` in pieces instead: `out` is only a window of about `window`
  // bytes that is emptied into the sink whenever it fills. finish() hands over the rest.
  CompactOut(std::string& out, size_t window, const ChunkSink& sink) : CompactOut(out, window) {
    sink_ = &sink;
  }
  ~CompactOut() { out_.resize(static_cast<size_t>(cur_ - out_.data())); }
  void finish() { flush(); }
  CompactOut(const CompactOut&) = delete;
  CompactOut& operator=(const CompactOut&) = delete;

  [[gnu::always_inline]] void ensure(size_t n) {
    if (static_cast<size_t>(end_ - cur_) < n) grow(n);
  }
  void put(char c) noexcept { *cur_++ = c; }
  void put(const char* p, size_t n) noexcept {
    std::memcpy(cur_, p, n);
    cur_ += n;
  }
  char* cursor() noexcept { return cur_; }
  void advance_to(char* p) noexcept { cur_ = p; }

  void value(const Value& v);
  // An object's members in its own key order; a member named `*skip` is left out.
  void object(const Value::Object& o, const std::string_view* skip);
  void string(std::string_view s);
  void string(const String& s);

 private:
  void flush() {
    char* start = out_.data() + start_;
    if (cur_ != start) (*sink_)(std::string_view(start, static_cast<size_t>(cur_ - start)));
    cur_ = start;
  }
  void grow(size_t n) {
    if (sink_ != nullptr) {
      flush();
      if (static_cast<size_t>(end_ - cur_) >= n) return;
    }
    const size_t used = static_cast<size_t>(cur_ - out_.data());
    out_.resize(std::max(out_.size() * 2, used + n));
    cur_ = out_.data() + used;
    end_ = out_.data() + out_.size();
  }

  std::string& out_;
  size_t start_;
  char* cur_;
  char* end_;
  const ChunkSink* sink_ = nullptr;
};

void CompactOut::string(std::string_view s) { detail::write_json_string(*this, s); }

void CompactOut::string(const String& s) {
#if defined(__SSE2__)
  // A string held inline is written in one step when it needs no escape.
  if (const char* bytes = detail::inline_bytes(s)) {
    const size_t n = s.size();
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i below_space = _mm_set1_epi8(0x1F);
    const __m128i stop = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))),
        _mm_cmpeq_epi8(_mm_max_epu8(x, below_space), below_space));
    if ((static_cast<unsigned>(_mm_movemask_epi8(stop)) & ((1u << n) - 1)) == 0) {
      ensure(18);
      put('"');
      _mm_storeu_si128(reinterpret_cast<__m128i*>(cursor()), x);
      advance_to(cursor() + n);
      put('"');
      return;
    }
  }
#endif
  string(s.view());
}

void CompactOut::value(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null:
      ensure(4);
      put("null", 4);
      return;
    case Value::Kind::Bool:
      ensure(5);
      *v.as_bool() ? put("true", 4) : put("false", 5);
      return;
    case Value::Kind::Number: {
      ensure(24);
      if (auto u = v.as_u64()) {
        advance_to(std::to_chars(cursor(), cursor() + 24, *u).ptr);
      } else if (auto i = v.as_i64()) {
        advance_to(std::to_chars(cursor(), cursor() + 24, *i).ptr);
      } else {
        const std::string_view text = v.kept_number_text();
        ensure(text.size());
        put(text.data(), text.size());
      }
      return;
    }
    case Value::Kind::String: string(*v.as_string()); return;
    case Value::Kind::Array: {
      const Value::Array& a = *v.as_array();
      ensure(2);
      put('[');
      bool first = true;
      for (const Value& item : a) {
        if (!first) {
          ensure(1);
          put(',');
        }
        first = false;
        value(item);
      }
      ensure(1);
      put(']');
      return;
    }
    case Value::Kind::Object: break;
  }
  object(*v.as_object(), nullptr);
}

void CompactOut::object(const Value::Object& o, const std::string_view* skip) {
  ensure(2);
  put('{');
  bool first = true;
  for (const auto& [k, item] : o) {
    if (skip != nullptr && k == *skip) continue;
    if (!first) {
      ensure(1);
      put(',');
    }
    first = false;
    string(k);
    ensure(1);
    put(':');
    value(item);
  }
  ensure(1);
  put('}');
}

}  // namespace

void Writer::value(const Value& v) {
  if (!pretty_) {
    before_value();
    CompactOut(out_, compact_size(v)).value(v);
    return;
  }
  switch (v.kind()) {
    case Value::Kind::Null: null_value(); return;
    case Value::Kind::Bool: bool_value(*v.as_bool()); return;
    case Value::Kind::Number: {
      if (auto u = v.as_u64()) {
        u64_value(*u);
      } else if (auto i = v.as_i64()) {
        i64_value(*i);
      } else {
        number_text(v.kept_number_text());
      }
      return;
    }
    case Value::Kind::String: string_value(*v.as_string()); return;
    case Value::Kind::Array:
      begin_array();
      for (const Value& item : *v.as_array()) value(item);
      end_array();
      return;
    case Value::Kind::Object: break;
  }
  begin_object();
  for (const auto& [k, item] : *v.as_object()) {
    key(k);
    value(item);
  }
  end_object();
}

std::string to_string(const Value& v) {
  std::string out;
  Writer(out).value(v);
  return out;
}

std::string to_string_without_member(const Value& v, std::string_view key) {
  const Value::Object* members = v.as_object();
  if (members == nullptr) return to_string(v);
  std::string out;
  // Grown in large steps as it is written: one pass over the value, no sizing pass.
  CompactOut(out, 4096).object(*members, &key);
  return out;
}

void write_without_member(const Value& v, std::string_view key, const ChunkSink& sink) {
  // A window that stays in the processor's cache while the sink reads it.
  constexpr size_t kWindow = 64 * 1024;
  std::string window;
  CompactOut out(window, kWindow, sink);
  if (const Value::Object* members = v.as_object()) {
    out.object(*members, &key);
  } else {
    out.value(v);
  }
  out.finish();
}

std::string to_pretty_string(const Value& v) {
  std::string out;
  out.reserve(128);
  Writer(out, Writer::Style::Pretty).value(v);
  return out;
}

}  // namespace norva::json
