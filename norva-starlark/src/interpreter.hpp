// The Starlark interpreter: modules, evaluation, host-defined functions and namespaces.
//
// A Module is one evaluation's globals and the heap its values live on. Build it, give it the
// host's names (set), then exec() a script in a Dialect with EvalOptions (limits, cancellation,
// loader, host context). exec() parses, resolves every name (an unknown name fails before
// anything runs), compiles to a closure tree and runs it. A Module and its values belong to
// the thread that uses it; freeze() turns it into a FrozenModule that any thread may read and
// that other modules may load.
//
// Errors: exec() throws starlark::Error (error.hpp) for syntax, resolution and evaluation
// failures; a host function's exception becomes an ErrorKind::Native error whose cause it is.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "norva-starlark/src/error.hpp"
#include "norva-starlark/src/syntax.hpp"
#include "norva-starlark/src/value.hpp"

namespace norva::starlark {

class Heap;
class Thread;
class ModuleState;
class FrozenModule;

struct Limits {
  // Steps an evaluation may take; 0 for no limit. A loop iteration and a call are one step
  // each; a built-in that works through a large value is charged for that work as well (about
  // a step for every 16 bytes it scans or copies, more where each character or digit costs
  // more), before it starts, so the budget bounds the evaluation's time.
  uint64_t max_steps = 0;
  // Calls that may be active at once.
  int max_call_depth = 500;
  // Bytes that the values of one module may hold (strings, lists, dicts).
  size_t max_memory = size_t(512) << 20;
  // Time the evaluation may take, checked between steps; zero for no limit. It is measured by
  // EvalOptions::elapsed when that is set, else by the wall clock from the evaluation's start.
  std::chrono::milliseconds max_time{0};
};

// An error's message (the text of a fail() call included) is cut to this many bytes, and print()
// writes at most this many bytes in one evaluation; each says how much it cut.
inline constexpr size_t kMaxErrorTextBytes = 16 * 1024;
inline constexpr size_t kMaxPrintBytes = size_t(1) << 20;

// Resolves load("name", ...) to a frozen module.
class Loader {
 public:
  virtual ~Loader() = default;
  // Throws (any exception) when the module cannot be loaded.
  virtual FrozenModule load(std::string_view module_name) = 0;
};

struct EvalOptions {
  Limits limits;
  // Whether a function may call itself, directly or through others, while it runs. Recipes run
  // with it on: their "recursion" capability is reported by the capability gate, which never
  // refuses, and the call-depth limit bounds it.
  bool allow_recursion = false;
  // Set from any thread to stop the evaluation at its next step.
  const std::atomic<bool>* cancel = nullptr;
  Loader* loader = nullptr;
  // The host's state for this evaluation; host functions reach it through Thread.
  void* host_context = nullptr;
  // Receives the text of print(); null writes it to standard error.
  std::function<void(std::string_view)> print;
  // The time the evaluation has taken, for Limits::max_time: a host that blocks the evaluation
  // on outside work (a model, a person) can leave that time out. Null: the wall clock.
  std::function<std::chrono::nanoseconds()> elapsed;
};

// ---- host-defined functions ----

enum class ParamType : uint8_t { Any, Str, Int, Bool };
enum class ParamPass : uint8_t { PositionalOrNamed, PositionalOnly, NamedOnly, Args, Kwargs };
// Default of an optional parameter; std::monostate stands for None.
using ParamDefault = std::variant<std::monostate, bool, int64_t, std::string>;

struct ParamSpec {
  std::string name;
  ParamPass pass = ParamPass::PositionalOrNamed;
  bool required = true;
  ParamType type = ParamType::Any;
  // For an optional parameter: the value it takes when left out; absent: it stays "not given".
  std::optional<ParamDefault> default_value;
};

class Arguments;
using NativeCallback = std::function<Value(Thread& thread, const Arguments& args)>;

struct NativeSpec {
  std::string name;  // shown in messages and in repr
  std::string doc;
  std::vector<ParamSpec> params;
  NativeCallback fn;
};

// The bound arguments of a host function, one slot per ParamSpec in order.
class Arguments {
 public:
  Arguments(Thread& th, const NativeSpec& spec, std::vector<Value> slots, std::vector<bool> given)
      : thread_(th), spec_(spec), slots_(std::move(slots)), given_(std::move(given)) {}
  size_t size() const noexcept { return slots_.size(); }
  // Whether the call gave this argument (or it has a default).
  bool given(size_t i) const { return given_.at(i); }
  const Value& operator[](size_t i) const { return slots_.at(i); }
  // Typed views; the binder has already checked declared types.
  std::string_view str(size_t i) const;
  int64_t integer(size_t i) const;
  // The integer in 32 bits, or the conversion error naming the parameter.
  int32_t int32(size_t i) const;
  bool flag(size_t i) const;
  const NativeSpec& spec() const noexcept { return spec_; }
  Thread& thread() const noexcept { return thread_; }

 private:
  Thread& thread_;
  const NativeSpec& spec_;
  std::vector<Value> slots_;
  std::vector<bool> given_;
};

// ---- host values ----

// A value of a type the host defines. Subclass it, allocate with `new` on a heap (the heap owns
// it), and hand it to scripts with Value::object().
class HostValue : public Object {
 public:
  explicit HostValue(Heap& heap);
  virtual std::string_view type_name() const = 0;
  virtual std::string repr() const;
  virtual bool truth() const { return true; }
  virtual std::optional<Value> attr(Thread& thread, std::string_view name) const;
  virtual std::vector<std::string> attr_names() const { return {}; }
  // Called once when the value is frozen: freeze the Values it holds (freeze_value).
  virtual void on_freeze() {}
  // Called when the heap is torn down: drop the Values it holds without using them.
  virtual void clear_values() {}
};

// Freezes a value and everything it reaches.
void freeze(const Value& v);

// ---- values for hosts ----

Value new_string(Heap& heap, std::string_view text);
Value new_list(Heap& heap, std::vector<Value> items);
Value new_tuple(Heap& heap, std::vector<Value> items);
Value new_dict(Heap& heap);
// Inserts or replaces; throws starlark::Error for an unhashable key or a frozen dict.
void dict_set(Thread& thread, const Value& dict, const Value& key, Value value);
Value new_int(Heap& heap, int64_t i);
Value new_float(double d);
// A host function; `spec` is shared so that tables built once can serve every evaluation.
Value new_native(Heap& heap, std::shared_ptr<const NativeSpec> spec);
// A read-only namespace of named members (`norva.notebook`, ...); members may be namespaces.
Value new_namespace(Heap& heap, std::string name,
                    std::vector<std::pair<std::string, Value>> members);

// Reading values. Each throws starlark::Error (ErrorKind::Eval) when the value is not of the
// asked type.
std::vector<Value> list_items(const Value& v);                    // list or tuple
std::vector<std::pair<Value, Value>> dict_items(const Value& v);  // in insertion order
std::optional<int64_t> int_value(const Value& v);                 // absent beyond 64 bits
std::string int_text(const Value& v);                             // decimal digits of any int
std::string repr(Thread& thread, const Value& v);
std::string str(Thread& thread, const Value& v);
bool truth(const Value& v);
// The language's ==, < and `in` (each throws starlark::Error where the language fails).
bool values_equal(Thread& thread, const Value& a, const Value& b);
bool values_less(Thread& thread, const Value& a, const Value& b);
bool value_in(Thread& thread, const Value& x, const Value& container);

// ---- modules ----

std::shared_ptr<const void> frozen_module_state(const FrozenModule& m);

class FrozenModule {
 public:
  FrozenModule() = default;
  const std::string& name() const;
  // A global of the module (a script's binding, or a host-defined name).
  std::optional<Value> get(std::string_view name) const;
  std::vector<std::string> names() const;
  explicit operator bool() const noexcept { return state_ != nullptr; }

 private:
  friend class Module;
  friend std::shared_ptr<const void> frozen_module_state(const FrozenModule& m);
  explicit FrozenModule(std::shared_ptr<const ModuleState> s) : state_(std::move(s)) {}
  std::shared_ptr<const ModuleState> state_;
};

class Module {
 public:
  explicit Module(std::string name);
  ~Module();
  Module(Module&&) noexcept;
  Module& operator=(Module&&) noexcept;

  const std::string& name() const;
  Heap& heap();

  // Makes `value` visible to scripts under `name` (a predeclared global; the script may not
  // rebind it). Values of a FrozenModule may be set here; keep_alive() that module.
  void set(std::string_view name, Value value);
  std::optional<Value> get(std::string_view name) const;
  void keep_alive(const FrozenModule& m);

  // Parses `text` as this module in `dialect` and evaluates it. Returns the value of the last
  // statement when it is an expression statement, else None.
  Value exec(std::string_view text, const Dialect& dialect, const EvalOptions& options = {});
  // Evaluates a tree from syntax::parse (the module takes it).
  Value exec(std::unique_ptr<syntax::File> file, const EvalOptions& options = {});

  // Calls a callable value with positional arguments (used by the conformance runner's
  // assert.fails and by hosts that call back into scripts).
  Value call(const Value& fn, std::vector<Value> args, const EvalOptions& options = {});

  // Writes a value of this module as JSON (see to_json below).
  std::string to_json(const Value& v);

  // Freezes every value of the module; the module is then read-only and can be shared.
  FrozenModule freeze() &&;

 private:
  std::shared_ptr<ModuleState> state_;
};

// ---- inside host functions ----

// The host context of the running evaluation (EvalOptions::host_context).
void* host_context(Thread& thread);
template <class T>
T& host_context_as(Thread& thread) {
  return *static_cast<T*>(host_context(thread));
}
Heap& heap_of(Thread& thread);
// The 1-based line of the innermost call expression in progress (a host function's own call
// site when it asks), or none outside every call.
std::optional<uint32_t> call_site_line(Thread& thread);
// Fails the running call with a plain evaluation error (no cause).
[[noreturn]] void fail_call(std::string message);
// Calls a callable value from inside a host function; throws starlark::Error when it fails.
Value call(Thread& thread, const Value& fn, std::vector<Value> args);
// A namespace that shows itself as a module (type "module"), as loaded modules do.
Value new_module_value(Heap& heap, std::string name,
                       std::vector<std::pair<std::string, Value>> members);

// ---- JSON ----

// The json module: encode, decode, indent.
Value json_module(Heap& heap);
// Writes a value as compact JSON text: None, bools, ints, floats, strings, lists and tuples,
// dicts with string keys (in their order). Throws starlark::Error naming what cannot be encoded.
std::string to_json(Thread& thread, const Value& v);
// Reads JSON text into script values (objects become dicts in the text's key order).
Value from_json(Thread& thread, std::string_view text);

}  // namespace norva::starlark
