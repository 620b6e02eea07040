/*
 * Runs download_from_hq against a fake HQ and checks which requests carry the token, which targets
 * are refused before anything is sent, and how oversized and error answers are reported. The
 * fixture builds a target from an HQ address and an object URL, and its failure helper turns a
 * thrown HqSyncError into text that the case tables can compare.
 */
#include "norva-hq-sync/src/download.hpp"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include "norva-hq-sync/testing/fake_hq.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::hq_sync {
namespace {

using testing::FakeAnswer;
using testing::FakeHq;
using testing::reply;

class DownloadFromHq : public ::testing::Test {
 protected:
  FakeHq hq;
  HqClient client = build_hq_client({{}, false}, platform::default_env());

  // The target is built from the fixture's copies, so a temporary string passed by a test may end
  // first. The next call overwrites both copies: finish with one target before building another.
  DownloadTarget target(const std::string& hq_address, const std::string& url) {
    hq_address_ = hq_address;
    url_ = url;
    return {hq_address_, "tok-9", url_, "plugin", "GET <plugin object>", 10, 5000};
  }
  std::string failure(const DownloadTarget& t) {
    try {
      download_from_hq(t, client);
    } catch (const HqSyncError& e) {
      return e.what();
    }
    return "downloaded";
  }

 private:
  std::string hq_address_;
  std::string url_;
};

// The body is exactly 10 bytes, the limit set in target(), so the limit itself is still accepted.
TEST_F(DownloadFromHq, SendsTheTokenOnlyToHqsOwnOrigin) {
  hq.answer("/objects/p.norvapl", reply(200, "0123456789"));
  const std::string object = hq.base_url() + "/objects/p.norvapl";
  EXPECT_EQ(download_from_hq(target(hq.base_url() + "///", object), client), "0123456789");
  // White space around the address is not part of it, as for every other HQ request.
  EXPECT_EQ(download_from_hq(target(" \t" + hq.base_url() + "/ \n", object), client), "0123456789");
  ASSERT_EQ(hq.requests().size(), 2u);
  EXPECT_EQ(hq.requests()[0].token, "tok-9");
  EXPECT_EQ(hq.requests()[1].token, "tok-9");
}

TEST_F(DownloadFromHq, RefusesBeforeSending) {
  const std::string domain(hq_domain());
  // The fake HQ's own port under another host name, which already counts as a different origin.
  const std::string local = fmt::format("http://localhost:{}/objects/p.norvapl", hq.port());
  const struct {
    std::string name;
    std::string hq_address;
    std::string url;
    std::string expected;
  } cases[] = {
      {"http object, remote HQ", "https://t." + domain, "http://t." + domain + "/p.norvapl",
       "refusing to download a plugin over http://"},
      {"another loopback origin", hq.base_url(), local,
       "refusing to download a plugin over http://"},
      {"other port", hq.base_url(), "http://127.0.0.1:1/p",
       "refusing to download a plugin over http://"},
      {"refused HQ", "https://example.org", "https://example.org/p",
       std::string(HqSyncError::catalog_url().what())},
      {"bad object url", hq.base_url(), "::nope", "bad download url: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compared as a prefix, because the message for a bad URL goes on after the colon.
    EXPECT_TRUE(failure(target(c.hq_address, c.url)).starts_with(c.expected));
  }
  EXPECT_TRUE(hq.requests().empty());
}

TEST_F(DownloadFromHq, ReadsUnderTheLimitAndReportsErrorAnswers) {
  const std::string base = hq.base_url();
  hq.answer("/eleven", reply(200, "0123456789A"));
  // Declares 11 bytes but has no body, so the reported size can come only from the declared
  // length.
  FakeAnswer declared = reply(200);
  declared.declared_length = 11;
  hq.answer("/declared", declared);
  // A chunked answer declares no length, so here the limit has to be applied to the bytes as they
  // arrive.
  FakeAnswer chunked = reply(200, "0123456789A");
  chunked.chunked = true;
  hq.answer("/chunked", chunked);
  FakeAnswer moved = reply(302, "see other");
  moved.headers = {{"Location", base + "/ten"}};
  hq.answer("/moved", moved);
  // Far over the limit, yet reported by its status, with the body cut to 200 characters.
  hq.answer("/missing", reply(404, std::string(20000, 'm')));
  const struct {
    std::string path;
    std::string expected;
  } cases[] = {
      {"/eleven", "GET <plugin object>: 11 bytes; refusing anything over 10"},
      {"/declared", "GET <plugin object>: 11 bytes; refusing anything over 10"},
      {"/chunked", "GET <plugin object>: 11 bytes; refusing anything over 10"},
      {"/moved", "GET <plugin object> failed (302): see other"},
      {"/missing", "GET <plugin object> failed (404): " + std::string(200, 'm')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(failure(target(base, base + c.path)), c.expected);
  }
  // The redirect is reported as a failure and its Location is not requested.
  EXPECT_EQ(hq.count("/ten"), 0u);
}

}  // namespace
}  // namespace norva::hq_sync
