// Cards drawn again from typed record artifacts: when the views of a chat are listed, every
// JSON artifact of a record kind ("memberclose-order", "payment-quote", "loan-mod-request") is
// shown as the card its stored record makes now, not as the transcript once showed it.
//
// `record_artifact_card` dispatches by kind through one table. The card drawing itself belongs to
// the tools that own each record and is registered here by them: an order card from an
// `OrderRecord`, a payment-quote card and a loan-modification card from the artifact's content.
// A kind whose renderer is not registered has no card. Every failure on the way (media type,
// kind, size, version, record, renderer, widget check) means no card for that one artifact,
// silently.
//
// Stored record content: the engine's stored records (norva-chat/src/tools/stored_record.hpp).
// The order record is the closing tools' (norva-closing-tools/src/order_record.hpp).
//
// The functions are pure over their arguments and the registered renderers; any thread may call
// them. Renderers are registered at start-up (tests register stubs); registration is guarded by
// a lock, and a renderer runs outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "norva-chat/src/records/transcript.hpp"
#include "norva-closing-tools/src/order_record.hpp"
#include "norva-json/src/record_fwd.hpp"

namespace norva::chat_service {

// An order card shows at most this many activity rows, the first ones stored.
inline constexpr size_t kOrderCardRows = 10;

// The payment option the user picked in the conversation; given for payment-quote cards only.
struct ChosenPaymentOption {
  std::optional<double> amount;
  std::optional<double> apr;
  uint32_t term_months = 0;
  bool operator==(const ChosenPaymentOption&) const = default;
};
const json::RecordDesc& record_desc(const ChosenPaymentOption*);

// Draws the card of an order read from its artifact (with at most kOrderCardRows rows).
using OrderCardRenderer =
    std::function<std::optional<chat::ChatWidget>(const closing_tools::OrderRecord& order)>;
// Draws the card of an artifact from its whole content.
using ContentCardRenderer = std::function<std::optional<chat::ChatWidget>(
    std::string_view content, const std::optional<ChosenPaymentOption>& chosen)>;

// Each replaces the renderer of its kind; an empty function takes it away again.
void set_order_card_renderer(OrderCardRenderer renderer);
void set_payment_quote_card_renderer(ContentCardRenderer renderer);
void set_loan_mod_request_card_renderer(ContentCardRenderer renderer);

// The card of one artifact, checked by the widget check, or none. `media_type` must be exactly
// "application/json"; `kind` exactly one of the three record kinds.
std::optional<chat::ChatWidget> record_artifact_card(
    std::string_view kind, std::string_view media_type, std::string_view content,
    const std::optional<ChosenPaymentOption>& chosen);

// The card of a "memberclose-order" artifact: none for an unreadable record or an empty id.
std::optional<chat::ChatWidget> order_artifact_card(std::string_view content);

}  // namespace norva::chat_service
