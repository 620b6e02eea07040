// sync1_search_applications called directly on a real notebook file against the fake Sync1: the
// criteria and the limit as sent, the searches that send nothing, the pinned set (confining,
// refusing, unreadable), the totals and the automatic pin, the hits as read, and the card.
#include <gtest/gtest.h>

#include "norva-json/src/writer.hpp"
#include "norva-los-tools/src/pinned_set.hpp"
#include "norva-los-tools/src/sync1_search_applications.hpp"
#include "norva-los-tools/tests/sync1_fixture.hpp"

namespace norva::los_tools {
namespace {

using testing::FakeReply;

constexpr std::string_view kSearch = "/api/applications/search";

// Both arguments are raw JSON. The rows are joined by commas without brackets, and the total goes
// in unquoted, so a test can send a wrong type by passing the quotes itself.
std::string results(std::string_view rows, std::string_view total) {
  return std::string(R"({"results":[)") + std::string(rows) + R"(],"totalResults":)" +
         std::string(total) + "}";
}

class Sync1SearchTest : public testing::Sync1ToolTest {
 protected:
  chat::ToolHandle tool = make_sync1_search_applications(chat::ToolVariant::Standard);

  chat::ToolOutput search(std::string_view arguments) { return run(tool, arguments); }
  // This parses the body of the latest search request, so it belongs after a call that really sent
  // one.
  json::Value sent() const { return json::parse(last_body(kSearch)); }
  void reply(std::string body) { fake.answer("POST", kSearch, FakeReply{200, std::move(body)}); }
};

TEST_F(Sync1SearchTest, CriteriaAndLimitAsSent) {
  const std::string none =
      "Error: give at least one search criterion (last_name, first_name, member_number, ssn, "
      "state or quick_search).";
  for (const char* arguments :
       {R"({})", R"({"last_name":"  ","first_name":"\u3000"})", R"({"ssn":"---"})",
        R"({"last_name":5,"member_number":null,"limit":3})", R"([])"}) {
    EXPECT_EQ(search(arguments).text, none) << arguments;
  }
  EXPECT_TRUE(fake.requests().empty());

  // Whole numbers are held between 1 and 50, so 0 and -5 become 1 and 500 becomes 50. A string or
  // a fraction is not read as a number at all and falls to 50, which is why "10" does not give 10.
  const std::pair<const char*, int> limits[] = {
      {R"("limit":0)", 1},     {R"("limit":-5)", 1},   {R"("limit":500)", 50},
      {R"("limit":"10")", 50}, {R"("limit":7.5)", 50}, {R"("limit":7)", 7},
  };
  for (const auto& [limit, take] : limits) {
    // The answer is ignored here; what matters is the "take" in the body that was sent.
    search(std::string(R"({"last_name":"Smith",)") + limit + "}");
    EXPECT_EQ(json::to_string(*sent().find("take")), std::to_string(take)) << limit;
  }

  // Every criterion, the SSN by its digits (and its column asked for), state as status,
  // quick_search as text.
  search(R"({"last_name":" Lovelace ","first_name":"Ada","member_number":"0042",)"
         R"("ssn":"123-45-6789","state":"approved","quick_search":" blue car "})");
  const json::Value body = sent();
  // The reference points into body, so body has to stay in scope as long as columns is used.
  const json::Value::Array& columns = *body.find("columns")->as_array();
  // Eighteen columns are usual, and the nineteenth is the SSN column, added at the end because an
  // SSN was searched for.
  ASSERT_EQ(columns.size(), 19u);
  EXPECT_EQ(columns.front().as_string()->view(), "applicationId");
  EXPECT_EQ(columns[17].as_string()->view(), "source");
  EXPECT_EQ(columns.back().as_string()->view(), "applicantSocialSecurityNumber");
  EXPECT_EQ(body.find("text")->as_string()->view(), "blue car");
  // The filter is checked in pieces, so the order of its parts is left open. The values show the
  // clean-up: the SSN is down to its digits, the member number keeps its leading zeros, and the
  // last name is trimmed.
  const std::string filter = json::to_string(*body.find("filter"));
  for (const char* part :
       {R"({"field":"applicantSocialSecurityNumber","operator":"Equal","value":"123456789"})",
        R"({"field":"applicantMemberNumber","operator":"Equal","value":"0042"})",
        R"({"field":"status","operator":"Equal","value":"approved"})",
        R"({"field":"applicantLastName","operator":"StartsWith","value":"Lovelace"})"}) {
    EXPECT_NE(filter.find(part), std::string::npos) << part << "\n" << filter;
  }
  // Without an SSN among the criteria, its column is not asked for.
  search(R"({"first_name":"Ada"})");
  EXPECT_EQ(sent().find("columns")->as_array()->size(), 18u);
}

TEST_F(Sync1SearchTest, HitsTotalsAndTheAutomaticPin) {
  // One hit, total 1, no pinned set: the hit is pinned with source "search".
  reply(results(R"({"applicationId":1042,"applicantFirstName":" Ada ","applicantLastName":)"
                R"("Lovelace","status":" Approved ","applicantSocialSecurityNumber":"123-45-6789",)"
                R"("applicantEmails":["  "," ada@example.org "],"amountRequested":25000,)"
                R"("submitted":"2024-03-05T10:22:00Z","lastUpdatedTime":"2024-03-06"})",
                "1"));
  chat::ToolOutput out = search(R"({"last_name":"Lovelace","ssn":"123456789"})");
  EXPECT_EQ(out.text, "Found 1 application. See the application search card.");
  // The hit joins the trimmed first and last name, takes the first address that is not blank, and
  // renames fields: status becomes state and lastUpdatedTime becomes lastModified. Of the SSN only
  // 6789 is left.
  EXPECT_EQ(data(out), R"([{"applicationId":1042,"applicantName":"Ada Lovelace","ssnLast4":"6789",)"
                       R"("email":"ada@example.org","state":"Approved","amountRequested":25000,)"
                       R"("submitted":"2024-03-05T10:22:00Z","lastModified":"2024-03-06"}])");
  // The search itself wrote this set, with no pin call in the test. It holds the id as a string,
  // and later searches in this chat are confined to it.
  std::optional<PinSnapshot> pinned = parse_pin_snapshot(context);
  ASSERT_TRUE(pinned.has_value());
  EXPECT_EQ(json::to_string(pinned->source), R"({"kind":"search"})");
  ASSERT_EQ(pinned->applications.size(), 1u);
  EXPECT_EQ(pinned->applications[0].id, "1042");
  EXPECT_EQ(pinned->applications[0].name, "Ada Lovelace");
  EXPECT_EQ(pinned->applications[0].state, "Approved");
  std::vector<chat::ArtifactEntry> cards = artifacts_of("loan-search");
  ASSERT_EQ(cards.size(), 1u);
  // The search label leaves the SSN out; the turn pair comes last.
  EXPECT_EQ(context.read_artifact_refs(cards[0].id),
            (chat::ArtifactRefs{{"count", "1"},
                                {"total", "1"},
                                {"pinProvider", "sync1"},
                                {"pinSearchLabel", "Lovelace"},
                                {"pinAppId", "1042"},
                                {"pinAppLabel", "Ada Lovelace \u00b7 Approved"},
                                {"turn", "1"}}));
  const std::string card = *context.read_artifact_text(cards[0].id);
  EXPECT_NE(card.find("SSN ***-**-6789"), std::string::npos);
  // The card shows the masked form, so the leading digits must not occur anywhere on the page, and
  // the answer's text does not even hold the last four.
  EXPECT_EQ(card.find("123-45"), std::string::npos);
  EXPECT_EQ(out.text.find("6789"), std::string::npos);

  // Now the chat has a set: the search is confined to it, says so, and pins nothing more.
  reply(results(R"({"applicationId":1042},{"applicationId":7,"applicantName":"  "})", "120"));
  // Sync1 reports 120 matches but sent two rows, so the answer gives both numbers. The note about
  // the pinned set follows, with the label the automatic pin was given.
  out = search(R"({"first_name":"Ada","limit":2})");
  EXPECT_EQ(out.text,
            "Found 120 applications (showing 2). See the application search card. Search was "
            "limited to the pinned set (App #1042 \u00b7 Ada Lovelace \u00b7 Sync1); anything "
            "outside it requires the user to clear the pin with the \u00d7 on the pin chip.");
  // A row without a name and one whose name is blank get the same placeholder, and fields that are
  // missing are left out of the hit.
  EXPECT_EQ(data(out), R"j([{"applicationId":1042,"applicantName":"(no applicant)"},)j"
                       R"j({"applicationId":7,"applicantName":"(no applicant)"}])j");
  // The ids of the set go into the request, so Sync1 does the narrowing. The fake still returned
  // application 7, which is listed as it came.
  EXPECT_NE(json::to_string(*sent().find("filter"))
                .find(R"({"filters":[{"field":"applicationId","operator":"Equal","value":"1042"}],)"
                      R"("logic":"or"})"),
            std::string::npos);
  // The set from the first search is still the one artifact of its type.
  EXPECT_EQ(artifacts_of("los-pin").size(), 1u);

  // A total below the hits counts the hits, so the answer agrees with the card.
  const std::pair<std::string, std::string> totals[] = {
      {results(R"({"applicationId":5})", "0"), "Found 1 application."},
      {results("", "\"3\""), "No matching applications found in Sync1."},
      {R"({"results":{"applicationId":5},"totalResults":4})", "Found 4 applications (showing 0)."},
      {results(R"(1,2)", "2"), "Found 2 applications."},
  };
  for (const auto& [body, start] : totals) {
    reply(body);
    // rfind with position 0 can match only at the start, so this checks the beginning and leaves
    // the pinned-set note after it unchecked.
    EXPECT_EQ(search(R"({"quick_search":"x"})").text.rfind(start, 0), 0u) << body;
  }
}

TEST_F(Sync1SearchTest, ThePinnedSetConfinesOrRefuses) {
  // The set has applications, but none from Sync1. Searching without a limit would go outside the
  // set, so the tool answers with the set's label instead.
  pin(R"({"version":1,"pinnedAt":"x","label":"Two loans","source":{"kind":"manual"},)"
      R"("applications":[{"provider":"meridianlink","id":"L-1"}]})");
  EXPECT_EQ(search(R"({"last_name":"Smith"})").text,
            "No Sync1 applications are in this chat's pinned set (Two loans), so there is nothing "
            "here to search. To work outside the pinned set, ask the user to clear the pin with "
            "the \u00d7 on the pin chip.");
  // A set with nothing but a version does not read. It refuses the search, since taking it as no
  // set would open the search to every application.
  pin("{\"version\":1}");
  EXPECT_EQ(search(R"({"last_name":"Smith"})")
                .text.rfind("Error: this chat's pinned applications could not be read, so no "
                            "application is read until they can: los-pin artifact is not valid "
                            "JSON: ",
                            0),
            0u);
  // Neither refusal sent a request or saved a card.
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_TRUE(artifacts_of("loan-search").empty());

  // The MeridianLink entry stands between the two Sync1 ones, to show that it is skipped and the
  // ids around it are both kept.
  pin(R"({"version":1,"pinnedAt":"x","label":"Pair","source":{"kind":"manual"},"applications":[)"
      R"({"provider":"sync1","id":"11"},{"provider":"meridianlink","id":"L-1"},)"
      R"({"provider":"sync1","id":"12"}]})");
  search(R"({"last_name":"Smith"})");
  // The last name is sent in three spellings, SMITH, Smith and smith, joined by "or", and the ids
  // 11 and 12 form a second "or" group. The outer "and" requires both, so a matching name outside
  // the set is not returned.
  EXPECT_EQ(json::to_string(*sent().find("filter")),
            R"({"filters":[{"filters":[{"field":"applicantLastName","operator":"StartsWith",)"
            R"("value":"SMITH"},{"field":"applicantLastName","operator":"StartsWith","value":)"
            R"("Smith"},{"field":"applicantLastName","operator":"StartsWith","value":"smith"}],)"
            R"("logic":"or"},{"filters":[{"field":"applicationId","operator":"Equal","value":)"
            R"("11"},{"field":"applicationId","operator":"Equal","value":"12"}],"logic":"or"}],)"
            R"("logic":"and"})");
  const std::vector<chat::ArtifactEntry> cards = artifacts_of("loan-search");
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_NE(context.read_artifact_text(cards[0].id)
                ->find("\U0001F4CC Limited to the pinned set: Pair</div>"),
            std::string::npos);
}

TEST_F(Sync1SearchTest, FailuresAreAnswers) {
  fake.answer("POST", kSearch, FakeReply{500, R"({"title":"down"})"});
  EXPECT_EQ(search(R"({"last_name":"Smith"})").text,
            "Sync1 search_applications failed: Sync1 /api/applications/search failed: HTTP 500 "
            "\u2014 down");
  // Taking away the password changes the kind of failure: the tool now says that search is
  // unavailable, where the 500 above was reported as a failed request.
  connectors.settings.erase("sync1_password");
  EXPECT_EQ(search(R"({"last_name":"Smith"})")
                .text.rfind("Error: application search is "
                            "unavailable \u2014 ",
                            0),
            0u);
  // Failures come back as text and leave no card behind.
  EXPECT_TRUE(artifacts_of("loan-search").empty());
}

TEST(Sync1SearchHits, RowsAsRead) {
  // First and last names win over applicantName, even when just one of them is there. An id given
  // as a string becomes 0, while -4 is kept. Three SSN digits are too few for ssnLast4, an amount
  // given as a string is dropped, and 1.50 keeps its final zero. A row that is not an object still
  // gives a hit.
  const std::pair<std::string_view, std::string_view> rows[] = {
      {R"({"applicantFirstName":"Ada","applicantName":"A. Lovelace","applicationId":"12"})",
       R"({"applicationId":0,"applicantName":"Ada"})"},
      {R"({"applicantLastName":" King ","applicantName":"x","applicantMemberNumber":" 7 "})",
       R"({"applicationId":0,"applicantName":"King","memberNumber":"7"})"},
      {R"({"applicantName":" A. L. ","applicantEmails":" a@b.org ","applicationId":-4})",
       R"({"applicationId":-4,"applicantName":"A. L.","email":"a@b.org"})"},
      {R"({"applicantSocialSecurityNumber":"678","applicantDob":"1990-01-01","vin":"V",)"
       R"("applicantZip":"12345","loanProduct":"Auto","totalEstimate":1.50,"amountRequested":"9"})",
       R"j({"applicationId":0,"applicantName":"(no applicant)","dateOfBirth":"1990-01-01",)j"
       R"("loanProduct":"Auto","vin":"V","zip":"12345","totalEstimate":1.50})"},
      {R"("text")", R"j({"applicationId":0,"applicantName":"(no applicant)"})j"},
  };
  for (const auto& [row, expected] : rows) {
    EXPECT_EQ(write_sync1_search_hit(application_search_row(json::parse(row))), expected) << row;
  }
}

TEST(Sync1SearchCard, GoldenPage) {
  // The first hit fills nearly every field, the second has little beyond a name and a state, and
  // the third puts markup and an ampersand in the name, which the page must show as text.
  std::vector<ApplicationSearchHit> hits = {
      application_search_row(json::parse(
          R"({"applicationId":1042,"applicantFirstName":"Ada","applicantLastName":"Lovelace",)"
          R"("status":" Approved ","loanProduct":"Auto <new>","amountRequested":25000,)"
          R"("totalEstimate":27123.5,"applicantMemberNumber":"0042","applicantDob":"1990-01-01",)"
          R"("applicantSocialSecurityNumber":"123-45-6789","vin":"1HGCM82633A004352",)"
          R"("applicantZip":"02134","submitted":"2024-03-05T10:22:00Z",)"
          R"("applicantEmails":["ada@example.org"]})")),
      application_search_row(
          json::parse(R"({"applicationId":7,"applicantFirstName":"Grace","status":"Closed"})")),
      application_search_row(
          json::parse(R"({"applicationId":8,"applicantName":"<b>Bold</b> & Co","status":"New"})")),
  };
  // The total of 120 is passed apart from the three hits, as the renderer cannot work it out from
  // them. The label has an apostrophe, which needs care in HTML.
  const std::string card = render_search_card(hits, 120, std::string("Ada's loans"));
  EXPECT_EQ(card, testing::golden("search_card.html", card));
  const std::string empty = render_search_card({}, 0, std::nullopt);
  EXPECT_NE(empty.find(">0 applications</div>"), std::string::npos);
  EXPECT_NE(empty.find("No matching applications."), std::string::npos);
  // Without a label the page must not mention a pinned set, because the search was not confined to
  // one.
  EXPECT_EQ(empty.find("pinned set"), std::string::npos);
  EXPECT_NE(render_search_card({hits[1]}, 1, std::nullopt).find(">1 application</div>"),
            std::string::npos);
}

}  // namespace
}  // namespace norva::los_tools
