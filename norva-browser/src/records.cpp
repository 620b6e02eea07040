/*
 * Turns browser actions into JSON text, and step outcomes and flags into short debug text. For an
 * action, one object is opened, its kind is looked up from the variant's index, and std::visit
 * then picks the write_fields overload for the held type, which adds its fields to the same open
 * object. The overloads build on write_string and write_locator, which write a key together with
 * its value. Outcomes go through a second visit with one lambda per alternative. Nothing is kept
 * between calls.
 */
#include "norva-browser/src/records.hpp"

#include <fmt/format.h>

#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::browser {

namespace {

// Inherits the call operators of the lambdas it is built from, so std::visit can choose among them
// by argument type. An outcome alternative without a matching lambda stops the build instead of
// being missed at run time.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets Overloaded{...} deduce its base types from the lambdas, whose types cannot be spelled out.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

void write_locator(json::Writer& w, std::string_view key, const Locator& locator) {
  w.key(key);
  w.begin_object();
  w.key("role");
  w.string_value(locator.role);
  w.key("name");
  w.string_value(locator.name);
  // This tests presence, not value: an nth of 0 names the first match and is written, while an
  // unset nth leaves the key out.
  if (locator.nth) {
    w.key("nth");
    w.u64_value(*locator.nth);
  }
  w.end_object();
}

void write_string(json::Writer& w, std::string_view key, std::string_view value) {
  w.key(key);
  w.string_value(value);
}

void write_fields(json::Writer& w, const browser_action::Open& a) { write_string(w, "url", a.url); }
void write_fields(json::Writer& w, const browser_action::Goto& a) { write_string(w, "url", a.url); }
void write_fields(json::Writer& w, const browser_action::Click& a) {
  write_locator(w, "target", a.target);
}
void write_fields(json::Writer& w, const browser_action::Fill& a) {
  write_locator(w, "target", a.target);
  write_string(w, "value", a.value);
}
void write_fields(json::Writer& w, const browser_action::Select& a) {
  write_locator(w, "target", a.target);
  write_string(w, "option", a.option);
}
void write_fields(json::Writer& w, const browser_action::Press& a) {
  write_string(w, "key", a.key);
}
void write_fields(json::Writer& w, const browser_action::WaitFor& a) {
  write_locator(w, "target", a.target);
  w.key("timeout_ms");
  w.u64_value(a.timeout_ms);
}
void write_fields(json::Writer& w, const browser_action::Text& a) {
  write_locator(w, "target", a.target);
  if (a.prefix) {
    w.key("prefix");
    w.bool_value(true);
  }
}
void write_fields(json::Writer& w, const browser_action::Download& a) {
  write_locator(w, "click", a.click);
  write_string(w, "expect_mime", a.expect_mime);
  w.key("max_bytes");
  w.u64_value(a.max_bytes);
}
// The empty overload is needed because std::visit must compile for each alternative; the JSON of
// this action holds its kind alone.
void write_fields(json::Writer&, const browser_action::PageText&) {}
void write_fields(json::Writer& w, const browser_action::AskPerson& a) {
  write_string(w, "prompt", a.prompt);
  write_locator(w, "image", a.image);
  write_locator(w, "fill", a.fill);
}
void write_fields(json::Writer& w, const browser_action::HandOff& a) {
  write_string(w, "prompt", a.prompt);
  w.key("fields");
  w.begin_array();
  // Each field becomes an object of its own, in form order. A form without fields still writes the
  // key, with an empty array.
  for (const HandOffField& field : a.fields) {
    w.begin_object();
    write_locator(w, "target", field.target);
    write_string(w, "label", field.label);
    write_string(w, "value", field.value);
    w.end_object();
  }
  w.end_array();
}
void write_fields(json::Writer& w, const browser_action::Review& a) {
  write_string(w, "title", a.title);
  if (a.subtitle) write_string(w, "subtitle", *a.subtitle);
  if (a.require_note) {
    w.key("require_note");
    w.bool_value(true);
  }
}

// The separator goes before each item except the first, so an empty list gives [] and two items
// give ["a", "b"].
std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i != 0) out += ", ";
    out += json::debug_quoted(items[i]);
  }
  out += "]";
  return out;
}

}  // namespace

std::string_view browser_action_kind(const BrowserAction& action) noexcept {
  static constexpr std::string_view kKinds[] = {
      "open", "goto",     "click",     "fill",       "select",   "press",  "wait_for",
      "text", "download", "page_text", "ask_person", "hand_off", "review",
  };
  // Guards the length of the table only. The order must match the variant's by hand, because the
  // index picks the name: WaitFor is alternative 6 and kKinds[6] is "wait_for".
  static_assert(std::size(kKinds) == std::variant_size_v<BrowserAction>);
  return kKinds[action.index()];
}

std::string browser_action_json(const BrowserAction& action) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  write_string(w, "kind", browser_action_kind(action));
  // Runs while the object is still open and after the kind, so the tag comes first and the fields
  // sit beside it rather than in a nested object.
  std::visit([&w](const auto& a) { write_fields(w, a); }, action);
  w.end_object();
  return out;
}

std::string browser_outcome_debug(const BrowserOutcome& outcome) {
  return std::visit(
      Overloaded{
          [](const browser_outcome::Done&) { return std::string("Done"); },
          [](const browser_outcome::Text& t) {
            return fmt::format("Text({})", json::debug_quoted(t.text));
          },
          [](const browser_outcome::Download& d) {
            // Doubled braces are how fmt writes a literal brace; the single pairs take the
            // arguments in order.
            return fmt::format(
                "Download {{ staged: StagedSource {{ file_id: {}, document_ids: {} }}, "
                "file_name: {}, size_bytes: {}, sha256: {} }}",
                json::debug_quoted(d.staged.file_id), debug_list(d.staged.document_ids),
                json::debug_quoted(d.file_name), d.size_bytes, json::debug_quoted(d.sha256));
          },
          [](const browser_outcome::Review& r) {
            return fmt::format(
                "Review {{ decision: {}, note: {}, capture_artifact_id: {} }}",
                r.decision == ReviewDecision::Accept ? "Accept" : "Skip",
                json::debug_quoted(r.note),
                r.capture_artifact_id
                    ? fmt::format("Some({})", json::debug_quoted(*r.capture_artifact_id))
                    : std::string("None"));
          },
      },
      outcome);
}

}  // namespace norva::browser

namespace norva::browser {

std::string step_flag_text(const StepFlag& flag) {
  switch (flag.kind) {
    case StepFlagKind::Ambiguous: return "Ambiguous { count: " + std::to_string(flag.count) + " }";
    case StepFlagKind::NoName: return "NoName";
    case StepFlagKind::NeedsSecret: return "NeedsSecret";
  }
  // Reached only when kind holds a value outside the enumerators. With no default in the switch, a
  // compiler can warn about a newly added kind.
  return "NoName";
}

}  // namespace norva::browser
