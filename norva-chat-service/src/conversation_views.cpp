/*
 * Builds the cards shown for a conversation: JSON artifacts of three types are read from the
 * session's notebook file, turned into widgets and written as one JSON array. The loan terms of
 * the saved application are loaded first, because every card is built with them. The collected
 * cards are then put in time order, thinned of repeated requests and capped. One term reader
 * serves both the saved application and an application passed in as a JSON document; only the way
 * a field's text is looked up differs.
 */
#include "norva-chat-service/src/conversation_views.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <utility>

#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-chat-service/src/dispatch_records.hpp"
#include "norva-chat-service/src/turn_context.hpp"
#include "norva-chat/src/widgets.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-loan-application/src/application/store.hpp"
#include "norva-notebooks/src/handles.hpp"

namespace norva::chat_service {

namespace {

// Artifacts are queried in this order, and it also settles ties: cards of different types with
// equal created_at keep it, because the later sort is stable.
constexpr std::string_view kViewTypes[] = {kPaymentQuoteType, kClosingOrderType,
                                           kLoanModRequestType};
// The agent whose context reads the saved application.
constexpr std::string_view kLendingGuideKey = "lending-guide";

// The trimmed text of the field's value; none when the field or its text is missing.
std::optional<std::string_view> field_text(const json::Value& fields, std::string_view key) {
  const json::Value* field = fields.find(key);
  if (field == nullptr) return std::nullopt;
  const json::Value* value = field->find("value");
  if (value == nullptr || value->as_string() == nullptr) return std::nullopt;
  return json::trim_unicode(value->as_string()->view());
}

// Decimal digits after an optional "+", within 32 bits.
std::optional<uint32_t> read_term_months(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint64_t n = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
    // Checking after every digit keeps n within 32 bits before the next multiplication, so the
    // 64-bit sum cannot wrap however long the text is. "4294967295" passes, "4294967296" is
    // refused at its last digit, and leading zeros are harmless.
    if (n > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  return static_cast<uint32_t>(n);
}

// A decimal floating-point number (optional sign, digits, fraction, exponent) and nothing else.
std::optional<double> read_number(std::string_view text) {
  // One sign at most: "+-5" and "++5" are no numbers.
  if (!text.empty() && text.front() == '+') {
    // std::from_chars takes a minus sign but no plus, so the plus is removed here. Without the
    // next check "+-5" would then read as -5.
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty() || text.front() == '+') return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use and still reports success, so "6.5%" is
  // refused only because end falls short of the text's end.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Null means the card takes no part in the title comparison of arrange_views. That covers the
// other artifact types and requests whose title is missing or not a string, so none of those are
// dropped as repeats.
const json::String* widget_title(const WidgetRef& view) {
  if (view.artifact_type != kLoanModRequestType) return nullptr;
  const json::Value* title = view.widget.data.find("title");
  return title != nullptr ? title->as_string() : nullptr;
}

}  // namespace

void write_widget_ref(json::Writer& w, const WidgetRef& view) {
  w.begin_object();
  w.key("artifactId");
  w.string_value(view.artifact_id);
  w.key("artifactType");
  w.string_value(view.artifact_type);
  w.key("createdAt");
  w.string_value(view.created_at);
  w.key("widget");
  std::string widget;
  chat::write_widget_json(view.widget, widget);
  // The widget is already serialised JSON, so it goes in raw; string_value would turn the object
  // into a quoted string.
  w.raw_value(widget);
  w.end_object();
}

namespace {

// The terms read through `text_of(key)`, the trimmed value text of a field, none when absent.
template <class TextOf>
std::optional<chat_service::ChosenPaymentOption> loan_terms(const TextOf& text_of) {
  // The term is the one required field. With "360" as termMonths and "abc" as amount the result
  // has 360 months and no amount, while a missing or malformed term gives no result at all.
  const std::optional<std::string_view> term = text_of("termMonths");
  if (!term) return std::nullopt;
  const std::optional<uint32_t> months = read_term_months(*term);
  if (!months) return std::nullopt;
  const auto number = [&](std::string_view key) -> std::optional<double> {
    const std::optional<std::string_view> text = text_of(key);
    return text ? read_number(*text) : std::nullopt;
  };
  return chat_service::ChosenPaymentOption{
      .amount = number("amount"), .apr = number("apr"), .term_months = *months};
}

}  // namespace

std::optional<chat_service::ChosenPaymentOption> loan_terms_of_application(
    const json::Value& document) {
  const json::Value* fields = document.find("fields");
  if (fields == nullptr || !fields->is_object()) return std::nullopt;
  return loan_terms([&](std::string_view key) { return field_text(*fields, key); });
}

// The shared_ptr made from an empty owner carries the kit's address without owning it, so its
// release never destroys the kit.
std::optional<chat_service::ChosenPaymentOption> saved_loan_terms(sdk::NorvaKit& kit,
                                                                  std::string_view session_id) {
  // The kit outlives the call; the host borrows it.
  const std::shared_ptr<sdk::NorvaKit> borrowed(std::shared_ptr<sdk::NorvaKit>(), &kit);
  const std::shared_ptr<chat::ChatHost> host = chat_host::make_kit_host(borrowed, nullptr, nullptr);
  const chat::ChatContext context = new_tool_context(*host, session_id, kLendingGuideKey);
  loan_application::Application saved;
  // Only the load is guarded: a failure to make the host or the context still reaches the caller.
  try {
    saved = loan_application::load_application(context);
  } catch (const std::exception&) {
    return std::nullopt;  // an unreadable application gives no terms
  }
  return loan_terms([&](std::string_view key) -> std::optional<std::string_view> {
    const auto field = saved.fields.find(key);
    if (field == saved.fields.end()) return std::nullopt;
    return json::trim_unicode(field->second.value);
  });
}

std::vector<WidgetRef> arrange_views(std::vector<WidgetRef> views) {
  std::stable_sort(views.begin(), views.end(), [](const WidgetRef& a, const WidgetRef& b) {
    return a.created_at < b.created_at;
  });
  // The position of the last request of each title.
  std::map<std::string_view, size_t, std::less<>> last_of_title;
  for (size_t i = 0; i < views.size(); ++i) {
    // A later index overwrites an earlier one. For titles A, B, A at positions 0, 1, 2 the map
    // ends as A at 2 and B at 1, so the second loop drops position 0. This relies on the sort
    // above to make the last one the newest.
    if (const json::String* title = widget_title(views[i])) last_of_title[title->view()] = i;
  }
  std::vector<WidgetRef> kept;
  kept.reserve(views.size());
  for (size_t i = 0; i < views.size(); ++i) {
    const json::String* title = widget_title(views[i]);
    if (title != nullptr && last_of_title.find(title->view())->second != i) continue;
    kept.push_back(std::move(views[i]));
  }
  // Capping after the repeats are gone keeps them from using up places. The list runs oldest
  // first, so the surplus is erased from the front and the newest cards stay.
  if (kept.size() > kViewsKept) {
    kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(kViewsKept));
  }
  return kept;
}

std::vector<WidgetRef> conversation_views(sdk::NorvaKit& kit, std::string_view session_id,
                                          const std::optional<std::string>& artifact_id) {
  const std::optional<chat_service::ChosenPaymentOption> terms = saved_loan_terms(kit, session_id);
  notebook_file::NotebookDb session = notebooks::resolve_notebook_ref(kit, session_id);
  std::vector<WidgetRef> views;
  for (const std::string_view type : kViewTypes) {
    notebook_file::ArtifactFilter filter;
    filter.notebook_id = std::string(session_id);
    filter.artifact_type = std::string(type);
    const std::vector<notebook_file::ArtifactRow> rows = session.query_artifacts(filter);
    for (const notebook_file::ArtifactRow& row : rows) {
      if (row.mime_type != "application/json") continue;
      // Filtering by id here comes before the content is loaded and before repeats are dropped, so
      // an older request asked for by id is still returned although the full list would omit it.
      // An id that matches nothing gives an empty list.
      if (artifact_id && row.id != *artifact_id) continue;
      const std::optional<std::vector<uint8_t>> content = session.load_artifact_content(row.id);
      if (!content) continue;
      const std::string_view text(reinterpret_cast<const char*>(content->data()), content->size());
      std::optional<chat::ChatWidget> widget =
          chat_service::record_artifact_card(row.artifact_type, row.mime_type, text, terms);
      // An artifact that yields no card is left out, and the rest of the conversation is still
      // shown.
      if (!widget) continue;
      views.push_back(WidgetRef{row.id, row.artifact_type, row.created_at, std::move(*widget)});
    }
  }
  return arrange_views(std::move(views));
}

std::string chat_views(dispatch::Call& call) {
  const auto params = json::parse_params<ViewsParams>(call.params);
  const std::vector<WidgetRef> views =
      conversation_views(call.kit, params.session_id, params.artifact_id);
  std::string out;
  json::Writer w(out);
  w.begin_array();
  for (const WidgetRef& view : views) write_widget_ref(w, view);
  w.end_array();
  return out;
}

}  // namespace norva::chat_service
