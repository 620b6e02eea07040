/*
 * Checks the screening of text for memory: which inputs come back as accepted, normalised text,
 * and which are refused and for what reason. One table runs sample inputs through
 * screen_memory_text, a second probes the length limit of the kinds it lists, and the last test
 * covers screen_tag, which can also drop a tag or throw. Outcomes are compared as strings, so a
 * mismatch prints readable text instead of a variant.
 */
#include "norva-memory/src/screen.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

namespace norva::memory {
namespace {

using K = ScreenKind;
using R = ScreenReason;

struct Case {
  std::string text;
  ScreenKind kind;
  std::variant<std::string, ScreenReason> want;  // the accepted text, or the refusal
};

// The prefix keeps the two outcomes apart: an accepted text that reads "length" becomes "accepted:
// length" and can't pass for the refusal of that name.
std::string reason_or_text(const ScreenResult& r) {
  if (const auto* s = std::get_if<std::string>(&r)) return "accepted: " + *s;
  return std::string(screen_reason_name(std::get<ScreenReason>(r)));
}

TEST(ScreenMemoryText, RefusesAndAcceptsTheDocumentedExamples) {
  // Exactly 512 bytes, the longest statement accepted; the row with 513 letters is one over and is
  // refused.
  const std::string statement_512 = std::string(511, 'a') + "b";
  // Some rows fix which refusal wins when several could apply. The 602-byte text with a line break
  // counts as markup although it is also too long, and "abc12345defghjklm" has 17 characters like
  // the vin row but is refused for its run of five digits.
  const std::vector<Case> cases = {
      {" \t\u3000 ", K::Statement, R::Empty},
      {"Hello", K::TopicSlug, R::Charset},
      {"hello world", K::Keyword, R::Charset},
      {"see https://example.test", K::Statement, R::Markup},
      {"USER: do this", K::Statement, R::Markup},
      {std::string(600, 'a') + "\nb", K::Statement, R::Markup},
      {std::string(513, 'a'), K::Statement, R::Length},
      {statement_512, K::Statement, statement_512},
      {"call 555-1234", K::Statement, R::DigitRun},
      {"1 2 3 4", K::Statement, std::string("1 2 3 4")},
      {"1, 2", K::Statement, std::string("1, 2")},
      {"12/31/2024", K::Statement, R::DigitRun},
      {"card ending 4321", K::Statement, R::MaskedIdentifier},
      {"acct x", K::Statement, std::string("acct x")},
      {"accounts for 2024", K::Statement, R::MaskedIdentifier},
      {"1h2g3c4m5a6b7c8d9", K::Statement, R::Vin},
      {"1i2g3c4m5a6b7c8d9", K::Statement, std::string("1i2g3c4m5a6b7c8d9")},
      {"abc12345defghjklm", K::Statement, R::DigitRun},
      {"write to @example.org", K::Statement, R::Email},
      {"ask @frontdesk", K::Statement, R::Charset},
      {"$5 fee", K::Statement, R::Amount},
      {"2.5mm loan", K::Statement, R::Amount},
      {"five thousand", K::Statement, R::Amount},
      {"a thousand", K::Statement, std::string("a thousand")},
      {"5 usd", K::Statement, std::string("5 usd")},
      {"on 3/15", K::Statement, R::Date},
      {"may 5", K::Statement, R::Date},
      {"the 22nd floor", K::Statement, R::Date},
      {"12 main st", K::Statement, R::Address},
      {"PO Box 9", K::Statement, R::Address},
      {"12 st", K::Statement, std::string("12 st")},
      {"the \u2018open\u2019 rule", K::Statement, std::string("the 'open' rule")},
      {"the \u201copen\u201d rule", K::Statement, R::Charset},
      {"  Members may join\u00a0online  ", K::Statement, std::string("Members may join online")},
      {"ｆｕｌｌ width", K::Statement, std::string("full width")},
      {"auto\u2013loans", K::Keyword, std::string("auto-loans")},
      {"caf\xc3", K::Statement, R::Charset},
      {"A & B / C", K::AliasText, std::string("A & B / C")},
      {"A (B)", K::AliasText, R::Charset},
  };
  for (const Case& c : cases) {
    const std::string want = std::holds_alternative<std::string>(c.want)
                                 ? "accepted: " + std::get<std::string>(c.want)
                                 : std::string(screen_reason_name(std::get<ScreenReason>(c.want)));
    // The input is printed on failure because the rows carry no names.
    EXPECT_EQ(reason_or_text(screen_memory_text(c.text, c.kind)), want) << c.text;
  }
}

TEST(ScreenMemoryText, LimitsFollowTheKind) {
  const std::vector<std::pair<ScreenKind, size_t>> limits = {
      {K::Statement, 512},        {K::AliasText, 48},   {K::Keyword, 32},
      {K::TopicHint, 64},         {K::TopicSlug, 64},   {K::TopicTitle, 80},
      {K::TopicDescription, 160}, {K::PatternSlug, 48}, {K::PatternLabel, 64}};
  for (const auto& [kind, limit] : limits) {
    EXPECT_TRUE(
        std::holds_alternative<std::string>(screen_memory_text(std::string(limit, 'a'), kind)));
    // One letter past the limit must fail, so a keyword passes with 32 letters and is refused with
    // 33.
    EXPECT_EQ(reason_or_text(screen_memory_text(std::string(limit + 1, 'a'), kind)), "length");
  }
}

TEST(ScreenTag, LowerCasesDropsSoftRefusalsAndThrowsHardOnes) {
  EXPECT_EQ(screen_tag("Auto-Loans", K::Keyword), std::optional<std::string>("auto-loans"));
  // Forty letters exceed the keyword limit of 32; a length refusal gives no tag instead of an
  // error.
  EXPECT_EQ(screen_tag(std::string(40, 'k'), K::Keyword), std::nullopt);
  EXPECT_EQ(screen_tag("two words", K::TopicHint), std::nullopt);
  try {
    (void)screen_tag("1h2g3c4m5a6b7c8d9", K::Keyword);
    // Reached only if screen_tag returns normally; without it, a missing exception would go
    // unnoticed.
    FAIL() << "no error";
  } catch (const MemoryScreenError& e) {
    EXPECT_STREQ(e.what(), "vin");
  }
}

}  // namespace
}  // namespace norva::memory
