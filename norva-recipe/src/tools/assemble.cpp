/*
 * Builds one nested JSON package from a flat list of extraction results. Each found, non-null
 * result has its dotted path split into pieces, and its value is then written at that place,
 * creating objects and arrays on the way. Results are applied in list order to the same package,
 * so a later one can overwrite an earlier one. Unusable results are skipped without an error, and
 * the host and run context are not used.
 */
#include "norva-recipe/src/tools/assemble.hpp"

#include <charconv>

namespace norva::recipe {

namespace {

// The unsigned integer `text` writes (an optional leading "+", then decimal digits only).
std::optional<uint64_t> read_index(std::string_view text) {
  // Removed by hand because from_chars accepts no plus sign. It takes no minus for unsigned values
  // either, so "-1" has no index; "12a" and numbers beyond 64 bits have none as well.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// "loans[2]" gives key "loans" with index 2. When the bracket holds no readable number, as in
// "loans[x]", the piece is the plain key "loans".
PathPiece read_piece(std::string_view piece) {
  const size_t bracket = piece.find('[');
  if (bracket == std::string_view::npos) return PathPiece{std::string(piece), std::nullopt};
  std::string_view inside = piece.substr(bracket + 1);
  while (inside.ends_with(']')) inside.remove_suffix(1);
  return PathPiece{std::string(piece.substr(0, bracket)), read_index(inside)};
}

const json::Array* results_of(const json::Value& input) {
  if (const json::Value* extraction = input.find("extractionResult")) {
    // Once `extractionResult` has a `results` member, that one decides: if it is not an array the
    // answer is null, and the outer `results` is not tried.
    if (const json::Value* results = extraction->find("results")) return results->as_array();
  }
  const json::Value* results = input.find("results");
  return results != nullptr ? results->as_array() : nullptr;
}

// Whatever stands in the way with the wrong type is replaced. Writing 5 at a[1].b into {} gives
// {"a": [null, {"b": 5}]}; writing 7 at "a" afterwards leaves {"a": 7}.
void place(json::Value& package, const std::vector<PathPiece>& pieces, const json::Value& value) {
  json::Value* node = &package;
  for (const PathPiece& piece : pieces) {
    if (!node->is_object()) *node = json::Value::object();
    json::Value& member = (*node)[piece.key];
    if (!piece.index) {
      node = &member;
      continue;
    }
    if (!member.is_array()) member = json::Value::array();
    json::Array& elements = *member.as_array();
    while (elements.size() <= *piece.index) elements.push_back(json::Value(nullptr));
    // Taken only after the array has grown, since adding elements may move them and leave an
    // earlier pointer dangling.
    node = &elements[*piece.index];
  }
  *node = value;
}

}  // namespace

std::vector<PathPiece> split_fact_path(std::string_view path) {
  if (path.starts_with("pkg.")) path.remove_prefix(4);
  std::vector<PathPiece> pieces;
  while (true) {
    const size_t dot = path.find('.');
    const std::string_view piece = path.substr(0, dot);
    // Empty pieces are dropped, so "pkg.a..b[0]" gives "a" and "b" with index 0.
    if (!piece.empty()) pieces.push_back(read_piece(piece));
    if (dot == std::string_view::npos) break;
    path.remove_prefix(dot + 1);
  }
  return pieces;
}

json::Value AssembleTool::run(chat::ChatHost&, const RecipeRunContext&, const json::Value& input,
                              std::stop_token) const {
  json::Value package = json::Value::object();
  const json::Array* results = results_of(input);
  if (results == nullptr) return package;
  for (const json::Value& result : *results) {
    const json::Value* found = result.find("found");
    const json::Value* path = result.find("path");
    if (found == nullptr || found->as_bool() != true || path == nullptr || !path->is_string()) {
      continue;
    }
    const json::Value* value = result.find("value");
    if (value == nullptr || value->is_null()) continue;
    const std::vector<PathPiece> pieces = split_fact_path(path->as_string()->view());
    // Without pieces, place would overwrite the whole package with this one value.
    if (pieces.empty()) continue;
    bool too_far = false;
    // Checked for all pieces before anything is written, because place pads arrays with nulls up
    // to the index and a huge one would exhaust memory. One piece over the limit drops the whole
    // result.
    for (const PathPiece& piece : pieces) {
      too_far = too_far || (piece.index && *piece.index > kAssembleIndexLimit);
    }
    if (too_far) continue;
    place(package, pieces, *value);
  }
  return package;
}

}  // namespace norva::recipe
