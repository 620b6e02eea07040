// The compiler from the resolved syntax tree to a closure tree, and the evaluator that runs it.
//
// Every expression becomes a node with a virtual eval(); names are already slots (locals,
// cells, free variables, globals) or constants (predeclared and universal values), literals
// are values made once, and calls of methods of the built-in types skip the bound-method
// object.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_set>

#include "norva-starlark/src/resolve.hpp"
#include "norva-starlark/src/runtime.hpp"
#include "norva-starlark/src/text.hpp"

namespace norva::starlark {

using namespace syntax;

namespace {

// What one running function body or module top level passes to its nodes. eval and exec are const,
// so a compiled tree stays unchanged while it runs, and what varies from call to call is reached
// through the Frame. The locals array is borrowed from call_function or exec_file, which own it
// until the body ends.
struct Frame {
  Thread& th;
  Value* locals;
  FunctionObj* fn;  // null at a module's top level
  // For a function this is the module whose code created it, not the caller's, so a function
  // obtained through load still reads its own module's globals.
  ModuleState& mod;
  // Filled by ReturnS or by a module's final ExprS. A body that ends without setting it yields the
  // default Value.
  Value ret;
};

// Evaluation either returns a value or throws EvalError. The position is the place such an error
// is reported at; Compiler::expr fills it in for nodes whose builder set none.
struct XNode {
  Position pos;
  virtual ~XNode() = default;
  virtual Value eval(Frame& f) const = 0;
};
using X = std::unique_ptr<XNode>;

// How a statement ended. Next goes on to the following statement; the other three stop the
// enclosing lists until ForS takes up Break or Continue, or until a Return reaches the end of the
// body, its value already in Frame::ret.
enum class Flow : uint8_t { Next, Break, Continue, Return };

struct SNode {
  Position pos;
  virtual ~SNode() = default;
  virtual Flow exec(Frame& f) const = 0;
};
using S = std::unique_ptr<SNode>;
using SList = std::vector<S>;

// Sets the error's position to `pos` when nothing inside has set it yet.
[[noreturn]] void rethrow_at(EvalError& e, Position pos) {
  // The innermost handler runs first, so the most exact position wins. Without this test an error
  // in a loop body would be moved to the line of the for statement as it passed through ForS.
  if (!e.has_current) {
    e.current = pos;
    e.has_current = true;
  }
  // A bare throw resends the exception being handled, which e refers to, so the position just
  // stored travels with it. For that reason this may be called only from inside a catch block.
  throw;
}

// Stops at the first statement that does not end in Next and passes its Flow up. A break inside an
// if thus leaves the if's list, then the loop's list, and is then handled by ForS. An empty list
// gives Next.
inline Flow run_list(const SList& list, Frame& f) {
  for (auto& s : list) {
    const Flow fl = s->exec(f);
    if (fl != Flow::Next) return fl;
  }
  return Flow::Next;
}

}  // namespace

// The compiled form of one def, lambda or module top level. ModuleState::code owns it, while
// function objects and MakeFunctionX nodes hold plain pointers, so it must outlive them. One
// FuncCode can serve many FunctionObj values that differ in defaults and captured cells.
struct FuncCode {
  std::string name;
  std::string module;
  Position pos;
  // Points into the syntax tree for a def, a lambda or the top level, which is why exec_file
  // stores the File in the module along with the code.
  const FunctionInfo* info = nullptr;
  std::vector<std::string> param_names;  // the named parameters, in order
  // Indexed by local slot: true when the slot holds a CellObj and not the value itself. Compiler
  // picks CellX or LocalX, and CellT or LocalT, by this table.
  std::vector<bool> is_cell;
  SList body;     // a def
  X lambda_body;  // a lambda
};

std::string_view FunctionObj::name() const { return code->name; }

ModuleState::ModuleState(std::string n) : name(std::move(n)) {}

// Values held outside the heap's objects go first, then whatever is left on the heap.
ModuleState::~ModuleState() {
  globals.clear();
  predeclared.clear();
  // ConstX nodes hold literal values made on this heap, so the code has to be dropped before the
  // teardown. The syntax trees go after the code, which points into them.
  code.clear();
  files.clear();
  heap.teardown();
}

namespace {

// ---------------------------------------------------------------- variables

// A variable read before its assignment fails at the reading expression.
[[noreturn]] void unbound(const std::string& name, Position pos, bool global) {
  // The position is set here directly, so the reading nodes need no try block of their own and
  // outer handlers leave the position as it is.
  EvalError e;
  e.message = std::string(global ? "global" : "local") + " variable " + name +
              " referenced before assignment";
  e.current = pos;
  e.has_current = true;
  throw e;
}

// The name comes as a pointer that is followed only on failure, so a successful read costs one
// test. The result refers to the variable itself; the nodes below return a copy of that Value.
inline const Value& bound(const Value& v, const std::string* name, Position pos,
                          bool global = false) {
  if (v.is_unbound()) unbound(*name, pos, global);
  return v;
}

// Gives the same Value on each evaluation. Literals that live on the heap are therefore frozen
// when they are compiled, since all runs of the expression share one object.
struct ConstX final : XNode {
  Value v;
  Value eval(Frame&) const override { return v; }
};

// Reads a slot that no inner function captures. The name pointer refers to the Ident in the syntax
// tree and is used for the error text.
struct LocalX final : XNode {
  int slot;
  const std::string* name;
  Value eval(Frame& f) const override { return bound(f.locals[slot], name, pos); }
};

// Reads a captured local through its cell. The slot must already hold a CellObj, which
// call_function, exec_file or ComprehensionX puts there before the read; the unbound test is made
// on the cell's content, not on the slot.
struct CellX final : XNode {
  int slot;
  const std::string* name;
  Value eval(Frame& f) const override { return bound(f.locals[slot].as<CellObj>()->v, name, pos); }
};

// Reads a variable of an enclosing function through the cell copied when this function was
// created. It needs f.fn, which is null at a module's top level.
struct FreeX final : XNode {
  int index;
  const std::string* name;
  Value eval(Frame& f) const override {
    return bound(f.fn->freevars[size_t(index)].as<CellObj>()->v, name, pos);
  }
};

struct GlobalX final : XNode {
  int index;
  const std::string* name;
  Value eval(Frame& f) const override {
    return bound(f.mod.globals[size_t(index)], name, pos, true);
  }
};

// ---------------------------------------------------------------- assignment targets

struct Target {
  virtual ~Target() = default;
  virtual void assign(Frame& f, Value v) const = 0;
};
using T = std::unique_ptr<Target>;

// Overwrites the slot itself, so it must not be used for a captured variable: that would replace
// the cell and cut off the closures that share it. CellT writes inside the cell instead.
struct LocalT final : Target {
  int slot;
  void assign(Frame& f, Value v) const override { f.locals[slot] = std::move(v); }
};
struct CellT final : Target {
  int slot;
  void assign(Frame& f, Value v) const override { f.locals[slot].as<CellObj>()->v = std::move(v); }
};
struct FreeT final : Target {
  int index;
  void assign(Frame& f, Value v) const override {
    f.fn->freevars[size_t(index)].as<CellObj>()->v = std::move(v);
  }
};
struct GlobalT final : Target {
  int index;
  void assign(Frame& f, Value v) const override { f.mod.globals[size_t(index)] = std::move(v); }
};
// The container and the index are evaluated here, after the assigned value has been computed. In
// x[i()] = g() the call g() runs first, then x, then i().
struct IndexT final : Target {
  X x, index;
  Position pos;
  void assign(Frame& f, Value v) const override {
    // Operands are evaluated outside the try because they report their own positions; only a
    // failure of the store itself is placed at pos. The other nodes follow the same split.
    Value c = x->eval(f);
    Value i = index->eval(f);
    try {
      set_index(f.th, c, i, std::move(v));
    } catch (EvalError& e) {
      rethrow_at(e, pos);
    }
  }
};
struct DotT final : Target {
  X x;
  std::string name;
  Position pos;
  void assign(Frame& f, Value v) const override {
    Value c = x->eval(f);
    try {
      set_attr(f.th, c, name, std::move(v));
    } catch (EvalError& e) {
      rethrow_at(e, pos);
    }
  }
};
struct UnpackT final : Target {
  std::vector<T> parts;
  Position pos;
  void assign(Frame& f, Value v) const override {
    // The elements are copied out before anything is assigned, so a target that changes the source
    // sequence cannot disturb the values still to be handed out. Example: with a = [1, 2], the
    // statement a[1], a[0] = a stores 1 in a[1] and then 2 in a[0].
    std::vector<Value> items;
    try {
      if (v.is(ObjType::List)) {
        items = v.as<ListObj>()->items;
      } else if (v.is(ObjType::Tuple)) {
        items = v.as<TupleObj>()->items;
      } else if (is_iterable(v)) {
        items = iterate_all(f.th, v);
      } else {
        throw_error("got " + std::string(type_name(v)) + " in sequence assignment");
      }
      // The count is checked before the first assignment, so a mismatch leaves the targets
      // untouched. Unpacking [1, 2, 3] into a, b fails with "got 3, want 2".
      if (items.size() > parts.size())
        throw_error("too many values to unpack (got " + std::to_string(items.size()) + ", want " +
                    std::to_string(parts.size()) + ")");
      if (items.size() < parts.size())
        throw_error("too few values to unpack (got " + std::to_string(items.size()) + ", want " +
                    std::to_string(parts.size()) + ")");
    } catch (EvalError& e) {
      rethrow_at(e, pos);
    }
    // Parts are assigned from left to right. If one of them fails, those before it keep their new
    // values. A nested pattern is itself an UnpackT and checks its own count here.
    for (size_t i = 0; i < parts.size(); ++i) parts[i]->assign(f, std::move(items[i]));
  }
};

// ---------------------------------------------------------------- operators

struct BinaryX final : XNode {
  BinOp op;
  X x, y;
  Value eval(Frame& f) const override {
    Value a = x->eval(f);
    Value b = y->eval(f);
    try {
      return binary_op(f.th, op, a, b);
    } catch (EvalError& e) {
      rethrow_at(e, pos);
    }
  }
};

// Integer fast paths of the hottest operators: small ints that do not overflow stay inline.
template <BinOp Op>
struct ArithX final : XNode {
  // Meant for Add and Sub alone: the inline branch subtracts for any Op other than Add, so a
  // further operator needs its own case there.
  X x, y;
  Value eval(Frame& f) const override {
    Value a = x->eval(f);
    Value b = y->eval(f);
    int64_t r;
    // Both operands must be small ints. Otherwise, or when the 64-bit result overflows, control
    // falls through to binary_op with the operands unchanged, so they are not evaluated a second
    // time.
    if (a.is_small_int() && b.is_small_int()) {
      const bool overflow = Op == BinOp::Add
                                ? __builtin_add_overflow(a.as_small_int(), b.as_small_int(), &r)
                                : __builtin_sub_overflow(a.as_small_int(), b.as_small_int(), &r);
      if (!overflow) return Value::integer(r);
    }
    try {
      return binary_op(f.th, Op, a, b);
    } catch (EvalError& e) {
      rethrow_at(e, pos);
    }
  }
};
struct CompareX final : XNode {
  BinOp op;
  X x, y;
  Value eval(Frame& f) const override {
    Value a = x->eval(f);
    Value b = y->eval(f);
    // Two small ints are compared without calling compare_op and cannot fail.
    if (a.is_small_int() && b.is_small_int()) {
      const int64_t p = a.as_small_int(), q = b.as_small_int();
      switch (op) {
        case BinOp::Lt: return Value::boolean(p < q);
        case BinOp::Le: return Value::boolean(p <= q);
        case BinOp::Gt: return Value::boolean(p > q);
        case BinOp::Ge: return Value::boolean(p >= q);
        case BinOp::Eq: return Value::boolean(p == q);
        // Stands for Ne, the one operator left: Compiler::binary makes this node for exactly six
        // comparison operators.
        default: return Value::boolean(p != q);
      }
    }
    try {
      return Value::boolean(compare_op(f.th, op, a, b));
    } catch (EvalError& e) {
      rethrow_at(e, pos);
    }
  }
};
// Yields one of the operands and not a boolean: 0 and g() gives 0 without calling g, and 2 and 3
// gives 3. OrX works the same way with the test turned round.
struct AndX final : XNode {
  X x, y;
  Value eval(Frame& f) const override {
    Value a = x->eval(f);
    if (!truth(a)) return a;
    return y->eval(f);
  }
};
struct OrX final : XNode {
  X x, y;
  Value eval(Frame& f) const override {
    Value a = x->eval(f);
    if (truth(a)) return a;
    return y->eval(f);
  }
};
struct UnaryX final : XNode {
  UnOp op;
  X x;
  Value eval(Frame& f) const override {
    Value a = x->eval(f);
    if (op == UnOp::Not) return Value::boolean(!truth(a));
    try {
      return unary_op(f.th, op, a);
    } catch (EvalError& e) {
      rethrow_at(e, pos);
    }
  }
};
// Evaluates the condition and then one branch; the other branch is not run, so its errors and side
// effects do not occur.
struct CondX final : XNode {
  X cond, then, otherwise;
  Value eval(Frame& f) const override {
    return truth(cond->eval(f)) ? then->eval(f) : otherwise->eval(f);
  }
};

// ---------------------------------------------------------------- containers

struct ListX final : XNode {
  std::vector<X> elems;
  Value eval(Frame& f) const override {
    std::vector<Value> items;
    items.reserve(elems.size());
    for (auto& e : elems) items.push_back(e->eval(f));
    return new_list_value(f.th.heap, std::move(items));
  }
};
struct TupleX final : XNode {
  std::vector<X> elems;
  Value eval(Frame& f) const override {
    std::vector<Value> items;
    items.reserve(elems.size());
    for (auto& e : elems) items.push_back(e->eval(f));
    return new_tuple_value(f.th.heap, std::move(items));
  }
};
struct DictX final : XNode {
  std::vector<std::pair<X, X>> entries;
  Value eval(Frame& f) const override {
    // The raw pointer is for the calls below, while out holds the object through the evaluation of
    // the entries, which may run other code and allocate.
    auto* d = new DictObj(f.th.heap);
    Value out = Value::object(d);
    if (!entries.empty()) d->reserve(entries.size());
    for (auto& [k, v] : entries) {
      Value key = k->eval(f);
      Value val = v->eval(f);
      // The duplicate error is thrown inside the try so that it gets the position of the repeated
      // key and not that of the whole dict. Both key and value have been evaluated by then.
      try {
        if (!d->insert_new(f.th, key, std::move(val))) {
          throw_error("duplicate key: " + repr_of(f.th, key));
        }
      } catch (EvalError& e) {
        rethrow_at(e, k->pos);
      }
    }
    return out;
  }
};

struct IndexX final : XNode {
  X x, index;
  Value eval(Frame& f) const override {
    Value c = x->eval(f);
    Value i = index->eval(f);
    // Shortcut for a list with a small int index. For a list of three, -1 becomes 2 and is
    // returned at once; -4 becomes -1, fails the range test and goes on to index_value with the
    // original index, which deals with it.
    if (c.is(ObjType::List) && i.is_small_int()) {
      auto& items = c.as<ListObj>()->items;
      int64_t k = i.as_small_int();
      if (k < 0) k += int64_t(items.size());
      if (k >= 0 && k < int64_t(items.size())) return items[size_t(k)];
    }
    try {
      return index_value(f.th, c, i);
    } catch (EvalError& e) {
      rethrow_at(e, pos);
    }
  }
};
struct SliceX final : XNode {
  X x, lo, hi, step;
  Value eval(Frame& f) const override {
    Value c = x->eval(f);
    // An omitted bound or step is passed as the default Value, so slice_value alone decides what
    // it stands for. The parts are evaluated in the order they are written.
    Value a = lo ? lo->eval(f) : Value();
    Value b = hi ? hi->eval(f) : Value();
    Value s = step ? step->eval(f) : Value();
    try {
      return slice_value(f.th, c, a, b, s);
    } catch (EvalError& e) {
      rethrow_at(e, pos);
    }
  }
};
struct DotX final : XNode {
  X x;
  std::string name;
  Value eval(Frame& f) const override {
    Value c = x->eval(f);
    try {
      // A namespace is searched directly first. When the name is not found there, get_attr still
      // gets its turn and supplies the result or the error.
      if (c.is(ObjType::Namespace)) {
        if (const Value* v = c.as<NamespaceObj>()->find(name)) return *v;
      }
      return get_attr(f.th, c, name);
    } catch (EvalError& e) {
      rethrow_at(e, pos);
    }
  }
};

// ---------------------------------------------------------------- calls

// Up to 8 arguments live on the C++ stack.
template <class E, size_t N>
struct SmallVec {
  E inline_[N];
  std::vector<E> heap_;
  size_t n = 0;
  E* data() { return heap_.empty() ? inline_ : heap_.data(); }
  void reserve(size_t k) {
    if (k > N) heap_.resize(k);
  }
};

struct ArgX {
  ArgKind kind;
  std::string name;
  X value;
};

// The callee or receiver is evaluated first, then the arguments from left to right, then invoke
// makes the call. Exactly one of fn and recv is set.
struct CallX final : XNode {
  X fn;
  std::vector<ArgX> args;
  bool simple = true;  // only positional arguments
  // a method call x.name(...) of a built-in type: fn is null and these are set; the methods
  // of that name of strings, lists and dicts are looked up once, when the call is compiled, so
  // that the code stays read-only while it runs (frozen modules' code runs on many threads)
  X recv;
  std::string method;
  const MethodEntry* string_method = nullptr;
  const MethodEntry* list_method = nullptr;
  const MethodEntry* dict_method = nullptr;

  Value eval(Frame& f) const override {
    Value callee;
    Value self;
    const MethodEntry* m = nullptr;
    if (recv) {
      self = recv->eval(f);
      // The method entry is chosen by the receiver's type on this run, since the same call
      // expression may meet a string now and a list later.
      if (self.is_object()) {
        switch (self.obj()->obj_type()) {
          case ObjType::String: m = string_method; break;
          case ObjType::List: m = list_method; break;
          case ObjType::Dict: m = dict_method; break;
          default: break;
        }
      }
      // Either the receiver is of another type or its type has no such method. The attribute is
      // then looked up as for x.name, and a missing one fails here, before the arguments are
      // evaluated.
      if (m == nullptr) {
        try {
          const Value* member =
              self.is(ObjType::Namespace) ? self.as<NamespaceObj>()->find(method) : nullptr;
          callee = member != nullptr ? *member : get_attr(f.th, self, method);
        } catch (EvalError& e) {
          rethrow_at(e, pos);
        }
      }
    } else {
      callee = fn->eval(f);
    }
    if (simple) {
      const size_t n = args.size();
      // Up to eight arguments stay on the C++ stack, and more go to the vector. With nine, big is
      // resized and a points at it; it is not resized again, so the pointer stays valid.
      Value buf[8];
      std::vector<Value> big;
      Value* a = buf;
      if (n > 8) {
        big.resize(n);
        a = big.data();
      }
      for (size_t i = 0; i < n; ++i) a[i] = args[i].value->eval(f);
      // Only a view of the argument array. The array lives in this function, so it outlasts the
      // call made by invoke.
      CallArgs ca{std::span<const Value>(a, n), {}};
      return invoke(f, callee, self, m, ca);
    }
    // Slower path for calls with named, * or ** arguments. Values from * join the positional ones
    // in source order, and entries of ** join the named ones. Repeats between the two named
    // sources are not looked for here; bind_args finds them when the callee is a function.
    std::vector<Value> pos_args;
    std::vector<NamedArg> named;
    std::vector<Value> keep;  // keeps **kwargs dicts alive while their keys are borrowed
    for (auto& arg : args) {
      switch (arg.kind) {
        case ArgKind::Positional: pos_args.push_back(arg.value->eval(f)); break;
        case ArgKind::Named: named.push_back(NamedArg{arg.name, arg.value->eval(f)}); break;
        case ArgKind::Star: {
          Value v = arg.value->eval(f);
          try {
            if (!is_iterable(v)) {
              throw_error("argument after * must be iterable, not " + std::string(type_name(v)));
            }
            // Errors from walking the sequence are given the position of the starred argument, so
            // that with several arguments the message points at the right one.
            for (auto& x : iterate_all(f.th, v)) pos_args.push_back(std::move(x));
          } catch (EvalError& e) {
            rethrow_at(e, arg.value->pos);
          }
          break;
        }
        case ArgKind::StarStar: {
          Value v = arg.value->eval(f);
          try {
            if (!v.is(ObjType::Dict))
              throw_error("argument after ** must be a mapping, not " + std::string(type_name(v)));
            keep.push_back(v);
            // Charged by the size of the entry array, which counts dead entries too, because the
            // loop below also has to step over those.
            f.th.work_items(v.as<DictObj>()->entries.size());
            for (auto& en : v.as<DictObj>()->entries) {
              if (!en.live) continue;
              if (!en.key.is_string())
                throw_error("keywords must be strings, not " + std::string(type_name(en.key)));
              named.push_back(NamedArg{en.key.str(), en.value});
            }
          } catch (EvalError& e) {
            rethrow_at(e, arg.value->pos);
          }
          break;
        }
      }
    }
    CallArgs ca{pos_args, named};
    return invoke(f, callee, self, m, ca);
  }

  Value invoke(Frame& f, const Value& callee, const Value& self, const MethodEntry* m,
               const CallArgs& ca) const {
    // Constructed before the call and destroyed on both return and throw, so it covers just the
    // time the callee runs.
    Thread::CallLine at(f.th, pos.line);
    try {
      // A built-in method is called directly with its receiver. It does not pass through
      // call_function, which ticks for itself, so the step is counted here.
      if (m != nullptr) {
        f.th.tick();
        return m->fn(f.th, self, ca);
      }
      return call_value(f.th, callee, ca);
    } catch (EvalError& e) {
      rethrow_at(e, pos);
    }
  }
};

// ---------------------------------------------------------------- functions

struct MakeFunctionX final : XNode {
  // Runs when the def or lambda is reached and makes a new FunctionObj each time. The code is
  // shared by those objects; the defaults and the cells are their own.
  const FuncCode* code;
  std::vector<X> defaults;  // one per named parameter; null when required
  std::vector<Binding> freevars;
  Value eval(Frame& f) const override {
    auto* fn = new FunctionObj(f.th.heap, code, &f.mod);
    Value out = Value::object(fn);
    fn->defaults.reserve(defaults.size());
    // Defaults are evaluated once, now, and calls that omit the argument reuse the stored value. A
    // required parameter gets the unbound mark, which call_function and bind_args take to mean "no
    // default".
    for (auto& d : defaults) fn->defaults.push_back(d ? d->eval(f) : Value::unbound());
    fn->freevars.reserve(freevars.size());
    for (auto& b : freevars) {
      // The cell itself is copied, not the value in it, so later assignments are seen on both
      // sides. That is how an inner function can call itself by name: DefS stores the function in
      // the cell after this node has captured it. A variable from further out is passed on from
      // the enclosing function's own free variables.
      fn->freevars.push_back(b.scope == Scope::Local ? f.locals[b.index]
                                                     : f.fn->freevars[size_t(b.index)]);
    }
    return out;
  }
};

// ---------------------------------------------------------------- comprehensions

struct ClauseX {
  // One for or if of a comprehension. For a for, x is the sequence and vars the loop target; for
  // an if, x is the condition and vars stays null.
  bool is_for;
  X x;
  T vars;
  Position pos;
};

struct ComprehensionX final : XNode {
  bool dict = false;
  X body, key, value;
  std::vector<ClauseX> clauses;
  std::vector<int> cell_slots;  // comprehension variables captured by a lambda

  Value eval(Frame& f) const override {
    // Fresh cells for each evaluation, so lambdas from an earlier evaluation keep their own
    // variables. Lambdas made within one evaluation share the cell: those from [lambda: i for i in
    // range(3)] all return 2 afterwards.
    for (int s : cell_slots) f.locals[s] = Value::object(new CellObj(f.th.heap));
    if (dict) {
      auto* d = new DictObj(f.th.heap);
      Value out = Value::object(d);
      run(f, 0, [&] {
        Value k = key->eval(f);
        Value v = value->eval(f);
        try {
          // Uses set and not insert_new, so a repeated key does not raise the duplicate-key error
          // that DictX raises.
          d->set(f.th, k, std::move(v));
        } catch (EvalError& e) {
          rethrow_at(e, key->pos);
        }
      });
      return out;
    }
    auto* l = new ListObj(f.th.heap);
    Value out = Value::object(l);
    run(f, 0, [&] {
      l->items.push_back(body->eval(f));
      // A full vector will reallocate at the next push_back. Calling recharge at those points and
      // once after the loop avoids a call for each element, while still following the growth of
      // the list.
      if (l->items.size() == l->items.capacity()) l->recharge();
    });
    l->recharge();
    return out;
  }

  template <class F>
  void run(Frame& f, size_t i, const F& emit) const {
    // Clauses nest by recursion: clause i runs clause i + 1 for each element or true condition,
    // and emit runs once the last clause has passed. For [y for x in a if x for y in x] there are
    // three clauses, so emit runs at i = 3.
    if (i == clauses.size()) {
      emit();
      return;
    }
    const ClauseX& c = clauses[i];
    if (!c.is_for) {
      if (truth(c.x->eval(f))) run(f, i + 1, emit);
      return;
    }
    // An inner sequence is evaluated again for each element of the outer loops, because it may
    // depend on their variables.
    Value seq = c.x->eval(f);
    try {
      for_each(f.th, seq, [&](const Value& x) {
        // Counted per element, so a comprehension whose condition rejects everything still uses up
        // steps.
        f.th.tick();
        c.vars->assign(f, x);
        run(f, i + 1, emit);
        return true;
      });
    } catch (EvalError& e) {
      rethrow_at(e, c.pos);
    }
  }
};

// ---------------------------------------------------------------- statements

struct ExprS final : SNode {
  X x;
  bool keep = false;  // the last statement of a module: its value is the module's result
  Flow exec(Frame& f) const override {
    Value v = x->eval(f);
    if (keep) f.ret = std::move(v);
    return Flow::Next;
  }
};

// The right side is evaluated completely before the target looks at its own container or index.
struct AssignS final : SNode {
  T target;
  X rhs;
  Flow exec(Frame& f) const override {
    target->assign(f, rhs->eval(f));
    return Flow::Next;
  }
};

// Assignment to an uncaptured local without the virtual Target call. Compiler::stmt_inner selects
// it only when the slot is not a cell.
struct LocalAssignS final : SNode {
  int slot;
  X rhs;
  Flow exec(Frame& f) const override {
    f.locals[slot] = rhs->eval(f);
    return Flow::Next;
  }
};

// x op= y: lists extend in place; everything else is x = x op y with x's operands evaluated
// once.
struct AugAssignS final : SNode {
  BinOp op;
  // Exactly one of three groups is set, according to the left side: read with write, container
  // with index, or object with attr. exec finds out which by testing the pointers in that order.
  X read;              // a plain name: how to read it
  T write;             // a plain name: how to write it
  X container, index;  // x[i] op= y
  X object;
  std::string attr;  // x.f op= y
  X rhs;

  // Computes the new value. A list is extended in place and returned as itself, so other names for
  // that list see the change, whereas x = x + y goes through the operator and then rebinds x.
  static Value combine(Frame& f, BinOp op, const Value& cur, const Value& y, Position pos) {
    try {
      if (op == BinOp::Add && cur.is(ObjType::List)) {
        auto* l = cur.as<ListObj>();
        // Tested before y is looked at, so += on a frozen list fails even when y is empty.
        if (l->frozen()) throw_error("cannot apply += to frozen list");
        l->check_mutable("apply += to");
        if (!is_iterable(y)) throw_error("unknown binary op: list + " + std::string(type_name(y)));
        // The elements are gathered into a vector of their own before the insert, so x += x is
        // well defined: [1, 2] becomes [1, 2, 1, 2].
        auto items = iterate_all(f.th, y);
        l->items.insert(l->items.end(), items.begin(), items.end());
        l->recharge();
        return cur;
      }
      return binary_op(f.th, op, cur, y);
    } catch (EvalError& e) {
      rethrow_at(e, pos);
    }
  }

  Flow exec(Frame& f) const override {
    if (read) {
      Value cur = read->eval(f);
      Value y = rhs->eval(f);
      // The result is written back even when a list was extended in place; the variable then
      // receives the same list again.
      write->assign(f, combine(f, op, cur, y, pos));
      return Flow::Next;
    }
    if (container) {
      // The container and index are evaluated once and used for both the read and the store, so a
      // call inside them runs a single time. The right side is evaluated after the old value has
      // been read.
      Value c = container->eval(f);
      Value i = index->eval(f);
      Value cur;
      try {
        cur = index_value(f.th, c, i);
      } catch (EvalError& e) {
        rethrow_at(e, pos);
      }
      Value y = rhs->eval(f);
      // Outside the try blocks because combine places its own errors; the blocks around it cover
      // the read and the store.
      Value r = combine(f, op, cur, y, pos);
      try {
        set_index(f.th, c, i, std::move(r));
      } catch (EvalError& e) {
        rethrow_at(e, pos);
      }
      return Flow::Next;
    }
    // Neither a name nor an index, so the left side is x.f: the object is evaluated once, its
    // attribute read, combined and stored.
    Value o = object->eval(f);
    Value cur;
    try {
      cur = get_attr(f.th, o, attr);
    } catch (EvalError& e) {
      rethrow_at(e, pos);
    }
    Value y = rhs->eval(f);
    Value r = combine(f, op, cur, y, pos);
    try {
      set_attr(f.th, o, attr, std::move(r));
    } catch (EvalError& e) {
      rethrow_at(e, pos);
    }
    return Flow::Next;
  }
};

struct IfS final : SNode {
  X cond;
  SList then, otherwise;
  Flow exec(Frame& f) const override {
    return truth(cond->eval(f)) ? run_list(then, f) : run_list(otherwise, f);
  }
};

struct ForS final : SNode {
  T vars;
  // When this is not negative the value goes straight to the slot and vars is not used. It stays
  // -1 for a captured variable, a global or an unpacking pattern.
  int local_slot = -1;  // a plain local loop variable
  X x;
  SList body;
  Flow exec(Frame& f) const override {
    Value seq = x->eval(f);
    Flow result = Flow::Next;
    try {
      for_each(f.th, seq, [&](const Value& v) {
        // Counted for each pass, so a loop with an empty body still reaches the step, time and
        // cancel checks.
        f.th.tick();
        if (local_slot >= 0) {
          f.locals[local_slot] = v;
        } else {
          vars->assign(f, v);
        }
        const Flow fl = run_list(body, f);
        // The callback's false ends for_each. After a break the result stays Next, so execution
        // goes on after the loop; a return must be remembered in result to travel further up.
        // Continue and Next both fall to the true below.
        if (fl == Flow::Break) return false;
        if (fl == Flow::Return) {
          result = Flow::Return;
          return false;
        }
        return true;
      });
    } catch (EvalError& e) {
      rethrow_at(e, pos);
    }
    return result;
  }
};

struct ReturnS final : SNode {
  X result;
  Flow exec(Frame& f) const override {
    // A bare return stores the default Value, the same result as running off the end of the body.
    f.ret = result ? result->eval(f) : Value();
    return Flow::Return;
  }
};

// Serves break, continue and pass alike. Pass is the one with Flow::Next, which run_list simply
// steps over.
struct BranchS final : SNode {
  Flow flow;
  Flow exec(Frame&) const override { return flow; }
};

struct DefS final : SNode {
  X make;
  T target;
  Flow exec(Frame& f) const override {
    // The function object exists, with its defaults and cells, before its name is assigned.
    target->assign(f, make->eval(f));
    return Flow::Next;
  }
};

// Fetches another module through the application's loader and copies the requested names into this
// module's global slots.
struct LoadS final : SNode {
  std::string module;
  std::vector<std::pair<std::string, int>> names;  // remote name, global index
  std::vector<Position> positions;
  Flow exec(Frame& f) const override {
    Loader* loader = f.th.options.loader;
    FrozenModule m;
    try {
      if (loader == nullptr)
        throw_error(ErrorKind::Load, "load not implemented by this application");
      try {
        m = loader->load(module);
      } catch (EvalError&) {
        throw;
      } catch (const std::exception& ex) {
        EvalError e;
        e.kind = ErrorKind::Load;
        e.message = "cannot load " + module + ": " + ex.what();
        e.cause = std::current_exception();
        throw e;
      }
    } catch (EvalError& e) {
      rethrow_at(e, pos);
    }
    // The loaded values belong to the other module's state, so this heap has to hold that state
    // for as long as the values may be used here. It is done before the first value is copied.
    f.th.heap.keep_alive(frozen_state(m));
    // Names are bound in order, so those before a missing one are already set when the error is
    // thrown.
    for (size_t i = 0; i < names.size(); ++i) {
      auto v = m.get(names[i].first);
      if (!v) {
        std::string msg = "load: name " + names[i].first + " not found in module " + module;
        const std::string hint = did_you_mean(names[i].first, m.names());
        if (!hint.empty()) msg += " (did you mean " + hint + "?)";
        EvalError e;
        e.kind = ErrorKind::Load;
        e.message = msg;
        // Points at the missing name and not at the load statement, which matters when one
        // statement loads many names.
        e.current = positions[i];
        e.has_current = true;
        throw e;
      }
      f.mod.globals[size_t(names[i].second)] = std::move(*v);
    }
    return Flow::Next;
  }
  static std::shared_ptr<const void> frozen_state(const FrozenModule& m);
};

// ---------------------------------------------------------------- the compiler

class Compiler {
 public:
  // Translates one resolved file for one module. The nodes keep pointers into the syntax tree, to
  // variable names and FunctionInfo, so the File must live as long as the code.
  Compiler(ModuleState& m, const File& file) : mod_(m), file_(file) {}

  // Compiles the statements of the file as the body of a parameterless piece of code. Functions
  // met on the way are added to the module's code list by function(); the top level itself is
  // returned for exec_file to add.
  std::unique_ptr<FuncCode> toplevel() {
    auto code = std::make_unique<FuncCode>();
    code->name = "<toplevel>";
    code->module = file_.module;
    code->info = &file_.toplevel;
    code->is_cell.assign(size_t(file_.toplevel.num_locals), false);
    for (int c : file_.toplevel.cells) code->is_cell[size_t(c)] = true;
    cells_.push_back(&code->is_cell);
    for (auto& s : file_.stmts) code->body.push_back(stmt(*s));
    cells_.pop_back();
    // the value of a final expression statement is the module's result
    if (!file_.stmts.empty() && file_.stmts.back()->kind == Kind::ExprStmt) {
      // The cast relies on the body having one node per statement in the same order, and on
      // stmt_inner making an ExprS for an ExprStmt.
      static_cast<ExprS&>(*code->body.back()).keep = true;
    }
    return code;
  }

 private:
  // Looks at the innermost function being compiled, the top of cells_. A slot number means nothing
  // without knowing which function it belongs to.
  bool is_cell(int slot) const { return (*cells_.back())[size_t(slot)]; }

  // Turns a resolved name into the node for its scope. Scopes are settled before this point, so no
  // lookup by name is left for run time.
  X ident(const Ident& id) {
    switch (id.binding.scope) {
      case Scope::Local:
        if (is_cell(id.binding.index)) {
          auto n = std::make_unique<CellX>();
          n->slot = id.binding.index;
          n->name = &id.name;
          n->pos = id.pos;
          return n;
        } else {
          auto n = std::make_unique<LocalX>();
          n->slot = id.binding.index;
          n->name = &id.name;
          n->pos = id.pos;
          return n;
        }
      case Scope::Free: {
        auto n = std::make_unique<FreeX>();
        n->index = id.binding.index;
        n->name = &id.name;
        n->pos = id.pos;
        return n;
      }
      case Scope::Global: {
        auto n = std::make_unique<GlobalX>();
        n->index = id.binding.index;
        n->name = &mod_.global_names[size_t(id.binding.index)];
        n->pos = id.pos;
        return n;
      }
      case Scope::Predeclared:
        // The value is taken now and built into the code, so a later change to the module's
        // predeclared list does not affect code compiled earlier. The index is the name's place in
        // the list that exec_file gave to resolve.
        return constant(mod_.predeclared[size_t(id.binding.index)].second, id.pos);
      case Scope::Universal:
        return constant(universe().members[size_t(id.binding.index)].second, id.pos);
      default: break;
    }
    throw_error(ErrorKind::Resolve, "unresolved name " + id.name);
  }

  X constant(Value v, Position p) {
    auto n = std::make_unique<ConstX>();
    n->v = std::move(v);
    n->pos = p;
    return n;
  }

  // Builds the storing side of an assignment. It mirrors ident() for names: both must come to the
  // same answer about cells, or a write would go to a place the reads do not look at.
  T target(const Expr& e) {
    switch (e.kind) {
      case Kind::Ident: {
        auto& id = static_cast<const Ident&>(e);
        switch (id.binding.scope) {
          case Scope::Local:
            if (is_cell(id.binding.index)) {
              auto t = std::make_unique<CellT>();
              t->slot = id.binding.index;
              return t;
            } else {
              auto t = std::make_unique<LocalT>();
              t->slot = id.binding.index;
              return t;
            }
          case Scope::Free: {
            auto t = std::make_unique<FreeT>();
            t->index = id.binding.index;
            return t;
          }
          case Scope::Global: {
            auto t = std::make_unique<GlobalT>();
            t->index = id.binding.index;
            return t;
          }
          // Predeclared and universal names arrive here. They are constants in the code and have
          // no slot to write to.
          default: throw_error(ErrorKind::Resolve, "cannot assign to " + id.name);
        }
      }
      case Kind::Paren: return target(*static_cast<const ParenExpr&>(e).x);
      case Kind::List:
      case Kind::Tuple: {
        auto t = std::make_unique<UnpackT>();
        t->pos = e.pos;
        const auto& elems = e.kind == Kind::List ? static_cast<const ListExpr&>(e).elems
                                                 : static_cast<const TupleExpr&>(e).elems;
        // Recursion handles nested patterns: for (a, (b, c)) the outer UnpackT gets two parts, the
        // second being another UnpackT with two parts.
        for (auto& x : elems) t->parts.push_back(target(*x));
        return t;
      }
      case Kind::Index: {
        auto& ix = static_cast<const IndexExpr&>(e);
        auto t = std::make_unique<IndexT>();
        t->x = expr(*ix.x);
        t->index = expr(*ix.index);
        t->pos = ix.pos;
        return t;
      }
      case Kind::Dot: {
        auto& d = static_cast<const DotExpr&>(e);
        auto t = std::make_unique<DotT>();
        t->x = expr(*d.x);
        t->name = d.name;
        t->pos = d.pos;
        return t;
      }
      default: throw_error(ErrorKind::Syntax, "cannot assign to expression");
    }
  }

  X expr(const Expr& e) {
    X out = expr_inner(e);
    // Containers and conditionals set no position of their own and get that of the expression
    // here. Operators, calls and attribute reads have set theirs and keep it.
    if (!out->pos.valid()) out->pos = e.pos;
    return out;
  }

  X expr_inner(const Expr& e) {
    switch (e.kind) {
      case Kind::Ident: return ident(static_cast<const Ident&>(e));
      case Kind::IntLit: {
        auto& lit = static_cast<const IntLit&>(e);
        // The parser leaves big empty when the literal fits in small; otherwise big holds the
        // decimal digits and the number is made on the module's heap.
        Value v =
            lit.big.empty() ? Value::integer(lit.small) : int_from_decimal(mod_.heap, lit.big);
        // One object serves every evaluation of this literal, so it is frozen before it can be
        // shared.
        freeze_value(v);
        return constant(std::move(v), e.pos);
      }
      case Kind::FloatLit:
        return constant(Value::real(static_cast<const FloatLit&>(e).value), e.pos);
      case Kind::StringLit: {
        Value v = new_string_value(mod_.heap, static_cast<const StringLit&>(e).value);
        freeze_value(v);
        return constant(std::move(v), e.pos);
      }
      case Kind::List: {
        auto n = std::make_unique<ListX>();
        for (auto& x : static_cast<const ListExpr&>(e).elems) n->elems.push_back(expr(*x));
        return n;
      }
      case Kind::Tuple: {
        auto n = std::make_unique<TupleX>();
        for (auto& x : static_cast<const TupleExpr&>(e).elems) n->elems.push_back(expr(*x));
        return n;
      }
      case Kind::Dict: {
        auto n = std::make_unique<DictX>();
        for (auto& en : static_cast<const DictExpr&>(e).entries)
          n->entries.emplace_back(expr(*en.key), expr(*en.value));
        return n;
      }
      case Kind::Unary: {
        auto& u = static_cast<const UnaryExpr&>(e);
        // fold -literal so that the most negative int literal stays exact
        auto n = std::make_unique<UnaryX>();
        n->op = u.op;
        n->x = expr(*u.x);
        n->pos = u.pos;
        return n;
      }
      case Kind::Binary: return binary(static_cast<const BinaryExpr&>(e));
      case Kind::Call: return call(static_cast<const CallExpr&>(e));
      case Kind::Dot: {
        auto& d = static_cast<const DotExpr&>(e);
        auto n = std::make_unique<DotX>();
        n->x = expr(*d.x);
        n->name = d.name;
        n->pos = d.pos;
        return n;
      }
      case Kind::Index: {
        auto& ix = static_cast<const IndexExpr&>(e);
        auto n = std::make_unique<IndexX>();
        n->x = expr(*ix.x);
        n->index = expr(*ix.index);
        n->pos = ix.pos;
        return n;
      }
      case Kind::Slice: {
        auto& s = static_cast<const SliceExpr&>(e);
        auto n = std::make_unique<SliceX>();
        n->x = expr(*s.x);
        if (s.lo) n->lo = expr(*s.lo);
        if (s.hi) n->hi = expr(*s.hi);
        if (s.step) n->step = expr(*s.step);
        n->pos = s.pos;
        return n;
      }
      case Kind::Comprehension: return comprehension(static_cast<const Comprehension&>(e));
      case Kind::Cond: {
        auto& c = static_cast<const CondExpr&>(e);
        auto n = std::make_unique<CondX>();
        n->cond = expr(*c.cond);
        n->then = expr(*c.then);
        n->otherwise = expr(*c.otherwise);
        return n;
      }
      case Kind::Lambda: {
        auto& l = static_cast<const LambdaExpr&>(e);
        // A lambda has an expression as its body, so the statement list is null and function()
        // compiles the last argument instead.
        return function("lambda", l.pos, l.info, l.params, nullptr, l.body.get());
      }
      // Parentheses leave no node behind; the inner expression is returned with its own position.
      case Kind::Paren: return expr(*static_cast<const ParenExpr&>(e).x);
      default: break;
    }
    throw_error(ErrorKind::Syntax, "unexpected expression");
  }

  // Chooses the cheapest node that keeps the operator's meaning: short-circuit nodes for and and
  // or, integer shortcuts for +, - and comparisons, and the general node for the rest.
  X binary(const BinaryExpr& b) {
    switch (b.op) {
      case BinOp::And: {
        auto n = std::make_unique<AndX>();
        n->x = expr(*b.x);
        n->y = expr(*b.y);
        n->pos = b.pos;
        return n;
      }
      case BinOp::Or: {
        auto n = std::make_unique<OrX>();
        n->x = expr(*b.x);
        n->y = expr(*b.y);
        n->pos = b.pos;
        return n;
      }
      case BinOp::Add: return arith<BinOp::Add>(b);
      case BinOp::Sub: return arith<BinOp::Sub>(b);
      case BinOp::Lt:
      case BinOp::Le:
      case BinOp::Gt:
      case BinOp::Ge:
      case BinOp::Eq:
      case BinOp::Ne: {
        auto n = std::make_unique<CompareX>();
        n->op = b.op;
        n->x = expr(*b.x);
        n->y = expr(*b.y);
        n->pos = b.pos;
        return n;
      }
      default: {
        auto n = std::make_unique<BinaryX>();
        n->op = b.op;
        n->x = expr(*b.x);
        n->y = expr(*b.y);
        n->pos = b.pos;
        return n;
      }
    }
  }

  template <BinOp Op>
  X arith(const BinaryExpr& b) {
    auto n = std::make_unique<ArithX<Op>>();
    n->x = expr(*b.x);
    n->y = expr(*b.y);
    n->pos = b.pos;
    return n;
  }

  // Parentheses around the callee are looked through, so (x.f)(1) is compiled as a method call
  // just like x.f(1).
  X call(const CallExpr& c) {
    auto n = std::make_unique<CallX>();
    n->pos = c.pos;
    const Expr* callee = c.fn.get();
    while (callee->kind == Kind::Paren) callee = static_cast<const ParenExpr*>(callee)->x.get();
    if (callee->kind == Kind::Dot) {
      auto& d = static_cast<const DotExpr&>(*callee);
      // The receiver is kept apart from the name so that eval can call a built-in method without
      // first making a bound-method value.
      n->recv = expr(*d.x);
      n->method = d.name;
      n->string_method = find_method(ObjType::String, d.name);
      n->list_method = find_method(ObjType::List, d.name);
      n->dict_method = find_method(ObjType::Dict, d.name);
    } else {
      n->fn = expr(*c.fn);
    }
    for (auto& a : c.args) {
      // A single named, * or ** argument sends the whole call down the slower path of CallX::eval.
      if (a.kind != ArgKind::Positional) n->simple = false;
      n->args.push_back(ArgX{a.kind, a.name, expr(*a.value)});
    }
    // the same name twice is refused before the call
    std::unordered_set<std::string_view> names;
    for (const auto& a : c.args) {
      // Only names written out in the call can be compared here. In f(a=1, **{"a": 2}) the repeat
      // shows up when the call runs, in bind_args.
      if (a.kind == ArgKind::Named && !names.insert(a.name).second) {
        throw Error(ErrorKind::Syntax, file_.module, a.pos,
                    "keyword argument \"" + a.name + "\" is repeated");
      }
    }
    return n;
  }

  X comprehension(const Comprehension& c) {
    auto n = std::make_unique<ComprehensionX>();
    n->dict = c.dict;
    n->pos = c.pos;
    for (auto& cl : c.clauses) {
      ClauseX x;
      x.is_for = cl.is_for;
      x.x = expr(*cl.x);
      x.pos = cl.pos;
      if (cl.is_for) {
        x.vars = target(*cl.vars);
        // The loop variables that are cells need new CellObj values at each evaluation, since
        // call_function makes cells just once per call.
        collect_cells(*cl.vars, n->cell_slots);
      }
      n->clauses.push_back(std::move(x));
    }
    if (c.dict) {
      n->key = expr(*c.key);
      n->value = expr(*c.value);
    } else {
      n->body = expr(*c.body);
    }
    return n;
  }

  // Walks a loop target in the same shape as target(), through parentheses and nested lists or
  // tuples, and notes the slots that are cells. Index and attribute targets declare no variable
  // and are passed over.
  void collect_cells(const Expr& e, std::vector<int>& out) {
    switch (e.kind) {
      case Kind::Ident: {
        auto& id = static_cast<const Ident&>(e);
        if (id.binding.scope == Scope::Local && is_cell(id.binding.index))
          out.push_back(id.binding.index);
        break;
      }
      case Kind::Paren: collect_cells(*static_cast<const ParenExpr&>(e).x, out); break;
      case Kind::List:
        for (auto& x : static_cast<const ListExpr&>(e).elems) collect_cells(*x, out);
        break;
      case Kind::Tuple:
        for (auto& x : static_cast<const TupleExpr&>(e).elems) collect_cells(*x, out);
        break;
      default: break;
    }
  }

  X function(const std::string& name, Position pos, const FunctionInfo& info,
             const std::vector<Param>& params, const Body* body, const Expr* lambda_body) {
    auto make = std::make_unique<MakeFunctionX>();
    make->pos = pos;
    // defaults are evaluated in the enclosing scope, when the def runs
    for (auto& p : params) {
      // Required and optional parameters add one entry each, and * and ** parameters none, so
      // defaults, param_names and the parameter slots share one index. The expressions are
      // compiled before cells_ is pushed because they belong to the enclosing scope.
      if (p.kind == ParamKind::Required) make->defaults.push_back(nullptr);
      if (p.kind == ParamKind::Optional) make->defaults.push_back(expr(*p.default_value));
    }
    // keyword-only parameters follow the positional ones in slot order already
    make->freevars = info.freevars;
    auto code = std::make_unique<FuncCode>();
    code->name = name;
    code->module = file_.module;
    code->pos = pos;
    code->info = &info;
    for (auto& p : params) {
      if (p.kind == ParamKind::Required || p.kind == ParamKind::Optional)
        code->param_names.push_back(p.name);
    }
    code->is_cell.assign(size_t(info.num_locals), false);
    for (int c : info.cells) code->is_cell[size_t(c)] = true;
    // From here until the pop, is_cell answers for the new function. The table lives in the
    // heap-allocated FuncCode, so its address survives nested functions being compiled and the
    // later move into the module.
    cells_.push_back(&code->is_cell);
    if (body != nullptr) {
      for (auto& s : *body) code->body.push_back(stmt(*s));
    } else {
      code->lambda_body = expr(*lambda_body);
    }
    cells_.pop_back();
    // The plain pointer is taken before ownership moves to the module. Moving the unique_ptr does
    // not move the FuncCode, so the pointer stays good.
    make->code = code.get();
    mod_.code.push_back(std::move(code));
    return make;
  }

  S stmt(const Stmt& s) {
    S out = stmt_inner(s);
    out->pos = s.pos;
    return out;
  }

  SList block(const Body& b) {
    SList out;
    for (auto& s : b) out.push_back(stmt(*s));
    return out;
  }

  S stmt_inner(const Stmt& s) {
    switch (s.kind) {
      case Kind::ExprStmt: {
        auto n = std::make_unique<ExprS>();
        n->x = expr(*static_cast<const ExprStmt&>(s).x);
        return n;
      }
      case Kind::Assign: {
        auto& a = static_cast<const AssignStmt&>(s);
        if (a.augmented) return aug_assign(a);
        if (a.lhs->kind == Kind::Ident) {
          auto& id = static_cast<const Ident&>(*a.lhs);
          // A captured local must go through its cell, so it falls to the general AssignS with a
          // CellT.
          if (id.binding.scope == Scope::Local && !is_cell(id.binding.index)) {
            auto n = std::make_unique<LocalAssignS>();
            n->slot = id.binding.index;
            n->rhs = expr(*a.rhs);
            return n;
          }
        }
        auto n = std::make_unique<AssignS>();
        n->rhs = expr(*a.rhs);
        n->target = target(*a.lhs);
        return n;
      }
      case Kind::Def: {
        auto& d = static_cast<const DefStmt&>(s);
        auto n = std::make_unique<DefS>();
        n->make = function(d.name, d.pos, d.info, d.params, &d.body, nullptr);
        // The def's name is stored as text and binding, not as an Ident, so one is made up to
        // reuse target(). It may be temporary because the nodes for names copy the slot number and
        // keep no pointer to the Ident.
        Ident tmp(d.name_pos, d.name);
        tmp.binding = d.binding;
        n->target = target(tmp);
        return n;
      }
      case Kind::If: {
        auto& i = static_cast<const IfStmt&>(s);
        auto n = std::make_unique<IfS>();
        n->cond = expr(*i.cond);
        n->then = block(i.then);
        n->otherwise = block(i.otherwise);
        return n;
      }
      case Kind::For: {
        auto& fs = static_cast<const ForStmt&>(s);
        auto n = std::make_unique<ForS>();
        n->x = expr(*fs.x);
        if (fs.vars->kind == Kind::Ident) {
          auto& id = static_cast<const Ident&>(*fs.vars);
          if (id.binding.scope == Scope::Local && !is_cell(id.binding.index))
            n->local_slot = id.binding.index;
        }
        // Built even when local_slot is set; ForS then simply does not use it.
        n->vars = target(*fs.vars);
        n->body = block(fs.body);
        return n;
      }
      case Kind::Return: {
        auto n = std::make_unique<ReturnS>();
        auto& r = static_cast<const ReturnStmt&>(s);
        if (r.result) n->result = expr(*r.result);
        return n;
      }
      case Kind::Break: {
        auto n = std::make_unique<BranchS>();
        n->flow = Flow::Break;
        return n;
      }
      case Kind::Continue: {
        auto n = std::make_unique<BranchS>();
        n->flow = Flow::Continue;
        return n;
      }
      case Kind::Pass: {
        auto n = std::make_unique<BranchS>();
        n->flow = Flow::Next;
        return n;
      }
      case Kind::Load: {
        auto& l = static_cast<const LoadStmt&>(s);
        auto n = std::make_unique<LoadS>();
        n->module = l.module;
        for (auto& b : l.names) {
          // The index has already been changed to the module's numbering by exec_file, so LoadS
          // can write straight into the globals. Names and positions are filled side by side and
          // share an index.
          n->names.emplace_back(b.remote, b.binding.index);
          n->positions.push_back(b.pos);
        }
        return n;
      }
      default: break;
    }
    throw_error(ErrorKind::Syntax, "unexpected statement");
  }

  S aug_assign(const AssignStmt& a) {
    auto n = std::make_unique<AugAssignS>();
    n->op = a.op;
    n->rhs = expr(*a.rhs);
    switch (a.lhs->kind) {
      case Kind::Ident:
        // A plain name needs both a reading and a writing node. Evaluating a name has no side
        // effects, so nothing has to be saved between the two.
        n->read = expr(*a.lhs);
        n->write = target(*a.lhs);
        break;
      case Kind::Index: {
        auto& ix = static_cast<const IndexExpr&>(*a.lhs);
        n->container = expr(*ix.x);
        n->index = expr(*ix.index);
        break;
      }
      default: {
        auto& d = static_cast<const DotExpr&>(*a.lhs);
        n->object = expr(*d.x);
        n->attr = d.name;
        break;
      }
    }
    return n;
  }

  ModuleState& mod_;
  const File& file_;
  // One entry per function being compiled, innermost last, with the top level at the bottom.
  std::vector<const std::vector<bool>*> cells_;
};

// The order must be that of universe().members: the resolver numbers universal names by this list,
// and ident() uses the number to pick the member.
std::vector<std::string> universe_names() {
  std::vector<std::string> names;
  for (auto& m : universe().members) names.push_back(m.first);
  return names;
}

// ---------------------------------------------------------------- argument binding

std::string plural(size_t n, const char* word) {
  // Gives "1 argument" but "0 arguments" and "2 arguments".
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// Fills the parameter slots for a call, or throws. Slots hold the positional parameters, then the
// keyword-only ones, then *args, then **kwargs. For def f(a, b=2, *args, c, **kw), the call f(1,
// 5, 6, c=7, d=8) gives np 3 and npos_params 2: slots 0 to 2 become 1, 5 and 7, slot 3 the tuple
// (6,) and slot 4 the dict with d.
void bind_args(Thread& th, const FunctionObj& fn, const CallArgs& args, Value* slots) {
  const FuncCode& code = *fn.code;
  const FunctionInfo& info = *code.info;
  const size_t np = size_t(info.num_params);
  const size_t npos_params = np - size_t(info.num_kwonly);
  const size_t n = args.positional.size();
  // The unbound mark means "not given yet". The steps below use it to detect a parameter given
  // twice and one that still needs its default.
  for (size_t i = 0; i < np; ++i) slots[i] = Value::unbound();
  // positional
  const size_t take = std::min(n, npos_params);
  for (size_t i = 0; i < take; ++i) slots[i] = args.positional[i];
  size_t next = np;
  if (info.has_varargs) {
    th.work_items(n - take);
    std::vector<Value> extra;
    for (size_t i = take; i < n; ++i) extra.push_back(args.positional[i]);
    // Made even when there is nothing left over, so the parameter is then an empty tuple and not
    // unbound.
    slots[next++] = new_tuple_value(th.heap, std::move(extra));
  } else if (n > npos_params) {
    // A function with one positional parameter called with two reports "accepts at most 1
    // positional argument (2 given)". Keyword-only parameters are not counted.
    throw_error("function " + code.name + " accepts " +
                (npos_params == 0 ? std::string("no positional arguments")
                                  : "at most " + plural(npos_params, "positional argument")) +
                " (" + std::to_string(n) + " given)");
  }
  DictObj* kwargs = nullptr;
  if (info.has_kwargs) {
    kwargs = new DictObj(th.heap);
    slots[next++] = Value::object(kwargs);
  }
  // named: each looked up among the parameters, or made a key of **kwargs
  th.work_steps(args.named.size() * (np / 2 + (kwargs != nullptr ? 10 : 0)));
  for (auto& a : args.named) {
    size_t k = 0;
    while (k < np && code.param_names[k] != a.name) ++k;
    if (k < np) {
      // Filled already, by position or by an earlier named argument: f(1, a=2) fails here when a
      // is the first parameter.
      if (!slots[k].is_unbound()) {
        throw_error("function " + code.name + " got multiple values for parameter \"" +
                    std::string(a.name) + "\"");
      }
      slots[k] = a.value;
      continue;
    }
    // With no **kwargs to take it, an unknown name is an error; the parameter names are searched
    // for a similar one to suggest.
    if (kwargs == nullptr) {
      std::string msg = "function " + code.name + " got an unexpected keyword argument \"" +
                        std::string(a.name) + "\"";
      const std::string hint = did_you_mean(a.name, code.param_names);
      if (!hint.empty()) msg += " (did you mean " + hint + "?)";
      throw_error(msg);
    }
    th.work_bytes(a.name.size());
    Value key = new_string_value(th.heap, std::string(a.name));
    // Two arguments of the same name can still meet here, one written out and one from a ** dict.
    // Without the test the later would silently replace the earlier.
    if (kwargs->find(th, key) >= 0) {
      throw_error("function " + code.name + " got multiple values for parameter \"" +
                  std::string(a.name) + "\"");
    }
    kwargs->set(th, key, a.value);
  }
  // defaults and missing
  std::vector<std::string> missing;
  // Defaults go in last, so they fill only what the caller left out. The loop also covers
  // keyword-only parameters and gathers the missing ones, so that one error can name them
  // together, as in "missing 2 arguments (a, b)".
  for (size_t i = 0; i < np; ++i) {
    if (!slots[i].is_unbound()) continue;
    if (!fn.defaults[i].is_unbound()) {
      slots[i] = fn.defaults[i];
    } else {
      missing.push_back(code.param_names[i]);
    }
  }
  if (!missing.empty()) {
    std::string names;
    for (size_t i = 0; i < missing.size(); ++i) names += (i ? ", " : "") + missing[i];
    throw_error("function " + code.name + " missing " + plural(missing.size(), "argument") + " (" +
                names + ")");
  }
}

}  // namespace

std::shared_ptr<const void> LoadS::frozen_state(const FrozenModule& m) {
  return frozen_module_state(m);
}

// Runs a function: it counts the call, sets up the slots, binds the arguments, wraps captured
// variables in cells and then executes the body. The arguments are copied into the callee's own
// slots.
Value call_function(Thread& th, FunctionObj& fn, const CallArgs& args) {
  const FuncCode& code = *fn.code;
  th.tick();
  // Comes before the guard is made: if enter throws, nothing was pushed and leave must not run.
  // Such an error is also outside the try below, so no frame for this function is added to the
  // trace.
  th.enter(&code);
  // Takes the function off the call stack on return and on throw alike.
  struct Leave {
    Thread& th;
    ~Leave() { th.leave(); }
  } leave{th};
  const size_t nlocals = size_t(code.info->num_locals);
  // Up to 16 local slots need no allocation. The vector gets its final size at once, so the
  // pointer into it stays valid for the whole call.
  Value buf[16];
  std::vector<Value> big;
  Value* locals = buf;
  if (nlocals > 16) {
    big.resize(nlocals);
    locals = big.data();
  }
  Frame f{th, locals, &fn, *fn.module, Value()};
  try {
    const FunctionInfo& info = *code.info;
    const size_t given = args.positional.size();
    const size_t declared = size_t(info.num_params);
    // positional arguments only, the parameters after them all with defaults: no binder needed
    bool bound = false;
    // Shortcut for the common call. For def f(a, b=2), f(1) qualifies and takes b from the
    // defaults; f() does not, since a has no default, and goes to bind_args, which raises the
    // error.
    if (args.named.empty() && !info.has_varargs && !info.has_kwargs && info.num_kwonly == 0 &&
        given <= declared) {
      bound = true;
      for (size_t i = given; i < declared && bound; ++i) bound = !fn.defaults[i].is_unbound();
      if (bound) {
        for (size_t i = 0; i < given; ++i) locals[i] = args.positional[i];
        for (size_t i = given; i < declared; ++i) locals[i] = fn.defaults[i];
      }
    }
    if (!bound) bind_args(th, fn, args, locals);
    const size_t nparams = size_t(info.num_params) + info.has_varargs + info.has_kwargs;
    // The remaining slots are marked explicitly because a default Value is not unbound; without
    // this, reading a local before its assignment would yield a value in place of an error.
    for (size_t i = nparams; i < nlocals; ++i) locals[i] = Value::unbound();
    // Must follow binding, which writes plain values into the slots. A captured parameter's value,
    // *args and **kwargs included, moves into its new cell, and the cell then takes the slot.
    for (int c : info.cells) {
      auto* cell = new CellObj(th.heap);
      Value cv = Value::object(cell);
      if (size_t(c) < nparams) cell->v = std::move(locals[c]);
      locals[c] = std::move(cv);
    }
    if (code.lambda_body) {
      f.ret = code.lambda_body->eval(f);
    } else {
      // The returned Flow is not needed: whether the body returned or ran to its end, the result
      // is in f.ret.
      run_list(code.body, f);
    }
  } catch (EvalError& e) {
    e.frames.push_back(StackFrame{code.name, code.module, e.current});
    e.has_current = false;
    e.current = Position{};
    throw;
  }
  return std::move(f.ret);
}

// Resolves, compiles and runs one file in the thread's module. It may be called repeatedly for the
// same module: names known from earlier files keep their slots and values.
Value exec_file(Thread& th, std::unique_ptr<syntax::File> file) {
  ModuleState& m = th.module;
  std::vector<std::string> predeclared;
  for (auto& p : m.predeclared) predeclared.push_back(p.first);
  resolve(*file, m.global_names, predeclared, universe_names());
  // the module's globals grow to hold the file's names
  for (auto& name : file->globals) {
    // New names are appended and existing slots keep their numbers, so code compiled earlier stays
    // right. Names and values grow together and share an index.
    if (m.global_index(name) < 0) {
      m.global_names.push_back(name);
      m.globals.push_back(Value::unbound());
    }
  }
  // re-number the file's global bindings to the module's slots
  std::vector<int> remap;
  // Translates the file's numbering into the module's. With module globals x, y and file globals
  // y, z, the name z is appended as slot 2 and remap is 1, 2, so the file's index 0 becomes slot
  // 1.
  for (auto& name : file->globals) remap.push_back(m.global_index(name));
  syntax::walk(*file, [&](const Node& n) {
    if (n.kind == Kind::Ident) {
      // The walk hands out const nodes, but the file itself is owned here and not const, so it may
      // be changed. This has to be finished before compiling, which copies the numbers into the
      // nodes.
      auto& id = const_cast<Ident&>(static_cast<const Ident&>(n));
      if (id.binding.scope == Scope::Global) id.binding.index = remap[size_t(id.binding.index)];
    } else if (n.kind == Kind::Def) {
      // A def's name and the names of a load are kept in the statement and not as Ident nodes, so
      // they need their own cases.
      auto& d = const_cast<DefStmt&>(static_cast<const DefStmt&>(n));
      if (d.binding.scope == Scope::Global) d.binding.index = remap[size_t(d.binding.index)];
    } else if (n.kind == Kind::Load) {
      auto& l = const_cast<LoadStmt&>(static_cast<const LoadStmt&>(n));
      for (auto& b : l.names) b.binding.index = remap[size_t(b.binding.index)];
    }
    return true;
  });
  Compiler c(m, *file);
  std::unique_ptr<FuncCode> top = c.toplevel();
  const FuncCode* code = top.get();
  // Code and syntax tree go to the module before anything runs, because functions made by the file
  // point into both and may outlive this call, even one that ends in an error.
  m.code.push_back(std::move(top));
  m.files.push_back(std::move(file));

  const size_t nlocals = size_t(code->info->num_locals);
  std::vector<Value> locals(nlocals, Value::unbound());
  // The top level has no parameters, so its cells are made without moving a value into them.
  for (int cl : code->info->cells) locals[size_t(cl)] = Value::object(new CellObj(m.heap));
  Frame f{th, locals.data(), nullptr, m, Value()};
  try {
    run_list(code->body, f);
  } catch (EvalError& e) {
    e.frames.push_back(StackFrame{"<toplevel>", code->module, e.current});
    throw;
  }
  return std::move(f.ret);
}

// ---------------------------------------------------------------- thread

Thread::Thread(ModuleState& m, const EvalOptions& o) : module(m), heap(m.heap), options(o) {
  // The step count at which the limits are next looked at: 1024, or the step budget if that is
  // smaller. A budget of 0 means none.
  next_check_ = 1024;
  if (o.limits.max_steps != 0 && o.limits.max_steps < next_check_) next_check_ = o.limits.max_steps;
  // The clock is read only when there is a time limit and the application has not supplied its own
  // measure of elapsed time.
  if (o.limits.max_time.count() > 0 && !o.elapsed) started_ = std::chrono::steady_clock::now();
}

// Tests cancellation, step budget and time in that order and then sets the next check, so that the
// clock and the atomic flag are not read at each step.
void Thread::slow_tick() {
  // Relaxed order is enough because the flag alone is read and no other data depends on it.
  if (options.cancel != nullptr && options.cancel->load(std::memory_order_relaxed)) {
    throw_error(ErrorKind::Cancelled, "evaluation cancelled");
  }
  if (options.limits.max_steps != 0 && steps_ >= options.limits.max_steps) {
    throw_error(ErrorKind::Budget,
                "step budget of " + std::to_string(options.limits.max_steps) + " steps exhausted");
  }
  if (options.limits.max_time.count() > 0) {
    const std::chrono::nanoseconds taken =
        options.elapsed ? options.elapsed() : std::chrono::steady_clock::now() - started_;
    if (taken >= options.limits.max_time) out_of_time();
  }
  // Moves the check 1024 steps on, without wrapping round near the top of the 64-bit range. The
  // cap after it makes the budget exact: with 1500 steps, the check at 1024 sets the next one to
  // 1500 and not 2048.
  next_check_ = steps_ >= UINT64_MAX - 1024 ? UINT64_MAX : steps_ + 1024;
  if (options.limits.max_steps != 0 && next_check_ > options.limits.max_steps)
    next_check_ = options.limits.max_steps;
}

void Thread::out_of_time() const {
  using std::chrono::milliseconds;
  const int64_t ms = options.limits.max_time.count();
  auto counted = [](int64_t n, const char* unit) {
    return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
  };
  // Uses the largest unit that divides the limit evenly: 120000 gives "2 minutes", 90000 gives "90
  // seconds" and 1500 gives "1500 ms".
  const std::string limit = ms % 60000 == 0  ? counted(ms / 60000, "minute")
                            : ms % 1000 == 0 ? counted(ms / 1000, "second")
                                             : std::to_string(ms) + " ms";
  throw_error(ErrorKind::Time, "time limit of " + limit + " exhausted");
}

void Thread::enter(const FuncCode* code) {
  // Checked before the push, so with a limit of 3 three calls may be active and the fourth fails.
  if (int(stack_.size()) >= options.limits.max_call_depth) {
    throw_error(ErrorKind::Depth, "maximum recursion depth exceeded: more than " +
                                      std::to_string(options.limits.max_call_depth) +
                                      " calls active");
  }
  if (!options.allow_recursion) {
    // Compares code and not function objects, so two closures made from the same def count as the
    // same function, and a cycle through other functions is found as well.
    for (const FuncCode* c : stack_) {
      if (c == code)
        throw_error(ErrorKind::Depth, "function " + code->name + " called recursively");
    }
  }
  // Comes last, so a refused call leaves the stack as it was.
  stack_.push_back(code);
}

}  // namespace norva::starlark
