#include "norva-chat-service/src/record_cards.hpp"

#include <array>
#include <utility>

#include "norva-chat/src/tools/stored_record.hpp"
#include "norva-chat/src/widgets.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-platform/src/mutex.hpp"

namespace norva::chat_service {

namespace {

constexpr std::string_view kJsonMediaType = "application/json";

struct Renderers {
  Mutex mutex;
  OrderCardRenderer order GUARDED_BY(mutex);
  ContentCardRenderer payment_quote GUARDED_BY(mutex);
  ContentCardRenderer loan_mod_request GUARDED_BY(mutex);
};

Renderers& renderers() {
  static NoDestructor<Renderers> r;
  return *r;
}

// Renderers are copied out under the lock and run outside it.
OrderCardRenderer order_renderer() {
  Renderers& r = renderers();
  const MutexLock lock(r.mutex);
  return r.order;
}
ContentCardRenderer content_renderer(bool payment_quote) {
  Renderers& r = renderers();
  const MutexLock lock(r.mutex);
  return payment_quote ? r.payment_quote : r.loan_mod_request;
}

std::optional<chat::ChatWidget> draw_order(std::string_view content,
                                           const std::optional<ChosenPaymentOption>&) {
  return order_artifact_card(content);
}

std::optional<chat::ChatWidget> draw_payment_quote(
    std::string_view content, const std::optional<ChosenPaymentOption>& chosen) {
  const ContentCardRenderer render = content_renderer(true);
  if (!render) return std::nullopt;
  return render(content, chosen);
}

std::optional<chat::ChatWidget> draw_loan_mod_request(
    std::string_view content, const std::optional<ChosenPaymentOption>& chosen) {
  const ContentCardRenderer render = content_renderer(false);
  if (!render) return std::nullopt;
  return render(content, chosen);
}

using Draw = std::optional<chat::ChatWidget> (*)(std::string_view,
                                                 const std::optional<ChosenPaymentOption>&);
struct CardKind {
  std::string_view kind;
  Draw draw;
};
constexpr std::array<CardKind, 3> kCardKinds{{
    {"memberclose-order", &draw_order},
    {"loan-mod-request", &draw_loan_mod_request},
    {"payment-quote", &draw_payment_quote},
}};

}  // namespace

const json::RecordDesc& record_desc(const ChosenPaymentOption*) {
  using T = ChosenPaymentOption;
  static const NoDestructor<json::RecordDesc> d(
      json::record<T>("ChosenPaymentOption", {
                                                 json::field<&T::amount>("amount", json::optional),
                                                 json::field<&T::apr>("apr", json::optional),
                                                 json::field<&T::term_months>("termMonths"),
                                             }));
  return *d;
}

void set_order_card_renderer(OrderCardRenderer renderer) {
  Renderers& r = renderers();
  const MutexLock lock(r.mutex);
  r.order = std::move(renderer);
}
void set_payment_quote_card_renderer(ContentCardRenderer renderer) {
  Renderers& r = renderers();
  const MutexLock lock(r.mutex);
  r.payment_quote = std::move(renderer);
}
void set_loan_mod_request_card_renderer(ContentCardRenderer renderer) {
  Renderers& r = renderers();
  const MutexLock lock(r.mutex);
  r.loan_mod_request = std::move(renderer);
}

std::optional<chat::ChatWidget> record_artifact_card(
    std::string_view kind, std::string_view media_type, std::string_view content,
    const std::optional<ChosenPaymentOption>& chosen) {
  if (media_type != kJsonMediaType) return std::nullopt;
  for (const CardKind& entry : kCardKinds) {
    if (entry.kind != kind) continue;
    std::optional<chat::ChatWidget> card = entry.draw(content, chosen);
    if (!card) return std::nullopt;
    return chat::widget_json(std::move(*card));
  }
  return std::nullopt;
}

std::optional<chat::ChatWidget> order_artifact_card(std::string_view content) {
  std::optional<closing_tools::OrderRecord> order =
      chat::read_stored_record<closing_tools::OrderRecord>(content);
  if (!order || order->id.empty()) return std::nullopt;
  if (order->activity.size() > kOrderCardRows) order->activity.resize(kOrderCardRows);
  const OrderCardRenderer render = order_renderer();
  if (!render) return std::nullopt;
  return render(*order);
}

}  // namespace norva::chat_service
