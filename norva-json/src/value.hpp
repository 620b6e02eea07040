// The free-form JSON value: null, boolean, number, string, array or object, as read.
//
// Object members are kept sorted by key, byte by byte; when the input repeats a key, the last
// value wins. Numbers keep the text they were written with: integers within 64 bits
// (unsigned, or signed for negatives) are held as integers and written back in plain decimal. Any
// other number (a fraction, an exponent, a larger integer, -0, something out of double range like
// 1e400) keeps its source text verbatim and is written out exactly as it came. A Value is a plain
// value type: copyable, movable, owned by whoever holds it; it is not synchronised.
//
// Storage. A value is 24 bytes. Strings and number texts of up to 14 bytes are held inline;
// longer ones, and the elements and members of arrays and objects, live in blocks. A value
// built in code keeps each block on the heap. A value read from JSON keeps all of its blocks in
// one arena that its root owns: reading a document costs a few large allocations, and dropping
// it frees them at once without visiting its nodes. The nodes under such a root belong to it:
// - moving a node out of the tree copies it (a moved value never points into another tree);
// - assigning into a node, or inserting into an array or object of the tree, copies the new
//   value into the arena unless it already lives there;
// - moving the root itself moves the whole tree and its arena, as does moving a heap value.
// Space an arena gives out is kept until the root goes, so a document that is edited heavily
// after reading holds its earlier blocks until then.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norva-json/src/value_fwd.hpp"
#include "norva-json/src/value_rep.hpp"

namespace norva::json {

namespace detail {

enum RepKind : uintptr_t { kNull = 0, kBool, kU64, kI64, kNumText, kString, kArray, kObject };
constexpr uintptr_t kKindMask = 7;
constexpr uintptr_t kInline = 16;
constexpr size_t kInlineMax = 14;

inline uintptr_t rep_kind(const Rep& r) noexcept { return r.head & kKindMask; }
// The arena a value's blocks live in (the head's bits above the flags), 0 for the heap, and
// whether the value is the root that owns it.
constexpr uintptr_t kOwner = 8;
constexpr uintptr_t kStoreMask = ~uintptr_t{31};
inline uintptr_t store_of(const Rep& r) noexcept { return r.head & kStoreMask; }
// A node inside an arena tree, not its root.
inline bool is_borrowed(const Rep& r) noexcept { return store_of(r) != 0 && !(r.head & kOwner); }
inline std::string_view text_of(const Rep& r) noexcept {
  if (r.head & kInline) return std::string_view(r.small, static_cast<unsigned char>(r.small[15]));
  return std::string_view(r.text.data, r.text.size);
}

// Eight bytes read as a big-endian word.
inline uint64_t load_be(const char* p) noexcept {
  uint64_t w;
  std::memcpy(&w, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  w = __builtin_bswap64(w);
#endif
  return w;
}

// The sixteen bytes of an inline text as two words in memory order: `text` (at most
// kInlineMax bytes), zeros, and its length in the last byte. Made in registers from loads of
// fixed sizes (the second overlapping the first) and stored whole, so that reading the bytes
// back soon after, as copying a value does, finds them in two stores instead of several.
struct InlineWords {
  uint64_t first;
  uint64_t second;
};
inline InlineWords inline_words(std::string_view text) noexcept {
  const size_t n = text.size();
  const char* p = text.data();
  uint64_t first = 0;
  uint64_t second = 0;
  if constexpr (std::endian::native == std::endian::little) {
    if (n >= 8) {
      std::memcpy(&first, p, 8);
      if (n > 8) {
        // The last eight bytes, shifted down so that the ninth byte of the text comes first.
        uint64_t tail;
        std::memcpy(&tail, p + n - 8, 8);
        second = tail >> (8 * (16 - n));
      }
    } else if (n >= 4) {
      uint32_t head;
      uint32_t tail;
      std::memcpy(&head, p, 4);
      std::memcpy(&tail, p + n - 4, 4);
      first = head | (uint64_t{tail} << (8 * (n - 4)));
    } else if (n != 0) {
      // One to three bytes: the first, the middle and the last cover them.
      first = uint64_t{static_cast<unsigned char>(p[0])} |
              (uint64_t{static_cast<unsigned char>(p[n / 2])} << (8 * (n / 2))) |
              (uint64_t{static_cast<unsigned char>(p[n - 1])} << (8 * (n - 1)));
    }
    second |= uint64_t{n} << 56;
  } else {
    char small[16] = {};
    std::memcpy(small, p, n);
    small[15] = static_cast<char>(n);
    std::memcpy(&first, small, 8);
    std::memcpy(&second, small + 8, 8);
  }
  return {first, second};
}

inline void store_inline(char (&small)[16], InlineWords words) noexcept {
  std::memcpy(small, &words.first, 8);
  std::memcpy(small + 8, &words.second, 8);
}

// Fills the sixteen bytes of an inline text (see inline_words).
inline void fill_inline(char (&small)[16], std::string_view text) noexcept {
  store_inline(small, inline_words(text));
}

// The big-endian word of eight bytes held as a word in memory order, as load_be reads them.
inline uint64_t be_word(uint64_t in_memory) noexcept {
  if constexpr (std::endian::native == std::endian::little) return __builtin_bswap64(in_memory);
  return in_memory;
}

// The value semantics, shared by Value, String, Array and ValueObject (value.cpp).
void destroy(Rep& r) noexcept;
// Builds `dst` (raw) from `src`, leaving `src` a valid value.
void move_construct(Rep& dst, Rep& src);
// Builds `dst` (raw) as a copy of `src` whose blocks live in `store` (0: the heap).
void copy_construct(Rep& dst, const Rep& src, uintptr_t store);
void move_assign(Rep& dst, Rep& src);
void copy_assign(Rep& dst, const Rep& src);
// Builds `slot` (raw), an element of a container whose blocks live in `store`, from `src`.
void adopt(Rep& slot, Rep& src, uintptr_t store);
// Text held inline or in a block of `store`.
void make_text(Rep& r, uintptr_t kind, std::string_view text, uintptr_t store);

}  // namespace detail

namespace detail {
// The sixteen readable bytes that hold a string inline (its text, then zeros), or none.
inline const char* inline_bytes(const String& s) noexcept;
}  // namespace detail

// A JSON string: bytes (UTF-8 when read from JSON), NUL-terminated for C interfaces. Reads as a
// std::string_view, and converts to std::string where one is wanted.
class String {
 public:
  String() noexcept { detail::make_text(rep_, detail::kString, {}, 0); }
  String(std::string_view s) { detail::make_text(rep_, detail::kString, s, 0); }
  String(const std::string& s) : String(std::string_view(s)) {}
  String(const char* s) : String(std::string_view(s)) {}
  String(const String& o) { detail::copy_construct(rep_, o.rep_, 0); }
  String(String&& o) { detail::move_construct(rep_, o.rep_); }
  String& operator=(const String& o) {
    detail::copy_assign(rep_, o.rep_);
    return *this;
  }
  String& operator=(String&& o) {
    detail::move_assign(rep_, o.rep_);
    return *this;
  }
  String& operator=(std::string_view s);
  ~String() { detail::destroy(rep_); }

  std::string_view view() const noexcept { return detail::text_of(rep_); }
  operator std::string_view() const noexcept { return view(); }
  operator std::string() const { return std::string(view()); }
  std::string str() const { return std::string(view()); }

  const char* data() const noexcept { return view().data(); }
  const char* c_str() const noexcept { return view().data(); }
  size_t size() const noexcept { return view().size(); }
  size_t length() const noexcept { return view().size(); }
  bool empty() const noexcept { return view().empty(); }
  const char* begin() const noexcept { return data(); }
  const char* end() const noexcept { return data() + size(); }
  char operator[](size_t i) const noexcept { return view()[i]; }
  char front() const noexcept { return view().front(); }
  char back() const noexcept { return view().back(); }
  size_t find(std::string_view s, size_t pos = 0) const noexcept { return view().find(s, pos); }
  size_t find(char c, size_t pos = 0) const noexcept { return view().find(c, pos); }
  size_t rfind(std::string_view s, size_t pos = std::string_view::npos) const noexcept {
    return view().rfind(s, pos);
  }
  size_t rfind(char c, size_t pos = std::string_view::npos) const noexcept {
    return view().rfind(c, pos);
  }
  std::string_view substr(size_t pos, size_t n = std::string_view::npos) const {
    return view().substr(pos, n);
  }
  bool starts_with(std::string_view s) const noexcept { return view().starts_with(s); }
  bool ends_with(std::string_view s) const noexcept { return view().ends_with(s); }
  int compare(std::string_view s) const noexcept { return view().compare(s); }

  friend bool operator==(const String& a, const String& b) noexcept { return a.view() == b.view(); }
  friend bool operator==(const String& a, std::string_view b) noexcept { return a.view() == b; }
  friend bool operator==(const String& a, const std::string& b) noexcept { return a.view() == b; }
  friend bool operator==(const String& a, const char* b) noexcept { return a.view() == b; }
  friend auto operator<=>(const String& a, const String& b) noexcept {
    return a.view() <=> b.view();
  }
  friend auto operator<=>(const String& a, std::string_view b) noexcept { return a.view() <=> b; }
  friend auto operator<=>(const String& a, const std::string& b) noexcept {
    return a.view() <=> std::string_view(b);
  }
  friend auto operator<=>(const String& a, const char* b) noexcept {
    return a.view() <=> std::string_view(b);
  }
  friend std::string operator+(const std::string& a, const String& b) {
    return a + std::string(b.view());
  }
  friend std::string operator+(const String& a, const std::string& b) {
    return std::string(a.view()) + b;
  }
  friend std::string operator+(const char* a, const String& b) { return a + std::string(b.view()); }
  friend std::string operator+(const String& a, const char* b) { return std::string(a.view()) + b; }
  friend std::string& operator+=(std::string& a, const String& b) { return a.append(b.view()); }
  friend std::ostream& operator<<(std::ostream& os, const String& s);
  friend const char* detail::inline_bytes(const String& s) noexcept;

 private:
  friend class Value;
  friend class ValueObject;
  friend class Reader;
  explicit String(detail::Rep rep) noexcept : rep_(rep) {}
  detail::Rep rep_;
};

// The elements of a JSON array: a vector-like sequence of values. As with a vector, adding or
// removing an element may move the others: references to them do not survive it.
class Array {
 public:
  using value_type = Value;
  using iterator = Value*;
  using const_iterator = const Value*;
  using reference = Value&;
  using const_reference = const Value&;
  using size_type = size_t;
  using difference_type = std::ptrdiff_t;

  Array() noexcept { clear_rep(); }
  Array(std::initializer_list<Value> items);
  Array(std::vector<Value>&& items);
  template <class It>
  requires(!std::is_integral_v<It>) Array(It first, It last) : Array() {
    for (; first != last; ++first) emplace_back(*first);
  }
  Array(const Array& o) { detail::copy_construct(rep_, o.rep_, 0); }
  Array(Array&& o) { detail::move_construct(rep_, o.rep_); }
  Array& operator=(const Array& o) {
    detail::copy_assign(rep_, o.rep_);
    return *this;
  }
  Array& operator=(Array&& o) {
    detail::move_assign(rep_, o.rep_);
    return *this;
  }
  ~Array() { detail::destroy(rep_); }

  size_t size() const noexcept { return rep_.arr.size; }
  bool empty() const noexcept { return rep_.arr.size == 0; }
  size_t capacity() const noexcept { return rep_.arr.capacity; }
  Value* data() noexcept { return rep_.arr.data; }
  const Value* data() const noexcept { return rep_.arr.data; }
  inline iterator begin() noexcept;
  inline iterator end() noexcept;
  inline const_iterator begin() const noexcept;
  inline const_iterator end() const noexcept;
  const_iterator cbegin() const noexcept { return begin(); }
  const_iterator cend() const noexcept { return end(); }
  std::reverse_iterator<iterator> rbegin() noexcept {
    return std::reverse_iterator<iterator>(end());
  }
  std::reverse_iterator<iterator> rend() noexcept {
    return std::reverse_iterator<iterator>(begin());
  }
  std::reverse_iterator<const_iterator> rbegin() const noexcept {
    return std::reverse_iterator<const_iterator>(end());
  }
  std::reverse_iterator<const_iterator> rend() const noexcept {
    return std::reverse_iterator<const_iterator>(begin());
  }
  inline Value& operator[](size_t i) noexcept;
  inline const Value& operator[](size_t i) const noexcept;
  Value& at(size_t i);
  const Value& at(size_t i) const;
  Value& front() noexcept { return *rep_.arr.data; }
  const Value& front() const noexcept { return *rep_.arr.data; }
  inline Value& back() noexcept;
  inline const Value& back() const noexcept;

  void reserve(size_t n);
  void push_back(const Value& v);
  void push_back(Value&& v);
  template <class... A>
  Value& emplace_back(A&&... args);
  void pop_back() noexcept;
  iterator insert(const_iterator pos, Value v);
  iterator erase(const_iterator pos) noexcept;
  iterator erase(const_iterator first, const_iterator last) noexcept;
  void resize(size_t n);
  void clear() noexcept;

  bool operator==(const Array& o) const;

 private:
  friend class Value;
  friend class Reader;
  void clear_rep() noexcept {
    rep_.head = detail::kArray;
    rep_.arr = {nullptr, 0, 0};
  }
  Value* append_slot();  // room for one more element, not yet built
  detail::Rep rep_;
};

// A key written in the program ("city"), for ValueObject::append<"city">(): its text and, for a
// short key, the sixteen bytes a member holds it in inline and the two words that order it, all
// made when the program is built.
template <size_t N>
struct KeyLiteral {
  char text[N] = {};
  char small[16] = {};
  static constexpr bool kInline = N - 1 <= detail::kInlineMax;
  consteval KeyLiteral(const char (&key)[N]) {
    for (size_t i = 0; i + 1 < N; ++i) text[i] = key[i];
    if (kInline) {
      for (size_t i = 0; i + 1 < N; ++i) small[i] = key[i];
      small[15] = static_cast<char>(N - 1);
    }
  }
  // The big-endian word of the sixteen bytes from `at` (0 or 8), as detail::load_be reads it;
  // for a long key, of its first eight bytes.
  consteval uint64_t word(size_t at) const {
    const char* bytes = kInline ? small : text;
    uint64_t w = 0;
    for (size_t i = 0; i < 8; ++i) w = (w << 8) | static_cast<unsigned char>(bytes[at + i]);
    return w;
  }
  // The word of the sixteen bytes from `at` as it lies in memory (detail::InlineWords).
  consteval uint64_t memory_word(size_t at) const {
    uint64_t w = 0;
    for (size_t i = 0; i < 8; ++i) {
      const uint64_t byte = static_cast<unsigned char>(small[at + i]);
      w |= std::endian::native == std::endian::little ? byte << (8 * i) : byte << (8 * (7 - i));
    }
    return w;
  }
  constexpr std::string_view view() const { return std::string_view(text, N - 1); }
};

namespace detail {
// What append<"city">() hands its one out-of-line step, made when the program is built: every
// literal key shares that step's code, each passing only the address of its own constants.
struct LiteralKey {
  InlineWords bytes;  // a short key's inline bytes
  uint64_t hi;        // its order words (a long key's first eight bytes in `hi`)
  uint64_t lo;
  const char* text;
  uint32_t size;
  bool is_inline;
};
template <KeyLiteral Key>
inline constexpr LiteralKey kLiteralKey{
    {Key.memory_word(0), Key.memory_word(8)}, Key.word(0),
    decltype(Key)::kInline ? Key.word(8) : 0, Key.text,
    static_cast<uint32_t>(Key.view().size()), decltype(Key)::kInline};
// The constants of several literal keys side by side, for ValueObject::append_members().
template <KeyLiteral... Keys>
inline constexpr LiteralKey kLiteralKeys[] = {kLiteralKey<Keys>...};
template <KeyLiteral... Keys>
consteval bool keys_ascend() {
  const std::string_view keys[] = {Keys.view()...};
  for (size_t i = 1; i < sizeof...(Keys); ++i) {
    if (!(keys[i - 1] < keys[i])) return false;
  }
  return true;
}
// The place of `Key` among `Keys`, or their number when it is none of them.
template <KeyLiteral Key, KeyLiteral... Keys>
consteval size_t key_place() {
  const std::string_view keys[] = {Keys.view()...};
  size_t at = 0;
  while (at < sizeof...(Keys) && keys[at] != Key.view()) ++at;
  return at;
}
}  // namespace detail

// The members that ValueObject::append_members<"city", "state">() put in, each found by its
// key when the program is built: `members.get<"state">()`. Valid while the object's members
// stay where they are (until a member goes in past the room the object had).
template <KeyLiteral... Keys>
class AppendedMembers {
 public:
  explicit AppendedMembers(Member* first) noexcept : first_(first) {}
  template <KeyLiteral Key>
  Value& get() const noexcept;

 private:
  Member* first_;
};

// The members of a JSON object: unique keys in ascending byte order, held in one sorted block
// (lookups by binary search). A map-like interface over it; iteration yields members
// (`first` the key, `second` the value) in key order. Adding or removing a member may move the
// others: references to members do not survive it.
class ValueObject {
 public:
  using value_type = Member;
  using iterator = Member*;
  using const_iterator = const Member*;

  ValueObject() noexcept { clear_rep(); }
  ValueObject(std::initializer_list<std::pair<std::string_view, Value>> members);
  ValueObject(const ValueObject& o) { detail::copy_construct(rep_, o.rep_, 0); }
  ValueObject(ValueObject&& o) { detail::move_construct(rep_, o.rep_); }
  ValueObject& operator=(const ValueObject& o) {
    detail::copy_assign(rep_, o.rep_);
    return *this;
  }
  ValueObject& operator=(ValueObject&& o) {
    detail::move_assign(rep_, o.rep_);
    return *this;
  }
  ~ValueObject() { detail::destroy(rep_); }

  inline iterator begin() noexcept;
  inline iterator end() noexcept;
  inline const_iterator begin() const noexcept;
  inline const_iterator end() const noexcept;
  size_t size() const noexcept { return rep_.obj.size; }
  bool empty() const noexcept { return rep_.obj.size == 0; }

  iterator find(std::string_view key) noexcept;
  const_iterator find(std::string_view key) const noexcept;
  bool contains(std::string_view key) const noexcept { return find(key) != end(); }
  // The member `key`, inserted as null when absent.
  Value& operator[](std::string_view key);
  // Adds the member `key`, as null, after the last one, without searching for its place: for an
  // object built in code that receives its keys in ascending byte order, each new. A short key
  // with room for it is put in here, inline, where a literal key costs a few moves. Throws
  // std::logic_error, adding nothing, when `key` does not order after the last key.
  [[gnu::always_inline]] inline Value& append(std::string_view key);
  // append(key) for a key written in the program, object.append<"city">(): the key goes in from
  // bytes and words made when the program was built, through one step that all such keys share.
  template <KeyLiteral Key>
  [[gnu::always_inline]] inline Value& append() {
    return append_literal(detail::kLiteralKey<Key>);
  }
  // append<"key">() of several keys in ascending byte order (refused when the program is
  // built otherwise), all in one step: room is made for them, the first is checked against
  // the last key as append<"key">() checks it (std::logic_error, nothing added), and the rest
  // follow it without a comparison.
  template <KeyLiteral First, KeyLiteral Second, KeyLiteral... Rest>
  AppendedMembers<First, Second, Rest...> append_members() {
    static_assert(detail::keys_ascend<First, Second, Rest...>(),
                  "append_members takes its keys in ascending byte order, each once");
    return AppendedMembers<First, Second, Rest...>(
        append_literals(detail::kLiteralKeys<First, Second, Rest...>, 2 + sizeof...(Rest)));
  }
  Value& at(std::string_view key);
  const Value& at(std::string_view key) const;
  // Sets `key` to `value`, replacing an earlier value; true when the key was new.
  std::pair<iterator, bool> insert_or_assign(std::string_view key, Value value);
  // Adds `key` only when absent; true when it was added.
  std::pair<iterator, bool> emplace(std::string_view key, Value value);
  size_t erase(std::string_view key);
  void clear() noexcept;
  // Room for `n` members in all, for an object about to receive them.
  void reserve(size_t n);

  // Builds the members from pairs in any order; of a key given more than once the last value
  // stays. O(n log n), and O(n) when the keys come sorted.
  static ValueObject from_unordered(std::vector<std::pair<std::string, Value>> members);

  bool operator==(const ValueObject& other) const;

 private:
  friend class Value;
  friend class Reader;
  void clear_rep() noexcept {
    rep_.head = detail::kObject;
    rep_.obj = {nullptr, 0, 0};
  }
  // Inserts a member with key `key` and a null value before `pos`.
  iterator insert_at(size_t pos, std::string_view key);
  // append() for a long key, an object without room, or a key that its first eight bytes do
  // not place after the last key.
  Value& append_checked(std::string_view key);
  // The inline part of append(): the member of the inline key `key`, whose big-endian words
  // are `hi` and `lo`, put in after the last one when there is room and its first words place
  // it after; else none.
  [[gnu::always_inline]] inline Value* append_inline(detail::InlineWords key, uint64_t hi,
                                                     uint64_t lo);
  // Whether there is room and the last key's first eight bytes, read as a big-endian word, are
  // below `hi` (the first eight of a longer key), which places the key after it.
  [[gnu::always_inline]] inline bool goes_last(uint64_t hi) const noexcept;
  // append<"key">(): the key placed by its words when it can be, else append_checked().
  Value& append_literal(const detail::LiteralKey& key);
  // append_members(): the first of the `n` members it puts in.
  Member* append_literals(const detail::LiteralKey* keys, size_t n);
  size_t lower_bound(std::string_view key) const noexcept;
  // Whether the member at `at` (a lower_bound) has key `key`.
  bool holds_at(size_t at, std::string_view key) const noexcept;
  detail::Rep rep_;
};

class Value {
 public:
  using Array = json::Array;
  using Object = ValueObject;
  using String = json::String;

  enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };

  Value() noexcept {
    rep_.head = detail::kNull;
    rep_.u = 0;
  }
  Value(std::nullptr_t) noexcept : Value() {}
  Value(bool b) noexcept {
    rep_.head = detail::kBool;
    rep_.u = 0;
    rep_.b = b;
  }
  // Integers: a non-negative one is held unsigned, a negative one signed.
  Value(int v) noexcept : Value(static_cast<long long>(v)) {}
  Value(unsigned v) noexcept : Value(static_cast<unsigned long long>(v)) {}
  Value(long v) noexcept : Value(static_cast<long long>(v)) {}
  Value(unsigned long v) noexcept : Value(static_cast<unsigned long long>(v)) {}
  Value(long long v) noexcept {
    rep_.head = v < 0 ? detail::kI64 : detail::kU64;
    rep_.i = v;
  }
  Value(unsigned long long v) noexcept {
    rep_.head = detail::kU64;
    rep_.u = v;
  }
  // A finite double is held in its shortest round-trip text; NaN and infinities become null.
  Value(double v);
  Value(std::string_view s) { detail::make_text(rep_, detail::kString, s, 0); }
  Value(const std::string& s) : Value(std::string_view(s)) {}
  Value(const char* s) : Value(std::string_view(s)) {}
  Value(String s) { detail::move_construct(rep_, s.rep_); }
  Value(Array a) { detail::move_construct(rep_, a.rep_); }
  Value(std::vector<Value> items) : Value(Array(std::move(items))) {}
  Value(Object o) { detail::move_construct(rep_, o.rep_); }

  Value(const Value& o) { detail::copy_construct(rep_, o.rep_, 0); }
  Value(Value&& o) { detail::move_construct(rep_, o.rep_); }
  Value& operator=(const Value& o) {
    detail::copy_assign(rep_, o.rep_);
    return *this;
  }
  Value& operator=(Value&& o) {
    // A null, boolean or integer of no tree (most of what a node is set to) has no block: it is
    // taken as it is, in the node's place.
    if (o.rep_.head <= detail::kI64 && detail::is_borrowed(rep_)) {
      rep_.head = o.rep_.head | detail::store_of(rep_);
      rep_.u = o.rep_.u;
      return *this;
    }
    detail::move_assign(rep_, o.rep_);
    return *this;
  }
  // A null, boolean or integer of no tree (most temporaries) has nothing to free.
  ~Value() {
    if (rep_.head > detail::kI64) detail::destroy(rep_);
  }

  static Value array() noexcept {
    Value v(Raw{});
    v.rep_.head = detail::kArray;
    v.rep_.arr = {nullptr, 0, 0};
    return v;
  }
  static Value object() noexcept {
    Value v(Raw{});
    v.rep_.head = detail::kObject;
    v.rep_.obj = {nullptr, 0, 0};
    return v;
  }
  // An empty object that owns an arena, as an object read from JSON does: what is put under it
  // keeps its blocks there, and dropping it frees them at once.
  static Value object_in_arena();
  // A number given as its JSON text, which the caller has checked; kept and written as it is.
  static Value from_number_text(std::string_view text);

  Kind kind() const noexcept {
    // Null, Bool, U64, I64, NumText, String, Array, Object.
    constexpr Kind kKinds[8] = {Kind::Null,   Kind::Bool,   Kind::Number, Kind::Number,
                                Kind::Number, Kind::String, Kind::Array,  Kind::Object};
    return kKinds[detail::rep_kind(rep_)];
  }
  bool is_null() const noexcept { return detail::rep_kind(rep_) == detail::kNull; }
  bool is_bool() const noexcept { return detail::rep_kind(rep_) == detail::kBool; }
  bool is_number() const noexcept {
    const uintptr_t k = detail::rep_kind(rep_);
    return k >= detail::kU64 && k <= detail::kNumText;
  }
  bool is_string() const noexcept { return detail::rep_kind(rep_) == detail::kString; }
  bool is_array() const noexcept { return detail::rep_kind(rep_) == detail::kArray; }
  bool is_object() const noexcept { return detail::rep_kind(rep_) == detail::kObject; }

  std::optional<bool> as_bool() const noexcept {
    if (is_bool()) return rep_.b;
    return std::nullopt;
  }
  // The number as an unsigned or signed 64-bit integer when it is one (and in range).
  std::optional<uint64_t> as_u64() const noexcept {
    const uintptr_t k = detail::rep_kind(rep_);
    if (k == detail::kU64 || (k == detail::kI64 && rep_.i >= 0)) return rep_.u;
    return std::nullopt;
  }
  std::optional<int64_t> as_i64() const noexcept {
    const uintptr_t k = detail::rep_kind(rep_);
    if (k == detail::kI64 || (k == detail::kU64 && rep_.u <= static_cast<uint64_t>(INT64_MAX)))
      return rep_.i;
    return std::nullopt;
  }
  // Any number within the range of a double, converted to the nearest one; none for a number
  // whose magnitude is beyond it (1e400), which the typed readers refuse as out of range too.
  std::optional<double> as_f64() const noexcept;
  // The number's JSON text, as it would be written.
  std::optional<std::string> number_text() const;
  // A number kept as its source text (not a 64-bit integer): that text; otherwise empty.
  std::string_view kept_number_text() const noexcept {
    return detail::rep_kind(rep_) == detail::kNumText ? detail::text_of(rep_) : std::string_view();
  }

  const String* as_string() const noexcept { return is_string() ? &str_ : nullptr; }
  String* as_string() noexcept { return is_string() ? &str_ : nullptr; }
  const Array* as_array() const noexcept { return is_array() ? &arr_ : nullptr; }
  Array* as_array() noexcept { return is_array() ? &arr_ : nullptr; }
  const Object* as_object() const noexcept { return is_object() ? &obj_ : nullptr; }
  Object* as_object() noexcept { return is_object() ? &obj_ : nullptr; }

  // The member `key` of an object, or null when this is not an object or has no such member.
  const Value* find(std::string_view key) const noexcept;
  Value* find(std::string_view key) noexcept;
  // The member `key` of an object, inserted as null when absent. Turns a null into an empty
  // object first; on any other kind it throws std::logic_error.
  Value& operator[](std::string_view key);
  // Makes this value the string `s`, its bytes where this value's blocks live (the arena of its
  // tree for a node), without a string value in between. A short text over a node, or over a
  // heap value without blocks, is put in here.
  void set_string(std::string_view s) { set_text(detail::kString, s); }
  // Makes this value the number whose JSON text is `text`, which the caller has checked (as
  // from_number_text() takes it), in place as set_string() puts a string.
  void set_number_text(std::string_view text) { set_text(detail::kNumText, text); }
  // Makes this value an empty array or object with room for `room` elements or members, its
  // block where this value's blocks live, as assigning an empty one and reserving room would.
  Array& set_array(size_t room);
  Object& set_object(size_t room);

  bool operator==(const Value& other) const;

 private:
  friend class Reader;
  friend class json::Array;
  friend class ValueObject;
  struct Raw {};
  explicit Value(Raw) noexcept {}
  // set_string() and set_number_text(): a text of `kind`.
  void set_text(uintptr_t kind, std::string_view s) {
    if (s.size() <= detail::kInlineMax &&
        (rep_.head <= detail::kI64 || detail::is_borrowed(rep_))) {
      // Read before anything is written: `s` may be this value's own text.
      const detail::InlineWords words = detail::inline_words(s);
      rep_.head = kind | detail::kInline | detail::store_of(rep_);
      detail::store_inline(rep_.small, words);
      return;
    }
    assign_text(kind, s);
  }
  void assign_text(uintptr_t kind, std::string_view s);  // set_text() for any other text or value
  union {
    detail::Rep rep_;
    String str_;
    Array arr_;
    Object obj_;
  };
};
static_assert(sizeof(Value) == 24);

// One member of an object.
struct Member {
  String first;  // the key
  Value second;  // the value
};

static_assert(sizeof(Member) == 2 * sizeof(detail::Rep));

inline const char* detail::inline_bytes(const String& s) noexcept {
  return (s.rep_.head & kInline) ? s.rep_.small : nullptr;
}

inline Array::iterator Array::begin() noexcept { return rep_.arr.data; }
inline Array::iterator Array::end() noexcept { return rep_.arr.data + rep_.arr.size; }
inline Array::const_iterator Array::begin() const noexcept { return rep_.arr.data; }
inline Array::const_iterator Array::end() const noexcept { return rep_.arr.data + rep_.arr.size; }
inline Value& Array::operator[](size_t i) noexcept { return rep_.arr.data[i]; }
inline const Value& Array::operator[](size_t i) const noexcept { return rep_.arr.data[i]; }
inline Value& Array::back() noexcept { return rep_.arr.data[rep_.arr.size - 1]; }
inline const Value& Array::back() const noexcept { return rep_.arr.data[rep_.arr.size - 1]; }

inline ValueObject::iterator ValueObject::begin() noexcept { return rep_.obj.data; }
inline ValueObject::iterator ValueObject::end() noexcept { return rep_.obj.data + rep_.obj.size; }
inline ValueObject::const_iterator ValueObject::begin() const noexcept { return rep_.obj.data; }
inline ValueObject::const_iterator ValueObject::end() const noexcept {
  return rep_.obj.data + rep_.obj.size;
}

inline Value* ValueObject::append_inline(detail::InlineWords key_words, uint64_t hi, uint64_t lo) {
  const uint32_t n = rep_.obj.size;
  if (n == rep_.obj.capacity) return nullptr;
  // Keys order by their first eight bytes as a big-endian word (zeros past a short key's end),
  // then, between two inline keys, by their second eight bytes.
  if (n != 0) {
    const detail::Rep& last = rep_.obj.data[n - 1].first.rep_;
    const bool inline_last = last.head & detail::kInline;
    const uint64_t last_hi = detail::load_be(inline_last ? last.small : last.text.data);
    const bool after =
        last_hi < hi || (inline_last && last_hi == hi && detail::load_be(last.small + 8) < lo);
    if (!after) return nullptr;
  }
  Member* member = rep_.obj.data + n;
  detail::Rep& key = member->first.rep_;
  key.head = detail::kString | detail::kInline | detail::store_of(rep_);
  detail::store_inline(key.small, key_words);
  detail::Rep& value = member->second.rep_;
  value.head = detail::kNull | detail::store_of(rep_);
  value.u = 0;
  rep_.obj.size = n + 1;
  return &member->second;
}

inline Value& ValueObject::append(std::string_view key) {
  if (key.size() <= detail::kInlineMax) {
    const detail::InlineWords words = detail::inline_words(key);
    if (Value* added =
            append_inline(words, detail::be_word(words.first), detail::be_word(words.second))) {
      return *added;
    }
  }
  return append_checked(key);
}

template <KeyLiteral... Keys>
template <KeyLiteral Key>
Value& AppendedMembers<Keys...>::get() const noexcept {
  constexpr size_t kPlace = detail::key_place<Key, Keys...>();
  static_assert(kPlace < sizeof...(Keys), "get<key>() of a key that was not appended");
  return first_[kPlace].second;
}

inline bool ValueObject::goes_last(uint64_t hi) const noexcept {
  const uint32_t n = rep_.obj.size;
  if (n == rep_.obj.capacity) return false;
  if (n == 0) return true;
  const detail::Rep& last = rep_.obj.data[n - 1].first.rep_;
  return detail::load_be((last.head & detail::kInline) ? last.small : last.text.data) < hi;
}

template <class... A>
Value& Array::emplace_back(A&&... args) {
  if constexpr (sizeof...(A) == 0) {
    // A null made in place, where the array's blocks live.
    Value* slot = rep_.arr.size < rep_.arr.capacity ? rep_.arr.data + rep_.arr.size : append_slot();
    slot->rep_.head = detail::kNull | detail::store_of(rep_);
    slot->rep_.u = 0;
    ++rep_.arr.size;
    return *slot;
  } else if constexpr (sizeof...(A) == 1 &&
                       (std::is_same_v<std::remove_cvref_t<A>, Value> && ...)) {
    push_back(std::forward<A>(args)...);
  } else {
    push_back(Value(std::forward<A>(args)...));
  }
  return back();
}

}  // namespace norva::json
