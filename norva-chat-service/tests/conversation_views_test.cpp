// The record views of a conversation through the chat family's handler, on a real session file
// with stub card renderers: which artifacts become views, their order and member order, one
// loan-modification request per title, the newest 50, and the loan terms of the saved
// application that payment quotes are drawn with.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "norva-chat-service/src/conversation_views.hpp"
#include "norva-chat-service/src/family.hpp"
#include "norva-chat-service/src/record_cards.hpp"
#include "norva-chat-service/tests/session_fixture.hpp"
#include "norva-chat/src/widgets.hpp"
#include "norva-json/src/readers.hpp"

namespace norva::chat_service {
namespace {

using testing::kit_error_text;
using testing::SessionTest;

// A record card titled `title`; the widget check keeps it.
chat::ChatWidget card(std::string title) {
  json::Value::Object data;
  // The title goes in before the fields but comes out after them in the expected text of the
  // tests, since members are written in key order.
  data.insert_or_assign("title", json::Value(std::move(title)));
  data.insert_or_assign("fields", json::Value(json::Value::Array{}));
  return chat::ChatWidget{"record-card", json::Value(std::move(data))};
}

// Gives an empty string when the member is absent or is not a string. The request stub relies on
// this to tell untitled requests apart.
std::string text_member(std::string_view content, std::string_view key) {
  const json::Value value = json::parse(content);
  const json::Value* member = value.find(key);
  return member != nullptr && member->as_string() ? std::string(member->as_string()->view()) : "";
}

// Puts the terms into one comparable line. "none" means no terms at all, while "-" marks a single
// amount or rate that could not be read.
std::string terms_text(const std::optional<chat_service::ChosenPaymentOption>& terms) {
  if (!terms) return "none";
  const auto number = [](const std::optional<double>& n) {
    return n ? fmt::format("{}", *n) : std::string("-");
  };
  return fmt::format("{} months, amount {}, apr {}", terms->term_months, number(terms->amount),
                     number(terms->apr));
}

// Runs the real handler over a stored session with stub renderers. Tests store artifacts through
// the helpers, ask for the views, and compare either the raw JSON or the short form of it. The
// renderers are set through free functions and so outlive a fixture unless they are taken out
// again.
class ConversationViewsTest : public SessionTest {
 protected:
  // Cards: a quote titled by its "title" member, an order by its id, a request titled by its
  // "title" member, or an untitled comparison when it has none.
  ConversationViewsTest() {
    chat_service::set_payment_quote_card_renderer(
        [this](std::string_view content,
               const std::optional<chat_service::ChosenPaymentOption>& terms) {
          // Records the terms at every drawing, so a test can see what the handler passed along
          // and how often it drew a quote.
          quote_terms.push_back(terms_text(terms));
          return std::optional<chat::ChatWidget>(card(text_member(content, "title")));
        });
    chat_service::set_order_card_renderer(
        [](const closing_tools::OrderRecord& order) { return card("order " + order.id); });
    chat_service::set_loan_mod_request_card_renderer(
        [](std::string_view content, const std::optional<chat_service::ChosenPaymentOption>&) {
          const std::string title = text_member(content, "title");
          if (!title.empty()) return std::optional<chat::ChatWidget>(card(title));
          // This widget has a heading and no title, which gives the handler a request card without
          // a title to compare by.
          return chat::make_widget(
              "option-comparison",
              json::parse(
                  R"({"heading":"untitled","options":[{"id":"a","label":"A","value":"1"}]})"));
        });
  }
  ~ConversationViewsTest() override {
    // The quote renderer holds a pointer to this fixture. Left in place, it would write to a
    // destroyed object when a later test draws a quote.
    chat_service::set_payment_quote_card_renderer({});
    chat_service::set_order_card_renderer({});
    chat_service::set_loan_mod_request_card_renderer({});
  }

  // Stores an artifact of the session; `content` none stores none.
  void add(std::string id, std::string type, std::optional<std::string> content,
           std::string created_at, std::string mime = "application/json",
           std::vector<notebook_file::NewArtifactRef> refs = {}) {
    notebook_file::NewArtifact artifact;
    artifact.row.id = std::move(id);
    artifact.row.notebook_id = session_id;
    artifact.row.provenance = "derived";
    artifact.row.artifact_type = std::move(type);
    artifact.row.mime_type = std::move(mime);
    artifact.row.created_at = std::move(created_at);
    if (content) {
      // The span only points into the parameter, which lives until the insert below has finished.
      artifact.content = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(content->data()),
                                                  content->size());
    }
    artifact.refs = refs;
    db->insert_new_artifact(artifact, notebook_file::ExistingArtifact::Fail);
  }
  // The title goes into the JSON without escaping, so pass titles without quotes or backslashes.
  void quote(std::string id, std::string title, std::string at) {
    add(std::move(id), "payment-quote", fmt::format(R"({{"title":"{}","v":1}})", title),
        std::move(at));
  }
  void request(std::string id, std::string title, std::string at) {
    // An empty title leaves the member out altogether, which leads the stub to the untitled
    // comparison.
    add(std::move(id), "loan-mod-request",
        title.empty() ? R"({"v":1})" : fmt::format(R"({{"title":"{}","v":1}})", title),
        std::move(at));
  }
  void order(std::string id, std::string at) {
    // The id is copied, not moved, because the same call also formats it into the content and the
    // order in which arguments are evaluated is not fixed.
    add(id, "memberclose-order", fmt::format(R"({{"id":"{}","status":"open","v":1}})", id),
        std::move(at));
  }
  void save_application(std::string_view fields) {
    // The revision ref repeats the revision number in the content; keep the two equal when
    // changing either.
    const notebook_file::NewArtifactRef revision{"revision", "1", "string"};
    add("app", "loan-application",
        fmt::format(R"({{"schemaVersion":1,"revision":1,"fields":{{{}}},"reviewed":false}})",
                    fields),
        "2026-03-01T09:00:00.000Z", "application/json", {revision});
  }

  // Without an artifact id the request asks for the whole conversation; with one, for that
  // artifact's view alone. The answer is the raw text of the handler.
  std::string views(std::optional<std::string> artifact_id = std::nullopt) {
    std::string params = fmt::format(R"({{"sessionId":"{}")", session_id);
    if (artifact_id) params += fmt::format(R"(,"artifactId":"{}")", *artifact_id);
    params += "}";
    dispatch::Call call{*kit, "chat.views", params};
    return dispatch_chat_turns(call);
  }
  // "{artifactId} {title or heading}" of each view.
  std::vector<std::string> shown(std::optional<std::string> artifact_id = std::nullopt) {
    std::vector<std::string> out;
    const json::Value list = json::parse(views(std::move(artifact_id)));
    for (const json::Value& view : *list.as_array()) {
      const json::Value& data = *view.find("widget")->find("data");
      const json::Value* title = data.find("title");
      // Comparison widgets carry a heading in place of a title.
      if (title == nullptr) title = data.find("heading");
      out.push_back(std::string(view.find("artifactId")->as_string()->view()) + " " +
                    std::string(title->as_string()->view()));
    }
    return out;
  }

  // One entry for each quote drawn. It is not cleared between calls, so a test that asks for the
  // views twice sees both rounds.
  std::vector<std::string> quote_terms;
};

using Strings = std::vector<std::string>;

TEST_F(ConversationViewsTest, ViewsInTimeOrderWithTheirMembers) {
  EXPECT_EQ(views(), "[]");
  // Stored before the order but created a second later, so the expected order can only come from
  // the creation times. The chat message is the oldest of the three and gives no view.
  quote("q1", "Quote", "2026-03-01T10:00:02.000Z");
  order("o1", "2026-03-01T10:00:01.000Z");
  add("chat1", "chat-message", "hello", "2026-03-01T10:00:00.000Z", "text/plain");
  // Comparing the raw text pins the order of the members as well as their values.
  EXPECT_EQ(views(),
            R"([{"artifactId":"o1","artifactType":"memberclose-order",)"
            R"("createdAt":"2026-03-01T10:00:01.000Z","widget":{"primitive":"record-card",)"
            R"("data":{"fields":[],"title":"order o1"}}},)"
            R"({"artifactId":"q1","artifactType":"payment-quote",)"
            R"("createdAt":"2026-03-01T10:00:02.000Z","widget":{"primitive":"record-card",)"
            R"("data":{"fields":[],"title":"Quote"}}}])");
}

TEST_F(ConversationViewsTest, OnlyJsonArtifactsWithContentAndACard) {
  quote("q1", "Shown", "2026-03-01T10:00:01.000Z");
  add("q2", "payment-quote", R"({"title":"Text","v":1})", "2026-03-01T10:00:02.000Z", "text/json");
  // The type has to be exactly "application/json"; a charset parameter is enough to leave the
  // artifact out.
  add("q3", "payment-quote", R"({"title":"Charset","v":1})", "2026-03-01T10:00:03.000Z",
      "application/json; charset=utf-8");
  add("q4", "payment-quote", std::nullopt, "2026-03-01T10:00:04.000Z");
  add("o2", "memberclose-order", R"({"id":"","status":"open","v":1})",
      "2026-03-01T10:00:05.000Z");  // no card for an empty id
  EXPECT_EQ(shown(), (Strings{"q1 Shown"}));
}

TEST_F(ConversationViewsTest, OneArtifactById) {
  quote("q1", "Quote", "2026-03-01T10:00:01.000Z");
  order("o1", "2026-03-01T10:00:02.000Z");
  add("o2", "memberclose-order", R"({"id":"o2","status":"open","v":1})", "2026-03-01T10:00:03.000Z",
      "text/plain");
  add("o3", "memberclose-order", std::nullopt, "2026-03-01T10:00:04.000Z");
  // This one has the right MIME type and content, so its artifact type alone keeps it out.
  add("chat1", "chat-message", "hello", "2026-03-01T10:00:05.000Z", "application/json");
  // Asking by id keeps the rules of the full list: a wrong type or absent content gives an empty
  // list, not an error. Unknown ids do the same, and "O1" shows that ids are case-sensitive.
  const std::pair<std::string, Strings> cases[] = {
      {"o1", {"o1 order o1"}}, {"o2", {}}, {"o3", {}}, {"chat1", {}}, {"O1", {}}, {"none", {}},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(shown(id), want) << id;
}

TEST_F(ConversationViewsTest, TheNewestRequestOfEachTitleStays) {
  request("r1", "Deferral", "2026-03-01T10:00:01.000Z");
  request("r2", "Rate change", "2026-03-01T10:00:02.000Z");
  request("r3", "Deferral", "2026-03-01T10:00:03.000Z");
  // Requests without a title are not taken as repeats of each other, so both stay.
  request("r4", "", "2026-03-01T10:00:04.000Z");
  request("r5", "", "2026-03-01T10:00:05.000Z");
  // A quote with a request's title is not a request.
  quote("q1", "Deferral", "2026-03-01T10:00:06.000Z");
  // "r1" gives way to "r3", which has its title and is newer. "r3" stands at its own time, after
  // "r2", and does not take the place of the one it replaces.
  EXPECT_EQ(shown(), (Strings{"r2 Rate change", "r3 Deferral", "r4 untitled", "r5 untitled",
                              "q1 Deferral"}));
}

TEST_F(ConversationViewsTest, EqualTimesKeepTheKindOrderAndTheNewest50Remain) {
  const std::string same = "2026-03-01T10:00:00.000Z";
  // Stored in the reverse of the expected order, so with equal times neither the order of storing
  // nor the time can explain the result: quotes come first, then orders, then requests.
  request("r1", "Deferral", same);
  order("o1", same);
  quote("q1", "First", same);
  EXPECT_EQ(shown(), (Strings{"q1 First", "o1 order o1", "r1 Deferral"}));

  // Makes q02 to q60, one a minute from 11:00 to 11:58, all later than the three above. Ids are
  // padded to two digits and titles are not, so i = 9 gives "q11 Quote 11".
  for (int i = 0; i < 59; ++i) {
    quote(fmt::format("q{:02}", i + 2), fmt::format("Quote {}", i + 2),
          fmt::format("2026-03-01T11:{:02}:00.000Z", i));
  }
  const Strings all = shown();
  ASSERT_EQ(all.size(), 50u);
  // 62 views: the 12 oldest go (the three above and quotes 2 to 10).
  EXPECT_EQ(all.front(), "q11 Quote 11");
  EXPECT_EQ(all.back(), "q60 Quote 60");
}

TEST_F(ConversationViewsTest, QuotesAreDrawnWithTheSavedApplicationsTerms) {
  quote("q1", "Quote", "2026-03-01T10:00:01.000Z");
  EXPECT_EQ(shown(), (Strings{"q1 Quote"}));
  // The padded "+36" shows that spaces and a plus sign are accepted in a term. The amount is read
  // as a number, so 25000.50 prints as 25000.5.
  save_application(R"("termMonths":{"value":" +36 ","source":"staff","confirmed":true},)"
                   R"("amount":{"value":"25000.50","source":"staff","confirmed":true},)"
                   R"("apr":{"value":"6.5","source":"staff","confirmed":true})");
  EXPECT_EQ(shown(), (Strings{"q1 Quote"}));
  // The first entry is from the drawing before the application was saved. The second shows that
  // terms are looked up anew on each request.
  EXPECT_EQ(quote_terms, (Strings{"none", "36 months, amount 25000.5, apr 6.5"}));
}

TEST_F(ConversationViewsTest, AnUnreadableApplicationGivesNoTerms) {
  quote("q1", "Quote", "2026-03-01T10:00:01.000Z");
  add("app", "loan-application", R"({"schemaVersion":2,"revision":1,"fields":{},"reviewed":false})",
      "2026-03-01T09:00:00.000Z", "application/json", {{"revision", "1", "string"}});
  // An application that yields no terms does not cost the quote its card.
  EXPECT_EQ(shown(), (Strings{"q1 Quote"}));
  EXPECT_EQ(quote_terms, (Strings{"none"}));
}

TEST_F(ConversationViewsTest, AnUnknownConversationAnswersTheResolversError) {
  dispatch::Call call{*kit, "chat.views", R"({"sessionId":"nobody"})"};
  // The error leaves the handler as an exception; an unknown session is not answered with an empty
  // list.
  EXPECT_EQ(kit_error_text([&] { dispatch_chat_turns(call); }),
            R"(notebook lifecycle error: notebook "nobody" not found)");
}

TEST(LoanTerms, TermMonthsAmountAndApr) {
  struct Case {
    std::string fields;
    std::string terms;
  };
  // The text lands inside a JSON string, so the doubled backslashes in the cases below become JSON
  // escapes, and the parser turns them into a real tab and newline.
  const auto term = [](std::string_view text) {
    return fmt::format(R"("termMonths":{{"value":"{}"}})", text);
  };
  // The term decides whether there are terms at all: an amount without one gives none. It must be
  // a string of digits after trimming, with at most one plus sign, and fit 32 bits, so 4294967295
  // is read and 4294967296 is refused instead of wrapping to 0. Zero is accepted. Amount and rate
  // fail singly: "lots", "12,000" or "6.5%" only leaves that value out. They may be negative or
  // use an exponent, as " -1.25e1 " gives -12.5.
  const Case cases[] = {
      {term("36"), "36 months, amount -, apr -"},
      {term("+36"), "36 months, amount -, apr -"},
      {term("\\t 60\\n"), "60 months, amount -, apr -"},
      {term("0"), "0 months, amount -, apr -"},
      {term("4294967295"), "4294967295 months, amount -, apr -"},
      {term("4294967296"), "none"},
      {term("36 months"), "none"},
      {term("-36"), "none"},
      {term("+"), "none"},
      {term("-"), "none"},
      {term("++36"), "none"},
      {term("3.5"), "none"},
      {term(""), "none"},
      {term("  "), "none"},
      {R"("termMonths":{"value":36})", "none"},
      {R"("termMonths":"36")", "none"},
      {R"("amount":{"value":"1000"})", "none"},
      {term("48") + R"(,"apr":{"value":"6.5"},"amount":{"value":"lots"})",
       "48 months, amount -, apr 6.5"},
      {term("48") + R"(,"apr":{"value":" -1.25e1 "},"amount":{"value":"+12000"})",
       "48 months, amount 12000, apr -12.5"},
      {term("48") + R"(,"apr":{"value":"6.5%"},"amount":{"value":"12,000"})",
       "48 months, amount -, apr -"},
      {term("48") + R"(,"apr":{"value":"+-6.5"},"amount":{"value":"--1"})",
       "48 months, amount -, apr -"},
  };
  for (const Case& c : cases) {
    const json::Value document = json::parse("{\"fields\":{" + c.fields + "}}");
    EXPECT_EQ(terms_text(loan_terms_of_application(document)), c.terms) << c.fields;
  }
  // Fields given as an array yield no terms and raise no error.
  EXPECT_EQ(terms_text(loan_terms_of_application(json::parse(R"({"fields":[]})"))), "none");
}

}  // namespace
}  // namespace norva::chat_service
