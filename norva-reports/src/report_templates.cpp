/*
 * Supplies the helper functions that report templates can call and renders templates with them.
 * Rendering goes through one shared registry, built on first use, in which each value helper is
 * paired with a list of argument types. The helpers index and dereference their arguments on the
 * strength of that list, so function and list must change together. Text widths are counted in
 * characters rather than bytes, and wrapping and truncation share the same two functions.
 */
#include "norva-reports/src/report_templates.hpp"

#include <algorithm>
#include <vector>

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-reports/src/report_markup.hpp"

namespace norva::reports {

namespace {

using json::Value;
using Args = std::span<const Operand>;

// Scans in order and returns the first element whose "key" is a string equal to the wanted one, so
// later duplicates are ignored. An input that is not an array, or has no match, gives a default
// operand.
Operand find_by_key(Args args) {
  const json::Array* arr = args[0].value().as_array();
  if (!arr) return Operand();
  // as_string() gives a null pointer for other kinds, so this dereference depends on kFindByKey
  // declaring the argument a String.
  const std::string_view key = *args[1].value().as_string();
  for (const Value& e : *arr) {
    const Value* k = e.find("key");
    // An element can be handed on by reference only if the array itself was a reference; otherwise
    // the array belongs to the argument, and the result is built from the element's value.
    if (k && k->is_string() && k->as_string()->view() == key)
      return args[0].is_ref() ? Operand::ref(e) : Operand(e);
  }
  return Operand();
}

Operand eq(Args args) { return Operand(Value(args[0].value() == args[1].value())); }
Operand ne(Args args) { return Operand(Value(!(args[0].value() == args[1].value()))); }

// Floating-point results; one that is not finite is null.
Operand subtract(Args args) {
  return Operand(Value(number_arg(args[0].value()) - number_arg(args[1].value())));
}
Operand multiply(Args args) {
  return Operand(Value(number_arg(args[0].value()) * number_arg(args[1].value())));
}
// A zero divisor gives 0 instead of an infinity or NaN, so 5 / 0 and 0 / 0 both yield 0.
Operand divide(Args args) {
  const double b = number_arg(args[1].value());
  return Operand(Value(b == 0.0 ? 0.0 : number_arg(args[0].value()) / b));
}

// Joins only the strings of the array: ["a", 1, "b"] with "-" gives "a-b". Anything but an array
// gives an empty text.
Operand join(Args args) {
  std::string out;
  if (const json::Array* arr = args[0].value().as_array()) {
    const std::string_view sep = *args[1].value().as_string();
    bool first = true;
    for (const Value& e : *arr) {
      const json::String* s = e.as_string();
      if (!s) continue;
      // A flag is used because `out` can still be empty after a first, empty string: ["", "a"]
      // with "-" must give "-a".
      if (!first) out += sep;
      first = false;
      out += s->view();
    }
  }
  return Operand(Value(std::move(out)));
}

// Integer results wrap around (two's complement).
int64_t wrap(uint64_t v) { return static_cast<int64_t>(v); }
// Adds as unsigned because signed overflow is undefined in C++: 9223372036854775807 + 1 becomes
// -9223372036854775808.
Operand add(Args args) {
  return Operand(Value(wrap(static_cast<uint64_t>(integer_arg(args[0].value())) +
                            static_cast<uint64_t>(integer_arg(args[1].value())))));
}
// The low 64 bits of a product are the same for signed and unsigned factors, so -2 * 3 still gives
// -6.
Operand mul(Args args) {
  return Operand(Value(wrap(static_cast<uint64_t>(integer_arg(args[0].value())) *
                            static_cast<uint64_t>(integer_arg(args[1].value())))));
}
Operand max_int(Args args) {
  return Operand(Value(std::max(integer_arg(args[0].value()), integer_arg(args[1].value()))));
}

Operand wrap_line1(Args args) {
  return Operand(
      Value(wrap_two_lines(*args[0].value().as_string(), integer_arg(args[1].value())).first));
}
// Wraps the text afresh, independently of wrapLine1; a template must pass both the same text and
// width for the lines to fit together. No second line becomes an empty text.
Operand wrap_line2(Args args) {
  auto lines = wrap_two_lines(*args[0].value().as_string(), integer_arg(args[1].value()));
  return Operand(Value(lines.second.value_or(std::string())));
}

constexpr std::string_view kDash = "\u2014";

// Null and blank strings show as a dash, so a table cell is not left empty; arrays and objects
// show as their JSON text.
std::string display_text(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Null: return std::string(kDash);
    case Value::Kind::Bool: return *v.as_bool() ? "true" : "false";
    case Value::Kind::Number: return v.number_text().value_or(std::string(kDash));
    case Value::Kind::String: {
      const std::string_view s = *v.as_string();
      return json::is_blank(s) ? std::string(kDash) : std::string(s);
    }
    case Value::Kind::Array:
    case Value::Kind::Object: return json::to_string(v);
  }
  return std::string(kDash);
}

Operand truncate_value(Args args) {
  // Clamped before the cast, since -1 as a size_t would be a huge width and nothing would be cut.
  const int64_t width = std::max<int64_t>(0, integer_arg(args[1].value()));
  return Operand(
      Value(truncate_with_ellipsis(display_text(args[0].value()), static_cast<size_t>(width))));
}

// These lists also state the argument count: the helpers read args[0] and args[1] without checking
// the size.
constexpr ArgSpec kFindByKey[] = {{"arr", ArgType::Any}, {"key", ArgType::String}};
constexpr ArgSpec kAnyPair[] = {{"a", ArgType::Any}, {"b", ArgType::Any}};
constexpr ArgSpec kNumbers[] = {{"a", ArgType::Number}, {"b", ArgType::Number}};
constexpr ArgSpec kJoin[] = {{"arr", ArgType::Any}, {"sep", ArgType::String}};
constexpr ArgSpec kIntegers[] = {{"a", ArgType::Integer}, {"b", ArgType::Integer}};
constexpr ArgSpec kWrap[] = {{"text", ArgType::String}, {"width", ArgType::Integer}};
constexpr ArgSpec kTruncate[] = {{"value", ArgType::Any}, {"width", ArgType::Integer}};

// A word as a view into the caller's text, which must outlive it, with its length in code points:
// "né" has 2 chars but 3 bytes.
struct Word {
  std::string_view text;
  size_t chars;
};

// The words of a text: its runs of characters between runs of (Unicode) white space.
std::vector<Word> words_of(std::string_view text) {
  std::vector<Word> words;
  size_t pos = 0;
  size_t start = 0;
  size_t chars = 0;
  bool in_word = false;
  while (pos < text.size()) {
    // Remembers where this character begins, because `pos` moves past it before the word's end is
    // cut.
    const size_t at = pos;
    const auto byte = static_cast<unsigned char>(text[pos]);
    bool space;
    if (byte < 0x80) {
      space = byte == ' ' || (byte >= '\t' && byte <= '\r');
      ++pos;
    } else {
      space = json::is_unicode_white_space(json::next_code_point(text, pos));
    }
    if (space) {
      if (in_word) words.push_back({text.substr(start, at - start), chars});
      in_word = false;
    } else {
      if (!in_word) {
        start = at;
        chars = 0;
        in_word = true;
      }
      ++chars;
    }
  }
  // A text that does not end in white space leaves its last word open, and it is added here.
  if (in_word) words.push_back({text.substr(start), chars});
  return words;
}

std::string joined(const std::vector<Word>& words, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out += ' ';
    out += words[i].text;
  }
  return out;
}

}  // namespace

// A text of up to n characters is returned unchanged; a longer one keeps n - 1 and gains the
// ellipsis, so "abcdef" with n = 4 gives "abc…".
std::string truncate_with_ellipsis(std::string_view text, size_t n) {
  if (json::char_count(text) <= n) return std::string(text);
  // Keeps n - 1 from wrapping around when n is 0; the result is then one character, wider than
  // asked.
  if (n < 2) return "\u2026";
  return std::string(json::first_chars(text, n - 1)) + "\u2026";
}

// Fills the first line with whole words and puts the rest, truncated if need be, on the second.
// "aa bb cc dd ee" with width 5 gives "aa bb" and "cc d…".
std::pair<std::string, std::optional<std::string>> wrap_two_lines(std::string_view text,
                                                                  int64_t width) {
  const size_t w = static_cast<size_t>(std::max<int64_t>(0, width));
  const std::vector<Word> words = words_of(text);
  // Starts with the single spaces between words; the test for no words avoids 0 - 1 on an unsigned
  // type.
  size_t whole_chars = words.empty() ? 0 : words.size() - 1;
  for (const Word& word : words) whole_chars += word.chars;
  // Even a text that fits is rebuilt from its words, so runs of white space shrink to one space.
  if (whole_chars <= w) return {joined(words, 0, words.size()), std::nullopt};
  size_t line_chars = 0;
  size_t taken = 0;
  for (; taken < words.size(); ++taken) {
    const size_t candidate = taken == 0 ? words[0].chars : line_chars + 1 + words[taken].chars;
    // The first word is taken whatever its length, so a word longer than the width stands uncut on
    // the first line and the line is never empty.
    if (candidate > w && taken > 0) break;
    line_chars = candidate;
  }
  std::string line = joined(words, 0, taken);
  // Reached when a single word is longer than the width: there is nothing left for a second line.
  if (taken == words.size()) return {std::move(line), std::nullopt};
  return {std::move(line), truncate_with_ellipsis(joined(words, taken, words.size()), w)};
}

// Pairs each template name with its function and argument list. An entry whose list does not fit
// its function would break the unchecked dereferences in the helpers.
Registry register_report_helpers() {
  Registry r;
  r.add({.name = "findByKey",
         .internal_name = "find_by_key",
         .args = kFindByKey,
         .value = find_by_key});
  r.add({.name = "eq", .internal_name = "eq", .args = kAnyPair, .value = eq});
  r.add({.name = "ne", .internal_name = "ne", .args = kAnyPair, .value = ne});
  r.add({.name = "subtract", .internal_name = "subtract", .args = kNumbers, .value = subtract});
  r.add({.name = "multiply", .internal_name = "multiply", .args = kNumbers, .value = multiply});
  r.add({.name = "divide", .internal_name = "divide", .args = kNumbers, .value = divide});
  r.add({.name = "join", .internal_name = "join", .args = kJoin, .value = join});
  r.add({.name = "add", .internal_name = "add", .args = kIntegers, .value = add});
  r.add({.name = "mul", .internal_name = "mul", .args = kIntegers, .value = mul});
  r.add({.name = "max", .internal_name = "max_int", .args = kIntegers, .value = max_int});
  r.add({.name = "wrapLine1", .internal_name = "wrap_line1", .args = kWrap, .value = wrap_line1});
  r.add({.name = "wrapLine2", .internal_name = "wrap_line2", .args = kWrap, .value = wrap_line2});
  r.add({.name = "truncateValue",
         .internal_name = "truncate_value",
         .args = kTruncate,
         .value = truncate_value});
  // The markup helpers declare no argument list and check their operands themselves; they append
  // to the output instead of returning a value.
  r.add({.name = "reportAsset",
         .internal_name = "report_asset",
         .kind = HelperKind::Markup,
         .markup = write_report_asset});
  r.add(
      {.name = "icon", .internal_name = "icon", .kind = HelperKind::Markup, .markup = write_icon});
  return r;
}

// Initialisation of the local static is thread-safe, so concurrent first renders share one
// registry.
const Registry& report_registry() {
  static const NoDestructor<Registry> registry(register_report_helpers());
  return *registry;
}

// Lets a TemplateError pass to the caller, where the reports.render method turns it into a failed
// call.
std::string render_report_template(std::string_view source, const json::Value& data) {
  return report_registry().render(source, data);
}

}  // namespace norva::reports
