// Vetting a model's repair of a recipe (vetting.hpp).
#include "norva-browser/src/repair/vetting.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <cctype>
#include <exception>

#include "norva-browser/src/codegen/recipe_text.hpp"
#include "norva-browser/src/repair/step_reader.hpp"
#include "norva-json/src/text.hpp"
#include "norva-recipe-check/src/header.hpp"
#include "norva-starlark/src/error.hpp"

namespace norva::browser {
namespace {

namespace syn = starlark::syntax;

// These functions take an element's role and name as their first two positional arguments.
// read_step_shape masks those two only here; for another function a changed first argument shows
// in the shape and so refuses the proposal.
bool is_element_function(std::string_view f) {
  return f == "fill" || f == "text" || f == "click" || f == "select" || f == "wait_for";
}

std::string argument_text(const syn::Argument& a) {
  if (a.kind == syn::ArgKind::Star) return "*" + syn::render(*a.value);
  return "**" + syn::render(*a.value);
}

std::string upper_first(std::string s) {
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

std::string element_description(const std::optional<Locator>& target) {
  return target ? describe_locator(*target) : "an element";
}

// Order counts: parameters and list columns are compared index by index, so swapping two otherwise
// unchanged inputs gives false. A field added to ParamDecl needs its own test here, or a repair
// could change it unnoticed.
bool same_params(const std::vector<recipe_check::ParamDecl>& a,
                 const std::vector<recipe_check::ParamDecl>& b) {
  const auto same_list = [](const std::optional<recipe_check::ParamListDecl>& x,
                            const std::optional<recipe_check::ParamListDecl>& y) {
    if (x.has_value() != y.has_value()) return false;
    if (!x) return true;
    if (x->columns.size() != y->columns.size() || x->default_rows != y->default_rows ||
        x->prefill != y->prefill)
      return false;
    for (size_t i = 0; i < x->columns.size(); ++i) {
      if (x->columns[i].name != y->columns[i].name || x->columns[i].label != y->columns[i].label)
        return false;
    }
    return true;
  };
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const recipe_check::ParamDecl& x = a[i];
    const recipe_check::ParamDecl& y = b[i];
    if (x.name != y.name || x.label != y.label || x.default_value != y.default_value ||
        x.hint != y.hint || x.field != y.field || x.required != y.required ||
        !same_list(x.list, y.list))
      return false;
  }
  return true;
}

// A wait and the gap it stands in: position is how many main-list statements come before it. For
// the statements A, wait, B, wait the positions are 1 and 2. The step here and the main list's
// entries point into the statement vector, which must outlive them unchanged.
struct WaitEntry {
  const StepShape* step;
  size_t position;
};

// The statements that are not waits (the main list) and the waits with their positions.
void split_statements(const std::vector<RecipeStatement>& statements,
                      std::vector<const RecipeStatement*>& main, std::vector<WaitEntry>& waits) {
  for (const RecipeStatement& s : statements) {
    // Dropped before either list is filled, so adding, moving or rewriting a CHANGELOG neither
    // shifts wait positions nor upsets the pairing of main statements.
    if (std::holds_alternative<ChangelogStatement>(s)) continue;
    const auto* step = std::get_if<StepShape>(&s);
    if (step != nullptr && step->function == "wait_for") {
      waits.push_back({step, main.size()});
    } else {
      main.push_back(&s);
    }
  }
}

ScriptChange timeout_change(const StepShape& proposal, const StepShape& current,
                            std::string summary) {
  ScriptChange c;
  c.kind = ScriptChangeKind::Timeout;
  c.step = step_display_name(proposal);
  c.line = proposal.line;
  c.before_text = current.timeout_text;
  c.after_text = proposal.timeout_text;
  c.summary = std::move(summary);
  return c;
}

std::string text_or(const std::optional<std::string>& t) { return t.value_or(""); }

// The refusal for a pair of steps of the main lists, or none; their changes are appended.
std::optional<std::string> compare_steps(const StepShape& cur, const StepShape& pro,
                                         std::vector<ScriptChange>& changes) {
  // Equal shapes mean the same assigned name, function, label and other unmasked arguments, so
  // past this test only masked values can differ: role, name, click, nth and timeout_s.
  if (cur.shape != pro.shape) {
    return fmt::format("the proposal changes more than where step {} points (line {})",
                       step_display_name(cur), pro.line);
  }
  if (cur.target && pro.target) {
    // Tested before the comparison, so a blank role or name refuses the proposal even when the
    // current step has the same one.
    if (json::is_blank(pro.target->name) || json::is_blank(pro.target->role)) {
      return fmt::format("the proposal leaves step {} with no element name to find",
                         step_display_name(pro));
    }
    if (*cur.target != *pro.target) {
      ScriptChange c;
      c.kind = ScriptChangeKind::Locator;
      c.step = step_display_name(pro);
      c.line = pro.line;
      c.before = cur.target;
      c.after = pro.target;
      // When only the name differs, the short form reads: The button "Save" is now called "Store".
      // A changed role or nth needs both locators spelled out, as in: The button "Save" is now the
      // link "Save".
      if (cur.target->role != pro.target->role || cur.target->nth != pro.target->nth) {
        c.summary = fmt::format("{} is now {}", describe_locator(*cur.target),
                                describe_locator(*pro.target));
      } else {
        c.summary = fmt::format("The {} {} is now called {}", cur.target->role,
                                quote_recipe_string(cur.target->name),
                                quote_recipe_string(pro.target->name));
      }
      c.summary = upper_first(std::move(c.summary));
      changes.push_back(std::move(c));
    }
  } else if (cur.target.has_value() != pro.target.has_value()) {
    // One side has a literal target and the other does not, for instance a name moved from a
    // string into param("x"). The shape shows ? for both, so this branch is what tells them apart.
    return fmt::format("step {} no longer names its element with literals", step_display_name(pro));
  }
  if (cur.timeout_text != pro.timeout_text) {
    changes.push_back(
        timeout_change(pro, cur,
                       fmt::format("Step {} waits {} s instead of {} s", step_display_name(pro),
                                   text_or(pro.timeout_text), text_or(cur.timeout_text))));
  }
  return std::nullopt;
}

RepairReview refuse(std::string text) { return RepairReview{{}, std::move(text)}; }

}  // namespace

void serialize_script_change(json::Writer& w, const ScriptChange& change) {
  const auto locator = [&w](const std::optional<Locator>& l) {
    if (!l) {
      w.null_value();
      return;
    }
    w.begin_object();
    w.key("role");
    w.string_value(l->role);
    w.key("name");
    w.string_value(l->name);
    // nth is written zero-based as stored, while describe_locator counts from one: 2 here reads as
    // match 3 in the summary.
    if (l->nth) {
      w.key("nth");
      w.u64_value(*l->nth);
    }
    w.end_object();
  };
  const auto text = [&w](const std::optional<std::string>& t) {
    if (t)
      w.string_value(*t);
    else
      w.null_value();
  };
  w.begin_object();
  w.key("kind");
  // The key "kind" is already written, so the first write of each case has to be its value; a new
  // enumerator without a case would leave that key with none. Under before and after, a locator
  // change has objects and a timeout change has strings.
  switch (change.kind) {
    case ScriptChangeKind::Locator:
    case ScriptChangeKind::Timeout:
      w.string_value(change.kind == ScriptChangeKind::Locator ? "locator" : "timeout");
      w.key("step");
      w.string_value(change.step);
      w.key("line");
      w.u64_value(change.line);
      w.key("before");
      if (change.kind == ScriptChangeKind::Locator)
        locator(change.before);
      else
        text(change.before_text);
      w.key("after");
      if (change.kind == ScriptChangeKind::Locator)
        locator(change.after);
      else
        text(change.after_text);
      break;
    case ScriptChangeKind::WaitAdded:
    case ScriptChangeKind::WaitRemoved:
      w.string_value(change.kind == ScriptChangeKind::WaitAdded ? "wait_added" : "wait_removed");
      w.key("line");
      w.u64_value(change.line);
      w.key("target");
      locator(change.target);
      break;
  }
  w.key("summary");
  w.string_value(change.summary);
  w.end_object();
}

// Uses eval_recipe_literal as the test for a literal: its value is dropped, and a throw means the
// expression is not one. Only then is the param form tried, by callee name and argument form
// alone, so param("a", "b") and param(name="a") both give false.
bool is_stated_argument(const syn::Expr& expr) {
  try {
    (void)eval_recipe_literal(expr);
    return true;
  } catch (const std::exception&) {
  }
  if (expr.kind != syn::Kind::Call) return false;
  const auto& call = static_cast<const syn::CallExpr&>(expr);
  return call.fn->kind == syn::Kind::Ident &&
         static_cast<const syn::Ident&>(*call.fn).name == "param" && call.args.size() == 1 &&
         call.args[0].kind == syn::ArgKind::Positional &&
         call.args[0].value->kind == syn::Kind::StringLit;
}

// Walks the arguments once, building the masked shape and picking out the values that the mask
// hides. The callee must be a DotExpr, as browser_step_call delivers, because the cast is
// unchecked. For browser.fill("textbox", "Email", param("email"), timeout_s=5) the shape is
// browser.fill(?, ?, param("email"), timeout_s=?), the target is textbox and Email, and
// timeout_text is 5.
StepShape read_step_shape(std::optional<std::string_view> target_name, const syn::CallExpr& call,
                          uint32_t line) {
  StepShape step;
  step.function = static_cast<const syn::DotExpr&>(*call.fn).name;
  step.line = line;
  step.stated = true;
  const bool element = is_element_function(step.function);
  std::vector<std::string> positional;
  std::vector<std::string> named;
  std::optional<std::string> role;
  std::optional<std::string> name;
  std::optional<int64_t> nth;
  std::optional<Locator> click;
  for (const syn::Argument& a : call.args) {
    switch (a.kind) {
      case syn::ArgKind::Positional: {
        const size_t index = positional.size();
        // The ? is pushed whether or not the value is a literal, which keeps the argument count in
        // the shape: a call with only a role does not match one with role and name.
        if (element && index < 2) {
          positional.emplace_back("?");
          (index == 0 ? role : name) = string_literal_value(*a.value);
        } else {
          positional.push_back(syn::render(*a.value));
        }
        break;
      }
      case syn::ArgKind::Named:
        // Only the value is masked. The keyword stays, so adding or dropping nth, click or
        // timeout_s changes the shape, while changing its value does not.
        if (a.name == "click" || a.name == "nth" || a.name == "timeout_s") {
          named.push_back(a.name + "=?");
        } else {
          named.push_back(a.name + "=" + syn::render(*a.value));
        }
        if (a.name == "nth") nth = integer_literal_value(*a.value);
        if (a.name == "label") step.label = string_literal_value(*a.value);
        if (a.name == "click") click = read_click_tuple(*a.value);
        if (a.name == "timeout_s") step.timeout_text = syn::render(*a.value);
        break;
      case syn::ArgKind::Star:
      case syn::ArgKind::StarStar:
        // What a star argument unpacks to cannot be read off the call, so its presence alone makes
        // the step unstated.
        positional.push_back(argument_text(a));
        step.stated = false;
        break;
    }
    if (step.stated && !is_stated_argument(*a.value)) step.stated = false;
  }
  // Sorting makes keyword order irrelevant: nth=1, label="go" and label="go", nth=1 both become
  // label="go", nth=?. Positional arguments keep their order, since it carries meaning.
  std::sort(named.begin(), named.end());
  std::string args;
  for (const std::string& t : positional) args += (args.empty() ? "" : ", ") + t;
  for (const std::string& t : named) args += (args.empty() ? "" : ", ") + t;
  step.shape = fmt::format("{}browser.{}({})",
                           target_name ? fmt::format("{} = ", *target_name) : std::string(),
                           step.function, args);
  // Assembled after the loop, when nth has been seen as well. A literal positional role and name
  // win over click, which is used only when one of the two was not read.
  if (role && name) {
    Locator target{std::move(*role), std::move(*name), std::nullopt};
    if (nth && *nth >= 0 && *nth <= int64_t{UINT32_MAX}) target.nth = static_cast<uint32_t>(*nth);
    step.target = std::move(target);
  } else {
    step.target = std::move(click);
  }
  return step;
}

namespace {

// Each statement becomes one entry, in source order. Calls on browser are tested first; a def, if
// or for, an augmented assignment, or an assignment to something other than a plain name falls
// through to OtherStatement and is kept as rendered text.
std::vector<RecipeStatement> file_statements(const syn::File& file) {
  std::vector<RecipeStatement> out;
  out.reserve(file.stmts.size());
  for (const syn::StmtPtr& stmt : file.stmts) {
    const syn::CallExpr* call = browser_step_call(*stmt);
    if (call != nullptr && stmt->kind == syn::Kind::ExprStmt) {
      out.emplace_back(read_step_shape(std::nullopt, *call, stmt->pos.line));
      continue;
    }
    if (stmt->kind == syn::Kind::Assign) {
      const auto& assign = static_cast<const syn::AssignStmt&>(*stmt);
      if (!assign.augmented && assign.lhs->kind == syn::Kind::Ident) {
        const std::string& target = static_cast<const syn::Ident&>(*assign.lhs).name;
        if (call != nullptr) {
          out.emplace_back(read_step_shape(target, *call, stmt->pos.line));
          continue;
        }
        if (target == "CHANGELOG") {
          // Both tests are needed: a string is a literal without being a list, and a list may
          // still hold a computed entry, on which eval_recipe_literal throws.
          bool literal = assign.rhs->kind == syn::Kind::List;
          if (literal) {
            try {
              (void)eval_recipe_literal(*assign.rhs);
            } catch (const std::exception&) {
              literal = false;
            }
          }
          out.emplace_back(ChangelogStatement{literal});
          continue;
        }
      }
    }
    out.emplace_back(OtherStatement{syn::render(*stmt)});
  }
  return out;
}

// One side of a review: the text parsed once under the name its header check uses, its header
// and its statements, or the refusal naming that side.
struct ReviewedText {
  recipe_check::DalvoHeader header;
  std::vector<RecipeStatement> statements;
};
// Parse and header failures both reach the caller as text that starts with side, not as
// exceptions. The statements hold their own strings, so they stay valid when the tree is freed on
// return.
std::variant<ReviewedText, std::string> review_side(std::string_view text, std::string_view side) {
  std::unique_ptr<syn::File> file;
  try {
    file = syn::parse(recipe_check::script_module_names(text), text, starlark::Dialect::recipe());
  } catch (const starlark::Error& e) {
    return fmt::format("{} does not parse: {}", side, e.what());
  }
  ReviewedText out;
  try {
    out.header = recipe_check::check_dalvo_header(*file);
  } catch (const std::exception& e) {
    return fmt::format("{} does not parse: {}", side, e.what());
  }
  out.statements = file_statements(*file);
  return out;
}

}  // namespace

// Unlike review_side this runs no header check, so a text whose header would be refused still
// yields its statements as long as it parses.
std::variant<std::vector<RecipeStatement>, std::string> read_recipe_statements(
    std::string_view script) {
  std::unique_ptr<syn::File> file;
  try {
    file = syn::parse("recipe.star", script, starlark::Dialect::recipe());
  } catch (const starlark::Error& e) {
    return std::string(e.what());
  }
  return file_statements(*file);
}

std::string describe_locator(const Locator& locator) {
  // nth is widened to 64 bits before the one is added; in 32 bits the largest value, 4294967295,
  // would wrap to match 0.
  return fmt::format("the {} {}{}", locator.role, quote_recipe_string(locator.name),
                     locator.nth ? fmt::format(" (match {})", uint64_t{*locator.nth} + 1) : "");
}

std::string step_display_name(const StepShape& step) {
  return step.label ? *step.label : fmt::format("line {}", step.line);
}

// Goes from whole-text checks to single statements and returns at the first refusal, dropping
// changes gathered so far, so a result holds either changes or a refusal. Accepted changes list
// the steps in source order, then waits removed or retimed, then waits added.
RepairReview review_repair_proposal(std::string_view current, std::string_view proposed) {
  // Each text is parsed once: its header is checked on the tree that its statements are then
  // read from (a text whose header reads always has statements).
  auto current_side = review_side(current, "the current recipe");
  if (auto* refusal = std::get_if<std::string>(&current_side)) return refuse(std::move(*refusal));
  auto proposed_side = review_side(proposed, "the proposal");
  if (auto* refusal = std::get_if<std::string>(&proposed_side)) return refuse(std::move(*refusal));
  const ReviewedText& cur = std::get<ReviewedText>(current_side);
  const ReviewedText& pro = std::get<ReviewedText>(proposed_side);
  if (cur.header.domains != pro.header.domains)
    return refuse("the proposal changes the browser's domains");
  if (!same_params(cur.header.params, pro.header.params))
    return refuse("the proposal changes PARAMS");
  const std::vector<RecipeStatement>& cur_statements = cur.statements;
  const std::vector<RecipeStatement>& pro_statements = pro.statements;

  size_t changelogs = 0;
  bool literal_changelogs = true;
  for (const RecipeStatement& s : pro_statements) {
    if (const auto* c = std::get_if<ChangelogStatement>(&s)) {
      ++changelogs;
      literal_changelogs = literal_changelogs && c->literal_list;
    }
  }
  if (changelogs > 1 || !literal_changelogs)
    return refuse("the proposal's CHANGELOG must be a single list of literal entries");
  // Runs on the full statement list before the waits are split off, since an added wait never goes
  // through compare_steps and would otherwise bring in a computed argument unchecked. The current
  // text is not held to this.
  for (const RecipeStatement& s : pro_statements) {
    const auto* step = std::get_if<StepShape>(&s);
    if (step != nullptr && !step->stated) {
      return refuse(fmt::format("step {} (line {}) computes an argument instead of stating it",
                                step_display_name(*step), step->line));
    }
  }

  std::vector<const RecipeStatement*> cur_main;
  std::vector<const RecipeStatement*> pro_main;
  std::vector<WaitEntry> cur_waits;
  std::vector<WaitEntry> pro_waits;
  split_statements(cur_statements, cur_main, cur_waits);
  split_statements(pro_statements, pro_main, pro_waits);
  // Equal sizes are what allow the loop below to index both lists with the same i.
  if (cur_main.size() != pro_main.size()) {
    return refuse(fmt::format("the proposal adds or removes steps ({} statements before, {} after)",
                              cur_main.size(), pro_main.size()));
  }

  std::vector<ScriptChange> changes;
  for (size_t i = 0; i < cur_main.size(); ++i) {
    const auto* cur_step = std::get_if<StepShape>(cur_main[i]);
    const auto* pro_step = std::get_if<StepShape>(pro_main[i]);
    if (cur_step == nullptr && pro_step == nullptr) {
      // Neither entry is a step and split_statements left out the changelogs, so both must be
      // OtherStatement and std::get cannot throw.
      const std::string& pro_text = std::get<OtherStatement>(*pro_main[i]).text;
      if (std::get<OtherStatement>(*cur_main[i]).text != pro_text)
        return refuse("the proposal changes code outside browser steps: " + pro_text);
    } else if (cur_step == nullptr || pro_step == nullptr) {
      return refuse(fmt::format("the proposal replaces a statement near line {}",
                                pro_step != nullptr ? pro_step->line : 0));
    } else if (auto refusal = compare_steps(*cur_step, *pro_step, changes)) {
      return refuse(std::move(*refusal));
    }
  }

  std::vector<const WaitEntry*> remaining;
  remaining.reserve(pro_waits.size());
  for (const WaitEntry& w : pro_waits) remaining.push_back(&w);
  // Each current wait takes at most one proposed wait, which is then erased, so duplicates pair
  // one to one: two equal waits against one give one removal. A lone wait moved to another gap
  // finds no partner and is reported as a removal and an addition.
  for (const WaitEntry& cur : cur_waits) {
    const auto found = std::find_if(remaining.begin(), remaining.end(), [&](const WaitEntry* p) {
      return p->position == cur.position && p->step->shape == cur.step->shape &&
             p->step->target == cur.step->target;
    });
    if (found == remaining.end()) {
      ScriptChange c;
      c.kind = ScriptChangeKind::WaitRemoved;
      c.line = cur.step->line;
      c.target = cur.step->target;
      c.summary = "No longer waits for " + element_description(cur.step->target);
      changes.push_back(std::move(c));
      continue;
    }
    // Refers to the statement in pro_statements and not to the list entry, so it stays valid after
    // the erase.
    const StepShape& pro = *(*found)->step;
    remaining.erase(found);
    if (pro.timeout_text != cur.step->timeout_text) {
      changes.push_back(timeout_change(
          pro, *cur.step,
          fmt::format("The wait for {} lasts {} s instead of {} s", element_description(pro.target),
                      text_or(pro.timeout_text), text_or(cur.step->timeout_text))));
    }
  }
  for (const WaitEntry* p : remaining) {
    ScriptChange c;
    c.kind = ScriptChangeKind::WaitAdded;
    c.line = p->step->line;
    c.target = p->step->target;
    c.summary = "Now waits for " + element_description(p->step->target);
    changes.push_back(std::move(c));
  }
  // Edits to comments, layout or the CHANGELOG add no entry, so a proposal with nothing else ends
  // here.
  if (changes.empty()) return refuse("the proposal changes nothing");
  return RepairReview{std::move(changes), std::nullopt};
}

}  // namespace norva::browser
