// Iterative traversal of a parsed script for the Dalvo checks.
//
// A script's syntax tree can be far deeper than the parser's nesting cap (a chain such as
// `a.b.c...` or `1 + 1 + ...` is built by a loop, not by recursion), so nothing here recurses:
// each check drives its own explicit stack and asks for a node's children through
// for_each_child, which reports each child with the role it plays in its parent.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "norva-starlark/src/syntax.hpp"

namespace norva::recipe_check::tree {

namespace syn = norva::starlark::syntax;

enum class Role : uint8_t {
  Value,      // read as a value
  DotObject,  // the object of an attribute access (`x` in `x.name`)
  Target,     // bound by an assignment, a for loop or a comprehension clause
  AugTarget,  // the target of an augmented assignment: read, then bound
};

// Calls `f(child, role)` for every direct child of `node` in source order (parameter defaults
// before bodies). `role` is the role of `node` itself: the elements of a tuple, list or
// parenthesis that is a target are targets too.
template <class F>
void for_each_child(const syn::Node& node, Role role, F&& f) {
  using syn::Kind;
  auto expr = [&](const syn::Expr* e, Role r) {
    if (e != nullptr) f(static_cast<const syn::Node*>(e), r);
  };
  auto body = [&](const syn::Body& b) {
    for (const auto& s : b) f(static_cast<const syn::Node*>(s.get()), Role::Value);
  };
  auto params = [&](const std::vector<syn::Param>& ps) {
    for (const auto& p : ps) expr(p.default_value.get(), Role::Value);
  };
  const Role inner = role == Role::Target || role == Role::AugTarget ? role : Role::Value;
  switch (node.kind) {
    case Kind::Ident:
    case Kind::IntLit:
    case Kind::FloatLit:
    case Kind::StringLit:
    case Kind::Break:
    case Kind::Continue:
    case Kind::Pass:
    case Kind::Load: return;
    case Kind::List:
      for (const auto& x : static_cast<const syn::ListExpr&>(node).elems) expr(x.get(), inner);
      return;
    case Kind::Tuple:
      for (const auto& x : static_cast<const syn::TupleExpr&>(node).elems) expr(x.get(), inner);
      return;
    case Kind::Paren: expr(static_cast<const syn::ParenExpr&>(node).x.get(), inner); return;
    case Kind::Dict:
      for (const auto& en : static_cast<const syn::DictExpr&>(node).entries) {
        expr(en.key.get(), Role::Value);
        expr(en.value.get(), Role::Value);
      }
      return;
    case Kind::Unary: expr(static_cast<const syn::UnaryExpr&>(node).x.get(), Role::Value); return;
    case Kind::Binary: {
      const auto& b = static_cast<const syn::BinaryExpr&>(node);
      expr(b.x.get(), Role::Value);
      expr(b.y.get(), Role::Value);
      return;
    }
    case Kind::Call: {
      const auto& c = static_cast<const syn::CallExpr&>(node);
      expr(c.fn.get(), Role::Value);
      for (const auto& a : c.args) expr(a.value.get(), Role::Value);
      return;
    }
    case Kind::Dot: expr(static_cast<const syn::DotExpr&>(node).x.get(), Role::DotObject); return;
    case Kind::Index: {
      const auto& i = static_cast<const syn::IndexExpr&>(node);
      expr(i.x.get(), Role::Value);
      expr(i.index.get(), Role::Value);
      return;
    }
    case Kind::Slice: {
      const auto& s = static_cast<const syn::SliceExpr&>(node);
      expr(s.x.get(), Role::Value);
      expr(s.lo.get(), Role::Value);
      expr(s.hi.get(), Role::Value);
      expr(s.step.get(), Role::Value);
      return;
    }
    case Kind::Comprehension: {
      const auto& c = static_cast<const syn::Comprehension&>(node);
      if (c.dict) {
        expr(c.key.get(), Role::Value);
        expr(c.value.get(), Role::Value);
      } else {
        expr(c.body.get(), Role::Value);
      }
      for (const auto& cl : c.clauses) {
        if (cl.is_for) expr(cl.vars.get(), Role::Target);
        expr(cl.x.get(), Role::Value);
      }
      return;
    }
    case Kind::Cond: {
      const auto& c = static_cast<const syn::CondExpr&>(node);
      expr(c.then.get(), Role::Value);
      expr(c.cond.get(), Role::Value);
      expr(c.otherwise.get(), Role::Value);
      return;
    }
    case Kind::Lambda: {
      const auto& l = static_cast<const syn::LambdaExpr&>(node);
      params(l.params);
      expr(l.body.get(), Role::Value);
      return;
    }
    case Kind::ExprStmt: expr(static_cast<const syn::ExprStmt&>(node).x.get(), Role::Value); return;
    case Kind::Assign: {
      const auto& a = static_cast<const syn::AssignStmt&>(node);
      expr(a.lhs.get(), a.augmented ? Role::AugTarget : Role::Target);
      expr(a.rhs.get(), Role::Value);
      return;
    }
    case Kind::Def: {
      const auto& d = static_cast<const syn::DefStmt&>(node);
      params(d.params);
      body(d.body);
      return;
    }
    case Kind::If: {
      const auto& s = static_cast<const syn::IfStmt&>(node);
      expr(s.cond.get(), Role::Value);
      body(s.then);
      body(s.otherwise);
      return;
    }
    case Kind::For: {
      const auto& s = static_cast<const syn::ForStmt&>(node);
      expr(s.vars.get(), Role::Target);
      expr(s.x.get(), Role::Value);
      body(s.body);
      return;
    }
    case Kind::Return:
      expr(static_cast<const syn::ReturnStmt&>(node).result.get(), Role::Value);
      return;
  }
}

// A parsed script, taken apart node by node when it goes: the tree's own destructors recurse
// once per level, which a long chain such as `a.b.b...` would take past the thread's stack.
class ParsedScript {
 public:
  // Parses `text` as `module` in `dialect`; throws the parser's starlark::Error.
  ParsedScript(std::string_view module, std::string_view text,
               const norva::starlark::Dialect& dialect);
  ~ParsedScript();
  ParsedScript(const ParsedScript&) = delete;
  ParsedScript& operator=(const ParsedScript&) = delete;

  const syn::File& file() const { return *file_; }

 private:
  std::unique_ptr<syn::File> file_;
};

// Lines of a text by byte offset: the 1-based line of an offset is 1 plus the line feeds before
// it. Built once per text, each look-up a binary search.
class LineIndex {
 public:
  explicit LineIndex(std::string_view text);
  uint32_t line_at(uint32_t offset) const;

 private:
  std::vector<uint32_t> feeds_;  // offsets of the line feeds, ascending
};

}  // namespace norva::recipe_check::tree
