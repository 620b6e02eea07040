// memberclose_place_order against the fake MemberClose over the real connector, with a preview
// gate of the test's own on the session fixture's manual clock and the user's typed answers as
// real chat messages of the session file.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "norva-chat/src/tools/form_widget.hpp"
#include "norva-chat/src/tools/preview_reply.hpp"
#include "norva-closing-tools/src/memberclose_common.hpp"
#include "norva-closing-tools/src/tools.hpp"
#include "norva-closing-tools/tests/closing_fixture.hpp"

namespace norva::closing_tools {
namespace {

using testing::kNotAnswered;
using testing::kNoUnsent;
using testing::model_text;
using testing::run;

constexpr std::string_view kRushSchema = R"({"data":{"name":"Title search","slug":"title-search",
"fields":[{"key":"loan.id","label":"Loan","type":"number","required":true},
{"key":"borrower.name","label":"Borrower","required":true},
{"key":"rush","label":"Rush","type":"boolean"},
{"key":"rush_reason","label":"Why rush","only_if":{"operator":"is_true","key":"rush"}}]}})";

class PlaceOrder : public testing::WriteTest {
 protected:
  PlaceOrder() {
    register_order_form_keys();
    connectors.env.clock.set_now(std::chrono::sys_days{std::chrono::year{2026} / 3 / 1} +
                                 std::chrono::hours{10} + std::chrono::minutes{11} +
                                 std::chrono::seconds{12});
  }

  chat::ToolOutput call(std::string_view arguments) { return run(tool, context(), arguments); }
  chat::ToolOutput confirm() { return call(R"({"confirm":true})"); }
  // A preview of product 42 with the given reference (nothing else given), answered with a yes.
  void previewed(std::string_view reference = "R-1") {
    answer("GET", "/products/42/schema", R"({"data":{"name":"Title search","fields":[]}})");
    const chat::ToolOutput out =
        call(fmt::format(R"({{"product_id":42,"properties":{{}},"reference":"{}"}})", reference));
    ASSERT_TRUE(out.text.starts_with("Order preview:")) << out.text;
    answer_yes();
  }

  chat::ToolHandle tool = make_place_order_on(gate);
};

TEST_F(PlaceOrder, PreviewConfirmAndPlace) {
  answer("GET", "/products/42/schema", std::string(kRushSchema));
  chat::ToolOutput out = call(
      R"({"product_id":"42","confirm":"true","properties":{"loan":{"id":"981"},
          "borrower":{"name":" Ann "},"rush_reason":"x"}})");
  EXPECT_EQ(out.text, "Order preview: Title search, reference 981-title-search. Not placed yet.");
  EXPECT_EQ(model_text(out),
            "PREVIEW \u2014 Title search, reference 981-title-search. Not placed yet.\n"
            "Sandbox credential: this is a test order MemberClose never fulfils.\n"
            "- Loan: 981\n- Borrower: Ann\n"
            "Left out because they don't apply to this order: Why rush.\n" +
                chat::preview_instructions("memberclose_place_order"));
  const json::Value card = testing::widget_data(out);
  EXPECT_EQ(json::to_string(*card.find("fields")),
            R"([{"label":"Your reference","value":"981-title-search"},)"
            R"({"label":"Loan","value":"981"},{"label":"Borrower","value":"Ann"}])");
  EXPECT_EQ(card.find("footnote")->as_string()->view(), "Not placed yet.");
  EXPECT_EQ(targets(),
            (std::vector<std::string>{"GET /products/42/schema",
                                      "GET /orders?system_id=981-title-search&limit=1"}));

  // Not answered yet: refused, and the preview stays.
  EXPECT_EQ(confirm().text, kNotAnswered);
  answer_yes();
  answer("GET", "/orders/7",
         R"({"data":{"id":7,"status":"processing","product":{"name":"Title search"}}})");
  out = call(R"({"confirm":true,"product_id":99,"reference":"other","properties":{"x":1}})");
  // The order says it is not a sandbox one; the sandbox session decides.
  EXPECT_EQ(out.text,
            "Placed Title search: MemberClose order #7, reference 981-title-search (sandbox test "
            "order).");
  EXPECT_EQ(posted(),
            (std::vector<std::string>{
                R"(/orders {"product_id":42,"properties":{"borrower":{"name":"Ann"},)"
                R"("loan":{"id":981}},"status":"processing","system_id":"981-title-search"})"}));
  EXPECT_EQ(targets().back(), "GET /orders/7");
  EXPECT_EQ(model_text(out),
            R"({"order":{"id":7,"product":{"name":"Title search"},"status":"processing"},)"
            R"("sandbox":true})");
  bool stored = false;
  for (const chat::ArtifactEntry& entry : context().find_artifacts()) {
    if (entry.artifact_type != "memberclose-order") continue;
    stored = true;
    EXPECT_EQ(out.further_text, entry.id);  // the answer names the stored copy
    const json::Value record = json::parse(*context().read_artifact_text(entry.id));
    EXPECT_EQ(record.find("messages")->as_u64(), 0u);
    EXPECT_EQ(record.find("documents")->as_u64(), 0u);
    EXPECT_EQ(record.find("reference")->as_string()->view(), "981-title-search");
    EXPECT_EQ(context().read_artifact_refs(entry.id),
              (chat::ArtifactRefs{{"orderId", "7"}, {"status", "processing"}}));
  }
  EXPECT_TRUE(stored);
  OrderRecord expected = read_order_fields(
      json::parse(R"({"id":7,"status":"processing","product":{"name":"Title search"}})"), false);
  expected.messages = 0;
  expected.documents = 0;
  expected.reference = "981-title-search";
  expected.sandbox = true;
  ASSERT_TRUE(out.widget.has_value());
  EXPECT_EQ(*out.widget, render_order_card(expected));

  // Used up: a second confirm is refused and nothing more is posted.
  answer_yes();
  EXPECT_EQ(confirm().text, kNoUnsent);
  EXPECT_EQ(posted().size(), 1u);
}

TEST_F(PlaceOrder, PreviewArguments) {
  chat::ToolOutput out;
  // Accepted product ids are sent as their digits; refused ones still cancel the earlier preview.
  const std::pair<std::string, std::string> accepted[] = {
      {"42", "GET /products/42/schema"},
      {R"(" 42 ")", "GET /products/42/schema"},
      {R"("007")", "GET /products/007/schema"},
  };
  for (const auto& [id, target] : accepted) {
    out = call(R"({"properties":{},"product_id":)" + id + "}");
    EXPECT_EQ(targets()[targets().size() - 2], target) << id;
  }
  // No name: "product {id}"; no loan: "NORVA-" and the host clock's UTC time.
  EXPECT_EQ(out.text,
            "Order preview: product 007, reference NORVA-20260301101112. Not placed yet.");
  for (const std::string id : {R"("4 2")", R"("-1")", "4.5", R"("")"}) {
    EXPECT_EQ(call(R"({"properties":{},"product_id":)" + id + "}").text,
              "Error: give the product_id from memberclose_products.")
        << id;
  }
  EXPECT_EQ(call(R"({"product_id":42,"properties":[1]})").text,
            "Error: give the form's values as `properties`, nested by the form's keys.");
  // The bad calls cancelled the preview quietly: the next one carries no note, the one after does.
  out = call(R"({"product_id":42,"properties":{}})");
  EXPECT_EQ(model_text(out).find(kPreviewCancelledNote), std::string::npos);
  out = call(R"({"product_id":42,"properties":{}})");
  EXPECT_NE(model_text(out).find(std::string("\n") + std::string(kPreviewCancelledNote) + "\n"),
            std::string::npos);

  // The reference: the loan number when there is no loan id, then the product id without a slug.
  answer("GET", "/products/42/schema",
         R"({"data":{"fields":[{"key":"loan.number","type":"number"}]}})");
  out = call(R"({"product_id":42,"properties":{"loan":{"number":981}}})");
  EXPECT_EQ(out.text, "Order preview: product 42, reference 981-42. Not placed yet.");

  // A reference in use.
  answer("GET", "/orders?system_id=R-9&limit=1",
         R"({"data":[{"id":12,"status":"awaiting_documents"}]})");
  EXPECT_EQ(call(R"({"product_id":42,"properties":{},"reference":" R-9 "})").text,
            "Reference R-9 is already used by MemberClose order #12 (awaiting documents). Ask "
            "whether this is that order; if it is a new one, preview again with a different "
            "reference, such as R-9-2.");
}

TEST_F(PlaceOrder, Abilities) {
  // Only another ability listed, and the fresh read fails: the preview goes on.
  fake.set_sign_in_answer(
      R"({"access_token":"t","expires_in":3600,"abilities":["messages:write"]})");
  ASSERT_TRUE(std::holds_alternative<MemberCloseSession>(memberclose_session(context(), false)));
  fake.queue("POST", "/auth/token", connectors::testing::FakeReply{500, R"({"message":"down"})"});
  EXPECT_TRUE(call(R"({"product_id":42,"properties":{}})").text.starts_with("Order preview:"));
  // The fresh read lists it neither: refused, nothing parked.
  EXPECT_EQ(call(R"({"product_id":42,"properties":{}})").text,
            "This MemberClose credential cannot place orders (it lacks the \"orders:write\" "
            "permission). Ask your MemberClose contact to add it.");
  answer_yes();
  EXPECT_EQ(confirm().text, kNoUnsent);
}

TEST_F(PlaceOrder, ProblemsAndCardFootnotes) {
  // From the drawn form: the form again, problems marked; a voice turn or a plain call: text.
  const std::string bad = R"({"product_id":42,"form":"f1a","properties":{"loan":{"id":"many"}}})";
  const std::string text =
      "Not ready to preview \u2014 fix these first (nothing was sent):\n- Loan must be a number "
      "(got \"many\").\n- Borrower is required.";
  answer("GET", "/products/42/schema", std::string(kRushSchema));
  chat::ToolOutput out = call(bad);
  EXPECT_EQ(out.text,
            "The order form needs fixing, so it is drawn again with the problems marked. Nothing "
            "was sent.");
  EXPECT_EQ(model_text(out), text +
                                 "\nAsk the person to fix them on the form and send it again, "
                                 "or to tell you the values here.");
  ASSERT_TRUE(out.widget.has_value());
  EXPECT_EQ(json::to_string(*out.widget->data.find("problems")),
            R"({"borrower__name":"Borrower is required.",)"
            R"("loan__id":"Loan must be a number (got \"many\")."})");
  EXPECT_EQ(json::to_string(*out.widget->data.find("values")), R"({"loan__id":"many"})");
  EXPECT_TRUE(chat::check_form_data(out.widget->data).has_value());

  chat::ChatContext spoken = context();
  spoken.spoken = true;
  answer("GET", "/products/42/schema", std::string(kRushSchema));
  out = run(tool, spoken, bad);
  EXPECT_EQ(out.text, text);
  EXPECT_FALSE(out.widget.has_value());
  answer("GET", "/products/42/schema", std::string(kRushSchema));
  EXPECT_EQ(call(R"({"product_id":42,"properties":{"loan":{"id":"many"}}})").text, text);

  // The card shows the reference and the rows: 12 fit, a 13th is counted in the footnote.
  for (const int rows : {11, 12}) {
    std::string fields;
    std::string values;
    for (int i = 0; i < rows; ++i) {
      fields += fmt::format(R"({}{{"key":"f{:02}"}})", i ? "," : "", i);
      values += fmt::format(R"({}"f{:02}":"v")", i ? "," : "", i);
    }
    answer("GET", "/products/42/schema", R"({"data":{"fields":[)" + fields + "]}}");
    out = call(R"({"product_id":42,"reference":"R","properties":{)" + values + "}}");
    EXPECT_EQ(testing::widget_data(out).find("footnote")->as_string()->str(),
              rows == 11 ? "Not placed yet."
                         : "Not placed yet. 1 more field(s) are listed in the reply.");
  }
}

TEST_F(PlaceOrder, PlacingOutcomes) {
  const connectors::testing::FakeReply dropped{200, "", true};
  // The connection drops after the request; the order with the reference is found.
  previewed();
  fake.queue("POST", "/orders", dropped);
  answer("GET", "/orders?system_id=R-1&limit=1", R"({"data":[{"id":9,"status":"processing"}]})");
  answer("GET", "/orders/9", R"({"data":{"id":9,"status":"processing","sandbox":true}})");
  chat::ToolOutput out = confirm();
  EXPECT_EQ(out.text,
            "Placed Title search: MemberClose order #9, reference R-1 (sandbox test order).");

  // ... none has the reference yet.
  previewed();
  fake.queue("POST", "/orders", dropped);
  out = confirm();
  EXPECT_TRUE(
      out.text.starts_with("MemberClose did not confirm the order, and no order with "
                           "reference R-1 exists yet, so it was most likely not placed. "
                           "Check again in a minute before previewing it again. (Error: "))
      << out.text;
  EXPECT_NE(out.text.find(document_tools::kOutcomeUnknownMarker), std::string::npos);

  // ... and the check fails as well.
  previewed();
  fake.queue("POST", "/orders", dropped);
  fail("GET", "/orders?system_id=R-1&limit=1");
  out = confirm();
  EXPECT_TRUE(
      out.text.starts_with("MemberClose did not confirm the order, and the check for "
                           "reference R-1 failed too, so it is unknown whether it was "
                           "placed. Look it up before trying again. (Error: "))
      << out.text;
  EXPECT_NE(out.text.find("; Error: "), std::string::npos) << out.text;

  // A known failure: not placed, and the preview is used up.
  previewed();
  fake.queue("POST", "/orders",
             connectors::testing::FakeReply{409, R"({"message":"system_id already used"})"});
  out = confirm();
  EXPECT_TRUE(out.text.starts_with("The order was not placed. Error: ")) << out.text;
  EXPECT_TRUE(out.text.ends_with("\nFix it and preview again.")) << out.text;
  answer_yes();
  EXPECT_EQ(confirm().text, kNoUnsent);
  EXPECT_EQ(posted().size(), 4u);
}

TEST_F(PlaceOrder, PreviewLivesHalfAnHour) {
  previewed();
  env.advance(std::chrono::seconds{1801});
  EXPECT_EQ(confirm().text, kNoUnsent);
  previewed();
  env.advance(std::chrono::seconds{1800});
  EXPECT_TRUE(confirm().text.starts_with("Placed Title search: MemberClose order #"));
  EXPECT_EQ(posted().size(), 1u);
}

}  // namespace
}  // namespace norva::closing_tools
