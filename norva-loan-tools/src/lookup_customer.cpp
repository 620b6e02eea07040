#include "norva-loan-tools/src/lookup_customer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/tools/common.hpp"
#include "norva-connectors/src/spec/error.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-error/src/error.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-inference/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-loan-tools/src/customer_card.hpp"
#include "norva-loan-tools/src/dci.hpp"
#include "norva-loan-tools/src/loan_common.hpp"

namespace norva::loan_tools {

namespace {

struct Texts {
  static constexpr std::string_view kDescription =
      "Find members (customers) in the DCI core customer service by name, customer number, tax "
      "id, birth date, phone or account number. Answers with the customers found and their "
      "accounts and balances, and shows a customer card.";
  static constexpr std::string_view kSchema =
      R"({"type":"object","properties":{)"
      R"("name":{"type":"string","description":"The customer's name, last name first or a )"
      R"(business name."},)"
      R"("customer_number":{"type":"string","description":"The DCI customer number."},)"
      R"("tax_id":{"type":"string","description":"The customer's SSN or EIN, whole or its last )"
      R"(four digits."},)"
      R"("tax_id_match":{"type":"string","enum":["full","last4","contains"],"description":)"
      R"("How tax_id is matched; by default the last four digits for fewer than five digits, )"
      R"(else the whole number."},)"
      R"("birth_date":{"type":"string","description":"The customer's date of birth."},)"
      R"("phone":{"type":"string","description":"A phone number of the customer."},)"
      R"("account_number":{"type":"string","description":"The number of one of the )"
      R"(customer's accounts."},)"
      R"("limit":{"type":"integer","description":"Most customers to show, 1 to 100 (default )"
      R"(25)."},)"
      R"("offset":{"type":"integer","description":"Customers to skip, for the next page."}}})";
  static constexpr std::string_view kForm =
      R"({"$schema":"../../norva-forms/form-schema.schema.json","format":1,)"
      R"("key":"find-customer","version":1,"label":"Find customer","icon":"search",)"
      R"("placements":["quick-tool"],"binding":{"tool":"lookup_customer"},"fields":[)"
      R"({"key":"name","label":"Name","type":"text","hint":"e.g. Smith"},)"
      R"({"key":"customer_number","label":"Cust #","type":"text","hint":"optional"},)"
      R"({"key":"phone","label":"Phone","type":"phone","hint":"optional"}]})";
  static constexpr std::string_view kNoCriterion =
      "Error: give at least one of name, customer_number, tax_id, birth_date, phone or "
      "account_number to search DCI.";
  static constexpr std::string_view kNotConfigured =
      "DCI is not set up: the DCI API key (dci_api_key) is not configured in Connected systems.";
  static constexpr std::string_view kFailed = "Customer lookup failed (DCI): {}";
  static constexpr std::string_view kNone = "No matching customers found in DCI.";
  static constexpr std::string_view kCard = " See the customer card.";
  static constexpr std::string_view kUnavailable =
      " The accounts of {} customer(s) could not be read.";
};

int64_t integer_arg(const json::Value& args, std::string_view key, int64_t fallback) {
  const json::Value* v = args.find(key);
  const std::optional<int64_t> n = v != nullptr ? v->as_i64() : std::nullopt;
  return n.value_or(fallback);
}

// Runs work(0) .. work(count - 1), at most kAccountRequestsAtOnce at a time: the caller's thread
// and helpers on the blocking pool (threads of their own without a run time). Returns when every
// item is done; a helper that starts late finds nothing left.
void run_few_at_a_time(size_t count, const std::function<void(size_t)>& work) {
  struct Shared {
    std::function<void(size_t)> work;
    size_t count = 0;
    std::atomic<size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    size_t done = 0;
  };
  auto shared = std::make_shared<Shared>();
  shared->work = work;
  shared->count = count;
  const auto drain = [shared] {
    for (;;) {
      const size_t i = shared->next.fetch_add(1);
      if (i >= shared->count) return;
      shared->work(i);
      const std::lock_guard lock(shared->mutex);
      if (++shared->done == shared->count) shared->finished.notify_all();
    }
  };
  std::vector<std::jthread> threads;
  const std::shared_ptr<dispatch::Runtime> runtime = dispatch::current_runtime();
  const size_t helpers = std::min(count, kAccountRequestsAtOnce) - (count > 0 ? 1 : 0);
  for (size_t h = 0; h < helpers; ++h) {
    if (!runtime || !runtime->post_blocking(drain)) threads.emplace_back(drain);
  }
  drain();
  std::unique_lock lock(shared->mutex);
  shared->finished.wait(lock, [&] { return shared->done == shared->count; });
}

std::string error_text(const ApiResponse& response) {
  std::string out;
  for (const ApiError& e : response.errors) {
    if (!out.empty()) out += "; ";
    out += fmt::format("{} (code {})", e.msg, e.code);
  }
  return out.empty() ? "DCI reported an error" : out;
}

class LookupCustomer final : public chat::Tool {
 public:
  const chat::ToolRequirement& requirements() const override {
    static const NoDestructor<chat::ToolRequirement> kSets(chat::CredentialsRequirement{{
        {{"dci_api_key", std::nullopt}},
    }});
    return *kSets;
  }
  std::vector<std::string> forms() const override { return {std::string(Texts::kForm)}; }
  std::vector<std::string> sensitive_inputs() const override { return {"tax_id"}; }

  chat::ToolDefinition definition() const override {
    return chat::ToolDefinition{"lookup_customer", std::string(Texts::kDescription),
                                json::parse(Texts::kSchema)};
  }

  chat::ToolOutput call(json::Value arguments, const chat::ChatContext& context,
                        std::stop_token stop) const override {
    std::optional<std::string> body = dci_customer_search_body(arguments);
    if (!body) return chat::ToolOutput::plain(std::string(Texts::kNoCriterion));
    connectors::ConnectorHost& connected = context.service<connectors::ConnectorHost>();
    const std::optional<std::string> key = connected.host_connected_value("dci_api_key", stop);
    if (!key || json::is_blank(*key)) {
      return chat::ToolOutput::plain(std::string(Texts::kNotConfigured));
    }
    const auto failed = [](std::string_view reason) {
      return chat::ToolOutput::plain(fmt::format(fmt::runtime(Texts::kFailed), reason));
    };
    std::string base;
    try {
      base = dci_base_url(context, stop);
    } catch (const connectors::MessageError& e) {
      return failed(chain_text(e));
    }
    ApiResponse response;
    try {
      const connectors::HttpReply reply =
          dci_post(context, *key, base + "/CustAcct/Customer/List", std::move(*body), stop);
      if (reply.status < 200 || reply.status > 299) {
        return failed(fmt::format("DCI returned HTTP {}", reply.status));
      }
      response = read_customer_response(reply.body);
    } catch (const std::exception& e) {
      if (stop.stop_requested()) throw;
      return failed(chain_text(e));
    }
    if (response.is_error) return failed(error_text(response));

    std::optional<Paging> paging;
    std::vector<FoundCustomer> customers;
    if (response.data) {
      paging = response.data->paging;
      for (Customer& c : response.data->customers) customers.push_back({std::move(c), {}});
    }
    run_few_at_a_time(customers.size(), [&](size_t i) {
      customers[i].accounts =
          fetch_dci_accounts(context, *key, base, customers[i].customer.cust_num, stop);
    });
    if (stop.stop_requested()) throw inference::InferenceCancelled();

    const std::string card = render_customer_card(customers, paging);
    bool saved = true;
    try {
      context.save_artifact({"customer",
                             "text/html",
                             chat::Bytes(card.begin(), card.end()),
                             {{"count", std::to_string(customers.size())},
                              {"total", std::to_string(paging ? paging->total : 0)}}},
                            stop);
    } catch (const std::exception&) {
      if (stop.stop_requested()) throw;
      saved = false;
    }

    const size_t n = customers.size();
    const int64_t total = paging ? paging->total : static_cast<int64_t>(n);
    std::string text;
    if (n == 0) {
      text = std::string(Texts::kNone);
    } else {
      if (n == 1) {
        text = fmt::format("Found {}.", customers[0].customer.name.value_or("1 customer"));
      } else if (static_cast<int64_t>(n) < total) {
        text = fmt::format("Found {} customers (showing {}).", total, n);
      } else {
        text = fmt::format("Found {} customers.", n);
      }
      if (saved) text += Texts::kCard;
    }
    const size_t unavailable = static_cast<size_t>(std::count_if(
        customers.begin(), customers.end(), [](const FoundCustomer& c) { return !c.accounts; }));
    if (unavailable > 0) text += fmt::format(fmt::runtime(Texts::kUnavailable), unavailable);
    return chat::ToolOutput::with_blocks(
        std::move(text), {inference::TextBlock{customer_document_json(customers, paging)}});
  }
};

}  // namespace

std::optional<std::string> dci_customer_search_body(const json::Value& arguments) {
  json::Value body = json::Value::object();
  bool criterion = false;
  if (std::optional<std::string> name = string_arg(arguments, "name")) {
    body["custName"] = json::Value(*name);
    body["nameSearchType"] = json::Value("defaultLastThenFirstName");
    criterion = true;
  }
  if (std::optional<std::string> number = string_arg(arguments, "customer_number")) {
    body["custNum"] = json::Value(*number);
    criterion = true;
  }
  if (std::optional<std::string> tax_id = string_arg(arguments, "tax_id")) {
    const std::string digits = chat::digits_only(*tax_id);
    int64_t number = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size()) {
      body["taxId"] = json::Value(static_cast<long long>(number));
      std::string match = string_arg(arguments, "tax_id_match").value_or("");
      if (match != "contains" && match != "last4" && match != "full") {
        match = digits.size() < 5 ? "last4" : "full";
      }
      body["taxIdSearchType"] = json::Value(match);
      criterion = true;
    }
  }
  const std::pair<std::string_view, std::string_view> verbatim[] = {
      {"birth_date", "birthDate"}, {"phone", "phoneNum"}, {"account_number", "acctNum"}};
  for (const auto& [argument, member] : verbatim) {
    if (std::optional<std::string> value = string_arg(arguments, argument)) {
      body[member] = json::Value(*value);
      criterion = true;
    }
  }
  if (!criterion) return std::nullopt;
  body["includePhoneNumbers"] = json::Value(true);
  body["includeAddress"] = json::Value(true);
  json::Value paging = json::Value::object();
  paging["limit"] = json::Value(
      static_cast<long long>(std::clamp<int64_t>(integer_arg(arguments, "limit", 25), 1, 100)));
  paging["offset"] = json::Value(
      static_cast<long long>(std::max<int64_t>(integer_arg(arguments, "offset", 0), 0)));
  body["paging"] = std::move(paging);
  return json::to_string(body);
}

chat::ToolHandle make_lookup_customer(chat::ToolVariant) {
  return std::make_shared<LookupCustomer>();
}

}  // namespace norva::loan_tools
