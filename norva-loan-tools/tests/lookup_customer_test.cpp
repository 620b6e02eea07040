// lookup_customer and fetch_dci_accounts against a fake DCI on 127.0.0.1 with a real notebook:
// the request body, paging and base URL, the failures of the search, the answer sentences, the
// customer card, and accounts that could not be read told apart from none.
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "norva-connectors/testing/forwarding_connector_host.hpp"
#include "norva-loan-tools/src/customer_card.hpp"
#include "norva-loan-tools/src/dci.hpp"
#include "norva-loan-tools/src/lookup_customer.hpp"
#include "norva-loan-tools/tests/tool_fixture.hpp"

namespace norva::loan_tools {
namespace {

using connectors::testing::RoutedFake;
using connectors::testing::SeenRequest;

// Drives customer lookup and account reading against a scripted local DCI. A lookup sends one
// customer search, then an account request for each customer that has a number, and ends in an
// answer sentence, a JSON document and a saved card. Customer replies are set by route, while
// account requests fall through to a handler that a test can swap. The search body, the card and
// the label helper are also checked alone, without a server. The last test puts in a host that
// answers by itself and measures how many requests overlap.
constexpr std::string_view kCustomers = "POST /CustAcct/Customer/List";
constexpr std::string_view kAccounts = "POST /CustAcct/Account/List";

// The fake's handler calls through a shared function object, so a test can change the account
// answers by assigning to *answer after the fake has started. Until then, each request without a
// scripted reply gets an empty account list.
class LookupCustomerTest : public testing::ToolTest {
 protected:
  using Answer = std::function<std::pair<int, std::string>(const SeenRequest&)>;

  LookupCustomerTest()
      : answer(std::make_shared<Answer>([](const SeenRequest&) {
          return std::pair<int, std::string>{200, R"({"data":{"accounts":[]}})"};
        })),
        fake([a = answer](const SeenRequest& seen) { return (*a)(seen); }) {
    // Tests that change these settings work on the same map the tool reads, so each change holds
    // for the later lookups of that test.
    connected->settings = {{"dci_api_key", "k-1"}, {"dci_base_url", fake.url()}};
  }
  chat::ToolOutput lookup(std::string_view arguments) {
    return run(make_lookup_customer(chat::ToolVariant::Standard), arguments);
  }
  void customers(std::string json) { fake.reply(std::string(kCustomers), 200, std::move(json)); }
  // Filters the fake's log by method and path, which lets a test count account requests apart from
  // customer searches.
  std::vector<SeenRequest> seen(std::string_view request) {
    std::vector<SeenRequest> out;
    for (const SeenRequest& s : fake.seen()) {
      if (s.request == request) out.push_back(s);
    }
    return out;
  }

  // Must stay declared before the fake: members are built in declaration order, and the fake's
  // handler copies this pointer.
  std::shared_ptr<Answer> answer;
  RoutedFake fake;
};

TEST(DciSearchBody, GoldenBodies) {
  // The part shared by most bodies, with the default paging of 25 from offset 0. Keys are in
  // alphabetical order, so phoneNum and taxId come after it and acctNum or custName before it.
  const std::string tail =
      R"("includeAddress":true,"includePhoneNumbers":true,"paging":{"limit":25,"offset":0})";
  // The tax id loses its punctuation and is sent as a number, but its length is judged on the
  // digits: "0123" goes out as 123 and is still a last4 search, while five digits are searched in
  // full. Paging is clamped, so limit 500 becomes 100, limit 0 becomes 1 and offset -3 becomes 0.
  // A limit given as text or as 7.5 is ignored in favour of 25.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"tax_id":"12-345"})", "{" + tail + R"(,"taxId":12345,"taxIdSearchType":"full"})"},
      {R"({"tax_id":"6789"})", "{" + tail + R"(,"taxId":6789,"taxIdSearchType":"last4"})"},
      {R"({"tax_id":"0123"})", "{" + tail + R"(,"taxId":123,"taxIdSearchType":"last4"})"},
      {R"({"tax_id":"6789","tax_id_match":" contains "})",
       "{" + tail + R"(,"taxId":6789,"taxIdSearchType":"contains"})"},
      {R"({"tax_id":"123456","tax_id_match":"CONTAINS"})",
       "{" + tail + R"(,"taxId":123456,"taxIdSearchType":"full"})"},
      {R"({"phone":" (555) 010-2000 "})", "{" + tail + R"(,"phoneNum":"(555) 010-2000"})"},
      {R"({"name":" Smith ","customer_number":"C1","birth_date":"1980-02-03",)"
       R"("account_number":"77","limit":500,"offset":-3})",
       R"({"acctNum":"77","birthDate":"1980-02-03","custName":"Smith","custNum":"C1",)"
       R"("includeAddress":true,"includePhoneNumbers":true,)"
       R"("nameSearchType":"defaultLastThenFirstName","paging":{"limit":100,"offset":0}})"},
      {R"({"phone":"5","limit":0,"offset":4})",
       R"({"includeAddress":true,"includePhoneNumbers":true,"paging":{"limit":1,"offset":4},)"
       R"("phoneNum":"5"})"},
      {R"({"phone":"5","limit":"10"})", "{" + tail + R"(,"phoneNum":"5"})"},
      {R"({"phone":"5","limit":7.5})", "{" + tail + R"(,"phoneNum":"5"})"},
  };
  for (const auto& [args, body] : cases) {
    // A refused search would show up as (none) in the message instead of throwing.
    EXPECT_EQ(dci_customer_search_body(json::parse(args)).value_or("(none)"), body) << args;
  }
  // None of these holds a usable criterion: a match mode alone, a tax id without digits, a name
  // that is not text, and twenty nines, which do not fit a 64-bit integer.
  for (const char* args : {R"({"tax_id_match":"full"})", R"({"tax_id":"ab-c"})", R"({"name":12})",
                           R"({"tax_id":"99999999999999999999"})"}) {
    EXPECT_FALSE(dci_customer_search_body(json::parse(args))) << args;
  }
}

TEST_F(LookupCustomerTest, TheRequestAndItsFailures) {
  // A find result of 0 means that the answer starts with this text.
  EXPECT_EQ(lookup(R"({"tax_id_match":"full"})").text.find("Error: give at least one"), 0u);
  connected->settings.erase("dci_api_key");
  EXPECT_EQ(lookup(R"({"name":"Smith"})").text.find("DCI is not set up"), 0u);
  connected->settings["dci_api_key"] = "k-1";
  connected->settings["dci_base_url"] = "http://dci.example.org";
  EXPECT_EQ(lookup(R"({"name":"Smith"})").text,
            "Customer lookup failed (DCI): DCI base URL must start with https:// (got "
            "http://dci.example.org).");
  // All three refusals above happen before anything is sent.
  EXPECT_TRUE(fake.seen().empty());

  // The extra slashes must be trimmed from the base URL; the recorded URL below has a single one
  // before the path.
  connected->settings["dci_base_url"] = fake.url("///");
  fake.reply(std::string(kCustomers), 500, R"({"isError":true})");
  EXPECT_EQ(lookup(R"({"name":"Smith"})").text,
            "Customer lookup failed (DCI): DCI returned HTTP 500");
  // Copied out, because the fake's log grows with each later lookup.
  const SeenRequest sent = fake.seen().at(0);
  EXPECT_EQ(sent.request, kCustomers);
  const auto header = [&](std::string_view name) {
    for (const auto& [k, v] : sent.headers) {
      if (k == name) return v;
    }
    // Wrapped in std::string because both returns of the lambda must have the same type.
    return std::string("(none)");
  };
  EXPECT_EQ(header("X-DCI-DciApi-Key"), "k-1");
  EXPECT_EQ(header("Content-Type"), "application/json");
  const std::vector<connectors::testing::RecordedRequest>& recorded = connected->requests;
  // Stops the test here on a mismatch, since the lines below index into the list.
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].url, fake.url("/CustAcct/Customer/List"));
  // Exactly three headers go out: the key, the content type and a user agent in last place.
  EXPECT_EQ(recorded[0].headers.size(), 3u);
  EXPECT_EQ(recorded[0].headers[2].first, "user-agent");

  // These replies come with status 200, so the failure has to be read from the body. Several
  // errors are joined with semicolons, and an empty list falls back to a general sentence.
  customers(R"({"isError":true,"errors":[{"code":7,"msg":"bad"},{"code":9,"msg":"worse"}]})");
  EXPECT_EQ(lookup(R"({"name":"Smith"})").text,
            "Customer lookup failed (DCI): bad (code 7); worse (code 9)");
  customers(R"({"isError":true,"errors":[]})");
  EXPECT_EQ(lookup(R"({"name":"Smith"})").text,
            "Customer lookup failed (DCI): DCI reported an error");
  // Customers given as text instead of a list is a failure, not an empty result.
  customers(R"({"data":{"customers":"x"}})");
  EXPECT_EQ(lookup(R"({"name":"Smith"})").text.find("Customer lookup failed (DCI): "), 0u);
  // None of the failures so far has saved a customer card.
  EXPECT_TRUE(artifacts("customer").empty());

  // A good reply without any data counts as no matches. Unlike a failure, it still saves a card,
  // and the missing paging is recorded as a total of 0.
  customers(R"({"isError":false})");
  const chat::ToolOutput none = lookup(R"({"name":"Smith"})");
  EXPECT_EQ(none.text, "No matching customers found in DCI.");
  EXPECT_EQ(data(none), R"({"customers":[]})");
  const std::vector<chat::ArtifactEntry> cards = artifacts("customer");
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_NE(text_of(cards[0]).find(">0 matches</div>"), std::string::npos);
  EXPECT_NE(text_of(cards[0]).find(">No matching customers.</div>"), std::string::npos);
  EXPECT_EQ(context.read_artifact_refs(cards[0].id),
            (chat::ArtifactRefs{{"count", "0"}, {"total", "0"}, {"turn", "1"}}));
}

TEST_F(LookupCustomerTest, AnswerSentences) {
  // One customer without a name, though the page says there are five.
  customers(R"({"data":{"paging":{"limit":1,"offset":0,"returned":1,"total":5},)"
            R"("customers":[{}]}})");
  // A single customer on the page gives the singular sentence, even though the paging reports a
  // total of 5.
  const chat::ToolOutput one = lookup(R"({"name":"Smith","limit":1})");
  EXPECT_EQ(one.text, "Found 1 customer. See the customer card.");
  EXPECT_EQ(data(one),
            R"({"paging":{"limit":1,"offset":0,"returned":1,"total":5},"customers":[{}]})");
  EXPECT_TRUE(seen(kAccounts).empty());  // no custNum, no account request

  std::string page;
  // Doubled braces are literal braces in a fmt string, and the first placeholder puts a comma
  // before every entry but the first.
  for (int i = 0; i < 25; ++i)
    page += fmt::format(R"({}{{"custNum":"C{}","name":"N{}"}})", i ? "," : "", i, i);
  customers(R"({"data":{"paging":{"limit":25,"offset":0,"returned":25,"total":250},)"
            R"("customers":[)" +
            page + "]}}");
  // The total of 250 is more than the 25 on the page, so the sentence names both numbers.
  EXPECT_EQ(lookup(R"({"name":"N"})").text,
            "Found 250 customers (showing 25). See the customer card.");
  // Without paging the sentence counts the page itself, while the card's reference keeps the total
  // at 0.
  customers(R"({"data":{"customers":[)" + page + "]}}");
  EXPECT_EQ(lookup(R"({"name":"N"})").text, "Found 25 customers. See the customer card.");
  const chat::ArtifactEntry last = artifacts("customer").back();
  EXPECT_EQ(context.read_artifact_refs(last.id),
            (chat::ArtifactRefs{{"count", "25"}, {"total", "0"}, {"turn", "1"}}));
}

TEST_F(LookupCustomerTest, AnAccountFailureIsNotAnEmptyList) {
  // 25 customers; the eighth one's account request is refused, the others answer one account
  // named after their customer.
  *answer = [](const SeenRequest& seen) {
    // Reads the customer number from the account request's body. The lookups here are unchecked,
    // which works because the customer search has its own scripted reply and does not reach this
    // handler.
    const std::string cust = *json::parse(seen.body).find("custNum")->as_string();
    if (cust == "C7") return std::pair<int, std::string>{401, R"({"isError":true})"};
    return std::pair<int, std::string>{
        200, fmt::format(R"({{"data":{{"accounts":[{{"acctNum":"A-{}"}}]}}}})", cust)};
  };
  std::string page;
  for (int i = 0; i < 25; ++i) page += fmt::format(R"({}{{"custNum":"C{}"}})", i ? "," : "", i);
  customers(R"({"data":{"customers":[)" + page + "]}}");
  const chat::ToolOutput out = lookup(R"({"name":"N"})");
  // One refused account request does not fail the lookup: the other 24 customers keep their
  // accounts, and the sentence reports how many could not be read.
  EXPECT_EQ(out.text,
            "Found 25 customers. See the customer card. The accounts of 1 customer(s) could not "
            "be read.");
  const json::Value document = json::parse(data(out));
  const json::Value::Array& found = *document.find("customers")->as_array();
  ASSERT_EQ(found.size(), 25u);
  for (int i = 0; i < 25; ++i) {
    // C7 carries a flag instead of an empty accounts list, so the model can tell "could not be
    // read" from "has none".
    const std::string want =
        i == 7 ? R"({"custNum":"C7","accountsUnavailable":true})"
               : fmt::format(R"({{"custNum":"C{0}","accounts":[{{"acctNum":"A-C{0}"}}]}})", i);
    // Written out only for the failure message; the check itself compares parsed values.
    std::string got;
    json::Writer w(got);
    w.value(found[i]);
    EXPECT_EQ(json::parse(want), found[i]) << i << " " << got;
  }
  const std::vector<SeenRequest> requests = seen(kAccounts);
  // One request for each customer, which also shows that the refused one is not sent again.
  EXPECT_EQ(requests.size(), 25u);
  // Looks for the body anywhere in the log, because account requests run side by side and may
  // arrive in any order.
  EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [](const SeenRequest& r) {
    return r.body == R"({"custNum":"C0","paging":{"limit":50,"offset":0}})";
  }));
  const std::string card = text_of(artifacts("customer").back());
  EXPECT_NE(card.find(">Accounts could not be read from DCI.</div>"), std::string::npos);
  // The last customer's account is on the card, so the refusal at C7 did not cut off those after
  // it.
  EXPECT_NE(card.find(">A-C24</div>"), std::string::npos);
}

TEST_F(LookupCustomerTest, FetchAccountsOutcomes) {
  // An error flag wins even when accounts come with it, and missing or null data is a failure too.
  // One account with its payment amount as text makes the whole reply unavailable. Only a real
  // list counts, and an empty one gives 0.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"isError":true,"data":{"accounts":[{"acctNum":"1"}]}})", "unavailable"},
      {R"({})", "unavailable"},
      {R"({"data":null})", "unavailable"},
      {R"({"data":{"accounts":[{"acctNum":"1","paymentAmt":"12.5"}]}})", "unavailable"},
      {R"({"data":{"accounts":[]}})", "0"},
      {R"({"data":{"accounts":[{"acctNum":"1"}],"paging":{}}})", "1"},
  };
  for (const auto& [reply, want] : cases) {
    fake.reply(std::string(kAccounts), 200, reply);
    const std::optional<std::vector<Account>> accounts =
        fetch_dci_accounts(context, "k", fake.url("/"), std::string("C1"), {});
    EXPECT_EQ(accounts ? std::to_string(accounts->size()) : "unavailable", want) << reply;
  }
  const size_t sent = fake.seen().size();
  // Without a customer number the result is a known empty list rather than a failure, and the
  // request count checked next shows that nothing was sent.
  EXPECT_EQ(fetch_dci_accounts(context, "k", fake.url(), std::nullopt, {}), std::vector<Account>{});
  EXPECT_EQ(fake.seen().size(), sent);
  // The body alone would read as an empty list, so this shows that the status is checked as well.
  fake.reply(std::string(kAccounts), 401, R"({"data":{"accounts":[]}})");
  EXPECT_FALSE(fetch_dci_accounts(context, "k", fake.url(), std::string("C1"), {}));
}

TEST(CustomerCard, GoldenPage) {
  FoundCustomer jane;
  jane.customer.cust_num = "C-1";
  jane.customer.name = "Jane <Doe>";
  // The capital letter matters: "Yes" is not taken as a business, so Jane gets the Individual
  // badge, while the lower-case "yes" further down gives Business.
  jane.customer.is_business = "Yes";
  jane.customer.is_bank_employee = "yes";
  jane.customer.identification = Identification{TaxId{"S", "123-45-6789"}, "Smith", "1980-02-03",
                                                DriversLicense{"D123", std::nullopt, {}, {}}};
  // Ten digits are reformatted, so 555.010.2000 becomes (555) 010-2000, but the eleven-digit
  // number is shown as it came. The blank third number gets no row, and Cell is listed ahead of
  // Home.
  jane.customer.phone = PhoneNumber{"555.010.2000", "15550102000", " ", {}};
  // The missing street leaves no gap in the address line, and the last part, 1234, is not shown on
  // the card.
  jane.customer.address = Address{std::nullopt, "Springfield", "IL", "62701", "1234"};
  Account savings;
  savings.acct_num = "0001";
  savings.acct_category = "deposit";
  savings.acct_type = "shareSavings";
  savings.status = "chargedOff";
  // A blank description counts as missing, so the account's title falls back to its number.
  savings.description = " ";
  // A zero balance is still shown as $0.00, while the missing third figure means that no payoff is
  // printed.
  savings.balance = Balance{0, 0, std::nullopt};
  // With neither description nor number the title is just "Account", and the line below it stays
  // in the page, empty.
  Account loan;
  loan.status = "dormant";
  loan.payment_amt = 125.5;
  // Only the date part is printed on the card, as 2024-07-01.
  loan.payment_date = "2024-07-01T00:00:00";
  loan.balance = Balance{1000, 1000, 900};
  jane.accounts = std::vector<Account>{savings, loan};
  FoundCustomer ein;
  ein.customer.is_business = "yes";
  // Type E changes the label from SSN to EIN. Two digits are too few for a last four, so the
  // number is masked completely.
  ein.customer.identification = Identification{TaxId{"E", "12"}, {}, {}, {}};
  ein.customer.address = Address{"1 Main St", {}, {}, {}, {}};
  // The accounts were read and there are none, so the card shows neither an Accounts block nor the
  // notice about unreadable accounts.
  ein.accounts = std::vector<Account>{};

  const std::string row_open =
      R"(<div style="display:flex;gap:8px;font-size:12px;margin-top:3px;"><span style=")"
      R"(color:#8e8e93;min-width:70px;">)";
  const auto row = [&](std::string_view label, std::string_view value) {
    return row_open + std::string(label) + R"(</span><span style="color:#1a1c1f;">)" +
           std::string(value) + "</span></div>";
  };
  // The arguments come as text, background, colour, but the markup needs the two colours first,
  // hence the different order in the format call.
  const auto badge = [](std::string_view text, std::string_view bg, std::string_view fg) {
    return fmt::format(
        R"(<span style="display:inline-block;font-size:10px;font-weight:600;padding:2px 7px;)"
        R"(border-radius:999px;background:{};color:{};margin-left:6px;">{}</span>)",
        bg, fg, text);
  };
  const std::string account_open = R"(<div style="padding:6px 8px;border-top:1px solid #f0f0f0;">)"
                                   R"(<div style="font-size:13px;font-weight:600;color:#1a1c1f;">)";
  const std::string sub_open = R"(<div style="font-size:11px;color:#8e8e93;margin-top:1px;">)";
  const std::string money_open = R"(<div style="font-size:12px;color:#1a1c1f;margin-top:2px;">)";
  const std::string want =
      std::string(
          R"(<!doctype html><html><head><meta charset="utf-8"><title>Customer search</title>)"
          R"(</head><body style="margin:0;font-family:-apple-system,BlinkMacSystemFont,)"
          R"('Segoe UI',sans-serif;background:#f5f5f5;padding:16px;color:#1a1c1f;"><div )"
          R"(style="max-width:760px;margin:0 auto;border:1px solid #e5e5e5;border-radius:14px;)"
          R"(overflow:hidden;background:#fff;"><div style="background:linear-gradient(135deg,)"
          R"(#0f172a,#1e3a5f);color:#fff;padding:16px 18px;"><div style="font-size:18px;)"
          R"(font-weight:700;">Customer search</div><div style="font-size:12px;opacity:.7;)"
          R"(margin-top:2px;">240 matches · showing 2</div></div><div style="padding:6px 16px )"
          R"(14px;"><div style="border-top:1px solid #eee;padding:12px 4px;"><div style=")"
          R"(font-size:15px;font-weight:600;color:#1a1c1f;">Jane &lt;Doe&gt;)") +
      badge("Individual", "#f0fdf4", "#15803d") + badge("Bank employee", "#fef2f2", "#b91c1c") +
      "</div>" + row("Cust #", "C-1") + row("SSN", "***-**-6789") + row("DOB", "1980-02-03") +
      row("License", "D123") + row("Cell", "15550102000") + row("Home", "(555) 010-2000") +
      row("Address", "Springfield IL 62701") +
      R"(<div style="margin-top:10px;border:1px solid #f0f0f0;border-radius:10px;)"
      R"(overflow:hidden;"><div style="font-size:11px;font-weight:600;color:#8e8e93;)"
      R"(text-transform:uppercase;letter-spacing:.05em;padding:8px 8px 4px;">Accounts (2)</div>)" +
      account_open + "0001" + badge("Charged Off", "#fef2f2", "#b91c1c") + "</div>" + sub_open +
      "Deposit · Share Savings  ·  #0001</div>" + money_open + "Balance $0.00</div></div>" +
      account_open + "Account" + badge("Dormant", "#f4f4f5", "#52525b") + "</div>" + sub_open +
      "</div>" + money_open + "Balance $1,000.00   Payoff $900.00   Pmt $125.50 due 2024-07-01" +
      "</div></div></div></div>" +
      R"(<div style="border-top:1px solid #eee;padding:12px 4px;"><div style="font-size:15px;)"
      R"(font-weight:600;color:#1a1c1f;">(no name))" +
      badge("Business", "#eef2ff", "#4338ca") + "</div>" + row("EIN", "***-**-****") +
      row("Address", "1 Main St") + "</div></div></div></body></html>";
  // The subtitle takes 240 from the paging's total, while two customers are passed in.
  EXPECT_EQ(render_customer_card({jane, ein}, Paging{25, 0, 2, 240}), want);
  // The document masks the tax id and leaves out the mother's maiden name.
  EXPECT_EQ(customer_document_json({ein}, std::nullopt),
            R"({"customers":[{"isBusiness":"yes","identification":{"taxId":{"type":"E",)"
            R"("num":"***-**-****"}},"address":{"street":"1 Main St"}}]})");
  const std::string document = customer_document_json({jane}, std::nullopt);
  EXPECT_EQ(document.find("Smith"), std::string::npos);
  // The tax id is followed directly by the birth date, so nothing stands in the place of the name
  // that was left out.
  EXPECT_NE(document.find(R"("taxId":{"type":"S","num":"***-**-6789"},"birthDate")"),
            std::string::npos);

  // A space goes before each capital after the first letter, and the first letter is raised:
  // chargedOff becomes Charged Off, ABC becomes A B C, and an empty code stays empty.
  const std::pair<const char*, const char*> labels[] = {
      {"chargedOff", "Charged Off"}, {"open", "Open"}, {"ABC", "A B C"}, {"", ""}};
  for (const auto& [code, label] : labels) EXPECT_EQ(humanize_label(code), label);
}

}  // namespace
}  // namespace norva::loan_tools

namespace norva::loan_tools {
namespace {

// A connector host that answers every DCI request itself and counts the requests in flight
// and the threads that sent them.
class CountingDciHost final : public connectors::testing::ForwardingConnectorHost {
 public:
  explicit CountingDciHost(connectors::ConnectorHost& inner) : ForwardingConnectorHost(inner) {}
  // Supplies the two DCI settings itself, since the lookup reads its key and base URL from
  // whichever connector host is provided.
  std::optional<std::string> host_connected_value(std::string_view key, std::stop_token) override {
    if (key == "dci_api_key") return std::string("k");
    if (key == "dci_base_url") return std::string("https://dci.example.test");
    return std::nullopt;
  }
  // Called from several threads at once, so the counters are atomic and the set of threads has its
  // own lock.
  connectors::HttpReply host_connector_http_client(const connectors::ConnectorHttpRequest& request,
                                                   std::stop_token) override {
    const int now = ++in_flight;
    int seen = most.load();
    // Raises the recorded maximum without a lock. If another thread changed it first, the exchange
    // fails and loads the new value into seen, and the loop goes on only while this thread's count
    // is still higher: with 5 in flight and 3 recorded it writes 5, unless someone has already
    // stored 5 or more.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    {
      // The lock is released before the sleep below; holding it there would make the threads wait
      // for each other and hide the overlap.
      const std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
    }
    // Keeps each request in flight for a moment, so that requests sent in parallel really overlap
    // and are counted together.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    --in_flight;
    // The customer search gets a full page of 100, the highest limit a search may ask for; each
    // other request gets one account.
    if (request.url.ends_with("/CustAcct/Customer/List")) {
      std::string page;
      for (int i = 0; i < 100; ++i)
        page += fmt::format(R"({}{{"custNum":"C{}"}})", i ? "," : "", i);
      return {R"({"data":{"customers":[)" + page + "]}}", 200};
    }
    return {R"({"data":{"accounts":[{"acctNum":"1"}]}})", 200};
  }

  std::atomic<int> in_flight{0};
  std::atomic<int> most{0};
  std::mutex mutex;
  std::set<std::thread::id> threads;
};

TEST_F(LookupCustomerTest, AHundredCustomersAreReadAFewAtATime) {
  auto counting = std::make_shared<CountingDciHost>(*connected);
  // Takes the place of the fixture's connector host, so this lookup reaches neither the fake
  // server nor its log.
  host->provide<connectors::ConnectorHost>(counting);
  const chat::ToolOutput out = lookup(R"({"name":"N","limit":100})");
  EXPECT_EQ(out.text, "Found 100 customers. See the customer card.");
  EXPECT_EQ(json::parse(data(out)).find("customers")->as_array()->size(), 100u);
  // Only an upper bound is checked, because how many requests really overlap depends on
  // scheduling.
  EXPECT_LE(counting->most.load(), static_cast<int>(kAccountRequestsAtOnce));
  // The thread that sent the customer search is in this set too, so it has to fit within the same
  // bound as those reading accounts.
  EXPECT_LE(counting->threads.size(), kAccountRequestsAtOnce);
}

}  // namespace
}  // namespace norva::loan_tools
