// The resolver: binds every name of a file to a local, cell, free, global, predeclared or
// universal variable, and reports names that resolve to nothing before anything runs.
#include "norva-starlark/src/resolve.hpp"

#include <unordered_map>

namespace norva::starlark {

using namespace syntax;

namespace {

// Declared ahead because a Block points at its function while an FnScope holds its outermost Block
// by value, so Block has to be complete first.
struct FnScope;

// One level of names inside a function: the function body, or a comprehension nested in it. The
// parent chain stops at the function boundary; lookup crosses that boundary through
// FnScope::def_block instead, since a name found there has to be captured.
struct Block {
  Block* parent = nullptr;  // enclosing block of the same function, or null
  FnScope* fn = nullptr;
  std::unordered_map<std::string, int> names;  // name -> local index
};

// Working state for one function while its body is walked; what must outlast the walk goes into
// `info`. Scopes live on the C++ stack and point at their enclosing ones, so these pointers hold
// only during the nested calls.
struct FnScope {
  FunctionInfo* info = nullptr;
  FnScope* parent = nullptr;   // enclosing function, null for the top level
  Block* def_block = nullptr;  // block of the enclosing function where this one is defined
  Block body;
  // Name -> position in info->freevars, so that a second use of a captured name reuses its slot.
  std::unordered_map<std::string, int> free_index;
  // Parallel to the local indices. A nested function sets an entry when it captures that local,
  // and finish() turns the set entries into info->cells.
  std::vector<bool> is_cell;
};

// Works in two passes at each level: first the names bound by a body are collected, then its
// statements are walked and each identifier is looked up. Collecting first lets a function use a
// global, or a local of its enclosing function, that is bound further down. Nested functions are
// resolved in place, while the scopes around them are still open.
class Resolver {
 public:
  Resolver(File& file, const std::vector<std::string>& predeclared,
           const std::vector<std::string>& universal)
      : file_(file), predeclared_(predeclared), universal_(universal) {}

  void run(const std::vector<std::string>& existing) {
    // Earlier globals are numbered first and in the given order: starting from an empty `globals`,
    // existing[i] gets index i. Their invalid Position marks them as bound by an earlier
    // evaluation.
    for (auto& name : existing) {
      global_index_[name] = int(file_.globals.size());
      file_.globals.push_back(name);
      global_pos_.push_back(Position{});
    }
    // top-level bindings are globals
    for (auto& s : file_.stmts) collect_globals(*s);
    FnScope top;
    top.info = &file_.toplevel;
    top.body.fn = &top;
    // Must be set before the walk: lookup, bind_target and stmt compare against it to recognise
    // the top level, which has no def_block to continue from.
    top_ = &top;
    for (auto& s : file_.stmts) stmt(*s, top.body);
    finish(top);
  }

 private:
  [[noreturn]] void error(Position p, std::string msg) {
    throw Error(ErrorKind::Resolve, file_.module, p, std::move(msg));
  }

  // Gives a new global the next index, keeping global_index_, file_.globals and global_pos_ in
  // step. A repeated name keeps its first index and position where the dialect allows rebinding,
  // and is an error otherwise.
  void bind_global(const std::string& name, Position p) {
    auto it = global_index_.find(name);
    if (it != global_index_.end()) {
      if (!file_.dialect.allow_global_reassign) {
        const Position first = global_pos_[size_t(it->second)];
        if (!first.valid())
          error(p, "cannot reassign global " + name + " declared by an earlier evaluation");
        error(p, "cannot reassign global " + name + " declared at " + file_.module + ":" +
                     std::to_string(first.line) + ":" + std::to_string(first.col));
      }
      return;
    }
    global_index_[name] = int(file_.globals.size());
    file_.globals.push_back(name);
    global_pos_.push_back(p);
  }

  void collect_target_globals(const Expr& e) {
    switch (e.kind) {
      case Kind::Ident: bind_global(static_cast<const Ident&>(e).name, e.pos); break;
      case Kind::Paren: collect_target_globals(*static_cast<const ParenExpr&>(e).x); break;
      case Kind::List:
        for (auto& x : static_cast<const ListExpr&>(e).elems) collect_target_globals(*x);
        break;
      case Kind::Tuple:
        for (auto& x : static_cast<const TupleExpr&>(e).elems) collect_target_globals(*x);
        break;
      default: break;
    }
  }

  void collect_globals(Stmt& s) {
    switch (s.kind) {
      case Kind::Assign: {
        auto& a = static_cast<AssignStmt&>(s);
        // `x += 1` counts as a binding of x, so after `x = 1` it is an error when globals may not
        // be reassigned. `a[i] += 1` binds no name.
        if (a.augmented) {
          if (a.lhs->kind == Kind::Ident) {
            const auto& name = static_cast<Ident&>(*a.lhs).name;
            if (!global_index_.count(name))
              bind_global(name, a.lhs->pos);
            else if (!file_.dialect.allow_global_reassign)
              bind_global(name, a.lhs->pos);
          }
        } else {
          collect_target_globals(*a.lhs);
        }
        break;
      }
      case Kind::Def:
        bind_global(static_cast<DefStmt&>(s).name, static_cast<DefStmt&>(s).name_pos);
        break;
      case Kind::Load:
        for (auto& b : static_cast<LoadStmt&>(s).names) bind_global(b.local, b.pos);
        break;
      case Kind::For: {
        auto& f = static_cast<ForStmt&>(s);
        collect_target_globals(*f.vars);
        for (auto& x : f.body) collect_globals(*x);
        break;
      }
      // Both branches are collected whatever the condition, so `x` assigned in `then` and again in
      // `otherwise` is bound twice, which a dialect without reassignment rejects.
      case Kind::If: {
        auto& i = static_cast<IfStmt&>(s);
        for (auto& x : i.then) collect_globals(*x);
        for (auto& x : i.otherwise) collect_globals(*x);
        break;
      }
      default: break;
    }
  }

  // ---- locals of a function body

  int new_local(FnScope& fn, Block& b, const std::string& name) {
    auto it = b.names.find(name);
    if (it != b.names.end()) return it->second;
    const int i = fn.info->num_locals++;
    fn.info->local_names.push_back(name);
    fn.is_cell.push_back(false);
    b.names[name] = i;
    return i;
  }

  void collect_target_locals(FnScope& fn, const Expr& e) {
    switch (e.kind) {
      case Kind::Ident: new_local(fn, fn.body, static_cast<const Ident&>(e).name); break;
      case Kind::Paren: collect_target_locals(fn, *static_cast<const ParenExpr&>(e).x); break;
      case Kind::List:
        for (auto& x : static_cast<const ListExpr&>(e).elems) collect_target_locals(fn, *x);
        break;
      case Kind::Tuple:
        for (auto& x : static_cast<const TupleExpr&>(e).elems) collect_target_locals(fn, *x);
        break;
      default: break;
    }
  }

  // Declares the names bound anywhere in a function body, before any of it is resolved. In `y = x`
  // followed by `x = 2`, the first x is therefore already the local, not a global x. Loop and
  // branch bodies share the function's block; the body of a nested def is not entered, only its
  // name is bound.
  void collect_locals(FnScope& fn, const Body& body) {
    for (auto& s : body) {
      switch (s->kind) {
        case Kind::Assign: {
          auto& a = static_cast<AssignStmt&>(*s);
          if (!a.augmented || a.lhs->kind == Kind::Ident) collect_target_locals(fn, *a.lhs);
          break;
        }
        case Kind::Def: new_local(fn, fn.body, static_cast<DefStmt&>(*s).name); break;
        case Kind::For: {
          auto& f = static_cast<ForStmt&>(*s);
          collect_target_locals(fn, *f.vars);
          collect_locals(fn, f.body);
          break;
        }
        case Kind::If: {
          auto& i = static_cast<IfStmt&>(*s);
          collect_locals(fn, i.then);
          collect_locals(fn, i.otherwise);
          break;
        }
        default: break;
      }
    }
  }

  // Lays out the parameters as the first locals: named ones, then *args, then **kwargs, whatever
  // their order in the source. For `def f(a, *args, b, **kw)` the slots are a=0, b=1, args=2,
  // kw=3, with num_params 2 and num_kwonly 1. It has to run before collect_locals, which would
  // otherwise take the low slots.
  void declare_params(FnScope& fn, std::vector<Param>& params, Block& enclosing) {
    FunctionInfo& info = *fn.info;
    bool after_star = false;
    std::vector<const Param*> named, star, starstar;
    for (auto& p : params) {
      // Defaults resolve in the enclosing block, so they cannot see the function's own parameters,
      // and a comprehension inside one takes its slots from the enclosing function.
      if (p.default_value) expr(*p.default_value, enclosing);
      switch (p.kind) {
        case ParamKind::Required:
        case ParamKind::Optional:
          named.push_back(&p);
          if (after_star) ++info.num_kwonly;
          break;
        case ParamKind::Star:
          after_star = true;
          // A bare `*` has an empty name: it makes the following parameters keyword-only but takes
          // no slot and leaves has_varargs alone.
          if (!p.name.empty()) star.push_back(&p);
          break;
        case ParamKind::StarStar: starstar.push_back(&p); break;
      }
    }
    for (auto* p : named) {
      if (fn.body.names.count(p->name)) error(p->pos, "duplicate parameter: " + p->name);
      new_local(fn, fn.body, p->name);
    }
    info.num_params = int(named.size());
    for (auto* p : star) {
      if (fn.body.names.count(p->name)) error(p->pos, "duplicate parameter: " + p->name);
      new_local(fn, fn.body, p->name);
      info.has_varargs = true;
    }
    for (auto* p : starstar) {
      if (fn.body.names.count(p->name)) error(p->pos, "duplicate parameter: " + p->name);
      new_local(fn, fn.body, p->name);
      info.has_kwargs = true;
    }
  }

  // Resolves a def (`body` set) or a lambda (`body` null, `lambda_body` set) defined in block
  // `enclosing`.
  void function(FunctionInfo& info, std::vector<Param>& params, Block& enclosing, const Body* body,
                Expr* lambda_body) {
    FnScope fn;
    fn.info = &info;
    fn.parent = enclosing.fn;
    fn.def_block = &enclosing;
    fn.body.fn = &fn;
    declare_params(fn, params, enclosing);
    if (body != nullptr) {
      collect_locals(fn, *body);
      for (auto& s : *body) stmt(*s, fn.body);
    } else {
      expr(*lambda_body, fn.body);
    }
    // Has to come after the walk, since nested functions mark captured locals while the body is
    // being resolved.
    finish(fn);
  }

  // Lists the captured locals in ascending slot order. Uses of such a local keep Scope::Local,
  // including those resolved before the capture was seen; `cells` is where the capture is
  // recorded.
  void finish(FnScope& fn) {
    for (size_t i = 0; i < fn.is_cell.size(); ++i) {
      if (fn.is_cell[i]) fn.info->cells.push_back(int(i));
    }
  }

  // ---- uses

  // Looks `name` up from block `b`; the binding is relative to b's function.
  Binding lookup(const std::string& name, Block& b) {
    for (Block* k = &b; k != nullptr; k = k->parent) {
      auto it = k->names.find(name);
      if (it != k->names.end()) return Binding{Scope::Local, it->second};
    }
    FnScope* fn = b.fn;
    if (fn != top_) {
      auto fi = fn->free_index.find(name);
      if (fi != fn->free_index.end()) return Binding{Scope::Free, fi->second};
      // search the enclosing function from where this one was defined
      Binding outer = lookup(name, *fn->def_block);
      if (outer.scope == Scope::Local || outer.scope == Scope::Free) {
        // A Free result needs no mark here: the function that owns the local was marked further
        // out in the recursion.
        if (outer.scope == Scope::Local) fn->def_block->fn->is_cell[size_t(outer.index)] = true;
        const int j = int(fn->info->freevars.size());
        fn->info->freevars.push_back(outer);
        fn->info->free_names.push_back(name);
        fn->free_index[name] = j;
        return Binding{Scope::Free, j};
      }
      // Global, predeclared and universal indices do not depend on the function, so they pass
      // through uncaptured.
      return outer;
    }
    auto g = global_index_.find(name);
    if (g != global_index_.end()) return Binding{Scope::Global, g->second};
    for (size_t i = 0; i < predeclared_.size(); ++i) {
      if (predeclared_[i] == name) return Binding{Scope::Predeclared, int(i)};
    }
    for (size_t i = 0; i < universal_.size(); ++i) {
      if (universal_[i] == name) return Binding{Scope::Universal, int(i)};
    }
    return Binding{};
  }

  void use(Ident& id, Block& b) {
    id.binding = lookup(id.name, b);
    // The first unresolved name ends the resolution with an error. The suggestion draws on
    // globals, predeclared and universal names and the locals visible in this function's blocks.
    if (id.binding.scope == Scope::Unresolved) {
      std::vector<std::string> candidates = file_.globals;
      candidates.insert(candidates.end(), predeclared_.begin(), predeclared_.end());
      candidates.insert(candidates.end(), universal_.begin(), universal_.end());
      for (Block* k = &b; k != nullptr; k = k->parent) {
        for (auto& n : k->names) candidates.push_back(n.first);
      }
      std::string msg = "Variable `" + id.name + "` not found";
      const std::string hint = did_you_mean(id.name, candidates);
      if (!hint.empty()) msg += " (did you mean `" + hint + "`?)";
      error(id.pos, msg);
    }
  }

  // Resolves an assignment or loop target to the slot that the collecting pass gave it.
  void bind_target(Expr& e, Block& b) {
    switch (e.kind) {
      case Kind::Ident: {
        auto& id = static_cast<Ident&>(e);
        // A block with a parent is a comprehension, whose variables are locals even at the top
        // level. `at` relies on collect_globals having bound the name.
        if (b.fn == top_ && b.parent == nullptr) {
          id.binding = Binding{Scope::Global, global_index_.at(id.name)};
        } else {
          id.binding = lookup(id.name, b);
        }
        break;
      }
      case Kind::Paren: bind_target(*static_cast<ParenExpr&>(e).x, b); break;
      case Kind::List:
        for (auto& x : static_cast<ListExpr&>(e).elems) bind_target(*x, b);
        break;
      case Kind::Tuple:
        for (auto& x : static_cast<TupleExpr&>(e).elems) bind_target(*x, b);
        break;
      default: expr(e, b); break;  // a[i] = ..., a.f = ...: the operands are uses
    }
  }

  void stmt(Stmt& s, Block& b) {
    switch (s.kind) {
      case Kind::ExprStmt: expr(*static_cast<ExprStmt&>(s).x, b); break;
      case Kind::Assign: {
        auto& a = static_cast<AssignStmt&>(s);
        expr(*a.rhs, b);
        // Matches the test used when collecting: an augmented target that is not a plain
        // identifier was never declared, so its names must already exist and are resolved as uses.
        if (a.augmented && a.lhs->kind != Kind::Ident) {
          expr(*a.lhs, b);
        } else {
          bind_target(*a.lhs, b);
        }
        break;
      }
      case Kind::Def: {
        auto& d = static_cast<DefStmt&>(s);
        if (b.fn == top_ && b.parent == nullptr) {
          d.binding = Binding{Scope::Global, global_index_.at(d.name)};
        } else {
          // collect_locals declared the name, so it resolves to this function's local. A recursive
          // call in the body then finds it through the enclosing block and captures it.
          d.binding = lookup(d.name, b);
        }
        function(d.info, d.params, b, &d.body, nullptr);
        break;
      }
      case Kind::If: {
        auto& i = static_cast<IfStmt&>(s);
        expr(*i.cond, b);
        for (auto& x : i.then) stmt(*x, b);
        for (auto& x : i.otherwise) stmt(*x, b);
        break;
      }
      case Kind::For: {
        auto& f = static_cast<ForStmt&>(s);
        // A for statement opens no block: its variables belong to the surrounding function or to
        // the globals, and remain visible after the loop.
        expr(*f.x, b);
        bind_target(*f.vars, b);
        for (auto& x : f.body) stmt(*x, b);
        break;
      }
      case Kind::Return: {
        auto& r = static_cast<ReturnStmt&>(s);
        if (r.result) expr(*r.result, b);
        break;
      }
      case Kind::Load:
        for (auto& n : static_cast<LoadStmt&>(s).names)
          n.binding = Binding{Scope::Global, global_index_.at(n.local)};
        break;
      default: break;
    }
  }

  void comp_targets(Expr& e, FnScope& fn, Block& block) {
    switch (e.kind) {
      case Kind::Ident: new_local(fn, block, static_cast<Ident&>(e).name); break;
      case Kind::Paren: comp_targets(*static_cast<ParenExpr&>(e).x, fn, block); break;
      case Kind::List:
        for (auto& x : static_cast<ListExpr&>(e).elems) comp_targets(*x, fn, block);
        break;
      case Kind::Tuple:
        for (auto& x : static_cast<TupleExpr&>(e).elems) comp_targets(*x, fn, block);
        break;
      default: break;
    }
  }

  void expr(Expr& e, Block& b) {
    switch (e.kind) {
      case Kind::Ident: use(static_cast<Ident&>(e), b); break;
      case Kind::IntLit:
      case Kind::FloatLit:
      case Kind::StringLit: break;
      case Kind::List:
        for (auto& x : static_cast<ListExpr&>(e).elems) expr(*x, b);
        break;
      case Kind::Tuple:
        for (auto& x : static_cast<TupleExpr&>(e).elems) expr(*x, b);
        break;
      case Kind::Dict:
        for (auto& en : static_cast<DictExpr&>(e).entries) {
          expr(*en.key, b);
          expr(*en.value, b);
        }
        break;
      case Kind::Unary: expr(*static_cast<UnaryExpr&>(e).x, b); break;
      case Kind::Binary:
        expr(*static_cast<BinaryExpr&>(e).x, b);
        expr(*static_cast<BinaryExpr&>(e).y, b);
        break;
      case Kind::Call: {
        auto& c = static_cast<CallExpr&>(e);
        expr(*c.fn, b);
        // Only argument values are resolved; the name of a keyword argument is not a variable.
        for (auto& a : c.args) expr(*a.value, b);
        break;
      }
      case Kind::Dot: expr(*static_cast<DotExpr&>(e).x, b); break;
      case Kind::Index:
        expr(*static_cast<IndexExpr&>(e).x, b);
        expr(*static_cast<IndexExpr&>(e).index, b);
        break;
      case Kind::Slice: {
        auto& s = static_cast<SliceExpr&>(e);
        expr(*s.x, b);
        if (s.lo) expr(*s.lo, b);
        if (s.hi) expr(*s.hi, b);
        if (s.step) expr(*s.step, b);
        break;
      }
      case Kind::Comprehension: {
        auto& c = static_cast<Comprehension&>(e);
        // A comprehension is a block of the current function, not a function of its own, so it
        // reads the surrounding locals directly without capturing them.
        FnScope& fn = *b.fn;
        Block block;
        block.parent = &b;
        block.fn = &fn;
        // Taken before the first iterable is resolved, so slots of a comprehension nested there
        // fall in the range too. With 2 locals so far, `[x for x in [y for y in z]]` starts at 2,
        // y gets 2 and x gets 3.
        c.block_locals_start = fn.info->num_locals;
        // the first iterable is evaluated in the enclosing block
        expr(*c.clauses[0].x, b);
        // Targets of the later clauses are declared up front as well: in `[a for a in p if b for b
        // in q]` the condition's b is the comprehension's own variable, even if an outer b exists.
        for (auto& cl : c.clauses) {
          if (cl.is_for) comp_targets(*cl.vars, fn, block);
        }
        for (size_t i = 0; i < c.clauses.size(); ++i) {
          auto& cl = c.clauses[i];
          if (cl.is_for) {
            // The first iterable is skipped because it was already resolved in the enclosing
            // block; resolving it again here would rebind its names to the comprehension's
            // variables.
            if (i > 0) expr(*cl.x, block);
            bind_target(*cl.vars, block);
          } else {
            expr(*cl.x, block);
          }
        }
        if (c.dict) {
          expr(*c.key, block);
          expr(*c.value, block);
        } else {
          expr(*c.body, block);
        }
        break;
      }
      case Kind::Cond: {
        auto& c = static_cast<CondExpr&>(e);
        expr(*c.cond, b);
        expr(*c.then, b);
        expr(*c.otherwise, b);
        break;
      }
      case Kind::Lambda: {
        auto& l = static_cast<LambdaExpr&>(e);
        function(l.info, l.params, b, nullptr, l.body.get());
        break;
      }
      case Kind::Paren: expr(*static_cast<ParenExpr&>(e).x, b); break;
      default: break;
    }
  }

  File& file_;
  // Held by reference for the length of the resolve() call. Bindings store positions in these
  // lists, so their order defines what an index means.
  const std::vector<std::string>& predeclared_;
  const std::vector<std::string>& universal_;
  std::unordered_map<std::string, int> global_index_;
  // Where each global was first bound, parallel to file_.globals; used for the reassignment error.
  std::vector<Position> global_pos_;
  FnScope* top_ = nullptr;
};

}  // namespace

// Fills the tree and the function infos of `file` in place. When it throws, the file is left
// partly resolved, with the globals collected so far already added.
void resolve(File& file, const std::vector<std::string>& existing,
             const std::vector<std::string>& predeclared,
             const std::vector<std::string>& universal) {
  Resolver r(file, predeclared, universal);
  r.run(existing);
}

}  // namespace norva::starlark
