#include "norva-recipe/src/records.hpp"

#include "norva-error/src/no_destructor.hpp"

namespace norva::recipe {

const json::RecordDesc& record_desc(const RecipeStep*) {
  static const NoDestructor<json::RecordDesc> desc(json::record<RecipeStep>(
      "Step", {
                  json::field<&RecipeStep::id>("id"),
                  json::field<&RecipeStep::tool>("tool"),
                  json::field<&RecipeStep::input>("input", json::defaulted),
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
