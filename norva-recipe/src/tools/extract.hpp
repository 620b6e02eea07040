// The extract tool: reads the facts of an extraction spec out of the notebook's documents with a
// model and answers one "extraction-result" object.
//
// The spec's facts are grouped by the document type that governs them (and the documents they
// are pinned to); each group is read from its pinned documents, or from at most four documents
// of its type, one document at a time in the run's conversation. Every value is cleaned, checked
// against its format and type and looked for in the document's text; a second model reads the
// values again from the page images, and the values the text did not confirm are reviewed.
// Documents that disagree on a fact leave it without a value and say so in `findings`.
//
// The environment switches NORVA_SKIP_DIFFERENTIAL, NORVA_SKIP_REVIEW, NORVA_REVIEW_CONTROL and
// NORVA_REVIEW_CONTROL_SHARED are read from the environment the tool was made with, on every
// call. For as long as a call lasts, the tool keeps the run's conversation lock.
#pragma once

#include "norva-platform/src/environment.hpp"
#include "norva-recipe/src/tool.hpp"

namespace norva::recipe {

class ExtractTool final : public RecipeTool {
 public:
  // `env` must outlive the tool.
  explicit ExtractTool(const platform::Environment& env = platform::process_environment())
      : env_(env) {}

  std::string_view name() const noexcept override { return "extract"; }
  json::Value run(chat::ChatHost& host, const RecipeRunContext& run, const json::Value& input,
                  std::stop_token stop) const override;

 private:
  const platform::Environment& env_;
};

}  // namespace norva::recipe
