// Objects, the heap, and the language's operations on values.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "norva-error/src/error.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-starlark/src/runtime.hpp"
#include "norva-starlark/src/search.hpp"
#include "norva-starlark/src/text.hpp"

namespace norva::starlark {

using syntax::BinOp;
using syntax::UnOp;

namespace {
uint64_t hash_bytes(std::string_view s);
}  // namespace

// ---------------------------------------------------------------- errors

void throw_error(std::string message) { throw_error(ErrorKind::Eval, std::move(message)); }

// Messages can quote values of the script, such as a missing dict key, so they are cut to a fixed
// size here, at the one point that builds the error.
void throw_error(ErrorKind kind, std::string message) {
  EvalError e;
  e.kind = kind;
  e.message = message.size() > kMaxErrorTextBytes ? cut_text(message, kMaxErrorTextBytes)
                                                  : std::move(message);
  throw e;
}

// ---------------------------------------------------------------- heap and objects

Object::Object(Heap& heap, ObjType type) : type_(type), heap_(&heap) { heap.link(this); }

// During teardown the list of objects is being walked and deleted in one go, so an object must not
// touch its neighbours' links: they may be gone already.
Object::~Object() {
  if (heap_ != nullptr && !heap_->tearing_down_) heap_->unlink(this);
}

// Deletes o and whatever its deletion releases, without recursion. Deleting a list drops its
// elements, whose own dispose calls come back here, find draining_ set and just queue. A list
// nested a million deep therefore uses a loop and not a million stack frames.
void Object::dispose(Object* o) noexcept {
  Heap* h = o->heap_;
  h->pending_.push_back(o);
  if (h->draining_) return;
  h->draining_ = true;
  while (!h->pending_.empty()) {
    Object* p = h->pending_.back();
    h->pending_.pop_back();
    delete p;
  }
  h->draining_ = false;
}

// The list runs through the objects themselves, newest first, and is linked both ways so that
// unlink needs no search.
void Heap::link(Object* o) noexcept {
  o->next_ = head_;
  o->prev_ = nullptr;
  if (head_ != nullptr) head_->prev_ = o;
  head_ = o;
}

void Heap::unlink(Object* o) noexcept {
  if (o->prev_ != nullptr) {
    o->prev_->next_ = o->next_;
  } else if (head_ == o) {
    head_ = o->next_;
  }
  if (o->next_ != nullptr) o->next_->prev_ = o->prev_;
  o->prev_ = o->next_ = nullptr;
}

// Takes the bytes off used_ before throwing, so that a refused charge does not stay on the
// account.
void Heap::over_limit(size_t bytes) {
  used_ -= bytes;
  refuse();
}

void Heap::refuse() const {
  throw_error(ErrorKind::Memory,
              "memory limit exceeded: the script's values would need more than " +
                  std::to_string(limit_) + " bytes");
}

namespace {

// Releases the references an object holds without touching reference counts (every object of
// the heap is frozen by then, so nothing is freed while the heap is walked).
void drop_refs(Object* o) {
  // Kinds that hold no other values, such as strings, big ints and ranges, fall to the default. A
  // new kind of object that holds a Value needs a case here, or its references are dropped while
  // the objects are being deleted.
  switch (o->obj_type()) {
    case ObjType::List: static_cast<ListObj*>(o)->items.clear(); break;
    case ObjType::Tuple: static_cast<TupleObj*>(o)->items.clear(); break;
    case ObjType::Dict: {
      auto* d = static_cast<DictObj*>(o);
      d->entries.clear();
      d->index.clear();
      break;
    }
    case ObjType::Cell: static_cast<CellObj*>(o)->v = Value(); break;
    case ObjType::Function: {
      auto* f = static_cast<FunctionObj*>(o);
      f->defaults.clear();
      f->freevars.clear();
      break;
    }
    case ObjType::Builtin: static_cast<BuiltinObj*>(o)->receiver = Value(); break;
    case ObjType::Namespace: static_cast<NamespaceObj*>(o)->members.clear(); break;
    case ObjType::Host: static_cast<HostValue*>(o)->clear_values(); break;
    default: break;
  }
}

}  // namespace

// Frees the objects in three passes, which also covers cycles that reference counts would keep
// alive. All are frozen first, so dropping a reference frees nothing; then all references are
// dropped while every object still exists; then the objects are deleted. A second call, as from
// the destructor after an explicit teardown, returns at once.
void Heap::teardown() noexcept {
  if (tearing_down_) return;
  tearing_down_ = true;
  for (Object* o = head_; o != nullptr; o = o->next_) o->frozen_ = true;
  for (Object* o = head_; o != nullptr; o = o->next_) drop_refs(o);
  Object* o = head_;
  head_ = nullptr;
  while (o != nullptr) {
    // The link is read before the delete, since it lives inside the object.
    Object* next = o->next_;
    delete o;
    o = next;
  }
  // Cleared last, so that what is kept there outlasts the objects.
  kept_.clear();
}

Heap::~Heap() { teardown(); }

Heap& universe_heap() {
  static NoDestructor<Heap> heap;  // never torn down: the universe's values are immortal
  return *heap;
}

StringObj::StringObj(Heap& h, std::string text) : Object(h, ObjType::String), s(std::move(text)) {}
// Gives back exactly what new_string_value charged, which holds as long as the text keeps its
// length after creation.
StringObj::~StringObj() { heap()->uncharge(s.size() + sizeof(StringObj)); }

ListObj::~ListObj() { heap()->uncharge(charged); }
// Brings the charge in line with the capacity of items, not their number, since capacity is what
// takes memory. It belongs after a change to items: growth from 4 to 8 slots charges four more
// Values. If the charge throws, charged keeps the old figure, and the destructor gives back no
// more than was taken.
void ListObj::recharge() {
  const size_t now = items.capacity() * sizeof(Value);
  if (now > charged) {
    heap()->charge(now - charged);
  } else {
    heap()->uncharge(charged - now);
  }
  charged = now;
}
// The caller passes the verb of the message: "append to" gives "cannot append to frozen list".
void ListObj::check_mutable(std::string_view what) const {
  if (frozen()) throw_error("cannot " + std::string(what) + " frozen list");
  if (iterating_ != 0) throw_error("cannot " + std::string(what) + " list during iteration");
}

TupleObj::~TupleObj() = default;

Value new_string_value(Heap& h, std::string s) {
  // Charged before the object exists, so a refusal leaves nothing to undo.
  h.charge(s.size() + sizeof(StringObj));
  return Value::object(new StringObj(h, std::move(s)));
}
Value new_list_value(Heap& h, std::vector<Value> items) {
  auto* l = new ListObj(h);
  Value v = Value::object(l);
  l->items = std::move(items);
  // The capacity is known once the vector has been moved in, so the charge comes last; v already
  // holds the list and releases it if the charge is refused.
  l->recharge();
  return v;
}
Value new_tuple_value(Heap& h, std::vector<Value> items) {
  auto* t = new TupleObj(h);
  Value v = Value::object(t);
  h.charge(items.size() * sizeof(Value));
  t->items = std::move(items);
  return v;
}

// There is no check of the kind here: the value must be a string object. The view points into that
// object and is valid as long as it lives.
std::string_view Value::str() const noexcept { return static_cast<StringObj*>(u_.p)->s; }

// Rounds the distance up to whole steps: range(0, 10, 3) has (10 - 0 - 1) / 3 + 1 = 4 elements,
// and range(10, 0, -4) has 9 / 4 + 1 = 3. A range that points away from its stop has none. The
// step must not be zero.
int64_t RangeObj::len() const {
  if (step > 0) return start < stop ? (stop - start - 1) / step + 1 : 0;
  return start > stop ? (start - stop - 1) / (-step) + 1 : 0;
}

const Value* NamespaceObj::find(std::string_view n) const {
  // most namespaces are small: a scan that compares lengths first beats the binary search
  if (members.size() <= 16) {
    for (const auto& m : members) {
      if (m.first.size() == n.size() && std::memcmp(m.first.data(), n.data(), n.size()) == 0) {
        return &m.second;
      }
    }
    return nullptr;
  }
  // Relies on members being sorted by name. Smaller namespaces are scanned and would hide a wrong
  // order.
  auto it = std::lower_bound(members.begin(), members.end(), n,
                             [](const auto& m, std::string_view k) { return m.first < k; });
  if (it != members.end() && it->first == n) return &it->second;
  return nullptr;
}

// ---------------------------------------------------------------- dict

DictObj::~DictObj() { heap()->uncharge(charged); }

void DictObj::check_mutable(std::string_view what) const {
  if (frozen()) throw_error("cannot " + std::string(what) + " frozen hash table");
  if (iterating_ != 0) throw_error("cannot " + std::string(what) + " hash table during iteration");
}

// Returns the position in entries, or -1. The hash must come from hash_value for the same key. It
// is compared first, then identity, and equals runs last because it can walk whole tuples and can
// throw.
int32_t DictObj::probe(Thread& th, const Value& key, uint64_t hash) const {
  if (index.empty()) {
    // a small dict has no index: its few entries are scanned
    for (size_t k = 0; k < entries.size(); ++k) {
      const Entry& en = entries[k];
      if (en.live && en.hash == hash && (en.key.same(key) || equals(th, en.key, key))) {
        return int32_t(k);
      }
    }
    return -1;
  }
  const size_t mask = index.size() - 1;
  // Walks on from the home slot until a free one: with 8 slots, hash 15 starts at slot 7 and goes
  // on at slot 0. The walk ends because append keeps at least half the slots free. Slots of erased
  // entries are still taken and are passed over.
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const int32_t e = index[i];
    if (e < 0) return -1;
    const Entry& en = entries[size_t(e)];
    if (en.live && en.hash == hash && (en.key.same(key) || equals(th, en.key, key))) return e;
  }
}

// Hashing comes first, so looking up a list or a dict throws even in an empty dict.
int32_t DictObj::find(Thread& th, const Value& key) const {
  return probe(th, key, hash_value(th, key));
}

// The pointer leads into entries, so it is valid until an insertion or a removal moves them.
Value* DictObj::get(Thread& th, const Value& key) {
  const int32_t e = find(th, key);
  return e < 0 ? nullptr : &entries[size_t(e)].value;
}

// Drops the erased entries, keeps the order of the others and builds a new index with room for
// capacity entries. Positions taken before the call no longer hold afterwards.
void DictObj::rebuild(size_t capacity) {
  // compact the entries, then index them again
  std::vector<Entry> kept;
  kept.reserve(std::max(capacity, live));
  for (auto& e : entries) {
    if (e.live) kept.push_back(std::move(e));
  }
  entries = std::move(kept);
  first_live = 0;
  // The number of slots is a power of two, so that a mask can replace the division, and at least
  // twice the capacity: 20 entries need 40 slots and get 64.
  size_t slots = 8;
  while (slots < capacity * 2) slots <<= 1;
  index.assign(slots, -1);
  const size_t mask = slots - 1;
  // The keys are known to differ, so placing them needs a free slot and no comparison.
  for (size_t k = 0; k < entries.size(); ++k) {
    size_t i = entries[k].hash & mask;
    while (index[i] >= 0) i = (i + 1) & mask;
    index[i] = int32_t(k);
  }
  const size_t now = entries.capacity() * sizeof(Entry) + index.size() * sizeof(int32_t);
  if (now > charged) {
    heap()->charge(now - charged);
  } else {
    heap()->uncharge(charged - now);
  }
  charged = now;
}

// Makes room ahead of a known number of insertions and does not shrink. A dict that stays small
// gets storage alone; a larger one gets its index at once, which spares it the rebuilds on the way
// up.
void DictObj::reserve(size_t n) {
  if (n <= entries.capacity()) return;
  if (n > kSmallDict || !index.empty()) {
    rebuild(n);
    return;
  }
  entries.reserve(n);
  charge_storage();
}

// Charges growth only; the lower figure after a shrink is settled by rebuild, and the rest by the
// destructor.
void DictObj::charge_storage() {
  const size_t now = entries.capacity() * sizeof(Entry) + index.size() * sizeof(int32_t);
  if (now > charged) {
    heap()->charge(now - charged);
    charged = now;
  }
}

// Leaves the stored value alone and returns false if the key is present. The hash is computed once
// and serves both the lookup and the append.
bool DictObj::insert_new(Thread& th, const Value& key, Value value) {
  const uint64_t h = hash_value(th, key);
  if (probe(th, key, h) >= 0) return false;
  append(h, key, std::move(value));
  return true;
}

// A present key keeps its place and its original key object: after setting 1 and then 1.0, the
// dict has one entry, with key 1.
void DictObj::set(Thread& th, const Value& key, Value value) {
  const uint64_t h = hash_value(th, key);
  const int32_t e = probe(th, key, h);
  if (e >= 0) {
    // Overwriting counts as a change too, so it is refused on a frozen dict and during iteration.
    check_mutable("insert into");
    entries[size_t(e)].value = std::move(value);
    return;
  }
  append(h, key, std::move(value));
}

// Adds an entry without looking for the key, so the caller must have probed and found nothing; a
// duplicate would otherwise be stored twice.
void DictObj::append(uint64_t h, const Value& key, Value value) {
  check_mutable("insert into");
  if (index.empty() && entries.size() < kSmallDict) {
    entries.push_back(Entry{key, std::move(value), h, true});
    ++live;
    charge_storage();
    return;
  }
  // Erased entries count here, because their slots are still taken. With 32 slots and 16 entries,
  // 17 * 2 = 34 exceeds 32; if all 16 are live, rebuild(32) makes 64 slots.
  if ((entries.size() + 1) * 2 > index.size()) rebuild(std::max<size_t>(live + 1, live * 2));
  entries.push_back(Entry{key, std::move(value), h, true});
  ++live;
  const size_t mask = index.size() - 1;
  size_t i = h & mask;
  while (index[i] >= 0) i = (i + 1) & mask;
  index[i] = int32_t(entries.size() - 1);
  if (entries.capacity() * sizeof(Entry) + index.size() * sizeof(int32_t) > charged) {
    const size_t now = entries.capacity() * sizeof(Entry) + index.size() * sizeof(int32_t);
    heap()->charge(now - charged);
    charged = now;
  }
}

// Marks the entry as erased instead of moving the ones behind it, so the positions in the index
// stay right. A missing key returns false before the check for changes, so even a frozen dict
// gives no error for it.
bool DictObj::erase(Thread& th, const Value& key, Value* removed) {
  const int32_t e = find(th, key);
  if (e < 0) return false;
  check_mutable("delete from");
  Entry& en = entries[size_t(e)];
  if (removed != nullptr) *removed = std::move(en.value);
  en.live = false;
  // The key and value are released now and not at the next rebuild, and None in their place gives
  // later walks over entries nothing to follow.
  en.key = Value();
  en.value = Value();
  --live;
  if (live == 0) {
    entries.clear();
    first_live = 0;
    // With nothing left, the slots can be freed as well, so a dict that is filled and emptied
    // repeatedly starts over each time without a rebuild.
    std::fill(index.begin(), index.end(), -1);
  } else if (entries.size() > 16 && live * 2 < entries.size()) {
    // Compacts once fewer than half the entries are live, so that walks do not cross long runs of
    // erased ones: 17 entries with 8 live qualify, as 16 < 17.
    rebuild(live);
  }
  return true;
}

// Does not call check_mutable, so a caller that has to refuse frozen dicts or running iterations
// must do it first. Without an index, the dict is back in its small form.
void DictObj::clear() {
  entries.clear();
  index.clear();
  live = 0;
  first_live = 0;
}

// ---------------------------------------------------------------- type names, truth

std::string_view type_name(const Value& v) {
  switch (v.tag()) {
    case Value::Tag::None: return "NoneType";
    case Value::Tag::Bool: return "bool";
    case Value::Tag::Int: return "int";
    case Value::Tag::Float: return "float";
    case Value::Tag::Unbound: return "unbound";
    case Value::Tag::Obj: break;
  }
  switch (v.obj()->obj_type()) {
    case ObjType::String: return "string";
    // Small and big ints are two representations of one type, and scripts see a single name.
    case ObjType::BigInt: return "int";
    case ObjType::List: return "list";
    case ObjType::Tuple: return "tuple";
    case ObjType::Dict: return "dict";
    case ObjType::Function: return "function";
    case ObjType::Builtin: return "builtin_function_or_method";
    case ObjType::Range: return "range";
    case ObjType::Namespace: return v.as<NamespaceObj>()->is_module_value ? "module" : "namespace";
    case ObjType::Cell: return "cell";
    case ObjType::Host: return v.as<HostValue>()->type_name();
    case ObjType::Iterator: return "iterator";
  }
  return "?";
}

bool truth(const Value& v) {
  switch (v.tag()) {
    case Value::Tag::None: return false;
    case Value::Tag::Bool: return v.as_bool();
    case Value::Tag::Int: return v.as_small_int() != 0;
    // NaN differs from zero, so it counts as true.
    case Value::Tag::Float: return v.as_float() != 0;
    case Value::Tag::Unbound: return false;
    case Value::Tag::Obj: break;
  }
  switch (v.obj()->obj_type()) {
    case ObjType::String: return !v.as<StringObj>()->s.empty();
    // Zero is held as a small int, so a big one is true without a look at its digits.
    case ObjType::BigInt: return true;
    case ObjType::List: return !v.as<ListObj>()->items.empty();
    case ObjType::Tuple: return !v.as<TupleObj>()->items.empty();
    case ObjType::Dict: return v.as<DictObj>()->live != 0;
    case ObjType::Range: return v.as<RangeObj>()->len() != 0;
    case ObjType::Host: return v.as<HostValue>()->truth();
    default: return true;
  }
}

// ---------------------------------------------------------------- equality and order

namespace {

bool is_number(const Value& v) { return v.is_int() || v.is_float(); }

// Floats in a total order: NaN equals NaN and sorts after +inf; -0.0 equals 0.0.
int compare_floats(double a, double b) {
  const bool an = std::isnan(a), bn = std::isnan(b);
  if (an || bn) return an && bn ? 0 : an ? 1 : -1;
  return a < b ? -1 : a > b ? 1 : 0;
}

int compare_numbers(const Value& a, const Value& b) {
  if (a.is_small_int() && b.is_small_int()) {
    return a.as_small_int() < b.as_small_int() ? -1 : a.as_small_int() > b.as_small_int() ? 1 : 0;
  }
  if (a.is_float() && b.is_float()) return compare_floats(a.as_float(), b.as_float());
  if (a.is_int() && b.is_int()) return int_compare(a, b);
  if (a.is_int()) {
    const double f = b.as_float();
    if (std::isnan(f)) return -1;
    return int_compare_float(a, f);
  }
  const double f = a.as_float();
  if (std::isnan(f)) return 1;
  // The arguments are swapped to put the int first, so the sign is turned back: for 1.5 against 2,
  // int_compare_float(2, 1.5) gives 1 and the result is -1.
  return -int_compare_float(b, f);
}

// compare does not know which operator was written and reports "<"; compare_op replaces it.
[[noreturn]] void not_ordered(const Value& a, const Value& b, std::string_view op = "<") {
  throw_error(std::string(type_name(a)) + " " + std::string(op) + " " + std::string(type_name(b)) +
              " not implemented");
}

// Long strings are compared a block at a time, and each block read is charged, so that two equal
// long strings cost their length and two that differ early cost little.
constexpr size_t kCompareBlock = 4096;

int compare_bytes(Thread& th, std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t at = 0; at < n; at += kCompareBlock) {
    const size_t len = std::min(kCompareBlock, n - at);
    // The first block is free, so short strings cost nothing here. Two equal strings of 10000
    // bytes are read in blocks of 4096, 4096 and 1808, and the last two are charged: 5904 bytes.
    if (at > 0) th.work_bytes(len);
    if (const int c = std::memcmp(a.data() + at, b.data() + at, len); c != 0) return c < 0 ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

// Comparing an int beyond 64 bits reads all its limbs (and GMP copies it first).
int compare_numbers_charged(Thread& th, const Value& a, const Value& b) {
  if ((a.is_int() && !a.is_small_int()) || (b.is_int() && !b.is_small_int())) {
    // a float beside a big int: the big int's own size
    th.work_steps(int_op_steps(BinOp::Eq, a.is_int() ? a : b, b.is_int() ? b : a));
  }
  return compare_numbers(a, b);
}

// Ranges are equal if they yield the same numbers, whatever their bounds: range(0, 3, 2) and
// range(0, 4, 2) both give 0 and 2. With one element the step plays no part, and with none the
// start does not either.
bool ranges_equal(const RangeObj& a, const RangeObj& b) {
  const int64_t n = a.len();
  if (n != b.len()) return false;
  if (n == 0) return true;
  if (a.start != b.start) return false;
  return n == 1 || a.step == b.step;
}

}  // namespace

// Values of unrelated types are unequal, not an error. Ints and floats compare by value, so 1
// equals 1.0, and hash_value has to follow whatever is equal here.
bool equals(Thread& th, const Value& a, const Value& b) {
  // Floats are left out of the shortcut because compare_floats has its own rules for NaN and for
  // -0.0.
  if (a.tag() == b.tag() && a.tag() != Value::Tag::Obj && a.tag() != Value::Tag::Float)
    return a.same(b);
  if (is_number(a) && is_number(b)) return compare_numbers_charged(th, a, b) == 0;
  if (!a.is_object() || !b.is_object()) return false;
  const ObjType t = a.obj()->obj_type();
  // identity answers for everything but containers, whose elements may be cyclic or unequal
  // to themselves
  if (a.obj() == b.obj() && t != ObjType::List && t != ObjType::Dict && t != ObjType::Tuple)
    return true;
  if (t != b.obj()->obj_type()) return false;
  switch (t) {
    case ObjType::String:
      // Strings of different lengths are settled without reading or charging them.
      return a.str().size() == b.str().size() && compare_bytes(th, a.str(), b.str()) == 0;
    case ObjType::List:
    case ObjType::Tuple: {
      const auto& x = t == ObjType::List ? a.as<ListObj>()->items : a.as<TupleObj>()->items;
      const auto& y = t == ObjType::List ? b.as<ListObj>()->items : b.as<TupleObj>()->items;
      if (x.size() != y.size()) return false;
      Thread::NestGuard guard(th);
      for (size_t i = 0; i < x.size(); ++i) {
        th.work_item();
        if (!equals(th, x[i], y[i])) return false;
      }
      return true;
    }
    case ObjType::Dict: {
      auto* x = a.as<DictObj>();
      auto* y = b.as<DictObj>();
      // Equal counts plus every key of x found in y means equal key sets, since keys within a dict
      // are distinct. Insertion order therefore does not matter.
      if (x->live != y->live) return false;
      Thread::NestGuard guard(th);
      for (auto& e : x->entries) {
        if (!e.live) continue;
        th.work_item();
        const int32_t k = y->find(th, e.key);
        if (k < 0 || !equals(th, e.value, y->entries[size_t(k)].value)) return false;
      }
      return true;
    }
    case ObjType::Range: return ranges_equal(*a.as<RangeObj>(), *b.as<RangeObj>());
    default: return false;
  }
}

// A three-way order: negative, zero or positive. Unlike equals, it throws for values that have no
// order, such as dicts or a string beside an int.
int compare(Thread& th, const Value& a, const Value& b) {
  if (is_number(a) && is_number(b)) return compare_numbers_charged(th, a, b);
  if (a.is_object() && b.is_object() && a.obj()->obj_type() == b.obj()->obj_type()) {
    switch (a.obj()->obj_type()) {
      case ObjType::String: return compare_bytes(th, a.str(), b.str());
      case ObjType::List:
      case ObjType::Tuple: {
        const bool list = a.obj()->obj_type() == ObjType::List;
        const auto& x = list ? a.as<ListObj>()->items : a.as<TupleObj>()->items;
        const auto& y = list ? b.as<ListObj>()->items : b.as<TupleObj>()->items;
        Thread::NestGuard guard(th);
        for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
          th.work_item();
          // The first unequal pair decides, so [1, "a"] against [2, 3] does not reach the string.
          // Testing equality first lets equal items without an order pass: [None, 1] is less than
          // [None, 2].
          if (!equals(th, x[i], y[i])) return compare(th, x[i], y[i]);
        }
        // With no difference in the shared part, the shorter sequence comes first.
        return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
      }
      default: break;
    }
  }
  if (a.is_bool() && b.is_bool()) return int(a.as_bool()) - int(b.as_bool());
  not_ordered(a, b);
}

bool compare_op(Thread& th, BinOp op, const Value& a, const Value& b) {
  switch (op) {
    // Equality does not go through compare, so it works for types without an order.
    case BinOp::Eq: return equals(th, a, b);
    case BinOp::Ne: return !equals(th, a, b);
    default: break;
  }
  int c;
  try {
    c = compare(th, a, b);
  } catch (EvalError& e) {
    // Recognises the error by fragments of the text that not_ordered writes, so the two must
    // change together. For a dict >= an int, "dict < int not implemented" becomes "dict >= int not
    // implemented". For nested values the message then names the outer types.
    if (e.message.find(" not implemented") != std::string::npos &&
        e.message.find(" < ") != std::string::npos && op != BinOp::Lt) {
      // name the operator actually used
      not_ordered(a, b, syntax::op_text(op));
    }
    throw;
  }
  switch (op) {
    case BinOp::Lt: return c < 0;
    case BinOp::Le: return c <= 0;
    case BinOp::Gt: return c > 0;
    case BinOp::Ge: return c >= 0;
    default: return false;
  }
}

// ---------------------------------------------------------------- hashing

namespace {

// The multiplication wraps, which is defined for unsigned numbers. hash_value and freeze_value
// both cache this result, so strings must not be hashed in another way elsewhere.
uint64_t hash_bytes(std::string_view s) {
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

}  // namespace

// Keys that are equal must hash alike, or a dict would miss them. So a float with a whole value
// takes the hash of its int, and 1 and 1.0 share one entry. The hash does not affect the order of
// a dict, which follows its entries.
uint64_t hash_value(Thread& th, const Value& v) {
  switch (v.tag()) {
    case Value::Tag::None: return 0x9e3779b97f4a7c15ULL;
    case Value::Tag::Bool: return mix64(uint64_t(v.as_bool()) + 0x51);  // bools are not ints
    case Value::Tag::Int: return mix64(uint64_t(v.as_small_int()));
    case Value::Tag::Float: {
      const double d = v.as_float();
      if (std::isfinite(d) && d == std::floor(d)) {
        // Within these bounds the cast to int64_t is defined. Larger whole floats are turned into
        // an int value first and hashed as such. -0.0 becomes 0 here and agrees with 0.0.
        if (d >= -9.2e18 && d <= 9.2e18) return mix64(uint64_t(int64_t(d)));
        Value i = int_from_double(th.heap, d);
        return int_hash(i);
      }
      // NaN equals NaN in this code, whatever its bits, so all NaNs need one hash.
      if (std::isnan(d)) return 0x7ff8;
      uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      return mix64(bits);
    }
    case Value::Tag::Unbound: return 0;
    case Value::Tag::Obj: break;
  }
  switch (v.obj()->obj_type()) {
    case ObjType::String: {
      auto* s = v.as<StringObj>();
      // The text is read and charged on the first use; later lookups with the same object take the
      // cached hash.
      if (!s->hashed) {
        th.work_bytes(s->s.size());
        s->hash = hash_bytes(s->s);
        s->hashed = true;
      }
      return s->hash;
    }
    case ObjType::BigInt: th.work_steps(int_op_steps(BinOp::Eq, v, v)); return int_hash(v);
    case ObjType::Tuple: {
      Thread::NestGuard guard(th);
      uint64_t h = 0x345678;
      th.work_items(v.as<TupleObj>()->items.size());
      // Each step mixes in the hash so far, so (1, 2) and (2, 1) differ. A list inside the tuple
      // makes the whole tuple unhashable, since the inner call throws.
      for (auto& x : v.as<TupleObj>()->items) h = mix64(h ^ hash_value(th, x)) + 0x9e37;
      return h;
    }
    case ObjType::Function:
    // Two functions are equal only if they are the same object, so the address can serve as the
    // hash.
    case ObjType::Builtin: return mix64(reinterpret_cast<uintptr_t>(v.obj()));
    case ObjType::List:
    // Their contents can change, which would leave an entry in a slot that no longer matches its
    // hash.
    case ObjType::Dict: throw_error("unhashable type: " + std::string(type_name(v)));
    default: throw_error("unhashable: " + std::string(type_name(v)));
  }
}

// ---------------------------------------------------------------- repr and str

namespace {

// The containers now being written. One that turns up again inside itself is shortened, while one
// that merely occurs twice is written twice: a list appended to itself gives [[...]], and [x, x]
// shows x in full both times.
struct ReprPath {
  std::vector<const Object*> objs;
  bool contains(const Object* o) const {
    return std::find(objs.begin(), objs.end(), o) != objs.end();
  }
};

void repr_rec(Thread& th, std::string& out, const Value& v, ReprPath& path);

void repr_seq(Thread& th, std::string& out, const std::vector<Value>& items, ReprPath& path) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    repr_rec(th, out, items[i], path);
  }
}

void repr_rec(Thread& th, std::string& out, const Value& v, ReprPath& path) {
  switch (v.tag()) {
    case Value::Tag::None: out += "None"; return;
    case Value::Tag::Bool: out += v.as_bool() ? "True" : "False"; return;
    case Value::Tag::Int: out += std::to_string(v.as_small_int()); return;
    case Value::Tag::Float: out += format_float(v.as_float()); return;
    case Value::Tag::Unbound: out += "<unbound>"; return;
    case Value::Tag::Obj: break;
  }
  Object* o = v.obj();
  switch (o->obj_type()) {
    case ObjType::String:
      th.heap.require(out.size() + v.str().size());
      th.work_escaped(v.str().size());
      out += quote(v.str());
      return;
    case ObjType::BigInt:
      th.work_steps(int_text_steps(v));
      out += int_to_string(v);
      return;
    case ObjType::List:
    case ObjType::Tuple:
    case ObjType::Dict: {
      const bool list = o->obj_type() == ObjType::List;
      const bool dict = o->obj_type() == ObjType::Dict;
      if (path.contains(o)) {
        out += list ? "[...]" : dict ? "{...}" : "(...)";
        return;
      }
      // The text being built is not charged to the heap, so its size is checked at every
      // container; otherwise a value that shares its parts could unfold into far more text than it
      // takes in memory.
      if (!th.heap.fits(out.size())) throw_error(ErrorKind::Memory, "value text too large");
      // each element written costs about two steps besides its bytes
      th.work_steps(2 * (dict   ? static_cast<DictObj*>(o)->live
                         : list ? static_cast<ListObj*>(o)->items.size()
                                : static_cast<TupleObj*>(o)->items.size()));
      Thread::NestGuard guard(th);
      // A throw further down skips the matching pop, which does no harm: the path belongs to
      // repr_into and goes with it.
      path.objs.push_back(o);
      if (dict) {
        out += '{';
        bool first = true;
        for (auto& e : static_cast<DictObj*>(o)->entries) {
          if (!e.live) continue;
          if (!first) out += ", ";
          first = false;
          repr_rec(th, out, e.key, path);
          out += ": ";
          repr_rec(th, out, e.value, path);
        }
        out += '}';
      } else if (list) {
        out += '[';
        repr_seq(th, out, static_cast<ListObj*>(o)->items, path);
        out += ']';
      } else {
        auto& items = static_cast<TupleObj*>(o)->items;
        out += '(';
        repr_seq(th, out, items, path);
        // The comma tells a tuple of one from a value in brackets: (1,).
        if (items.size() == 1) out += ',';
        out += ')';
      }
      path.objs.pop_back();
      return;
    }
    case ObjType::Function:
      out += "<function ";
      out += static_cast<FunctionObj*>(o)->name();
      out += '>';
      return;
    case ObjType::Builtin: {
      auto* b = static_cast<BuiltinObj*>(o);
      // Bound methods carry their object as receiver; without an object there, the builtin is
      // written as a function.
      if (b->receiver.is_object()) {
        out += "<built-in method ";
        out += b->name;
        out += " of ";
        out += type_name(b->receiver);
        out += " value>";
      } else {
        out += "<built-in function ";
        out += b->name;
        out += '>';
      }
      return;
    }
    case ObjType::Range: {
      auto* r = static_cast<RangeObj*>(o);
      out += "range(" + std::to_string(r->start) + ", " + std::to_string(r->stop);
      if (r->step != 1) out += ", " + std::to_string(r->step);
      out += ')';
      return;
    }
    case ObjType::Namespace: {
      auto* n = static_cast<NamespaceObj*>(o);
      out += n->is_module_value ? "<module " : "<namespace ";
      out += quote(n->name);
      out += '>';
      return;
    }
    case ObjType::Host: out += static_cast<HostValue*>(o)->repr(); return;
    default: out += "<internal>"; return;
  }
}

}  // namespace

// Charges the bytes added by this call and not those already in out.
void repr_into(Thread& th, std::string& out, const Value& v) {
  ReprPath path;
  const size_t before = out.size();
  repr_rec(th, out, v, path);
  th.work_bytes(out.size() - before);
}
// A string goes out bare here, but one inside a container is written by repr_rec and keeps its
// quotes.
void str_into(Thread& th, std::string& out, const Value& v) {
  if (v.is_string()) {
    th.heap.require(out.size() + v.str().size());
    th.work_bytes(v.str().size());
    out += v.str();
  } else {
    repr_into(th, out, v);
  }
}
std::string repr_of(Thread& th, const Value& v) {
  std::string s;
  repr_into(th, s, v);
  return s;
}
std::string str_of(Thread& th, const Value& v) {
  std::string s;
  str_into(th, s, v);
  return s;
}

// ---------------------------------------------------------------- length, freezing, iteration

int64_t length(Thread&, const Value& v) {
  if (v.is_object()) {
    switch (v.obj()->obj_type()) {
      // Counts bytes, not characters: a letter that takes two bytes in UTF-8 counts as 2.
      case ObjType::String: return int64_t(v.str().size());
      case ObjType::List: return int64_t(v.as<ListObj>()->items.size());
      case ObjType::Tuple: return int64_t(v.as<TupleObj>()->items.size());
      case ObjType::Dict: return int64_t(v.as<DictObj>()->live);
      case ObjType::Range: return v.as<RangeObj>()->len();
      default: break;
    }
  }
  throw_error("value of type " + std::string(type_name(v)) + " has no len");
}

// Freezes everything reachable from root with a work list, so deep nesting does not use up the
// stack. Objects already frozen are not entered, since their contents were frozen with them.
void freeze_value(const Value& root) {
  std::vector<Object*> work;
  auto push = [&](const Value& v) {
    if (v.is_object() && !v.obj()->frozen()) work.push_back(v.obj());
  };
  push(root);
  while (!work.empty()) {
    Object* o = work.back();
    work.pop_back();
    // An object can be queued several times before its turn, as when a list holds the same element
    // twice or holds itself. The first turn freezes it and the others end here, which is also what
    // ends cycles.
    if (o->frozen()) continue;
    // Mark after the children are queued: a frozen object is no longer counted, and must keep
    // everything it refers to alive with it, so children are frozen too.
    switch (o->obj_type()) {
      case ObjType::String: {
        // the hash is cached now: frozen strings are read by many threads
        auto* s = static_cast<StringObj*>(o);
        if (!s->hashed) {
          s->hash = hash_bytes(s->s);
          s->hashed = true;
        }
        break;
      }
      case ObjType::List:
        for (auto& x : static_cast<ListObj*>(o)->items) push(x);
        break;
      case ObjType::Tuple:
        for (auto& x : static_cast<TupleObj*>(o)->items) push(x);
        break;
      case ObjType::Dict:
        for (auto& e : static_cast<DictObj*>(o)->entries) {
          push(e.key);
          push(e.value);
        }
        break;
      case ObjType::Cell: push(static_cast<CellObj*>(o)->v); break;
      case ObjType::Function: {
        auto* f = static_cast<FunctionObj*>(o);
        for (auto& x : f->defaults) push(x);
        for (auto& x : f->freevars) push(x);
        break;
      }
      case ObjType::Builtin: push(static_cast<BuiltinObj*>(o)->receiver); break;
      case ObjType::Namespace:
        for (auto& m : static_cast<NamespaceObj*>(o)->members) push(m.second);
        break;
      case ObjType::Host: static_cast<HostValue*>(o)->on_freeze(); break;
      default: break;
    }
    ObjectAccess::set_frozen(o);
  }
}

void throw_not_iterable(const Value& v) {
  throw_error(std::string(type_name(v)) + " value is not iterable");
}

std::vector<Value> host_iterate(Thread&, const Value& v) { throw_not_iterable(v); }

// Strings are not iterable, although they have a length and can be indexed.
bool is_iterable(const Value& v) {
  if (!v.is_object()) return false;
  switch (v.obj()->obj_type()) {
    case ObjType::List:
    case ObjType::Tuple:
    case ObjType::Dict:
    case ObjType::Range: return true;
    default: return false;
  }
}

// Returns the elements as a separate vector, so the caller can work through them whatever happens
// to the original.
std::vector<Value> iterate_all(Thread& th, const Value& v) {
  std::vector<Value> out;
  if (v.is(ObjType::List)) {
    th.work_items(v.as<ListObj>()->items.size());
    return v.as<ListObj>()->items;
  }
  if (v.is(ObjType::Tuple)) {
    th.work_items(v.as<TupleObj>()->items.size());
    return v.as<TupleObj>()->items;
  }
  if (v.is(ObjType::Range)) {
    const int64_t n = v.as<RangeObj>()->len();
    // A range stores three numbers but can stand for billions, so the room for its elements is
    // checked before the reserve below.
    th.heap.require(size_t(n) * sizeof(Value));
    th.work_items(uint64_t(n));
    out.reserve(size_t(n));
  }
  if (v.is(ObjType::Dict)) th.work_items(v.as<DictObj>()->live);
  for_each(th, v, [&](const Value& x) {
    out.push_back(x);
    return true;
  });
  return out;
}

// ---------------------------------------------------------------- arithmetic

namespace {

[[noreturn]] void unknown_binary(BinOp op, const Value& a, const Value& b) {
  throw_error("unknown binary op: " + std::string(type_name(a)) + " " +
              std::string(syntax::op_text(op)) + " " + std::string(type_name(b)));
}

double to_double(const Value& v) { return v.is_float() ? v.as_float() : int_to_double(v); }

// n copies of a sequence of `len` elements of `unit` bytes each.
int64_t repeat_count(Thread& th, const Value& n, size_t len, size_t unit) {
  int64_t k;
  // This also refuses counts too far below zero for 64 bits; smaller negative ones give an empty
  // result on the next line.
  if (!int_fits_int64(n, k) || k > int64_t(INT32_MAX))
    throw_error("repeat count " + int_to_string(n) + " too large");
  if (k <= 0) return 0;
  // Dividing the bound instead of multiplying avoids overflow. For 3 elements, 2147483648 / 3 =
  // 715827882 is the largest count that passes.
  if (len > 0 && uint64_t(k) > (uint64_t(1) << 31) / len) {
    throw_error("excessive repeat (" + std::to_string(len) + " * " + std::to_string(k) +
                " elements)");
  }
  // charge is called here for the heap's own error when the result does not fit. Otherwise nothing
  // is charged yet, as that happens when the result value is made.
  if (!th.heap.fits(len * size_t(k) * unit)) th.heap.charge(len * size_t(k) * unit);
  if (unit == 1) {
    th.work_bytes(len * uint64_t(k));
  } else {
    th.work_items(len * uint64_t(k));
  }
  return k;
}

Value repeat(Thread& th, const Value& seq, const Value& n) {
  if (seq.is_string()) {
    const std::string_view s = seq.str();
    const int64_t k = repeat_count(th, n, s.size(), 1);
    const size_t total = s.size() * size_t(k);
    std::string out;
    // Must come before the doubling: an empty text would never grow, and a count of zero would
    // make the last append's length wrap around.
    if (total == 0) return new_string_value(th.heap, std::move(out));
    out.reserve(total);
    out += s;
    // doubling: a few large copies instead of k small ones
    while (out.size() * 2 <= total) out.append(out);
    // Fills up what the doubling left: for "ab" * 5 the text grows from 2 to 4 to 8 bytes, and the
    // last 2 come from its front.
    out.append(out, 0, total - out.size());
    return new_string_value(th.heap, std::move(out));
  }
  const bool list = seq.is(ObjType::List);
  const auto& items = list ? seq.as<ListObj>()->items : seq.as<TupleObj>()->items;
  const int64_t k = repeat_count(th, n, items.size(), sizeof(Value));
  std::vector<Value> out;
  // no copies of nothing: an empty sequence repeated is empty however large the count
  if (!items.empty()) {
    out.reserve(items.size() * size_t(k));
    // Copies Values, not the objects behind them, so [[]] * 2 holds the same inner list twice.
    for (int64_t i = 0; i < k; ++i) out.insert(out.end(), items.begin(), items.end());
  }
  return list ? new_list_value(th.heap, std::move(out)) : new_tuple_value(th.heap, std::move(out));
}

bool is_seq(const Value& v) { return v.is_string() || v.is(ObjType::List) || v.is(ObjType::Tuple); }

}  // namespace

// Each case returns for the operand types it knows and breaks for others, which leads to the
// common error at the end. A case without a break or return would run into the next operator, as
// BitOr does on purpose for ints.
Value binary_op(Thread& th, BinOp op, const Value& a, const Value& b) {
  Heap& h = th.heap;
  if (a.is_int() && b.is_int() && !(a.is_small_int() && b.is_small_int()))
    th.work_steps(int_op_steps(op, a, b));
  switch (op) {
    case BinOp::Add:
      if (a.is_int() && b.is_int()) return int_add(h, a, b);
      if (is_number(a) && is_number(b)) return Value::real(to_double(a) + to_double(b));
      if (a.is_string() && b.is_string()) {
        const size_t n = a.str().size() + b.str().size();
        // The size is checked before the bytes are copied, so a sum that does not fit costs no
        // allocation.
        if (!h.fits(n)) h.charge(n);
        th.work_bytes(n);
        std::string s;
        s.reserve(n);
        s += a.str();
        s += b.str();
        return new_string_value(h, std::move(s));
      }
      if (a.is(ObjType::List) && b.is(ObjType::List)) {
        const size_t n = a.as<ListObj>()->items.size() + b.as<ListObj>()->items.size();
        h.require(n * sizeof(Value));
        th.work_items(n);
        std::vector<Value> items = a.as<ListObj>()->items;
        const auto& y = b.as<ListObj>()->items;
        items.insert(items.end(), y.begin(), y.end());
        return new_list_value(h, std::move(items));
      }
      if (a.is(ObjType::Tuple) && b.is(ObjType::Tuple)) {
        const size_t n = a.as<TupleObj>()->items.size() + b.as<TupleObj>()->items.size();
        h.require(n * sizeof(Value));
        th.work_items(n);
        std::vector<Value> items = a.as<TupleObj>()->items;
        const auto& y = b.as<TupleObj>()->items;
        items.insert(items.end(), y.begin(), y.end());
        return new_tuple_value(h, std::move(items));
      }
      break;
    case BinOp::Sub:
      if (a.is_int() && b.is_int()) return int_sub(h, a, b);
      if (is_number(a) && is_number(b)) return Value::real(to_double(a) - to_double(b));
      break;
    case BinOp::Mul:
      if (a.is_int() && b.is_int()) return int_mul(h, a, b);
      if (is_number(a) && is_number(b)) return Value::real(to_double(a) * to_double(b));
      if (is_seq(a) && b.is_int()) return repeat(th, a, b);
      if (a.is_int() && is_seq(b)) return repeat(th, b, a);
      break;
    case BinOp::Div:
      if (is_number(a) && is_number(b)) {
        const double y = to_double(b);
        // Zero is refused for floats as well, so a division does not yield an infinity or NaN by
        // way of a zero divisor.
        if (y == 0) throw_error("floating-point division by zero");
        if (a.is_int() && b.is_int() && !a.is_small_int()) {
          // big ints: exact quotient rounded once
          mpz_t x, yz, q, r;
          mpz_inits(x, yz, q, r, nullptr);
          int_to_mpz(a, x);
          int_to_mpz(b, yz);
          mpz_tdiv_qr(q, r, x, yz);
          double result = mpz_get_d(q) + mpz_get_d(r) / mpz_get_d(yz);
          mpz_clears(x, yz, q, r, nullptr);
          return Value::real(result);
        }
        return Value::real(to_double(a) / y);
      }
      break;
    case BinOp::FloorDiv:
      if (a.is_int() && b.is_int()) {
        if (int_sign(b) == 0) throw_error("floored division by zero");
        return int_floordiv(h, a, b);
      }
      if (is_number(a) && is_number(b)) {
        const double y = to_double(b);
        if (y == 0) throw_error("floored division by zero");
        // Rounds towards minus infinity, not towards zero: -7 // 2.0 is floor(-3.5) = -4.0.
        return Value::real(std::floor(to_double(a) / y));
      }
      break;
    case BinOp::Mod:
      if (a.is_int() && b.is_int()) {
        if (int_sign(b) == 0) throw_error("integer modulo by zero");
        return int_mod(h, a, b);
      }
      if (is_number(a) && is_number(b)) {
        const double x = to_double(a), y = to_double(b);
        if (y == 0) throw_error("floating-point modulo by zero");
        double r = std::fmod(x, y);
        // fmod takes the sign of x, while the language wants that of y. For -7.0 % 3.0, fmod gives
        // -1, the signs differ, and adding 3 gives 2. The next line gives a zero result the
        // divisor's sign too.
        if (r != 0 && ((r < 0) != (y < 0))) r += y;
        if (r == 0) r = std::copysign(0.0, y);
        return Value::real(r);
      }
      if (a.is_string()) return string_format(th, a.str(), b);
      break;
    case BinOp::BitOr:
      if (a.is(ObjType::Dict) && b.is(ObjType::Dict)) {
        th.work_objects(a.as<DictObj>()->live + b.as<DictObj>()->live);
        // The left dict goes in first, so its keys keep their places and the right one's values
        // win: {"a": 1, "b": 2} | {"b": 3, "c": 4} gives a = 1, b = 3, c = 4.
        auto* d = new DictObj(h);
        Value out = Value::object(d);
        a.as<DictObj>()->for_each_live(
            [&](const DictObj::Entry& e) { d->set(th, e.key, e.value); });
        b.as<DictObj>()->for_each_live(
            [&](const DictObj::Entry& e) { d->set(th, e.key, e.value); });
        return out;
      }
      [[fallthrough]];
    case BinOp::BitAnd:
    case BinOp::BitXor:
      if (a.is_int() && b.is_int()) return int_bitop(h, op, a, b);
      break;
    case BinOp::Shl:
    case BinOp::Shr:
      if (a.is_int() && b.is_int()) return int_shift(h, op == BinOp::Shl, a, b);
      break;
    // The operands change places: the container is on the right of in but is the first argument of
    // contains.
    case BinOp::In: return Value::boolean(contains(th, b, a));
    case BinOp::NotIn: return Value::boolean(!contains(th, b, a));
    case BinOp::Eq:
    case BinOp::Ne:
    case BinOp::Lt:
    case BinOp::Le:
    case BinOp::Gt:
    case BinOp::Ge: return Value::boolean(compare_op(th, op, a, b));
    // Yields one of the operands, not a bool. Both have been evaluated by now, so skipping the
    // right-hand side is up to the caller.
    case BinOp::And: return truth(a) ? b : a;
    case BinOp::Or: return truth(a) ? a : b;
  }
  unknown_binary(op, a, b);
}

Value unary_op(Thread& th, UnOp op, const Value& a) {
  switch (op) {
    case UnOp::Not: return Value::boolean(!truth(a));
    case UnOp::Neg:
      if (a.is_int()) return int_neg(th.heap, a);
      if (a.is_float()) return Value::real(-a.as_float());
      break;
    case UnOp::Pos:
      if (a.is_int() || a.is_float()) return a;
      break;
    case UnOp::Invert:
      if (a.is_int()) return int_invert(th.heap, a);
      break;
  }
  throw_error("unknown unary op: " + std::string(syntax::op_text(op)) + std::string(type_name(a)));
}

bool contains(Thread& th, const Value& c, const Value& x) {
  if (c.is_object()) {
    switch (c.obj()->obj_type()) {
      case ObjType::String:
        if (!x.is_string())
          throw_error("'in <string>' requires string as left operand, not " +
                      std::string(type_name(x)));
        th.work_bytes(c.str().size() + x.str().size());
        return find_text(c.str(), x.str()) != std::string_view::npos;
      case ObjType::List:
        for (auto& e : c.as<ListObj>()->items) {
          th.work_item();
          if (equals(th, e, x)) return true;
        }
        return false;
      case ObjType::Tuple:
        for (auto& e : c.as<TupleObj>()->items) {
          th.work_item();
          if (equals(th, e, x)) return true;
        }
        return false;
      // Looks the key up by hash, so an unhashable x is an error here, while in a list it would
      // just be compared.
      case ObjType::Dict: return c.as<DictObj>()->find(th, x) >= 0;
      case ObjType::Range: {
        auto* r = c.as<RangeObj>();
        int64_t i;
        if (x.is_float()) {
          const double d = x.as_float();
          // A float is in a range if it is a whole number in it: 3.0 is in range(5). NaN differs
          // from its own floor, and the bound keeps infinities and huge values out of the cast
          // below.
          if (d != std::floor(d) || std::fabs(d) > 9e18) return false;
          i = int64_t(d);
        } else if (!x.is_int() || !int_fits_int64(x, i)) {
          // Values that are no ints, or ints too large for 64 bits, are simply not in the range,
          // which is no error.
          return false;
        }
        if (r->step > 0 ? (i < r->start || i >= r->stop) : (i > r->start || i <= r->stop))
          return false;
        // Checks that i lies on a step: for range(10, 0, -3), 4 gives -6 % -3 = 0 and is in, while
        // 5 gives -5 % -3 = -2 and is not.
        return (i - r->start) % r->step == 0;
      }
      default: break;
    }
  }
  throw_error("unknown binary op: " + std::string(type_name(x)) + " in " +
              std::string(type_name(c)));
}

// ---------------------------------------------------------------- indexing and slicing

namespace {

int64_t index_arg(const Value& i, std::string_view what) {
  int64_t k;
  if (i.is_int()) {
    if (int_fits_int64(i, k)) return k;
    // An int beyond 64 bits becomes the nearest limit. An index then fails its range check, and a
    // slice bound is clamped, so callers need no case for big ints.
    return i.is_int() && int_sign(i) < 0 ? INT64_MIN : INT64_MAX;
  }
  throw_error(std::string(what) + ": got " + std::string(type_name(i)) + ", want int");
}

// Turns an index that may count from the end into a position in 0 to n - 1. With n = 3, -1 becomes
// 2, while -4 becomes -1 and throws. orig is kept so that the message shows the index as the
// script wrote it.
int64_t checked_index(const Value& x, const Value& iv, int64_t n) {
  int64_t i = index_arg(iv, std::string(type_name(x)) + " index");
  const int64_t orig = i;
  if (i < 0) i += n;
  if (i < 0 || i >= n) {
    if (n == 0)
      throw_error("index " + std::to_string(orig) + " out of range: empty " +
                  std::string(type_name(x)));
    throw_error(std::string(type_name(x)) + " index " + std::to_string(orig) + " out of range [" +
                std::to_string(-n) + ":" + std::to_string(n - 1) + "]");
  }
  return i;
}

}  // namespace

Value index_value(Thread& th, const Value& x, const Value& i) {
  if (x.is_object()) {
    switch (x.obj()->obj_type()) {
      case ObjType::List: {
        auto& items = x.as<ListObj>()->items;
        return items[size_t(checked_index(x, i, int64_t(items.size())))];
      }
      case ObjType::Tuple: {
        auto& items = x.as<TupleObj>()->items;
        return items[size_t(checked_index(x, i, int64_t(items.size())))];
      }
      case ObjType::String: {
        const std::string_view s = x.str();
        const int64_t k = checked_index(x, i, int64_t(s.size()));
        // Indexing a string yields a new string of one byte.
        return new_string_value(th.heap, std::string(1, s[size_t(k)]));
      }
      case ObjType::Range: {
        auto* r = x.as<RangeObj>();
        return Value::integer(r->at(checked_index(x, i, r->len())));
      }
      case ObjType::Dict: {
        Value* v = x.as<DictObj>()->get(th, i);
        if (v == nullptr) throw_error("key " + repr_of(th, i) + " not in dict");
        return *v;
      }
      default: break;
    }
  }
  throw_error("unhandled index operation " + std::string(type_name(x)) + "[" +
              std::string(type_name(i)) + "]");
}

void set_index(Thread& th, const Value& x, const Value& i, Value v) {
  if (x.is(ObjType::List)) {
    auto* l = x.as<ListObj>();
    // Checked here and not through check_mutable, whose wording speaks of the list and not of an
    // element. For dicts, set does its own checks.
    if (l->frozen()) throw_error("cannot assign to element of frozen list");
    if (ObjectAccess::iterating(l) != 0)
      throw_error("cannot assign to element of list during iteration");
    l->items[size_t(checked_index(x, i, int64_t(l->items.size())))] = std::move(v);
    return;
  }
  if (x.is(ObjType::Dict)) {
    x.as<DictObj>()->set(th, i, std::move(v));
    return;
  }
  throw_error(std::string(type_name(x)) + " value does not support item assignment");
}

namespace {

// Resolves slice bounds as the language defines them.
void slice_indices(const Value& lo, const Value& hi, const Value& stepv, int64_t n, int64_t& start,
                   int64_t& stop, int64_t& step) {
  step = 1;
  if (!stepv.is_none()) {
    if (!stepv.is_int())
      throw_error("invalid slice step: got " + std::string(type_name(stepv)) + ", want int");
    step = index_arg(stepv, "slice step");
    if (step == 0) throw_error("zero is not a valid slice step");
  }
  // Reads step by reference, so the step has to be settled before the first call.
  auto clamp = [&](const Value& v, const char* what, int64_t dflt) -> int64_t {
    if (v.is_none()) return dflt;
    if (!v.is_int())
      throw_error(std::string("invalid ") + what + " index: got " + std::string(type_name(v)) +
                  ", want int");
    int64_t i = index_arg(v, what);
    if (i < 0) {
      // Far negative bounds are pulled up to the start: for n = 5 and a positive step, -2 becomes
      // 3, and -100 becomes -5 and then 0.
      i = i < -n ? -n : i;
      i += n;
    }
    if (step > 0) {
      return std::min(std::max<int64_t>(i, 0), n);
    }
    return std::min(std::max<int64_t>(i, -1), n - 1);
  };
  if (step > 0) {
    start = clamp(lo, "start", 0);
    stop = clamp(hi, "end", n);
  } else {
    // Going backwards, the defaults are the last element and the place before the first. For n =
    // 5, x[::-1] has start 4, stop -1 and step -1, which yields all five.
    start = clamp(lo, "start", n - 1);
    stop = clamp(hi, "end", -1);
  }
}

}  // namespace

Value slice_value(Thread& th, const Value& x, const Value& lo, const Value& hi,
                  const Value& stepv) {
  int64_t n;
  if (x.is_string()) {
    n = int64_t(x.str().size());
  } else if (x.is(ObjType::List)) {
    n = int64_t(x.as<ListObj>()->items.size());
  } else if (x.is(ObjType::Tuple)) {
    n = int64_t(x.as<TupleObj>()->items.size());
  } else if (x.is(ObjType::Range)) {
    n = x.as<RangeObj>()->len();
  } else {
    throw_error("invalid slice operand " + std::string(type_name(x)));
  }
  int64_t start, stop, step;
  slice_indices(lo, hi, stepv, n, start, stop, step);
  // The number of elements the slice yields, used for the charge: start 1, stop 8 and step 3 give
  // (8 - 1 - 1) / 3 + 1 = 3. The backward case negates the step as an unsigned number, which works
  // even for the smallest int64_t, whose negative does not fit.
  const uint64_t count =
      step > 0
          ? (stop > start ? uint64_t(stop - start - 1) / uint64_t(step) + 1 : 0)
          : (start > stop ? uint64_t(start - stop - 1) / (uint64_t(0) - uint64_t(step)) + 1 : 0);
  if (x.is_string()) {
    th.work_bytes(count);
  } else if (!x.is(ObjType::Range)) {
    th.work_items(count);
  }
  if (x.is(ObjType::Range)) {
    auto* r = x.as<RangeObj>();
    // A slice of a range is again a range and copies no elements: range(0, 10, 2)[1:4] becomes
    // start 2, stop 8, step 2, which gives 2, 4 and 6.
    const int64_t a = r->start + start * r->step;
    const int64_t b = r->start + stop * r->step;
    return Value::object(new RangeObj(th.heap, a, b, r->step * step));
  }
  if (x.is_string()) {
    const std::string_view s = x.str();
    std::string out;
    if (step == 1) {
      if (stop > start) out = std::string(s.substr(size_t(start), size_t(stop - start)));
    } else if (step > 0) {
      for (int64_t i = start; i < stop; i += step) out += s[size_t(i)];
    } else {
      for (int64_t i = start; i > stop; i += step) out += s[size_t(i)];
    }
    return new_string_value(th.heap, std::move(out));
  }
  const auto& items = x.is(ObjType::List) ? x.as<ListObj>()->items : x.as<TupleObj>()->items;
  std::vector<Value> out;
  if (step > 0) {
    for (int64_t i = start; i < stop; i += step) out.push_back(items[size_t(i)]);
  } else {
    for (int64_t i = start; i > stop; i += step) out.push_back(items[size_t(i)]);
  }
  return x.is(ObjType::List) ? new_list_value(th.heap, std::move(out))
                             : new_tuple_value(th.heap, std::move(out));
}

// ---------------------------------------------------------------- attributes

namespace {

// Counts the insertions, deletions and replacements that turn a into b, ignoring case. Two rows
// are enough: prev[j] is the distance between the part of a handled so far and the first j bytes
// of b. The swap leaves the finished row in prev, hence the result from there.
size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t sub = prev[j - 1] + (std::tolower(a[i - 1]) == std::tolower(b[j - 1]) ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, sub});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

}  // namespace

// Returns the closest candidate, or an empty string if none is within half the length of name,
// with 1 as the least limit: "apend" allows 2 edits. On a tie the earlier candidate stays, so the
// order of the list matters.
std::string did_you_mean(std::string_view name, const std::vector<std::string>& candidates) {
  const size_t limit = std::max<size_t>(1, name.size() / 2);
  std::string best;
  size_t best_d = SIZE_MAX;
  for (auto& c : candidates) {
    // the distance is at least the difference in length: a candidate that cannot come close
    // enough is not measured, so a long name costs nothing beside short candidates
    const size_t gap = name.size() > c.size() ? name.size() - c.size() : c.size() - name.size();
    if (gap > limit || gap >= best_d) continue;
    const size_t d = edit_distance(name, c);
    if (d < best_d) {
      best_d = d;
      best = c;
    }
  }
  if (!best.empty() && best_d <= limit) return best;
  return {};
}

// Returns nullopt for a missing name instead of throwing, so that callers can tell absence from
// failure. Namespaces and host values answer for themselves; other types go to the builtin
// methods.
std::optional<Value> try_attr(Thread& th, const Value& x, std::string_view name) {
  if (x.is(ObjType::Namespace)) {
    const Value* v = x.as<NamespaceObj>()->find(name);
    if (v != nullptr) return *v;
    return std::nullopt;
  }
  if (x.is(ObjType::Host)) return x.as<HostValue>()->attr(th, name);
  return builtin_method(th, x, name);
}

std::vector<std::string> attr_names(Thread&, const Value& x) {
  std::vector<std::string> names;
  if (x.is(ObjType::Namespace)) {
    for (auto& m : x.as<NamespaceObj>()->members) names.push_back(m.first);
  } else if (x.is(ObjType::Host)) {
    names = x.as<HostValue>()->attr_names();
  } else {
    names = builtin_method_names(x);
  }
  // A fixed order also makes the hint of get_attr the same each time, as did_you_mean keeps the
  // first of equally close names.
  std::sort(names.begin(), names.end());
  return names;
}

Value get_attr(Thread& th, const Value& x, std::string_view name) {
  if (auto v = try_attr(th, x, name)) return std::move(*v);
  std::string msg =
      std::string(type_name(x)) + " has no ." + std::string(name) + " field or method";
  // The names are gathered after the lookup has failed, so a successful access does not pay for
  // them.
  const std::string hint = did_you_mean(name, attr_names(th, x));
  if (!hint.empty()) msg += " (did you mean ." + hint + "?)";
  throw_error(msg);
}

// Throws for every type: no value here takes an assignment to a field.
void set_attr(Thread&, const Value& x, std::string_view name, Value) {
  throw_error("can't assign to ." + std::string(name) + " field of " + std::string(type_name(x)));
}

// ---------------------------------------------------------------- calls

Value call_value(Thread& th, const Value& fn, const CallArgs& args) {
  if (fn.is(ObjType::Function)) return call_function(th, *fn.as<FunctionObj>(), args);
  if (fn.is(ObjType::Builtin)) {
    auto* b = fn.as<BuiltinObj>();
    // Counted before either kind of builtin runs, so a loop that calls nothing but builtins still
    // moves the thread's count.
    th.tick();
    if (b->native) return call_native(th, *b, args);
    return b->fn(th, b->receiver, args);
  }
  throw_error("invalid call of non-function (" + std::string(type_name(fn)) + ")");
}

// ---------------------------------------------------------------- host values

HostValue::HostValue(Heap& heap) : Object(heap, ObjType::Host) {}
std::string HostValue::repr() const { return "<" + std::string(type_name()) + ">"; }
// The default for host types without attributes; get_attr turns the empty result into its error
// message.
std::optional<Value> HostValue::attr(Thread&, std::string_view) const { return std::nullopt; }

}  // namespace norva::starlark
