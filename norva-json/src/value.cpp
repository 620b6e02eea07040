#include "norva-json/src/value.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>
#include <ostream>
#include <stdexcept>

#include "norva-json/src/arena.hpp"
#include "norva-json/src/key_order.hpp"
#include "norva-json/src/number.hpp"

namespace norva::json {

namespace {
// The representation inside a value, string or member key.
detail::Rep& rep(Value& v) noexcept { return *reinterpret_cast<detail::Rep*>(&v); }
const detail::Rep& rep(const Value& v) noexcept {
  return *reinterpret_cast<const detail::Rep*>(&v);
}
detail::Rep& rep(String& s) noexcept { return *reinterpret_cast<detail::Rep*>(&s); }
const detail::Rep& rep(const String& s) noexcept {
  return *reinterpret_cast<const detail::Rep*>(&s);
}
}  // namespace

// ---- the arena -----------------------------------------------------------------------------

namespace detail {

namespace {
// The first chunk is sized from the text left to read, within these bounds: a small value read
// from a large document does not hold a large chunk. Later chunks double, up to the largest.
constexpr size_t kMinChunk = 1024;
constexpr size_t kMaxFirstChunk = size_t{256} << 10;
constexpr size_t kMaxChunk = size_t{16} << 20;

size_t round_up(size_t n, size_t to) noexcept { return (n + to - 1) / to * to; }

// The chunks of dropped arenas a thread keeps for the next arenas it fills. A listing or a
// document read again and again would otherwise take its large chunks fresh from the system each
// time, and pay a page fault for every page it writes. A few chunks are kept, the largest first,
// up to a bound; a chunk is given out for a request of at least half its size, so an arena holds
// at most twice what it asked for. What a thread keeps goes when it ends (the main thread's with
// the process): a thread-specific key's destructor frees it, as no object of ours is destroyed
// at exit.
constexpr size_t kCachedChunks = 8;
constexpr size_t kCachedBytes = size_t{8} << 20;

struct ChunkCache {
  void* block[kCachedChunks];
  size_t size[kCachedChunks];
  size_t count;
  size_t bytes;
  bool registered;  // the thread's release at its end is set up
  bool closed;      // the thread is ending: chunks go back to the heap
};
// Constant-initialised and trivially destroyed: usable at any point of the thread's life.
thread_local ChunkCache t_chunks{};

void release_chunks(void*) noexcept {
  ChunkCache& cache = t_chunks;
  for (size_t k = 0; k < cache.count; ++k) std::free(cache.block[k]);
  cache.count = 0;
  cache.bytes = 0;
  cache.closed = true;
}

struct ReleaseKey {
  bool made;
  pthread_key_t key;
};

// Sets up the release of the calling thread's chunks when it ends; false when it cannot be.
bool register_chunk_release() noexcept {
  static const ReleaseKey release = [] {
    ReleaseKey made{};
    made.made = pthread_key_create(&made.key, release_chunks) == 0;
    return made;
  }();
  return release.made && pthread_setspecific(release.key, &t_chunks) == 0;
}

// A chunk aligned to 32 of `size` bytes (a multiple of 32) or more: the smallest kept one of at
// most twice that, else a new one. `size` becomes the chunk's size.
void* take_chunk(size_t& size) {
  ChunkCache& cache = t_chunks;
  size_t best = cache.count;
  for (size_t k = 0; k < cache.count; ++k) {
    if (cache.size[k] >= size && cache.size[k] / 2 <= size &&
        (best == cache.count || cache.size[k] < cache.size[best])) {
      best = k;
    }
  }
  if (best != cache.count) {
    void* block = cache.block[best];
    size = cache.size[best];
    cache.bytes -= size;
    --cache.count;
    cache.block[best] = cache.block[cache.count];
    cache.size[best] = cache.size[cache.count];
    return block;
  }
  void* block = std::aligned_alloc(32, size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

// Keeps the chunk `block` of `size` bytes for a later arena, or frees it.
void give_back_chunk(void* block, size_t size) noexcept {
  ChunkCache& cache = t_chunks;
  if (cache.closed || size > kCachedBytes) {
    std::free(block);
    return;
  }
  if (!cache.registered) {
    if (!register_chunk_release()) {
      std::free(block);
      return;
    }
    cache.registered = true;
  }
  // Room is made by dropping smaller chunks; a chunk no larger than any kept is dropped itself.
  while (cache.count == kCachedChunks || cache.bytes + size > kCachedBytes) {
    size_t smallest = 0;
    for (size_t k = 1; k < cache.count; ++k) {
      if (cache.size[k] < cache.size[smallest]) smallest = k;
    }
    if (cache.size[smallest] >= size) {
      std::free(block);
      return;
    }
    std::free(cache.block[smallest]);
    cache.bytes -= cache.size[smallest];
    --cache.count;
    cache.block[smallest] = cache.block[cache.count];
    cache.size[smallest] = cache.size[cache.count];
  }
  cache.block[cache.count] = block;
  cache.size[cache.count] = size;
  ++cache.count;
  cache.bytes += size;
}

}  // namespace

Arena* Arena::create(size_t hint) {
  size_t size = round_up(sizeof(Arena) + std::clamp(hint, kMinChunk, kMaxFirstChunk), 32);
  void* p = take_chunk(size);
  auto* arena = new (p) Arena();
  arena->cur_ = static_cast<char*>(p) + sizeof(Arena);
  arena->end_ = static_cast<char*>(p) + size;
  arena->next_size_ = std::min(size * 2, kMaxChunk);
  arena->size_ = size;
  return arena;
}

void Arena::destroy(Arena* arena) noexcept {
  for (Chunk* c = arena->chunks_; c != nullptr;) {
    Chunk* next = c->next;
    give_back_chunk(c, c->size);
    c = next;
  }
  const size_t size = arena->size_;
  arena->~Arena();
  give_back_chunk(arena, size);
}

void* Arena::alloc_slow(size_t bytes) {
  size_t size = round_up(std::max(next_size_, bytes + sizeof(Chunk)), 32);
  auto* chunk = static_cast<Chunk*>(take_chunk(size));
  chunk->next = chunks_;
  chunk->size = size;
  chunks_ = chunk;
  next_size_ = std::min(next_size_ * 2, kMaxChunk);
  char* p = reinterpret_cast<char*>(chunk) + sizeof(Chunk);
  cur_ = p + bytes;
  end_ = reinterpret_cast<char*>(chunk) + size;
  return p;
}

// ---- blocks --------------------------------------------------------------------------------

void* store_alloc(uintptr_t store, size_t bytes) {
  if (store == 0) return ::operator new(bytes);
  return Arena::of(store)->alloc(bytes);
}

void store_free(uintptr_t store, void* p) noexcept {
  if (store == 0 && p != nullptr) ::operator delete(p);
}

void* store_regrow(uintptr_t store, void* block, size_t used, size_t bytes) {
  // The first block of a container built in a tree (room made up front) is a bump of its arena.
  if (store != 0 && used == 0) return Arena::of(store)->alloc(bytes);
  void* grown = store_alloc(store, bytes);
  if (used != 0) std::memcpy(grown, block, used);
  store_free(store, block);
  return grown;
}

void make_text(Rep& r, uintptr_t kind, std::string_view text, uintptr_t store) {
  if (text.size() <= kInlineMax) {
    r.head = kind | kInline | store;
    fill_inline(r.small, text);
    return;
  }
  auto* data = static_cast<char*>(store_alloc(store, text.size() + 1));
  std::memcpy(data, text.data(), text.size());
  data[text.size()] = '\0';
  r.head = kind | store;
  r.text.data = data;
  r.text.size = text.size();
}

namespace {

// Whether `r` keeps anything in a block.
bool holds_blocks(const Rep& r) noexcept {
  switch (rep_kind(r)) {
    case kNumText:
    case kString: return !(r.head & kInline);
    case kArray: return r.arr.data != nullptr;
    case kObject: return r.obj.data != nullptr;
    default: return false;
  }
}

// Leaves `r` the empty value of its kind, its blocks now held elsewhere, in `store`.
void reset_empty(Rep& r, uintptr_t store) noexcept {
  const uintptr_t kind = rep_kind(r);
  switch (kind) {
    case kNumText:
    case kString:
      r.head = kind | kInline | store;
      std::memset(r.small, 0, sizeof r.small);
      return;
    case kArray:
    case kObject:
      r.head = kind | store;
      r.arr = {nullptr, 0, 0};
      return;
    default: r.head = kind | store; return;
  }
}

void free_heap_blocks(Rep& r) noexcept {
  switch (rep_kind(r)) {
    case kNumText:
    case kString:
      if (!(r.head & kInline)) ::operator delete(r.text.data);
      return;
    case kArray: {
      Value* items = r.arr.data;
      for (uint32_t k = 0; k < r.arr.size; ++k) destroy(rep(items[k]));
      if (items != nullptr) ::operator delete(items);
      return;
    }
    case kObject: {
      Member* members = r.obj.data;
      for (uint32_t k = 0; k < r.obj.size; ++k) {
        destroy(rep(members[k].first));
        destroy(rep(members[k].second));
      }
      if (members != nullptr) ::operator delete(members);
      return;
    }
    default: return;
  }
}

}  // namespace

void destroy(Rep& r) noexcept {
  const uintptr_t store = store_of(r);
  if (store == 0) {
    free_heap_blocks(r);
  } else if (r.head & kOwner) {
    Arena::destroy(Arena::of(store));
  }
  // A node of an arena tree: its blocks go with the arena.
}

void move_construct(Rep& dst, Rep& src) {
  if (is_borrowed(src)) {
    // A node of another tree: it stays there, and the new value gets its own copy.
    copy_construct(dst, src, 0);
    return;
  }
  dst = src;
  reset_empty(src, 0);
}

void copy_construct(Rep& dst, const Rep& src, uintptr_t store) {
  const uintptr_t kind = rep_kind(src);
  switch (kind) {
    case kNumText:
    case kString:
      if (src.head & kInline) {
        // Its sixteen bytes are the text as every inline text is laid out.
        dst = src;
        dst.head = kind | kInline | store;
        return;
      }
      make_text(dst, kind, text_of(src), store);
      return;
    case kArray: {
      const uint32_t n = src.arr.size;
      Value* items =
          n == 0 ? nullptr : static_cast<Value*>(store_alloc(store, size_t{n} * sizeof(Value)));
      uint32_t done = 0;
      try {
        for (; done < n; ++done) copy_construct(rep(items[done]), rep(src.arr.data[done]), store);
      } catch (...) {
        if (store == 0) {
          for (uint32_t k = 0; k < done; ++k) destroy(rep(items[k]));
          store_free(store, items);
        }
        throw;
      }
      dst.head = kArray | store;
      dst.arr = {items, n, n};
      return;
    }
    case kObject: {
      const uint32_t n = src.obj.size;
      Member* members =
          n == 0 ? nullptr : static_cast<Member*>(store_alloc(store, size_t{n} * sizeof(Member)));
      uint32_t keys = 0;
      uint32_t values = 0;
      try {
        for (; values < n; ++values) {
          copy_construct(rep(members[values].first), rep(src.obj.data[values].first), store);
          ++keys;
          copy_construct(rep(members[values].second), rep(src.obj.data[values].second), store);
        }
      } catch (...) {
        if (store == 0) {
          for (uint32_t k = 0; k < keys; ++k) destroy(rep(members[k].first));
          for (uint32_t k = 0; k < values; ++k) destroy(rep(members[k].second));
          store_free(store, members);
        }
        throw;
      }
      dst.head = kObject | store;
      dst.obj = {members, n, n};
      return;
    }
    default:
      dst.head = kind | store;
      dst.u = src.u;
      return;
  }
}

void move_assign(Rep& dst, Rep& src) {
  if (&dst == &src) return;
  if (is_borrowed(dst) && src.head <= kI64) {
    // A null, boolean or integer of no tree (most of what a node is set to) has no block: it
    // is taken as it is, in the node's place.
    dst.head = src.head | store_of(dst);
    dst.u = src.u;
    return;
  }
  if (is_borrowed(dst)) {
    // A node keeps its place in its tree: what it takes must live in the tree's arena.
    Rep next;
    adopt(next, src, store_of(dst));
    dst = next;
    return;
  }
  Rep next;
  move_construct(next, src);
  destroy(dst);
  dst = next;
}

void copy_assign(Rep& dst, const Rep& src) {
  if (&dst == &src) return;
  const bool borrowed = is_borrowed(dst);
  Rep next;
  copy_construct(next, src, borrowed ? store_of(dst) : 0);
  if (!borrowed) destroy(dst);
  dst = next;
}

void adopt(Rep& slot, Rep& src, uintptr_t store) {
  if (store == 0) {
    move_construct(slot, src);
  } else if (is_borrowed(src) && store_of(src) == store) {
    slot = src;
    reset_empty(src, store);
  } else if (store_of(src) == 0 && !holds_blocks(src)) {
    // A scalar, a short text or an empty container of no tree (a new entry): its
    // representation is the whole copy.
    slot = src;
    slot.head |= store;
  } else {
    copy_construct(slot, src, store);
  }
}

}  // namespace detail

using detail::Rep;

// ---- strings -------------------------------------------------------------------------------

namespace {
// Makes `r` the text `s` of `kind` (a string or a number text), held where `r`'s blocks live
// when it is a node of a tree.
void replace_text(Rep& r, uintptr_t kind, std::string_view s) {
  const bool borrowed = detail::is_borrowed(r);
  Rep next;
  detail::make_text(next, kind, s, borrowed ? detail::store_of(r) : 0);
  if (!borrowed) detail::destroy(r);
  r = next;
}
}  // namespace

String& String::operator=(std::string_view s) {
  replace_text(rep_, detail::kString, s);
  return *this;
}

std::ostream& operator<<(std::ostream& os, const String& s) { return os << s.view(); }

// ---- arrays --------------------------------------------------------------------------------

Array::Array(std::initializer_list<Value> items) : Array() {
  reserve(items.size());
  for (const Value& v : items) push_back(v);
}

Array::Array(std::vector<Value>&& items) : Array() {
  reserve(items.size());
  for (Value& v : items) push_back(std::move(v));
}

Value& Array::at(size_t i) {
  if (i >= size()) throw std::out_of_range("json array index out of range");
  return rep_.arr.data[i];
}

const Value& Array::at(size_t i) const {
  if (i >= size()) throw std::out_of_range("json array index out of range");
  return rep_.arr.data[i];
}

void Array::reserve(size_t n) {
  if (n <= rep_.arr.capacity) return;
  if (n > UINT32_MAX) throw std::length_error("json array too long");
  rep_.arr.data = static_cast<Value*>(detail::store_regrow(
      detail::store_of(rep_), rep_.arr.data, rep_.arr.size * sizeof(Value), n * sizeof(Value)));
  rep_.arr.capacity = static_cast<uint32_t>(n);
}

Value* Array::append_slot() {
  if (rep_.arr.size == rep_.arr.capacity)
    reserve(std::max<size_t>(4, size_t{rep_.arr.capacity} * 2));
  return rep_.arr.data + rep_.arr.size;
}

void Array::push_back(const Value& v) {
  Rep next;
  detail::copy_construct(next, rep(v), detail::store_of(rep_));
  Value* slot;
  try {
    slot = append_slot();
  } catch (...) {
    detail::destroy(next);
    throw;
  }
  rep(*slot) = next;
  ++rep_.arr.size;
}

void Array::push_back(Value&& v) {
  // Growing the block moves the elements: when `v` is one of them, it is copied out first.
  if (rep_.arr.size == rep_.arr.capacity) {
    const Value* old = rep_.arr.data;
    if (&v >= old && &v < old + rep_.arr.size) {
      Value keep(v);
      append_slot();
      push_back(std::move(keep));
      return;
    }
    append_slot();
  }
  detail::adopt(rep(rep_.arr.data[rep_.arr.size]), rep(v), detail::store_of(rep_));
  ++rep_.arr.size;
}

void Array::pop_back() noexcept { detail::destroy(rep(rep_.arr.data[--rep_.arr.size])); }

Array::iterator Array::insert(const_iterator pos, Value v) {
  const size_t at = static_cast<size_t>(pos - begin());
  Rep next;
  detail::adopt(next, rep(v), detail::store_of(rep_));
  try {
    append_slot();
  } catch (...) {
    detail::destroy(next);
    throw;
  }
  Value* items = rep_.arr.data;
  std::memmove(static_cast<void*>(items + at + 1), items + at,
               (rep_.arr.size - at) * sizeof(Value));
  rep(items[at]) = next;
  ++rep_.arr.size;
  return items + at;
}

Array::iterator Array::erase(const_iterator pos) noexcept { return erase(pos, pos + 1); }

Array::iterator Array::erase(const_iterator first, const_iterator last) noexcept {
  Value* items = rep_.arr.data;
  const size_t from = static_cast<size_t>(first - items);
  const size_t to = static_cast<size_t>(last - items);
  for (size_t k = from; k < to; ++k) detail::destroy(rep(items[k]));
  std::memmove(static_cast<void*>(items + from), items + to, (rep_.arr.size - to) * sizeof(Value));
  rep_.arr.size -= static_cast<uint32_t>(to - from);
  return items + from;
}

void Array::resize(size_t n) {
  if (n < size()) {
    erase(begin() + n, end());
    return;
  }
  reserve(n);
  const uintptr_t store = detail::store_of(rep_);
  for (size_t k = size(); k < n; ++k) {
    Rep& r = rep(rep_.arr.data[k]);
    r.head = detail::kNull | store;
    r.u = 0;
  }
  rep_.arr.size = static_cast<uint32_t>(n);
}

void Array::clear() noexcept { erase(begin(), end()); }

bool Array::operator==(const Array& o) const {
  return std::equal(begin(), end(), o.begin(), o.end());
}

// ---- objects -------------------------------------------------------------------------------

ValueObject::ValueObject(std::initializer_list<std::pair<std::string_view, Value>> members)
    : ValueObject() {
  for (const auto& [key, value] : members) insert_or_assign(key, value);
}

namespace {

// Where `key` stands among the members of an object (in the reader's key order, mostly
// compared as words rather than through memcmp): the first member whose key does not order
// before it, and whether that member's key is `key`. `adding` says the key is about to be put
// in: objects built in code mostly receive their keys in order, and a key past the last one
// then needs no search. A look-up goes straight to the middle, touching fewer members.
struct Place {
  size_t at;
  bool found;
};

[[gnu::always_inline]] inline Place place_of(const Member* members, size_t n, const Rep& probe,
                                             bool adding) noexcept {
  const detail::KeyWords words = detail::key_words(probe);
  auto order = [&](size_t at) {
    const Rep& held = rep(members[at].first);
    return detail::key_compare(held, detail::key_words(held), probe, words);
  };
  // members[hi], when there is one, orders after the key; keys are unique.
  size_t lo = 0;
  size_t hi = n;
  if (adding && n != 0) {
    const int last = order(n - 1);
    if (last < 0) return {n, false};
    if (last == 0) return {n - 1, true};
    hi = n - 1;
  }
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    const int c = order(mid);
    if (c == 0) return {mid, true};
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid;
  }
  return {lo, false};
}

}  // namespace

size_t ValueObject::lower_bound(std::string_view key) const noexcept {
  return place_of(rep_.obj.data, rep_.obj.size, detail::key_probe(key), false).at;
}

bool ValueObject::holds_at(size_t at, std::string_view key) const noexcept {
  return at < size() && rep_.obj.data[at].first.view() == key;
}

ValueObject::iterator ValueObject::find(std::string_view key) noexcept {
  const Place place = place_of(rep_.obj.data, rep_.obj.size, detail::key_probe(key), false);
  return place.found ? rep_.obj.data + place.at : end();
}

ValueObject::const_iterator ValueObject::find(std::string_view key) const noexcept {
  const Place place = place_of(rep_.obj.data, rep_.obj.size, detail::key_probe(key), false);
  return place.found ? rep_.obj.data + place.at : end();
}

namespace {

// Makes room for `n` members in the object `r`.
void reserve_members(Rep& r, size_t n) {
  if (n <= r.obj.capacity) return;
  if (n > UINT32_MAX) throw std::length_error("json object too large");
  r.obj.data = static_cast<Member*>(detail::store_regrow(
      detail::store_of(r), r.obj.data, r.obj.size * sizeof(Member), n * sizeof(Member)));
  r.obj.capacity = static_cast<uint32_t>(n);
}

// Inserts into the object `r`, before `pos`, a member with key `key` (`probe` its key_probe)
// and a null value.
[[gnu::always_inline]] inline Member* insert_member(Rep& r, size_t pos, const Rep& probe,
                                                    std::string_view key) {
  const uintptr_t store = detail::store_of(r);
  // The key is copied first: it may be the text of a member that is about to move. A short
  // key's probe is already its inline text.
  Rep key_text;
  if (probe.head & detail::kInline) {
    key_text = probe;
    key_text.head |= store;
  } else {
    detail::make_text(key_text, detail::kString, key, store);
  }
  if (r.obj.size == r.obj.capacity) {
    try {
      reserve_members(r, std::max<size_t>(4, size_t{r.obj.capacity} * 2));
    } catch (...) {
      detail::destroy(key_text);
      throw;
    }
  }
  Member* members = r.obj.data;
  if (pos != r.obj.size) {
    std::memmove(static_cast<void*>(members + pos + 1), members + pos,
                 (r.obj.size - pos) * sizeof(Member));
  }
  rep(members[pos].first) = key_text;
  Rep& value = rep(members[pos].second);
  value.head = detail::kNull | store;
  value.u = 0;
  ++r.obj.size;
  return members + pos;
}

// The member `key` of the object `r`, inserted as null when absent.
inline Value& member_slot(Rep& r, std::string_view key) {
  const Rep probe = detail::key_probe(key);
  // place_of answers a key past the last one, as objects built in code mostly receive them,
  // without a search.
  const Place place = place_of(r.obj.data, r.obj.size, probe, true);
  if (place.found) return r.obj.data[place.at].second;
  return insert_member(r, place.at, probe, key)->second;
}

}  // namespace

ValueObject::iterator ValueObject::insert_at(size_t pos, std::string_view key) {
  return insert_member(rep_, pos, detail::key_probe(key), key);
}

Value& ValueObject::append_checked(std::string_view key) {
  const Rep probe = detail::key_probe(key);
  const uint32_t n = rep_.obj.size;
  if (n != 0) {
    const Rep& last = rep(rep_.obj.data[n - 1].first);
    if (detail::key_compare(last, detail::key_words(last), probe, detail::key_words(probe)) >= 0) {
      throw std::logic_error("json object member appended out of key order");
    }
  }
  return insert_member(rep_, n, probe, key)->second;
}

namespace {
// Puts the literal `key` and a null value into `member`, the place after the object's last
// member, within the room it has: no comparison, nothing moves.
void place_literal(Member& member, const detail::LiteralKey& key, uintptr_t store) {
  Rep& key_rep = rep(member.first);
  if (key.is_inline) {
    key_rep.head = detail::kString | detail::kInline | store;
    detail::store_inline(key_rep.small, key.bytes);
  } else {
    detail::make_text(key_rep, detail::kString, std::string_view(key.text, key.size), store);
  }
  Rep& value = rep(member.second);
  value.head = detail::kNull | store;
  value.u = 0;
}
}  // namespace

Value& ValueObject::append_literal(const detail::LiteralKey& key) {
  if (key.is_inline) {
    if (Value* added = append_inline(key.bytes, key.hi, key.lo)) return *added;
  } else if (goes_last(key.hi)) {
    // A long key whose first eight bytes place it after the last one.
    Member& member = rep_.obj.data[rep_.obj.size];
    place_literal(member, key, detail::store_of(rep_));
    ++rep_.obj.size;
    return member.second;
  }
  return append_checked(std::string_view(key.text, key.size));
}

Member* ValueObject::append_literals(const detail::LiteralKey* keys, size_t n) {
  const uint32_t first = rep_.obj.size;
  if (rep_.obj.capacity - first < n) reserve_members(rep_, size_t{first} + n);
  // The first key is checked against the last one, when there is one; the others order after
  // it, and there is room for them: nothing to compare, nothing moves. Each is counted in once
  // it is whole (a long key's text may fail to find room).
  size_t from = 0;
  if (first != 0) {
    append_literal(keys[0]);
    from = 1;
  }
  Member* const added = rep_.obj.data + first;
  const uintptr_t store = detail::store_of(rep_);
  for (size_t i = from; i < n; ++i) {
    if (!keys[i].is_inline) rep_.obj.size = static_cast<uint32_t>(first + i);
    place_literal(added[i], keys[i], store);
  }
  rep_.obj.size = static_cast<uint32_t>(first + n);
  return added;
}

void ValueObject::reserve(size_t n) { reserve_members(rep_, n); }

Value& ValueObject::operator[](std::string_view key) { return member_slot(rep_, key); }

Value& ValueObject::at(std::string_view key) {
  auto it = find(key);
  if (it == end()) throw std::out_of_range("json object has no such key");
  return it->second;
}

const Value& ValueObject::at(std::string_view key) const {
  auto it = find(key);
  if (it == end()) throw std::out_of_range("json object has no such key");
  return it->second;
}

std::pair<ValueObject::iterator, bool> ValueObject::insert_or_assign(std::string_view key,
                                                                     Value value) {
  const Rep probe = detail::key_probe(key);
  const Place place = place_of(rep_.obj.data, rep_.obj.size, probe, true);
  if (place.found) {
    rep_.obj.data[place.at].second = std::move(value);
    return {rep_.obj.data + place.at, false};
  }
  iterator it = insert_member(rep_, place.at, probe, key);
  it->second = std::move(value);
  return {it, true};
}

std::pair<ValueObject::iterator, bool> ValueObject::emplace(std::string_view key, Value value) {
  const Rep probe = detail::key_probe(key);
  const Place place = place_of(rep_.obj.data, rep_.obj.size, probe, true);
  if (place.found) return {rep_.obj.data + place.at, false};
  iterator it = insert_member(rep_, place.at, probe, key);
  it->second = std::move(value);
  return {it, true};
}

size_t ValueObject::erase(std::string_view key) {
  iterator it = find(key);
  if (it == end()) return 0;
  detail::destroy(rep(it->first));
  detail::destroy(rep(it->second));
  std::memmove(static_cast<void*>(it), it + 1,
               static_cast<size_t>(end() - (it + 1)) * sizeof(Member));
  --rep_.obj.size;
  return 1;
}

void ValueObject::clear() noexcept {
  for (Member& m : *this) {
    detail::destroy(rep(m.first));
    detail::destroy(rep(m.second));
  }
  rep_.obj.size = 0;
}

ValueObject ValueObject::from_unordered(std::vector<std::pair<std::string, Value>> members) {
  auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
  if (!std::is_sorted(members.begin(), members.end(), by_key)) {
    std::stable_sort(members.begin(), members.end(), by_key);
  }
  ValueObject o;
  // Equal keys now stand together in input order: keep the last of each run.
  size_t unique = 0;
  for (size_t i = 0; i < members.size(); ++i) {
    if (i + 1 == members.size() || members[i + 1].first != members[i].first) ++unique;
  }
  if (unique > UINT32_MAX) throw std::length_error("json object too large");
  if (unique != 0) {
    o.rep_.obj.data = static_cast<Member*>(::operator new(unique * sizeof(Member)));
    o.rep_.obj.capacity = static_cast<uint32_t>(unique);
  }
  for (size_t i = 0; i < members.size(); ++i) {
    if (i + 1 < members.size() && members[i + 1].first == members[i].first) continue;
    Member& m = o.rep_.obj.data[o.rep_.obj.size];
    detail::make_text(rep(m.first), detail::kString, members[i].first, 0);
    detail::move_construct(rep(m.second), rep(members[i].second));
    ++o.rep_.obj.size;
  }
  return o;
}

bool ValueObject::operator==(const ValueObject& other) const {
  return std::equal(
      begin(), end(), other.begin(), other.end(),
      [](const Member& a, const Member& b) { return a.first == b.first && a.second == b.second; });
}

// ---- values --------------------------------------------------------------------------------

Value::Value(double v) {
  rep_.head = detail::kNull;
  rep_.u = 0;
  if (!std::isfinite(v)) return;
  char buf[kF64TextMax];
  detail::make_text(rep_, detail::kNumText, std::string_view(buf, format_f64(v, buf)), 0);
}

Value Value::object_in_arena() {
  // An object built in code is filled in place, mostly with a body of a few kilobytes: a first
  // chunk of 8 KiB holds it without further chunks, and the thread's chunk cache keeps it for the
  // next such object.
  constexpr size_t kBuiltFirstChunk = size_t{8} << 10;
  detail::Arena* arena = detail::Arena::create(kBuiltFirstChunk);
  Value v(Raw{});
  v.rep_.head = detail::kObject | detail::kOwner | arena->store();
  v.rep_.obj = {nullptr, 0, 0};
  return v;
}

Value Value::from_number_text(std::string_view text) {
  Value v(Raw{});
  detail::make_text(v.rep_, detail::kNumText, text, 0);
  return v;
}

std::optional<double> Value::as_f64() const noexcept {
  switch (detail::rep_kind(rep_)) {
    case detail::kU64: return static_cast<double>(rep_.u);
    case detail::kI64: return static_cast<double>(rep_.i);
    case detail::kNumText: {
      const double f = parse_f64(detail::text_of(rep_));
      if (std::isinf(f)) return std::nullopt;
      return f;
    }
    default: return std::nullopt;
  }
}

std::optional<std::string> Value::number_text() const {
  switch (detail::rep_kind(rep_)) {
    case detail::kU64: return std::to_string(rep_.u);
    case detail::kI64: return std::to_string(rep_.i);
    case detail::kNumText: return std::string(detail::text_of(rep_));
    default: return std::nullopt;
  }
}

const Value* Value::find(std::string_view key) const noexcept {
  if (!is_object()) return nullptr;
  auto it = obj_.find(key);
  return it == obj_.end() ? nullptr : &it->second;
}

Value* Value::find(std::string_view key) noexcept {
  if (!is_object()) return nullptr;
  auto it = obj_.find(key);
  return it == obj_.end() ? nullptr : &it->second;
}

Value& Value::operator[](std::string_view key) {
  if (is_null()) {
    // Stays where it is: in its tree's arena, or on the heap.
    rep_.head = detail::kObject | (rep_.head & (detail::kStoreMask | detail::kOwner));
    rep_.obj = {nullptr, 0, 0};
  }
  if (!is_object()) throw std::logic_error("json value is not an object");
  return member_slot(rep_, key);
}

void Value::assign_text(uintptr_t kind, std::string_view s) { replace_text(rep_, kind, s); }

namespace {
// Makes `r` an empty array or object (`kind`) with a block for `room` items of `item_size`
// bytes, where `r`'s blocks live when it is a node of a tree.
void make_container(Rep& r, uintptr_t kind, size_t room, size_t item_size) {
  if (room > UINT32_MAX) throw std::length_error("json container too large");
  const bool borrowed = detail::is_borrowed(r);
  const uintptr_t store = borrowed ? detail::store_of(r) : 0;
  void* block = room == 0 ? nullptr : detail::store_alloc(store, room * item_size);
  if (!borrowed) detail::destroy(r);
  r.head = kind | store;
  if (kind == detail::kArray) {
    r.arr = {static_cast<Value*>(block), 0, static_cast<uint32_t>(room)};
  } else {
    r.obj = {static_cast<Member*>(block), 0, static_cast<uint32_t>(room)};
  }
}
}  // namespace

Array& Value::set_array(size_t room) {
  make_container(rep_, detail::kArray, room, sizeof(Value));
  return arr_;
}

Value::Object& Value::set_object(size_t room) {
  make_container(rep_, detail::kObject, room, sizeof(Member));
  return obj_;
}

bool Value::operator==(const Value& other) const {
  const uintptr_t a = detail::rep_kind(rep_);
  const uintptr_t b = detail::rep_kind(other.rep_);
  // An integer is the same number whichever 64-bit form holds it.
  if (is_number() && other.is_number()) {
    if (a == detail::kNumText || b == detail::kNumText) return number_text() == other.number_text();
    return a == b && rep_.u == other.rep_.u;
  }
  if (a != b) return false;
  switch (a) {
    case detail::kNull: return true;
    case detail::kBool: return rep_.b == other.rep_.b;
    case detail::kString: return str_ == other.str_;
    case detail::kArray: return arr_ == other.arr_;
    default: return obj_ == other.obj_;
  }
}

}  // namespace norva::json
