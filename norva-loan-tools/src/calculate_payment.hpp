// The payment calculator chat tool, `calculate_payment`: the monthly payment on an amount to
// finance, or the borrowing power of a monthly budget, for up to six terms, optionally with
// credit life and credit disability insurance, quoted term by term by the CalcWorks disclosure
// service (calcworks.hpp), saved as a "payment-quote" artifact and shown as an option card
// (payment_card.hpp).
//
// Two builds: the general tool, and the guides' (for the agents "lending-guide" and
// "member-guide"), which holds a rate-sheet source read afresh on every call, so that every rate
// quoted there is declared the member's own or is a rate the sheet posts; a rate typed into a
// quick-tool form there counts as the member's.
//
// The tools are immutable and shared; calls block on the host (settings, context store, CalcWorks,
// artifacts) and watch the stop token. Refusals and failures of CalcWorks are answer texts; a
// failed read of a setting or of the context store, a rate blob that is not UTF-8 and a result
// that cannot be written are the tool's errors.
#pragma once

#include <memory>
#include <stop_token>

#include "norva-chat/src/agent_profiles.hpp"
#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-json/src/value_fwd.hpp"
#include "norva-loan-tools/src/payment_checks.hpp"

namespace norva::loan_tools {

// Where the guides' calculator reads the posted rates of a chat. Never fails: an unreadable
// sheet is an answer.
class RateSheetSource {
 public:
  virtual ~RateSheetSource() = default;
  virtual PostedRates posted_rates(const chat::ChatContext& context,
                                   std::stop_token stop) const = 0;
};

// The rate sheet of the chat's notebook, as the loan applications read it.
std::shared_ptr<const RateSheetSource> notebook_rate_sheet();

// The tool's definition: name, description and its sixteen-property input schema.
chat::ToolDefinition calculate_payment_schema();

// One quote, from the arguments to the full answer; `posted` only for the guides' build.
chat::ToolOutput run_payment_quote(const json::Value& arguments, const chat::ChatContext& context,
                                   const PostedRates* posted, std::stop_token stop);

// The general tool (Standard) or the guides' (Guides, over the notebook's rate sheet); the
// guides' build over another sheet source.
chat::ToolHandle make_calculate_payment(chat::ToolVariant variant);
chat::ToolHandle make_guides_calculate_payment(std::shared_ptr<const RateSheetSource> sheet);

}  // namespace norva::loan_tools
