// The assistant's loan application tools: get_application (the application with what it still
// needs, the latest payment quote and what the loan system would still ask for),
// update_application (the one tool that changes it), show_on_screen and submission_status; and
// the steps they share with the lending methods: the payment-quote view, the checks of an
// update against the posted rates and the loan system's setup, and the form's sensitive keys.
//
// Tools keep nothing between calls; each call blocks on the chat context's host. Any thread.
#pragma once

#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-chat/src/tool_table.hpp"
#include "norva-forms/src/form_schema.hpp"
#include "norva-json/src/value_fwd.hpp"
#include "norva-loan-application/src/application/records.hpp"

namespace norva::loan_application {

// How a quote whose text cannot be had or is too long shows.
enum class UnreadQuote : uint8_t {
  NullQuote,  // a view whose `quote` is null
  NoView,     // no view at all (null)
};

// The view {draftRevision, onCurrentDraft, quote} of the notebook's latest "payment-quote"
// artifact (greatest creation time, the later listed on a tie: the last of the lending host's
// listing of that kind); null when it has none. The context's failures pass through.
json::Value payment_quote_view(const chat::ChatContext& context, uint64_t revision,
                               UnreadQuote unread, std::stop_token stop = {});

// The keys of the form's fields marked sensitive or typed tax-id, in the schema's order.
std::vector<std::string> form_sensitive_keys(const forms::FormSchema& schema);

// The text that follows "collateral: " when the setup in force has no product for the kind.
std::string_view collateral_refusal_text() noexcept;

// The checks of an update before it is applied to `application`: a credit tier or posted rate
// it sets against the rate sheet in force, and a collateral it sets against the setup in force
// (skipped without one, or when it cannot be loaded). LendingError with the refusal.
void check_update_values(const chat::ChatContext& context, const forms::FormSchema& schema,
                         const Application& application, const Update& update,
                         std::stop_token stop = {});

// The submission_status tool's answer: the submission as the record holds it, or the status
// the loan system gives of a submitted application. LendingError for a notebook without a
// submission and for a system this build cannot reach; the adapter's failures as they come.
std::string run_submission_status(const chat::ChatContext& context, std::stop_token stop = {});

chat::ToolHandle make_get_application(chat::ToolVariant variant);
chat::ToolHandle make_update_application(chat::ToolVariant variant);
chat::ToolHandle make_show_on_screen(chat::ToolVariant variant);
chat::ToolHandle make_submission_status(chat::ToolVariant variant);

}  // namespace norva::loan_application
