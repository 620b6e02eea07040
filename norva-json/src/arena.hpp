// The arena a document read from JSON keeps its blocks in: memory taken in a few large chunks
// and given out by bumping a pointer; nothing is returned before the whole arena is dropped.
// Used by one thread at a time, like the tree it serves. The chunks of a dropped arena go to a
// small cache of the thread that drops it, for the next arena it fills (value.cpp). Also how a
// value's head names the arena its blocks live in, and the block operations over either store
// (the heap or an arena): the reader and the value code include this; users of values include
// value.hpp only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "norva-json/src/value.hpp"

namespace norva::json::detail {

// A block of `bytes` in `store` (0: the heap).
void* store_alloc(uintptr_t store, size_t bytes);
// A block of `bytes` in `store` holding the first `used` bytes of `block`, which is given up.
void* store_regrow(uintptr_t store, void* block, size_t used, size_t bytes);
void store_free(uintptr_t store, void* p) noexcept;  // a no-op for an arena

class alignas(32) Arena {
 public:
  // A new arena whose first chunk holds about `hint` bytes.
  static Arena* create(size_t hint);
  static void destroy(Arena* arena) noexcept;

  // `bytes` (rounded up to 8) of 8-byte-aligned memory.
  void* alloc(size_t bytes) {
    bytes = (bytes + 7) & ~size_t{7};
    if (static_cast<size_t>(end_ - cur_) >= bytes) {
      void* p = cur_;
      cur_ += bytes;
      return p;
    }
    return alloc_slow(bytes);
  }

  uintptr_t store() const noexcept { return reinterpret_cast<uintptr_t>(this); }
  static Arena* of(uintptr_t store) noexcept { return reinterpret_cast<Arena*>(store); }

 private:
  struct Chunk {
    Chunk* next;
    size_t size;  // bytes, this header included
  };
  Arena() = default;
  void* alloc_slow(size_t bytes);

  char* cur_ = nullptr;
  char* end_ = nullptr;
  Chunk* chunks_ = nullptr;  // chunks after the first, newest first
  size_t next_size_ = 0;
  size_t size_ = 0;  // bytes of the first chunk, which begins with this arena
};

}  // namespace norva::json::detail
