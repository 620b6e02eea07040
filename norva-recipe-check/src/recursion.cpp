/*
 * Walks a parsed script once, gathers the names each function calls, and reports the functions
 * that lie on a call cycle. CallGraphBuilder works off a stack of items in which Enter and Leave
 * bracket a body, so that the current function and the bound names are right for the calls in
 * between. recursion_findings then numbers the functions, turns called names into edges, groups
 * the nodes with components and words one finding per node on a cycle. The walk has to finish
 * before edges are made, since a call may stand above the definition it names.
 */
#include "norva-recipe-check/src/recursion.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <unordered_map>

#include "norva-recipe-check/src/tree.hpp"
#include "norva-starlark/src/error.hpp"

namespace norva::recipe_check {

namespace {

namespace syn = starlark::syntax;
using syn::Kind;
using tree::Role;

// The path search runs once per member and may scan the whole component each time, so its cost is
// capped here: a cycle of 64 functions is still traced, one of 65 is reported by its size alone.
constexpr size_t kLargestTracedCycle = 64;
constexpr std::string_view kArrow = " \u2192 ";

// One node of the call graph. The set drops repeated calls and keeps callees in byte order, which
// makes the edge order, and so the path a finding shows, independent of the order of calls in the
// script.
struct Function {
  // Starts at the maximum so that the std::min in define takes the first real offset.
  uint32_t offset = std::numeric_limits<uint32_t>::max();  // of its first definition
  std::set<std::string> calls;
};

// Adds the names that the target expression `target` binds to `names`.
void target_names(const syn::Expr& target, std::vector<std::string>& names) {
  // Nested patterns are opened with a stack: `(a, [b, c])` yields c, b, a. The order is irrelevant
  // because callers only count the names. A target such as `x[i]` or `x.y` binds no name and falls
  // through both branches.
  std::vector<const syn::Node*> stack{&target};
  while (!stack.empty()) {
    const syn::Node* node = stack.back();
    stack.pop_back();
    if (node->kind == Kind::Ident) {
      names.push_back(static_cast<const syn::Ident&>(*node).name);
    } else if (node->kind == Kind::Tuple || node->kind == Kind::List || node->kind == Kind::Paren) {
      tree::for_each_child(*node, Role::Target,
                           [&](const syn::Node* child, Role) { stack.push_back(child); });
    }
  }
}

// function_scope and visit must both decide by this test. If they disagreed, a name could be a
// function and a bound variable at once, and calls to it would be left out of the graph.
bool is_named_lambda(const syn::AssignStmt& assign) {
  return !assign.augmented && assign.lhs->kind == Kind::Ident && assign.rhs->kind == Kind::Lambda;
}

// The names a function binds: its parameters, then what its body assigns or loops over (not in
// nested functions, and not the names it assigns a lambda to: those are functions themselves).
std::vector<std::string> function_scope(const std::vector<syn::Param>& params,
                                        const syn::Body* body) {
  // May hold a name twice, say a parameter that the body assigns again. That is harmless, because
  // Enter and Leave count up and down over the same list.
  std::vector<std::string> names;
  for (const auto& p : params) {
    if (!p.name.empty()) names.push_back(p.name);
  }
  // A lambda passes no body, so its parameters are its whole scope.
  if (body == nullptr) return names;
  std::vector<const syn::Body*> bodies{body};
  while (!bodies.empty()) {
    const syn::Body* b = bodies.back();
    bodies.pop_back();
    // Binding ignores control flow: a name assigned in one branch of an `if`, or near the end,
    // counts as bound throughout the body, including calls that stand before the assignment.
    for (const auto& stmt : *b) {
      switch (stmt->kind) {
        case Kind::Assign: {
          const auto& assign = static_cast<const syn::AssignStmt&>(*stmt);
          if (!is_named_lambda(assign)) target_names(*assign.lhs, names);
          break;
        }
        case Kind::For: {
          const auto& loop = static_cast<const syn::ForStmt&>(*stmt);
          target_names(*loop.vars, names);
          bodies.push_back(&loop.body);
          break;
        }
        case Kind::If: {
          const auto& branch = static_cast<const syn::IfStmt&>(*stmt);
          bodies.push_back(&branch.then);
          bodies.push_back(&branch.otherwise);
          break;
        }
        // A nested `def` lands here, so its own name stays unbound and a call to it is recorded as
        // an edge.
        default: break;
      }
    }
  }
  return names;
}

// One walk of the whole file, building the functions and their calls.
class CallGraphBuilder {
 public:
  // Must keep element addresses stable, as std::map does: stack items and current_ hold Function
  // pointers while later definitions are inserted. Its ordering also gives the findings their
  // order.
  std::map<std::string, Function> functions;

  void run(const syn::File& file) {
    // Pushed last to first, so that popping from the back visits the statements in source order.
    for (auto it = file.stmts.rbegin(); it != file.stmts.rend(); ++it) {
      stack_.push_back(Item{Op::Visit, it->get(), Role::Value, nullptr, 0});
    }
    while (!stack_.empty()) {
      const Item item = stack_.back();
      stack_.pop_back();
      switch (item.op) {
        case Op::Enter:
          current_ = item.function;
          // A count rather than a flag, since scopes can bind the same name: in `def f(g): return
          // [g(x) for g in xs]` the count of g goes 0, 1, 2, and leaving the comprehension brings
          // it back to 1, still bound by the parameter.
          for (const auto& name : scopes_[item.scope]) ++bound_[name];
          break;
        case Op::Leave:
          for (const auto& name : scopes_[item.scope]) --bound_[name];
          current_ = item.function;
          break;
        case Op::Visit: visit(*item.node, item.role); break;
      }
    }
  }

 private:
  enum class Op : uint8_t { Visit, Enter, Leave };
  // Visit uses node and role, while Enter and Leave carry a null node and use function and scope.
  // The scope is an index because scopes_ may move its elements as it grows.
  struct Item {
    Op op;
    const syn::Node* node;
    Role role;
    Function* function;  // Enter: the function whose body starts; Leave: the one to go back to
    size_t scope;        // Enter, Leave: the scope bound meanwhile
  };

  Function& define(const std::string& name, uint32_t offset) {
    Function& f = functions[name];
    // Later definitions of a name add their calls to the same entry, while the smallest offset
    // decides the reported line.
    f.offset = std::min(f.offset, offset);
    return f;
  }

  // Schedules `body` (statements or one expression) under `function` with `scope` bound, after
  // `defaults`, which belong to the enclosing function.
  void schedule(Function* function, std::vector<std::string> scope,
                const std::vector<syn::Param>& params, const syn::Body* body,
                const syn::Expr* expr_body) {
    const size_t id = scopes_.size();
    scopes_.push_back(std::move(scope));
    // Items go on in the reverse of the order they run. For `def f(a=g()): h()` the stack yields
    // the visit of g(), Enter, the visit of h(), Leave, so g is credited to the enclosing function
    // and h to f. Leave saves the current function now, before Enter replaces it.
    stack_.push_back(Item{Op::Leave, nullptr, Role::Value, current_, id});
    if (body != nullptr) {
      for (auto it = body->rbegin(); it != body->rend(); ++it) {
        stack_.push_back(Item{Op::Visit, it->get(), Role::Value, nullptr, 0});
      }
    }
    if (expr_body != nullptr) stack_.push_back(Item{Op::Visit, expr_body, Role::Value, nullptr, 0});
    stack_.push_back(Item{Op::Enter, nullptr, Role::Value, function, id});
    for (auto it = params.rbegin(); it != params.rend(); ++it) {
      if (it->default_value) {
        stack_.push_back(Item{Op::Visit, it->default_value.get(), Role::Value, nullptr, 0});
      }
    }
  }

  void visit(const syn::Node& node, Role role) {
    switch (node.kind) {
      case Kind::Def: {
        const auto& def = static_cast<const syn::DefStmt&>(node);
        Function& f = define(def.name, def.pos.offset);
        schedule(&f, function_scope(def.params, &def.body), def.params, &def.body, nullptr);
        return;
      }
      case Kind::Assign: {
        const auto& assign = static_cast<const syn::AssignStmt&>(node);
        if (!is_named_lambda(assign)) break;
        const auto& lambda = static_cast<const syn::LambdaExpr&>(*assign.rhs);
        Function& f =
            define(static_cast<const syn::Ident&>(*assign.lhs).name, assign.lhs->pos.offset);
        schedule(&f, function_scope(lambda.params, nullptr), lambda.params, nullptr,
                 lambda.body.get());
        return;
      }
      case Kind::Lambda: {
        const auto& lambda = static_cast<const syn::LambdaExpr&>(node);
        // An unnamed lambda is no node of its own: its calls are credited to the function around
        // it, and at top level, where current_ is null, they are dropped.
        schedule(current_, function_scope(lambda.params, nullptr), lambda.params, nullptr,
                 lambda.body.get());
        return;
      }
      case Kind::Comprehension: {
        const auto& comp = static_cast<const syn::Comprehension&>(node);
        std::vector<std::string> vars;
        for (const auto& clause : comp.clauses) {
          if (clause.is_for) target_names(*clause.vars, vars);
        }
        // The element is visited before the clauses, so the variables have to be bound ahead of
        // all children: in `[g(x) for g in fs]` the call to g comes before the clause that binds
        // it.
        const size_t id = scopes_.size();
        scopes_.push_back(std::move(vars));
        stack_.push_back(Item{Op::Leave, nullptr, Role::Value, current_, id});
        push_children(node, role);
        stack_.push_back(Item{Op::Enter, nullptr, Role::Value, current_, id});
        return;
      }
      case Kind::Call: {
        const auto& call = static_cast<const syn::CallExpr&>(node);
        // Code outside any function cannot be part of a cycle, so its calls are not recorded.
        if (current_ != nullptr && call.fn->kind == Kind::Ident) {
          const std::string& name = static_cast<const syn::Ident&>(*call.fn).name;
          auto bound = bound_.find(name);
          // A count of 0 is what a scope already left leaves behind, and means unbound. The name
          // is recorded even if no such function is known yet; recursion_findings drops those
          // without a definition.
          if (bound == bound_.end() || bound->second == 0) current_->calls.insert(name);
        }
        break;
      }
      default: break;
    }
    // Calls come here too, so in `f(g())` the argument is visited and both names are recorded.
    push_children(node, role);
  }

  void push_children(const syn::Node& node, Role role) {
    // Only the items above this mark are reversed. The ones below, such as a pending Leave, must
    // stay where they are.
    const size_t mark = stack_.size();
    tree::for_each_child(node, role, [&](const syn::Node* child, Role r) {
      stack_.push_back(Item{Op::Visit, child, r, nullptr, 0});
    });
    std::reverse(stack_.begin() + static_cast<std::ptrdiff_t>(mark), stack_.end());
  }

  std::vector<Item> stack_;
  std::vector<std::vector<std::string>> scopes_;
  // For each name, how many of the scopes now open bind it.
  std::unordered_map<std::string, int> bound_;
  Function* current_ = nullptr;
};

// Strongly connected components by Tarjan's algorithm with an explicit stack of frames. Returns
// each node's component number.
std::vector<size_t> components(const std::vector<std::vector<size_t>>& successors) {
  constexpr size_t kUnvisited = std::numeric_limits<size_t>::max();
  const size_t n = successors.size();
  std::vector<size_t> index(n, kUnvisited), low(n, 0), component(n, kUnvisited);
  std::vector<bool> on_stack(n, false);
  std::vector<size_t> stack;
  std::vector<std::pair<size_t, size_t>> frames;  // node, next successor to look at
  size_t counter = 0;
  size_t next_component = 0;
  for (size_t root = 0; root < n; ++root) {
    if (index[root] != kUnvisited) continue;
    index[root] = low[root] = counter++;
    stack.push_back(root);
    on_stack[root] = true;
    frames.emplace_back(root, 0);
    while (!frames.empty()) {
      const size_t v = frames.back().first;
      const size_t i = frames.back().second;
      if (i < successors[v].size()) {
        // Advance before a frame is added: afterwards back() is the child's frame, and this node
        // would look at the same successor again.
        frames.back().second = i + 1;
        const size_t w = successors[v][i];
        if (index[w] == kUnvisited) {
          index[w] = low[w] = counter++;
          stack.push_back(w);
          on_stack[w] = true;
          frames.emplace_back(w, 0);
        } else if (on_stack[w]) {
          // An edge to a node no longer on the stack leads into a finished component and must not
          // lower this value.
          low[v] = std::min(low[v], index[w]);
        }
        continue;
      }
      // No edge from v's subtree reaches further up, so v and all above it on the stack form a
      // component. With edges 0→1, 1→0 and 1→2, node 2 closes first as component 0, then 1 and 0
      // together as component 1.
      if (low[v] == index[v]) {
        size_t w;
        do {
          w = stack.back();
          stack.pop_back();
          on_stack[w] = false;
          component[w] = next_component;
        } while (w != v);
        ++next_component;
      }
      frames.pop_back();
      if (!frames.empty()) {
        const size_t parent = frames.back().first;
        // Does what follows the recursive call in the usual form. If v has just closed its own
        // component, low[v] is larger than the parent's value and changes nothing.
        low[parent] = std::min(low[parent], low[v]);
      }
    }
  }
  return component;
}

}  // namespace

std::string RecursionFinding::display() const { return fmt::format("line {}: {}", line, text); }

std::vector<RecursionFinding> recursion_findings(const syn::File& file, std::string_view script) {
  CallGraphBuilder builder;
  builder.run(file);
  const std::map<std::string, Function>& functions = builder.functions;

  std::vector<const std::string*> names;
  std::vector<const Function*> nodes;
  // The keys view the strings inside builder.functions, so the builder has to outlive this map.
  std::unordered_map<std::string_view, size_t> number;
  for (const auto& [name, f] : functions) {
    number.emplace(name, names.size());
    names.push_back(&name);
    nodes.push_back(&f);
  }
  const size_t n = names.size();
  std::vector<std::vector<size_t>> successors(n);
  for (size_t v = 0; v < n; ++v) {
    for (const std::string& callee : nodes[v]->calls) {
      auto it = number.find(callee);
      // Names that the script does not define as functions, such as built-ins, get no edge.
      if (it != number.end()) successors[v].push_back(it->second);
    }
  }

  const std::vector<size_t> component = components(successors);
  std::vector<size_t> size(n, 0);
  for (size_t c : component) ++size[c];

  std::vector<RecursionFinding> findings;
  const tree::LineIndex lines(script);
  // An entry of seen counts only if it equals the current stamp, which spares clearing the vector
  // for each function. The stamp is raised before its first use, so the initial zeros mean unseen.
  std::vector<size_t> seen(n, 0), parent(n, 0);
  size_t stamp = 0;
  for (size_t v = 0; v < n; ++v) {
    const size_t members = size[component[v]];
    const std::string& name = *names[v];
    std::string text;
    if (members == 1) {
      // A component of one is a cycle only if the node has an edge to itself.
      if (std::find(successors[v].begin(), successors[v].end(), v) == successors[v].end()) continue;
      text = fmt::format("`{}` calls itself", name);
    } else if (members > kLargestTracedCycle) {
      text =
          fmt::format("`{}` is one of {} functions that call each other in a cycle", name, members);
    } else {
      // Breadth first inside the component, until an edge leads back to v.
      ++stamp;
      std::vector<size_t> queue{v};
      seen[v] = stamp;
      size_t closing = v;
      bool found = false;
      for (size_t head = 0; head < queue.size() && !found; ++head) {
        const size_t u = queue[head];
        for (size_t w : successors[u]) {
          // An edge out of the component can never lead back to v.
          if (component[w] != component[v]) continue;
          if (w == v) {
            closing = u;
            found = true;
            break;
          }
          if (seen[w] == stamp) continue;
          seen[w] = stamp;
          parent[w] = u;
          queue.push_back(w);
        }
      }
      // The search begins with v's own edges, so closing is still v exactly when v calls itself
      // directly; that wins over any longer way round.
      if (closing == v) {
        text = fmt::format("`{}` calls itself", name);
      } else {
        // Follows parents from the closing node back to v. If a calls b and b calls a, closing is
        // b, the path is b, a, reversed a, b, and with v appended it reads a → b → a.
        std::vector<size_t> path{closing};
        while (path.back() != v) path.push_back(parent[path.back()]);
        std::reverse(path.begin(), path.end());
        path.push_back(v);
        std::string joined;
        for (size_t i = 0; i < path.size(); ++i) {
          if (i > 0) joined += kArrow;
          joined += *names[path[i]];
        }
        text = fmt::format("`{}` calls itself through {}", name, joined);
      }
    }
    findings.push_back(
        RecursionFinding{name, std::move(text), "recursion", lines.line_at(nodes[v]->offset)});
  }
  return findings;
}

std::vector<RecursionFinding> check_dalvo_recursion(std::string_view file_name,
                                                    std::string_view script,
                                                    const starlark::Dialect& dialect) {
  // Owns the tree for the whole check. The findings hold their own strings, so nothing refers to
  // it after the return.
  const tree::ParsedScript parsed(file_name, script, dialect);
  return recursion_findings(parsed.file(), script);
}

}  // namespace norva::recipe_check
