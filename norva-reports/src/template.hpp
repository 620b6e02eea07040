// Handlebars templates rendered over a json::Value.
//
// The language: text; {{expr}} written HTML-escaped and {{{expr}}} or {{&expr}} written as it
// is; comments {{! ... }} and {{!-- ... --}}; blocks {{#name args}} ... {{else}} ...
// {{/name}} with {{else if ...}} chains and inverted sections {{^name}} ... {{/name}}; raw
// blocks {{{{raw}}}} ... {{{{/raw}}}}; whitespace control with ~ and the removal of lines that
// hold nothing but a block tag or a comment; \{{ for literal braces. Expressions are paths
// (name, a.b, a/b, this, ./name, ../name, [any text], items.0, items.length), data names
// (@index, @key, @first, @last, @root), literals ("text", 'text', 12, -1.5, true, false, null,
// undefined), subexpressions (helper args) and hash arguments key=value; blocks may name block
// parameters (as |item i|). There are no partials and no decorators.
//
// Not strict: a path that leads nowhere is null, which writes nothing and is false. Numbers
// are written with the text they were read with (1.50 stays 1.50). Arrays write their elements
// joined with commas, objects "[object Object]". `each` over an object visits its members in
// key order (the order a json::Value keeps them in).
//
// Helpers come from a Registry: the engine's own (`if`, `unless`, `each`, `with`, `lookup`,
// `raw`, `log`, `gt`, `gte`, `lt`, `lte`, `and`, `or`, `not`, `len`, `eq`, `ne`) and whatever its
// owner adds. A value helper declares
// its positional arguments with a name and a type; a call whose argument is missing or of
// another type fails naming the helper's internal name and the argument. A markup helper
// writes into the output itself, unescaped, whichever braces call it.
//
// Nesting of blocks and of subexpressions is capped (kMaxNesting): a deeper template fails to
// parse, so no template can exhaust the stack. A render repeats block bodies (each, and a list
// given to a block) at most kMaxRenderIterations times in all, takes at most kMaxRenderSteps
// steps (one for each node it renders, each time its block repeats it, and one for each byte of
// text and each element of a list or object that a value helper is given or returns) and writes
// at most kMaxRenderBytes; past any of them it fails, so no template can render for ever or
// without bound. A template is parsed for each render and not kept.
//
// Threads: a Registry is read-only once built; any number of threads may render with it at
// once. Failures throw TemplateError; nothing of a failed render is returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "norva-error/src/error.hpp"
#include "norva-json/src/value.hpp"

namespace norva::reports {

// The deepest nesting of blocks, and separately of subexpressions, that a template may have.
inline constexpr size_t kMaxNesting = 64;
// The block bodies one render may repeat in all, the steps it may take, and the bytes it may
// write.
inline constexpr size_t kMaxRenderIterations = 10'000'000;
inline constexpr size_t kMaxRenderSteps = 100'000'000;
inline constexpr size_t kMaxRenderBytes = size_t(64) << 20;

// The bounds of one render (the constants above unless a caller asks for tighter ones).
struct RenderLimits {
  size_t iterations = kMaxRenderIterations;
  size_t steps = kMaxRenderSteps;
  size_t bytes = kMaxRenderBytes;
};

enum class TemplateErrorKind : uint8_t {
  Parse,   // the template does not parse (the message names line and column)
  Render,  // a helper refused its arguments, a helper is not defined, or a render limit passed
};

class TemplateError : public norva::Error {
 public:
  TemplateError(TemplateErrorKind kind, const std::string& display) : Error(display), kind_(kind) {}
  TemplateErrorKind kind() const noexcept { return kind_; }
  std::string_view domain() const noexcept override { return "template"; }
  int kind_code() const noexcept override { return static_cast<int>(kind_); }

 private:
  TemplateErrorKind kind_;
};

// A value handed to or returned by a helper: a view of a value that outlives the call (the
// data, a literal of the template) or a value of its own.
class Operand {
 public:
  Operand() noexcept = default;  // null
  explicit Operand(json::Value own) : own_(std::move(own)) {}
  static Operand ref(const json::Value& v) noexcept {
    Operand o;
    o.ref_ = &v;
    return o;
  }
  const json::Value& value() const noexcept { return ref_ ? *ref_ : own_ ? *own_ : null_value(); }
  bool is_ref() const noexcept { return ref_ != nullptr; }

 private:
  static const json::Value& null_value() noexcept;

  const json::Value* ref_ = nullptr;
  std::optional<json::Value> own_;  // none for null, so most operands own nothing
};

enum class ArgType : uint8_t {
  Any,      // any JSON value (a path that leads nowhere gives null)
  String,   // a JSON string
  Integer,  // a number written as a decimal integer that fits in 64 signed bits
  Number,   // a number whose text reads as a finite double
};

struct ArgSpec {
  std::string_view name;
  ArgType type;
};

// Reads a checked argument (the declared type guarantees the value).
int64_t integer_arg(const json::Value& v) noexcept;
double number_arg(const json::Value& v) noexcept;

// `args` are the positional arguments, checked against the declaration (extra ones follow).
using ValueHelperFn = Operand (*)(std::span<const Operand> args);
// `args` are the positional arguments, unchecked; the helper appends its markup to `out`.
using MarkupHelperFn = void (*)(std::span<const Operand> args, std::string& out);

enum class HelperKind : uint8_t { Value, Markup, If, Unless, Each, With, Raw, Log };

struct Helper {
  std::string_view name;           // as templates call it
  std::string_view internal_name;  // as errors name it
  HelperKind kind = HelperKind::Value;
  std::span<const ArgSpec> args = {};
  ValueHelperFn value = nullptr;
  MarkupHelperFn markup = nullptr;
};

class Registry {
 public:
  // The engine's own helpers.
  Registry();
  // Adds `helper`, replacing one of the same name. The strings and the argument list must
  // outlive the registry (constants).
  void add(const Helper& helper);
  const Helper* find(std::string_view name) const noexcept;

  // Renders `source` with `data` as the root context.
  std::string render(std::string_view source, const json::Value& data,
                     const RenderLimits& limits = {}) const;

 private:
  std::vector<Helper> helpers_;  // by name
};

// Whether a value counts as true: not null, false, "", a number equal to zero or an empty
// array (objects are always true). With `include_zero`, zero is true.
bool is_truthy(const json::Value& v, bool include_zero = false) noexcept;

// Appends `text` with & < > " ' ` = written as HTML character references.
void append_html_escaped(std::string& out, std::string_view text);

}  // namespace norva::reports
