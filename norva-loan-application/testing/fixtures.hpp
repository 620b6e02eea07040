// Small fixtures of the lending code's tests: a rate sheet, the demonstration-tenant marker and
// builders of application fields and records.
//
// Test code only, header only.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "norva-loan-application/src/application/records.hpp"

namespace norva::loan_application::testing {

// A plain rate sheet: tiers "Tier A" (720), "Tier B" (680), "Tier C" (620, also the unscored
// tier); "auto" ("Auto") with bands up to 36, 60 and 84 months, and "boat" ("Boat") with one band
// up to 120.
//   auto  36: 5.49 6.49 8.99   60: 5.99 6.5 9.49   84: 6.49 7 9.99
//   boat 120: 7.25 8.25 10.25
inline constexpr std::string_view kRateSheet =
    R"({"effectiveDate":"2026-03-01","tiers":[{"label":"Tier A","minScore":720},)"
    R"({"label":"Tier B","minScore":680},{"label":"Tier C","minScore":620}],)"
    R"("unscoredTier":"Tier C","collateral":[{"collateral":"auto","label":"Auto","bands":[)"
    R"({"maxTerm":36,"aprs":[5.49,6.49,8.99]},{"maxTerm":60,"aprs":[5.99,6.5,9.49]},)"
    R"({"maxTerm":84,"aprs":[6.49,7,9.99]}]},{"collateral":"boat","label":"Boat","bands":[)"
    R"({"maxTerm":120,"aprs":[7.25,8.25,10.25]}]}],"note":"Rates include a 0.25% autopay discount."})";

// The institution's `consumer-qc`/`demoTenant` value of a demonstration tenant.
inline constexpr std::string_view kDemoTenantMarker = R"({"version":1,"demo":true})";

// A value the member gave (confirmed).
inline Field member_field(std::string value) {
  return Field{std::move(value), "applicant", std::nullopt, true, std::nullopt, std::nullopt};
}
// A value staff gave (confirmed by them).
inline Field staff_field(std::string value, std::string staff) {
  return Field{std::move(value), "staff", std::nullopt, true, std::move(staff), std::nullopt};
}
// A value read from a document (unconfirmed).
inline Field document_field(std::string value, std::string document) {
  return Field{std::move(value), "document",  std::move(document), false,
               std::nullopt,     std::nullopt};
}

// An application at `revision` holding these fields.
inline Application application_of(std::initializer_list<std::pair<const std::string, Field>> fields,
                                  uint64_t revision = 1) {
  Application application;
  application.revision = revision;
  application.fields = FieldMap(fields);
  return application;
}

}  // namespace norva::loan_application::testing
