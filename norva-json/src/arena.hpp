// The arena a document read from JSON keeps its blocks in: memory taken in a few large chunks
// and given out by bumping a pointer; nothing is returned before the whole arena is dropped.
// Used by one thread at a time, like the tree it serves.
#pragma once

#include <cstddef>
#include <cstdint>

namespace norva::json::detail {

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
  };
  Arena() = default;
  void* alloc_slow(size_t bytes);

  char* cur_ = nullptr;
  char* end_ = nullptr;
  Chunk* chunks_ = nullptr;  // chunks after the first, newest first
  size_t next_size_ = 0;
};

}  // namespace norva::json::detail
