/*
 * Builds the JSON descriptors of the two intake call records, tying each struct member to its key
 * in the call. Each descriptor is a function-local static, made on the first call and then shared
 * by reference, so later calls return the same object. The pointer parameter is unnamed and only
 * picks the overload.
 */
#include "norva-intake/src/records.hpp"

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/record_table.hpp"

namespace norva::intake {

using json::default_none;
using json::field;
using json::RecordDesc;

const RecordDesc& record_desc(const IntakeParams*) {
  // loanNumber and appType carry no default; the other four are marked default_none, to match
  // their std::optional members. A new optional member needs the same mark.
  static const norva::NoDestructor<RecordDesc> d(json::record<IntakeParams>(
      "IntakeParams", {
                          field<&IntakeParams::loan_number>("loanNumber"),
                          field<&IntakeParams::app_type>("appType"),
                          field<&IntakeParams::document_types>("documentTypes", default_none),
                          field<&IntakeParams::product_id>("productId", default_none),
                          field<&IntakeParams::product_key>("productKey", default_none),
                          field<&IntakeParams::recipe_key>("recipeKey", default_none),
                      }));
  return *d;
}

const RecordDesc& record_desc(const ParseParams*) {
  static const norva::NoDestructor<RecordDesc> d(
      json::record<ParseParams>("ParseParams", {
                                                   field<&ParseParams::subject>("subject"),
                                                   field<&ParseParams::body>("body"),
                                               }));
  return *d;
}

}  // namespace norva::intake
