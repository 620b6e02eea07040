// The read_payload tool: hands a recipe the uploaded request payload of its notebook.
//
// Input {"sourceName": text, optional; "application.json" when it is not a string}. Reads the
// first staged file of that exact name in the run's notebook, parses it as JSON and answers,
// keys in byte order: `applicationId` (the payload's, or null), `decisionRules` (the texts of
// its `decisionRules`, or of `rules` only when `decisionRules` is absent), `knownValues` (the
// payload's, or {}), `payload` (the whole payload) and `productKey` (the payload's, or null).
//
// Throws the host's error unchanged, RecipeError Tool "no uploaded payload named '{}'" or
// "payload '{}' is not JSON: {}".
#pragma once

#include "norva-recipe/src/tool.hpp"

namespace norva::recipe {

class ReadPayloadTool final : public RecipeTool {
 public:
  std::string_view name() const noexcept override { return "read_payload"; }
  json::Value run(chat::ChatHost& host, const RecipeRunContext& run, const json::Value& input,
                  std::stop_token stop) const override;
};

// The result object of a parsed payload (what run answers).
json::Value payload_result(const json::Value& payload);

}  // namespace norva::recipe
