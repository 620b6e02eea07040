#include "norva-recipe/src/records.hpp"

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record_table.hpp"

namespace norva::recipe {

namespace {

// A step's `input` is skipped while the steps are decoded: the bundle reader takes it from the
// document it has already parsed, so a bundle of many steps is not read twice into values.
const json::Kind& step_input_kind() {
  static const json::Kind k{
      [](json::Reader& r, void*) { r.skip_value(); },
      json::kind_value().write,
      json::kind_value().debug,
      json::kind_value().is_empty,
  };
  return k;
}

}  // namespace

const json::RecordDesc& record_desc(const RecipeStep*) {
  static const NoDestructor<json::RecordDesc> desc(json::record<RecipeStep>(
      "Step", {
                  json::field<&RecipeStep::id>("id"),
                  json::field<&RecipeStep::tool>("tool"),
                  json::field<&RecipeStep::input>("input", json::defaulted, &step_input_kind()),
                  json::field<&RecipeStep::output>("output"),
              }));
  return *desc;
}

const json::RecordDesc& record_desc(const RecipeSubmissionCheck*) {
  static const NoDestructor<json::RecordDesc> desc(json::record<RecipeSubmissionCheck>(
      "RecipeSubmissionCheck",
      {
          json::field<&RecipeSubmissionCheck::ok>("ok"),
          json::field<&RecipeSubmissionCheck::problem>("problem", json::optional),
          json::field<&RecipeSubmissionCheck::name>("name", json::optional),
          json::field<&RecipeSubmissionCheck::recipe_key>("recipeKey", json::optional),
          json::field<&RecipeSubmissionCheck::version>("version", json::optional),
          json::field<&RecipeSubmissionCheck::institution_id>("institutionId", json::optional),
          json::field<&RecipeSubmissionCheck::product_key>("productKey", json::optional),
          json::field<&RecipeSubmissionCheck::sha256>("sha256", json::optional),
      }));
  return *desc;
}

}  // namespace norva::recipe
