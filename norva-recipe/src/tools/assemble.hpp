// `assemble`: builds the package, one nested object, out of an extraction's per-fact results;
// every fact that was found has its value set at the dotted path it declares. It asks neither
// the host nor a model and never fails.
//
// Input {"extractionResult": {"results": [...]}} or {"results": [...]} (the first when the
// extraction result holds `results`). An element counts when `found` is true, `path` is a text
// and `value` is present and not null. A path loses a leading "pkg." and splits at ".", empty
// pieces skipped; a piece "key[N]" (N an unsigned integer, "+" allowed, trailing "]" optional)
// addresses element N of the array under key, padded with nulls; a bracket that holds no number
// is ignored. Later values overwrite earlier ones, a scalar in the way becomes an object or
// array, and a value placed where a sub-object stood replaces it. An index above
// kAssembleIndexLimit skips its element, so a stray path cannot make a huge array.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "norva-recipe/src/tool.hpp"

namespace norva::recipe {

inline constexpr uint64_t kAssembleIndexLimit = 10'000;

// One piece of a fact path: a key, and an index when it has one.
struct PathPiece {
  std::string key;
  std::optional<uint64_t> index;
};

// The pieces of `path` (see above).
std::vector<PathPiece> split_fact_path(std::string_view path);

class AssembleTool final : public RecipeTool {
 public:
  std::string_view name() const noexcept override { return "assemble"; }
  json::Value run(chat::ChatHost& host, const RecipeRunContext& run, const json::Value& input,
                  std::stop_token stop) const override;
};

}  // namespace norva::recipe
