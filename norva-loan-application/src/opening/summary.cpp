/*
 * Turns stored keys into rows that carry the catalog's labels, looking each key up in the catalog
 * at the time of the call. Nothing is cached, so a changed catalog shows up in the next rows.
 */
#include "norva-loan-application/src/opening/summary.hpp"

#include "norva-loan-application/src/opening/rules.hpp"

namespace norva::loan_application {

std::vector<ProductRow> product_rows(const ProductCatalog& catalog,
                                     const std::vector<std::string>& keys) {
  std::vector<ProductRow> rows;
  for (const std::string& key : keys) {
    if (const Product* product = find_catalog_product(catalog, key)) {
      rows.push_back({product->key, product->label});
    }
  }
  return rows;
}

std::vector<LabeledValue> form_answer_rows(const ProductCatalog& catalog, const Opening& opening,
                                           const std::vector<std::string>& keys) {
  std::vector<LabeledValue> rows;
  for (const std::string& key : keys) {
    const ConsentDef* def = find_catalog_consent(catalog, key);
    if (def == nullptr) continue;
    const std::optional<ConsentDecision> decision = current_consent_decision(opening, catalog, key);
    std::string answer = "Not answered";
    // The default text stands only when there is no current decision; a key listed twice gives two
    // rows.
    if (decision) answer = *decision == ConsentDecision::Accepted ? "Yes" : "No";
    rows.push_back({def->key, def->label, std::move(answer)});
  }
  return rows;
}

}  // namespace norva::loan_application
