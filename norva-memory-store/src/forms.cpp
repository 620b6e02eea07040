// The stored JSON forms of the memory store's columns, and the rules its operations share.
#include <algorithm>
#include <map>
#include <utility>

#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-memory-store/src/sql.hpp"

namespace norva::memory {

namespace detail {

namespace {

// Writes string lists, topic lines and pin notices as JSON arrays for the store's text columns and
// reads them back, and holds the shared rules for shortening text and for choosing which
// preference observation counts. The readers are all or nothing: text that does not parse, or a
// single element of the wrong form, gives an empty list and no error. A caller therefore cannot
// tell a damaged column from an empty one. Each writer and its reader must agree on the form, so
// they have to change together.
void write_strings(json::Writer& w, std::span<const std::string> values) {
  w.begin_array();
  for (const std::string& value : values) w.string_value(value);
  w.end_array();
}

// The root of `text` when it parses; none otherwise.
std::optional<json::Value> parse_or_none(std::string_view text) {
  try {
    return json::parse(text, json::Input::Bytes);
  } catch (const json::Error&) {
    return std::nullopt;
  }
}

// The strings of an array value; none when it is not an array of strings.
std::optional<std::vector<std::string>> strings_of(const json::Value& value) {
  const json::Array* array = value.as_array();
  if (array == nullptr) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(array->size());
  for (const json::Value& element : *array) {
    const json::String* s = element.as_string();
    // One element that is not a string rejects the whole array: ["a",2] gives none, not just "a".
    if (s == nullptr) return std::nullopt;
    out.push_back(s->str());
  }
  return out;
}

}  // namespace

// A setting of the connection, not of a transaction, so callers turn it on before they delete or
// blank text.
void secure_delete_on(sqlite::Connection& db) { db.execute_batch("PRAGMA secure_delete = ON"); }

std::string strings_json(std::span<const std::string> values) {
  std::string out;
  json::Writer w(out);
  write_strings(w, values);
  return out;
}

std::vector<std::string> read_strings_json(std::string_view text) {
  std::optional<json::Value> root = parse_or_none(text);
  if (!root) return {};
  return strings_of(*root).value_or(std::vector<std::string>{});
}

// Writes one object per line, such as [{"text":"t","evidence":["o1"]}], where the evidence holds
// observation ids.
std::string lines_json(std::span<const TopicLine> lines) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const TopicLine& line : lines) {
    w.begin_object();
    w.key("text");
    w.string_value(line.text);
    w.key("evidence");
    write_strings(w, line.evidence);
    w.end_object();
  }
  w.end_array();
  return out;
}

std::vector<TopicLine> read_lines_json(std::string_view text) {
  std::optional<json::Value> root = parse_or_none(text);
  if (!root || root->as_array() == nullptr) return {};
  std::vector<TopicLine> lines;
  for (const json::Value& element : *root->as_array()) {
    if (element.as_object() == nullptr) return {};
    const json::Value* line_text = element.find("text");
    const json::Value* evidence = element.find("evidence");
    // Both keys are required; extra ones are ignored. A line with empty evidence is still
    // accepted.
    if (line_text == nullptr || evidence == nullptr || line_text->as_string() == nullptr) return {};
    std::optional<std::vector<std::string>> ids = strings_of(*evidence);
    if (!ids) return {};
    lines.push_back({line_text->as_string()->str(), std::move(*ids)});
  }
  return lines;
}

// The three fields are told apart by position alone, so their order must stay the one
// read_notices_json expects.
std::string notices_json(std::span<const PinNotice> notices) {
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const PinNotice& notice : notices) {
    w.begin_array();
    w.string_value(notice.topic_id);
    w.string_value(notice.title);
    w.string_value(notice.description);
    w.end_array();
  }
  w.end_array();
  return out;
}

std::vector<PinNotice> read_notices_json(std::string_view text) {
  std::optional<json::Value> root = parse_or_none(text);
  if (!root || root->as_array() == nullptr) return {};
  std::vector<PinNotice> notices;
  for (const json::Value& element : *root->as_array()) {
    std::optional<std::vector<std::string>> parts = strings_of(element);
    // Exactly three strings, checked before the parts are taken by index.
    if (!parts || parts->size() != 3) return {};
    notices.push_back({std::move((*parts)[0]), std::move((*parts)[1]), std::move((*parts)[2])});
  }
  return notices;
}

}  // namespace detail

// Returns a view into `text`, which must outlive it. With "a" followed by the two bytes C3 A9 and
// a limit of 2, the byte at index 2 is a continuation, so the cut steps back to 1 and leaves "a".
// A character longer than the limit leaves an empty view.
std::string_view cut_at_char_boundary(std::string_view text, size_t max_bytes) noexcept {
  if (text.size() <= max_bytes) return text;
  size_t end = max_bytes;
  // Step back over continuation bytes (10xxxxxx) to the start of the character that the cut
  // would split.
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

namespace {

// Changes A to Z alone and leaves other bytes as they are, so UTF-8 text stays intact and the
// locale has no influence.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The second half of a preference's identity: the alias name, the confirmation rule, or
// nothing for keys with one value.
std::string discriminator(std::string_view key, std::string_view value) {
  // An alias value has the form name=meaning: "Boss=x" and "boss=y" both give "boss" and so
  // compete for one place. Without an '=' the whole value is the name.
  if (key == "alias") return ascii_lower(value.substr(0, value.find('=')));
  // The full value tells rules apart, so several can hold side by side, while an exact repeat
  // falls together with the first.
  if (key == "confirm_before") return std::string(value);
  return {};
}

// Whether `next` takes the place of `held` for one preference.
bool replaces(const MemoryObservation& held, const MemoryObservation& next) {
  if (held.user_confirmed && !next.user_confirmed) return false;
  if (held.user_confirmed == next.user_confirmed && next.created_at < held.created_at) return false;
  return true;
}

}  // namespace

// Keeps one observation for each key and discriminator. The map's sorted order decides the order
// of the result, so it does not depend on the input order, and a topic rebuilt from the same
// preferences gets its lines in the same order.
std::vector<MemoryObservation> effective_preferences(
    std::span<const MemoryObservation> observations) {
  // Points into the caller's observations, which stay in place until the winners are copied out at
  // the end.
  std::map<std::pair<std::string, std::string>, const MemoryObservation*> chosen;
  for (const MemoryObservation& observation : observations) {
    if (observation.type != kUserPreference || !observation.pref_key || !observation.pref_value) {
      continue;
    }
    auto entry = std::make_pair(*observation.pref_key,
                                discriminator(*observation.pref_key, *observation.pref_value));
    auto [it, inserted] = chosen.try_emplace(std::move(entry), &observation);
    // try_emplace leaves an existing entry as it is, so the newcomer takes the place only when it
    // wins the comparison.
    if (!inserted && replaces(*it->second, observation)) it->second = &observation;
  }
  std::vector<MemoryObservation> out;
  out.reserve(chosen.size());
  for (const auto& [entry, observation] : chosen) out.push_back(*observation);
  return out;
}

}  // namespace norva::memory
