// memberclose_find_orders and memberclose_get_order against the fake MemberClose, with the chat's
// artifacts in a real session file, and the connection layer's failure texts.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "norva-chat-service/src/record_cards.hpp"
#include "norva-chat/src/tools/form_widget.hpp"
#include "norva-closing-tools/src/memberclose_common.hpp"
#include "norva-closing-tools/src/tools.hpp"
#include "norva-closing-tools/tests/closing_fixture.hpp"
#include "norva-connectors/src/spec/error.hpp"

namespace norva::closing_tools {
namespace {

using testing::ClosingTest;
using testing::model_text;
using testing::run;
using testing::widget_data;

// A page of `count` orders numbered from `first`, changed one minute apart, with a cursor.
std::string page(int first, int count, std::string_view cursor) {
  // Change times rise with the numbers: order 75 gets 01:15, as 75 / 60 is 1 and 75 % 60 is 15.
  // The hours would wrap from 1440 on; the largest number used here is 999, at 16:39, so a higher
  // number is a later change.
  json::Value::Array orders;
  for (int i = first; i < first + count; ++i) {
    orders.push_back(json::parse(
        fmt::format(R"({{"id":{},"status":"pending","updated_at":"2025-01-01T{:02}:{:02}:00Z"}})",
                    i, (i / 60) % 24, i % 60)));
  }
  json::Value body = json::Value::object();
  body["data"] = json::Value(std::move(orders));
  if (!cursor.empty()) body["next_cursor"] = cursor;
  return json::to_string(body);
}

// An error that is not_configured, at the top or nested inside another, gives the fixed set-up
// text. The other chain here is joined from the outside in, with colons, after "Error: ".
TEST(MemberCloseConnection, FailureTexts) {
  const connectors::ConnectorError missing =
      connectors::ConnectorError::not_configured("MemberClose", "MemberClose base URL is missing");
  EXPECT_EQ(memberclose_failure_text(missing), kNotSetUpText);
  try {
    try {
      throw connectors::ConnectorError::not_configured("MemberClose", "no id");
    } catch (...) {
      // throw_with_nested stores the exception being handled, so it must run inside the catch. The
      // outer error is a plain MessageError, and only a walk into the nested one can find that
      // MemberClose is not set up.
      std::throw_with_nested(connectors::MessageError("outer"));
    }
  } catch (const std::exception& wrapped) {
    EXPECT_EQ(memberclose_failure_text(wrapped), kNotSetUpText);
  }
  using connectors::MessageError;
  const MessageError two("first", std::make_exception_ptr(MessageError(
                                      "second", std::make_exception_ptr(MessageError("third")))));
  EXPECT_EQ(memberclose_failure_text(two), "Error: first: second: third");
}

class ReadTools : public ClosingTest {
 protected:
  chat::ToolHandle find = make_find_orders({});
  chat::ToolHandle get = make_get_order({});
};

TEST_F(ReadTools, NotSetUpWithOnlyTheBaseUrlMissing) {
  connectors.settings.erase("memberclose_base_url");
  EXPECT_EQ(run(find, context(), "{}").text, kNotSetUpText);
  EXPECT_EQ(run(get, context(), R"({"order":"7"})").text, kNotSetUpText);
}

// MemberClose's pages come oldest change first, so the tool must read to the end before it can
// pick the newest.
TEST_F(ReadTools, FindOrdersPagesToTheEndAndSortsByInstant) {
  answer("GET", "/orders?limit=100", page(1, 100, "c1"));
  answer("GET", "/orders?since=c1&limit=100",
         R"({"data":[{"id":"a","updated_at":"2025-03-05T23:30:00-05:00","product":"title_search"},
                     {"id":"b","updated_at":"2025-03-06T02:00:00Z"},
                     {"id":"a","updated_at":"2020-01-01T00:00:00Z"},
                     {"updated_at":"2025-03-06T01:00:00Z"},{"status":"x"}],"next_cursor":"c1"})");
  // The second page repeats the cursor it was asked with, c1, and that ends the paging; following
  // it again would never finish. The time of a, 23:30 at -05:00, is 04:30 UTC on 6 March and so
  // later than b's 02:00, although its text sorts first.
  const chat::ToolOutput out = run(find, context(), R"({"limit":2})");
  EXPECT_EQ(targets(),
            (std::vector<std::string>{"GET /orders?limit=100", "GET /orders?since=c1&limit=100"}));
  EXPECT_EQ(out.text, "2 MemberClose order(s), newest change first.");
  const std::string text = model_text(out);
  // One nameless order, one "a" (the later): 100 + a + b + one nameless.
  EXPECT_TRUE(text.starts_with(
      R"({"orders":[{"address":null,"created_at":null,"delivered_at":null,"id":"a","loan":null,)"
      R"("product":"title_search","reference":null,"status":null,)"
      R"("updated_at":"2025-03-05T23:30:00-05:00"},{"address":null,"created_at":null,)"
      R"("delivered_at":null,"id":"b",)"))
      << text;
  // The total counts distinct orders before the limit of 2 is applied. The two entries without an
  // id fold into one and the second a into the first, so the five entries of the last page add
  // three.
  EXPECT_NE(text.find(R"("sandbox":true,"total_found":103})"), std::string::npos) << text;
  EXPECT_EQ(text.find("more than 1000"), std::string::npos);
  const std::string card = json::to_string(widget_data(out));
  EXPECT_NE(card.find("All orders \u00b7 2 of 103"), std::string::npos) << card;
  EXPECT_NE(card.find(R"("footnote":"Sandbox orders: for testing only.")"), std::string::npos);
}

// Every page is full and carries a fresh cursor, so only the cap of ten requests ends the loop.
// The tenth page offers c10, which is not followed.
TEST_F(ReadTools, FindOrdersStopsAfterTenFullPages) {
  for (int p = 0; p < 10; ++p) {
    const std::string since = p == 0 ? "" : fmt::format("since=c{}&", p);
    answer("GET", fmt::format("/orders?{}status=pending&limit=100", since),
           page(p * 100, 100, fmt::format("c{}", p + 1)));
  }
  // The limit comes as text here and is not taken as a number, so the default of 10 applies.
  chat::ToolOutput out = run(find, context(), R"({"status":"pending","limit":"5"})");
  EXPECT_EQ(targets().size(), 10u);
  EXPECT_TRUE(model_text(out).ends_with(
      "\n\nMemberClose has more than 1000 matching changes; narrow by status or reference to see "
      "the newest."));
  EXPECT_EQ(out.text, "10 MemberClose order(s), newest change first.");

  fake.set_sign_in_answer(R"({"access_token":"t","expires_in":3600})");
  for (int p = 0; p < 10; ++p) {
    const std::string since = p == 0 ? "" : fmt::format("since=c{}&", p);
    // The paths hold no search words: MemberClose is asked for all changes, and the tool matches
    // the text itself on what it read.
    answer("GET", fmt::format("/orders?{}limit=100", since),
           page(p * 100, 100, fmt::format("c{}", p + 1)));
  }
  out = run(find, context(), R"({"search":"nowhere"})");
  // With pages left unread, an empty result proves little, so the text must say that the order may
  // still exist.
  EXPECT_EQ(out.text,
            "No MemberClose orders found (matching \"nowhere\") among the oldest 1000 changes; "
            "MemberClose has more, so it may still exist. Ask for its reference or status to "
            "look further.");
}

TEST_F(ReadTools, FindOrdersFiltersAndLimits) {
  const std::string orders =
      R"({"data":[{"id":1,"address":"12 Main St","properties":{"borrower":{"last_name":"Smith"}}},
                  {"id":2,"address":"12 Oak St","properties":{"borrower":{"last_name":"Smith"}}}]})";
  answer("GET", "/orders?limit=100", orders);
  // The search is split at blanks and compared without regard to case, and every word must occur
  // somewhere in the order. Both orders hold smith and 12, but only the first has main; the words
  // may come from the address or from the nested borrower.
  chat::ToolOutput out = run(find, context(), R"({"search":"SMITH 12  main"})");
  EXPECT_NE(model_text(out).find(R"("total_found":1)"), std::string::npos);
  // The card shows the search in lower case with its double blank kept. The needle has backslashes
  // because the card is compared as JSON text.
  EXPECT_NE(json::to_string(widget_data(out)).find("Matching \\\"smith 12  main\\\" \u00b7 1 of 1"),
            std::string::npos)
      << json::to_string(widget_data(out));

  EXPECT_EQ(run(find, context(), R"({"status":"complete","reference":"981"})").text,
            "No MemberClose orders found (status: complete).");
  EXPECT_EQ(targets().back(), "GET /orders?status=complete&system_id=981&limit=100");

  // Whole numbers are clamped to 1..25, so 0 gives 1 and 26 gives 25. A fraction, a negative
  // number and a quoted number are not accepted as limits and fall back to 10.
  const std::pair<std::string_view, size_t> limits[] = {
      {"0", 1}, {"26", 25}, {"2.5", 10}, {"-3", 10}, {"\"5\"", 10}};
  for (const auto& [limit, shown] : limits) {
    answer("GET", "/orders?limit=100", page(0, 57, ""));
    out = run(find, context(), fmt::format(R"({{"limit":{}}})", limit));
    EXPECT_EQ(out.text, fmt::format("{} MemberClose order(s), newest change first.", shown))
        << limit;
    // The card shows at most ten orders whatever the limit is: for limit 26 the reply counts 25
    // and the card says 10 of 57.
    EXPECT_NE(json::to_string(widget_data(out))
                  .find(fmt::format("All orders \u00b7 {} of 57", std::min<size_t>(shown, 10))),
              std::string::npos);
  }
}

TEST_F(ReadTools, FindOrdersFailuresAndTheSessionRead) {
  answer("GET", "/orders?limit=100", page(0, 100, "c1"));
  answer("GET", "/orders?since=c1&limit=100", page(100, 100, "c2"));
  fail("GET", "/orders?since=c2&limit=100", 400);
  // Two good pages do not save the call. The 200 orders read so far would be the oldest ones and
  // could pass for the newest, so the answer is an error.
  const std::string failed = run(find, context(), "{}").text;
  EXPECT_TRUE(failed.starts_with("Error: ")) << failed;

  // A failed session read: the shown orders say whether they are sandbox orders.
  answer("GET", "/orders?limit=100", R"({"data":[{"id":1,"sandbox":true},{"id":2}]})");
  // One call beyond those made so far: settings start to fail only when the listing request has
  // been recorded, so the listing succeeds and the session read after it fails.
  const size_t listed = fake.calls().size() + 1;
  switchable.fail_settings = [&] { return fake.calls().size() >= listed; };
  chat::ToolOutput out = run(find, context(), "{}");
  EXPECT_NE(model_text(out).find(R"("sandbox":true,"total_found":2})"), std::string::npos)
      << model_text(out);
  EXPECT_NE(json::to_string(widget_data(out)).find("Sandbox orders: for testing only."),
            std::string::npos);
  answer("GET", "/orders?limit=100", R"({"data":[{"id":2}]})");
  // The count is taken again, as the fake's calls have grown. With no shown order marked sandbox,
  // the flag comes out false; above, one marked order out of two was enough.
  const size_t listed_again = fake.calls().size() + 1;
  switchable.fail_settings = [&] { return fake.calls().size() >= listed_again; };
  out = run(find, context(), "{}");
  EXPECT_NE(model_text(out).find(R"("sandbox":false,"total_found":1})"), std::string::npos);
}

TEST_F(ReadTools, GetOrderByNumberOrReference) {
  answer("GET", "/orders/1042",
         R"({"data":{"id":1042,"status":"awaiting_documents","product":"title-search",
             "updated_at":"2025-03-05T10:00:00Z"}})");
  // The direction is matched by its exact text: incoming is a message sent from Norva, while
  // Incoming with a capital gets the neutral title "Message on the order".
  answer("GET", "/orders/1042/messages",
         R"({"data":[{"direction":"incoming","urgent":true,"subject":"Keys","content":")" +
             std::string(300, 'x') +
             R"(","created_at":"2025-03-01T10:00:00Z"},
                     {"direction":"Incoming","content":"hi","created_at":"2025-03-02T10:00:00Z"}]})");
  answer("GET", "/orders/1042/documents",
         R"({"data":[{"direction":"outgoing","filename":"deed.pdf",
             "document_type":"closing_disclosure","created_at":"2025-03-03T10:00:00Z"}]})");
  // A list that cannot be read does not fail the call. It comes back empty, and the reply and the
  // card each say so, as an empty list alone would read as no disputes.
  fail("GET", "/orders/1042/disputes");
  answer("GET", "/orders/1042/signings",
         R"({"data":[{"status":"scheduled","properties":{"date":"2024-05-01"},"address":"1 Elm",
             "created_at":"2024-04-01T00:00:00Z"}]})");
  const chat::ToolOutput out = run(get, context(), R"({"order":"#1042"})");
  EXPECT_EQ(out.text, "MemberClose order #1042: awaiting documents.");
  const std::string text = model_text(out);
  EXPECT_NE(text.find(R"("disputes":[],)"), std::string::npos);
  EXPECT_NE(text.find("}\n\nThis credential could not read the order's disputes.\n\n"),
            std::string::npos)
      << text;
  const std::string card = json::to_string(widget_data(out));
  for (std::string part :
       {std::string(R"("title":"Title search")"),
        std::string("Urgent \u00b7 Message sent from Norva"), std::string("Message on the order"),
        std::string("deed.pdf \u00b7 Closing disclosure"), std::string("2024-05-01 \u00b7 1 Elm"),
        std::string("could not read its disputes")}) {
    EXPECT_NE(card.find(part), std::string::npos) << part << " in " << card;
  }
  // Newest first: the document, then the two messages, then the signing.
  EXPECT_LT(card.find("Document from MemberClose"), card.find("Message on the order"));
  EXPECT_LT(card.find("Message on the order"), card.find("Urgent"));
  EXPECT_LT(card.find("Urgent"), card.find("Signing"));

  // The stored order.
  bool stored = false;
  for (const chat::ArtifactEntry& entry : context().find_artifacts()) {
    if (entry.artifact_type != "memberclose-order") continue;
    stored = true;
    EXPECT_EQ(out.further_text, entry.id);  // the answer names the stored copy
    const json::Value record = json::parse(*context().read_artifact_text(entry.id));
    EXPECT_EQ(record.find("id")->as_string()->view(), "1042");
    EXPECT_EQ(record.find("documents")->as_u64(), 1u);
    EXPECT_TRUE(record.find("messages")->as_u64() == 2u);
    // Index 2 follows from the order by time: the document of 3 March, the message of 2 March,
    // then this one of 1 March. Its detail is the subject, a colon and the 300 characters of
    // content cut to 120.
    const json::Value& urgent = (*record.find("activity")->as_array())[2];
    EXPECT_EQ(urgent.find("detail")->as_string()->view(), "Keys: " + std::string(120, 'x'));
    // The chat service draws a stored order through a renderer it is handed. The card rebuilt from
    // the stored text has to equal the live one, so whatever the card shows must survive in the
    // record.
    chat_service::set_order_card_renderer(
        [](const OrderRecord& order) -> std::optional<chat::ChatWidget> {
          return render_order_card(order);
        });
    const std::optional<chat::ChatWidget> drawn =
        chat_service::record_artifact_card("memberclose-order", entry.mime_type,
                                           *context().read_artifact_text(entry.id), std::nullopt);
    // Taken out before the ASSERT below, which returns from the test at once on failure and would
    // leave the renderer set for later tests.
    chat_service::set_order_card_renderer({});
    ASSERT_TRUE(drawn.has_value());
    EXPECT_EQ(drawn->data, widget_data(out));
    EXPECT_EQ(context().read_artifact_refs(entry.id),
              (chat::ArtifactRefs{{"orderId", "1042"}, {"status", "awaiting_documents"}}));
  }
  EXPECT_TRUE(stored);

  // 1042 as a number asks for the same order; a null answer goes on to the reference.
  answer("GET", "/orders/1042", "null", 404);
  EXPECT_EQ(run(get, context(), R"({"order":1042})").text,
            "No MemberClose order matches 1042 for this credential, by order number or reference.");
  EXPECT_EQ(targets().back(), "GET /orders?system_id=1042&limit=1");

  answer("GET", "/orders?system_id=ABC-1&limit=1",
         R"({"data":[{"id":5,"status":"complete","system_id":"ABC-1"}]})");
  // Remembers where this call's requests start, because the reads of the order's lists follow the
  // search and back() would show one of them. The search comes first, as a text that is not digits
  // is not tried as an order number.
  const size_t before = targets().size();
  EXPECT_EQ(run(get, context(), R"({"order":"ABC-1"})").text, "MemberClose order #5: complete.");
  EXPECT_EQ(targets()[before], "GET /orders?system_id=ABC-1&limit=1");
  EXPECT_EQ(run(get, context(), R"({"order":"  "})").text,
            "Error: give an order number or your reference number.");
}

TEST_F(ReadTools, GetOrderKeepsTheTenNewestAndSurvivesAFailedSave) {
  std::string messages = R"({"data":[)";
  // Thirteen dated messages, m0 on 1 March to m12 on 13 March, and one without a time, which sorts
  // as the oldest. The ten newest are therefore m12 down to m3.
  for (int i = 0; i < 14; ++i) {
    if (i > 0) messages += ",";
    messages += i == 13
                    ? R"({"content":"no time"})"
                    : fmt::format(R"({{"content":"m{}","created_at":"2025-03-{:02}T00:00:00Z"}})",
                                  i, i + 1);
  }
  messages += "]}";
  answer("GET", "/orders/9", R"({"data":{"id":9,"status":"pending"}})");
  answer("GET", "/orders/9/messages", messages);
  // Storing the copy is an extra: when it fails, the answer and the card still come, but
  // further_text stays empty, since there is no artifact to name.
  host.fail_saves = true;
  const chat::ToolOutput out = run(get, context(), R"({"order":"9"})");
  EXPECT_EQ(out.text, "MemberClose order #9: pending.");
  const json::Value card = widget_data(out);
  const std::string text = json::to_string(card);
  EXPECT_NE(text.find("m12"), std::string::npos);
  EXPECT_NE(text.find("m3\""), std::string::npos);
  EXPECT_EQ(text.find("m2\""), std::string::npos) << text;
  EXPECT_EQ(text.find("no time"), std::string::npos);
  EXPECT_EQ(out.further_text, std::nullopt);
  for (const chat::ArtifactEntry& entry : context().find_artifacts()) {
    EXPECT_NE(entry.artifact_type, "memberclose-order");
  }
}

}  // namespace
}  // namespace norva::closing_tools

namespace norva::closing_tools {
namespace {

class ProductsTool : public ClosingTest {
 protected:
  chat::ToolHandle products = make_products({});

  // Reads each block as text. std::get throws on any other kind of block, which fails the test
  // instead of skipping the block.
  std::vector<std::string> texts(const chat::ToolOutput& out) {
    std::vector<std::string> all;
    for (const auto& block : out.blocks) all.push_back(std::get<inference::TextBlock>(block).text);
    return all;
  }
};

TEST_F(ProductsTool, ListsProducts) {
  answer("GET", "/products", R"([{"name":"Title search"},{"id":3},{"name":7}])");
  chat::ToolOutput out = run(products, context(), R"({"product":"  ","form":true})");
  // A blank product counts as none, so the call lists products despite the form flag. Only entries
  // with a name are counted, the number 7 as text; the one with just an id still reaches the model
  // in the raw list.
  EXPECT_EQ(out.text, "2 product(s) to order: Title search, 7.");
  EXPECT_EQ(texts(out),
            (std::vector<std::string>{R"([{"name":"Title search"},{"id":3},{"name":7}])"}));
  // The data wrapper is taken off, and an object in place of a list counts as no products.
  answer("GET", "/products", R"({"data":{"x":1}})");
  out = run(products, context(), "{}");
  EXPECT_EQ(out.text, "This MemberClose credential has no products to order.");
  EXPECT_EQ(texts(out), (std::vector<std::string>{R"({"x":1})"}));
}

TEST_F(ProductsTool, OneSchemaAndTheFormChecks) {
  std::string fields = "[";
  for (int i = 0; i < 12; ++i) {
    if (i > 0) fields += ",";
    // f0 to f4 are required; f5 has the text "true", which is not counted, hence the 5 in the
    // expected answer.
    fields += fmt::format(R"({{"key":"f{}","required":{}}})", i,
                          i < 5 ? "true" : (i == 5 ? "\"true\"" : "false"));
  }
  fields += R"(,{"key":"borrower.first_name"}])";
  // Cuts f11 together with the comma behind it, so that the array stays valid JSON; eleven
  // numbered fields and borrower.first_name make 12. The pattern must match the text built in the
  // loop, as replace throws when find returns npos.
  fields.replace(fields.find(R"({"key":"f11","required":false})"),
                 std::string_view(R"({"key":"f11","required":false})").size() + 1, "");
  const std::string schema = R"({"data":{"fields":)" + fields + "}}";
  answer("GET", "/products/42/schema", schema);
  chat::ToolOutput out = run(products, context(), R"({"product":42})");
  EXPECT_EQ(out.text,
            "The 42 form: 12 field(s), 5 marked required (some only when a condition holds).");
  EXPECT_EQ(targets().back(), "GET /products/42/schema");
  EXPECT_EQ(texts(out).size(), 1u);

  // Unknown keys, nested or flat, named exactly.
  answer("GET", "/products/42/schema", schema);
  // borrower.first_name is matched through the nested object, so only colour is reported. The
  // first block is still the schema, from which the values can be gathered.
  out = run(products, context(),
            R"({"product":"42","form":true,"values":{"borrower":{"first_name":"A"},"colour":1}})");
  ASSERT_EQ(texts(out).size(), 2u);
  EXPECT_EQ(texts(out)[1],
            "The form was not drawn: these `values` are not keys on this form: colour. Use the "
            "keys of the fields above and call again with form: true.");

  // A spoken turn says only that no form is drawn on a call.
  answer("GET", "/products/42/schema", schema);
  // colour is still unknown here, yet the answer speaks only of the call: being on a call outranks
  // the complaint about the key.
  chat::ChatContext spoken = context();
  spoken.spoken = true;
  out = run(products, spoken, R"({"product":"42","form":true,"values":{"colour":1}})");
  EXPECT_EQ(texts(out)[1],
            "No form is drawn on a call, where it cannot be filled in: gather the values by "
            "asking.");

  // A schema id that is not digits is not replaced by the product text; a slug without one
  // gives no id either.
  answer("GET", "/products/17/schema",
         R"({"data":{"id":"abc","name":"Title search","fields":[]}})");
  out = run(products, context(), R"({"product":"17","form":true})");
  EXPECT_EQ(out.text,
            "The Title search form: 0 field(s), 0 marked required (some only when a condition "
            "holds).");
  EXPECT_EQ(texts(out)[1],
            "This form cannot be drawn in the chat (the form does not say its product id), so "
            "gather the values by asking.");
  answer("GET", "/products/title-search/schema", R"({"data":{"fields":[]}})");
  out = run(products, context(), R"({"product":"title-search","form":true})");
  EXPECT_TRUE(out.text.starts_with("The title-search form: 0 field(s)")) << out.text;
  EXPECT_NE(texts(out)[1].find("(the form does not say its product id)"), std::string::npos);

  fail("GET", "/products/9/schema", 404);
  EXPECT_TRUE(run(products, context(), R"({"product":"9"})").text.starts_with("Error: "));
}

TEST_F(ProductsTool, DrawsTheFormAndNamesOverlongValues) {
  register_order_form_keys();
  const std::string schema =
      R"({"data":{"name":"Title search","fields":[{"key":"borrower.first_name","label":"First"},)"
      R"({"key":"note"},{"key":"memo"}]}})";
  // Just over and just at the limit: 501 characters are left out of the form and reported, 500 go
  // in whole.
  const std::string long_note(501, 'n');
  const std::string memo(500, 'm');
  answer("GET", "/products/17/schema", schema);
  chat::ToolOutput out = run(products, context(),
                             R"({"product":"17","form":true,"values":{"borrower":{"first_name":)"
                             R"("Ann"},"note":")" +
                                 long_note + R"(","memo":")" + memo + R"("}})");
  EXPECT_EQ(out.text,
            "The Title search form: 3 field(s), 0 marked required (some only when a condition "
            "holds). Drawn in the chat to fill in.");
  ASSERT_EQ(texts(out).size(), 3u);
  EXPECT_TRUE(texts(out)[1].starts_with("The order form is drawn in the chat"));
  EXPECT_EQ(texts(out)[2],
            "Left out of the form because a form field holds at most 500 characters: note. Tell "
            "the person; an order that needs them is gathered by asking.");
  ASSERT_TRUE(out.widget.has_value());
  EXPECT_EQ(out.widget->primitive, "form");
  EXPECT_TRUE(chat::check_form_data(out.widget->data).has_value());
  const json::Value& values = *out.widget->data.find("values");
  // Field names on the form are escaped keys: the dot becomes two underscores and an underscore
  // becomes _u. This keeps a dotted key apart from one that has underscores of its own.
  EXPECT_EQ(json::to_string(*values.find("borrower__first_uname")), R"("Ann")");
  EXPECT_EQ(values.find("note"), nullptr);
  EXPECT_EQ(values.find("memo")->as_string()->size(), 500u);
  const json::Value& fixed = *out.widget->data.find("schema")->find("fixedInput");
  // The product id is fixed in the form and not a field to fill in. It is the number 17, though
  // the call gave it as text.
  EXPECT_EQ(json::to_string(*fixed.find("product_id")), "17");

  // The product form's own refusal is the reason the form is not drawn.
  answer("GET", "/products/17/schema", R"({"data":{"fields":[{"key":"a"},{"key":"a"}]}})");
  out = run(products, context(), R"({"product":"17","form":true})");
  // Two fields with the same key could not be told apart in the values sent back, so the form is
  // refused as a whole and the reason goes in the last block.
  EXPECT_EQ(texts(out).back(),
            "This form cannot be drawn in the chat (a key appears twice), so gather the values by "
            "asking.");
  EXPECT_FALSE(out.widget.has_value());
}

}  // namespace
}  // namespace norva::closing_tools
