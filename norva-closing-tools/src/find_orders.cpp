// memberclose_find_orders: pages through the order list, filters, puts the newest change first
// and shows the orders as a card with a compact list for the model.
#include <fmt/format.h>

#include <set>

#include "norva-chat/src/tools/common.hpp"
#include "norva-closing-tools/src/memberclose_common.hpp"
#include "norva-closing-tools/src/tools.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/unicode_text.hpp"

namespace norva::closing_tools {

namespace {

using json::Value;

// One call collects at most kPageSize times kMaxPages orders, 100 * 10 = 1,000. kSeenLimit is
// derived from the two so that the notes quoting it stay true when either changes.
constexpr size_t kPageSize = 100;
constexpr size_t kMaxPages = 10;
constexpr size_t kCardRows = 10;
constexpr size_t kSeenLimit = kPageSize * kMaxPages;

constexpr std::string_view kDescription =
    "Lists the user's MemberClose closing orders, most recently changed first. Filter by status, "
    "by the user's own reference number or by words of the address, loan or borrower names.";

// The form is bound to this tool by name, so "memberclose_find_orders" must match definition(),
// and the field key "reference" must match the argument that call() reads.
constexpr std::string_view kForm = R"({
  "$schema": "../../norva-forms/form-schema.schema.json",
  "format": 1,
  "key": "memberclose-orders",
  "version": 1,
  "label": "My closing orders",
  "icon": "search",
  "placements": ["quick-tool"],
  "binding": {"tool": "memberclose_find_orders"},
  "fields": [
    {"key": "reference", "label": "Your reference", "type": "text", "hint": "optional",
     "required": false}
  ]
})";

// No argument is required; a call without any lists all orders. The bounds given for "limit"
// repeat those in read_limit and must change together with them.
constexpr std::string_view kSchema = R"({"type":"object","additionalProperties":false,
"properties":{
"status":{"type":"string","description":"Only orders with this MemberClose status (pending, processing, awaiting_documents, complete, disputed, cancelled, ...)."},
"reference":{"type":"string","description":"The user's own reference number of the order."},
"search":{"type":"string","description":"Words to find in the address, reference, loan id or number and borrower names."},
"limit":{"type":"integer","description":"How many orders to return, 1 to 25 (10 when left out)."}}})";

// Brings the argument into 1 to 25 instead of refusing it: 0 becomes 1, 40 becomes 25, and a
// missing value or one that as_u64 cannot read becomes 10. Since the result is at least 1,
// trimming to it cannot empty a list that had matches.
size_t read_limit(const Value& arguments) {
  const Value* limit = arguments.find("limit");
  if (limit == nullptr) return 10;
  const std::optional<uint64_t> n = limit->as_u64();
  if (!n) return 10;
  if (*n == 0) return 1;
  return *n <= 25 ? static_cast<size_t>(*n) : 25;
}

// Splits at Unicode white space, so runs of it and leading or trailing blanks yield no empty
// words: "  12  Main " gives "12" and "Main". The clear() after the move puts word back into a
// known empty state.
std::vector<std::string> unicode_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t start = pos;
    const uint32_t cp = json::next_code_point(text, pos);
    if (json::is_unicode_white_space(cp)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(text.substr(start, pos - start));
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace

// Joins the order's lowercased values into one text and requires every search word to occur in it,
// in whatever order and also inside longer words. "smith 12" matches the address "12 Oak St" with
// the borrower "Smith", and "12" alone matches loan 4123. The caller must pass the search already
// lowercased. A search without words matches each order.
bool order_matches_search(const json::Value& order, std::string_view lowered_search) {
  std::string haystack;
  const Value* values[] = {
      order.find("address"),
      order.find("system_id"),
      find_path(order, {"properties", "loan", "id"}),
      find_path(order, {"properties", "loan", "number"}),
      find_path(order, {"properties", "borrower", "first_name"}),
      find_path(order, {"properties", "borrower", "last_name"}),
      find_path(order, {"properties", "coborrower", "first_name"}),
      find_path(order, {"properties", "coborrower", "last_name"}),
  };
  for (const Value* value : values) {
    if (value == nullptr) continue;
    std::optional<std::string> text;
    if (const json::String* s = value->as_string()) {
      text = platform::unicode_lower(s->view());
    } else if (value->is_number()) {
      // A loan id or number may arrive as a JSON number; its text form makes it searchable like a
      // string.
      text = value->number_text();
    }
    if (!text) continue;
    // The blank keeps neighbouring values apart. A search word contains no white space, so it
    // cannot match across the end of one value and the start of the next.
    if (!haystack.empty()) haystack += ' ';
    haystack += *text;
  }
  for (const std::string& word : unicode_words(lowered_search)) {
    if (haystack.find(word) == std::string::npos) return false;
  }
  return true;
}

// The reduced order that the model reads. A value the order lacks is still written, as a default
// Value, so each row has the same nine keys; MemberClose's system_id appears under the tool's own
// word, "reference".
json::Value compact_order(const json::Value& order) {
  Value out = Value::object();
  auto copy = [&](std::string_view key, const Value* value) {
    out[key] = value != nullptr ? *value : Value();
  };
  copy("id", order.find("id"));
  copy("reference", order.find("system_id"));
  copy("product", order.find("product"));
  copy("status", order.find("status"));
  copy("address", order.find("address"));
  copy("loan", find_path(order, {"properties", "loan", "id"}));
  copy("created_at", order.find("created_at"));
  copy("updated_at", order.find("updated_at"));
  copy("delivered_at", order.find("delivered_at"));
  return out;
}

namespace {

class FindOrders final : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override { return memberclose_requirement(); }
  std::vector<std::string> forms() const override { return {std::string(kForm)}; }
  chat::ToolDefinition definition() const override {
    return {"memberclose_find_orders", std::string(kDescription), json::parse(kSchema)};
  }

  chat::ToolOutput call(json::Value arguments, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    const std::optional<std::string> status = chat::arg_text(arguments, "status");
    const std::optional<std::string> reference = chat::arg_text(arguments, "reference");
    std::optional<std::string> search = chat::arg_text(arguments, "search");
    // Lowered once here, because order_matches_search lowers just the order's side.
    if (search) search = platform::unicode_lower(*search);
    const size_t limit = read_limit(arguments);

    std::vector<Value> orders;
    std::optional<std::string> cursor;
    bool complete = false;
    // Asks for pages until one shows that the list has ended or ten have been read. With 250
    // orders the pages bring 100, 100 and 50, and the third ends the loop. If the tenth page is
    // full and names a new cursor, complete stays false and the notes below say that there is
    // more.
    for (size_t page = 0; page < kMaxPages && !complete; ++page) {
      Value parameters = Value::object();
      parameters["limit"] = static_cast<uint64_t>(kPageSize);
      // Status and reference are sent along and so narrow the list before the page cap applies.
      // The search is not sent and filters just what was collected, which is why the notes advise
      // narrowing by status or reference.
      if (status) parameters["status"] = *status;
      if (reference) parameters["system_id"] = *reference;
      if (cursor) parameters["since"] = *cursor;
      MemberCloseAnswer answer = call_memberclose(context, "list_orders", parameters, stop);
      // A failure on a later page ends the call too, dropping the pages already read, so that a
      // partial list is not passed off as a full one.
      if (auto* failure = std::get_if<MemberCloseFailure>(&answer)) {
        return chat::ToolOutput::plain(std::move(failure->text));
      }
      const Value& result = std::get<Value>(answer);
      size_t received = 0;
      if (const Value* data = result.find("data"); data && data->is_array()) {
        for (const Value& order : *data->as_array()) orders.push_back(order);
        received = data->as_array()->size();
      }
      const std::optional<std::string> next = chat::arg_text(result, "next_cursor");
      // A short page, a missing cursor or a cursor equal to the one just sent ends the paging; the
      // last case would otherwise fetch the same page again. An answer without a data array counts
      // as zero received and ends it as well.
      if (received < kPageSize || !next || next == cursor) {
        complete = true;
      } else {
        cursor = next;
      }
    }

    // Must run before the loop below, which keeps the first copy of each id: with the newest
    // change in front, that copy is the latest state of the order.
    sort_newest_first(orders,
                      [](const Value& order) { return chat::arg_text(order, "updated_at"); });
    std::vector<Value> kept;
    std::set<std::optional<std::string>> seen;
    for (Value& order : orders) {
      // The id is recorded before the search is tested. When the newest copy of an order no longer
      // matches, an older copy that still would is therefore skipped as well.
      if (!seen.insert(chat::arg_text(order, "id")).second) continue;
      if (search && !order_matches_search(order, *search)) continue;
      kept.push_back(std::move(order));
    }
    // Counted before the cut, so the card and total_found report all matches: with 37 matches and
    // a limit of 25, total is 37 and kept holds 25.
    const size_t total = kept.size();
    if (kept.size() > limit) kept.resize(limit);

    bool sandbox = false;
    bool session_read = false;
    // A session that cannot be read does not fail the call, since the orders are already here; it
    // just leaves the sandbox question to the orders themselves.
    if (auto session = memberclose_session(context, false, stop);
        auto* read = std::get_if<MemberCloseSession>(&session)) {
      sandbox = read->sandbox;
      session_read = true;
    }
    if (!session_read) {
      // Without the session, the shown orders say themselves whether they are sandbox orders.
      for (const Value& order : kept) {
        const Value* own = order.find("sandbox");
        if (own != nullptr && own->as_bool() == true) sandbox = true;
      }
    }

    std::string label;
    // Names one filter even when several were given: status before reference before search.
    if (status) {
      label = "Status: " + order_status_label(*status);
    } else if (reference) {
      label = "Reference " + *reference;
    } else if (search) {
      label = "Matching \"" + *search + "\"";
    } else {
      label = "All orders";
    }
    const std::string more_note = fmt::format(
        "MemberClose has more than {} matching changes; narrow by status or reference to see the "
        "newest.",
        kSeenLimit);
    // Nothing matched. When the paging stopped at the cap, the answer must not claim that the
    // order does not exist, so rest adds how far the look went.
    if (kept.empty()) {
      std::string rest;
      if (!complete) {
        rest = fmt::format(
            " among the oldest {} changes; MemberClose has more, so it may still exist. Ask for "
            "its reference or status to look further",
            kSeenLimit);
      }
      return chat::ToolOutput::plain(
          fmt::format("No MemberClose orders found ({}){}.", platform::unicode_lower(label), rest));
    }

    std::vector<std::string> notes;
    if (sandbox) notes.emplace_back("Sandbox orders: for testing only.");
    if (!complete) notes.push_back(more_note);

    // A copy, because kept is still needed for the model's compact list and the final count.
    Value::Array shown(kept.begin(), kept.end());
    chat::RecordCardSpec card;
    card.title = "MemberClose orders";
    // The subtitle counts at most kCardRows: with 25 orders kept out of 37 it reads "10 of 37",
    // while the model's list below holds all 25.
    card.subtitle =
        fmt::format("{} \u00b7 {} of {}", label, std::min(kept.size(), kCardRows), total);
    if (!notes.empty()) card.footnote = fmt::format("{}", fmt::join(notes, " "));
    card.list = chat::RecordCardList{"Most recently changed", order_list_rows(shown)};

    Value model = Value::object();
    Value::Array compact;
    for (const Value& order : kept) compact.push_back(compact_order(order));
    model["orders"] = Value(std::move(compact));
    model["total_found"] = static_cast<uint64_t>(total);
    model["sandbox"] = sandbox;
    std::string text = json::to_string(model);
    text += "\n\n";
    text += memberclose_reply_note();
    // The same note stands in the card's footnote for the user; here it tells the model that the
    // list is cut off.
    if (!complete) text += "\n\n" + more_note;

    return chat::ToolOutput::rich(
        fmt::format("{} MemberClose order(s), newest change first.", kept.size()),
        {inference::TextBlock{std::move(text)}}, chat::record_card_widget(card));
  }
};

}  // namespace

chat::ToolHandle make_find_orders(chat::ToolVariant) { return std::make_shared<FindOrders>(); }

}  // namespace norva::closing_tools
