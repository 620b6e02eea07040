// Script values: a small tagged handle (None, bool, small int and float inline; everything else
// a reference-counted object on the heap of the module that made it).
//
// Ownership: every object belongs to one Heap (owned by a Module). Unfrozen objects are counted
// references and are freed as soon as the last reference goes; when the heap is destroyed,
// whatever is still alive there (reference cycles, values a host kept) is freed with it, so a
// Value must not outlive the module it came from. Frozen objects are immutable and are not
// counted; they live exactly as long as their heap, which a FrozenModule keeps alive.
//
// Threads: an unfrozen value is used by the one thread that evaluates its module. Frozen values
// may be read from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace norva::starlark {

class Heap;

enum class ObjType : uint8_t {
  String,
  BigInt,
  List,
  Tuple,
  Dict,
  Function,  // a def or lambda
  Builtin,   // a built-in function or a bound method
  Range,
  Namespace,  // a read-only record of named attributes (modules of host functions)
  Cell,       // a captured local variable (internal)
  Host,       // a value defined by the host (subclass of HostValue)
  Iterator,   // internal
};

class Object {
 public:
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object();

  ObjType obj_type() const noexcept { return type_; }
  bool frozen() const noexcept { return frozen_; }
  Heap* heap() const noexcept { return heap_; }

 protected:
  Object(Heap& heap, ObjType type);

 private:
  friend class Value;
  friend class Heap;
  friend struct ObjectAccess;
  static void dispose(Object* o) noexcept;

  uint32_t refs_ = 0;
  ObjType type_;
  bool frozen_ = false;

 protected:
  // Number of iterations running over a list or dict; mutation is refused while it is not 0.
  uint16_t iterating_ = 0;

 private:
  Heap* heap_;
  Object* prev_ = nullptr;
  Object* next_ = nullptr;
};

class Value {
 public:
  enum class Tag : uint8_t { None, Bool, Int, Float, Obj, Unbound };

  Value() noexcept : tag_(Tag::None) { u_.i = 0; }
  Value(const Value& o) noexcept : tag_(o.tag_), u_(o.u_) { retain(); }
  Value(Value&& o) noexcept : tag_(o.tag_), u_(o.u_) { o.tag_ = Tag::None; }
  Value& operator=(const Value& o) noexcept {
    if (this != &o) {
      Value tmp(o);
      swap(tmp);
    }
    return *this;
  }
  Value& operator=(Value&& o) noexcept {
    if (this != &o) {
      Value tmp(std::move(o));
      swap(tmp);
    }
    return *this;
  }
  ~Value() { release(); }

  static Value none() noexcept { return Value(); }
  static Value boolean(bool b) noexcept {
    Value v;
    v.tag_ = Tag::Bool;
    v.u_.b = b;
    return v;
  }
  static Value integer(int64_t i) noexcept {
    Value v;
    v.tag_ = Tag::Int;
    v.u_.i = i;
    return v;
  }
  static Value real(double d) noexcept {
    Value v;
    v.tag_ = Tag::Float;
    v.u_.f = d;
    return v;
  }
  // Takes a new reference to `o` (null gives None).
  static Value object(Object* o) noexcept {
    Value v;
    if (o != nullptr) {
      v.tag_ = Tag::Obj;
      v.u_.p = o;
      v.retain();
    }
    return v;
  }
  // The marker of a variable not yet assigned (internal).
  static Value unbound() noexcept {
    Value v;
    v.tag_ = Tag::Unbound;
    return v;
  }

  Tag tag() const noexcept { return tag_; }
  bool is_none() const noexcept { return tag_ == Tag::None; }
  bool is_bool() const noexcept { return tag_ == Tag::Bool; }
  bool is_small_int() const noexcept { return tag_ == Tag::Int; }
  bool is_float() const noexcept { return tag_ == Tag::Float; }
  bool is_object() const noexcept { return tag_ == Tag::Obj; }
  bool is_unbound() const noexcept { return tag_ == Tag::Unbound; }
  bool is(ObjType t) const noexcept { return tag_ == Tag::Obj && u_.p->type_ == t; }
  bool is_int() const noexcept { return tag_ == Tag::Int || is(ObjType::BigInt); }
  bool is_string() const noexcept { return is(ObjType::String); }

  bool as_bool() const noexcept { return u_.b; }
  int64_t as_small_int() const noexcept { return u_.i; }
  double as_float() const noexcept { return u_.f; }
  Object* obj() const noexcept { return u_.p; }
  template <class T>
  T* as() const noexcept {
    return static_cast<T*>(u_.p);
  }
  // The text of a string value (is_string() must hold).
  std::string_view str() const noexcept;

  void swap(Value& o) noexcept {
    std::swap(tag_, o.tag_);
    std::swap(u_, o.u_);
  }
  // Same object, or same inline value bits.
  bool same(const Value& o) const noexcept { return tag_ == o.tag_ && u_.i == o.u_.i; }

 private:
  void retain() const noexcept {
    if (tag_ == Tag::Obj && !u_.p->frozen_) ++u_.p->refs_;
  }
  void release() noexcept {
    if (tag_ == Tag::Obj && !u_.p->frozen_ && --u_.p->refs_ == 0) Object::dispose(u_.p);
  }

  Tag tag_;
  union {
    bool b;
    int64_t i;
    double f;
    Object* p;
  } u_;
};

// Internal access to an object's bookkeeping.
struct ObjectAccess {
  static uint16_t& iterating(Object* o) noexcept { return o->iterating_; }
  static void set_frozen(Object* o) noexcept { o->frozen_ = true; }
  static uint32_t refs(const Object* o) noexcept { return o->refs_; }
};

// The language's type name of a value: "NoneType", "bool", "int", "float", "string", "list",
// "tuple", "dict", "function", "builtin_function_or_method", "range", or a host type's own.
std::string_view type_name(const Value& v);

}  // namespace norva::starlark
