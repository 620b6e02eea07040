// The byte order of object keys, as the reader sorts members and objects search them. Keys are
// compared as two big-endian words where possible. A key held inline is its bytes, zeros to the
// fifteenth byte, then its length: comparing those sixteen bytes in order orders the keys (a key
// that is a prefix of another ends in zeros where the other goes on, or, when the other goes on
// in NUL characters, has the smaller length). A longer key is ordered by its first eight bytes
// (zeros past its end), and by its whole text when those tie. The reader and the value code
// include this; users of values include value.hpp only.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

#include "norva-json/src/value.hpp"

namespace norva::json::detail {

struct KeyWords {
  uint64_t hi;
  uint64_t lo;
  bool whole;  // hi and lo are the whole key
};

inline KeyWords key_words(const Rep& r) noexcept {
  if (r.head & kInline) return KeyWords{load_be(r.small), load_be(r.small + 8), true};
  char bytes[8];
  std::memcpy(bytes, r.text.data, 8);  // a key not held inline has more than eight bytes
  return KeyWords{load_be(bytes), 0, false};
}

// -1, 0 or 1 as key `a` orders before, with or after key `b`.
inline int key_compare(const Rep& ra, const KeyWords& a, const Rep& rb,
                       const KeyWords& b) noexcept {
  if (a.hi != b.hi) return a.hi < b.hi ? -1 : 1;
  if (a.whole && b.whole) return a.lo == b.lo ? 0 : (a.lo < b.lo ? -1 : 1);
  const int c = text_of(ra).compare(text_of(rb));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// A key to search for, in the form of a key held by a member: inline when it is short enough,
// else viewing `key`, which must outlive it. It owns nothing and is never destroyed.
inline Rep key_probe(std::string_view key) noexcept {
  Rep r;
  if (key.size() <= kInlineMax) {
    r.head = kString | kInline;
    fill_inline(r.small, key);
  } else {
    r.head = kString;
    r.text.data = const_cast<char*>(key.data());
    r.text.size = key.size();
  }
  return r;
}

}  // namespace norva::json::detail
