// The rows in which the lending service shows an opening's picked products and its consents
// without the catalog: {key, label} per picked product the catalog offers, and per consent its
// key, label and the person's answer in words ("Yes", "No" or "Not answered" when there is no
// current decision). Keys the catalog lacks give no row; the rest keep their order.
//
// Pure functions; any thread.
#pragma once

#include <string>
#include <vector>

#include "norva-loan-application/src/application/records.hpp"
#include "norva-loan-application/src/opening/record.hpp"

namespace norva::loan_application {

std::vector<ProductRow> product_rows(const ProductCatalog& catalog,
                                     const std::vector<std::string>& keys);
std::vector<LabeledValue> form_answer_rows(const ProductCatalog& catalog, const Opening& opening,
                                           const std::vector<std::string>& keys);

}  // namespace norva::loan_application
