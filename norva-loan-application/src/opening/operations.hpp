// The operations every user of a notebook's account opening shares, over the chat context of the
// call (a tool's, or the one the lending service builds for the notebook): the newest saved
// revision, taking it up for a change when it is still at the revision the caller expects, saving
// the next revision, the values the notebook's loan application already holds, the catalog an
// operation needs, and the opening completed for sending to staff.
//
// Revisions are the artifacts of kind "account-opening" with the loan application's revision
// rule; the numbered save makes exactly one of two writers from one revision succeed. Every call
// blocks the calling thread on the context's calls; nothing is kept between calls. Failures of
// the rules are LendingError; errors of the context pass through as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-loan-application/src/opening/catalog.hpp"
#include "norva-loan-application/src/opening/record.hpp"

namespace norva::loan_application {

inline constexpr std::string_view kAccountOpeningKind = "account-opening";
inline constexpr size_t kOpeningMaxBytes = 2621440;

// The newest saved opening, or the new record (revision 0) when none is saved.
Opening load_opening(const chat::ChatContext& context, std::stop_token stop = {});
// The newest opening when it was not sent and is at `expected_revision`.
Opening open_opening_for_change(const chat::ChatContext& context, uint64_t expected_revision,
                                std::stop_token stop = {});
// Stores `opening` (loaded at its `revision`) as the next revision, which it gives; `revision`
// holds it afterwards. `before_save`, when given, runs once the text passed its size check and
// before it is stored; what it throws ends the save with nothing stored.
uint64_t save_opening(const chat::ChatContext& context, Opening& opening, std::stop_token stop = {},
                      const std::function<void()>& before_save = {});
// The notebook's loan-application values (not blank, document values only once confirmed);
// empty when there is no readable application. Never fails.
ValueMap load_application_values(const chat::ChatContext& context, std::stop_token stop = {});
// The text told for a catalog that is not there.
std::string catalog_unavailable_text(CatalogOutcome outcome);
// The loaded catalog, or LendingError with `catalog_unavailable_text`. `for_tool` picks the
// tools' loader.
SharedCatalog require_product_catalog(const chat::ChatContext& context, bool for_tool,
                                      std::stop_token stop = {});
// The newest opening completed for sending: nothing may be missing; needed fields only the
// application holds are copied in. Not stored; `revision` stays as loaded.
Opening prepare_opening_submission(const chat::ChatContext& context, const ProductCatalog& catalog,
                                   std::stop_token stop = {});

}  // namespace norva::loan_application
