// Chat widgets: the cards a tool attaches to its result (an identity check, a recipe run, a
// record card, a comparison of options, a form), the check each kind's data passes whenever a
// widget is parsed, made or read back, the builders that tools call, and the readers of stored
// widgets, ledger entries and profile examples.
//
// A check answers yes or no; on yes the data is replaced by a fresh object holding only the
// members the kind lists, each within its limits. Every refusal is silent (nothing is returned,
// nothing logged). The form kind's check is the form tools' (tools/form_widget.hpp).
//
// All functions are pure over constant tables; any thread may call them at once.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat/src/records.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::chat {

inline constexpr size_t kWidgetTextLimit = 163840;      // a widget text read back
inline constexpr size_t kCheckedWidgetLimit = 3145728;  // a checked widget's JSON text
inline constexpr size_t kStoredWidgetsPerMessage = 8;

// The kinds, in table order.
inline constexpr std::string_view kWidgetKinds[] = {"option-comparison", "record-card", "form",
                                                    "recipe-run", "id-check"};

// The data checks of the kinds (the checked data, or nothing).
std::optional<json::Value> check_option_comparison_data(const json::Value& data);
std::optional<json::Value> check_record_card_data(const json::Value& data);
std::optional<json::Value> check_recipe_run_data(const json::Value& data);
std::optional<json::Value> check_id_check_data(const json::Value& data);
// The data check of the kind named `primitive` (exact bytes), or nothing for an unknown kind.
std::optional<json::Value> check_widget_data(std::string_view primitive, const json::Value& data);

// Whether a link of an identity check is accepted: "https://" and anything after it, or, in
// development builds only, "/dev/id-check/" and a safe id; 8 to 2048 bytes in all.
bool is_id_check_link(std::string_view link) noexcept;

// Appends the widget's JSON text {"primitive", "data"}.
void write_widget_json(const ChatWidget& widget, std::string& out);
// Reads a widget text (at most 163840 bytes; an object with a string "primitive" and a "data",
// other members ignored) and checks it.
std::optional<ChatWidget> parse_widget_kind(std::string_view text);
// Checks a widget; also refuses one whose JSON text would exceed 3145728 bytes.
std::optional<ChatWidget> widget_json(ChatWidget widget);
// Builds a checked widget of any kind through its text (as parse_widget_kind reads it).
std::optional<ChatWidget> make_widget(std::string_view primitive, json::Value data);

// The input of record_card_widget.
struct RecordCardFigure {
  std::string label;
  std::string value;
  std::optional<std::string> note;
};
struct RecordCardImage {
  std::string src;
  std::string alt;
};
struct RecordCardRow {
  std::string label;
  std::string value;
  std::optional<std::string> detail;
};
struct RecordCardList {
  std::string heading;
  std::vector<RecordCardRow> rows;
};
struct RecordCardSpec {
  std::string title;
  std::optional<std::string> subtitle;
  std::optional<RecordCardFigure> figure;
  std::vector<std::pair<std::string, std::string>> fields;  // label, value
  std::optional<std::string> footnote;
  std::vector<RecordCardImage> images;
  std::optional<RecordCardList> list;
};
// A "record-card" widget with every text clipped to its limit (not checked; it passes the check
// whenever its title is not blank).
ChatWidget record_card_widget(const RecordCardSpec& spec);

struct ComparisonOption {
  std::string label;
  std::string value;
  std::string unit;
  std::string detail;
  std::optional<std::string> total_note;
  std::optional<std::string> goal_note;
  bool chosen = false;
};
// An "option-comparison" widget: ids are the positions, texts are not clipped (not checked).
ChatWidget option_comparison_widget(std::string_view heading,
                                    const std::vector<ComparisonOption>& options,
                                    std::string_view footnote);

// "I'll take {label} — {value}{unit}."
std::string choice_text(std::string_view label, std::string_view value, std::string_view unit);

// A stored widget text read back as its JSON value {"data", "primitive"}, or nothing.
std::optional<json::Value> read_stored_widget(std::string_view text);
// The widgets of one stored message: at most the first 8 texts, those that read.
std::vector<json::Value> read_stored_widgets(const std::vector<std::string>& texts);

// Returns the list with "blobName" stripped from each object.
std::vector<json::Value> widget_blob_name(std::vector<json::Value> items);

// An example entry of a feature profile: an object with string "label" and "example"; "icon",
// "tone" and "description" default to "message", "indigo" and the example.
std::optional<ProfileExample> read_profile_example(const json::Value& item);

}  // namespace norva::chat
