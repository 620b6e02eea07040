/*
 * Drives the Salesforce document functions against a local fake HTTP server and compares their
 * results, their error texts and the requests they sent. A test queues a reply with push, makes
 * the call, then reads the last recorded request. The fixture supplies the server, the context and
 * list options aimed at that server. A failing call is turned into its error text, so success and
 * failure are both checked by comparing values.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <span>

#include "norva-inference/src/extra_ca.hpp"
#include "norva-inference/src/url_text.hpp"
#include "norva-inference/testing/fake_provider.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/environment.hpp"
#include "norva-salesforce/src/documents.hpp"

namespace norva::salesforce {
namespace {

using inference::testing::FakeProviderServer;
using inference::testing::json_reply;
using inference::testing::text_reply;

// Google Test builds a new fixture for each test, so replies queued and requests recorded in one
// test do not reach the next.
class SalesforceTest : public ::testing::Test {
 protected:
  // The context holds pointers to members of the fixture, so it must not be used after the test
  // that asked for it.
  SalesforceContext context() {
    return {&environment, &platform::default_env(), &bundle, "norva-test/1", {}};
  }
  // With no arguments both the limit and the search stay unset, which lets a test see the defaults
  // of the code under test.
  ListOptions listing(std::optional<uint32_t> limit = {}, std::optional<std::string> search = {}) {
    return {"tok", server.base_url(), limit, std::move(search)};
  }
  // Runs a call that is expected to throw and returns its text. A call that succeeds gives "no
  // failure", which then differs from the expected message and fails the test.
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

// Ends in "WHERE " so that a case needs to spell out just the conditions, the order and the limit.
// The whole text is compared, so the order of the columns counts too.
constexpr std::string_view kSelect =
    "SELECT Id, ContentDocumentId, Title, FileExtension, FileType, ContentSize, "
    "FirstPublishLocationId, CreatedDate FROM ContentVersion WHERE ";

TEST_F(SalesforceTest, QueryTexts) {
  struct Case {
    ListOptions options;
    std::string tail;
  };
  // An unset limit becomes 200, 5000 is cut to 2000, and 0 stays 0 instead of meaning the default.
  // A search of blanks adds no condition. The third search is trimmed first, then its quote and
  // its backslash each get a backslash in front, so neither can end the quoted pattern early.
  const Case cases[] = {
      {listing(), "IsLatest = true ORDER BY CreatedDate DESC LIMIT 200"},
      {listing({}, "   "), "IsLatest = true ORDER BY CreatedDate DESC LIMIT 200"},
      {listing(5000, " O'Brien\\ "),
       "IsLatest = true AND Title LIKE '%O\\'Brien\\\\%' ORDER BY CreatedDate DESC LIMIT 2000"},
      {listing(0), "IsLatest = true ORDER BY CreatedDate DESC LIMIT 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(document_query(c.options), std::string(kSelect) + c.tail);
}

TEST_F(SalesforceTest, ListingRequestWithSlashesStripped) {
  std::vector<std::string> targets;
  // The same listing is asked for twice, with the base address as it is and with two slashes
  // added; both must produce one and the same target.
  for (const char* suffix : {"", "//"}) {
    server.push(json_reply(200, R"({"records":[]})"));
    ListOptions options = listing(5);
    options.instance_url += suffix;
    EXPECT_TRUE(list_documents(options, context()).empty());
    // Taken by value, so the request stays usable whether requests() returns a reference or a
    // temporary.
    const auto sent = server.requests().back();
    EXPECT_EQ(sent.header("authorization"), "Bearer tok");
    EXPECT_EQ(sent.header("user-agent"), "norva-test/1");
    targets.push_back(sent.target);
  }
  EXPECT_EQ(targets[0], targets[1]);
  EXPECT_EQ(targets[0], "/services/data/v60.0/query?q=" +
                            inference::encode_query_value(document_query(listing(5))));
}

TEST_F(SalesforceTest, RecordReading) {
  struct Case {
    const char* record;
    std::optional<std::string> title;  // none: skipped
    std::optional<int64_t> size;
  };
  // A record counts only if it is an object whose Id is a string; otherwise it is skipped. An
  // absent or null title becomes "Untitled". A size that is text, has a fraction or does not fit
  // is left out while the record is kept: 9223372036854775808 is one more than the largest
  // int64_t.
  const Case cases[] = {
      {R"({"Title":"x"})", std::nullopt, std::nullopt},
      {R"({"Id":5})", std::nullopt, std::nullopt},
      {R"("Id")", std::nullopt, std::nullopt},
      {R"({"Id":"1"})", "Untitled", std::nullopt},
      {R"({"Id":"1","Title":null})", "Untitled", std::nullopt},
      {R"({"Id":"1","Title":"Deed","ContentSize":2048})", "Deed", 2048},
      {R"({"Id":"1","ContentSize":"2048"})", "Untitled", std::nullopt},
      {R"({"Id":"1","ContentSize":2.5})", "Untitled", std::nullopt},
      {R"({"Id":"1","ContentSize":1e30})", "Untitled", std::nullopt},
      {R"({"Id":"1","ContentSize":9223372036854775808})", "Untitled", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto read = read_content_version(json::parse(c.record));
    EXPECT_EQ(read.has_value(), c.title.has_value()) << c.record;
    // EXPECT_EQ does not stop the test, so this keeps a failed case from dereferencing an empty
    // optional.
    if (!read || !c.title) continue;
    EXPECT_EQ(read->title, *c.title) << c.record;
    EXPECT_EQ(read->content_size, c.size) << c.record;
  }
  // A member of another type reads as absent, not as converted text.
  EXPECT_EQ(json_string_member(json::parse(R"({"a":5})"), "a"), std::nullopt);
  EXPECT_EQ(inference::strip_trailing_slashes("https://x///"), "https://x");
  // Text made of slashes alone becomes empty; no last slash is kept.
  EXPECT_EQ(inference::strip_trailing_slashes("/"), "");
}

TEST_F(SalesforceTest, ListingSkipsUnreadableRecordsAndFails) {
  // Of these three entries only the first is an object with an Id. The number and the object
  // without an Id are dropped without failing the listing.
  server.push(json_reply(200, R"({"records":[{"Id":"a","FileType":"PDF"},7,{"Title":"t"}]})"));
  const auto listed = list_documents(listing(), context());
  // ASSERT ends the test here on a wrong size, before listed[0] could index an empty vector.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].file_type, "PDF");
  server.push(text_reply(401, R"([{"errorCode":"INVALID_SESSION_ID"}])"));
  EXPECT_EQ(failure([&] { list_documents(listing(), context()); }),
            R"(Salesforce query failed (401 Unauthorized): [{"errorCode":"INVALID_SESSION_ID"}])");
  // A successful reply without a records array is an error, unlike an empty array, which gives an
  // empty list.
  server.push(json_reply(200, R"({"totalSize":0})"));
  EXPECT_EQ(failure([&] { list_documents(listing(), context()); }),
            "Salesforce query returned no records array");
}

TEST_F(SalesforceTest, Downloads) {
  struct Case {
    std::string content_type;
    std::optional<std::string> expected;
  };
  // A tab inside the content type is kept, but a value with bytes outside ASCII is dropped as a
  // whole. The download itself still succeeds then.
  const Case cases[] = {
      {"application/pdf", "application/pdf"},
      {"text/plain;\tcharset=utf-8", "text/plain;\tcharset=utf-8"},
      {"text/plain; name=\xC3\xA9", std::nullopt},
  };
  for (const Case& c : cases) {
    // The length is given because the body contains a zero byte; without it the string would end
    // after "%PDF". The six bytes 25 50 44 46 00 FF encode to "JVBERgD/", with no padding since
    // six divides by three.
    server.push(text_reply(200, std::string("%PDF\0\xff", 6), c.content_type));
    const FilePayload payload =
        retrieve_document({"tok", server.base_url(), "068/../x"}, context());
    EXPECT_EQ(payload.content_type, c.expected);
    EXPECT_EQ(payload.byte_size, 6u);
    EXPECT_EQ(payload.base64, "JVBERgD/");
    // The slashes of the id are encoded, so it remains one path segment and cannot lead to another
    // resource.
    EXPECT_EQ(server.requests().back().target,
              "/services/data/v60.0/sobjects/ContentVersion/068%2F..%2Fx/VersionData");
  }
  // An id that is just ".." has its dots encoded as well, because a segment of two plain dots
  // means the parent folder in a URL.
  server.push(text_reply(404, "gone"));
  EXPECT_EQ(failure([&] {
              retrieve_document({"tok", server.base_url(), ".."}, context());
            }),
            "Salesforce download failed (404 Not Found): gone");
  EXPECT_EQ(server.requests().back().target,
            "/services/data/v60.0/sobjects/ContentVersion/%2E%2E/VersionData");
}

TEST_F(SalesforceTest, ADownloadPastTheLimitFails) {
  inference::testing::FakeReply big;
  big.status = 200;
  big.content_type = "application/octet-stream";
  // A chunked body announces no total length, so the limit has to be noticed while the body is
  // being read.
  big.framing = inference::testing::FakeReply::Framing::Chunked;
  const std::string piece(16 * 1024 * 1024, 'x');
  // 17 pieces of 16 MiB make 272 MiB; 16 of them would come to exactly 256 MiB and not pass the
  // limit.
  for (int i = 0; i < 17; ++i) big.pieces.push_back({piece});
  server.push(big);
  EXPECT_EQ(failure([&] {
              retrieve_document({"tok", server.base_url(), "v"}, context());
            }),
            "Salesforce download failed: the document is larger than 256 MiB");
}

// The process's clocks, the monotonic one running a thousand times as fast: an outside request's
// 180 s pass in 180 ms.
class FastClock final : public platform::Env {
 public:
  std::chrono::system_clock::time_point now() const override { return real().now(); }
  std::chrono::steady_clock::time_point monotonic_now() const override {
    // Only the time since start_ is multiplied, so the clock begins at the real reading and then
    // 10 ms count as 10 s.
    return start_ + (real().monotonic_now() - start_) * 1000;
  }
  void random_bytes(std::span<uint8_t> out) override { real().random_bytes(out); }
  // Sleeps keep their real length, so a sleep of 1 ms moves the monotonic clock on by a whole
  // second.
  void sleep_for(std::chrono::nanoseconds duration) override { real().sleep_for(duration); }

 private:
  static platform::Env& real() { return platform::default_env(); }
  std::chrono::steady_clock::time_point start_ = real().monotonic_now();
};

// A download that drips a byte at a time meets no read time-out; it ends at the 180 s of an
// outside request, with the address of the service it was read from.
TEST_F(SalesforceTest, ADownloadThatDripsEndsAtTheOutsideRequestLimit) {
  inference::testing::FakeReply drip;
  drip.status = 200;
  drip.content_type = "application/pdf";
  // Sent in full this would take 10 s of real time, far beyond the 180 ms after which the fast
  // clock reaches the limit.
  for (int i = 0; i < 500; ++i) drip.pieces.push_back({"x", std::chrono::milliseconds(20)});
  server.push(drip);
  FastClock clock;
  SalesforceContext fast = context();
  // The context keeps a pointer, so the clock has to outlive the call below.
  fast.env = &clock;
  EXPECT_EQ(failure([&] {
              retrieve_document({"tok", server.base_url(), "068A"}, fast);
            }),
            server.base_url() +
                "/services/data/v60.0/sobjects/ContentVersion/068A/VersionData did not finish "
                "within 180 s");
}

TEST_F(SalesforceTest, TheTokenGoesOnlyToHttpsOrLoopback) {
  const std::string text = failure([&] {
    list_documents({"tok", "http://example.net", {}, {}}, context());
  });
  EXPECT_TRUE(text.starts_with("refusing to send the provider key over plain http to example.net"))
      << text;
  // An address in a private network is refused like a public one. Finding the phrase at position 0
  // means that the message starts with it.
  EXPECT_EQ(failure([&] {
              retrieve_document({"tok", "http://10.0.0.1", "v"}, context());
            }).find("refusing to send"),
            0u);
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
}  // namespace norva::salesforce
