#include <gtest/gtest.h>

#include "norva-graph-mail/src/reader.hpp"
#include "norva-inference/src/extra_ca.hpp"
#include "norva-inference/testing/fake_provider.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/environment.hpp"

namespace norva::graph_mail {
namespace {

using inference::testing::FakeProviderServer;
using inference::testing::json_reply;
using inference::testing::text_reply;

constexpr std::string_view kListSelect =
    "$select=id%2Csubject%2Cfrom%2CreceivedDateTime%2CbodyPreview%2ChasAttachments%2CisRead";

ListOptions listing(std::optional<std::string> mailbox = {}, std::optional<uint32_t> limit = {},
                    std::optional<std::string> search = {}, std::optional<std::string> since = {}) {
  return {"t", std::move(mailbox), limit, std::move(search), std::move(since)};
}

class GraphReaderTest : public ::testing::Test {
 protected:
  GraphReaderTest() : environment({{"NORVA_GRAPH_URL", server.base_url() + "/v1.0//"}}) {}

  GraphRequestContext context() {
    return {&environment, &platform::default_env(), &bundle, "norva-test/1", {}};
  }
  template <class F>
  std::string failure(F&& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return norva::exception_text(e);
    }
    return "no failure";
  }

  FakeProviderServer server;
  platform::MapEnvironment environment;
  inference::ExtraCaBundle bundle;
};

TEST_F(GraphReaderTest, ListingQueries) {
  struct Case {
    ListOptions options;
    std::string target;
  };
  const std::string inbox = "/mailFolders/inbox/messages?" + std::string(kListSelect);
  const Case cases[] = {
      {listing(std::nullopt), "/v1.0/me" + inbox + "&$top=50&$orderby=receivedDateTime%20desc"},
      {listing(""), "/v1.0/me" + inbox + "&$top=50&$orderby=receivedDateTime%20desc"},
      {listing("  "), "/v1.0/me" + inbox + "&$top=50&$orderby=receivedDateTime%20desc"},
      {listing(" a/b#c?d "),
       "/v1.0/users/a%2Fb%23c%3Fd" + inbox + "&$top=50&$orderby=receivedDateTime%20desc"},
      {listing(".."), "/v1.0/users/%2E%2E" + inbox + "&$top=50&$orderby=receivedDateTime%20desc"},
      {listing("ann@example.com", 500),
       "/v1.0/users/ann@example.com" + inbox + "&$top=200&$orderby=receivedDateTime%20desc"},
      {listing({}, 0), "/v1.0/me" + inbox + "&$top=0&$orderby=receivedDateTime%20desc"},
      {listing({}, {}, " loan ", "2024-05-01T00:00:00Z"),
       "/v1.0/me" + inbox + "&$top=50&$search=%22loan%22"},
      {listing({}, {}, "say \"hi\" now"),
       "/v1.0/me" + inbox + "&$top=50&$search=%22say%20hi%20now%22"},
      {listing({}, {}, "  ", " 2024-05-01T00:00:00+02:00 "),
       "/v1.0/me" + inbox +
           "&$top=50&$filter=receivedDateTime%20ge%202024-05-01T00%3A00%3A00%2B02%3A00"
           "&$orderby=receivedDateTime%20asc"},
  };
  for (const Case& c : cases) {
    server.push(json_reply(200, R"({"value":[]})"));
    EXPECT_TRUE(list_graph_messages(c.options, context()).empty());
    const auto sent = server.requests().back();
    EXPECT_EQ(sent.method, "GET");
    EXPECT_EQ(sent.target, c.target);
  }
}

TEST_F(GraphReaderTest, SinceMustBeADateTimeAndFailsBeforeAnyRequest) {
  for (const char* since : {"yesterday", "2024-05-01", "2024-05-01T00:00:00Z or 1 eq 1"}) {
    EXPECT_EQ(failure([&] { list_graph_messages(listing({}, {}, {}, since), context()); }),
              "graph.listMessages: `since` must be a date-time such as 2024-05-01T00:00:00Z");
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(GraphReaderTest, MessageReadAndBothRequestsHeaders) {
  server.push(json_reply(200, R"({"id":"a%2Fb","subject":"Hi","from":{"emailAddress":
      {"address":"ann@x.org","name":"Ann"}},"receivedDateTime":"2024-05-01T10:00:00Z",
      "bodyPreview":"p","hasAttachments":true,"isRead":true,"body":{"content":"Hello"},
      "toRecipients":[{"emailAddress":{"address":"bo@x.org"}},{"emailAddress":{"name":"No"}},7]})"));
  const GraphMessage m = get_graph_message({"tok", "box", "a%2Fb"}, context());
  EXPECT_EQ(m.id, "a%2Fb");
  EXPECT_EQ(m.from, "ann@x.org");
  EXPECT_EQ(m.from_name, "Ann");
  EXPECT_EQ(m.body, "Hello");
  EXPECT_EQ(m.to_recipients, std::vector<std::string>{"bo@x.org"});
  EXPECT_TRUE(m.has_attachments && m.is_read);
  auto sent = server.requests().back();
  EXPECT_EQ(sent.target,
            "/v1.0/users/box/messages/a%252Fb?$select=id%2Csubject%2Cfrom%2CtoRecipients%2C"
            "receivedDateTime%2CbodyPreview%2ChasAttachments%2CisRead%2Cbody");
  EXPECT_EQ(sent.header("authorization"), "Bearer tok");
  EXPECT_EQ(sent.header("prefer"), "outlook.body-content-type=\"text\"");
  EXPECT_EQ(sent.header("user-agent"), "norva-test/1");

  server.push(json_reply(200, R"({"value":[]})"));
  list_graph_messages({"tok", {}, {}, {}, {}}, context());
  sent = server.requests().back();
  EXPECT_EQ(sent.header("authorization"), "Bearer tok");
  EXPECT_FALSE(sent.has_header("prefer"));
}

TEST_F(GraphReaderTest, ReadingDefaults) {
  struct Case {
    const char* message;
    std::string subject;
    std::optional<std::string> from;
    std::optional<std::string> from_name;
  };
  const Case cases[] = {
      {R"({"id":"1"})", "(no subject)", std::nullopt, std::nullopt},
      {R"({"id":"1","subject":""})", "", std::nullopt, std::nullopt},
      {R"({"id":"1","subject":5})", "(no subject)", std::nullopt, std::nullopt},
      {R"({"id":"1","from":{"name":"x"}})", "(no subject)", std::nullopt, std::nullopt},
      {R"({"id":"1","from":{"emailAddress":{"name":"Bo"}}})", "(no subject)", std::nullopt, "Bo"},
  };
  for (const Case& c : cases) {
    const auto m = read_graph_message(json::parse(c.message));
    ASSERT_TRUE(m) << c.message;
    EXPECT_EQ(m->subject, c.subject) << c.message;
    EXPECT_EQ(m->from, c.from) << c.message;
    EXPECT_EQ(m->from_name, c.from_name) << c.message;
    EXPECT_EQ(m->body, "") << c.message;
    EXPECT_TRUE(m->to_recipients.empty());
    EXPECT_FALSE(m->has_attachments || m->is_read || m->received_date_time || m->body_preview);
  }
}

TEST_F(GraphReaderTest, ListingDropsElementsWithoutIdAndNeedsAValueArray) {
  server.push(json_reply(200, R"({"value":[{"subject":"lost"},{"id":"2"},{"id":3},{"id":"4"}]})"));
  const auto listed = list_graph_messages(listing(), context());
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, "2");
  EXPECT_EQ(listed[1].id, "4");
  for (const char* body : {R"({})", R"({"value":{}})"}) {
    server.push(json_reply(200, body));
    EXPECT_EQ(failure([&] { list_graph_messages(listing(), context()); }),
              "Microsoft Graph returned no value array");
  }
}

TEST_F(GraphReaderTest, FailureTexts) {
  server.push(json_reply(401, R"({"error":{"code":"InvalidAuthenticationToken",
      "message":"Access token has expired."}})"));
  EXPECT_EQ(failure([&] { list_graph_messages(listing(), context()); }),
            "Microsoft Graph message list failed (401): Access token has expired.");
  server.push(text_reply(404, "not here {"));
  EXPECT_EQ(failure([&] {
              get_graph_message({"t", {}, "m"}, context());
            }),
            "Microsoft Graph message fetch failed (404): not here {");
  server.push(json_reply(200, R"({"subject":"x"})"));
  EXPECT_EQ(failure([&] {
              get_graph_message({"t", {}, "m"}, context());
            }),
            "Graph message had no id");
  EXPECT_EQ(server.request_count(), 3u);  // nothing is retried
}

TEST_F(GraphReaderTest, AnUnreadableExtraCaFileFailsEveryRequestWithItsText) {
  const inference::ExtraCaBundle bad = inference::load_extra_ca_bundle(
      platform::MapEnvironment{{"NORVA_EXTRA_CA_FILE", "/nonexistent/ca.pem"}});
  ASSERT_TRUE(bad.error);
  GraphRequestContext c = context();
  c.extra_ca = &bad;
  EXPECT_EQ(failure([&] { list_graph_messages(listing(), c); }), *bad.error);
  EXPECT_EQ(failure([&] { get_graph_message({"t", {}, "m"}, c); }), *bad.error);
  EXPECT_EQ(*bad.error,
            "NORVA_EXTRA_CA_FILE=/nonexistent/ca.pem: cannot read the file: No such file or "
            "directory");
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace norva::graph_mail
