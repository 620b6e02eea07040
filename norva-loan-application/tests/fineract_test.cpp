// The Fineract adapter: the setup form from Fineract's lists (over a scripted gateway), the
// setup check, the test that only a local Fineract takes test applications, the payload and its
// dates, the send through the real "fineract" connector against a local fake Fineract, the
// refusal test, the search for a loan sent before and the status.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>

#include <fmt/format.h>

#include "norva-chat/testing/scripted_host.hpp"
#include "norva-connectors/src/lib/connector.hpp"
#include "norva-connectors/src/lib/loopback_url.hpp"
#include "norva-connectors/src/spec/context.hpp"
#include "norva-connectors/src/spec/error.hpp"
#include "norva-connectors/testing/routed_fake.hpp"
#include "norva-connectors/testing/test_connector_host.hpp"
#include "norva-error/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-loan-application/src/los/fineract/adapter.hpp"
#include "norva-loan-application/src/los/kit_gateway.hpp"
#include "norva-loan-application/src/los/setup.hpp"
#include "norva-loan-application/testing/scripted_gateway.hpp"
#include "norva-loan-application/tests/kit_gateway_fixture.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::loan_application {
namespace {

using std::chrono::hours;

// Fetches the adapter by its provider name, the same name that a stored setup carries in
// "provider".
const LosAdapter& fineract() { return los_adapter("fineract"); }

using testing::ScriptedGateway;

// Gives the text of whatever standard exception the call throws. "(no failure)" matches none of
// the expected texts, so a call that wrongly succeeds fails the comparison.
std::string failure_of(const std::function<void()>& run) {
  try {
    run();
  } catch (const std::exception& e) {
    return chain_text(e);
  }
  return "(no failure)";
}

// Sets just the value of each field and leaves the rest of Field at its defaults. If a key is
// given twice, the later value stays.
Application application_with_values(
    std::initializer_list<std::pair<std::string, std::string>> fields) {
  Application application;
  for (const auto& [key, value] : fields) {
    Field field;
    field.value = value;
    application.fields.insert_or_assign(key, std::move(field));
  }
  return application;
}

// Values are texts, as the conversation collects them; amount and termMonths become numbers only
// when the payload is built. The tests start from this complete application and spoil one field at
// a time.
Application full_application() {
  return application_with_values({{"intent", "apply"},
                                  {"collateral", "auto"},
                                  {"amount", "25000"},
                                  {"termMonths", "60"},
                                  {"legalName", "Ann Lee"},
                                  {"dateOfBirth", "1980-02-03"},
                                  {"phone", "5555550100"},
                                  {"email", "ann@example.com"}});
}

// Only auto has a product here. That makes boat the example of a known kind of loan that this
// setup doesn't offer.
constexpr std::string_view kValues =
    R"({"product":{"auto":4},"office":1,"purchasePurpose":21,"refinancePurpose":22,)"
    R"("ssnIdentifierType":31})";

// 2026-03-02 at `hour` UTC.
std::chrono::system_clock::time_point march_2_at(int hour) {
  using namespace std::chrono;
  return sys_days{year{2026} / March / 2} + hours(hour);
}

TEST(FineractSetup, TheFormFromFineractsLists) {
  ScriptedGateway gateway;
  // Each entry tries one rule of the proposal. Auto Biweekly matches by name but isn't monthly,
  // Carpet Fund merely starts with "Car", Old Boat is inactive, RV & Boat Loan fits two kinds, and
  // the last entry has no id.
  gateway.answer(
      R"([{"id":1,"name":"Auto Biweekly","repaymentEvery":2,"repaymentFrequencyType":{"id":1}},)"
      R"({"id":2,"name":"Carpet Fund","repaymentEvery":1,"repaymentFrequencyType":{"id":2}},)"
      R"({"id":3,"name":"Car Loan 36","repaymentEvery":1,"repaymentFrequencyType":{"id":2}},)"
      R"({"id":4,"name":"Old Boat","status":"loanProduct.inActive","repaymentEvery":1,)"
      R"("repaymentFrequencyType":{"id":2}},)"
      R"({"id":5,"name":"RV & Boat Loan","repaymentEvery":1,"repaymentFrequencyType":{"id":2}},)"
      R"({"name":"No Id Marine","repaymentEvery":1,"repaymentFrequencyType":{"id":2}}])");
  // With two offices to choose from, the form proposes the first, 7.
  gateway.answer(R"([{"id":7,"name":"Head Office"},{"id":8,"name":"North"}])");
  // The entry with id 23 has no name and so doesn't become a choice in the purpose slots.
  gateway.answer(R"([{"id":21,"name":"Purchase"},{"id":22,"name":"Refinance"},{"id":23}])");
  // Answers and failures are used up in the order they are queued, so this one meets the fourth
  // read, the identifier types. It must not end the form: it becomes a note and an empty list of
  // choices.
  gateway.fail(std::make_exception_ptr(LendingError("Fineract has no code named x.")));
  const ProviderProposal form = fineract().setup_options(gateway, {});
  // Pins the order of the reads, on which the queued answers above depend.
  EXPECT_EQ(gateway.calls,
            (std::vector<std::string>{"get_loan_products {}", "get_offices {}",
                                      R"(get_code_values {"code":"LoanPurpose"})",
                                      R"(get_code_values {"code":"Customer Identifier"})"}));
  // auto gets 3, because 1 isn't monthly and 2 matches just part of a word. boat and rv both get
  // 5. The purposes are not proposed, although the lists hold fitting names.
  EXPECT_EQ(
      json::to_json(form.proposal),
      R"({"provider":"fineract","values":{"office":7,"product":{"auto":3,"boat":5,"rv":5}}})");
  EXPECT_EQ(form.notes,
            (std::vector<std::string>{
                "Fineract has no Customer Identifier values to choose from.",
                "No monthly product's name matches Motorcycle, No collateral (personal loan); "
                "choose one by hand, or leave it out to not offer that loan."}));
  const std::vector<FormFieldSpec>& slots = form.slots;
  // The checks below index up to slots[4], so a wrong count has to stop the test here.
  ASSERT_EQ(slots.size(), 5u);
  std::vector<std::string> keys;
  for (const FormFieldSpec& slot : slots) keys.push_back(slot.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"product", "office", "purchasePurpose",
                                            "refinancePurpose", "ssnIdentifierType"}));
  // Inactive products and entries without an id are no choices; the fortnightly one is, with
  // its note.
  EXPECT_EQ(json::value_to_json(slots[0].choices),
            R"([{"value":1,"label":"Auto Biweekly","note":"Repays other than once a month: a )"
            R"(term in months can't be sent."},{"value":2,"label":"Carpet Fund"},)"
            R"({"value":3,"label":"Car Loan 36"},{"value":5,"label":"RV & Boat Loan"}])");
  EXPECT_EQ(slots[0].kind, FieldLayout::PerRow);
  // One row for each kind of loan: auto, motorcycle, boat, rv and personal.
  EXPECT_EQ(slots[0].rows.size(), 5u);
  EXPECT_EQ(json::to_json(slots[3]),
            R"({"key":"refinancePurpose","label":"Purpose for a refinance","kind":"single",)"
            R"("choices":[{"value":21,"label":"Purchase"},{"value":22,"label":"Refinance"}],)"
            R"("required":false})");
  // The failed read leaves the slot in the form with no choices. It is not required, so the setup
  // can still be completed without it.
  EXPECT_EQ(json::to_json(slots[4]),
            R"({"key":"ssnIdentifierType","label":"Identifier type for the SSN","help":)"
            R"("Without one, the SSN is not sent.","kind":"single","choices":[],)"
            R"("required":false})");

  // A failed read of the products or offices ends the form.
  ScriptedGateway failing;
  // An empty product list is a valid answer, so the failure that ends the form is the one from the
  // offices.
  failing.answer("[]");
  failing.fail(std::make_exception_ptr(LendingError("offices down")));
  EXPECT_EQ(failure_of([&] { fineract().setup_options(failing, {}); }), "offices down");
}

// Shows which slots are required and how strictly ids are read. A purpose or the identifier type
// may be missing, but if it is given it has to be an id: the text "7", -1 and 1.5 are all refused.
TEST(FineractSetup, TheProblemsOfTheValues) {
  const std::pair<std::string_view, std::vector<std::string>> cases[] = {
      {R"({"product":{"auto":"7"},"office":1,"zone":2})",
       {"The setup has no slot zone.", "The product for auto is not an id (product)."}},
      {"{}",
       {"The setup needs a loan product for at least one kind of loan (product).",
        "The setup needs the office applications go to (office)."}},
      {R"({"product":{},"office":-1,"purchasePurpose":"x","ssnIdentifierType":1.5})",
       {"The setup needs a loan product for at least one kind of loan (product).",
        "The setup needs the office applications go to (office).",
        "The setup's purchasePurpose is not an id (purchasePurpose).",
        "The setup's ssnIdentifierType is not an id (ssnIdentifierType)."}},
      {kValues, {}},
  };
  for (const auto& [values, problems] : cases) {
    EXPECT_EQ(fineract().check_setup(json::parse(values)), problems) << values;
  }
  // Parsing the whole setup joins the same problems into one message, with the unknown slots ahead
  // of the missing required ones.
  EXPECT_EQ(failure_of([] {
              parse_los_setup(json::parse(
                  R"({"provider":"fineract","values":{"branch":3,"office":1,"zone":2}})"));
            }),
            "The LOS setup is not usable: The setup has no slot branch. The setup has no slot "
            "zone. The setup needs a loan product for at least one kind of loan (product).");
  EXPECT_TRUE(fineract().offers_collateral(json::parse(kValues), "auto"));
  // The text "4" is not an id, so boat counts as not offered, the same as a kind with no entry.
  EXPECT_FALSE(fineract().offers_collateral(json::parse(R"({"product":{"boat":"4"}})"), "boat"));
  EXPECT_FALSE(fineract().offers_collateral(json::parse("{}"), "auto"));
}

TEST(FineractSetup, OnlyAFineractOnThisMachineTakesTestApplications) {
  // This function takes plain http alone and compares the host exactly. The name has to be lower
  // case, without a user part and without more letters after it; a port, a path or a query may
  // follow.
  const std::pair<std::string_view, bool> urls[] = {
      {"http://localhost:8443/fineract-provider/api/v1", true},
      {"http://127.0.0.1", true},
      {"http://[::1]:8080/", true},
      {"http://localhost?x#y", true},
      {"https://127.0.0.1/api", false},
      {"http://LOCALHOST/api", false},
      {"http://user@localhost/", false},
      {"http://localhost@evil.example/", false},
      {"http://localhost:80@evil.example/", false},
      {"http://localhost.evil.example/", false},
      {"http://127.0.0.10/", false},
      {"HTTP://localhost/", false},
  };
  for (const auto& [url, local] : urls) {
    EXPECT_EQ(connectors::is_loopback_http_url(url), local) << url;
  }

  constexpr std::string_view kNotLocal =
      "Fineract's API URL is not on this machine, and only a local Fineract is known to be a test "
      "one";
  struct Case {
    // The setting wins over the environment variable, even when the setting is remote and the
    // variable is local. A setting of spaces counts as not set and gives way to the variable.
    std::optional<std::string> setting, variable;
    // No value means that the adapter accepts the URL for test applications.
    std::optional<std::string_view> refusal;
  };
  // The adapter's test is wider than the URL function above: it trims spaces and also takes https
  // on a loopback host. A variable of spaces counts as a URL that isn't local, whereas no setting
  // and no variable at all count as not configured.
  const Case cases[] = {
      {"http://localhost:8080/fineract-provider/api/v1", std::nullopt, std::nullopt},
      {" https://127.0.0.1/fineract-provider ", std::nullopt, std::nullopt},
      {std::nullopt, "http://[::1]:8443/api", std::nullopt},
      {"https://fineract.example.org", "http://localhost", kNotLocal},
      {" ", "http://localhost", std::nullopt},
      {std::nullopt, "http://LOCALHOST/", kNotLocal},
      {std::nullopt, "https://admin@localhost/", kNotLocal},
      {std::nullopt, "   ", kNotLocal},
      {std::nullopt, std::nullopt, "Fineract's API URL is not configured"},
  };
  for (const Case& c : cases) {
    auto connectors = std::make_shared<connectors::testing::TestConnectorHost>();
    if (c.setting) connectors->settings.emplace("fineract_base_url", *c.setting);
    if (c.variable) connectors->environment.set("FINERACT_BASE_URL", *c.variable);
    chat::testing::ScriptedChatHost host;
    host.provide<connectors::ConnectorHost>(connectors);
    std::optional<std::string> refusal;
    try {
      fineract().test(host, {});
    } catch (const LendingError& e) {
      refusal = e.message();
    }
    EXPECT_EQ(refusal, c.refusal) << c.setting.value_or("-") << " " << c.variable.value_or("-");
    // The decision comes from the configured URL alone, so nothing may be sent to find out, in the
    // refused cases as well as the accepted ones.
    EXPECT_TRUE(connectors->requests.empty());
  }
}

TEST(FineractPayload, TheClientTheLoanAndTheirDate) {
  platform::ManualEnv env(march_2_at(13));
  // The notebook id goes in as the external id of both client and loan, which is what a later
  // search looks for. The intent "apply" picks the purchase purpose 21, and the amount and term
  // texts have become numbers.
  EXPECT_EQ(json::to_string(
                build_fineract_payload(full_application(), json::parse(kValues), "nb-1", env)),
            R"({"client":{"activationDate":"2026-03-02","active":true,"dateFormat":"yyyy-MM-dd",)"
            R"("dateOfBirth":"1980-02-03","emailAddress":"ann@example.com","externalId":"nb-1",)"
            R"("firstname":"Ann","lastname":"Lee","legalFormId":1,"locale":"en",)"
            R"("mobileNo":"5555550100","officeId":1,"submittedOnDate":"2026-03-02"},)"
            R"("loan":{"externalId":"nb-1","loanPurposeId":21,"principal":25000.0,"productId":4,)"
            R"("submittedOnDate":"2026-03-02","termMonths":60},"ssnIdentifierType":31})");

  // The date: the earlier of the local and the UTC date of the moment.
  const std::tuple<int, int, std::string_view> dates[] = {
      {8, 0, "2026-03-02"},   {13, 0, "2026-03-02"}, {8, -5, "2026-03-02"}, {3, -5, "2026-03-01"},
      {13, -5, "2026-03-02"}, {23, 9, "2026-03-02"}, {0, 0, "2026-03-02"},
  };
  // At 3:00 UTC with offset -5 it is 22:00 on March 1 locally, so the date is March 1. At 23:00
  // UTC with offset +9 it is already March 3 locally, and the UTC date, March 2, is taken. The
  // result is thus never ahead of either calendar.
  for (const auto& [hour, offset, date] : dates) {
    env.set_now(march_2_at(hour));
    env.set_local_utc_offset(hours(offset));
    EXPECT_EQ(fineract_today(env), date) << hour << " " << offset;
  }
  // The moment stays set for the rest of this test, which is why the loans built further down
  // carry 2026-03-01.
  env.set_now(march_2_at(3));
  env.set_local_utc_offset(hours(-5));
  const json::Value dated =
      build_fineract_payload(full_application(), json::parse(kValues), "nb-1", env);
  EXPECT_EQ(json::to_string(*dated.find("loan")->find("submittedOnDate")), R"("2026-03-01")");
  EXPECT_EQ(json::to_string(*dated.find("client")->find("activationDate")), R"("2026-03-01")");

  // Names, amounts, terms, purposes.
  using Changes = std::vector<std::pair<std::string, std::string>>;
  // Starts from the full application each time, so changes don't add up between calls. The setup
  // values can be replaced too, to leave out slots.
  const auto built = [&](const Changes& changes, std::string_view values = kValues) {
    Application application = full_application();
    for (const auto& [key, value] : changes) application.fields[key].value = value;
    return build_fineract_payload(application, json::parse(values), "nb-1", env);
  };
  // Five words parted by a tab, double spaces and a no-break space. The first and last words
  // become the first and last name, and those between are joined by single spaces into the middle
  // name.
  const json::Value five = built({{"legalName", "Ann \t Marie  de la\u00a0Lee"}});
  EXPECT_EQ(json::to_string(*five.find("client")->find("middlename")), R"("Marie de la")");
  EXPECT_EQ(json::to_string(*five.find("client")->find("lastname")), R"("Lee")");
  // find points into the built value, which is gone at the end of the statement, so the loan is
  // copied out within it. The amount loses its spaces, 36.9 months are cut down to 36, and the
  // refinance intent picks purpose 22.
  const json::Value loan =
      *built({{"amount", " 1200.50 "}, {"termMonths", "36.9"}, {"intent", "refinance"}})
           .find("loan");
  EXPECT_EQ(json::to_string(loan),
            R"({"externalId":"nb-1","loanPurposeId":22,"principal":1200.5,"productId":4,)"
            R"("submittedOnDate":"2026-03-01","termMonths":36})");
  // A purpose the setup doesn't have stays in the payload as null; the blank contact fields below
  // are left out altogether.
  EXPECT_EQ(
      json::to_string(
          *built({}, R"({"product":{"auto":4},"office":1})").find("loan")->find("loanPurposeId")),
      "null");
  // An empty text and one of spaces both count as no value, and none of these three fields is
  // required for a payload.
  const json::Value bare = built({{"phone", " "}, {"email", ""}, {"dateOfBirth", ""}},
                                 R"({"product":{"auto":4},"office":1})");
  EXPECT_EQ(bare.find("client")->find("mobileNo"), nullptr);
  EXPECT_EQ(bare.find("client")->find("emailAddress"), nullptr);
  EXPECT_EQ(json::to_string(*bare.find("ssnIdentifierType")), "null");

  // A number with a thousands comma doesn't parse and is reported as missing, like an empty one.
  // With empty setup values both the product and the office are absent, and the product is
  // reported first.
  const std::tuple<Changes, std::string_view, std::string_view> failures[] = {
      {{{"amount", "25,000"}}, kValues, "amount is required"},
      {{{"termMonths", ""}}, kValues, "termMonths is required"},
      {{{"collateral", "boat"}}, kValues, "this collateral has no Fineract product"},
      {{}, "{}", "this collateral has no Fineract product"},
      {{}, R"({"product":{"auto":4}})", "the setup has no office"},
      {{{"legalName", " "}}, kValues, "legalName is required"},
      {{{"legalName", "Cher"}}, kValues, "legalName needs at least a first and last name"},
  };
  // The messages name the field or the slot, so the caller can tell a gap in the application from
  // a gap in the setup.
  for (const auto& failure : failures) {
    EXPECT_EQ(failure_of([&] { built(std::get<0>(failure), std::get<1>(failure)); }),
              std::get<2>(failure));
  }

  // The test application: a made-up applicant of one kind.
  const json::Value test =
      fineract().test_payload(json::parse(kValues), "auto", "norva-setup-test-1", env);
  EXPECT_EQ(json::to_string(*test.find("client")->find("emailAddress")),
            R"("test.applicant@example.com")");
  // The reference given by the caller takes the place of the notebook id as external id, so a test
  // application can be told from a real one.
  EXPECT_EQ(json::to_string(*test.find("loan")->find("externalId")), R"("norva-setup-test-1")");
  // Two different refusals: boat is a kind of loan the setup has no product for, while jet is no
  // kind at all and gets the list of those that exist.
  EXPECT_EQ(failure_of([&] { fineract().test_payload(json::parse(kValues), "boat", "r", env); }),
            "The setup has no product for boat.");
  EXPECT_EQ(failure_of([&] { fineract().test_payload(json::parse(kValues), "jet", "r", env); }),
            "jet is not a kind of loan the application offers (auto, motorcycle, boat, rv, "
            "personal).");

  json::Value redacted = test;
  // Given a number, the call puts it into the payload as it stands, ready for a send. Without one
  // it writes a fixed text over it, so the copy that is kept no longer holds the number.
  fineract().redact_payload(redacted, "123-45-6789");
  EXPECT_EQ(json::to_string(*redacted.find("ssn")), R"("123-45-6789")");
  fineract().redact_payload(redacted, std::nullopt);
  EXPECT_EQ(json::to_string(*redacted.find("ssn")), R"("<collected, not stored>")");
}

// A fake Fineract at the standard API root; every request no reply is set for answers with
// what `route` says (by default 200 and "{}").
class FakeFineract : public connectors::testing::RoutedFake {
 public:
  using Route = std::function<std::optional<std::pair<int, std::string>>(
      const connectors::testing::SeenRequest&)>;
  // Keeps a pointer to the route instead of a copy, so a test can assign a new route while the
  // server is running. The route has to outlive the fake.
  explicit FakeFineract(Route* route)
      : RoutedFake([route](const connectors::testing::SeenRequest& seen) {
          // Neither an empty route nor one that returns no value is an error: both fall through to
          // the default answer.
          if (*route) {
            if (auto answer = (*route)(seen)) return *answer;
          }
          return std::pair<int, std::string>{200, "{}"};
        }) {}
  std::string api() const { return url("/fineract-provider/api/v1"); }
};

// The adapter's calls through the real "fineract" connector.
class ConnectorGateway final : public LosGateway {
 public:
  // Holds a reference, so the connector host has to outlive the gateway.
  explicit ConnectorGateway(connectors::ConnectorHost& host) : host_(host) {}
  json::Value call_operation(std::string_view operation, json::Value args,
                             std::stop_token stop) override {
    // Each call gets a new connector context, so nothing is carried in it from one operation to
    // the next.
    return connectors::find_connector("fineract")
        ->call(host_, connectors::new_connector_context(), operation, args, stop);
  }
  // Reports submission as enabled without asking for a grant; the grant itself is tested with the
  // kit's gateway in FineractKitSend.
  bool submission_enabled(std::stop_token) override { return true; }
  platform::Env& env() const override { return platform::default_env(); }

 private:
  connectors::ConnectorHost& host_;
};

class FineractSend : public ::testing::Test {
 protected:
  // Taking the route's address is fine here because route is declared before fake: it is
  // constructed first and destroyed last.
  FineractSend() : fake(&route) {
    // Requests leave through the real HTTP client and reach the fake's port, so paths, queries and
    // bodies are checked as they travel.
    host.use_real_http(chat_host::ExtraCaBundle{});
    host.settings = {{"fineract_base_url", fake.api()},
                     {"fineract_username", "mifos"},
                     {"fineract_password", "password"}};
    // A set reply goes before the route. Tests use this to replace an answer halfway through, and
    // these defaults make a first send succeed.
    fake.reply("GET /fineract-provider/api/v1/loanproducts/4", 200, std::string(kMonthly));
    fake.reply("GET /fineract-provider/api/v1/clients?externalId=nb-1", 200, "[]");
    route = made_client;
    fake.reply("POST /fineract-provider/api/v1/loans", 200,
               R"({"loanId":901,"clientId":55,"officeId":1})");
  }

  // Fixes the date at 2026-03-02 whatever the clock says, then puts in the SSN, or the placeholder
  // when there is none, as the step before a send does.
  json::Value payload(std::optional<std::string_view> ssn, std::string_view values = kValues) {
    platform::ManualEnv env(march_2_at(13));
    json::Value built =
        build_fineract_payload(full_application(), json::parse(values), "nb-1", env);
    fineract().redact_payload(built, ssn);
    return built;
  }
  json::Value send(const json::Value& body) { return fineract().submit(gateway, body, {}); }
  std::string send_failure(const json::Value& body) {
    try {
      send(body);
    } catch (const std::exception& e) {
      // The exception has to be judged inside the handler, where current_exception still holds it.
      // last_rejection keeps its earlier value if a send succeeds.
      last_rejection = fineract().is_rejection(std::current_exception());
      return chain_text(e);
    }
    return "(no failure)";
  }
  std::vector<std::string> paths() const {
    std::vector<std::string> seen;
    for (const std::string& request : fake.requests()) {
      // Keeps the method with its space and the part after "/api/v1", which is 7 characters long.
      // "GET /fineract-provider/api/v1/clients/55" becomes "GET /clients/55".
      seen.push_back(request.substr(0, request.find(" /") + 1) +
                     request.substr(request.find("/api/v1") + 7));
    }
    return seen;
  }
  std::string body_of(std::string_view request) const {
    // Requests gather over all sends of one test, so this gives the body of the earliest match.
    // After a second send it still shows the first.
    for (const auto& seen : fake.seen()) {
      if (seen.request.ends_with(request)) return seen.body;
    }
    return "(not sent)";
  }

  // A repayment frequency type of 2 with repaymentEvery 1 is what the adapter takes as monthly.
  // The other terms are here because the loan request has to repeat them, with the type objects
  // reduced to their ids.
  static constexpr std::string_view kMonthly =
      R"({"id":4,"name":"Car Loan 36","interestRatePerPeriod":6.5,"amortizationType":{"id":1},)"
      R"("interestType":{"id":0},"interestCalculationPeriodType":{"id":1},)"
      R"("transactionProcessingStrategyCode":"mifos-standard-strategy",)"
      R"("transactionProcessingStrategyId":null,"repaymentFrequencyType":{"id":2},)"
      R"("repaymentEvery":1})";

  // A new client is made as 55 unless a test routes otherwise.
  static std::optional<std::pair<int, std::string>> made_client(
      const connectors::testing::SeenRequest& seen) {
    // Other requests get no value and so the default 200 with "{}", which is enough for the
    // identifier request to count as accepted.
    if (seen.request != "POST /fineract-provider/api/v1/clients") return std::nullopt;
    return std::pair<int, std::string>{200, R"({"resourceId":55})"};
  }

  // The order of these members matters: fake points to route, and gateway refers to host, so each
  // is declared after what it uses.
  FakeFineract::Route route;
  FakeFineract fake;
  connectors::testing::TestConnectorHost host;
  ConnectorGateway gateway{host};
  bool last_rejection = false;
};

TEST_F(FineractSend, ANewClientItsNumberAndTheLoan) {
  const json::Value answer = send(payload("123-45-6789"));
  EXPECT_EQ(json::to_string(answer),
            R"({"clientId":55,"loanId":901,"officeId":1,"ssnRecorded":true,"ssnWanted":true})");
  // The loan comes last because it needs the client's id. The search by external id comes before
  // the client is made, so that a repeated send doesn't make a second one.
  EXPECT_EQ(paths(), (std::vector<std::string>{"GET /loanproducts/4",
                                               "GET /clients?externalId=nb-1", "POST /clients",
                                               "POST /clients/55/identifiers", "POST /loans"}));
  // The number is sent as digits alone, whether it was given with hyphens or without.
  EXPECT_EQ(body_of("/clients/55/identifiers"),
            R"({"documentKey":"123456789","documentTypeId":31,"status":"Active"})");
  // A term of 60 months gives both a loan term of 60 and 60 repayments. The interest terms are the
  // product's own, its strategy id is left out because it is null, and the disbursement is
  // expected on the day of submission.
  EXPECT_EQ(body_of("POST /fineract-provider/api/v1/loans"),
            R"({"amortizationType":1,"clientId":55,"dateFormat":"yyyy-MM-dd",)"
            R"("expectedDisbursementDate":"2026-03-02","externalId":"nb-1",)"
            R"("interestCalculationPeriodType":1,"interestRatePerPeriod":6.5,"interestType":0,)"
            R"("loanPurposeId":21,"loanTermFrequency":60,"loanTermFrequencyType":2,)"
            R"("loanType":"individual","locale":"en","numberOfRepayments":60,)"
            R"("principal":25000.0,"productId":4,"repaymentEvery":1,"repaymentFrequencyType":2,)"
            R"("submittedOnDate":"2026-03-02",)"
            R"("transactionProcessingStrategyCode":"mifos-standard-strategy"})");
  // The loan's number in the answer becomes text, the form in which the application id is kept.
  EXPECT_EQ(fineract().read_application_id(answer), "901");
  EXPECT_EQ(fineract().submitted_message(answer),
            "Submitted. Application number 901. A loan officer reviews it next.");
  // The SSN may travel in the identifier request and nowhere else. Each other body is searched for
  // its first three digits, which none of the test data contains otherwise.
  for (const auto& seen : fake.seen()) {
    if (seen.request.find("/identifiers") == std::string::npos) {
      EXPECT_EQ(seen.body.find("123"), std::string::npos) << seen.request;
    }
  }
}

TEST_F(FineractSend, ASecondSendUpdatesTheClientAndCountsItsNumberOnFile) {
  // The search may answer with a page object instead of a plain list. It holds a foreign client
  // first, so the adapter has to compare external ids: it must take 55, not 54.
  fake.reply("GET /fineract-provider/api/v1/clients?externalId=nb-1", 200,
             R"({"pageItems":[{"id":54,"externalId":"nb-2"},{"id":55,"externalId":"nb-1"}]})");
  // A refusal saying that the identifier already exists means the number is on file, which is why
  // ssnRecorded is still true below.
  fake.reply("POST /fineract-provider/api/v1/clients/55/identifiers", 400,
             R"({"defaultUserMessage":"Client identifier with key 123456789 already exists"})");
  const json::Value answer = send(payload("123456789"));
  EXPECT_EQ(json::to_string(answer),
            R"({"clientId":55,"loanId":901,"officeId":1,"ssnRecorded":true,"ssnWanted":true})");
  EXPECT_EQ(paths(), (std::vector<std::string>{"GET /loanproducts/4",
                                               "GET /clients?externalId=nb-1", "PUT /clients/55",
                                               "POST /clients/55/identifiers", "POST /loans"}));
  // The update leaves out what is set when a client is made, such as the office, the external id
  // and the activation date, and sends the personal details again.
  EXPECT_EQ(body_of("PUT /fineract-provider/api/v1/clients/55"),
            R"({"dateFormat":"yyyy-MM-dd","dateOfBirth":"1980-02-03",)"
            R"("emailAddress":"ann@example.com","firstname":"Ann","lastname":"Lee","locale":"en",)"
            R"("mobileNo":"5555550100"})");

  // Any other refusal of the identifier leaves the number not on file, and the member is told.
  fake.reply("POST /fineract-provider/api/v1/clients/55/identifiers", 500, "{}");
  // The loan is still sent after the identifier fails; the failure shows in ssnRecorded and in the
  // message, not as an error.
  const json::Value refused = send(payload("123456789"));
  EXPECT_EQ(json::to_string(*refused.find("ssnRecorded")), "false");
  const std::string message = fineract().submitted_message(refused);
  EXPECT_TRUE(message.starts_with(
      "Submitted. Application number 901. A loan officer reviews it next. The member's SSN"))
      << message;
  // Checks the length of the added sentence without repeating it: with its leading space it is 148
  // bytes, so a change to that wording has to be made here as well.
  EXPECT_EQ(message.size(), std::string_view("Submitted. Application number 901. A loan officer "
                                             "reviews it next.")
                                    .size() +
                                148);
}

TEST_F(FineractSend, ADuplicateMobileNumberIsRetriedOnceWithoutIt) {
  constexpr std::string_view kDuplicate =
      R"({"errors":[{"userMessageGlobalisationCode":"error.msg.client.duplicate.mobileNo"}]})";
  bool refuse_every_try = false;
  // Reads refuse_every_try by reference, so setting it later changes the answers of the same
  // route. Until then just the bodies with a mobile number are refused.
  route = [&](const connectors::testing::SeenRequest& seen)
      -> std::optional<std::pair<int, std::string>> {
    if (seen.request != "POST /fineract-provider/api/v1/clients") return std::nullopt;
    if (refuse_every_try || seen.body.find("mobileNo") != std::string::npos) {
      return std::pair<int, std::string>{403, std::string(kDuplicate)};
    }
    // The id comes as clientId here and as resourceId in the default route; the adapter reads
    // both.
    return std::pair<int, std::string>{200, R"({"clientId":56})"};
  };
  const auto client_bodies = [&] {
    std::vector<std::string> bodies;
    for (const auto& seen : fake.seen()) {
      if (seen.request == "POST /fineract-provider/api/v1/clients") bodies.push_back(seen.body);
    }
    return bodies;
  };
  // The caller sees a normal success with the new client's id; the refused first try leaves no
  // trace in the answer.
  EXPECT_EQ(json::to_string(*send(payload(std::nullopt)).find("clientId")), "56");
  std::vector<std::string> bodies = client_bodies();
  // Guards the two indexes below and shows that exactly one retry was made.
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_NE(bodies[0].find("\"mobileNo\":\"5555550100\""), std::string::npos);
  EXPECT_EQ(bodies[1].find("mobileNo"), std::string::npos);

  // The second refusal stands, whatever it says.
  refuse_every_try = true;
  EXPECT_EQ(send_failure(payload(std::nullopt)),
            "Fineract: the application was not sent: Fineract create_client refused (403): HTTP "
            "403 — error.msg.client.duplicate.mobileNo");
  // No loan was requested, so the failure is certain and the application may be sent again.
  EXPECT_TRUE(last_rejection);
  // Two bodies from the first send and two from the second: a duplicate refusal on the retry
  // doesn't lead to a third try.
  EXPECT_EQ(client_bodies().size(), 4u);
}

TEST_F(FineractSend, TheProductMustRepayMonthlyAndTheNumberNeedsAType) {
  // Frequency type 1 with repaymentEvery 2 is not monthly, so a term in months can't be turned
  // into a number of repayments.
  fake.reply("GET /fineract-provider/api/v1/loanproducts/4", 200,
             R"({"name":"Fortnight Fund","repaymentFrequencyType":{"id":1},"repaymentEvery":2})");
  EXPECT_EQ(send_failure(payload("123456789")),
            "Fineract: the application was not sent: Fortnight Fund repays other than once a "
            "month: a term in months can't be sent.");
  // A client left behind doesn't change the verdict: it is the loan that decides whether an
  // application was sent.
  EXPECT_TRUE(last_rejection);
  // The client was made; no loan was.
  EXPECT_EQ(paths(), (std::vector<std::string>{"GET /loanproducts/4",
                                               "GET /clients?externalId=nb-1", "POST /clients"}));

  fake.reply("GET /fineract-provider/api/v1/loanproducts/4", 200, std::string(kMonthly));
  // Without an identifier type in the setup the number isn't wanted at all, so the message says
  // nothing about it, even though the payload holds one.
  const json::Value untyped = send(payload("123456789", R"({"product":{"auto":4},"office":1})"));
  EXPECT_EQ(json::to_string(untyped),
            R"({"clientId":55,"loanId":901,"officeId":1,"ssnRecorded":false,"ssnWanted":false})");
  EXPECT_EQ(fineract().submitted_message(untyped),
            "Submitted. Application number 901. A loan officer reviews it next.");
  // Eight digits are too few for an SSN. The number stays wanted but unrecorded, and no identifier
  // request is made for it.
  const json::Value short_number = send(payload("12345678"));
  EXPECT_EQ(json::to_string(short_number),
            R"({"clientId":55,"loanId":901,"officeId":1,"ssnRecorded":false,"ssnWanted":true})");
  // Looks at the requests of all three sends in this test, none of which may have tried to file a
  // number.
  for (const std::string& request : fake.requests()) {
    EXPECT_EQ(request.find("/identifiers"), std::string::npos);
  }
}

TEST_F(FineractSend, WhatARefusedLoanProves) {
  // A loan with this external id exists, perhaps from an earlier send whose answer was lost. The
  // refusal therefore doesn't prove that nothing was sent, and it must not count as a rejection.
  fake.reply("POST /fineract-provider/api/v1/loans", 400,
             R"({"defaultUserMessage":"Loan with externalId nb-1 already exists"})");
  EXPECT_EQ(send_failure(payload(std::nullopt)),
            "Fineract create_loan rejected the request (400): HTTP 400 — Loan with externalId nb-1 "
            "already exists");
  EXPECT_FALSE(last_rejection);
  fake.reply("POST /fineract-provider/api/v1/loans", 400,
             R"({"defaultUserMessage":"principal is too high"})");
  // A plain 400 about the content does prove that no loan was made.
  send_failure(payload(std::nullopt));
  EXPECT_TRUE(last_rejection);
  // After a server error the loan may or may not exist, so this is not a rejection and the text
  // can't be taken as proof.
  fake.reply("POST /fineract-provider/api/v1/loans", 500, R"({"defaultUserMessage":"boom"})");
  send_failure(payload(std::nullopt));
  EXPECT_FALSE(last_rejection);
  // The client request succeeds but gives no id, so the send stops before the loan. That makes it
  // certain that no application was sent.
  fake.reply("POST /fineract-provider/api/v1/clients", 200, "{}");
  EXPECT_EQ(send_failure(payload(std::nullopt)),
            "Fineract: the application was not sent: Fineract made a client without an id");
  EXPECT_TRUE(last_rejection);
  // An external id of 7 is a number, not text, and counts as no source id. The other parts of the
  // payload aren't reached.
  EXPECT_EQ(send_failure(json::parse(R"({"loan":{"externalId":7}})")),
            "Fineract: the application was not sent: the application has no source id");

  // Texts without a connector error are judged by their words.
  const std::pair<std::string_view, bool> texts[] = {
      {"Fineract create_loan refused (403): no", true},
      {"Fineract create_loan unauthorized: HTTP 401", true},
      {"Fineract create_loan rejected the request (400): externalId is a DUPLICATE", false},
      {"Fineract transport failed after 1 attempt(s)", false},
  };
  // A refusal or a failed sign-in proves that nothing was made. Words that point to a duplicate,
  // in upper or lower case, or a broken transport leave it open.
  for (const auto& [text, rejection] : texts) {
    EXPECT_EQ(fineract().is_rejection(std::make_exception_ptr(LendingError(std::string(text)))),
              rejection)
        << text;
  }
}

// The kit's gateway: the installation's grant decides, and the send reaches the fake through
// the connector gate with the kit's own settings (here the environment variables).
class FineractKitSend : public testing::KitGatewayTest {
 protected:
  FineractKitSend() : fake(&route) {
    set("FINERACT_BASE_URL", fake.api());
    set("FINERACT_USERNAME", "mifos");
    set("FINERACT_PASSWORD", "password");
    // Answers by route instead of by set replies, because the client search carries this fixture's
    // own notebook id in its query.
    route = [](const connectors::testing::SeenRequest& seen)
        -> std::optional<std::pair<int, std::string>> {
      if (seen.request == "GET /fineract-provider/api/v1/loanproducts/4") {
        return std::pair<int, std::string>{
            200, R"({"name":"Car Loan 36","repaymentFrequencyType":{"id":2},"repaymentEvery":1})"};
      }
      // Matches the start of the request alone, so whatever external id is asked for finds no
      // client.
      if (seen.request.starts_with("GET /fineract-provider/api/v1/clients?")) {
        return std::pair<int, std::string>{200, "[]"};
      }
      if (seen.request == "POST /fineract-provider/api/v1/clients") {
        return std::pair<int, std::string>{200, R"({"clientId":55})"};
      }
      if (seen.request == "POST /fineract-provider/api/v1/loans") {
        return std::pair<int, std::string>{200, R"({"loanId":901,"officeId":1})"};
      }
      // The identifier request ends up here and gets the default 200, which the test below sees as
      // a recorded SSN.
      return std::nullopt;
    };
  }

  FakeFineract::Route route;
  FakeFineract fake;
};

TEST_F(FineractKitSend, OnlyAGrantedInstallationSends) {
  platform::ManualEnv env(march_2_at(13));
  // Uses the fixture's notebook id as the source id, where the other tests use "nb-1".
  json::Value payload =
      build_fineract_payload(full_application(), json::parse(kValues), notebook_id, env);
  fineract().redact_payload(payload, "123456789");
  KitLosGateway gateway(context, "fineract");

  // Reads pass ungranted; the first change is refused before it is sent.
  EXPECT_FALSE(gateway.submission_enabled({}));
  // The text says that the application was not sent, because the refusal comes at the client,
  // ahead of the loan.
  EXPECT_EQ(failure_of([&] { fineract().submit(gateway, payload, {}); }),
            "Fineract: the application was not sent: connect: mutating operation "
            "`fineract`/`create_client` is disabled: this install's Norva token does not grant "
            "`mutate-fineract`.");
  // Two reads went out, the product and the client search. The refused create_client must not
  // appear among them.
  EXPECT_EQ(fake.requests().size(), 2u);

  grant(R"(["mutate-fineract"])");
  // The same gateway object sees the new grant, so the grant is looked up again on each question
  // and not kept from the first.
  EXPECT_TRUE(gateway.submission_enabled({}));
  const json::Value answer = fineract().submit(gateway, payload, {});
  EXPECT_EQ(json::to_string(answer),
            R"({"clientId":55,"loanId":901,"officeId":1,"ssnRecorded":true,"ssnWanted":true})");
  // The 2 reads from before and 5 requests of the full send: product, client search, client,
  // identifier and loan.
  EXPECT_EQ(fake.requests().size(), 7u);
}

TEST(FineractEarlierSend, TheLoanByItsExternalIdAndItsStatus) {
  // Each row holds the answer, the id expected and whether the search settles the question. An
  // empty list settles it; a list with foreign loans alone, or an object without a list, doesn't.
  // A match whose id is the text "9" gives no id, but a later match with a numeric id is still
  // taken.
  const std::tuple<std::string_view, std::optional<std::string>, bool> searches[] = {
      {"[]", std::nullopt, true},
      {R"([{"id":3,"externalId":"nb-2"}])", std::nullopt, false},
      {R"({"pageItems":[{"id":3,"externalId":"nb-2"},{"id":9,"externalId":"nb-1"}]})", "9", true},
      {R"([{"id":"9","externalId":"nb-1"}])", std::nullopt, true},
      {R"([{"id":"9","externalId":"nb-1"},{"id":9,"externalId":"nb-1"}])", "9", true},
      {R"({"totalFilteredRecords":0})", std::nullopt, false},
  };
  for (const auto& [answer, id, complete] : searches) {
    ScriptedGateway gateway;
    gateway.answer(answer);
    const ExistingApplication found =
        fineract().find_existing(gateway, "nb-1", "Ann Lee", "2026-03-01T00:00:00Z", {});
    // The two results are separate: "nothing found" can be relied on only when the search is also
    // complete.
    EXPECT_EQ(found.application_id, id) << answer;
    EXPECT_EQ(found.complete, complete) << answer;
    // The applicant's name and the date are passed in, but the search itself goes by the external
    // id alone.
    EXPECT_EQ(gateway.calls, std::vector<std::string>{R"(find_loans {"external_id":"nb-1"})"});
  }

  ScriptedGateway gateway;
  // The timeline holds an approval on March 4, a withdrawal on March 5 and a rejection date given
  // as text. The approval is reported even though the withdrawal is later.
  gateway.answer(
      R"({"id":9,"accountNo":"000000009","status":{"id":200,"value":"Approved"},)"
      R"("loanProductName":"Car Loan 36","principal":25000.0,"approvedPrincipal":24000.0,)"
      R"("interestRatePerPeriod":6.5,"numberOfRepayments":60,"timeline":{"submittedOnDate":)"
      R"([2026,3,2],"expectedDisbursementDate":[2026,3,9],"approvedOnDate":[2026,3,4],)"
      R"("withdrawnOnDate":[2026,3,5],"rejectedOnDate":"2026-03-03"}})");
  // The decision's amount is the approved 24000, while the application keeps the 25000 asked for.
  // Dates given as lists come out as text, [2026,3,2] as 2026-03-02.
  EXPECT_EQ(json::to_string(fineract().status(gateway, "+9", "2026-03-02T13:00:00Z", {})),
            R"({"application":{"accountNo":"000000009","expectedDisbursementOn":"2026-03-09",)"
            R"("id":9,"loanProductName":"Car Loan 36","principal":25000.0,"status":"Approved",)"
            R"("submittedOn":"2026-03-02","term":60},"decision":{"amount":24000.0,)"
            R"("decidedOn":"2026-03-04","decisionType":"Approved","rate":6.5,"term":60},)"
            R"("losApplicationId":"+9","note":"Only this application is reachable from this )"
            R"(conversation.","submittedAt":"2026-03-02T13:00:00Z"})");
  // "+9" is read as the number 9 for the request, while the result repeats the id as it was given.
  EXPECT_EQ(gateway.calls, std::vector<std::string>{R"(get_loan {"loan_id":9})"});
  // Four numbers don't make a date, so the rejection is passed over and the withdrawal becomes the
  // decision. There is no approved amount, rate or term here, and those members are left out.
  gateway.answer(R"({"timeline":{"rejectedOnDate":[2026,3,3,1],"withdrawnOnDate":[2026,3,5]}})");
  EXPECT_EQ(json::to_string(*fineract().status(gateway, "9", "t", {}).find("decision")),
            R"({"decidedOn":"2026-03-05","decisionType":"Withdrawn"})");
  // An empty answer is not an error. The missing decision and date show as null.
  gateway.answer("{}");
  const json::Value bare = fineract().status(gateway, "9", "t", {});
  EXPECT_EQ(json::to_string(*bare.find("decision")), "null");
  EXPECT_EQ(json::to_string(*bare.find("application")->find("submittedOn")), "null");

  // Forgets the earlier calls, so that the check below proves the bad id was refused before a
  // request was made.
  gateway.calls.clear();
  EXPECT_EQ(failure_of([&] { fineract().status(gateway, "9a", "t", {}); }),
            R"(a Fineract loan id is a number: "9a" is not a whole number of at most 64 bits)");
  EXPECT_TRUE(gateway.calls.empty());
  gateway.fail(std::make_exception_ptr(LendingError("Fineract get_loan failed: HTTP 500")));
  // The connector's own text is replaced by a sentence that can be shown in the conversation; the
  // HTTP status doesn't appear in it.
  EXPECT_EQ(failure_of([&] { fineract().status(gateway, "9", "t", {}); }),
            "The loan system could not return application 9 just now.");
}

}  // namespace
}  // namespace norva::loan_application
