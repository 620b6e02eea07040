// The layout-independent text of syntax trees (syntax.hpp).
#include <string>

#include "norva-starlark/src/syntax.hpp"

namespace norva::starlark::syntax {
namespace {

// Appends to the caller's buffer so that List and Tuple can share the separator logic and supply
// their own brackets. An empty list appends nothing, and each element pointer must be non-null
// because it is dereferenced unchecked.
void append_joined(std::string& out, const std::vector<ExprPtr>& items) {
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += render(*items[i]);
  }
}

// Parameters keep their stored order, so a def with a required a, an optional b defaulting to 1,
// and a star parameter c gives "a, b = 1, *c". Both Def and Lambda use this.
std::string render_params(const std::vector<Param>& params) {
  std::string out;
  for (size_t i = 0; i < params.size(); ++i) {
    if (i > 0) out += ", ";
    const Param& p = params[i];
    switch (p.kind) {
      case ParamKind::Required: out += p.name; break;
      // An Optional parameter must carry a non-null default_value; the other kinds never read that
      // field.
      case ParamKind::Optional: out += p.name + " = " + render(*p.default_value); break;
      case ParamKind::Star: out += "*" + p.name; break;
      // A star parameter with an empty name comes out as the bare marker.
      case ParamKind::StarStar: out += "**" + p.name; break;
    }
  }
  return out;
}

// Declared ahead because render_stmt and render_body call each other for nested blocks.
void render_body(std::string& out, const Body& body, const std::string& indent);

// Writes the statement at the given indent with no trailing newline; render_body puts the newline
// before each statement instead. The indent covers only the first line, so branches that start
// further lines must add it themselves.
void render_stmt(std::string& out, const Stmt& stmt, const std::string& indent) {
  out += indent;
  switch (stmt.kind) {
    case Kind::ExprStmt: out += render(*static_cast<const ExprStmt&>(stmt).x); return;
    case Kind::Assign: {
      const auto& a = static_cast<const AssignStmt&>(stmt);
      out += render(*a.lhs);
      if (a.annotation) out += ": " + render(*a.annotation);
      // An augmented assignment joins the operator text to the equals sign: with operator text
      // "+", x and 1 give "x += 1".
      out += a.augmented ? " " + std::string(op_text(a.op)) + "= " : std::string(" = ");
      out += render(*a.rhs);
      return;
    }
    case Kind::Return: {
      const auto& r = static_cast<const ReturnStmt&>(stmt);
      out += "return";
      if (r.result) out += " " + render(*r.result);
      return;
    }
    case Kind::Break: out += "break"; return;
    case Kind::Continue: out += "continue"; return;
    case Kind::Pass: out += "pass"; return;
    case Kind::Load: {
      const auto& l = static_cast<const LoadStmt&>(stmt);
      out += "load(" + render_string(l.module);
      for (const LoadBinding& b : l.names) {
        out += ", ";
        // The local name is written only when it differs from the remote one: local x with remote
        // y gives x = "y", while equal names leave just the quoted string.
        if (b.local != b.remote) out += b.local + " = ";
        out += render_string(b.remote);
      }
      out += ")";
      return;
    }
    case Kind::Def: {
      const auto& d = static_cast<const DefStmt&>(stmt);
      out += "def " + d.name + "(" + render_params(d.params) + "):";
      // Each nesting level adds four spaces to the indent it was given, so a statement two blocks
      // deep starts with eight.
      render_body(out, d.body, indent + "    ");
      return;
    }
    case Kind::If: {
      const auto& i = static_cast<const IfStmt&>(stmt);
      out += "if " + render(*i.cond) + ":";
      render_body(out, i.then, indent + "    ");
      // An empty else branch is omitted. There is no elif form: an If held in the else branch
      // prints as a nested if, one level deeper under "else:".
      if (!i.otherwise.empty()) {
        out += "\n" + indent + "else:";
        render_body(out, i.otherwise, indent + "    ");
      }
      return;
    }
    case Kind::For: {
      const auto& f = static_cast<const ForStmt&>(stmt);
      out += "for " + render(*f.vars) + " in " + render(*f.x) + ":";
      render_body(out, f.body, indent + "    ");
      return;
    }
    // A kind not handled above leaves just the indent in the output.
    default: return;
  }
}

// The newline goes before each statement, so the header line ends cleanly and the last statement
// leaves no blank line. An empty body appends nothing.
void render_body(std::string& out, const Body& body, const std::string& indent) {
  for (const StmtPtr& s : body) {
    out += "\n";
    render_stmt(out, *s, indent);
  }
}

}  // namespace

// Returns a double-quoted literal. Bytes of 0x80 and above pass through unchanged, so UTF-8 text
// stays readable.
std::string render_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative, pass the c < 0x20 test and index
    // kHex out of range; the unsigned copy prevents that.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          // High nibble first: byte 0x1b gives 1 and then b, written as \x1b.
          out += kHex[c >> 4];
          out += kHex[c & 0xf];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string render(const Expr& expr) {
  switch (expr.kind) {
    case Kind::Ident: return static_cast<const Ident&>(expr).name;
    // Numbers print their stored raw text, whereas string literals are quoted afresh from their
    // value.
    case Kind::IntLit: return static_cast<const IntLit&>(expr).raw;
    case Kind::FloatLit: return static_cast<const FloatLit&>(expr).raw;
    case Kind::StringLit: return render_string(static_cast<const StringLit&>(expr).value);
    case Kind::List: {
      std::string out = "[";
      append_joined(out, static_cast<const ListExpr&>(expr).elems);
      return out + "]";
    }
    case Kind::Tuple: {
      const auto& t = static_cast<const TupleExpr&>(expr);
      std::string out = "(";
      append_joined(out, t.elems);
      // One element needs the trailing comma, as in (1,), since (1) would be a plain parenthesised
      // value. An empty tuple gives ().
      return out + (t.elems.size() == 1 ? ",)" : ")");
    }
    case Kind::Dict: {
      std::string out = "{";
      const auto& d = static_cast<const DictExpr&>(expr);
      for (size_t i = 0; i < d.entries.size(); ++i) {
        if (i > 0) out += ", ";
        out += render(*d.entries[i].key) + ": " + render(*d.entries[i].value);
      }
      return out + "}";
    }
    case Kind::Unary: {
      const auto& u = static_cast<const UnaryExpr&>(expr);
      // Only Not gets a space, which keeps the word apart from its operand; other operators sit
      // directly against theirs.
      return std::string(op_text(u.op)) + (u.op == UnOp::Not ? " " : "") + render(*u.x);
    }
    case Kind::Binary: {
      const auto& b = static_cast<const BinaryExpr&>(expr);
      // No parentheses are added for precedence; grouping shows only where the tree holds a Paren
      // node.
      return render(*b.x) + " " + std::string(op_text(b.op)) + " " + render(*b.y);
    }
    case Kind::Call: {
      const auto& c = static_cast<const CallExpr&>(expr);
      std::string out = render(*c.fn) + "(";
      for (size_t i = 0; i < c.args.size(); ++i) {
        if (i > 0) out += ", ";
        const Argument& a = c.args[i];
        switch (a.kind) {
          case ArgKind::Positional: break;
          case ArgKind::Named: out += a.name + " = "; break;
          case ArgKind::Star: out += "*"; break;
          case ArgKind::StarStar: out += "**"; break;
        }
        out += render(*a.value);
      }
      return out + ")";
    }
    case Kind::Dot: {
      const auto& d = static_cast<const DotExpr&>(expr);
      return render(*d.x) + "." + d.name;
    }
    case Kind::Index: {
      const auto& i = static_cast<const IndexExpr&>(expr);
      return render(*i.x) + "[" + render(*i.index) + "]";
    }
    case Kind::Slice: {
      const auto& s = static_cast<const SliceExpr&>(expr);
      std::string out = render(*s.x) + "[";
      // All three bounds may be null, but the first colon is always written. With only a step of
      // 2, x gives x[::2].
      if (s.lo) out += render(*s.lo);
      out += ":";
      if (s.hi) out += render(*s.hi);
      if (s.step) out += ":" + render(*s.step);
      return out + "]";
    }
    case Kind::Comprehension: {
      const auto& c = static_cast<const Comprehension&>(expr);
      // The dict flag decides which pointers are read: key and value when set, body otherwise. The
      // closing bracket below tests the same flag.
      std::string out =
          c.dict ? "{" + render(*c.key) + ": " + render(*c.value) : "[" + render(*c.body);
      // Clauses print in stored order, which is also their nesting order. The vars pointer is read
      // only for a "for" clause.
      for (const Clause& cl : c.clauses) {
        if (cl.is_for)
          out += " for " + render(*cl.vars) + " in " + render(*cl.x);
        else
          out += " if " + render(*cl.x);
      }
      return out + (c.dict ? "}" : "]");
    }
    case Kind::Cond: {
      const auto& c = static_cast<const CondExpr&>(expr);
      return render(*c.then) + " if " + render(*c.cond) + " else " + render(*c.otherwise);
    }
    case Kind::Lambda: {
      const auto& l = static_cast<const LambdaExpr&>(expr);
      return "lambda" + (l.params.empty() ? "" : " " + render_params(l.params)) + ": " +
             render(*l.body);
    }
    case Kind::Paren: {
      // A tuple writes its own parentheses.
      const Expr& inner = *static_cast<const ParenExpr&>(expr).x;
      // Wrapping a tuple again would turn (1, 2) into ((1, 2)).
      return inner.kind == Kind::Tuple ? render(inner) : "(" + render(inner) + ")";
    }
    // Fallback text for a kind with no case here, so the caller still gets a non-empty string.
    default: return "?";
  }
}

// Starts at column zero; nested blocks build their indent from this empty string.
std::string render(const Stmt& stmt) {
  std::string out;
  render_stmt(out, stmt, "");
  return out;
}

}  // namespace norva::starlark::syntax
