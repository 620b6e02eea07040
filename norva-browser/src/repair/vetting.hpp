// Vetting a model's repair of a recipe: we compare the proposal with the current text, and the
// only changes allowed are to what browser steps target (role, name, match), to step and wait
// timeouts, to which waits there are, and to the CHANGELOG. Everything else (the hosts, the
// inputs, the code outside the steps and the shape of every step call) must stay the same.
//
//   RepairReview review = review_repair_proposal(current, proposed);
//   if (review.refusal) ...; else for (const ScriptChange& c : review.changes) ...
//
// Statements are compared by their layout-free rendering (starlark::syntax::render), so spacing,
// line breaks and comments never count as changes. Pure text work: nothing runs.
//
// Pure functions; any thread. A refusal is a result, not an exception.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "norva-browser/src/records.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-starlark/src/syntax.hpp"

namespace norva::browser {

// One browser step call of a recipe, by what it does apart from where it points and how long it
// waits.
struct StepShape {
  std::string function;  // the name after "browser."
  // The call as text, where the role, the name, `click`, `nth` and `timeout_s` each show as
  // "?": `x = browser.click(?, ?, label="go", nth=?)`.
  std::string shape;
  std::optional<Locator> target;
  std::optional<std::string> timeout_text;  // the rendering of `timeout_s`
  std::optional<std::string> label;
  uint32_t line = 0;    // 1-based, where the statement starts
  bool stated = false;  // every argument states its value
};

// One top-level statement of a recipe text.
struct ChangelogStatement {
  bool literal_list = false;
};
struct OtherStatement {
  std::string text;  // the statement's rendering
};
using RecipeStatement = std::variant<StepShape, ChangelogStatement, OtherStatement>;

// One accepted change of a repair.
enum class ScriptChangeKind : uint8_t { Locator, Timeout, WaitAdded, WaitRemoved };
struct ScriptChange {
  ScriptChangeKind kind = ScriptChangeKind::Locator;
  std::string step;  // the step's display name (locator and timeout changes)
  uint32_t line = 0;
  std::optional<Locator> before;  // a locator change
  std::optional<Locator> after;
  std::optional<std::string> before_text;  // a timeout change (null when absent)
  std::optional<std::string> after_text;
  std::optional<Locator> target;  // a wait added or removed (null when absent)
  std::string summary;

  friend bool operator==(const ScriptChange&, const ScriptChange&) = default;
};

// Writes the change as its JSON object: `kind` ("locator", "timeout", "wait_added",
// "wait_removed"), then its fields in order, nulls written; a Locator as {role, name} plus `nth`
// when set.
void serialize_script_change(json::Writer& w, const ScriptChange& change);

// The changes, or the one sentence that refuses the proposal.
struct RepairReview {
  std::vector<ScriptChange> changes;
  std::optional<std::string> refusal;
};
RepairReview review_repair_proposal(std::string_view current, std::string_view proposed);

// The top-level statements of a recipe text, or the parser's message.
std::variant<std::vector<RecipeStatement>, std::string> read_recipe_statements(
    std::string_view script);

// The shape of one browser step call; `target_name` is the name it is assigned to, if any.
StepShape read_step_shape(std::optional<std::string_view> target_name,
                          const starlark::syntax::CallExpr& call, uint32_t line);

// A literal, or param("name") with exactly that one positional string argument.
bool is_stated_argument(const starlark::syntax::Expr& expr);

// "the {role} {"name"}" with " (match {nth + 1})" when a match is named.
std::string describe_locator(const Locator& locator);
// The step's label, else "line {}".
std::string step_display_name(const StepShape& step);

}  // namespace norva::browser
