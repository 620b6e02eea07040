#include "norva-catalog/src/bundle_seal.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "norva-json/src/escape.hpp"
#include "norva-sdk/src/util.hpp"

namespace norva::catalog {

namespace {

constexpr std::string_view kSealKey = "sha256";

// The seal text is written in one pass into one buffer: room is made in large steps, each
// piece is copied in at a cursor, and the buffer is cut to what was written at the end.
class SealText {
 public:
  SealText() : cur_(out_.data()), end_(out_.data()) {}
  SealText(const SealText&) = delete;
  SealText& operator=(const SealText&) = delete;

  // The output the shared string escaper writes into.
  [[gnu::always_inline]] void ensure(size_t n) {
    if (static_cast<size_t>(end_ - cur_) < n) grow(n);
  }
  void put(char c) noexcept { *cur_++ = c; }
  void put(const char* p, size_t n) noexcept {
    std::memcpy(cur_, p, n);
    cur_ += n;
  }

  void value(const json::Value& v) {
    switch (v.kind()) {
      case json::Value::Kind::Null:
        ensure(4);
        put("null", 4);
        return;
      case json::Value::Kind::Bool:
        ensure(5);
        *v.as_bool() ? put("true", 4) : put("false", 5);
        return;
      case json::Value::Kind::Number: number(v); return;
      case json::Value::Kind::String: string(*v.as_string()); return;
      case json::Value::Kind::Array: {
        ensure(1);
        put('[');
        bool first = true;
        for (const json::Value& item : *v.as_array()) {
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
      case json::Value::Kind::Object: break;
    }
    object(*v.as_object(), false);
  }

  // Members in the object's own (ascending) key order; `skip_seal` leaves out the "sha256"
  // member of the top level.
  void object(const json::Value::Object& members, bool skip_seal) {
    ensure(1);
    put('{');
    bool first = true;
    for (const auto& [key, item] : members) {
      if (skip_seal && key == kSealKey) continue;
      if (!first) {
        ensure(1);
        put(',');
      }
      first = false;
      string(key);
      ensure(1);
      put(':');
      value(item);
    }
    ensure(1);
    put('}');
  }

  // The text written, taking the buffer.
  std::string take() {
    out_.resize(static_cast<size_t>(cur_ - out_.data()));
    return std::move(out_);
  }

 private:
  // Keys and most values are short strings held inline: one without a byte to escape goes in
  // as one sixteen-byte copy.
  void string(const json::String& s) {
#if defined(__SSE2__)
    if (const char* bytes = json::detail::inline_bytes(s)) {
      const size_t n = s.size();
      const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
      const __m128i below_space = _mm_set1_epi8(0x1F);
      const __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')),
                                                     _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))),
                                        _mm_cmpeq_epi8(_mm_max_epu8(x, below_space), below_space));
      if ((static_cast<unsigned>(_mm_movemask_epi8(stop)) & ((1u << n) - 1)) == 0) {
        ensure(18);
        put('"');
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cur_), x);
        cur_ += n;
        put('"');
        return;
      }
    }
#endif
    json::detail::write_json_string(*this, s.view());
  }

  // Whole numbers that fit 64 bits in their shortest form; every other number as its text.
  void number(const json::Value& v) {
    ensure(24);
    if (auto u = v.as_u64()) {
      cur_ = std::to_chars(cur_, cur_ + 24, *u).ptr;
    } else if (auto i = v.as_i64()) {
      cur_ = std::to_chars(cur_, cur_ + 24, *i).ptr;
    } else {
      const std::string_view text = v.kept_number_text();
      ensure(text.size());
      put(text.data(), text.size());
    }
  }

  void grow(size_t n) {
    const size_t used = static_cast<size_t>(cur_ - out_.data());
    out_.resize(std::max({out_.size() * 2, used + n, size_t{4096}}));
    cur_ = out_.data() + used;
    end_ = out_.data() + out_.size();
  }

  std::string out_;
  char* cur_;
  char* end_;
};

}  // namespace

std::string bundle_seal_text(const json::Value& bundle) {
  SealText text;
  if (const json::Value::Object* members = bundle.as_object()) {
    text.object(*members, true);
  } else {
    text.value(bundle);
  }
  return text.take();
}

std::string bundle_sha256(const json::Value& bundle) {
  return sdk::sha256_hex(bundle_seal_text(bundle));
}

}  // namespace norva::catalog
