// Picking and unpicking products: required products come along, the catalog's membership
// product follows the membership answer, a removal that would leave a picked product without one
// it requires is refused, and field values and consent decisions no picked product needs are
// dropped. Changes the record as it goes and throws LendingError at a refusal: callers pass a
// working copy.
//
// Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "norva-loan-application/src/opening/record.hpp"

namespace norva::loan_application {

struct PickOutcome {
  std::vector<std::string> added;
  std::vector<std::string> added_with;
  std::vector<std::string> removed;
  bool operator==(const PickOutcome&) const = default;
};

PickOutcome apply_opening_pick(Opening& opening, const ProductCatalog& catalog,
                               const std::vector<std::string>& add,
                               const std::vector<std::string>& remove,
                               std::optional<MembershipKind> membership);

// Appends to `products` and `added_with` each product of the key's requirement closure not
// picked yet, in catalog order.
void add_required_products(std::vector<std::string>& products, const ProductCatalog& catalog,
                           std::string_view key, std::vector<std::string>& added_with);

}  // namespace norva::loan_application
