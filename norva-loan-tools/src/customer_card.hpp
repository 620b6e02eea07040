// One page of DCI customers with their accounts: the customer card (a whole HTML page under a
// dark header, one block per customer with its badges, rows and accounts) and the JSON document
// the model reads. Both show a tax id with its last four digits only ("***-**-6789",
// "***-**-****" with fewer digits); the document leaves out the mother's maiden name, which
// banks use as a security answer. A customer whose accounts could not be read says so on the
// card and carries "accountsUnavailable": true in the document.
//
// Pure; any thread; cannot fail.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-loan-tools/src/core_banking.hpp"

namespace norva::loan_tools {

struct FoundCustomer {
  Customer customer;
  // None when the customer's accounts could not be read.
  std::optional<std::vector<Account>> accounts;
};

// "chargedOff" -> "Charged Off", "open" -> "Open", "ABC" -> "A B C".
std::string humanize_label(std::string_view code);
// A tax id as the card and the document show it.
std::string masked_tax_id(std::string_view num);

std::string render_customer_card(const std::vector<FoundCustomer>& customers,
                                 const std::optional<Paging>& paging);

// {"paging": {...}, "customers": [...]} with every record's members in their fixed order,
// absent ones left out, "paging" left out when absent, "accounts" when empty.
std::string customer_document_json(const std::vector<FoundCustomer>& customers,
                                   const std::optional<Paging>& paging);

}  // namespace norva::loan_tools
