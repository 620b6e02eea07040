// The context store tools' own rules where the real store cannot show them: import outcomes the
// host's import never gives (a refusal whose error is no text, an outcome of neither kind, a
// source without an id, no roles on offer), the role reader, and which of the conversation's
// messages a claim is judged by, over a real session file whose rows carry any turn.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-chat-service/tests/session_fixture.hpp"
#include "norva-chat/src/context/chat_context.hpp"
#include "norva-chat/src/tools/form_schema.hpp"
#include "norva-chat/testing/unscripted_host.hpp"
#include "norva-context-data/src/context_host.hpp"
#include "norva-context-data/testing/unscripted_context_host.hpp"
#include "norva-document-tools/src/context_import.hpp"
#include "norva-document-tools/src/context_role.hpp"
#include "norva-document-tools/src/context_store.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::document_tools {
namespace {

// Reads the conversation from the kit's own host; answers the context operations from what the
// test sets, keeping what it was given.
class ContextHost final : public chat::testing::UnscriptedChatHost,
                          public context_data::testing::UnscriptedContextHost {
 public:
  explicit ContextHost(std::shared_ptr<chat::ChatHost> inner) : inner_(std::move(inner)) {
    chat::testing::provide_unowned<context_data::ContextHost>(*this, *this);
  }

  json::Value outcome;
  std::optional<std::vector<context_data::ContextRoleOffer>> roles;  // none: the listing fails
  std::vector<json::Value> settings;
  std::vector<std::string> claims;

  context_data::ImportedSource host_import_context_file(std::string_view, std::string_view,
                                                        const json::Value& given,
                                                        std::stop_token) override {
    settings.push_back(given);
    return outcome;
  }
  std::vector<context_data::ContextRoleOffer> host_context_roles(std::stop_token) override {
    if (!roles) throw chat::HostError("context store mutex poisoned");
    return *roles;
  }
  context_data::ContextRoleClaim host_claim_context_role(std::string_view, std::string_view source,
                                                         std::string_view role,
                                                         std::stop_token) override {
    claims.push_back(std::string(source) + " " + std::string(role));
    return json::parse(R"({"Claimed":"Rates"})");
  }
  std::vector<chat::ArtifactEntry> host_find_artifacts(std::string_view notebook,
                                                       std::stop_token stop) override {
    return inner_->host_find_artifacts(notebook, std::move(stop));
  }
  chat::ArtifactRefs host_artifact_refs(std::string_view notebook, std::string_view id,
                                        std::stop_token stop) override {
    return inner_->host_artifact_refs(notebook, id, std::move(stop));
  }
  std::optional<std::string> host_read_artifact_text(std::string_view notebook, std::string_view id,
                                                     std::stop_token stop) override {
    return inner_->host_read_artifact_text(notebook, id, std::move(stop));
  }

 private:
  std::shared_ptr<chat::ChatHost> inner_;
};

class ContextToolsTest : public chat_service::testing::SessionTest {
 protected:
  ContextHost host{chat_host::make_kit_host(kit, nullptr, nullptr)};

  std::string run(const chat::ToolHandle& tool, std::string_view input) {
    chat::ChatContext context;
    context.notebook_id = session_id;
    context.host = &host;
    context.typed_chat = true;
    const chat::ToolOutput out = tool->call(json::parse(input), context, {});
    std::string text = out.text;
    for (const auto& block : out.blocks) text += "\n" + std::get<inference::TextBlock>(block).text;
    if (out.widget) text += "\n[form]";
    return text;
  }
  std::string import(std::string_view outcome, std::string_view input = kStructured) {
    host.outcome = json::parse(outcome);
    return run(make_import_context_source(chat::ToolVariant::Standard), input);
  }

  static constexpr std::string_view kStructured =
      R"({"fileId":"f1","kind":"structured","name":"Rates","role":"loan-new-report"})";
};

TEST_F(ContextToolsTest, ImportOutcomesAreShownAsTheyCome) {
  host.roles = std::vector<context_data::ContextRoleOffer>{{"loan-new-report", std::nullopt}};
  // A refusal without a text error; no role note with a refusal.
  EXPECT_EQ(import(R"({"refused":{"error":404,"status":404}})"), "Nothing was imported: refused");
  EXPECT_EQ(import(R"({"refused":null})"), "Nothing was imported: refused");
  // The host was given the arguments without the role.
  EXPECT_EQ(json::to_string(host.settings.back()),
            R"({"fileId":"f1","kind":"structured","name":"Rates"})");

  const std::string closing =
      " A table source's recipe role is given by the user, in a role form or the Context Data "
      "view.\n\nThe new source:\n";
  const std::string note = " The role you passed was not set: only the user picks one.";
  // Neither kind: the whole outcome is shown, and nothing is drawn without a source id.
  EXPECT_EQ(import(R"({"other":1})"),
            "Imported into the context store." + note + closing + "{\n  \"other\": 1\n}");
  EXPECT_EQ(import(R"({"imported":{"source":{"id":7,"name":"Rates"}}})"),
            "Imported into the context store." + note + closing +
                "{\n  \"source\": {\n    \"id\": 7,\n    \"name\": \"Rates\"\n  }\n}");
  // With an id the form is drawn; without the roles on offer the import stands without it.
  const std::string imported = R"({"imported":{"source":{"id":"ab-12","name":"Rates"}}})";
  EXPECT_TRUE(import(imported).ends_with("[form]"));
  host.roles.reset();
  EXPECT_EQ(import(imported),
            "Imported into the context store." + note + closing +
                "{\n  \"source\": {\n    \"id\": \"ab-12\",\n    \"name\": \"Rates\"\n  }\n}");
}

// The form reader takes fixed inputs from the top of a schema: a role form with them in its
// binding would come back from the user without the source and the token.
TEST(RoleForm, CarriesTheSourceAndTokenWhereTheReaderTakesThem) {
  const std::optional<chat::ChatWidget> widget = draw_context_role_form(
      platform::default_env(), "ab-cd", "Rates", {{"loan-new-report", "Rates"}}, std::nullopt);
  ASSERT_TRUE(widget);
  const json::Value& schema = *widget->data.find("schema");
  const chat::FormSchema read = chat::form_schema_reader()(json::to_string(schema));
  ASSERT_EQ(read.fixed_input.size(), 2u);
  EXPECT_EQ(json::to_string(read.fixed_input.at("source")), R"("abcd")");
  EXPECT_EQ(read.fixed_input.at("form"), *schema.find("fixedInput")->find("form"));

  json::Value nested = schema;
  nested["binding"]["fixedInput"] = *schema.find("fixedInput");
  nested.as_object()->erase("fixedInput");
  EXPECT_TRUE(chat::form_schema_reader()(json::to_string(nested)).fixed_input.empty());
}

TEST(RoleReader, TheChosenRoleInNormalForm) {
  const std::string sixty_four(64, 'a');
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"({"role":"loan-new-report"})", "loan-new-report"},
      {R"({"role":"Loan New Report","customRole":"refi-rates"})", "loan-new-report"},
      {R"({"role":"_other","customRole":"Loan / Renewal Report"})", "loan-renewal-report"},
      {R"({"role":"_other"})", std::nullopt},
      {R"({"role":"_other","customRole":5})", std::nullopt},
      {R"({"role":"---"})", std::nullopt},
      {R"({"role":")" + sixty_four + R"("})", sixty_four},
      {R"({"role":"_other","customRole":")" + sixty_four + R"( b"})", std::nullopt},
      {R"({"Role":"loan-new-report"})", std::nullopt},
      {R"({"role":["loan-new-report"]})", std::nullopt},
      {R"(["loan-new-report"])", std::nullopt},
  };
  for (const auto& [fields, role] : cases) {
    EXPECT_EQ(read_chosen_role(json::parse(fields)), role) << fields;
  }
  EXPECT_EQ(role_form_key("customRole"), "customRole");
  EXPECT_EQ(role_form_key("customrole"), std::nullopt);
  EXPECT_EQ(role_form_key("Role"), std::nullopt);
}

TEST_F(ContextToolsTest, AClaimIsJudgedByTheUsersLatestTypedMessage) {
  const chat::ToolHandle claim = make_claim_context_role(chat::ToolVariant::Standard);
  const std::string call = R"({"source":"ab-cd","form":"f1","fields":{"role":"loan-new-report"}})";
  auto submission = [](std::string_view tool, std::string_view source,
                       std::string_view line_end = "\n") {
    return "Claim role" + std::string(line_end) + R"({"tool":")" + std::string(tool) +
           R"(","input":{"source":")" + std::string(source) +
           R"(","form":"f1","fields":{"role":"loan-new-report"}}})";
  };
  const std::string claimed =
      "Claimed. Recipes that ask for loan-new-report now read Rates. Tell the user so.";
  const std::string refused =
      "No role was claimed. A role is claimed only from the user's own role-form message, with "
      "its values unchanged. Don't pick one for them: point them to the form, or to the Context "
      "Data view.";

  // Turn 7 is judged though a turn-5 message was stored after it.
  raw_row({{"role", "user"}, {"turn", "7"}}, submission("claim_context_role", "abcd"));
  raw_row({{"role", "user"}, {"turn", "5"}}, "Thanks");
  // Neither an attachment nor a spoken message is typed by the user.
  raw_row({{"role", "user"}, {"turn", "9"}, {"kind", "attachment"}}, "rates.csv");
  raw_row({{"role", "user"}, {"turn", "9"}, {"mode", "voice"}}, "claim it");
  EXPECT_EQ(run(claim, call), claimed);
  EXPECT_EQ(host.claims, std::vector<std::string>{"abcd loan-new-report"});

  // Of equal turns the later row counts.
  raw_row({{"role", "user"}, {"turn", "+7"}}, "Thanks again");
  EXPECT_EQ(run(claim, call), refused);
  raw_row({{"role", "user"}, {"turn", "7"}}, submission("claim_context_role", "abcd", "\r\n"));
  EXPECT_EQ(run(claim, call), claimed);

  // Another tool's submission, or another source by one byte, is no claim.
  raw_row({{"role", "user"}, {"turn", "8"}}, submission("import_documents", "abcd"));
  EXPECT_EQ(run(claim, call), refused);
  raw_row({{"role", "user"}, {"turn", "8"}}, submission("claim_context_role", "abcd "));
  EXPECT_EQ(run(claim, call), refused);
  EXPECT_EQ(host.claims.size(), 2u);
}

}  // namespace
}  // namespace norva::document_tools
