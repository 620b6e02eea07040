// `llm`: puts one question written by the recipe author to the model, inside the conversation
// the run shares, so that later questions see what was asked and answered before.
//
// Input (other keys ignored): `prompt` (text, required), `format` ("json" parses the reply;
// anything else answers text), `schema` (the reply's JSON schema; null counts as absent),
// `maxTokens` (an unsigned integer, else 4096), `inputs` (any JSON, appended to the question
// between "<context>" markers, indented by two spaces, keys in byte order) and `documents`
// ("package" for every notebook document, or an array of document ids; each is attached to the
// conversation once per run).
//
// Holds the conversation's lock for the whole call. The run's model choice (model, effort,
// provider, each when set) is applied to the conversation and stays for the rest of the run.
// A reply that hit its token ceiling or was refused fails the tool (RecipeError Truncated or
// Refused) and leaves neither the question nor the reply in the conversation; an accepted reply
// is recorded in the run's ledger. With `format` "json" the reply text is parsed whole, else
// from its first "{" or "[" to its last "}" or "]"; "llm: response was not valid JSON" when
// neither parses. Host failures are thrown as they came.
#pragma once

#include "norva-recipe/src/tool.hpp"

namespace norva::recipe {

class LlmTool final : public RecipeTool {
 public:
  std::string_view name() const noexcept override { return "llm"; }
  json::Value run(chat::ChatHost& host, const RecipeRunContext& run, const json::Value& input,
                  std::stop_token stop) const override;
  // True unless `format` is the text "json".
  bool returns_text(const json::Value& input) const override;
};

// The JSON value of a model's reply text: the whole text, else the span from its first "{" or
// "[" to its last "}" or "]"; none when neither parses.
std::optional<json::Value> reply_json_value(std::string_view text);

}  // namespace norva::recipe
