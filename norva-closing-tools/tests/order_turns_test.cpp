// One order's road through whole chat turns: the chat service's turn runner over the kit's own
// host on a real workspace, its model the fake provider scripted to call the closing tools, the
// fake MemberClose on 127.0.0.1. The MemberClose settings come from their environment variables,
// the stand-ins for Connected Systems values on a machine without a keychain service.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-chat-service/src/agents/tool_set.hpp"
#include "norva-chat-service/src/conversation_views.hpp"
#include "norva-chat-service/src/turn_runner.hpp"
#include "norva-chat-service/tests/agents_fixture.hpp"
#include "norva-chat-service/tests/tool_turn.hpp"
#include "norva-chat/src/event.hpp"
#include "norva-chat/src/tools/form_widget.hpp"
#include "norva-chat/src/tools/preview_gate.hpp"
#include "norva-chat/src/tools/preview_reply.hpp"
#include "norva-closing-tools/src/memberclose_common.hpp"
#include "norva-closing-tools/src/tools.hpp"
#include "norva-connectors/src/closing/memberclose/client.hpp"
#include "norva-connectors/testing/fake_memberclose.hpp"
#include "norva-inference/testing/fake_provider.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebook-file/src/db.hpp"

namespace norva::closing_tools {
namespace {

constexpr std::string_view kSchema = R"({"data":{"name":"Title search","slug":"title-search",
"fields":[{"key":"loan.id","label":"Loan","type":"number","required":true},
{"key":"borrower.name","label":"Borrower","required":true}]}})";

using chat_service::testing::ScriptedCall;

// What one tool call gave: the result's content as the model received it (JSON text), and the
// widget the turn showed.
struct CallResult {
  std::string content;
  std::optional<chat::ChatWidget> widget;
};

class OrderTurns : public chat_service::testing::AgentsTest {
 protected:
  OrderTurns() {
    use_fake_anthropic(model.base_url());
    add_agent("general-assistant", "You help with closings.");
    static const std::array<chat::ToolList, 1> kTables = {closing_tools()};
    chat_service::set_kit_tool_maker(*kit, chat::table_tool_maker(kTables));
    register_order_form_keys();
    auto session = create_chat_session(session_id, "2026-03-01T00:00:00.000Z");
    connectors::memberclose_forget_sessions(fake.base_url());
    ::setenv("MEMBERCLOSE_BASE_URL", fake.base_url().c_str(), 1);
    ::setenv("MEMBERCLOSE_CLIENT_ID", "client-1", 1);
    ::setenv("MEMBERCLOSE_CLIENT_SECRET", "secret-1", 1);
    chat.notebook_id = session_id;
    chat.host = host.get();
    // The preview gate is the process's: no earlier test's preview of this chat stays.
    chat::drop_pending_preview(chat, "memberclose");
  }
  ~OrderTurns() override {
    for (const char* name :
         {"MEMBERCLOSE_BASE_URL", "MEMBERCLOSE_CLIENT_ID", "MEMBERCLOSE_CLIENT_SECRET"}) {
      ::unsetenv(name);
    }
    chat_service::set_order_card_renderer({});
  }

  // Runs one turn of the user's `text` whose model makes `calls` one after another and then
  // answers "Done."; gives each call's result.
  std::vector<CallResult> turn(std::string_view text, const std::vector<ScriptedCall>& calls) {
    std::vector<CallResult> results;
    for (chat_service::testing::ScriptedCallResult& call :
         chat_service::testing::run_scripted_tool_turn(model, *kit, session_id, "general-assistant",
                                                       text, calls)) {
      results.push_back({json::to_string(call.content), std::move(call.widget)});
    }
    return results;
  }

  // The text of a result's first block (or the result itself when it is a text).
  static std::string first_text(const CallResult& result) {
    const json::Value content = json::parse(result.content);
    if (const json::String* text = content.as_string()) return std::string(text->view());
    return std::string((*content.as_array())[0].find("text")->as_string()->view());
  }

  std::vector<std::string> posted() const {
    std::vector<std::string> out;
    for (const auto& request : fake.calls()) {
      if (request.method == "POST") out.push_back(request.target + " " + request.body);
    }
    return out;
  }

  inference::testing::FakeProviderServer model;
  connectors::testing::FakeMemberClose fake;
  std::string session_id = "7a1c2e3d-4b5f-4a6b-8c7d-9e0f1a2b3c4d";
  std::shared_ptr<chat::ChatHost> host = chat_host::make_kit_host(kit, nullptr, nullptr);
  chat::ChatContext chat;
};

TEST_F(OrderTurns, FromTheDrawnFormToThePlacedOrderAndItsCard) {
  // The form: drawn, and a widget the form check passes.
  fake.queue("GET", "/products/42/schema", {200, std::string(kSchema)});
  std::vector<CallResult> results =
      turn("Order a title search for loan 981",
           {{"memberclose_products", R"({"product":"42","form":true})"}});
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results[0].widget.has_value());
  EXPECT_EQ(results[0].widget->primitive, "form");
  EXPECT_TRUE(chat::check_form_data(results[0].widget->data).has_value());

  // The submission: the scripted place_order call previews; a confirm in the same turn waits for
  // the user's own answer. Only reads reached MemberClose.
  fake.queue("GET", "/products/42/schema", {200, std::string(kSchema)});
  const std::string input = R"({"product_id":"42","form":true,"properties":{"loan":{"id":"981"},)"
                            R"("borrower":{"name":"Ann Lee"}}})";
  results = turn(
      "Order this.\n{\"tool\":\"memberclose_place_order\",\"input\":" + input + "}",
      {{"memberclose_place_order", input}, {"memberclose_place_order", R"({"confirm":true})"}});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(first_text(results[0]),
            "Order preview: Title search, reference 981-title-search. Not placed yet.");
  ASSERT_TRUE(results[0].widget.has_value());
  EXPECT_EQ(results[0].widget->primitive, "record-card");
  EXPECT_EQ(first_text(results[1]), chat::closing_service_refusal(chat::PreviewRefusal{
                                        chat::PreviewRefusal::Kind::NotAnswered, {}}));
  EXPECT_TRUE(posted().empty());

  // The typed yes: the order is created once with the previewed request, read back and stored.
  fake.queue("GET", "/orders/7",
             {200, R"({"data":{"id":7,"status":"processing","reference":"981-title-search",)"
                   R"("product":{"name":"Title search"}}})"});
  results = turn("Yes, place it.", {{"memberclose_place_order", R"({"confirm":true})"}});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(first_text(results[0]),
            "Placed Title search: MemberClose order #7, reference 981-title-search (sandbox test "
            "order).");
  EXPECT_EQ(posted(),
            (std::vector<std::string>{
                R"(/orders {"product_id":42,"properties":{"borrower":{"name":"Ann Lee"},)"
                R"("loan":{"id":981}},"status":"processing","system_id":"981-title-search"})"}));
  ASSERT_TRUE(results[0].widget.has_value());
  const chat::ChatWidget placed_card = *results[0].widget;

  // Nothing is left to confirm.
  results = turn("Place it again", {{"memberclose_place_order", R"({"confirm":true})"}});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(first_text(results[0]), chat::closing_service_refusal(chat::PreviewRefusal{
                                        chat::PreviewRefusal::Kind::NoPendingPreview, {}}));
  EXPECT_EQ(posted().size(), 1u);

  // The stored order is drawn again as the card the turn showed.
  chat_service::set_order_card_renderer(
      [](const OrderRecord& order) -> std::optional<chat::ChatWidget> {
        return render_order_card(order);
      });
  const std::vector<chat_service::WidgetRef> views =
      chat_service::conversation_views(*kit, session_id, std::nullopt);
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].artifact_type, "memberclose-order");
  EXPECT_EQ(views[0].widget, placed_card);
}

}  // namespace
}  // namespace norva::closing_tools
