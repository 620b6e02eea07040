// The syntax tree of a Starlark file, and the parser's dialect switches.
//
// Every node carries its position (byte offset, line and column). The tree is a plain owned
// structure: parse() returns a File that the caller owns; checkers walk it read-only with
// walk() or by switching on Node::kind and casting. Nothing here evaluates anything.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "norva-starlark/src/error.hpp"

namespace norva::starlark {

// Which optional syntax a file may use. Parsing, the header and reach checks, and evaluation of
// one script all use the same Dialect.
struct Dialect {
  bool allow_def = true;
  bool allow_lambda = true;
  bool allow_load = true;
  // `if` and `for` at the top level of a file (outside every def body).
  bool allow_toplevel_control = false;
  // Parameters after `*` or `*args` that can be passed only by name.
  bool allow_keyword_only = true;
  // A top-level name bound more than once (by assignment, def or load).
  bool allow_global_reassign = false;
  // `NAME: annotation = value`; the annotation is not evaluated.
  bool allow_annotations = false;

  // The language definition's own rules.
  static Dialect standard() { return Dialect{}; }
  // The recipe dialect: def, lambda and load; no keyword-only parameters; no top-level if or
  // for; a header constant may be assigned more than once, and with an annotation.
  static Dialect recipe() {
    Dialect d;
    d.allow_keyword_only = false;
    d.allow_global_reassign = true;
    d.allow_annotations = true;
    return d;
  }
};

namespace syntax {

enum class Kind : uint8_t {
  // expressions
  Ident,
  IntLit,
  FloatLit,
  StringLit,
  List,
  Tuple,
  Dict,
  Unary,
  Binary,
  Call,
  Dot,
  Index,
  Slice,
  Comprehension,
  Cond,
  Lambda,
  Paren,
  // statements
  ExprStmt,
  Assign,
  Def,
  If,
  For,
  Return,
  Break,
  Continue,
  Pass,
  Load,
};

enum class BinOp : uint8_t {
  Add,
  Sub,
  Mul,
  Div,
  FloorDiv,
  Mod,
  BitOr,
  BitAnd,
  BitXor,
  Shl,
  Shr,
  Eq,
  Ne,
  Lt,
  Le,
  Gt,
  Ge,
  In,
  NotIn,
  And,
  Or,
};
enum class UnOp : uint8_t { Neg, Pos, Invert, Not };

std::string_view op_text(BinOp op);
std::string_view op_text(UnOp op);

struct Node {
  Kind kind;
  Position pos;
  explicit Node(Kind k, Position p) : kind(k), pos(p) {}
  virtual ~Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
};

struct Expr : Node {
  using Node::Node;
};
using ExprPtr = std::unique_ptr<Expr>;

// How the resolver bound a name (filled in before evaluation; Unresolved after parsing).
enum class Scope : uint8_t { Unresolved, Local, Cell, Free, Global, Predeclared, Universal };
struct Binding {
  Scope scope = Scope::Unresolved;
  int index = -1;
};

struct Ident : Expr {
  std::string name;
  Binding binding;
  Ident(Position p, std::string n) : Expr(Kind::Ident, p), name(std::move(n)) {}
};

// An integer literal. `raw` is the source text ("0x1F", "1"); the value is `small` when it fits
// 64 bits, otherwise `big` holds its decimal digits.
struct IntLit : Expr {
  std::string raw;
  int64_t small = 0;
  std::string big;
  IntLit(Position p) : Expr(Kind::IntLit, p) {}
};
struct FloatLit : Expr {
  std::string raw;
  double value = 0;
  FloatLit(Position p) : Expr(Kind::FloatLit, p) {}
};
// A string literal; `value` is the decoded text, `raw` the source text with its quotes.
struct StringLit : Expr {
  std::string raw;
  std::string value;
  StringLit(Position p) : Expr(Kind::StringLit, p) {}
};

struct ListExpr : Expr {
  std::vector<ExprPtr> elems;
  ListExpr(Position p) : Expr(Kind::List, p) {}
};
struct TupleExpr : Expr {
  std::vector<ExprPtr> elems;
  TupleExpr(Position p) : Expr(Kind::Tuple, p) {}
};
struct DictEntry {
  ExprPtr key;
  ExprPtr value;
  Position pos;
};
struct DictExpr : Expr {
  std::vector<DictEntry> entries;
  DictExpr(Position p) : Expr(Kind::Dict, p) {}
};
struct UnaryExpr : Expr {
  UnOp op;
  ExprPtr x;
  UnaryExpr(Position p, UnOp o, ExprPtr e) : Expr(Kind::Unary, p), op(o), x(std::move(e)) {}
};
// Position of a binary expression is its operator's.
struct BinaryExpr : Expr {
  BinOp op;
  ExprPtr x, y;
  BinaryExpr(Position p, BinOp o, ExprPtr a, ExprPtr b)
      : Expr(Kind::Binary, p), op(o), x(std::move(a)), y(std::move(b)) {}
};

enum class ArgKind : uint8_t { Positional, Named, Star, StarStar };
struct Argument {
  ArgKind kind;
  std::string name;  // for Named
  ExprPtr value;
  Position pos;
};
// Position of a call is its opening parenthesis.
struct CallExpr : Expr {
  ExprPtr fn;
  std::vector<Argument> args;
  CallExpr(Position p) : Expr(Kind::Call, p) {}
};
// Position of an attribute expression is its dot.
struct DotExpr : Expr {
  ExprPtr x;
  std::string name;
  Position name_pos;
  DotExpr(Position p) : Expr(Kind::Dot, p) {}
};
struct IndexExpr : Expr {
  ExprPtr x, index;
  IndexExpr(Position p) : Expr(Kind::Index, p) {}
};
struct SliceExpr : Expr {
  ExprPtr x, lo, hi, step;  // each of lo, hi, step may be null
  SliceExpr(Position p) : Expr(Kind::Slice, p) {}
};

struct Clause {
  bool is_for = true;
  ExprPtr vars;  // for: the loop target
  ExprPtr x;     // for: the iterable; if: the condition
  Position pos;
};
// [body for ...] or {key: value for ...}; `dict` tells which.
struct Comprehension : Expr {
  bool dict = false;
  ExprPtr body;        // list: the element
  ExprPtr key, value;  // dict
  std::vector<Clause> clauses;
  int block_locals_start = 0;  // resolver: first local slot of the loop variables
  Comprehension(Position p) : Expr(Kind::Comprehension, p) {}
};
struct CondExpr : Expr {
  ExprPtr cond, then, otherwise;
  CondExpr(Position p) : Expr(Kind::Cond, p) {}
};
struct ParenExpr : Expr {
  ExprPtr x;
  ParenExpr(Position p, ExprPtr e) : Expr(Kind::Paren, p), x(std::move(e)) {}
};

enum class ParamKind : uint8_t {
  Required,  // x
  Optional,  // x=default
  Star,      // *args, or a bare * (empty name)
  StarStar,  // **kwargs
};
struct Param {
  ParamKind kind;
  std::string name;
  ExprPtr default_value;
  Position pos;
};

// What the resolver learns about one function body (or a file's top level).
struct FunctionInfo {
  int num_locals = 0;
  std::vector<std::string> local_names;
  std::vector<int> cells;         // locals captured by an inner function
  std::vector<Binding> freevars;  // captured from the enclosing function: where they live there
  std::vector<std::string> free_names;
  int num_params = 0;  // named parameters, *args and **kwargs excluded
  int num_kwonly = 0;  // of num_params, those after * or *args
  bool has_varargs = false;
  bool has_kwargs = false;
};

struct Stmt : Node {
  using Node::Node;
  // The byte offset just past the statement's last token (its comment and line feed excluded).
  uint32_t end = 0;
};
using StmtPtr = std::unique_ptr<Stmt>;
using Body = std::vector<StmtPtr>;

struct LambdaExpr : Expr {
  std::vector<Param> params;
  ExprPtr body;
  FunctionInfo info;
  LambdaExpr(Position p) : Expr(Kind::Lambda, p) {}
};

struct ExprStmt : Stmt {
  ExprPtr x;
  ExprStmt(Position p, ExprPtr e) : Stmt(Kind::ExprStmt, p), x(std::move(e)) {}
};
// `lhs = rhs`, or an augmented assignment (`lhs += rhs`: augmented holds the operator).
struct AssignStmt : Stmt {
  ExprPtr lhs, rhs;
  // `NAME: annotation = value` (dialects that allow annotations): never evaluated or resolved.
  ExprPtr annotation;
  bool augmented = false;
  BinOp op = BinOp::Add;
  AssignStmt(Position p) : Stmt(Kind::Assign, p) {}
};
struct DefStmt : Stmt {
  std::string name;
  Position name_pos;
  Binding binding;
  std::vector<Param> params;
  Body body;
  FunctionInfo info;
  DefStmt(Position p) : Stmt(Kind::Def, p) {}
};
struct IfStmt : Stmt {
  ExprPtr cond;
  Body then, otherwise;  // an elif is an IfStmt alone in `otherwise`
  IfStmt(Position p) : Stmt(Kind::If, p) {}
};
struct ForStmt : Stmt {
  ExprPtr vars, x;
  Body body;
  ForStmt(Position p) : Stmt(Kind::For, p) {}
};
struct ReturnStmt : Stmt {
  ExprPtr result;  // may be null
  ReturnStmt(Position p) : Stmt(Kind::Return, p) {}
};
struct BranchStmt : Stmt {
  using Stmt::Stmt;  // Break, Continue, Pass
};
struct LoadBinding {
  std::string local, remote;
  Position pos;
  Binding binding;
};
struct LoadStmt : Stmt {
  std::string module;
  Position module_pos;
  std::vector<LoadBinding> names;
  LoadStmt(Position p) : Stmt(Kind::Load, p) {}
};

struct File {
  std::string module;  // the name shown in positions of messages
  Dialect dialect;
  Body stmts;
  FunctionInfo toplevel;             // resolver: locals of the top level (comprehension variables)
  std::vector<std::string> globals;  // resolver: the file's global names, by index
};

// Parses `text` as a file named `module`. Throws Error (ErrorKind::Syntax) at the first fault,
// with its position.
std::unique_ptr<File> parse(std::string_view module, std::string_view text, const Dialect& dialect);

// Parses one expression (used by the runner and the evaluator of expressions).
std::unique_ptr<File> parse_expression(std::string_view module, std::string_view text,
                                       const Dialect& dialect);

// The layout-independent text of an expression: strings in double quotes with `\t`, `\n`, `\r`,
// `\"`, `\\` and `\xNN` (two lower-case digits) for the other control characters and U+007F;
// lists "[a, b]", tuples "(a, b)" ("(a,)" for one), dicts "{k: v, ...}"; binary operators with one
// space each side; calls "f(a, name = b, *c, **d)"; numbers as written. Two texts that differ
// only in spacing, line breaks, comments or quote style render alike.
std::string render(const Expr& expr);
// The same for a statement: simple statements on one line; `def`, `if` and `for` with their
// bodies on the following lines, each indented by four spaces, lines joined by line feeds.
std::string render(const Stmt& stmt);
// A string literal of `text` in the form render() writes.
std::string render_string(std::string_view text);

// Visits `node` and then, unless `visit` returns false, its children in source order:
// sub-expressions, parameter defaults, bodies, clauses.
void walk(const Node& node, const std::function<bool(const Node&)>& visit);
void walk(const File& file, const std::function<bool(const Node&)>& visit);

}  // namespace syntax
}  // namespace norva::starlark
