// The Sync1 adapter through the kit's gateway: a real kit, the real "sync1" connector behind the
// connector gate, and a fake Sync1 on 127.0.0.1. The send with its answers and refusals as the
// connector reports them, the search for an earlier attempt over paged answers, the status, and
// the test that never reaches Sync1.
#include <gtest/gtest.h>

#include <functional>

#include "norva-connectors/testing/fake_sync1.hpp"
#include "norva-error/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-loan-application/src/los/kit_gateway.hpp"
#include "norva-loan-application/src/los/sync1.hpp"
#include "norva-loan-application/src/los/sync1_mapping.hpp"
#include "norva-loan-application/src/sync1/payload.hpp"
#include "norva-loan-application/testing/fixtures.hpp"
#include "norva-loan-application/tests/kit_gateway_fixture.hpp"

namespace norva::loan_application {
namespace {

using connectors::testing::FakeReply;
using connectors::testing::FakeRequest;

std::string failure_text(const std::function<void()>& run) {
  try {
    run();
  } catch (const std::exception& e) {
    return chain_text(e);
  }
  return "(no failure)";
}

class Sync1KitTest : public testing::KitGatewayTest {
 protected:
  Sync1KitTest() {
    set("SYNC1_BASE_URL", fake.base_url());
    set("SYNC1_USERNAME", user);
    set("SYNC1_PASSWORD", "pw");
  }

  // The body of a small purchase with the number put in for the moment of the send.
  json::Value payload() const {
    Application application;
    for (const auto& [key, value] : std::initializer_list<std::pair<const char*, const char*>>{
             {"amount", "25000"},
             {"termMonths", "60"},
             {"collateral", "auto"},
             {"intent", "apply"},
             {"maritalStatus", "married"},
             {"employmentStatus", "full-time"},
             {"legalName", "Ana Maria Lopez"}}) {
      application.fields.emplace(key, testing::member_field(value));
    }
    const Sync1Mapping mapping = deserialize_sync1_mapping(json::parse(
        R"({"version":2,"products":{"auto":{"productId":11,"collateralType":"Vehicle"}},)"
        R"("branchId":3,"purposes":{"purchase":21},"paymentMethodId":31,)"
        R"("paymentFrequencyId":32,"maritalStatusId":50,"employmentStatusId":60})"));
    json::Value body = build_sync1_application_payload(application, mapping, notebook_id);
    sync1_adapter().redact_payload(body, "123456789");
    return body;
  }

  std::vector<FakeRequest> sent_applications() const {
    std::vector<FakeRequest> sent;
    for (FakeRequest& request : fake.requests()) {
      if (request.method == "POST" && request.target == "/api/applications") {
        sent.push_back(std::move(request));
      }
    }
    return sent;
  }

  // Sign-ins are kept for the process by address and user, and an earlier test's fake may have
  // had this port: each test signs in as a user of its own.
  std::string user = "ann-" + notebook_id;
  connectors::testing::FakeSync1 fake{{.username = user, .password = "pw", .pki_dir = {}}};
  KitLosGateway gateway{context, "sync1"};
};

TEST_F(Sync1KitTest, AGrantedInstallationSendsTheBodyOnceAndKeepsNoNumber) {
  const json::Value body = payload();
  fake.answer("POST", "/api/applications",
              {200, R"({"id":48213,"decisionIssued":true,"rate":7.5,"payment":412.3})"});

  // Without the grant the send is refused before Sync1 sees it.
  EXPECT_FALSE(gateway.submission_enabled({}));
  EXPECT_EQ(failure_text([&] { sync1_adapter().submit(gateway, body, {}); }),
            "connect: mutating operation `sync1`/`create_application` is disabled: this "
            "install's Norva token does not grant `mutate-sync1`.");
  EXPECT_TRUE(fake.requests().empty());

  grant(R"(["mutate-sync1"])");
  EXPECT_TRUE(gateway.submission_enabled({}));
  const json::Value answer = sync1_adapter().submit(gateway, body, {});
  EXPECT_EQ(sync1_adapter().read_application_id(answer), "48213");
  EXPECT_EQ(sync1_adapter().submitted_message(answer),
            "Submitted. Application number 48213. A decision was issued automatically at 7.50% "
            "APR, 412.30 per month.");
  // The body goes out as built, the number in it only now.
  const std::vector<FakeRequest> sent = sent_applications();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, json::to_string(body));
  EXPECT_NE(sent[0].body.find(R"("socialSecurityNumber":"123456789")"), std::string::npos);

  // An answer that echoes the number back keeps none of it.
  fake.answer("POST", "/api/applications",
              {200, R"({"id":48214,"applicants":[{"socialSecurityNumber":"123456789",)"
                    R"("ssn":"123-45-6789","taxId":null}]})"});
  const json::Value echoed = sync1_adapter().submit(gateway, body, {});
  EXPECT_EQ(json::to_string(echoed),
            R"({"applicants":[{"socialSecurityNumber":"<not stored>","ssn":"<not stored>",)"
            R"("taxId":null}],"id":48214})");
  EXPECT_EQ(sync1_adapter().read_application_id(echoed), "48214");
}

// What a failed send proves: Sync1's own refusals and a failed sign-in are rejections (nothing
// was taken); a conflict, a server failure and a lost answer are not, and the body is sent once.
TEST_F(Sync1KitTest, RefusalsOfTheSendAsTheConnectorReportsThem) {
  grant(R"(["mutate-sync1"])");
  struct Case {
    const char* name;
    FakeReply reply;
    bool rejection;
    size_t sends;
  };
  const Case cases[] = {
      {"the payload refused", {400, R"({"title":"loanProductId is not valid"})"}, true, 1},
      {"forbidden", {403, R"({"title":"no"})"}, true, 1},
      {"signed out twice", {401, ""}, true, 2},
      {"a conflict", {409, R"({"title":"duplicate"})"}, false, 1},
      {"a server failure", {503, ""}, false, 1},
      {"the answer lost", {200, "", true}, false, 1},
  };
  const json::Value body = payload();
  for (const Case& c : cases) {
    fake.clear_requests();
    fake.answer("POST", "/api/applications", c.reply);
    std::exception_ptr failure;
    try {
      sync1_adapter().submit(gateway, body, {});
    } catch (const std::exception&) {
      failure = std::current_exception();
    }
    ASSERT_TRUE(failure) << c.name;
    EXPECT_EQ(sync1_adapter().is_rejection(failure), c.rejection)
        << c.name << ": " << chain_text(failure);
    EXPECT_EQ(sent_applications().size(), c.sends) << c.name;
  }

  // A user Sync1 does not know is refused at the sign-in, before the body goes out.
  fake.clear_requests();
  set("SYNC1_USERNAME", "nobody-" + notebook_id);
  std::exception_ptr failure;
  try {
    sync1_adapter().submit(gateway, body, {});
  } catch (const std::exception&) {
    failure = std::current_exception();
  }
  ASSERT_TRUE(failure);
  EXPECT_TRUE(sync1_adapter().is_rejection(failure)) << chain_text(failure);
  EXPECT_TRUE(sent_applications().empty());
}

TEST_F(Sync1KitTest, TheSearchForAnEarlierAttemptOverPagedAnswers) {
  struct Case {
    const char* name;
    std::string search;
    // The look-ups of candidates, by application id.
    std::vector<std::pair<std::string, FakeReply>> applications;
    std::optional<std::string> id;
    bool complete;
  };
  std::string ten = "[";
  std::vector<std::pair<std::string, FakeReply>> ten_others;
  for (int i = 1; i <= 10; ++i) {
    ten += (i > 1 ? "," : "") + std::string(R"({"applicationId":)") + std::to_string(i) + "}";
    ten_others.emplace_back(std::to_string(i), FakeReply{200, R"({"sourceApplicationId":"x"})"});
  }
  ten += "]";
  const std::string other = R"({"sourceApplicationId":"other"})";
  const std::string ours = R"({"sourceApplicationId":")" + notebook_id + R"("})";
  const Case cases[] = {
      {"no results", R"({"totalResults":0})", {}, std::nullopt, true},
      {"results as a text", R"({"results":"none","totalResults":0})", {}, std::nullopt, true},
      {"ten ids without a total", ten, ten_others, std::nullopt, false},
      {"two elements with one id",
       R"({"results":[{"id":5},{"applicationId":5}]})",
       {{"5", {200, other}}},
       std::nullopt,
       false},
      {"a candidate whose look-up fails",
       R"({"results":[{"id":8},{"id":9}],"totalResults":2})",
       {{"8", {500, R"({"title":"boom"})"}}, {"9", {200, other}}},
       std::nullopt,
       false},
      {"matched by sourceApplicationId",
       R"({"results":[{"id":5},{"id":6}],"totalResults":2})",
       {{"5", {200, other}}, {"6", {200, ours}}},
       "6",
       true},
      {"matched by sourceAppId",
       R"([{"applicationId":7}])",
       {{"7", {200, R"({"sourceAppId":")" + notebook_id + R"("})"}}},
       "7",
       true},
  };
  for (const Case& c : cases) {
    fake.clear_requests();
    fake.answer("POST", "/api/applications/search", {200, c.search});
    for (const auto& [id, reply] : c.applications) {
      fake.answer("GET", "/api/applications/" + id, reply);
    }
    const ExistingApplication found = sync1_adapter().find_existing(
        gateway, notebook_id, "Ana Maria Lopez", "2026-01-01T00:00:00Z", {});
    EXPECT_EQ(found.application_id, c.id) << c.name;
    EXPECT_EQ(found.complete, c.complete) << c.name;
    std::vector<std::string> expected{"POST /api/applications/search"};
    for (const auto& [id, reply] : c.applications) {
      expected.push_back("GET /api/applications/" + id);
    }
    EXPECT_EQ(fake.calls(), expected) << c.name;
  }
  // Searches go out by the first and last word of the name, from the earliest moment.
  const json::Value search = json::parse(fake.requests().front().body);
  EXPECT_EQ(json::to_string(*search.find("take")), "10");
  EXPECT_NE(fake.requests().front().body.find("Lopez"), std::string::npos);
  EXPECT_NE(fake.requests().front().body.find("2026-01-01T00:00:00Z"), std::string::npos);
}

TEST_F(Sync1KitTest, TheStatusWithADecisionThatCannotBeRead) {
  fake.answer("GET", "/api/applications/42",
              {200, R"({"id":42,"status":"Pending","branchName":null,"ssn":"123456789"})"});
  fake.answer("GET", "/api/applications/42/decisions/latest", {500, R"({"title":"down"})"});
  EXPECT_EQ(json::to_string(sync1_adapter().status(gateway, "0042", "2026-01-02T03:04:05Z", {})),
            R"({"application":{"id":42,"status":"Pending"},"decision":null,)"
            R"("decisionUnavailable":true,"losApplicationId":"0042","note":"Only this )"
            R"(application is reachable from this conversation.","submittedAt":)"
            R"("2026-01-02T03:04:05Z"})");
  EXPECT_EQ(fake.calls(), (std::vector<std::string>{"GET /api/applications/42",
                                                    "GET /api/applications/42/decisions/latest"}));

  fake.answer("GET", "/api/applications/42/decisions/latest",
              {200, R"({"id":3,"decisionType":"Approved","rate":6.25,"extra":1})"});
  EXPECT_EQ(json::to_string(*sync1_adapter().status(gateway, "42", "t", {}).find("decision")),
            R"({"decisionType":"Approved","id":3,"rate":6.25})");

  fake.clear_requests();
  fake.answer("GET", "/api/applications/43", {503, ""});
  EXPECT_EQ(failure_text([&] { sync1_adapter().status(gateway, "43", "t", {}); }),
            "The loan system could not return application 43 just now.");
  EXPECT_EQ(failure_text([&] { sync1_adapter().status(gateway, "4a", "t", {}); }),
            R"(a Sync1 application id is a number: "4a" is not a whole number of at most 64 bits)");
  // The id that is no number is not asked for.
  EXPECT_EQ(fake.calls(), std::vector<std::string>{"GET /api/applications/43"});
}

// A test application goes only to one of Sync1's test environments; the check reads the address
// and sends nothing either way.
TEST_F(Sync1KitTest, TheTestReadsTheAddressAndSendsNothing) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"https://integrationslp.sync1systems.com", std::nullopt},
      {"https://demolp.sync1systems.com/", std::nullopt},
      {" https://previewlp.sync1systems.com ", std::nullopt},
      {"https://applp.sync1systems.com",
       "Sync1's base URL is not one of its test environments (Integrations, Demo or Preview)"},
  };
  for (const auto& [url, refusal] : cases) {
    set("SYNC1_BASE_URL", url);
    std::optional<std::string> refused;
    try {
      sync1_adapter().test(*host, {});
    } catch (const LendingError& e) {
      refused = e.message();
    }
    EXPECT_EQ(refused, refusal) << url;
  }
  // The fake's own address is none of them.
  set("SYNC1_BASE_URL", fake.base_url());
  EXPECT_EQ(failure_text([&] { sync1_adapter().test(*host, {}); }),
            "Sync1's base URL is not one of its test environments (Integrations, Demo or "
            "Preview)");
  EXPECT_TRUE(fake.requests().empty());
}

}  // namespace
}  // namespace norva::loan_application
