/*
 * Checks the support client's pure helpers: choosing and vetting the service address, trimming and
 * measuring form text, turning an HTTP answer into a text for the user, and formatting failures.
 * Nothing is sent; each test passes values in and compares what comes back. The address tests read
 * the variable from an in-memory environment.
 */
#include "norva-hq-sync/src/support/support.hpp"

#include <gtest/gtest.h>

#include "norva-platform/src/environment.hpp"

namespace norva::hq_sync {
namespace {

TEST(SupportAddress, TheVariableUnlessBlankAndOnlyHttpsOrThisComputer) {
  platform::MapEnvironment env;
  EXPECT_EQ(support_service_url(env), kDefaultSupportUrl);
  env.set("NORVA_SUPPORT_URL", " \t ");
  EXPECT_EQ(support_service_url(env), kDefaultSupportUrl);
  // An accepted address is returned as written, with its path and trailing slashes.
  env.set("NORVA_SUPPORT_URL", "http://127.0.0.1:9/x//");
  EXPECT_EQ(support_service_url(env), "http://127.0.0.1:9/x//");
  // The byte 0xFF cannot occur in UTF-8, so the value is dropped in favour of the default.
  env.set("NORVA_SUPPORT_URL", std::string("https://s.test/\xff", 16));
  EXPECT_EQ(support_service_url(env), kDefaultSupportUrl);

  struct Case {
    std::string_view url;
    bool allowed;
  };
  // Plain http is allowed only for loopback hosts: localhost, addresses starting with 127, and
  // ::1. The host is judged as a whole, so 127.0.0.1.example.test is refused despite its
  // beginning. The scheme ignores letter case, and https without a host is not enough.
  const Case cases[] = {
      {"https://support.example.test/norva", true},
      {"HTTPS://support.example.test", true},
      {"http://localhost:8080", true},
      {"http://127.9.9.9/x", true},
      {"http://[::1]:80/", true},
      {"http://support.example.test", false},
      {"http://127.0.0.1.example.test", false},
      {"ftp://127.0.0.1", false},
      {"support.example.test", false},
      {"https://", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_allowed_support_url(c.url), c.allowed) << c.url;
}

TEST(SupportText, TrimsAndCountsAsTheFormDoes) {
  EXPECT_EQ(trim_text("\xEF\xBB\xBF  hi \xE3\x80\x80"), "hi");       // BOM, ideographic space
  EXPECT_EQ(trim_text("\xC2\x85hi\xC2\x85"), "\xC2\x85hi\xC2\x85");  // U+0085 stays
  EXPECT_EQ(trim_text(" \t\n"), "");
  // Lengths count UTF-16 units, not bytes: é takes two bytes in UTF-8 but one unit, while the last
  // sample takes four bytes and a surrogate pair, so two units.
  EXPECT_EQ(utf16_length("abc"), 3u);
  EXPECT_EQ(utf16_length("\xC3\xA9"), 1u);          // é
  EXPECT_EQ(utf16_length("\xF0\x9F\x98\x80"), 2u);  // outside the Basic Multilingual Plane
}

TEST(SupportAnswer, FirstMatchingRow) {
  struct Case {
    std::string_view kind;
    uint16_t status;
    std::optional<std::string> error;
    std::string_view text;
  };
  // The kind matters for 401, where a recipe gets advice to reconnect and a ticket does not. For
  // 429 and 307 the fixed text wins over the service's own "x". Elsewhere the service's text is
  // shown as it is, even when it is empty, as with 422.
  const Case cases[] = {
      {"recipe", 401, "x",
       "This workstation isn't connected to Norva HQ, or its access was withdrawn, so it can't "
       "submit recipes. Reconnect it in Settings, then try again."},
      {"ticket", 401, std::nullopt, "The support service refused the report."},
      {"ticket", 429, "x",
       "Too many reports were sent from here just now. Please wait a minute and try again."},
      {"recipe", 503, std::nullopt,
       "Support is unavailable right now. Please try again in a few minutes."},
      {"ticket", 307, "x",
       "Couldn't reach support directly: something on this network redirected the request. "
       "Check the connection, then try again."},
      {"ticket", 422, "", ""},
      {"ticket", 500, "boom", "boom"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classify_support_answer(c.kind, c.status, c.error), c.text) << c.status;
  }
}

TEST(SupportFailure, ShowsItsKindAndMessageInDiagnostics) {
  // Only the unreachable kind puts its own words before the message in what(). debug_text names
  // the kind and escapes quotes inside the message.
  const SupportError unreachable(SupportErrorKind::Unreachable, "timed out \"x\"");
  EXPECT_STREQ(unreachable.what(), "Could not reach support: timed out \"x\"");
  EXPECT_EQ(unreachable.debug_text(), R"(Unreachable("timed out \"x\""))");
  const SupportError refused(SupportErrorKind::ServiceAnswer, "Support did not accept the report");
  EXPECT_STREQ(refused.what(), "Support did not accept the report");
  EXPECT_EQ(refused.debug_text(), R"(ServiceAnswer("Support did not accept the report"))");
}

}  // namespace
}  // namespace norva::hq_sync
