// The public face of the interpreter: modules, frozen modules, errors and host values.
#include "norva-starlark/src/interpreter.hpp"

#include <algorithm>

#include "norva-starlark/src/runtime.hpp"

namespace norva::starlark {

namespace {

// Writes the line that says how much print() output was cut when the evaluation ends, however it
// ends.
struct PrintSummary {
  // Declare it after the Thread it refers to, so that it is destroyed first. As it runs in a
  // destructor, also during unwinding, finish_print must not let an exception escape.
  Thread& th;
  ~PrintSummary() { th.finish_print(); }
};

}  // namespace

// ---------------------------------------------------------------- errors

Error::Error(ErrorKind kind, std::string module, Position pos, std::string message,
             std::vector<StackFrame> stack, std::exception_ptr cause)
    : KindedError(kind,
                  pos.valid() ? module + ":" + std::to_string(pos.line) + ":" +
                                    std::to_string(pos.col) + ": " + message
                              : message,
                  std::move(cause)),
      module_(std::move(module)),
      pos_(pos),
      message_(std::move(message)),
      stack_(std::move(stack)) {}

// Frames are printed in stored order, outermost first, so the failing call stands right above the
// message. The error's own position is printed only when there is no stack, since otherwise the
// last frame shows it.
std::string Error::alternate() const {
  std::string out;
  if (!stack_.empty()) {
    out += "Traceback (most recent call last):\n";
    for (auto& f : stack_) {
      out += "  " + f.module;
      if (f.pos.valid()) out += ":" + std::to_string(f.pos.line) + ":" + std::to_string(f.pos.col);
      out += ": in " + f.function + "\n";
    }
  } else if (pos_.valid()) {
    out += module_ + ":" + std::to_string(pos_.line) + ":" + std::to_string(pos_.col) + "\n";
  }
  out += "Error: " + message_;
  // the causes, each whose text is not shown yet (the first is often the message itself)
  for (const std::string& text : added_cause_texts(message_, next_cause(*this))) {
    out += "\nCaused by: " + text;
  }
  return out;
}

// Turns the internal error into the public one. Frames are collected innermost first and reversed
// here: [inner, outer] becomes [outer, inner].
Error to_public(const EvalError& e, std::string_view module) {
  std::vector<StackFrame> stack(e.frames.rbegin(), e.frames.rend());
  Position pos = e.has_current ? e.current : Position{};
  std::string mod(module);
  // The innermost frame wins over both the current position and the module passed in, so a failure
  // inside a function from another module is reported at that module's line. The given name serves
  // only errors without frames.
  if (!e.frames.empty()) {
    pos = e.frames.front().pos;
    mod = e.frames.front().module;
  }
  Error out(e.kind, mod, pos, e.message, std::move(stack), e.cause);
  out.set_fail_text(e.fail_text);
  return out;
}

// ---------------------------------------------------------------- module state

int ModuleState::global_index(std::string_view n) const {
  // A linear search that returns the first match; the index is also valid in globals, which runs
  // parallel to global_names.
  for (size_t i = 0; i < global_names.size(); ++i) {
    if (global_names[i] == n) return int(i);
  }
  return -1;
}

int ModuleState::predeclared_index(std::string_view n) const {
  for (size_t i = 0; i < predeclared.size(); ++i) {
    if (predeclared[i].first == n) return int(i);
  }
  return -1;
}

// Hands out ownership without the type, so a holder can keep the state alive without knowing
// ModuleState.
std::shared_ptr<const void> frozen_module_state(const FrozenModule& m) { return m.state_; }

// ---------------------------------------------------------------- modules

Module::Module(std::string name) : state_(std::make_shared<ModuleState>(std::move(name))) {}
Module::~Module() = default;
// The moved-from Module is left without state, and so is one consumed by freeze(). Its other
// methods dereference state_, so assign a new Module to it before using it again.
Module::Module(Module&&) noexcept = default;
Module& Module::operator=(Module&&) noexcept = default;

const std::string& Module::name() const { return state_->name; }
Heap& Module::heap() { return state_->heap; }

// A known name is replaced in its slot and a new one goes at the end, so indexes of existing names
// stay the same.
void Module::set(std::string_view name, Value value) {
  const int i = state_->predeclared_index(name);
  if (i >= 0) {
    state_->predeclared[size_t(i)].second = std::move(value);
  } else {
    state_->predeclared.emplace_back(std::string(name), std::move(value));
  }
}

// The script's own globals come before the host's names. A global that was declared but not yet
// assigned is passed over, so the search goes on to the predeclared names.
std::optional<Value> Module::get(std::string_view name) const {
  const int g = state_->global_index(name);
  if (g >= 0 && !state_->globals[size_t(g)].is_unbound()) return state_->globals[size_t(g)];
  const int p = state_->predeclared_index(name);
  if (p >= 0) return state_->predeclared[size_t(p)].second;
  return std::nullopt;
}

// Ties the other module's state to this heap's lifetime, since values taken from it live on that
// module's heap and not on this one.
void Module::keep_alive(const FrozenModule& m) { state_->heap.keep_alive(frozen_module_state(m)); }

Value Module::exec(std::string_view text, const Dialect& dialect, const EvalOptions& options) {
  // Parsing comes before the frozen check, the memory limit and the Thread, and outside the try
  // block, so whatever parse throws reaches the caller unconverted.
  return exec(syntax::parse(state_->name, text, dialect), options);
}

Value Module::exec(std::unique_ptr<syntax::File> file, const EvalOptions& options) {
  // The empty position makes what() the bare message, with no module or line in front.
  if (state_->frozen) throw Error(ErrorKind::Eval, state_->name, Position{}, "module is frozen");
  // The limit belongs to the heap and not to the run: it replaces the one from an earlier exec or
  // call and stays in force afterwards.
  state_->heap.set_limit(options.limits.max_memory);
  Thread th(*state_, options);
  const PrintSummary summary{th};
  try {
    return exec_file(th, std::move(file));
  } catch (const EvalError& e) {
    throw to_public(e, state_->name);
  }
}

// Runs on a new Thread with its own options, so limits and cancellation given to an earlier exec
// do not carry over. Unlike exec it does not ask whether the module is frozen.
Value Module::call(const Value& fn, std::vector<Value> args, const EvalOptions& options) {
  state_->heap.set_limit(options.limits.max_memory);
  Thread th(*state_, options);
  const PrintSummary summary{th};
  try {
    CallArgs ca{args, {}};
    return call_value(th, fn, ca);
  } catch (const EvalError& e) {
    throw to_public(e, state_->name);
  }
}

std::string Module::to_json(const Value& v) {
  // Default options mean no step or time limit and no cancellation; the heap keeps the memory
  // limit last set.
  EvalOptions options;
  Thread th(*state_, options);
  // Qualified because the member function of the same name hides the free one.
  return starlark::to_json(th, v);
}

// Freezes the host's predeclared values as well as the script's globals, so an object the host
// passed to set() becomes read-only too. The state then moves to the FrozenModule, which sees it
// only as const, and this Module is left empty.
FrozenModule Module::freeze() && {
  for (auto& g : state_->globals) freeze_value(g);
  for (auto& p : state_->predeclared) freeze_value(p.second);
  state_->frozen = true;
  return FrozenModule(std::move(state_));
}

// A default-constructed FrozenModule has no state, so test it with operator bool before calling
// this, get or names.
const std::string& FrozenModule::name() const { return state_->name; }

std::optional<Value> FrozenModule::get(std::string_view name) const {
  const int g = state_->global_index(name);
  if (g >= 0 && !state_->globals[size_t(g)].is_unbound()) return state_->globals[size_t(g)];
  const int p = state_->predeclared_index(name);
  if (p >= 0) return state_->predeclared[size_t(p)].second;
  return std::nullopt;
}

std::vector<std::string> FrozenModule::names() const {
  std::vector<std::string> out;
  for (size_t i = 0; i < state_->global_names.size(); ++i) {
    // Unassigned globals are left out, as get would not find a value for them either.
    if (!state_->globals[i].is_unbound()) out.push_back(state_->global_names[i]);
  }
  for (auto& p : state_->predeclared) out.push_back(p.first);
  return out;
}

// Works on the thread already running, under its options, where Module::call would start a new
// one. It therefore sets no memory limit and leaves the print summary to the outer run.
Value call(Thread& thread, const Value& fn, std::vector<Value> args) {
  CallArgs ca{args, {}};
  try {
    return call_value(thread, fn, ca);
  } catch (const EvalError& e) {
    throw to_public(e, thread.module.name);
  }
}

// ---------------------------------------------------------------- values for hosts

Value new_string(Heap& heap, std::string_view text) {
  return new_string_value(heap, std::string(text));
}
Value new_list(Heap& heap, std::vector<Value> items) {
  return new_list_value(heap, std::move(items));
}
Value new_tuple(Heap& heap, std::vector<Value> items) {
  return new_tuple_value(heap, std::move(items));
}
Value new_dict(Heap& heap) { return Value::object(new DictObj(heap)); }
// Needs no heap, since every int64_t is held inline; the parameter is ignored.
Value new_int(Heap&, int64_t i) { return Value::integer(i); }
Value new_float(double d) { return Value::real(d); }

void dict_set(Thread& thread, const Value& dict, const Value& key, Value value) {
  // Thrown as a public Error directly, outside the try block. No module or position is known to
  // blame, so both are left empty.
  if (!dict.is(ObjType::Dict))
    throw Error(ErrorKind::Eval, "", Position{},
                "dict_set: got " + std::string(type_name(dict)) + ", want dict");
  try {
    dict.as<DictObj>()->set(thread, key, std::move(value));
  } catch (const EvalError& e) {
    throw to_public(e, thread.module.name);
  }
}

Value new_native(Heap& heap, std::shared_ptr<const NativeSpec> spec) {
  auto* b = new BuiltinObj(heap, spec->name, nullptr);
  // The move empties spec, so from here on the name has to be read through b->native.
  b->native = std::move(spec);
  b->name = b->native->name;
  return Value::object(b);
}

Value new_namespace(Heap& heap, std::string name,
                    std::vector<std::pair<std::string, Value>> members) {
  auto* ns = new NamespaceObj(heap);
  Value out = Value::object(ns);
  ns->name = std::move(name);
  ns->members = std::move(members);
  // Orders the members by name. The stable sort keeps members with equal names in the order the
  // caller gave them.
  std::stable_sort(ns->members.begin(), ns->members.end(),
                   [](auto& a, auto& b) { return a.first < b.first; });
  return out;
}

Value new_module_value(Heap& heap, std::string name,
                       std::vector<std::pair<std::string, Value>> members) {
  Value v = new_namespace(heap, std::move(name), std::move(members));
  // The flag is the only difference from a plain namespace; members are sorted in the same way.
  v.as<NamespaceObj>()->is_module_value = true;
  return v;
}

void freeze(const Value& v) { freeze_value(v); }

namespace {
[[noreturn]] void wrong_type(const Value& v, std::string_view want) {
  // No Thread is passed to the readers that use this, so the error carries neither module nor
  // position.
  throw Error(ErrorKind::Eval, "", Position{},
              "got " + std::string(type_name(v)) + ", want " + std::string(want));
}
}  // namespace

std::vector<Value> list_items(const Value& v) {
  // Returns a copy of the item vector, so the caller can go on iterating while a script appends to
  // or clears the list.
  if (v.is(ObjType::List)) return v.as<ListObj>()->items;
  if (v.is(ObjType::Tuple)) return v.as<TupleObj>()->items;
  wrong_type(v, "list or tuple");
}

std::vector<std::pair<Value, Value>> dict_items(const Value& v) {
  if (!v.is(ObjType::Dict)) wrong_type(v, "dict");
  std::vector<std::pair<Value, Value>> out;
  // Pairs are gathered into a separate vector, so the caller holds no reference into the dict's
  // own entries and may change the dict while reading them.
  v.as<DictObj>()->for_each_live(
      [&](const DictObj::Entry& e) { out.emplace_back(e.key, e.value); });
  return out;
}

std::optional<int64_t> int_value(const Value& v) {
  if (!v.is_int()) wrong_type(v, "int");
  int64_t i;
  // An integer beyond 64 bits is not an error here: it gives nullopt, and int_text can still
  // render it. Only a value that is not an int throws.
  if (int_fits_int64(v, i)) return i;
  return std::nullopt;
}

std::string int_text(const Value& v) {
  if (!v.is_int()) wrong_type(v, "int");
  return int_to_string(v);
}

// Like the wrappers below, this keeps EvalError from reaching the host. The thread's module name
// is used only if the error recorded no frames.
std::string repr(Thread& thread, const Value& v) {
  try {
    return repr_of(thread, v);
  } catch (const EvalError& e) {
    throw to_public(e, thread.module.name);
  }
}

std::string str(Thread& thread, const Value& v) {
  try {
    return str_of(thread, v);
  } catch (const EvalError& e) {
    throw to_public(e, thread.module.name);
  }
}

bool values_equal(Thread& thread, const Value& a, const Value& b) {
  try {
    return equals(thread, a, b);
  } catch (const EvalError& e) {
    throw to_public(e, thread.module.name);
  }
}

bool values_less(Thread& thread, const Value& a, const Value& b) {
  try {
    // Uses the language's three-way comparison, so a pair that has no order throws instead of
    // returning false.
    return compare(thread, a, b) < 0;
  } catch (const EvalError& e) {
    throw to_public(e, thread.module.name);
  }
}

bool value_in(Thread& thread, const Value& x, const Value& container) {
  try {
    // The argument order is reversed: contains takes the container first, while this function
    // reads like the script's "x in container".
    return contains(thread, container, x);
  } catch (const EvalError& e) {
    throw to_public(e, thread.module.name);
  }
}

// Null when the options did not set it. host_context_as dereferences the result, so a host that
// uses it must have supplied a context of that type.
void* host_context(Thread& thread) { return thread.options.host_context; }
Heap& heap_of(Thread& thread) { return thread.heap; }
std::optional<uint32_t> call_site_line(Thread& thread) {
  // Line numbers start at 1, so 0 is free to mean that no call is in progress.
  if (thread.call_line() == 0) return std::nullopt;
  return thread.call_line();
}
void fail_call(std::string message) { throw_error(std::move(message)); }

}  // namespace norva::starlark
