/*
 * Takes a syntax tree apart without recursion and maps byte offsets to lines. The destructor of
 * ParsedScript moves nodes into a pending list, and take_children empties each node into that list
 * before the node is destroyed. LineIndex records the line feeds of a text in one pass and answers
 * look-ups from them.
 */
#include "norva-recipe-check/src/tree.hpp"

#include <algorithm>

namespace norva::recipe_check::tree {

namespace {

using Owned = std::unique_ptr<syn::Node>;

// Moves every child of `node` into `out`, leaving `node` without children.
void take_children(syn::Node& node, std::vector<Owned>& out) {
  using syn::Kind;
  // Absent children are skipped because the destructor loop dereferences what it takes from the
  // list. The move leaves a null pointer behind, so the node no longer owns the child.
  auto take = [&](auto& ptr) {
    if (ptr) out.emplace_back(std::move(ptr));
  };
  auto body = [&](syn::Body& b) {
    for (auto& s : b) take(s);
    b.clear();
  };
  auto params = [&](std::vector<syn::Param>& ps) {
    for (auto& p : ps) take(p.default_value);
  };
  // The order of children is of no account here, unlike in for_each_child, but each owned child
  // has to be listed: one left out would be destroyed recursively with its parent.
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
      for (auto& x : static_cast<syn::ListExpr&>(node).elems) take(x);
      return;
    case Kind::Tuple:
      for (auto& x : static_cast<syn::TupleExpr&>(node).elems) take(x);
      return;
    case Kind::Paren: take(static_cast<syn::ParenExpr&>(node).x); return;
    case Kind::Dict:
      for (auto& en : static_cast<syn::DictExpr&>(node).entries) {
        take(en.key);
        take(en.value);
      }
      return;
    case Kind::Unary: take(static_cast<syn::UnaryExpr&>(node).x); return;
    case Kind::Binary: {
      auto& b = static_cast<syn::BinaryExpr&>(node);
      take(b.x);
      take(b.y);
      return;
    }
    case Kind::Call: {
      auto& c = static_cast<syn::CallExpr&>(node);
      take(c.fn);
      for (auto& a : c.args) take(a.value);
      return;
    }
    case Kind::Dot: take(static_cast<syn::DotExpr&>(node).x); return;
    case Kind::Index: {
      auto& i = static_cast<syn::IndexExpr&>(node);
      take(i.x);
      take(i.index);
      return;
    }
    case Kind::Slice: {
      auto& s = static_cast<syn::SliceExpr&>(node);
      take(s.x);
      take(s.lo);
      take(s.hi);
      take(s.step);
      return;
    }
    case Kind::Comprehension: {
      auto& c = static_cast<syn::Comprehension&>(node);
      // All three are tried without asking whether it is a dict comprehension; take passes over
      // those that are null.
      take(c.body);
      take(c.key);
      take(c.value);
      for (auto& cl : c.clauses) {
        take(cl.vars);
        take(cl.x);
      }
      return;
    }
    case Kind::Cond: {
      auto& c = static_cast<syn::CondExpr&>(node);
      take(c.cond);
      take(c.then);
      take(c.otherwise);
      return;
    }
    case Kind::Lambda: {
      auto& l = static_cast<syn::LambdaExpr&>(node);
      params(l.params);
      take(l.body);
      return;
    }
    case Kind::ExprStmt: take(static_cast<syn::ExprStmt&>(node).x); return;
    case Kind::Assign: {
      auto& a = static_cast<syn::AssignStmt&>(node);
      take(a.lhs);
      take(a.rhs);
      return;
    }
    case Kind::Def: {
      auto& d = static_cast<syn::DefStmt&>(node);
      params(d.params);
      body(d.body);
      return;
    }
    case Kind::If: {
      auto& s = static_cast<syn::IfStmt&>(node);
      take(s.cond);
      body(s.then);
      body(s.otherwise);
      return;
    }
    case Kind::For: {
      auto& s = static_cast<syn::ForStmt&>(node);
      take(s.vars);
      take(s.x);
      body(s.body);
      return;
    }
    case Kind::Return: take(static_cast<syn::ReturnStmt&>(node).result); return;
  }
}

}  // namespace

ParsedScript::ParsedScript(std::string_view module, std::string_view text,
                           const norva::starlark::Dialect& dialect)
    : file_(syn::parse(module, text, dialect)) {}

ParsedScript::~ParsedScript() {
  std::vector<Owned> pending;
  // Leaves null pointers in stmts, so the file itself has nothing deep left to destroy when file_
  // goes after this body.
  for (auto& s : file_->stmts) pending.emplace_back(std::move(s));
  while (!pending.empty()) {
    Owned node = std::move(pending.back());
    pending.pop_back();
    // By the end of this round the node has lost its children, so its destructor goes no level
    // deeper.
    take_children(*node, pending);
  }
}

LineIndex::LineIndex(std::string_view text) {
  // Searching forward yields ascending offsets, which the binary search in line_at relies on.
  for (size_t i = text.find('\n'); i != std::string_view::npos; i = text.find('\n', i + 1)) {
    feeds_.push_back(static_cast<uint32_t>(i));
  }
}

uint32_t LineIndex::line_at(uint32_t offset) const {
  return 1 + static_cast<uint32_t>(std::lower_bound(feeds_.begin(), feeds_.end(), offset) -
                                   feeds_.begin());
}

}  // namespace norva::recipe_check::tree
