/*
 * Checks, builds and reads back the widgets shown in a chat. Untrusted data goes through
 * check_widget_data, which picks a check by the primitive's name; the checks defined here copy the
 * members they know into a new object, so unknown members disappear. parse_widget_kind applies
 * this to text, widget_json to a widget in memory, and make_widget writes its data out and parses
 * it again. The builders make widgets from typed values without running the checks, and the
 * stored-widget readers go through parse_widget_kind. No state is kept between calls.
 */
#include "norva-chat/src/widgets.hpp"

#include <array>

#include "norva-chat/src/event.hpp"
#include "norva-chat/src/text_rules.hpp"
#include "norva-chat/src/tools/form_schema.hpp"
#include "norva-chat/src/tools/form_widget.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::chat {

namespace {

using Value = json::Value;

// Counted in bytes over the whole data URL, its prefix included.
constexpr size_t kImageUrlLimit = 409600;

// Takes the result of a find directly: a null pointer, a value that is no string and a string that
// is no key text all give none.
std::optional<std::string> key_text(const Value* v) {
  const auto* s = v ? v->as_string() : nullptr;
  if (!s || !is_key_text(*s)) return std::nullopt;
  return *s;
}

// Accepts just the two prefixes listed, spelled exactly so, followed by at least one character.
// The rest is compared with the base64 alphabet and not decoded, so a true answer says nothing
// about the picture itself.
bool is_image_data_url(std::string_view s) noexcept {
  static constexpr std::array<std::string_view, 2> kPrefixes = {"data:image/jpeg;base64,",
                                                                "data:image/png;base64,"};
  if (s.size() > kImageUrlLimit) return false;
  for (std::string_view prefix : kPrefixes) {
    if (!s.starts_with(prefix)) continue;
    const std::string_view rest = s.substr(prefix.size());
    if (rest.empty()) return false;
    for (const char c : rest) {
      const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '+' || c == '/' || c == '=';
      if (!ok) return false;
    }
    return true;
  }
  return false;
}

// An optional member that must be a string of at most `max` characters when present. Answers
// false when present and not acceptable; sets `out[name]` when present and acceptable.
bool copy_optional_string(const Value& data, std::string_view name, size_t max, Value& out) {
  const Value* v = data.find(name);
  if (!v) return true;
  auto s = bounded_string(v, max);
  if (!s) return false;
  out[name] = std::move(*s);
  return true;
}

// ---- recipe-run ----

std::optional<Value> check_run_output(const Value& item) {
  if (!item.is_object()) return std::nullopt;
  auto step = short_text(item.find("step"), 64);
  auto id = short_text(item.find("id"), 64);
  auto type = key_text(item.find("type"));
  if (!step || !id || !type) return std::nullopt;
  Value out = Value::object();
  out["step"] = std::move(*step);
  out["id"] = std::move(*id);
  out["type"] = std::move(*type);
  // The content is passed on as it came, whatever its shape. When it is absent a default Value
  // stands in, so an accepted output has the "content" key either way.
  const Value* content = item.find("content");
  out["content"] = content ? *content : Value();
  return out;
}

// ---- record-card ----

std::optional<Value> check_card_image(const Value& item) {
  if (!item.is_object()) return std::nullopt;
  const Value* src = item.find("src");
  if (!src || !src->is_string() || !is_image_data_url(*src->as_string())) return std::nullopt;
  Value out = Value::object();
  out["src"] = *src;
  // An image without "alt" keeps this empty text, while an "alt" that is present but not
  // acceptable refuses the image.
  out["alt"] = "";
  if (const Value* alt = item.find("alt")) {
    auto text = bounded_string(alt, 120);
    if (!text) return std::nullopt;
    out["alt"] = std::move(*text);
  }
  return out;
}

std::optional<Value> check_card_list(const Value& list) {
  if (!list.is_object()) return std::nullopt;
  auto heading = bounded_string(list.find("heading"), 60);
  const Value* rows = list.find("rows");
  // An empty array of rows passes here, though record_card_widget leaves the list out in that
  // case. Eleven rows refuse the list; they are not cut to ten.
  if (!heading || !rows || !rows->is_array() || rows->as_array()->size() > 10) return std::nullopt;
  Value::Array checked;
  for (const Value& row : *rows->as_array()) {
    auto picked = pick_json_strings(&row, {{"label", 60}, {"value", 40}, {"detail", 120}},
                                    {"label", "value"});
    // One bad row refuses the list, and through check_record_card_data the whole card.
    if (!picked) return std::nullopt;
    checked.push_back(std::move(*picked));
  }
  Value out = Value::object();
  out["heading"] = std::move(*heading);
  out["rows"] = Value(std::move(checked));
  return out;
}

// ---- option-comparison ----

std::optional<Value> check_comparison_option(const Value& item) {
  if (!item.is_object()) return std::nullopt;
  auto id = bounded_string(item.find("id"), 64);
  auto label = bounded_string(item.find("label"), 80);
  auto value = bounded_string(item.find("value"), 40);
  if (!id || !label || !value) return std::nullopt;
  // optional_text keeps two answers apart: whether the member is acceptable, and its text if there
  // is one. An absent unit is therefore left out, while an unacceptable one refuses the option.
  const OptionalText unit = optional_text(item.find("unit"), 16);
  const OptionalText detail = optional_text(item.find("detail"), 240);
  const OptionalText total_note = optional_text(item.find("totalNote"), 80);
  const OptionalText goal_note = optional_text(item.find("goalNote"), 80);
  if (!unit.accepted || !detail.accepted || !total_note.accepted || !goal_note.accepted)
    return std::nullopt;
  Value out = Value::object();
  // The sentence is made anew from the checked texts, and a "choice" in the input is ignored, so
  // it cannot differ from the label and value shown. It has to come before the label and value are
  // moved out below.
  out["choice"] = choice_text(*label, *value, unit.text.value_or(""));
  out["id"] = std::move(*id);
  out["label"] = std::move(*label);
  out["value"] = std::move(*value);
  if (unit.text) out["unit"] = *unit.text;
  if (detail.text) out["detail"] = *detail.text;
  if (total_note.text) out["totalNote"] = *total_note.text;
  if (goal_note.text) out["goalNote"] = *goal_note.text;
  // Written only for a true boolean; false, absent and other types all leave the key out and do
  // not refuse the option.
  if (const Value* chosen = item.find("chosen");
      chosen && chosen->as_bool() == std::optional<bool>(true)) {
    out["chosen"] = true;
  }
  return out;
}

}  // namespace

// ---- the data checks ---------------------------------------------------------------------------

std::optional<Value> check_id_check_data(const Value& data) {
  if (!data.is_object()) return std::nullopt;
  const Value* status = data.find("status");
  const auto* s = status ? status->as_string() : nullptr;
  // The comparison is exact, so "Passed" is refused. Status, link and reference have no fallback:
  // without any one of them there is no widget.
  if (!s || (*s != "passed" && *s != "failed" && *s != "pending" && *s != "expired"))
    return std::nullopt;
  const Value* link = data.find("link");
  if (!link || !link->is_string() || !is_id_check_link(*link->as_string())) return std::nullopt;
  const Value* reference = data.find("reference");
  if (!reference || !reference->is_string() || !is_safe_id(*reference->as_string()))
    return std::nullopt;
  const OptionalText note = optional_text(data.find("note"), 240);
  if (!note.accepted) return std::nullopt;
  Value out = Value::object();
  out["status"] = *status;
  out["link"] = *link;
  out["reference"] = *reference;
  if (note.text) out["note"] = *note.text;
  return out;
}

std::optional<Value> check_recipe_run_data(const Value& data) {
  if (!data.is_object()) return std::nullopt;
  auto recipe_key = key_text(data.find("recipeKey"));
  auto run_id = short_text(data.find("runId"), 64);
  if (!recipe_key || !run_id) return std::nullopt;
  // An unacceptable name does not refuse the run; the recipe key takes its place below.
  auto name = short_text(data.find("name"), 120);
  Value::Array outputs;
  if (const Value* items = data.find("outputs"); items && items->is_array()) {
    for (const Value& item : *items->as_array()) {
      // The cap counts accepted outputs, not items read. With 20 items of which the first 3 are
      // bad, items 4 to 19 are kept and the last is not looked at.
      if (outputs.size() == 16) break;
      if (auto output = check_run_output(item)) outputs.push_back(std::move(*output));
    }
  }
  Value out = Value::object();
  // The key is copied here before the next line moves it away; swapping the two lines would leave
  // the fallback name reading a moved-from string.
  out["name"] = name ? std::move(*name) : *recipe_key;
  out["recipeKey"] = std::move(*recipe_key);
  out["runId"] = std::move(*run_id);
  out["outputs"] = Value(std::move(outputs));
  return out;
}

// Stricter than the run and comparison checks: a bad field, image or row, or too many of them,
// refuses the whole card instead of being skipped or cut.
std::optional<Value> check_record_card_data(const Value& data) {
  if (!data.is_object()) return std::nullopt;
  auto title = bounded_string(data.find("title"), 120);
  if (!title || json::is_blank(*title)) return std::nullopt;
  Value out = Value::object();
  out["title"] = std::move(*title);
  if (!copy_optional_string(data, "subtitle", 120, out)) return std::nullopt;
  if (const Value* figure = data.find("figure")) {
    auto picked = pick_json_strings(figure, {{"label", 60}, {"value", 40}, {"note", 120}},
                                    {"label", "value"});
    if (!picked) return std::nullopt;
    out["figure"] = std::move(*picked);
  }
  Value::Array fields;
  if (const Value* items = data.find("fields")) {
    if (!items->is_array() || items->as_array()->size() > 12) return std::nullopt;
    auto read = read_card_fields(*items);
    if (!read) return std::nullopt;
    fields = std::move(*read);
  }
  // Written even when there are no fields, so a reader can count on the key; "images" below is
  // left out when empty.
  out["fields"] = Value(std::move(fields));
  if (!copy_optional_string(data, "footnote", 600, out)) return std::nullopt;
  if (const Value* items = data.find("images")) {
    if (!items->is_array() || items->as_array()->size() > 5) return std::nullopt;
    Value::Array images;
    for (const Value& item : *items->as_array()) {
      auto image = check_card_image(item);
      if (!image) return std::nullopt;
      images.push_back(std::move(*image));
    }
    if (!images.empty()) out["images"] = Value(std::move(images));
  }
  if (const Value* list = data.find("list")) {
    auto checked = check_card_list(*list);
    if (!checked) return std::nullopt;
    out["list"] = std::move(*checked);
  }
  return out;
}

std::optional<Value> check_option_comparison_data(const Value& data) {
  if (!data.is_object()) return std::nullopt;
  Value out = Value::object();
  if (!copy_optional_string(data, "heading", 120, out) ||
      !copy_optional_string(data, "footnote", 600, out)) {
    return std::nullopt;
  }
  Value::Array options;
  if (const Value* items = data.find("options"); items && items->is_array()) {
    for (const Value& item : *items->as_array()) {
      // As with a run's outputs, bad options are skipped and do not use up one of the 12 places.
      if (options.size() == 12) break;
      if (auto option = check_comparison_option(item)) options.push_back(std::move(*option));
    }
  }
  // A comparison needs at least one usable option; "options" that is missing, no array or full of
  // bad items ends here.
  if (options.empty()) return std::nullopt;
  out["options"] = Value(std::move(options));
  const Value* badge = data.find("badge");
  const Value* tone = data.find("tone");
  // Badge and tone come together or not at all: a badge needs one of the two known tones, and a
  // tone without a badge refuses the widget.
  if (badge) {
    auto text = bounded_string(badge, 40);
    const auto* t = tone ? tone->as_string() : nullptr;
    if (!text || json::is_blank(*text) || !t || (*t != "sample" && *t != "estimate"))
      return std::nullopt;
    out["badge"] = std::move(*text);
    out["tone"] = *t;
  } else if (tone) {
    return std::nullopt;
  }
  return out;
}

// A new primitive needs a line here: parse_widget_kind and widget_json both depend on this choice
// and give none for a name it does not know.
std::optional<Value> check_widget_data(std::string_view primitive, const Value& data) {
  if (primitive == "option-comparison") return check_option_comparison_data(data);
  if (primitive == "record-card") return check_record_card_data(data);
  if (primitive == "recipe-run") return check_recipe_run_data(data);
  if (primitive == "id-check") return check_id_check_data(data);
  if (primitive == "form") return check_form_data(data);
  return std::nullopt;
}

// ---- texts of widgets --------------------------------------------------------------------------

void write_widget_json(const ChatWidget& widget, std::string& out) {
  json::Writer writer(out);
  json::write(writer, widget);
}

std::optional<ChatWidget> parse_widget_kind(std::string_view text) {
  // Tested before parsing, so oversized text costs no parse.
  if (text.size() > kWidgetTextLimit) return std::nullopt;
  ChatWidget widget;
  try {
    widget = read_chat_widget(text);
  } catch (const json::Error&) {
    return std::nullopt;
  }
  auto data = check_widget_data(widget.primitive, widget.data);
  if (!data) return std::nullopt;
  // From here on the widget carries the checked copy, not the data as it was read.
  widget.data = std::move(*data);
  return widget;
}

std::optional<ChatWidget> widget_json(ChatWidget widget) {
  auto data = check_widget_data(widget.primitive, widget.data);
  if (!data) return std::nullopt;
  widget.data = std::move(*data);
  std::string text;
  text.reserve(128);
  write_widget_json(widget, text);
  // The size is measured after the check because the check changes the data: it drops unknown
  // members and adds others, such as an option's "choice". The text serves only for this
  // measurement; the caller gets the widget.
  if (text.size() > kCheckedWidgetLimit) return std::nullopt;
  return widget;
}

// Goes through text on purpose of one rule set: data made in the program meets the same size
// limit, reader and checks as a widget that arrives as text, and gives none where that would.
std::optional<ChatWidget> make_widget(std::string_view primitive, json::Value data) {
  std::string text;
  text.reserve(128);
  write_widget_json(ChatWidget{std::string(primitive), std::move(data)}, text);
  return parse_widget_kind(text);
}

// ---- builders ----------------------------------------------------------------------------------

ChatWidget record_card_widget(const RecordCardSpec& spec) {
  Value data = Value::object();
  // This builder clips texts and cuts lists where check_record_card_data refuses, so a long title
  // is shortened and does not cost the card. The limits are written out in both functions and must
  // change together. A blank title is not caught here, but the check refuses it.
  data["title"] = clip_text(spec.title, 120);
  if (spec.subtitle) data["subtitle"] = clip_text(*spec.subtitle, 120);
  if (spec.figure) {
    Value figure = Value::object();
    figure["label"] = clip_text(spec.figure->label, 60);
    figure["value"] = clip_text(spec.figure->value, 40);
    if (spec.figure->note) figure["note"] = clip_text(*spec.figure->note, 120);
    data["figure"] = std::move(figure);
  }
  Value::Array fields;
  for (size_t i = 0; i < spec.fields.size() && i < 12; ++i) {
    Value field = Value::object();
    field["label"] = clip_text(spec.fields[i].first, 40);
    field["value"] = clip_text(spec.fields[i].second, 120);
    fields.push_back(std::move(field));
  }
  data["fields"] = Value(std::move(fields));
  if (spec.footnote) data["footnote"] = clip_text(*spec.footnote, 600);
  Value::Array images;
  for (const RecordCardImage& image : spec.images) {
    // The cap counts images that were kept: of 7 images with 2 unacceptable sources, the other 5
    // all appear.
    if (images.size() == 5) break;
    if (!is_image_data_url(image.src)) continue;
    Value item = Value::object();
    // The source is copied whole, since cutting base64 text would damage the picture; the test
    // above has already bounded its length.
    item["src"] = image.src;
    item["alt"] = clip_text(image.alt, 120);
    images.push_back(std::move(item));
  }
  if (!images.empty()) data["images"] = Value(std::move(images));
  // Without rows the heading is dropped too.
  if (spec.list && !spec.list->rows.empty()) {
    Value::Array rows;
    for (size_t i = 0; i < spec.list->rows.size() && i < 10; ++i) {
      const RecordCardRow& row = spec.list->rows[i];
      Value item = Value::object();
      item["label"] = clip_text(row.label, 60);
      item["value"] = clip_text(row.value, 40);
      if (row.detail) item["detail"] = clip_text(*row.detail, 120);
      rows.push_back(std::move(item));
    }
    Value list = Value::object();
    list["heading"] = clip_text(spec.list->heading, 60);
    list["rows"] = Value(std::move(rows));
    data["list"] = std::move(list);
  }
  return ChatWidget{"record-card", std::move(data)};
}

std::string choice_text(std::string_view label, std::string_view value, std::string_view unit) {
  std::string text = "I'll take ";
  text.append(label).append(" — ").append(value).append(unit).append(".");
  return text;
}

// Copies the texts as given, neither clipping them nor limiting the number of options. Those
// limits act only when the widget later passes through check_option_comparison_data, which skips
// an option with an overlong text and keeps the first 12 acceptable ones.
ChatWidget option_comparison_widget(std::string_view heading,
                                    const std::vector<ComparisonOption>& options,
                                    std::string_view footnote) {
  Value::Array items;
  for (size_t i = 0; i < options.size(); ++i) {
    const ComparisonOption& o = options[i];
    Value item = Value::object();
    // The id is the option's position, starting at "0", so it is unique within this widget but
    // changes when the options are reordered.
    item["id"] = std::to_string(i);
    item["label"] = o.label;
    item["value"] = o.value;
    item["unit"] = o.unit;
    item["detail"] = o.detail;
    item["choice"] = choice_text(o.label, o.value, o.unit);
    if (o.total_note) item["totalNote"] = *o.total_note;
    if (o.goal_note) item["goalNote"] = *o.goal_note;
    if (o.chosen) item["chosen"] = true;
    items.push_back(std::move(item));
  }
  Value data = Value::object();
  data["heading"] = heading;
  data["options"] = Value(std::move(items));
  data["footnote"] = footnote;
  return ChatWidget{"option-comparison", std::move(data)};
}

// ---- stored widgets and entries ----------------------------------------------------------------

std::optional<Value> read_stored_widget(std::string_view text) {
  auto widget = parse_widget_kind(text);
  if (!widget) return std::nullopt;
  return widget_value(*widget);
}

std::vector<Value> read_stored_widgets(const std::vector<std::string>& texts) {
  std::vector<Value> out;
  // Here the cap counts the texts looked at, unlike the caps on outputs and options: an unreadable
  // text uses up a place, and no later one is read in its stead.
  for (size_t i = 0; i < texts.size() && i < kStoredWidgetsPerMessage; ++i) {
    if (auto widget = read_stored_widget(texts[i])) out.push_back(std::move(*widget));
  }
  return out;
}

std::vector<Value> widget_blob_name(std::vector<Value> items) {
  for (Value& item : items) {
    // Only the item's own member is removed, not one nested deeper, and an item that is no object
    // stays as it is.
    if (Value::Object* members = item.as_object()) members->erase("blobName");
  }
  return items;
}

std::optional<ProfileExample> read_profile_example(const Value& item) {
  const Value* label = item.find("label");
  const Value* example = item.find("example");
  if (!label || !label->is_string() || !example || !example->is_string()) return std::nullopt;
  // A member of the wrong type is treated like a missing one and gets the fallback; only label and
  // example can refuse the entry.
  auto text_or = [&](std::string_view name, const std::string& fallback) {
    const Value* v = item.find(name);
    return v && v->is_string() ? std::string(*v->as_string()) : fallback;
  };
  ProfileExample out;
  out.label = *label->as_string();
  out.example = *example->as_string();
  out.icon = text_or("icon", "message");
  out.tone = text_or("tone", "indigo");
  // Falls back to the example text, so out.example must be set before this line.
  out.description = text_or("description", out.example);
  return out;
}

}  // namespace norva::chat
