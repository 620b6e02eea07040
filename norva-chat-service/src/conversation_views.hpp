// The record views of a conversation (chat.views): the payment quotes, closing orders and
// loan-modification requests that its tools filed in its notebook, each drawn as its interface
// card (norva-chat's record_artifact_card), oldest first. When the conversation also saved a
// loan application, a payment quote's card compares against that application's terms.
//
// Only JSON artifacts become views; one without content, of another media type, or for which no
// card can be drawn is left out silently. Of the loan-modification requests only the newest of
// each title stays, and of all views the newest 50.
//
// Threads: the call pool; the call waits for the saved application's read. Errors: the session's
// resolution error; the notebook file's own error for a failed listing or content read (the
// `chat` family maps it to Store, chat_errors.hpp). Having no saved application, or one that
// cannot be read, is fine.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-chat-service/src/record_cards.hpp"
#include "norva-dispatch/src/family.hpp"
#include "norva-json/src/value_fwd.hpp"

namespace norva::json {
class Writer;
}
namespace norva::sdk {
class NorvaKit;
}

namespace norva::chat_service {

// The record kinds that have views, in the order they are gathered.
inline constexpr std::string_view kPaymentQuoteType = "payment-quote";
inline constexpr std::string_view kClosingOrderType = "memberclose-order";
inline constexpr std::string_view kLoanModRequestType = "loan-mod-request";
inline constexpr size_t kViewsKept = 50;

// One view: {artifactId, artifactType, createdAt, widget}.
struct WidgetRef {
  std::string artifact_id;
  std::string artifact_type;
  std::string created_at;
  chat::ChatWidget widget;
};
void write_widget_ref(json::Writer& w, const WidgetRef& view);

// The terms of a saved application's document ({"fields": {key: {"value": text}}}): the term
// from `termMonths` (decimal digits after an optional "+", at most 4294967295), with `amount`
// and `apr` when their texts read as numbers; none without a readable term. Texts are trimmed.
std::optional<chat_service::ChosenPaymentOption> loan_terms_of_application(
    const json::Value& document);

// The terms of the application saved in the conversation; none when there is none or it
// cannot be read.
std::optional<chat_service::ChosenPaymentOption> saved_loan_terms(sdk::NorvaKit& kit,
                                                                  std::string_view session_id);

// Sorted by createdAt (byte order, stable), one loan-modification request per string title (the
// last), the last kViewsKept.
std::vector<WidgetRef> arrange_views(std::vector<WidgetRef> views);

// The views of the conversation (of its artifact `artifact_id` only, when given).
std::vector<WidgetRef> conversation_views(sdk::NorvaKit& kit, std::string_view session_id,
                                          const std::optional<std::string>& artifact_id);

// ViewsParams -> [WidgetRef].
std::string chat_views(dispatch::Call& call);

}  // namespace norva::chat_service
