// The preference check and the carry note's observation entries.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "norva-memory/src/entries.hpp"
#include "norva-memory/src/preferences.hpp"

namespace norva::memory {
namespace {

// Flattens both results into one string, so the table can hold an accepted pair as "key -> value"
// and a refusal with its full text.
std::string outcome(std::string_view key, std::string_view value) {
  // The registered tools play two parts: a confirm_before value must be one of them, and an alias
  // term must not be.
  static const std::vector<std::string> tools = {"search_loans", "lookup"};
  auto result = set_preference(key, value, tools);
  if (auto* refusal = std::get_if<std::string>(&result)) return "refused: " + *refusal;
  const auto& ok = std::get<CheckedPreference>(result);
  return ok.key + " -> " + ok.value;
}

TEST(SetPreference, AcceptsNormalFormsAndRefusesWithItsTexts) {
  struct Case {
    std::string key, value, want;
  };
  // Keys are trimmed but their case counts: " verbosity" passes, "Verbosity" does not. Vocabulary
  // values are trimmed and lowered, so "  Terse " gives "terse", while a tool name for
  // confirm_before is trimmed only. An alias splits at its first "=", so "a=b=c" has the expansion
  // "b=c"; its term keeps its case in the result, yet "LookUp" is refused because it equals the
  // tool "lookup" when case is ignored.
  const std::vector<Case> cases = {
      {"verbosity", "  Terse ", "verbosity -> terse"},
      {" verbosity", "full", "verbosity -> full"},
      {"Verbosity", "full", "refused: unknown preference key"},
      {"format", "message", "refused: value outside the key's vocabulary"},
      {"format", "", "refused: value outside the key's vocabulary"},
      {"units", "BPS", "units -> bps"},
      {"terminology", "Member", "terminology -> member"},
      {"confirm_before", " search_loans ", "confirm_before -> search_loans"},
      {"confirm_before", "Search_Loans", "refused: not a registered tool"},
      {"alias", "HELOC", "refused: alias is term=expansion"},
      {"alias", "HELOC= home equity line", "alias -> HELOC=home equity line"},
      {"alias", "a=b=c", "refused: alias expansion refused"},  // "=" is no expansion character
      {"alias", "LookUp=look up loans", "refused: alias term names a tool"},
      {"alias", "=home equity", "refused: alias term refused"},
      {"alias", "heloc=" + std::string(49, 'x'), "refused: alias expansion refused"},
      {"alias", "acct=acct 12345678", "refused: alias expansion refused"},
      {"colour", "blue", "refused: unknown preference key"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(c.key, c.value), c.want) << c.key << " / " << c.value;
  }
}

TEST(ObservationEntries, ReadFromListLinesOnly) {
  // Indentation before the dash is allowed, and the unknown member "confidence" is skipped without
  // failing the line.
  const auto fact = read_observation_line(
      R"(  - {"type":"institution_fact","statement":"Branches open at nine","confidence":0.9})");
  ASSERT_TRUE(fact);
  EXPECT_EQ(fact->type, "institution_fact");
  EXPECT_EQ(fact->statement, "Branches open at nine");
  EXPECT_TRUE(fact->keywords.empty());
  EXPECT_FALSE(fact->turns);

  const auto full = read_observation_line(
      R"(- {"type":"user_preference","key":"verbosity","value":"terse","keywords":["short"],)"
      R"("topic_hint":"answers","turns":[3,4]})");
  ASSERT_TRUE(full);
  // The entry's key and value become pref_key and pref_value, and the two turns become the pair
  // (3, 4).
  const CaptureCandidate candidate = capture_candidate(*full);
  EXPECT_EQ(candidate.type, "user_preference");
  EXPECT_EQ(candidate.pref_key, "verbosity");
  EXPECT_EQ(candidate.pref_value, "terse");
  EXPECT_EQ(candidate.keywords, std::vector<std::string>{"short"});
  EXPECT_EQ(candidate.topic_hint, "answers");
  EXPECT_EQ(candidate.cited_turns, std::optional(std::pair<int64_t, int64_t>(3, 4)));

  // Turns need exactly two numbers, so one or three refuse the whole line and not just that
  // member. A repeated "type" is refused too, where taking either value would hide the conflict.
  for (const char* refused : {
           R"({"type":"institution_fact","statement":"Branches open at nine"})",  // no "- "
           R"(- {"statement":"no type"})",
           R"(- {"type":"institution_fact","turns":[3]})",
           R"(- {"type":"institution_fact","turns":[3,4,5]})",
           R"(- {"type":"institution_fact","type":"user_preference"})",
           R"(- not an object)",
       }) {
    EXPECT_FALSE(read_observation_line(refused)) << refused;
  }
  // A null for turns counts as absent, unlike a list of the wrong length. The line also has no
  // statement, so reading requires the type but leaves the statement to later steps.
  EXPECT_TRUE(read_observation_line(R"(- {"type":"institution_fact","turns":null})"));
}

}  // namespace
}  // namespace norva::memory
