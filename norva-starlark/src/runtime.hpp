// Internal: object layouts, the heap, the evaluation thread and the internal error.
#pragma once

#include <gmp.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norva-starlark/src/error.hpp"
#include "norva-starlark/src/interpreter.hpp"
#include "norva-starlark/src/value.hpp"

namespace norva::starlark {

namespace syntax {
struct File;
}

// Raised inside the evaluator; converted to starlark::Error at the public boundary.
struct EvalError {
  ErrorKind kind = ErrorKind::Eval;
  std::string message;
  std::string fail_text;
  std::exception_ptr cause;
  std::vector<StackFrame> frames;  // innermost first, filled while unwinding
  Position current;                // where in the innermost unfinished frame
  bool has_current = false;
};

[[noreturn]] void throw_error(std::string message);
[[noreturn]] void throw_error(ErrorKind kind, std::string message);

class Heap {
 public:
  Heap() = default;
  ~Heap();
  Heap(const Heap&) = delete;
  Heap& operator=(const Heap&) = delete;

  void link(Object* o) noexcept;
  void unlink(Object* o) noexcept;
  // Counts `bytes` against the memory limit; throws a Memory error past it.
  void charge(size_t bytes) {
    used_ += bytes;
    if (used_ > limit_) over_limit(bytes);
  }
  void uncharge(size_t bytes) noexcept { used_ = bytes > used_ ? 0 : used_ - bytes; }
  // Whether `bytes` more would stay within the limit.
  bool fits(size_t bytes) const noexcept { return bytes <= limit_ && used_ <= limit_ - bytes; }
  // Throws the Memory error unless `bytes` more would fit: a built-in asks before it builds a
  // result of that size.
  void require(size_t bytes) const {
    if (!fits(bytes)) refuse();
  }
  void set_limit(size_t limit) noexcept { limit_ = limit; }
  size_t used() const noexcept { return used_; }
  // Frees everything still alive (cycles and kept values). Called once by the owner.
  void teardown() noexcept;
  void keep_alive(std::shared_ptr<const void> p) { kept_.push_back(std::move(p)); }

 private:
  friend class Object;
  [[noreturn]] void over_limit(size_t bytes);
  [[noreturn]] void refuse() const;
  Object* head_ = nullptr;
  std::vector<Object*> pending_;
  bool draining_ = false;
  bool tearing_down_ = false;
  size_t used_ = 0;
  size_t limit_ = SIZE_MAX;
  std::vector<std::shared_ptr<const void>> kept_;
};

// The heap of the universe's built-ins: process-wide, never torn down.
Heap& universe_heap();

struct StringObj final : Object {
  std::string s;
  mutable uint64_t hash = 0;
  mutable bool hashed = false;
  StringObj(Heap& h, std::string text);
  ~StringObj() override;
};

struct BigIntObj final : Object {
  mpz_t z;
  explicit BigIntObj(Heap& h);
  ~BigIntObj() override;
};

struct ListObj final : Object {
  std::vector<Value> items;
  explicit ListObj(Heap& h) : Object(h, ObjType::List) {}
  ~ListObj() override;
  void check_mutable(std::string_view what) const;
  size_t charged = 0;
  void recharge();
};

struct TupleObj final : Object {
  std::vector<Value> items;
  explicit TupleObj(Heap& h) : Object(h, ObjType::Tuple) {}
  ~TupleObj() override;
};

struct DictObj final : Object {
  struct Entry {
    Value key;
    Value value;
    uint64_t hash = 0;
    bool live = false;
  };
  std::vector<Entry> entries;
  // Open addressing over `entries`; -1 empty. Empty while the dict is small (at most
  // kSmallDict entries, dead ones included), whose entries are then scanned.
  std::vector<int32_t> index;
  static constexpr size_t kSmallDict = 8;
  size_t live = 0;
  size_t charged = 0;
  // No entry before this one is live: popitem starts here, so that emptying a dict from the
  // front reads each dead entry once.
  size_t first_live = 0;
  explicit DictObj(Heap& h) : Object(h, ObjType::Dict) {}
  ~DictObj() override;

  // Returns the entry index of `key`, or -1. Throws for an unhashable key.
  int32_t find(Thread& th, const Value& key) const;
  Value* get(Thread& th, const Value& key);
  void set(Thread& th, const Value& key, Value value);
  // Inserts `key` when the dict does not hold it yet; answers false (and changes nothing) when
  // it does.
  bool insert_new(Thread& th, const Value& key, Value value);
  // Makes room for `n` entries in all (a literal's entries, before they are inserted).
  void reserve(size_t n);
  bool erase(Thread& th, const Value& key, Value* removed);
  void clear();
  void check_mutable(std::string_view what) const;
  template <class F>
  void for_each_live(F&& f) const {
    for (auto& e : entries) {
      if (e.live) f(e);
    }
  }

 private:
  void rebuild(size_t capacity);
  // Adds an entry the dict does not hold (its hash `h`).
  void append(uint64_t h, const Value& key, Value value);
  // Charges the heap for storage grown since the last charge.
  void charge_storage();
  int32_t probe(Thread& th, const Value& key, uint64_t hash) const;
};

struct CellObj final : Object {
  Value v;
  explicit CellObj(Heap& h) : Object(h, ObjType::Cell), v(Value::unbound()) {}
};

struct RangeObj final : Object {
  int64_t start, stop, step;
  RangeObj(Heap& h, int64_t a, int64_t b, int64_t c)
      : Object(h, ObjType::Range), start(a), stop(b), step(c) {}
  int64_t len() const;
  int64_t at(int64_t i) const { return start + i * step; }
};

class ModuleState;
struct FuncCode;

struct FunctionObj final : Object {
  const FuncCode* code;
  ModuleState* module;          // the module whose globals the body reads
  std::vector<Value> defaults;  // one per named parameter; unbound when required
  std::vector<Value> freevars;  // cells captured from the enclosing function
  FunctionObj(Heap& h, const FuncCode* c, ModuleState* m)
      : Object(h, ObjType::Function), code(c), module(m) {}
  std::string_view name() const;
};

struct NamedArg {
  std::string_view name;
  Value value;
};
struct CallArgs {
  std::span<const Value> positional;
  std::span<const NamedArg> named;
};

// A built-in function or method: `recv` is the receiver of a method (None for a function).
using BuiltinFn = Value (*)(Thread& th, const Value& recv, const CallArgs& args);

struct BuiltinObj final : Object {
  std::string_view name;  // static text, or owned by `native`
  BuiltinFn fn = nullptr;
  Value receiver;                            // for a bound method
  std::shared_ptr<const NativeSpec> native;  // for a host function
  BuiltinObj(Heap& h, std::string_view n, BuiltinFn f)
      : Object(h, ObjType::Builtin), name(n), fn(f) {}
};

struct NamespaceObj final : Object {
  std::string name;
  std::vector<std::pair<std::string, Value>> members;  // sorted by name
  bool is_module_value = false;                        // shows as "module"
  explicit NamespaceObj(Heap& h) : Object(h, ObjType::Namespace) {}
  const Value* find(std::string_view n) const;
};

// A module's globals and the heap its values live on.
class ModuleState {
 public:
  explicit ModuleState(std::string name);
  ~ModuleState();

  std::string name;
  Heap heap;
  std::vector<std::string> global_names;
  std::vector<Value> globals;  // by resolver index; unbound until assigned
  std::vector<std::pair<std::string, Value>> predeclared;  // host-defined, in insertion order
  std::vector<std::unique_ptr<syntax::File>> files;        // kept for the code that refers to them
  std::vector<std::unique_ptr<FuncCode>> code;
  bool frozen = false;

  int global_index(std::string_view n) const;
  int predeclared_index(std::string_view n) const;
};

class Thread {
 public:
  Thread(ModuleState& module, const EvalOptions& options);

  ModuleState& module;
  Heap& heap;
  const EvalOptions& options;

  // One step of the step budget and the cancellation check; called at every loop iteration
  // and every call.
  void tick() {
    if (++steps_ >= next_check_) slow_tick();
  }

  // The work of a built-in inside its one step, charged before it is done so that work past
  // the budget is never started. The rates make a step of work take about as long as a step of
  // a loop.
  static constexpr uint64_t kBytesPerStep = 16;
  // Bytes scanned, copied, compared or hashed.
  void work_bytes(uint64_t bytes) { work_steps(bytes / kBytesPerStep); }
  // Characters mapped one by one (case, classes, code points): a step each; quoting and
  // escaping, which write each character through a decision, three.
  void work_chars(uint64_t chars) { work_steps(chars); }
  void work_escaped(uint64_t chars) { work_steps(chars > UINT64_MAX / 3 ? UINT64_MAX : chars * 3); }
  // Values copied or compared without building anything: two a step.
  void work_items(uint64_t items) { work_steps(items / 2); }
  // One value visited by a built-in's loop whose length is not known before it ends.
  void work_item() {
    if ((++items_ & 1) == 0) tick();
  }
  // New values (strings, tuples) built one by one, allocation and release: ten steps each.
  void work_objects(uint64_t objects) {
    work_steps(objects > UINT64_MAX / 10 ? UINT64_MAX : objects * 10);
  }
  void work_steps(uint64_t steps) {
    steps_ = steps > UINT64_MAX - steps_ ? UINT64_MAX : steps_ + steps;
    if (steps_ >= next_check_) slow_tick();
  }

  // What print() may still write in this evaluation, and what it has cut.
  size_t print_room() const noexcept { return kMaxPrintBytes - printed_; }
  void note_printed(size_t written, size_t cut) noexcept {
    printed_ += written;
    print_cut_ += cut;
  }
  // At the end of an evaluation whose print() output was cut: the line that says how much.
  void finish_print() noexcept;
  // Called on entry to a function; throws past the depth limit or on forbidden recursion.
  void enter(const FuncCode* code);
  void leave() noexcept { stack_.pop_back(); }
  int depth() const noexcept { return int(stack_.size()); }
  std::vector<const FuncCode*>& stack() { return stack_; }

  // Guards against runaway recursion inside the runtime itself (repr, equality, freezing of
  // deeply nested values).
  struct NestGuard {
    Thread& th;
    explicit NestGuard(Thread& t) : th(t) {
      if (++th.nesting_ > kMaxNesting) {
        --th.nesting_;
        throw_error("maximum recursion depth exceeded: value nested too deeply");
      }
    }
    ~NestGuard() { --th.nesting_; }
  };
  static constexpr int kMaxNesting = 1000;

  // The line of the innermost call expression being evaluated (0 outside every call); set for
  // the length of each call.
  struct CallLine {
    Thread& th;
    uint32_t previous;
    CallLine(Thread& t, uint32_t line) : th(t), previous(t.call_line_) { t.call_line_ = line; }
    ~CallLine() { th.call_line_ = previous; }
  };
  uint32_t call_line() const noexcept { return call_line_; }

 private:
  void slow_tick();
  [[noreturn]] void out_of_time() const;
  uint64_t steps_ = 0;
  uint64_t next_check_ = 0;
  std::chrono::steady_clock::time_point started_;
  uint64_t items_ = 0;
  size_t printed_ = 0;
  size_t print_cut_ = 0;
  int nesting_ = 0;
  uint32_t call_line_ = 0;
  std::vector<const FuncCode*> stack_;
};

// ---- operations on values (ops.cpp) ----
Value new_string_value(Heap& h, std::string s);
Value new_list_value(Heap& h, std::vector<Value> items);
Value new_tuple_value(Heap& h, std::vector<Value> items);
bool truth(const Value& v);
bool equals(Thread& th, const Value& a, const Value& b);
// Three-way comparison for <, <=, >, >=; throws "x < y not implemented" for unordered types.
int compare(Thread& th, const Value& a, const Value& b);
bool compare_op(Thread& th, syntax::BinOp op, const Value& a, const Value& b);
uint64_t hash_value(Thread& th, const Value& v);
Value binary_op(Thread& th, syntax::BinOp op, const Value& a, const Value& b);
Value unary_op(Thread& th, syntax::UnOp op, const Value& a);
bool contains(Thread& th, const Value& container, const Value& x);
Value index_value(Thread& th, const Value& x, const Value& i);
void set_index(Thread& th, const Value& x, const Value& i, Value v);
Value slice_value(Thread& th, const Value& x, const Value& lo, const Value& hi, const Value& step);
Value get_attr(Thread& th, const Value& x, std::string_view name);
std::optional<Value> try_attr(Thread& th, const Value& x, std::string_view name);
std::vector<std::string> attr_names(Thread& th, const Value& x);
// The candidate closest to `name` when it is close enough to be a likely typo, else empty.
std::string did_you_mean(std::string_view name, const std::vector<std::string>& candidates);
void set_attr(Thread& th, const Value& x, std::string_view name, Value v);
void repr_into(Thread& th, std::string& out, const Value& v);
void str_into(Thread& th, std::string& out, const Value& v);
std::string repr_of(Thread& th, const Value& v);
std::string str_of(Thread& th, const Value& v);
int64_t length(Thread& th, const Value& v);  // throws when v has no len
void freeze_value(const Value& v);
// Collects the elements of an iterable; throws "got T, want iterable" otherwise.
std::vector<Value> iterate_all(Thread& th, const Value& v);
bool is_iterable(const Value& v);
Value call_value(Thread& th, const Value& fn, const CallArgs& args);

// Iteration with the mutation guard held. `f` returns false to stop.
struct IterGuard {
  Object* o;
  explicit IterGuard(Object* obj);
  ~IterGuard();
};
template <class F>
void for_each(Thread& th, const Value& v, F&& f);

// A 64-bit finaliser that spreads the bits of hash inputs.
inline uint64_t mix64(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return x;
}

// ---- integers (int.cpp) ----
Value int_from_mpz(Heap& h, const mpz_t z);
void int_to_mpz(const Value& v, mpz_t out);
Value int_from_decimal(Heap& h, std::string_view digits);
Value int_add(Heap& h, const Value& a, const Value& b);
Value int_sub(Heap& h, const Value& a, const Value& b);
Value int_mul(Heap& h, const Value& a, const Value& b);
Value int_floordiv(Heap& h, const Value& a, const Value& b);
Value int_mod(Heap& h, const Value& a, const Value& b);
Value int_bitop(Heap& h, syntax::BinOp op, const Value& a, const Value& b);
Value int_shift(Heap& h, bool left, const Value& a, const Value& b);
Value int_neg(Heap& h, const Value& a);
Value int_invert(Heap& h, const Value& a);
int int_compare(const Value& a, const Value& b);
int int_sign(const Value& a);
std::string int_to_string(const Value& v, int base = 10);
double int_to_double(const Value& v);  // throws when too large
// Exact comparison of an int with a float (NaN handled by the caller).
int int_compare_float(const Value& a, double f);
Value int_from_double(Heap& h, double d);  // d finite
uint64_t int_hash(const Value& v);
bool int_fits_int64(const Value& v, int64_t& out);
// The steps of work an operation on ints of these sizes costs (GMP's superlinear
// multiplication and division included); 0 for two ints of 64 bits.
uint64_t int_op_steps(syntax::BinOp op, const Value& a, const Value& b);
// The steps of writing an int in decimal, and of reading one of `digits` digits.
uint64_t int_text_steps(const Value& v);
uint64_t int_parse_steps(size_t digits);
// Parses text in base (0: by prefix); returns None-tagged Value when invalid.
std::optional<Value> int_parse(Heap& h, std::string_view s, int base);

// ---- the universe and methods (builtins.cpp) ----
const NamespaceObj& universe();
std::optional<Value> builtin_method(Thread& th, const Value& recv, std::string_view name);
std::vector<std::string> builtin_method_names(const Value& recv);
Value string_format(Thread& th, std::string_view fmt, const Value& args);  // the % operator
Value call_native(Thread& th, const BuiltinObj& self, const CallArgs& args);
// The method `name` of a string, list or dict, or null.
struct MethodEntry {
  std::string_view name;
  BuiltinFn fn;
};
const MethodEntry* find_method(const Value& recv, std::string_view name);
const MethodEntry* find_method(ObjType type, std::string_view name);
Value bind_method(Heap& h, const Value& recv, const MethodEntry& m);

// ---- functions (compile.cpp) ----
Value call_function(Thread& th, FunctionObj& fn, const CallArgs& args);
// Resolves and compiles `file` (which the module keeps) and runs its top level. Returns the
// value of the last statement when it is an expression statement.
Value exec_file(Thread& th, std::unique_ptr<syntax::File> file);
// Converts an internal error into the public one.
Error to_public(const EvalError& e, std::string_view module);

}  // namespace norva::starlark

#include "norva-starlark/src/iterate.inl"
