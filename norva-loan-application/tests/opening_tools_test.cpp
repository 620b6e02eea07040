// The four account-opening tools through the kit's chat host on a real notebook, the
// institution's configuration in the kit's catalog: input checks in their order, the answers and
// JSON objects, a catalog that is not there, a pick the catalog no longer offers, and two
// changing calls from one revision.
#include <gtest/gtest.h>

#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-chat-service/tests/agents_fixture.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-loan-application/src/application/store.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-loan-application/src/form_schema/lending_schema.hpp"
#include "norva-loan-application/src/opening/operations.hpp"
#include "norva-loan-application/src/opening/tools.hpp"
#include "norva-loan-application/testing/fixtures.hpp"
#include "norva-loan-application/testing/tool_answer.hpp"
#include "norva-sqlite/src/connection.hpp"

namespace norva::loan_application {
namespace {

// Gives each test its own notebook, kit host, chat context and the four tool handles. Members are
// built in the order they are declared, and the context reads both the host and the notebook id,
// so it has to stay below them.
class OpeningToolsTest : public chat_service::testing::AgentsTest {
 protected:
  std::string notebook_id = notebook("Accounts", {});
  std::shared_ptr<chat::ChatHost> host = chat_host::make_kit_host(kit, nullptr, nullptr);
  chat::ChatContext context = [this] {
    chat::ChatContext chat;
    chat.host = host.get();
    chat.shared_host = host;
    chat.notebook_id = notebook_id;
    chat.agent_key = "member-guide";
    return chat;
  }();
  chat::ToolHandle update = make_update_opening({});
  chat::ToolHandle select = make_select_products({});
  chat::ToolHandle get = make_get_opening({});
  chat::ToolHandle consent = make_set_consent({});

  // Enrols the workstation in an institution whose configuration holds `config` (a JSON object
  // of consumer-qc members) and `deposit` (member-service's depositProducts, when given).
  void enrol(std::string_view consumer, std::optional<std::string_view> deposit = std::nullopt) {
    kit->catalog().file().with_connection([&](sqlite::Connection& db) {
      // Both products are registered whether or not a deposit catalog is given; without one,
      // member-service simply has no configuration row for the institution.
      db.execute(
          "INSERT INTO products (product_id, product_key, label, active, updated_at) VALUES"
          " ('p1', 'consumer-qc', 'Consumer lending', 1, 't1'),"
          " ('p2', 'member-service', 'Member service', 1, 't1')");
      constexpr std::string_view kInsert =
          "INSERT INTO institution_product_configs (institution_id, product_id, institution_name,"
          " config, active, updated_at) VALUES ('cu1', ?1, 'First CU', ?2, 1, 't1')";
      db.execute(kInsert, std::string("p1"), std::string(consumer));
      if (deposit) {
        // The doubled braces are literal braces to fmt, so the text in deposit ends up as the
        // value of a single depositProducts member and must itself be valid JSON.
        db.execute(kInsert, std::string("p2"),
                   fmt::format(R"({{"depositProducts":{}}})", *deposit));
      }
    });
    // This id ties the workstation to the configuration rows above, so it has to equal the cu1
    // they are stored under.
    kit->runtime_state().upsert_runtime_state_value("institutionId", "cu1",
                                                    "2026-03-01T00:00:00.000Z");
  }
  void enrol_demo() { enrol(R"({"demoTenant":{"version":1,"demo":true}})"); }

  std::string run(const chat::ToolHandle& tool, std::string_view arguments) {
    return testing::tool_answer(tool, arguments, context);
  }
};

// Every call up to the membership change is refused, and that change then saves revision 1 from
// revision 0, which shows that a refused call leaves the stored revision alone.
TEST_F(OpeningToolsTest, InputChecksInTheirOrder) {
  enrol_demo();
  const std::string update_text =
      "failed: update_opening takes expectedRevision (a whole number) and fields (an object of "
      "strings)";
  const std::string pick_text =
      "failed: select_products takes expectedRevision (a whole number), add and remove (lists "
      "of product keys) and membership (existing or joining)";
  // The first row breaks two rules: the revision is text and the field values are not strings. The
  // field message is the one expected, so that check comes ahead of the argument shape, and it
  // names a although b stands first in the text. The last row is well formed and fails only
  // because nothing is picked yet.
  const std::pair<std::string_view, std::string> updates[] = {
      {R"({"expectedRevision":"x","fields":{"b":5,"a":[]}})",
       "failed: fields.a: pass the value as a string, or null to remove it"},
      {R"({"expectedRevision":0,"fields":"email=x"})", update_text},
      {R"({"expectedRevision":0,"fields":{}})", "failed: Nothing to change: pass fields"},
      {R"({"expectedRevision":0,"fields":{"email":"x"},"note":"hi"})", update_text},
      {R"({"expectedRevision":-1,"fields":{"email":"x"}})", update_text},
      {R"({"expectedRevision":1.5,"fields":{"email":"x"}})", update_text},
      {R"({"expectedRevision":0,"fields":{"email":"x"}})",
       "failed: fields.email: none of the picked accounts needs it"},
  };
  for (const auto& [arguments, expected] : updates) EXPECT_EQ(run(update, arguments), expected);
  EXPECT_EQ(run(select, R"({"expectedRevision":0,"add":[],"remove":[]})"),
            "failed: Nothing to change: pass add, remove or membership");
  // Membership values are matched by case, so Joining is refused although joining is one of the
  // two choices.
  EXPECT_EQ(run(select, R"({"expectedRevision":0,"membership":"Joining"})"), pick_text);
  EXPECT_EQ(run(consent, R"({"expectedRevision":0,"consent":"esign"})"),
            "failed: set_consent takes expectedRevision (a whole number), consent (a key) and "
            "decision (accepted or declined)");
  // Only membership is a change.
  EXPECT_EQ(run(select, R"({"expectedRevision":0,"membership":"existing"})"),
            "Account opening saved (revision 1): 0 added, 0 removed.\n"
            R"({"added":[],"addedWith":[],"membership":"existing","missingFields":[],)"
            R"("newlyPicked":[],"removed":[],"revision":1})");
  EXPECT_EQ(update->sensitive_inputs(), std::vector<std::string>{"fields"});
  EXPECT_TRUE(get->turn_start());
  EXPECT_FALSE(select->turn_start() || select->repeat_checked() || select->typed_chat_only());
}

// Each accepted change raises the revision by one, and the next call passes the revision just
// answered: the pick gives 1, the fields 2, the three consents 3 to 5 and the phone change 6.
// Adding a call in the middle means renumbering what follows.
TEST_F(OpeningToolsTest, AnOpeningFilledThroughTheTools) {
  enrol_demo();
  const std::string fresh = run(get, "{}");
  EXPECT_EQ(fresh.substr(0, fresh.find('\n')),
            "Account opening at revision 0: 0 product(s) picked; 0 item(s) still needed.");
  // An empty list of needs does not make an opening ready: with nothing picked, readyForReview
  // stays false.
  EXPECT_NE(fresh.find(R"("readyForReview":false,"revision":0,"submission":null})"),
            std::string::npos);
  const std::string picked =
      run(select, R"({"expectedRevision":0,"add":["debitCard"],"membership":"existing"})");
  EXPECT_EQ(picked.substr(0, picked.find('\n')),
            "Account opening saved (revision 1): 2 added, 0 removed.");
  // The added list holds only what was asked for and addedWith what came along, so the two make up
  // the 2 in the sentence. Consents share the list of needs with the fields under a consent:
  // prefix, and the optional overdraftOptIn is not in it.
  EXPECT_NE(
      picked.find(R"({"added":["debitCard"],"addedWith":["checking"],"membership":"existing",)"
                  R"("missingFields":["legalName","dateOfBirth","address","phone","email",)"
                  R"("consent:esign","consent:accountAgreement"],"newlyPicked":[{"consents")"),
      std::string::npos)
      << picked;
  EXPECT_LT(picked.find(R"("key":"checking","label":"Checking")"),
            picked.find(R"("key":"debitCard","label":"Debit card")"));
  // An application value answers a need.
  Application application =
      testing::application_of({{"email", testing::member_field("me@x.y")}}, 0);
  // With the email saved in the loan application, the update below can leave it out and the answer
  // asks for consents only. The view at the end names it under fromLoanApplication and not among
  // the opening's own fields.
  save_application(context, application, 0, *shared_lending_form_schema());
  EXPECT_EQ(
      run(update,
          R"({"expectedRevision":1,"fields":{"legalName":" Ann Lee ","dateOfBirth":"1990-01-02","address":"1 Main St","phone":"5551234"}})"),
      "Account opening saved (revision 2). Still needed: consent:esign, "
      "consent:accountAgreement.");
  EXPECT_EQ(run(consent, R"({"expectedRevision":2,"consent":"esign","decision":"accepted"})"),
            "Consent recorded (revision 3). Still needed: consent:accountAgreement.");
  // The overdraft consent is optional, so declining it is recorded and uses up a revision but
  // leaves the list of needs as it was.
  EXPECT_EQ(
      run(consent, R"({"expectedRevision":3,"consent":"overdraftOptIn","decision":"declined"})"),
      "Consent recorded (revision 4). Still needed: consent:accountAgreement.");
  EXPECT_EQ(
      run(consent, R"({"expectedRevision":4,"consent":"accountAgreement","decision":"accepted"})"),
      "Consent recorded (revision 5). Nothing is missing for review.");
  // Two changes from one revision: the second names the first's.
  EXPECT_EQ(run(update, R"({"expectedRevision":5,"fields":{"phone":"5550000"}})"),
            "Account opening saved (revision 6). Nothing is missing for review.");
  // This call still carries revision 5 after the save above moved to 6, so it is refused; the view
  // below shows the first call's phone, 5550000, still at revision 6.
  EXPECT_EQ(run(update, R"({"expectedRevision":5,"fields":{"phone":"5559999"}})"),
            "failed: Account opening changed (now revision 6). Re-read it with get_opening and "
            "retry.");
  const std::string view = run(get, "{}");
  EXPECT_EQ(view.substr(0, view.find('\n')),
            "Account opening at revision 6: 2 product(s) picked; 0 item(s) still needed.");
  const json::Value object = json::parse(view.substr(view.find('\n') + 1));
  EXPECT_EQ(json::to_string(*object.find("consentsToAsk")), "[]");
  EXPECT_EQ(json::to_string(*object.find("fromLoanApplication")), R"(["email"])");
  EXPECT_EQ(
      json::to_string(*object.find("consents")),
      R"([{"decision":"accepted","key":"esign","label":"Electronic records","optional":false},)"
      R"({"decision":"accepted","key":"accountAgreement","label":"Account agreement","optional":false},)"
      R"({"decision":"declined","key":"overdraftOptIn","label":"Overdraft coverage for card purchases","optional":true}])");
  EXPECT_EQ(
      json::to_string(*object.find("fields")),
      R"({"address":"1 Main St","dateOfBirth":"1990-01-02","legalName":"Ann Lee","phone":"5550000"})");
  EXPECT_EQ(json::to_string(*object.find("readyForReview")), "true");
  EXPECT_EQ(json::to_string(*object.find("products")),
            R"([{"key":"checking","label":"Checking"},{"key":"debitCard","label":"Debit card"}])");
}

// No institution is enrolled here. Reading still answers, with offered set to false and the reason
// as a note, while a change fails with the same reason.
TEST_F(OpeningToolsTest, WithoutACatalog) {
  EXPECT_EQ(run(get, "{}"),
            "No accounts are opened here.\n"
            R"({"note":")" +
                catalog_unavailable_text(CatalogOutcome::NoCatalog) + R"(","offered":false})");
  EXPECT_EQ(run(update, R"({"expectedRevision":0,"fields":{"email":"x"}})"),
            "failed: " + catalog_unavailable_text(CatalogOutcome::NoCatalog));
}

TEST_F(OpeningToolsTest, APickTheCatalogNoLongerOffers) {
  enrol(
      R"({"demoTenant":{"version":1,"demo":true}})",
      R"({"version":1,"fields":[],"consents":[],"products":[{"key":"basic","label":"Basic","summary":"Savings."}]})");
  // The picks are written straight through the store, which lets gold in although this catalog
  // lacks it. The save moves the opening from revision 0 to 1.
  Opening opening = load_opening(context);
  opening.products = {"gold", "basic"};
  save_opening(context, opening);
  const std::string view = run(get, "{}");
  EXPECT_EQ(view.substr(0, view.find('\n')),
            "Account opening at revision 1: 1 product(s) picked; 0 item(s) still needed.");
  // The stored gold is neither counted nor listed, which is why the sentence above says 1 product
  // for two stored picks.
  EXPECT_NE(view.find(R"("products":[{"key":"basic","label":"Basic"}])"), std::string::npos);
  // A pick the catalog does not offer can still be removed by its key. Membership was never set,
  // so it reads unknown.
  EXPECT_EQ(run(select, R"({"expectedRevision":1,"remove":["gold"]})"),
            "Account opening saved (revision 2): 0 added, 1 removed.\n"
            R"({"added":[],"addedWith":[],"membership":"unknown","missingFields":[],)"
            R"("newlyPicked":[],"removed":["gold"],"revision":2})");
}

}  // namespace
}  // namespace norva::loan_application
