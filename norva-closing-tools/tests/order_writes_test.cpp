// memberclose_send_message and memberclose_raise_dispute against the fake MemberClose, with a
// preview gate of the test's own and the user's typed answers as chat messages of the session.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "norva-chat/src/tools/preview_reply.hpp"
#include "norva-closing-tools/src/memberclose_common.hpp"
#include "norva-closing-tools/src/tools.hpp"
#include "norva-closing-tools/tests/closing_fixture.hpp"

namespace norva::closing_tools {
namespace {

using testing::kNoUnsent;
using testing::model_text;
using testing::run;

// Fixture for the three write tools. GoogleTest builds a new instance for each test, so no parked
// preview carries over from one test to the next.
class OrderWrites : public testing::WriteTest {
 protected:
  // A credential whose session lists no abilities: every preview passes the check.
  OrderWrites() { fake.set_sign_in_answer(R"({"access_token":"t","expires_in":3600})"); }

  chat::ToolOutput call(const chat::ToolHandle& tool, std::string_view arguments) {
    return run(tool, context(), arguments);
  }

  // All three tools are built on the same gate, which holds one parked preview between them: a
  // preview from one tool replaces the one another tool left.
  chat::ToolHandle message = make_send_message_on(gate);
  chat::ToolHandle dispute = make_raise_dispute_on(gate);
  chat::ToolHandle order = make_place_order_on(gate);
};

// Walks a message from preview to post. The content is trimmed, a blank subject counts as none,
// and only a JSON true marks the message urgent, so the text "true" shows as No on the card.
TEST_F(OrderWrites, MessagePreviewAndSend) {
  // Blank subject and urgent as text: neither is sent.
  chat::ToolOutput out =
      call(message, R"({"order_id":"#1042","content":"  Keys are at the desk.  ","subject":"  ",
                   "urgent":"true"})");
  EXPECT_EQ(out.text, "Message preview for order #1042. Not sent yet.");
  EXPECT_EQ(model_text(out),
            "PREVIEW \u2014 message on MemberClose order #1042. Not sent yet.\nMessage:\nKeys are "
            "at the desk.\n" +
                chat::preview_instructions("memberclose_send_message"));
  EXPECT_EQ(testing::widget_data(out), chat::preview_reply("Message preview", "Order #1042",
                                                           {{"Subject", "None"}, {"Urgent", "No"}},
                                                           "Message", {"Keys are at the desk."})
                                           .data);
  EXPECT_TRUE(fake.calls().empty());

  // A second preview cancels the first; the confirm sends the parked one, not its own arguments.
  out = call(message, R"({"order_id":1042,"content":"Second","subject":" Keys ","urgent":true})");
  // The order number may also come as a JSON number, the subject loses its outer blanks, and the
  // note about the cancelled preview stands before the instructions.
  EXPECT_EQ(model_text(out),
            "PREVIEW \u2014 message on MemberClose order #1042. Not sent yet.\nSubject: "
            "Keys\nMarked urgent.\nMessage:\nSecond\n" +
                std::string(kPreviewCancelledNote) + "\n" +
                chat::preview_instructions("memberclose_send_message"));
  answer_yes();
  out = call(message, R"({"confirm":true,"order_id":"9","content":"Other"})");
  EXPECT_EQ(out.text, "Sent on MemberClose order #1042:\nSecond");
  EXPECT_EQ(posted(),
            (std::vector<std::string>{
                R"(/orders/1042/messages {"content":"Second","subject":"Keys","urgent":true})"}));
  // A new yes does not bring back a preview that a confirm has used up.
  answer_yes();
  EXPECT_EQ(call(message, R"({"confirm":true})").text, kNoUnsent);

  // Each call fails on one check: nothing is left of # once the sign is stripped, 12-3 is not all
  // digits, and the last content is blank after trimming.
  for (const std::string_view bad :
       {R"({"order_id":"#","content":"x"})", R"({"order_id":"12-3","content":"x"})",
        R"({"order_id":"1042","content":"   "})"}) {
    EXPECT_EQ(call(message, bad).text, "Error: give the order number and the message content.")
        << bad;
  }

  // Outcomes after the confirm.
  const auto send_with = [&](connectors::testing::FakeReply reply) {
    // Each confirm uses up its preview, so every outcome needs a preview and a yes of its own. The
    // reply is queued for the POST that the confirm makes.
    call(message, R"({"order_id":"5","content":"Hi"})");
    answer_yes();
    fake.queue("POST", "/orders/5/messages", std::move(reply));
    return call(message, R"({"confirm":true})").text;
  };
  // The third member makes the connection drop after the request, so MemberClose may have the
  // message. The text must send the reader to the thread first, as a blind retry could post it
  // twice.
  std::string text = send_with({200, "", true});
  EXPECT_TRUE(
      text.starts_with("MemberClose did not confirm the message, so it may or may not be "
                       "on order #5. Read the thread with memberclose_get_order before "
                       "sending it again. (Error: "))
      << text;
  // A 422 is an answer: MemberClose refused the message, so the text can say plainly that it was
  // not sent.
  text = send_with({422, R"({"message":"closed order"})"});
  EXPECT_TRUE(text.starts_with("The message was not sent. Error: ")) << text;
}

TEST_F(OrderWrites, DisputesAndCancelledPreviews) {
  // A message preview after an order preview cancels the order preview.
  answer("GET", "/products/42/schema", R"({"data":{"fields":[]}})");
  // ASSERT rather than EXPECT, because the refusal below would also appear if no order preview had
  // been parked at all.
  ASSERT_TRUE(call(order, R"({"product_id":42,"properties":{},"reference":"R"})")
                  .text.starts_with("Order preview:"));
  ASSERT_EQ(call(message, R"({"order_id":"7","content":"Hello"})").text,
            "Message preview for order #7. Not sent yet.");
  answer_yes();
  EXPECT_EQ(call(order, R"({"confirm":true})").text, kNoUnsent);

  // A dispute without details: the error, and the message preview is gone as well.
  EXPECT_EQ(call(dispute, R"({"order_id":"7","reason":"Wrong fee"})").text,
            "Error: give the order number, a reason and the details.");
  answer_yes();
  EXPECT_EQ(call(message, R"({"confirm":true})").text, kNoUnsent);

  // Both # signs are stripped and the reason is trimmed, while the line break in the details is
  // kept; the card below turns it into two lines.
  chat::ToolOutput out = call(
      dispute, R"({"order_id":"##1042","reason":" Wrong fee ","details":"Line one\nLine two"})");
  EXPECT_EQ(out.text, "Dispute preview for order #1042. Not raised yet.");
  EXPECT_EQ(model_text(out),
            "PREVIEW \u2014 dispute on MemberClose order #1042. Not raised yet.\nReason: Wrong "
            "fee\nDetails: Line one\nLine two\n" +
                chat::preview_instructions("memberclose_raise_dispute"));
  EXPECT_EQ(testing::widget_data(out),
            chat::preview_reply("Dispute preview", "Order #1042", {{"Reason", "Wrong fee"}},
                                "Details", {"Line one", "Line two"})
                .data);
  answer_yes();
  fake.queue("POST", "/orders/1042/disputes",
             connectors::testing::FakeReply{201, R"({"data":{"status":"open"}})"});
  out = call(dispute, R"({"confirm":true,"order_id":"1","reason":"x","details":"y"})");
  EXPECT_EQ(out.text, "Raised dispute  on MemberClose order #1042: Wrong fee.");
  // A dispute's values go under properties, whereas a message's stand at the top of its body. The
  // confirm's own order 1, x and y appear nowhere.
  EXPECT_EQ(posted(), (std::vector<std::string>{
                          R"(/orders/1042/disputes {"properties":{"details":"Line one\nLine two",)"
                          R"("reason":"Wrong fee"}})"}));
  EXPECT_EQ(posted().size(), 1u);
}

// Abilities are checked per tool, already at the preview: messages:write lets the message through,
// and the missing disputes:write stops the dispute.
TEST_F(OrderWrites, AbilitiesPerWrite) {
  fake.set_sign_in_answer(
      R"({"access_token":"t","expires_in":3600,"abilities":["orders:write","messages:write"]})");
  EXPECT_EQ(call(message, R"({"order_id":"7","content":"Hello"})").text,
            "Message preview for order #7. Not sent yet.");
  EXPECT_EQ(call(dispute, R"({"order_id":"7","reason":"a","details":"b"})").text,
            "This MemberClose credential cannot raise disputes (it lacks the \"disputes:write\" "
            "permission). Ask your MemberClose contact to add it.");
}

}  // namespace
}  // namespace norva::closing_tools
