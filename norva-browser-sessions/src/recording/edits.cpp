// How the builder edits a recording and turns it into a recipe (edits.hpp).
#include "norva-browser-sessions/src/recording/edits.hpp"

#include <fmt/format.h>

#include "norva-browser/src/error.hpp"
#include "norva-browser/src/repair/step_reader.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-recipe-check/src/error.hpp"
#include "norva-recipe-check/src/header.hpp"
#include "norva-starlark/src/error.hpp"
#include "norva-starlark/src/syntax.hpp"

namespace norva::browser_sessions {

using browser::EngineError;
using browser::RecordedParam;
using browser::RecordedStep;
using json::field;
using json::record;
namespace ba = browser::browser_action;
namespace syn = starlark::syntax;

// ---- the edit records -------------------------------------------------------------------------

const json::RecordDesc& record_desc(const RecordingLabelEdit*) {
  using T = RecordingLabelEdit;
  static const NoDestructor<json::RecordDesc> d(
      record<T>("RecordingLabelEdit",
                {field<&T::index>("index"), field<&T::label>("label", json::optional)}));
  return *d;
}

const json::RecordDesc& record_desc(const RecordingParamEdit*) {
  using T = RecordingParamEdit;
  static const NoDestructor<json::RecordDesc> d(
      record<T>("RecordingParamEdit",
                {field<&T::index>("index"), field<&T::name>("name"), field<&T::label>("label")}));
  return *d;
}

const json::RecordDesc& record_desc(const RecordingRemoveEdit*) {
  using T = RecordingRemoveEdit;
  static const NoDestructor<json::RecordDesc> d(
      record<T>("RecordingRemoveEdit", {field<&T::index>("index")}));
  return *d;
}

const json::RecordDesc& record_desc(const RecordingConfirmNthEdit*) {
  using T = RecordingConfirmNthEdit;
  static const NoDestructor<json::RecordDesc> d(
      record<T>("RecordingConfirmNthEdit", {field<&T::index>("index")}));
  return *d;
}

namespace {

// The names, the descriptors, the RecordingEdit alternatives and the template arguments of
// read_recording_edit share one order. "remove" is third in all of them; moving one entry alone
// would pair a kind with another edit's fields.
const json::TaggedDesc& recording_edit_desc() {
  static const NoDestructor<json::TaggedDesc> d(json::TaggedDesc{
      "RecordingEdit",
      "kind",
      json::enumeration("RecordingEdit", {"label", "param", "remove", "confirm_nth"}),
      {&record_desc(static_cast<const RecordingLabelEdit*>(nullptr)),
       &record_desc(static_cast<const RecordingParamEdit*>(nullptr)),
       &record_desc(static_cast<const RecordingRemoveEdit*>(nullptr)),
       &record_desc(static_cast<const RecordingConfirmNthEdit*>(nullptr))}});
  return *d;
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Returns a view into the caller's characters, so it must not outlive them. Text made up of blanks
// comes back empty, which the edits below treat as nothing given.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// ASCII only: the bytes of a letter such as é fall outside these ranges, so names and labels
// containing one are refused.
bool ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// With 3 steps the valid indexes are 0 to 2 and 3 is refused; with none, 0 is refused too. The
// subscripts and the iterator arithmetic below rely on this having run.
void check_index(const std::vector<RecordedStep>& steps, uint64_t index) {
  if (index >= steps.size()) throw EngineError(fmt::format("no step {}", index));
}

}  // namespace

RecordingEdit read_recording_edit(json::Reader& reader) {
  return json::read_tagged_variant<RecordingLabelEdit, RecordingParamEdit, RecordingRemoveEdit,
                                   RecordingConfirmNthEdit>(reader, recording_edit_desc());
}

RecordingEdit read_recording_edit(std::string_view json) {
  json::Reader reader(json, json::Input::Bytes);
  RecordingEdit edit = read_recording_edit(reader);
  reader.finish();
  return edit;
}

// ---- applying edits ---------------------------------------------------------------------------

void make_step_param(std::vector<RecordedStep>& steps, std::vector<RecordedParam>& params,
                     uint64_t index, std::string_view name, std::string_view label) {
  // Name, index and action are all checked before the first write, so a refused edit does not
  // leave a half-changed step. The loop does not run for an empty name, which therefore has to
  // fail through this starting value.
  bool name_ok = !name.empty();
  for (const char c : name) name_ok = name_ok && (ascii_alnum(c) || c == '_');
  if (!name_ok) throw EngineError("a parameter name is letters, digits and underscores");
  check_index(steps, index);
  RecordedStep& step = steps[index];
  if (!std::holds_alternative<ba::Fill>(step.action) &&
      !std::holds_alternative<ba::Select>(step.action))
    throw EngineError("only a typed value or a picked option can become an input");
  // Sets the step's link to the input; the value held in the action is left as it was.
  step.param = std::string(name);
  for (const RecordedParam& p : params)
    if (p.name == name) return;
  const std::string_view shown = trimmed(label);
  // A new input is required and has no default. A blank label falls back to the name, so "  " for
  // `email` shows as `email`.
  params.push_back(RecordedParam{std::string(name), std::string(shown.empty() ? name : shown), true,
                                 std::nullopt});
}

// Picks the branch by the variant's alternative. Every branch finishes its checks before it
// writes, so the caller sees either the whole edit or an unchanged recording.
void apply_recording_edit(std::vector<RecordedStep>& steps, std::vector<RecordedParam>& params,
                          const RecordingEdit& edit) {
  if (const auto* e = std::get_if<RecordingLabelEdit>(&edit)) {
    check_index(steps, e->index);
    // Built aside and moved in at the end, so a refused label leaves the old one in place. A null
    // label and one that trims to nothing both clear it.
    std::optional<std::string> label;
    if (e->label) {
      const std::string_view text = trimmed(*e->label);
      // Runs on the trimmed text, so " pay-now " is accepted as `pay-now`, while "pay now" fails
      // on its inner space.
      for (const char c : text)
        if (!ascii_alnum(c) && c != '-' && c != '_')
          throw EngineError("a label is letters, digits, '-' and '_'");
      if (!text.empty()) label = std::string(text);
    }
    steps[e->index].label = std::move(label);
  } else if (const auto* e = std::get_if<RecordingParamEdit>(&edit)) {
    make_step_param(steps, params, e->index, e->name, e->label);
  } else if (const auto* e = std::get_if<RecordingRemoveEdit>(&edit)) {
    check_index(steps, e->index);
    if (e->index == 0) throw EngineError("the first step opens the page and cannot be removed");
    // Later steps move down by one: after step 2 is removed, the former step 3 is step 2, so
    // indexes a caller kept from before no longer fit.
    steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(e->index));
  } else if (const auto* e = std::get_if<RecordingConfirmNthEdit>(&edit)) {
    check_index(steps, e->index);
    // Drops just the ambiguity. Other flags on the step stay, and a step without that flag is left
    // unchanged without an error.
    std::erase_if(steps[e->index].flags, [](const browser::StepFlag& f) {
      return f.kind == browser::StepFlagKind::Ambiguous;
    });
  }
}

// ---- recipe text back into a recording --------------------------------------------------------

namespace {

bool assigns_name(const syn::Stmt& stmt, std::string_view name) {
  if (stmt.kind != syn::Kind::Assign) return false;
  const auto& a = static_cast<const syn::AssignStmt&>(stmt);
  return a.lhs->kind == syn::Kind::Ident && static_cast<const syn::Ident&>(*a.lhs).name == name;
}

// A call of a member of `browser`, alone or as the value assigned to a name (an augmented
// assignment included).
const syn::CallExpr* counted_browser_call(const syn::Stmt& stmt) {
  // Stays null for statements of other shapes. `x = browser.text(...)` and a bare
  // `browser.click(...)` pass, while `x = [browser.text(...)]` does not, since the call must be
  // the value itself. The member's name is not looked at.
  const syn::Expr* value = nullptr;
  if (stmt.kind == syn::Kind::ExprStmt) {
    value = static_cast<const syn::ExprStmt&>(stmt).x.get();
  } else if (stmt.kind == syn::Kind::Assign) {
    const auto& a = static_cast<const syn::AssignStmt&>(stmt);
    if (a.lhs->kind == syn::Kind::Ident) value = a.rhs.get();
  }
  if (value == nullptr || value->kind != syn::Kind::Call) return nullptr;
  const auto& call = static_cast<const syn::CallExpr&>(*value);
  if (call.fn->kind != syn::Kind::Dot) return nullptr;
  const syn::Expr& object = *static_cast<const syn::DotExpr&>(*call.fn).x;
  if (object.kind != syn::Kind::Ident || static_cast<const syn::Ident&>(object).name != "browser")
    return nullptr;
  return &call;
}

}  // namespace

browser::Recording recipe_to_recording(std::string_view script, std::string_view name,
                                       std::string_view recorded_on) {
  // The header supplies the domains and inputs, and its check runs first. A failed check becomes
  // an EngineError with the same text.
  recipe_check::DalvoHeader header;
  try {
    header = recipe_check::check_dalvo_header(script);
  } catch (const recipe_check::DalvoCheckError& e) {
    throw EngineError(e.what());
  }
  if (!header.domains)
    throw EngineError("this recipe has no DOMAINS, so it has no browser steps to edit");
  // A RecordedParam is made from a name, a label, a required mark and a default, with no place for
  // a list, so a list input ends the conversion.
  for (const recipe_check::ParamDecl& p : header.params)
    if (p.list)
      throw EngineError(fmt::format("input {} is a list; edit this recipe in Source", p.name));

  // The script is read twice: here for the actions themselves, and below as a syntax tree for
  // labels and `param(...)` links. The two are joined by position, which relies on both passes
  // meeting the browser calls in the same order.
  std::vector<browser::BrowserAction> actions = browser::parse_browser_step_call(script);
  std::unique_ptr<syn::File> file;
  try {
    file = syn::parse("recipe.star", script, starlark::Dialect::recipe());
  } catch (const starlark::Error& e) {
    throw EngineError(e.what());
  }

  browser::Recording out;
  out.name = std::string(name);
  out.domains = *header.domains;
  for (const recipe_check::ParamDecl& p : header.params)
    out.params.push_back(RecordedParam{p.name, p.label, p.required, p.default_value});
  out.recorded_on = std::string(recorded_on);

  size_t next = 0;
  for (const syn::StmtPtr& stmt : file->stmts) {
    const uint32_t line = stmt->pos.line;
    if (stmt->kind == syn::Kind::ExprStmt &&
        static_cast<const syn::ExprStmt&>(*stmt).x->kind == syn::Kind::StringLit)
      continue;
    if (assigns_name(*stmt, "PARAMS") || assigns_name(*stmt, "DOMAINS")) continue;
    if (assigns_name(*stmt, "CHANGELOG")) {
      // Kept in a named value because `items` points into it. A CHANGELOG that is not a list
      // leaves the changelog as it was.
      json::Value value =
          browser::eval_recipe_literal(*static_cast<const syn::AssignStmt&>(*stmt).rhs);
      if (const json::Array* items = value.as_array())
        out.changelog.assign(items->begin(), items->end());
      continue;
    }
    if (const syn::CallExpr* call = counted_browser_call(*stmt)) {
      // Guards the pairing: with 4 actions read, a fifth browser call stops here instead of
      // indexing past the end.
      if (next >= actions.size())
        throw EngineError(fmt::format("line {}: browser step could not be read", line));
      RecordedStep step{std::move(actions[next++]), std::nullopt, std::nullopt, {}};
      std::vector<const syn::Expr*> positional;
      for (const syn::Argument& a : call->args) {
        if (a.kind == syn::ArgKind::Positional) positional.push_back(a.value.get());
        if (a.kind == syn::ArgKind::Named && a.name == "label")
          step.label = browser::string_literal_value(*a.value);
      }
      const bool fill = std::holds_alternative<ba::Fill>(step.action);
      // The value to type or pick is the third positional argument. In `browser.fill(a, b,
      // param("email"))` positional[2] is the call to `param`, so the step is linked to `email`
      // and its own value emptied; a literal there leaves the action as it was read.
      if ((fill || std::holds_alternative<ba::Select>(step.action)) && positional.size() >= 3 &&
          positional[2]->kind == syn::Kind::Call) {
        const auto& p = static_cast<const syn::CallExpr&>(*positional[2]);
        if (p.fn->kind == syn::Kind::Ident &&
            static_cast<const syn::Ident&>(*p.fn).name == "param" && !p.args.empty()) {
          if (auto input = browser::string_literal_value(*p.args[0].value)) {
            step.param = std::move(*input);
            if (fill)
              std::get<ba::Fill>(step.action).value.clear();
            else
              std::get<ba::Select>(step.action).option.clear();
          }
        }
      }
      out.steps.push_back(std::move(step));
      continue;
    }
    // A statement not recognised above, such as a loop or a function, fails the whole conversion
    // rather than being dropped silently from the recording.
    throw EngineError(fmt::format("line {} is custom code; edit this recipe in Source", line));
  }
  return out;
}

}  // namespace norva::browser_sessions
