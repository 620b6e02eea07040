// The records of one recipe run's browser steps: the element a step acts on, the thirteen
// actions a step can take, the step as handed to the run's browser page, and what a step
// answers. The recipe vocabulary builds them; the browser page of the host's PageHost
// (page_host.hpp) runs them.
//
// Plain values; any thread may build, read or copy them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "norva-json/src/value.hpp"

namespace norva::browser {

// The element a step acts on: its accessibility role and name, and which of several matches
// (from 0) when given.
struct Locator {
  std::string role;
  std::string name;
  std::optional<uint32_t> nth;

  friend bool operator==(const Locator&, const Locator&) = default;
};

// One field of a hand-off form: where it goes, the label the panel shows, the value to type.
struct HandOffField {
  Locator target;
  std::string label;
  std::string value;

  friend bool operator==(const HandOffField&, const HandOffField&) = default;
};

namespace browser_action {
struct Open {
  std::string url;
};
struct Goto {
  std::string url;
};
struct Click {
  Locator target;
};
struct Fill {
  Locator target;
  std::string value;
};
struct Select {
  Locator target;
  std::string option;
};
struct Press {
  std::string key;
};
struct WaitFor {
  Locator target;
  uint64_t timeout_ms = 0;
};
struct Text {
  Locator target;
  bool prefix = false;
};
struct Download {
  Locator click;
  std::string expect_mime;
  uint64_t max_bytes = 0;
};
struct PageText {};
struct AskPerson {
  std::string prompt;
  Locator image;
  Locator fill;
};
struct HandOff {
  std::string prompt;
  std::vector<HandOffField> fields;
};
struct Review {
  std::string title;
  std::optional<std::string> subtitle;
  bool require_note = false;
};
}  // namespace browser_action

// The action of one step, in the order of its kinds.
using BrowserAction =
    std::variant<browser_action::Open, browser_action::Goto, browser_action::Click,
                 browser_action::Fill, browser_action::Select, browser_action::Press,
                 browser_action::WaitFor, browser_action::Text, browser_action::Download,
                 browser_action::PageText, browser_action::AskPerson, browser_action::HandOff,
                 browser_action::Review>;

// The action's kind as its JSON form names it: "open", "goto", ..., "wait_for", "page_text",
// "ask_person", "hand_off", "review".
std::string_view browser_action_kind(const BrowserAction& action) noexcept;

// The JSON form of the action: an object tagged by "kind" first, then the action's fields in
// their order (a Locator as {"role", "name", "nth"} with "nth" only when given; "subtitle" only
// when given; "prefix" and "require_note" only when true). Recordings and the records of a run
// both write actions with it.
std::string browser_action_json(const BrowserAction& action);

// One step of a run: its unique label, its index (from 1), the 1-based script line of the call
// when known, and its action.
struct BrowserStep {
  std::string label;
  uint32_t index = 0;
  std::optional<uint32_t> line;
  BrowserAction action;
};

// A downloaded file staged into the notebook as a source document.
struct StagedSource {
  std::string file_id;
  std::vector<std::string> document_ids;
};

enum class ReviewDecision : uint8_t { Accept, Skip };

namespace browser_outcome {
struct Done {};
struct Text {
  std::string text;
};
struct Download {
  StagedSource staged;
  std::string file_name;
  uint64_t size_bytes = 0;
  std::string sha256;
};
struct Review {
  ReviewDecision decision = ReviewDecision::Accept;
  std::string note;
  std::optional<std::string> capture_artifact_id;
};
}  // namespace browser_outcome

// What one step answers.
using BrowserOutcome = std::variant<browser_outcome::Done, browser_outcome::Text,
                                    browser_outcome::Download, browser_outcome::Review>;

// The debug form: the variant's name, then its fields by name with their values, strings in
// double quotes: `Done`, `Text("…")`, `Download { staged: StagedSource { file_id: "…",
// document_ids: ["…"] }, file_name: "…", size_bytes: 3, sha256: "…" }`, `Review { decision:
// Accept, note: "…", capture_artifact_id: None }` (or `Some("…")`).
std::string browser_outcome_debug(const BrowserOutcome& outcome);

// What a recorded step still needs from the person: several elements share its role and name
// (Ambiguous, with how many), the element has no accessible name (NoName), or a password was
// typed and not kept (NeedsSecret).
enum class StepFlagKind : uint8_t { Ambiguous, NoName, NeedsSecret };
struct StepFlag {
  StepFlagKind kind = StepFlagKind::Ambiguous;
  uint32_t count = 0;  // Ambiguous only

  friend bool operator==(const StepFlag&, const StepFlag&) = default;
};
// The short text of messages: "Ambiguous { count: 2 }", "NoName", "NeedsSecret".
std::string step_flag_text(const StepFlag& flag);

// One step of a recording: its action, the label the person gave it, the input whose value it
// types or chooses, and what it still needs.
struct RecordedStep {
  BrowserAction action;
  std::optional<std::string> label;
  std::optional<std::string> param;
  std::vector<StepFlag> flags;
};

// A declared input of a recording.
struct RecordedParam {
  std::string name;
  std::string label;
  bool required = true;
  std::optional<std::string> default_value;

  friend bool operator==(const RecordedParam&, const RecordedParam&) = default;
};

// A finished recording, the source of a recipe text.
struct Recording {
  std::string name;
  std::vector<std::string> domains;
  std::vector<RecordedParam> params;
  std::vector<RecordedStep> steps;
  std::string recorded_on;             // "2026-12-15"
  std::vector<json::Value> changelog;  // normally {"version", "note"} objects
};

// The text a step's failure carries when the person running the recipe chose Exit in a panel.
inline constexpr std::string_view kPersonChoseExit =
    "stopped: the person running this recipe chose Exit";

}  // namespace norva::browser
