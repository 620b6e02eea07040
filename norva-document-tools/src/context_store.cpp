/*
 * Builds the JSON input schemas of the import tools and holds the small helpers for role forms and
 * answer text. The import-step schema is assembled from text fragments, one call per step, and
 * then nested into the preview schema, so a change to a step reaches the preview's contract as
 * well. The import tool's own schema keeps its steps loose and points to the preview for their
 * shape. The helpers share no state and work on their arguments alone.
 */
#include "norva-document-tools/src/context_store.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "norva-context/src/roles.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/value.hpp"

namespace norva::document_tools {

namespace {

using json::Value;

// One step's schema: "op" fixed to the step's name, its further properties (JSON members of an
// object text) and its required members after "op".
Value step_schema(std::string_view op, std::string_view description, std::string_view properties,
                  std::string_view required) {
  // Both fragments are pasted in as raw JSON text, so they must be well formed and already
  // escaped. `required` brings its own leading comma: for fillDown, `,"column"` gives
  // `"required":["op","column"]`, while an empty text leaves `["op"]`.
  Value step = json::parse(fmt::format(R"({{"type":"object","properties":{{{}}},)"
                                       R"("required":["op"{}]}})",
                                       properties, required));
  // The description is set as a value after the parse, so its text needs no JSON escaping, unlike
  // the pasted fragments.
  step["description"] = Value(description);
  step["properties"]["op"] = json::parse(fmt::format(R"({{"const":"{}"}})", op));
  return step;
}

// A bare member without outer braces, so that it can stand alone as a step's properties or be
// followed by a comma and more members.
constexpr std::string_view kColumn = R"("column":{"type":"string"})";

}  // namespace

Value context_import_schema() {
  Value steps = Value::array();
  // Appends through a reference to `steps`, so it must not be called once `steps` has been moved
  // into the schema at the end.
  auto add = [&](Value step) { steps.as_array()->push_back(std::move(step)); };
  add(step_schema("fillDown", "Fill each empty cell of the column with the value above it.",
                  kColumn, R"(,"column")"));
  // The schema requires just "op" and "column"; that exactly one of the three conditions is given
  // is said in the description and not enforced by this schema.
  add(step_schema("dropRows",
                  "Drop the rows whose cell in the column is empty (empty: true), equals a text "
                  "or starts with one; give exactly one of empty, equals and startsWith.",
                  fmt::format(R"({},"empty":{{"type":"boolean"}},"equals":{{"type":"string"}},)"
                              R"("startsWith":{{"type":"string"}})",
                              kColumn),
                  R"(,"column")"));
  add(step_schema("splitLines", "Split a cell holding several lines into one row per line.",
                  kColumn, R"(,"column")"));
  add(step_schema("splitColumn",
                  "Split the column at the first separator into the two columns named by into.",
                  fmt::format(R"({},"separator":{{"type":"string"}},"into":{{"type":"array",)"
                              R"("items":{{"type":"string"}},"minItems":2,"maxItems":2}})",
                              kColumn),
                  R"(,"column","separator","into")"));
  add(step_schema("parseDates",
                  "Read the column's dates in the given format (such as %m/%d/%Y) and write them "
                  "as YYYY-MM-DD.",
                  fmt::format(R"({},"format":{{"type":"string"}})", kColumn),
                  R"(,"column","format")"));
  // This fragment is no fmt format string, so its braces are single where the neighbouring ones
  // are doubled. The empty last argument leaves "columns" optional.
  add(step_schema("trim",
                  "Trim the blanks around the cells of the named columns, or of every column "
                  "when none are named.",
                  R"("columns":{"type":"array","items":{"type":"string"}})", ""));
  Value schema = json::parse(R"({"type":"array"})");
  schema["description"] = Value(
      "Import steps that clean the sheet before it is read, applied in order. Preview them "
      "first: the preview shows what each step changed.");
  schema["items"]["oneOf"] = std::move(steps);
  return schema;
}

Value import_context_source_schema() {
  return json::parse(
      R"({"type":"object","properties":{)"
      R"("fileId":{"type":"string","description":"The id of a file attached in this chat, as )"
      R"(the conversation announced it (fileId)."},)"
      R"("kind":{"type":"string","enum":["structured","blob"]},)"
      R"("name":{"type":"string","description":"The name of the new context source; recipes )"
      R"(and queries know it by this name."},)"
      R"("description":{"type":"string"},)"
      R"("sheetName":{"type":"string"},)"
      R"("headerRow":{"type":"integer","minimum":1},)"
      R"("keyColumns":{"type":"array","items":{"type":"string"}},)"
      R"("columnMap":{"type":"object","additionalProperties":{"type":"string"},)"
      R"("description":"New names for columns, from a column's name in the sheet to its new )"
      R"(name."},)"
      R"("steps":{"type":"array","items":{"type":"object","additionalProperties":true},)"
      R"("description":"Import steps applied to the sheet before it is read, as )"
      R"(preview_context_import takes them."}},)"
      R"("required":["fileId","kind","name"]})");
}

Value preview_context_import_schema() {
  Value schema = json::parse(
      R"({"type":"object","properties":{)"
      R"("fileId":{"type":"string","description":"The id of a file attached in this chat, as )"
      R"(the conversation announced it (fileId)."},)"
      R"("sheetName":{"type":"string","description":"Preview only this worksheet."},)"
      R"("headerRow":{"type":"integer","minimum":1,"description":"The row that holds the )"
      R"(column names, counted from 1; without it the header row is suggested."}},)"
      R"("required":["fileId"]})");
  // Added after the parse because the step schema is itself a built value; it stays out of
  // "required", so a preview without steps is valid.
  schema["properties"]["steps"] = context_import_schema();
  return schema;
}

std::optional<std::string> role_form_key(std::string_view key) {
  if (key == "role" || key == "customRole") return std::string(key);
  return std::nullopt;
}

// With {"role":"_other","customRole":"x"} the result is the normal form of "x"; with any other
// string in "role", "customRole" is not looked at.
std::optional<std::string> read_chosen_role(const Value& fields) {
  const Value* role = fields.find("role");
  if (!role || !role->is_string()) return std::nullopt;
  if (role->as_string()->view() == "_other") {
    // The same pointer is redirected to the typed role, so the final line normalizes offered and
    // typed roles by one rule.
    role = fields.find("customRole");
    if (!role || !role->is_string()) return std::nullopt;
  }
  return context::normalize_context_role(role->as_string()->view());
}

std::string dashless(std::string_view id) {
  std::string out(id);
  std::erase(out, '-');
  return out;
}

// Counts code points, not bytes: with a count of 2, "a\nb" becomes "a " (the newline turns into a
// space and "b" is cut).
std::string clip_clean_chars(std::string_view text, size_t count) {
  std::string out;
  size_t at = 0;
  for (size_t taken = 0; taken < count && at < text.size(); ++taken) {
    const size_t start = at;
    // Decoding moves `at` past the character, so `start` to `at` is its exact byte range and can
    // be copied without encoding it again.
    const uint32_t cp = json::next_code_point(text, at);
    if (cp < 32 || (cp >= 127 && cp <= 159)) {
      out += ' ';
    } else {
      out.append(text.substr(start, at - start));
    }
  }
  return out;
}

// The result is a view into `text`, so it must not outlive the text's storage.
std::string_view cut_at_char_boundary(std::string_view text, size_t max_bytes) noexcept {
  if (text.size() <= max_bytes) return text;
  // The early return ensures text.size() > cut, so reading text[cut] is in range. Bytes of the
  // form 10xxxxxx continue a UTF-8 character, and the cut moves back until it stands before a
  // first byte. For the two-byte "é" and a limit of 1, it moves from 1 to 0 and the result is
  // empty.
  size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

}  // namespace norva::document_tools
