// The raw representation of a free-form value (value.hpp), in a header of its own for the
// reader, which gathers the values it builds as raw representations on a stack of its own:
// the reader's users then compile the names of the value's types only (value_fwd.hpp). Code
// that builds, reads or copies values includes value.hpp, whose types are made of this.
#pragma once

#include <cstddef>
#include <cstdint>

#include "norva-json/src/value_fwd.hpp"

namespace norva::json::detail {

// The common representation of values, strings, arrays and objects. `head` holds the kind
// (bits 0–2), whether this value owns its arena (bit 3), whether its text is inline (bit 4),
// and the arena its blocks live in (the rest; none for heap blocks). How the arena bits are read
// and blocks are given out is in arena.hpp, which only the reader and the value code include.
struct Rep {
  uintptr_t head;
  union {
    bool b;
    uint64_t u;
    int64_t i;
    struct {
      char* data;
      size_t size;
    } text;
    char small[16];  // inline text: bytes, a NUL, and the length in the last byte
    struct {
      Value* data;
      uint32_t size;
      uint32_t capacity;
    } arr;
    struct {
      Member* data;
      uint32_t size;
      uint32_t capacity;
    } obj;
  };
};
static_assert(sizeof(Rep) == 24);

}  // namespace norva::json::detail
