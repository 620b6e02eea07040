/*
 * Builds two tools that check what the model passes and answer with a text, holding no state
 * beyond a fixed skill requirement. One looks an anchor up in a constant table; the other runs a
 * support ticket's fields through a chain of checks, where the first failure decides the answer.
 * Each definition() writes the choices into both the description and the schema's enum from one
 * table, so the two lists the model sees agree. A missing or non-string field is read as an empty
 * string and left to the ordinary checks.
 */
#include "norva-recipe-tools/src/interface_tools.hpp"

#include <fmt/format.h>

#include <array>

#include "norva-hq-sync/src/support/support.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-recipe-tools/src/recipe_common.hpp"

namespace norva::recipe_tools {

namespace {

using json::Value;

struct UiAnchor {
  std::string_view anchor;
  std::string_view description;
};

// The anchors, in the order of the schema's enum and of the description's lines.
constexpr std::array<UiAnchor, 19> kUiAnchors = {{
    {"logo-home",
     "Norva logo in the header \u2014 returns to the home screen (visible everywhere)"},
    {"workspace-switch", "header toggle between the Chat and Notebooks workspaces"},
    {"zdr-badge", "Zero Data Retention badge in the header \u2014 the privacy guarantee"},
    {"new-notebook", "Notebooks sidebar \u2014 create a new notebook"},
    {"scan-folder", "Notebooks sidebar \u2014 bulk-import a folder of documents"},
    {"notebooks-overview", "Notebooks sidebar \u2014 the Overview analytics/reports view"},
    {"inbox-nav", "Notebooks sidebar \u2014 the Inbox of inbound work items"},
    {"context-data-open",
     "Notebooks sidebar footer \u2014 opens the Context Data drawer (institution reference data)"},
    {"settings-open",
     "Notebooks sidebar footer \u2014 opens Settings (API key and connection setup)"},
    {"notebook-search", "Notebooks grid \u2014 search field over the notebook list"},
    {"upload-zone", "Notebook detail \u2014 drop or click to upload documents into the notebook"},
    {"run-recipe", "Notebook detail \u2014 Run Recipe button (runs a QC recipe over the notebook)"},
    {"token-meter", "usage meter showing tokens/cost for the session or notebook"},
    {"chat-composer", "Chat workspace \u2014 the message input"},
    {"chat-send", "Chat workspace \u2014 the send button"},
    {"chat-dictate",
     "Chat workspace \u2014 the microphone button (dictation: speech becomes editable text; "
     "shown only where voice is set up for the institution)"},
    {"chat-voice-mode",
     "Chat workspace \u2014 the voice call button (phone icon) beside the microphone in the "
     "composer (a spoken back-and-forth with the assistant; shown only where voice is set up "
     "for the institution)"},
    {"agent-picker", "Chat workspace \u2014 the assistant picker shown when starting a new chat"},
    {"source-notebook-chip",
     "Chat workspace \u2014 chip that pins a source notebook to ground the chat"},
}};

// A missing key and a value of another type give the same empty string, so callers cannot tell
// them from a text that really is empty. The text comes back untrimmed: " chat-send" keeps its
// leading space.
std::string string_or_empty(const Value& input, std::string_view key) {
  const Value* value = input.find(key);
  return value && value->as_string() ? value->as_string()->str() : std::string();
}

// ---- highlight_ui ------------------------------------------------------------------------------

class HighlightUi final : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override { return requirement_; }

  chat::ToolDefinition definition() const override {
    std::string description =
        "Highlight one part of the Norva app's own interface while you explain how to use it; "
        "the app draws the highlight. Name the anchor of the part you mean:\n";
    // The loop fills the description and the enum from the same row, so a new row in the table
    // reaches both, and call() as well, with no other edit. The line feed goes before every row
    // but the first, because the text above already ends with one.
    Value anchors = Value::array();
    for (size_t i = 0; i < kUiAnchors.size(); ++i) {
      if (i > 0) description += '\n';
      description += fmt::format("- {}: {}", kUiAnchors[i].anchor, kUiAnchors[i].description);
      anchors.as_array()->push_back(Value(kUiAnchors[i].anchor));
    }
    chat::ToolDefinition definition = tool_definition(
        "highlight_ui", std::move(description),
        R"({"type":"object","required":["anchor","note"],"properties":{)"
        R"("anchor":{"type":"string","description":"The interface anchor to highlight."},)"
        R"("note":{"type":"string","description":"A short note shown beside the highlight."}}})");
    // Added after tool_definition() because the schema literal cannot hold the table's names. The
    // move leaves `anchors` spent, so nothing may read it below.
    definition.input_schema["properties"]["anchor"]["enum"] = std::move(anchors);
    return definition;
  }

  chat::ToolOutput call(Value input, const chat::ChatContext&, std::stop_token) const override {
    // The match is exact: "chat-send" is found, "Chat-Send" is not. A missing anchor arrives as an
    // empty string, which equals no row of the table, and so ends in the unknown-anchor answer.
    const std::string anchor = string_or_empty(input, "anchor");
    for (const UiAnchor& known : kUiAnchors) {
      if (known.anchor == anchor) {
        return chat::ToolOutput::plain(fmt::format(
            "Highlighted {} in the app. Point the person to it in your answer.", anchor));
      }
    }
    return chat::ToolOutput::plain(fmt::format(
        "Unknown anchor '{}' \u2014 nothing was highlighted. Answer in prose instead.", anchor));
  }

 private:
  // Kept as a member because requirements() hands out a reference, which must stay valid after
  // that call returns.
  chat::ToolRequirement requirement_ = skills({"norva-guide"});
};

// ---- file_support_ticket -----------------------------------------------------------------------

template <size_t N>
std::string choice_lines(const std::array<hq_sync::SupportChoice, N>& choices) {
  // The line feed goes in front of each entry after the first, so the result has no trailing one
  // and the caller adds its own before the next heading. Entries a and b with explanations x and y
  // give "- a: x", a line feed, then "- b: y".
  std::string out;
  for (const hq_sync::SupportChoice& choice : choices) {
    if (!out.empty()) out += '\n';
    out += fmt::format("- {}: {}", choice.name, choice.explanation);
  }
  return out;
}

// Joins the names alone, as in "a, b", for the answers that reject a value, so that the model can
// pick a valid one and call again.
template <size_t N>
std::string choice_names(const std::array<hq_sync::SupportChoice, N>& choices) {
  std::string out;
  for (const hq_sync::SupportChoice& choice : choices) {
    if (!out.empty()) out += ", ";
    out += choice.name;
  }
  return out;
}

template <size_t N>
Value choice_enum(const std::array<hq_sync::SupportChoice, N>& choices) {
  Value names = Value::array();
  for (const hq_sync::SupportChoice& choice : choices)
    names.as_array()->push_back(Value(choice.name));
  return names;
}

// The label is passed twice because the sentence uses it twice. too_long("summary", 130, 120)
// reports 130 code units over a limit of 120; both numbers must already be in UTF-16 units, since
// nothing is converted here.
std::string too_long(std::string_view label, size_t length, size_t limit) {
  return fmt::format(
      "The {} is too long: {} UTF-16 code units, over the limit of {}. Shorten the {} and call "
      "again; no ticket was drafted.",
      label, length, limit, label);
}

class FileSupportTicket final : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override { return requirement_; }

  chat::ToolDefinition definition() const override {
    chat::ToolDefinition definition = tool_definition(
        "file_support_ticket",
        "Draft a support ticket for the person when something in Norva does not work or they "
        "need help from support. The person reviews the draft and files it; nothing is sent "
        "from here. Areas:\n" +
            choice_lines(hq_sync::kSupportAreas) + "\nSeverities:\n" +
            choice_lines(hq_sync::kSupportSeverities),
        R"({"type":"object","required":["area","severity","summary","detail"],"properties":{)"
        R"("area":{"type":"string"},"severity":{"type":"string"},)"
        R"("summary":{"type":"string"},"detail":{"type":"string"}}})");
    // The enums and limits come from hq_sync constants, so they are filled in here and not in the
    // schema literal. `properties` refers into `definition`, so these edits land in the object
    // that is returned.
    Value& properties = definition.input_schema["properties"];
    properties["area"]["enum"] = choice_enum(hq_sync::kSupportAreas);
    properties["area"]["description"] = "The part of Norva the problem is in.";
    properties["severity"]["enum"] = choice_enum(hq_sync::kSupportSeverities);
    properties["severity"]["description"] = "How badly the problem stops the person's work.";
    properties["summary"]["description"] = fmt::format(
        "One line saying what is wrong, at most {} characters.", hq_sync::kSummaryLimit);
    properties["detail"]["description"] = fmt::format(
        "What happened, what the person expected and the steps that lead there, at most {} "
        "characters.",
        hq_sync::kDetailLimit);
    return definition;
  }

  chat::ToolOutput call(Value input, const chat::ChatContext&, std::stop_token) const override {
    const std::string area = string_or_empty(input, "area");
    const std::string severity = string_or_empty(input, "severity");
    const std::string summary = string_or_empty(input, "summary");
    // Area and severity are passed on untrimmed and checked before the texts, so a call with a
    // wrong area and an overlong summary hears only about the area.
    if (!hq_sync::is_support_area(area)) {
      return chat::ToolOutput::plain(
          fmt::format("Unknown area '{}' \u2014 no ticket was drafted. Valid areas: {}.", area,
                      choice_names(hq_sync::kSupportAreas)));
    }
    if (!hq_sync::is_support_severity(severity)) {
      return chat::ToolOutput::plain(
          fmt::format("Unknown severity '{}' \u2014 no ticket was drafted. Valid values: {}.",
                      severity, choice_names(hq_sync::kSupportSeverities)));
    }
    // The view points into `summary`, so that string must stay alive and unchanged while the view
    // is in use. A summary of white space alone trims to nothing and is rejected like a missing
    // one.
    const std::string_view trimmed_summary = json::trim_unicode(summary);
    if (trimmed_summary.empty()) {
      return chat::ToolOutput::plain(
          "No summary given \u2014 no ticket was drafted. Call again with a one-line summary.");
    }
    const std::string detail = string_or_empty(input, "detail");
    // Length is counted after trimming and in UTF-16 code units, not bytes: "é" as one code point
    // counts 1 though it takes 2 bytes in UTF-8, and an emoji beyond U+FFFF counts 2. A length
    // equal to the limit passes.
    if (const size_t length = hq_sync::utf16_length(trimmed_summary);
        length > hq_sync::kSummaryLimit) {
      return chat::ToolOutput::plain(too_long("summary", length, hq_sync::kSummaryLimit));
    }
    // An empty detail, unlike an empty summary, is not rejected: its length is 0 and it passes.
    if (const size_t length = hq_sync::utf16_length(json::trim_unicode(detail));
        length > hq_sync::kDetailLimit) {
      return chat::ToolOutput::plain(too_long("description", length, hq_sync::kDetailLimit));
    }
    // Reached only when every check has passed. The object keeps nothing of the call, so a
    // corrected second call must bring all four fields again.
    return chat::ToolOutput::plain(fmt::format(
        "Drafted a {} ticket about {}. Show the person the draft; they file it from the support "
        "panel, and nothing is sent until they do.",
        severity, area));
  }

 private:
  chat::ToolRequirement requirement_ = skills({"norva-guide"});
};

}  // namespace

chat::ToolHandle make_highlight_ui(chat::ToolVariant) { return std::make_shared<HighlightUi>(); }
chat::ToolHandle make_file_support_ticket(chat::ToolVariant) {
  return std::make_shared<FileSupportTicket>();
}

}  // namespace norva::recipe_tools
