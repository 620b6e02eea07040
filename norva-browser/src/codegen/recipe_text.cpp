// Recipe text from a recording (recipe_text.hpp).
#include "norva-browser/src/codegen/recipe_text.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <charconv>

#include "norva-browser/src/error.hpp"
#include "norva-recipe-check/src/error.hpp"
#include "norva-recipe-check/src/reach.hpp"
#include "norva-starlark/src/error.hpp"
#include "norva-starlark/src/syntax.hpp"

namespace norva::browser {
namespace {

namespace ba = browser_action;
namespace syn = starlark::syntax;

// A wait of exactly this length is written without timeout_s, so the recipe then relies on
// wait_for having the same default. The download default below works the same way for max_mb.
constexpr uint64_t kDefaultWaitMs = 15000;
constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kDefaultDownloadMb = 50;

// A text on one comment line (the name, the date): C0 controls and U+007F..U+009F become spaces.
std::string header_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  // Works on bytes of UTF-8. A line break left in the name would end the comment and turn the rest
  // of the name into recipe code; with this, a name of "a", newline, "b" is written as "a b".
  for (size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7f) {
      out += ' ';
    } else if (c == 0xc2 && i + 1 < name.size() &&
               static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(name[i + 1]) <= 0x9f) {
      out += ' ';
      ++i;
    } else {
      out += name[i];
    }
  }
  return out;
}

// Whole seconds are written as an integer and others as the shortest decimal that reads back to
// the same double, whatever the locale: 15000 gives "15", 1500 gives "1.5" and 250 gives "0.25".
std::string seconds_text(uint64_t ms) {
  if (ms % 1000 == 0) return std::to_string(ms / 1000);
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(ms) / 1000.0);
  return std::string(buf, r.ptr);
}

// Starts with a comma, so it can only follow another argument. A call whose label may be its sole
// argument has to write it differently, as page_text does in line().
std::string label_suffix(const std::optional<std::string>& label) {
  return label ? ", label = " + quote_recipe_string(*label) : std::string();
}

// The first result keeps the plain name and later ones get their count: text, text_2, text_3.
std::string numbered(std::string_view base, unsigned count) {
  return count == 1 ? std::string(base) : fmt::format("{}_{}", base, count);
}

// The value a fill or select types: its input when it has one, else the recorded text.
std::string typed_value(const RecordedStep& step, const std::string& recorded) {
  // With an input, the recorded text is not written at all; the recipe looks the value up by name,
  // as in param("city").
  return step.param ? "param(" + quote_recipe_string(*step.param) + ")"
                    : quote_recipe_string(recorded);
}

// Writes one recipe line per step and counts the result variables given out so far. One writer
// must serve all steps of a recipe, in order, or the numbered names would start again and repeat.
// Texts and downloads are counted apart.
struct StepWriter {
  unsigned texts = 0;
  unsigned downloads = 0;

  std::string line(const RecordedStep& step) {
    const auto& label = step.label;
    const std::string suffix = label_suffix(label);
    auto keywords = [&](const Locator& t, const std::vector<std::string>& extra = {}) {
      return trailing_keywords(extra, t.nth, label);
    };
    // One branch for each kind of action. The last branch asserts that only Review is left, so a
    // new kind of action fails to compile until it has a branch of its own.
    return std::visit(
        [&](const auto& a) -> std::string {
          using A = std::decay_t<decltype(a)>;
          if constexpr (std::is_same_v<A, ba::Open>) {
            return "browser.open(" + quote_recipe_string(a.url) + suffix + ")";
          } else if constexpr (std::is_same_v<A, ba::Goto>) {
            return "browser.goto(" + quote_recipe_string(a.url) + suffix + ")";
          } else if constexpr (std::is_same_v<A, ba::Click>) {
            return "browser.click(" + locator_args(a.target) + keywords(a.target) + ")";
          } else if constexpr (std::is_same_v<A, ba::Fill>) {
            return "browser.fill(" + locator_args(a.target) + ", " + typed_value(step, a.value) +
                   keywords(a.target) + ")";
          } else if constexpr (std::is_same_v<A, ba::Select>) {
            return "browser.select(" + locator_args(a.target) + ", " + typed_value(step, a.option) +
                   keywords(a.target) + ")";
          } else if constexpr (std::is_same_v<A, ba::Press>) {
            return "browser.press(" + quote_recipe_string(a.key) + suffix + ")";
          } else if constexpr (std::is_same_v<A, ba::WaitFor>) {
            std::vector<std::string> extra;
            if (a.timeout_ms != kDefaultWaitMs)
              extra.push_back("timeout_s = " + seconds_text(a.timeout_ms));
            return "browser.wait_for(" + locator_args(a.target) + keywords(a.target, extra) + ")";
          } else if constexpr (std::is_same_v<A, ba::Text>) {
            std::vector<std::string> extra;
            if (a.prefix) extra.push_back("prefix = True");
            return numbered("text", ++texts) + " = browser.text(" + locator_args(a.target) +
                   keywords(a.target, extra) + ")";
          } else if constexpr (std::is_same_v<A, ba::Download>) {
            // The element to click is a tuple, so its nth becomes a third member instead of a
            // keyword: ("button", "Save", 1), or just ("button", "Save") without one.
            std::string click = "(" + locator_args(a.click);
            if (a.click.nth) click += ", " + std::to_string(*a.click.nth);
            click += ")";
            // Rounds up to whole MiB so the written limit is never below the recorded one:
            // 52428800 bytes give 50, which is the default and is left out, while 52428801 give
            // 51. Testing the remainder avoids the overflow that adding to max_bytes first could
            // cause.
            const uint64_t mb = a.max_bytes / kMiB + (a.max_bytes % kMiB != 0 ? 1 : 0);
            const std::string max_mb =
                mb == kDefaultDownloadMb ? std::string() : ", max_mb = " + std::to_string(mb);
            return numbered("download", ++downloads) + " = browser.download(click = " + click +
                   ", expect_mime = " + quote_recipe_string(a.expect_mime) + max_mb + suffix + ")";
          } else if constexpr (std::is_same_v<A, ba::PageText>) {
            // The label would be the first argument here, so it is written without the leading
            // comma; with no label the call is browser.page_text().
            return "page = browser.page_text(" +
                   (label ? "label = " + quote_recipe_string(*label) : std::string()) + ")";
          } else if constexpr (std::is_same_v<A, ba::AskPerson>) {
            return "browser.ask_person(" + quote_recipe_string(a.prompt) + ", image = (" +
                   locator_args(a.image) + "), fill = (" + locator_args(a.fill) + ")" + suffix +
                   ")";
          } else if constexpr (std::is_same_v<A, ba::HandOff>) {
            // Each field is a tuple of role, name and value, such as ("textbox", "City", "Oslo").
            // With no fields the argument is still written, as fill = [].
            std::string fields;
            for (size_t i = 0; i < a.fields.size(); ++i) {
              if (i > 0) fields += ", ";
              fields += "(" + locator_args(a.fields[i].target) + ", " +
                        quote_recipe_string(a.fields[i].value) + ")";
            }
            return "browser.hand_off(" + quote_recipe_string(a.prompt) + ", fill = [" + fields +
                   "]" + suffix + ")";
          } else {
            static_assert(std::is_same_v<A, ba::Review>);
            std::string out = "review = browser.review(" + quote_recipe_string(a.title);
            if (a.subtitle) out += ", subtitle = " + quote_recipe_string(*a.subtitle);
            if (a.require_note) out += ", require_note = True";
            return out + suffix + ")";
          }
        },
        step.action);
  }
};

// A CHANGELOG item as it is written back: the parser's rendering, with the entries of a dict
// whose keys are all strings in byte order of the keys.
std::string changelog_item_text(const syn::Expr& item) {
  // Parentheses around an item are dropped, and what they enclose is handled as if it stood alone.
  if (item.kind == syn::Kind::Paren)
    return changelog_item_text(*static_cast<const syn::ParenExpr&>(item).x);
  if (item.kind == syn::Kind::List) {
    std::string out = "[";
    const auto& list = static_cast<const syn::ListExpr&>(item);
    for (size_t i = 0; i < list.elems.size(); ++i)
      out += (i > 0 ? ", " : "") + changelog_item_text(*list.elems[i]);
    return out + "]";
  }
  if (item.kind != syn::Kind::Dict) return syn::render(item);
  const auto& dict = static_cast<const syn::DictExpr&>(item);
  std::vector<std::pair<std::string, const syn::DictEntry*>> entries;
  for (const syn::DictEntry& e : dict.entries) {
    // One key that is not a plain string literal makes the whole dict fall back to the parser's
    // rendering, with its entries unsorted, because there is no text to order such a key by.
    if (e.key->kind != syn::Kind::StringLit) return syn::render(item);
    entries.emplace_back(static_cast<const syn::StringLit&>(*e.key).value, &e);
  }
  // Stable, so entries with equal keys keep their written order. {"version": "1", "note": "x"}
  // comes out as {"note": "x", "version": "1"}; values are rewritten by the same rule, so nested
  // dicts are sorted too.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out = "{";
  for (size_t i = 0; i < entries.size(); ++i)
    out += (i > 0 ? ", " : "") + quote_recipe_string(entries[i].first) + ": " +
           changelog_item_text(*entries[i].second->value);
  return out + "}";
}

// Refuses a recording that cannot become a recipe, before any text is written. The first problem
// found is thrown: domains, then each step in order with its flags before its input, then the
// opening step. Messages count steps from 1.
void check_recording(const Recording& r) {
  if (r.domains.empty()) throw EngineError("a recording needs at least one domain");
  for (size_t i = 0; i < r.steps.size(); ++i) {
    const RecordedStep& step = r.steps[i];
    for (const StepFlag& flag : step.flags) {
      // An ambiguous match does not stop the recording; every other kind of flag does.
      if (flag.kind != StepFlagKind::Ambiguous)
        throw EngineError(
            fmt::format("step {} still needs attention: {}", i + 1, step_flag_text(flag)));
    }
    if (step.param) {
      bool declared = false;
      for (const RecordedParam& p : r.params) declared = declared || p.name == *step.param;
      if (!declared)
        throw EngineError(
            fmt::format("step {} uses an undeclared parameter {}", i + 1, *step.param));
      // Only the fill and select lines use typed_value(), so on another action the input would
      // vanish from the recipe without notice.
      if (!std::holds_alternative<ba::Fill>(step.action) &&
          !std::holds_alternative<ba::Select>(step.action))
        throw EngineError(fmt::format("step {} cannot take an input", i + 1));
    }
  }
  // Testing for no steps first keeps front() from being called on an empty list, and gives an
  // empty recording the same message.
  if (r.steps.empty() || !std::holds_alternative<ba::Open>(r.steps.front().action))
    throw EngineError("a recording must start by opening a page");
}

}  // namespace

// Uses the rendering of the Starlark syntax library, the one append_changelog_entry() also parses
// with.
std::string quote_recipe_string(std::string_view text) { return syn::render_string(text); }

std::string recipe_literal(const json::Value& value) {
  switch (value.kind()) {
    case json::Value::Kind::Null: return "None";
    case json::Value::Kind::Bool: return *value.as_bool() ? "True" : "False";
    // The number's JSON text is copied as it stands, so it is not rounded by a conversion; "0"
    // stands in when there is no text.
    case json::Value::Kind::Number: return value.number_text().value_or("0");
    case json::Value::Kind::String: return quote_recipe_string(value.as_string()->view());
    case json::Value::Kind::Array: {
      std::string out = "[";
      bool first = true;
      for (const json::Value& item : *value.as_array()) {
        if (!first) out += ", ";
        first = false;
        out += recipe_literal(item);
      }
      return out + "]";
    }
    case json::Value::Kind::Object: {
      // Members are held in byte order of their keys.
      std::string out = "{";
      bool first = true;
      for (const auto& member : *value.as_object()) {
        if (!first) out += ", ";
        first = false;
        out += quote_recipe_string(member.first) + ": " + recipe_literal(member.second);
      }
      return out + "}";
    }
  }
  // Each kind returns inside the switch, so this is reached only by a value outside the
  // enumeration.
  return "None";
}

// Shared by calls and tuples. As nth is written differently in the two, the caller adds it where
// it is needed.
std::string locator_args(const Locator& target) {
  return quote_recipe_string(target.role) + ", " + quote_recipe_string(target.name);
}

std::string trailing_keywords(const std::vector<std::string>& extra, std::optional<uint32_t> nth,
                              const std::optional<std::string>& label) {
  std::string out;
  // Each item must be a complete argument such as "prefix = True"; it is inserted unquoted.
  for (const std::string& item : extra) out += ", " + item;
  if (nth) out += ", nth = " + std::to_string(*nth);
  out += label_suffix(label);
  return out;
}

// Only the hyphens change. The text is not checked to be a date, so an empty one gives ".1".
std::string first_version_from_date(std::string_view date) {
  std::string out(date);
  for (char& c : out)
    if (c == '-') c = '.';
  return out + ".1";
}

std::string write_recording_as_recipe(const Recording& r) {
  // Must come first: the code below takes for granted that inputs are declared and sit on steps
  // that can use them.
  check_recording(r);
  // The three escaped bytes are an em dash in UTF-8. Name and date both go through header_name(),
  // so the header stays on one line.
  std::string text = "# " + header_name(r.name) + " \xe2\x80\x94 recorded in Norva on " +
                     header_name(r.recorded_on) + ".\n";
  text += "# Each browser step finds its element by role and name. DOMAINS is the only\n";
  text += "# set of sites this recipe may visit.\n\n";
  text += "DOMAINS = [";
  for (size_t i = 0; i < r.domains.size(); ++i) {
    if (i > 0) text += ", ";
    text += quote_recipe_string(r.domains[i]);
  }
  text += "]\n";

  // Collected apart from the recipe so that PARAMS can be left out altogether when no declared
  // input is used.
  std::string params;
  for (const RecordedParam& p : r.params) {
    bool used = false;
    for (const RecordedStep& s : r.steps) used = used || (s.param && *s.param == p.name);
    // Inputs that no step refers to are left out, so the recipe does not declare a value it never
    // reads.
    if (!used) continue;
    params +=
        "    " + quote_recipe_string(p.name) + ": {\"label\": " + quote_recipe_string(p.label);
    if (!p.required) params += ", \"required\": False";
    if (p.default_value) params += ", \"default\": " + quote_recipe_string(*p.default_value);
    params += "},\n";
  }
  if (!params.empty()) text += "PARAMS = {\n" + params + "}\n";

  // A recording without a changelog gets one entry made from its date: the date with dots and ".1"
  // as the version, and "Recorded" with the date as the note. Otherwise its entries are written in
  // their given order, one to a line.
  if (r.changelog.empty()) {
    text += "CHANGELOG = [{\"version\": " +
            quote_recipe_string(first_version_from_date(r.recorded_on)) +
            ", \"note\": " + quote_recipe_string("Recorded " + r.recorded_on) + "}]\n\n";
  } else {
    text += "CHANGELOG = [\n";
    for (const json::Value& entry : r.changelog) text += "    " + recipe_literal(entry) + ",\n";
    text += "]\n\n";
  }

  StepWriter writer;
  for (const RecordedStep& step : r.steps) text += writer.line(step) + "\n";

  // The finished text is returned only once the recipe check accepts it. The check's result is not
  // needed, as a refusal arrives as an exception.
  try {
    (void)recipe_check::check_dalvo_reach(text);
  } catch (const recipe_check::DalvoCheckError& e) {
    throw EngineError(fmt::format("generated recipe was refused: {}", e.what()));
  }
  return text;
}

std::string append_changelog_entry(std::string_view script, std::string_view version,
                                   std::string_view note) {
  // Declared outside the try block because `last` points into this tree, which must live until the
  // new text has been put together.
  std::unique_ptr<syn::File> file;
  try {
    file = syn::parse("recipe.star", script, starlark::Dialect::recipe());
  } catch (const starlark::Error& e) {
    throw EngineError(e.what());
  }
  const std::string entry = "{\"version\": " + quote_recipe_string(version) +
                            ", \"note\": " + quote_recipe_string(note) + "}";
  // Only top-level plain assignments count; `+=` and other targets are passed over. Of several,
  // the last is taken, as it is the one whose value would stand at the end.
  const syn::AssignStmt* last = nullptr;
  for (const syn::StmtPtr& s : file->stmts) {
    if (s->kind != syn::Kind::Assign) continue;
    const auto& a = static_cast<const syn::AssignStmt&>(*s);
    if (!a.augmented && a.lhs->kind == syn::Kind::Ident &&
        static_cast<const syn::Ident&>(*a.lhs).name == "CHANGELOG")
      last = &a;
  }
  // With no assignment to extend, the new line goes before everything else, ahead of any opening
  // comments.
  if (last == nullptr) return "CHANGELOG = [" + entry + "]\n" + std::string(script);
  if (last->rhs->kind != syn::Kind::List) throw EngineError("CHANGELOG is not a list");
  // The new entry goes first and the old items follow in their order, each rewritten on a line of
  // its own.
  std::string replacement = "CHANGELOG = [\n    " + entry + ",\n";
  for (const syn::ExprPtr& item : static_cast<const syn::ListExpr&>(*last->rhs).elems)
    replacement += "    " + changelog_item_text(*item) + ",\n";
  replacement += "]";
  // pos.offset and end are byte positions in the script, so only the assignment is replaced. In "A
  // = 1\nCHANGELOG = []\nB = 2\n" it runs from 6 to 20, and the text before 6 and from 20 on is
  // kept as it is.
  return std::string(script.substr(0, last->pos.offset)) + replacement +
         std::string(script.substr(last->end));
}

}  // namespace norva::browser
