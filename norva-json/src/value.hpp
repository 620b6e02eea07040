// The free-form JSON value: null, boolean, number, string, array or object, as read.
//
// Objects keep their members ordered by key in ascending byte order; a key repeated in the
// input keeps its last value. Numbers keep the text they were written with: an integer that
// fits in 64 bits (unsigned, or signed when negative) is held as that integer and written back
// in plain decimal; every other number (a fraction, an exponent, a larger integer, -0, a
// magnitude beyond the double range such as 1e400) is held as its exact source text and
// written back unchanged. A Value is a plain value type: copyable, movable, owned by whoever
// holds it; it is not synchronised.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace norva::json {

class Value;

// The members of a JSON object: unique keys in ascending byte order, held in one sorted vector
// (lookups by binary search). A map-like interface over it; iteration yields (key, value) pairs
// in key order.
class ValueObject {
 public:
  using value_type = std::pair<std::string, Value>;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  ValueObject() = default;

  iterator begin() noexcept { return items_.begin(); }
  iterator end() noexcept { return items_.end(); }
  const_iterator begin() const noexcept { return items_.begin(); }
  const_iterator end() const noexcept { return items_.end(); }
  size_t size() const noexcept;
  bool empty() const noexcept;

  iterator find(std::string_view key) noexcept;
  const_iterator find(std::string_view key) const noexcept;
  bool contains(std::string_view key) const noexcept;
  // The member `key`, inserted as null when absent.
  Value& operator[](std::string_view key);
  // Sets `key` to `value`, replacing an earlier value; true when the key was new.
  std::pair<iterator, bool> insert_or_assign(std::string key, Value value);
  // Adds `key` only when absent; true when it was added.
  std::pair<iterator, bool> emplace(std::string key, Value value);
  size_t erase(std::string_view key);

  // Builds the members from pairs in any order; of a key given more than once the last value
  // stays. O(n log n), and O(n) when the keys come sorted.
  static ValueObject from_unordered(std::vector<value_type> members);

  bool operator==(const ValueObject& other) const;

 private:
  friend class Reader;  // builds objects from members it has already ordered
  explicit ValueObject(std::vector<value_type> sorted_unique) noexcept;

  std::vector<value_type> items_;
};

class Value {
 public:
  using Array = std::vector<Value>;
  using Object = ValueObject;

  enum class Kind : uint8_t { Null, Bool, Number, String, Array, Object };

  // A number held as its literal JSON text (a fraction, an exponent, an integer beyond 64 bits,
  // -0). Texts of up to 31 bytes (nearly every number) are held inline, longer ones on the heap.
  class NumberText {
   public:
    explicit NumberText(std::string_view text);
    NumberText(const NumberText& other) : NumberText(other.text()) {}
    NumberText(NumberText&& other) noexcept {
      // Both forms move bitwise; the source is left an empty inline text.
      std::memcpy(static_cast<void*>(this), &other, sizeof(NumberText));
      other.size_ = 0;
    }
    NumberText& operator=(const NumberText& other);
    NumberText& operator=(NumberText&& other) noexcept;
    ~NumberText() {
      if (size_ == kOnHeap) delete[] heap_.data;
    }

    std::string_view text() const noexcept {
      return size_ == kOnHeap ? std::string_view(heap_.data, heap_.size) : std::string_view(inline_, size_);
    }
    bool operator==(const NumberText& other) const noexcept { return text() == other.text(); }

   private:
    static constexpr uint8_t kInline = 31;
    static constexpr uint8_t kOnHeap = 0xFF;
    struct Heap {
      char* data;
      size_t size;
    };
    union {
      char inline_[kInline];
      Heap heap_;
    };
    uint8_t size_ = 0;  // the inline length, or kOnHeap
  };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : data_(b) {}
  // Integers: a non-negative one is held unsigned, a negative one signed.
  Value(int v) : Value(static_cast<long long>(v)) {}
  Value(unsigned v) : Value(static_cast<unsigned long long>(v)) {}
  Value(long v) : Value(static_cast<long long>(v)) {}
  Value(unsigned long v) : Value(static_cast<unsigned long long>(v)) {}
  Value(long long v) {
    if (v < 0) data_ = static_cast<int64_t>(v); else data_ = static_cast<uint64_t>(v);
  }
  Value(unsigned long long v) : data_(static_cast<uint64_t>(v)) {}
  // A finite double is held in its shortest round-trip text; NaN and infinities become null.
  Value(double v);
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::in_place_type<std::string>, s) {}
  Value(const char* s) : data_(std::in_place_type<std::string>, s) {}
  Value(Array a) : data_(std::move(a)) {}
  Value(Object o) : data_(std::move(o)) {}
  Value(NumberText n) : data_(std::move(n)) {}

  static Value array() { return Value(Array{}); }
  static Value object() { return Value(Object{}); }

  Kind kind() const noexcept;
  bool is_null() const noexcept { return std::holds_alternative<std::monostate>(data_); }
  bool is_bool() const noexcept { return std::holds_alternative<bool>(data_); }
  bool is_number() const noexcept { return kind() == Kind::Number; }
  bool is_string() const noexcept { return std::holds_alternative<std::string>(data_); }
  bool is_array() const noexcept { return std::holds_alternative<Array>(data_); }
  bool is_object() const noexcept { return std::holds_alternative<Object>(data_); }

  std::optional<bool> as_bool() const noexcept;
  // The number as an unsigned or signed 64-bit integer when it is one (and in range).
  std::optional<uint64_t> as_u64() const noexcept;
  std::optional<int64_t> as_i64() const noexcept;
  // Any number within the range of a double, converted to the nearest one; none for a number
  // whose magnitude is beyond it (1e400), which the typed readers refuse as out of range too.
  std::optional<double> as_f64() const noexcept;
  // The number's JSON text, as it would be written.
  std::optional<std::string> number_text() const;

  const std::string* as_string() const noexcept { return std::get_if<std::string>(&data_); }
  std::string* as_string() noexcept { return std::get_if<std::string>(&data_); }
  const Array* as_array() const noexcept { return std::get_if<Array>(&data_); }
  Array* as_array() noexcept { return std::get_if<Array>(&data_); }
  const Object* as_object() const noexcept { return std::get_if<Object>(&data_); }
  Object* as_object() noexcept { return std::get_if<Object>(&data_); }

  // The member `key` of an object, or null when this is not an object or has no such member.
  const Value* find(std::string_view key) const noexcept;
  // The member `key` of an object, inserted as null when absent. Turns a null into an empty
  // object first; on any other kind it throws std::logic_error.
  Value& operator[](std::string_view key);

  bool operator==(const Value& other) const;

  using Data = std::variant<std::monostate, bool, uint64_t, int64_t, NumberText, std::string,
                            Array, Object>;
  const Data& data() const noexcept { return data_; }

 private:
  Data data_;
};

}  // namespace norva::json
