// Reading a recipe text's browser steps back (step_reader.hpp).
#include "norva-browser/src/repair/step_reader.hpp"

#include <fmt/format.h>
#include <charconv>
#include <cmath>
#include <map>

#include "norva-browser/src/codegen/recipe_text.hpp"
#include "norva-browser/src/error.hpp"
#include "norva-starlark/src/error.hpp"

namespace norva::browser {
namespace {

namespace ba = browser_action;
namespace syn = starlark::syntax;

// Peels nested parentheses one layer at a time, so ((5)) is read as 5. The result refers into the
// same tree and lives only as long as that tree does.
const syn::Expr& unparen(const syn::Expr& e) {
  const syn::Expr* x = &e;
  while (x->kind == syn::Kind::Paren) x = static_cast<const syn::ParenExpr&>(*x).x.get();
  return *x;
}

// Compares the node as it stands, without peeling parentheses: (browser).open("...") is therefore
// not taken for a browser call.
bool is_ident(const syn::Expr& e, std::string_view name) {
  return e.kind == syn::Kind::Ident && static_cast<const syn::Ident&>(e).name == name;
}

// The arguments of one call, sorted by how they were passed. The pointers borrow from the syntax
// tree, so this must not outlive the parsed file.
struct StepArgs {
  std::vector<const syn::Expr*> positional;
  std::map<std::string, const syn::Expr*, std::less<>> named;  // the last of a name counts
};

// Positional arguments keep their order, since later reads go by index. Star arguments are refused
// because their contents are not known from the text alone.
StepArgs split_args(const syn::CallExpr& call, const std::string& function) {
  StepArgs out;
  for (const syn::Argument& a : call.args) {
    switch (a.kind) {
      case syn::ArgKind::Positional: out.positional.push_back(a.value.get()); break;
      case syn::ArgKind::Named: out.named[a.name] = a.value.get(); break;
      default: throw EngineError(fmt::format("browser.{} takes no *args or **kwargs", function));
    }
  }
  return out;
}

// Null means the argument was not given, which lets callers tell a missing option from one with an
// unusable value.
const syn::Expr* named_arg(const StepArgs& args, std::string_view name) {
  const auto it = args.named.find(name);
  return it == args.named.end() ? nullptr : it->second;
}

// Role and name are positional arguments 0 and 1 in each call that acts on an element, so fill and
// select find their own text at index 2.
Locator read_step_locator(const StepArgs& args, const std::string& function) {
  Locator target;
  target.role = read_string_argument(args.positional, function, 0);
  target.name = read_string_argument(args.positional, function, 1);
  if (const syn::Expr* nth = named_arg(args, "nth")) {
    if (const auto n = integer_literal_value(*nth)) target.nth = static_cast<uint32_t>(*n);
  }
  return target;
}

// Builds the action for one call. The cast relies on browser_step_call having checked that the
// callee is a dotted name; a call that cannot be expressed as an action throws instead of being
// skipped.
BrowserAction read_step(const syn::CallExpr& call) {
  const std::string function = static_cast<const syn::DotExpr&>(*call.fn).name;
  const StepArgs args = split_args(call, function);
  if (function == "open") return ba::Open{read_string_argument(args.positional, function, 0)};
  if (function == "goto") return ba::Goto{read_string_argument(args.positional, function, 0)};
  if (function == "press") return ba::Press{read_string_argument(args.positional, function, 0)};
  if (function == "click") return ba::Click{read_step_locator(args, function)};
  if (function == "fill") {
    Locator target = read_step_locator(args, function);
    // The value may be a literal or an input: browser.fill("textbox", "Name", param("n")) gives a
    // Fill whose value is "{n}".
    return ba::Fill{std::move(target), read_string_argument(args.positional, function, 2)};
  }
  if (function == "select") {
    Locator target = read_step_locator(args, function);
    return ba::Select{std::move(target), read_string_argument(args.positional, function, 2)};
  }
  if (function == "text") {
    ba::Text step{read_step_locator(args, function), false};
    if (const syn::Expr* prefix = named_arg(args, "prefix")) {
      // Starlark's booleans are plain identifiers in the tree, so they are matched by name.
      // Another expression is refused, as nothing is evaluated here.
      if (is_ident(*prefix, "True"))
        step.prefix = true;
      else if (!is_ident(*prefix, "False"))
        throw EngineError("browser.text's prefix must be True or False");
    }
    return step;
  }
  if (function == "wait_for") {
    ba::WaitFor step{read_step_locator(args, function), kDefaultWaitTimeoutMs};
    if (const syn::Expr* timeout = named_arg(args, "timeout_s")) {
      const syn::Expr& t = unparen(*timeout);
      // Zero doubles as the mark for "no number read": a string, or an integer too large for
      // integer_literal_value, leaves it at 0 and ends in the error below.
      double seconds = 0;
      if (t.kind == syn::Kind::FloatLit)
        seconds = static_cast<const syn::FloatLit&>(t).value;
      else if (const auto n = integer_literal_value(t))
        seconds = static_cast<double>(*n);
      if (!std::isfinite(seconds) || seconds <= 0)
        throw EngineError("browser.wait_for's timeout_s must be a number");
      // Rounding matters because decimal fractions are inexact in binary: 1.005 * 1000.0 comes out
      // just under 1005, and plain truncation would give 1004 ms.
      step.timeout_ms = static_cast<uint64_t>(std::round(seconds * 1000.0));
    }
    return step;
  }
  if (function == "download") {
    const syn::Expr* click = named_arg(args, "click");
    // A missing click and a malformed one both end up empty here, so one message covers the two
    // cases.
    std::optional<Locator> target = click ? read_click_tuple(*click) : std::nullopt;
    if (!target) throw EngineError("browser.download needs click = (role, name)");
    const syn::Expr* mime = named_arg(args, "expect_mime");
    // Only a string literal is accepted; param(...) works for positional text but not for this
    // argument.
    const std::optional<std::string> expect = mime ? string_literal_value(*mime) : std::nullopt;
    if (!expect) throw EngineError("browser.download needs expect_mime");
    uint64_t max_bytes = kDefaultDownloadMaxBytes;
    if (const syn::Expr* mb = named_arg(args, "max_mb")) {
      if (const auto n = integer_literal_value(*mb))
        max_bytes = static_cast<uint64_t>(*n) * 1048576u;
    }
    return ba::Download{std::move(*target), *expect, max_bytes};
  }
  // These names are known but have no readable form here, so they get messages of their own rather
  // than the unknown function error.
  if (function == "review" || function == "hand_off" || function == "ask_person")
    throw EngineError(
        fmt::format("browser.{} pauses for a person; edit this recipe in Source", function));
  if (function == "page_text")
    throw EngineError("browser.page_text reads the page for code; edit this recipe in Source");
  throw EngineError("unknown browser function " + quote_recipe_string(function));
}

}  // namespace

// Recognises a bare call such as browser.click(...) and an assignment such as x =
// browser.text(...). Augmented assignments and calls wrapped in another call, as in
// len(browser.text(...)), give null. The returned pointer belongs to the statement.
const syn::CallExpr* browser_step_call(const syn::Stmt& stmt) {
  const syn::Expr* value = nullptr;
  if (stmt.kind == syn::Kind::ExprStmt)
    value = static_cast<const syn::ExprStmt&>(stmt).x.get();
  else if (stmt.kind == syn::Kind::Assign && !static_cast<const syn::AssignStmt&>(stmt).augmented)
    value = static_cast<const syn::AssignStmt&>(stmt).rhs.get();
  if (value == nullptr || value->kind != syn::Kind::Call) return nullptr;
  const auto& call = static_cast<const syn::CallExpr&>(*value);
  // The kind must be checked before the cast below, since a plain call such as f() has no dotted
  // callee.
  if (call.fn->kind != syn::Kind::Dot) return nullptr;
  return is_ident(*static_cast<const syn::DotExpr&>(*call.fn).x, "browser") ? &call : nullptr;
}

// Reads the top-level statements in source order and passes over those that are not browser calls;
// calls inside a nested block are not looked for. One unreadable browser call throws, so no
// partial list is returned. The actions own their strings and outlive the syntax tree, which is
// freed on return.
std::vector<BrowserAction> parse_browser_step_call(std::string_view script) {
  std::unique_ptr<syn::File> file;
  try {
    file = syn::parse("recipe.star", script, starlark::Dialect::recipe());
  } catch (const starlark::Error& e) {
    // Rethrown as EngineError so that a syntax error reaches callers as the same type as the other
    // reading errors, with the parser's text kept.
    throw EngineError(e.what());
  }
  std::vector<BrowserAction> steps;
  for (const syn::StmtPtr& stmt : file->stmts) {
    if (const syn::CallExpr* call = browser_step_call(*stmt)) steps.push_back(read_step(*call));
  }
  return steps;
}

// Accepts a string literal as its text, or param("name") as the placeholder "{name}". The name
// itself must be a literal, because nothing is evaluated; other expressions are quoted back in the
// error.
std::string read_string_argument(const std::vector<const syn::Expr*>& positional,
                                 std::string_view function, size_t index) {
  if (positional.size() < index + 1)
    throw EngineError(fmt::format("browser.{} is missing an argument", function));
  const syn::Expr& arg = *positional[index];
  if (auto text = string_literal_value(arg)) return *text;
  const syn::Expr& x = unparen(arg);
  if (x.kind == syn::Kind::Call) {
    const auto& call = static_cast<const syn::CallExpr&>(x);
    if (is_ident(*call.fn, "param") && !call.args.empty() &&
        call.args[0].kind == syn::ArgKind::Positional) {
      if (auto name = string_literal_value(*call.args[0].value)) return "{" + *name + "}";
    }
  }
  throw EngineError("expected a string literal or param(\"...\"), got " + syn::render(arg));
}

// Reads (role, name) or (role, name, nth), as a tuple or a list. A wrong shape gives nothing
// instead of throwing, which leaves the wording of the error to the caller. Elements after the
// third are ignored.
std::optional<Locator> read_click_tuple(const syn::Expr& expr) {
  const syn::Expr& x = unparen(expr);
  const std::vector<syn::ExprPtr>* elems = nullptr;
  if (x.kind == syn::Kind::Tuple) elems = &static_cast<const syn::TupleExpr&>(x).elems;
  if (x.kind == syn::Kind::List) elems = &static_cast<const syn::ListExpr&>(x).elems;
  if (elems == nullptr || elems->size() < 2) return std::nullopt;
  auto role = string_literal_value(*(*elems)[0]);
  auto name = string_literal_value(*(*elems)[1]);
  if (!role || !name) return std::nullopt;
  Locator out{std::move(*role), std::move(*name), std::nullopt};
  if (elems->size() >= 3) {
    const auto n = integer_literal_value(*(*elems)[2]);
    // The range is checked before narrowing: 4294967296 would otherwise wrap to 0 and point at the
    // first match.
    if (!n || *n < 0 || *n > int64_t{UINT32_MAX}) return std::nullopt;
    out.nth = static_cast<uint32_t>(*n);
  }
  return out;
}

std::optional<int64_t> integer_literal_value(const syn::Expr& expr) {
  const syn::Expr& x = unparen(expr);
  if (x.kind != syn::Kind::IntLit) return std::nullopt;
  const auto& lit = static_cast<const syn::IntLit&>(x);
  // When big is filled, the literal is held as text and small is not to be used, so the caller
  // gets nothing rather than a wrong number.
  if (!lit.big.empty()) return std::nullopt;
  return lit.small;
}

std::optional<std::string> string_literal_value(const syn::Expr& expr) {
  const syn::Expr& x = unparen(expr);
  if (x.kind != syn::Kind::StringLit) return std::nullopt;
  return static_cast<const syn::StringLit&>(x).value;
}

// Converts a literal expression to JSON without running any code, calling itself for the elements
// of lists, tuples and dicts. One part that is not a literal, such as a name or a call, makes the
// whole conversion throw.
json::Value eval_recipe_literal(const syn::Expr& expr) {
  const syn::Expr& x = unparen(expr);
  switch (x.kind) {
    case syn::Kind::Ident: {
      const std::string& name = static_cast<const syn::Ident&>(x).name;
      if (name == "True") return true;
      if (name == "False") return false;
      if (name == "None") return nullptr;
      break;
    }
    case syn::Kind::IntLit: {
      const auto& lit = static_cast<const syn::IntLit&>(x);
      if (lit.big.empty()) return static_cast<long long>(lit.small);
      // Built from the literal's text, so an integer held in big does not have to pass through a
      // 64-bit type.
      return json::Value::from_number_text(lit.big);
    }
    case syn::Kind::FloatLit: {
      const double v = static_cast<const syn::FloatLit&>(x).value;
      // JSON has no form for infinity or NaN, so such a value is stopped before it can enter the
      // result.
      if (!std::isfinite(v)) throw EngineError(fmt::format("not a finite number: {}", v));
      return v;
    }
    case syn::Kind::StringLit: return static_cast<const syn::StringLit&>(x).value;
    // JSON has a single sequence type, so (1, 2) and [1, 2] both become the array [1, 2].
    case syn::Kind::Tuple:
    case syn::Kind::List: {
      const auto& elems = x.kind == syn::Kind::Tuple ? static_cast<const syn::TupleExpr&>(x).elems
                                                     : static_cast<const syn::ListExpr&>(x).elems;
      json::Array out;
      for (const syn::ExprPtr& e : elems) out.push_back(eval_recipe_literal(*e));
      return out;
    }
    case syn::Kind::Dict: {
      std::vector<std::pair<std::string, json::Value>> members;
      for (const syn::DictEntry& e : static_cast<const syn::DictExpr&>(x).entries) {
        auto key = string_literal_value(*e.key);
        // JSON members are named by strings, so a dict such as {1: "x"} is refused rather than
        // having its key converted.
        if (!key) throw EngineError("CHANGELOG keys must be strings");
        members.emplace_back(std::move(*key), eval_recipe_literal(*e.value));
      }
      return json::ValueObject::from_unordered(std::move(members));
    }
    default: break;
  }
  // Reached by unsupported kinds and by identifiers other than True, False and None, which break
  // out of the switch.
  throw EngineError("not a literal: " + syn::render(expr));
}

}  // namespace norva::browser
