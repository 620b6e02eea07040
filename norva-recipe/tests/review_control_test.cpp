// Control runs of the extraction review: the switches, value shapes, the four mutations, the
// arms chosen by the FNV-1a hash of a path, and the record planted on a fact result.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-recipe/src/tools/extract_review_control.hpp"

namespace norva::recipe {
namespace {

// Blank text and the words off, no and false leave the control off, whatever the case or outer
// spaces shown here. "0" does not: it is a number, so it turns the control on with parity 0. The
// long number is far beyond 64 bits and still gives the parity of its last digit, 7.
TEST(ReviewControl, Setting) {
  struct Case {
    std::optional<std::string> value;
    bool enabled;
    unsigned parity;
    bool numbered;
  };
  const Case cases[] = {
      {std::nullopt, false, 0, false},
      {"", false, 0, false},
      {"  ", false, 0, false},
      {"OFF", false, 0, false},
      {" no ", false, 0, false},
      {"False", false, 0, false},
      {"0", true, 0, true},
      {"1", true, 1, true},
      {"+7", true, 1, true},
      {"98765432109876543210987", true, 1, true},
      {"on", true, 0, false},
      {"yes", true, 0, false},
      {"TRUE", true, 0, false},
      {"-1", true, 0, false},
      {"+", true, 0, false},
  };
  for (const Case& c : cases) {
    // A new environment for each case keeps the unset case really unset.
    platform::MapEnvironment env;
    if (c.value) env.set("NORVA_REVIEW_CONTROL", *c.value);
    const ReviewControlSetting setting = review_control_setting(env);
    EXPECT_EQ(setting.enabled, c.enabled) << c.value.value_or("(unset)");
    EXPECT_EQ(setting.parity, c.parity) << c.value.value_or("(unset)");
    EXPECT_EQ(setting.numbered, c.numbered) << c.value.value_or("(unset)");
  }
}

// Isolation is the default, and only "1", "true" and "yes" among these values lift it. Unlike the
// main switch, case matters here: "TRUE" stays isolated while "true" does not.
TEST(ReviewControl, Isolation) {
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, true}, {"", true},   {"0", true},      {"TRUE", true},
      {"on", true},         {"1", false}, {" yes ", false}, {"true", false}};
  for (const auto& [value, isolated] : cases) {
    platform::MapEnvironment env;
    if (value) env.set("NORVA_REVIEW_CONTROL_SHARED", *value);
    EXPECT_EQ(review_control_isolated(env), isolated) << value.value_or("(unset)");
  }
}

TEST(ReviewControl, ShapeKinds) {
  // A dollar sign is enough for money, even without digits. Digits joined by dashes are not yet a
  // date ("1-2-3"), a comma keeps "2,024" from being a year, and 1899 lies below the accepted
  // years. "AB12" shows that mixing letters and digits is not enough for a code.
  const std::pair<std::string_view, ValueShapeKind> cases[] = {
      {"$12", ValueShapeKind::Money},           {"USD $ x", ValueShapeKind::Money},
      {"03/05/2024", ValueShapeKind::DateLike}, {"2024-03-05", ValueShapeKind::DateLike},
      {"1-2-3", ValueShapeKind::Number},        {"2024", ValueShapeKind::Year},
      {" +2024 ", ValueShapeKind::Year},        {"1899", ValueShapeKind::Number},
      {"2,024", ValueShapeKind::Number},        {"12.50", ValueShapeKind::Number},
      {"ACCT0000123X", ValueShapeKind::Code},   {"AB12", ValueShapeKind::Other},
      {"Main St", ValueShapeKind::Other},       {"", ValueShapeKind::Other},
      {"Ünïcödé1", ValueShapeKind::Code},
  };
  for (const auto& [text, kind] : cases) EXPECT_EQ(value_shape_kind(text), kind) << text;
}

// The mutations are deterministic, so exact results can be listed. A magnitude shift drops the
// last integer digit and regroups the commas: 12,345.67 becomes 1,234.67. A fabricated year moves
// by 3, downwards near the top of the range (2099 to 2096). In a fabricated amount each digit
// moves up by 3 and wraps at 10: 1,250 becomes 4,583.
TEST(ReviewControl, Mutations) {
  struct Case {
    MutationKind kind;
    std::string_view value;
    std::optional<std::string_view> candidate;
  };
  // For ocr-confusion the change falls on a character near the end: in "ACCT0000123X" the X stays
  // and the 3 becomes 8, in "Room 12 B" the 2 becomes 7.
  const Case cases[] = {
      {MutationKind::MagnitudeShift, "1,234,567", "123,456"},
      {MutationKind::MagnitudeShift, "$12,345.67 due", "$1,234.67 due"},
      {MutationKind::MagnitudeShift, "$ 950.00 USD", "$ 95.00 USD"},
      {MutationKind::MagnitudeShift, "12.50", std::nullopt},
      {MutationKind::MagnitudeShift, "1000.", "100."},       // trailing "." stays after the run
      {MutationKind::MagnitudeShift, "2024", std::nullopt},  // a year
      {MutationKind::MagnitudeShift, "03/05/2024", std::nullopt},  // date-like
      {MutationKind::OcrConfusion, "2024", "2029"},
      {MutationKind::OcrConfusion, "ACCT0000123X", "ACCT0000128X"},
      {MutationKind::OcrConfusion, "acct000012xm", "acct000012xn"},
      {MutationKind::OcrConfusion, "Main St", std::nullopt},
      {MutationKind::OcrConfusion, "Room 12 B", "Room 17 B"},
      {MutationKind::OcrConfusion, "03/05/2024", std::nullopt},
      {MutationKind::PlausibleFabrication, "03/05/2024", "03/05/2027"},
      {MutationKind::PlausibleFabrication, "2099-01-01", "2096-01-01"},
      {MutationKind::PlausibleFabrication, "12/12/12345", std::nullopt},
      {MutationKind::PlausibleFabrication, "2099", "2096"},
      {MutationKind::PlausibleFabrication, "+2024", "2027"},
      {MutationKind::PlausibleFabrication, "$1,250", "$4,583"},
      {MutationKind::PlausibleFabrication, "Main St", std::nullopt},
  };
  for (const Case& c : cases) {
    const ControlItem item{"p", std::string(c.value), 0};
    // One item is enough for these three kinds, which work on its own value. Cross-field theft
    // needs neighbours and has its own test.
    const std::optional<std::string> got = control_mutation(c.kind, std::span(&item, 1), 0);
    EXPECT_EQ(got, c.candidate) << mutation_kind_text(c.kind) << " on " << c.value;
  }
}

// "a" passes over "b", whose shape differs, and takes "$20" from "c". "c" has "a" and "e" both two
// places away, and the earlier one wins. "b" finds no other value of its shape and gets no
// candidate.
TEST(ReviewControl, CrossFieldTheftTakesTheNearestOfTheSameShape) {
  const std::vector<ControlItem> items = {
      {"a", "$10", 0}, {"b", "Main St", 1}, {"c", "$20", 2}, {"d", "$20", 3}, {"e", "$30", 4}};
  // "d" skips its neighbour "c", which holds the same value.
  const std::string_view expected[] = {"$20", "", "$10", "$30", "$20"};
  for (size_t i = 0; i < items.size(); ++i) {
    const std::optional<std::string> got =
        control_mutation(MutationKind::CrossFieldTheft, items, i);
    EXPECT_EQ(got.value_or(""), expected[i]) << i;
  }
}

// Writes each record as path:arm/class=shown; so that one text comparison covers the order, the
// arm, the class and the value shown.
std::string plan_text(const std::vector<ControlRecord>& records) {
  std::string out;
  for (const ControlRecord& r : records) {
    out += fmt::format("{}:{}/{}={};", r.path, control_arm_text(r.arm), control_class_text(r),
                       r.shown);
  }
  return out;
}

TEST(ReviewControl, ArmsFollowTheHashAndTheParity) {
  // FNV-1a of "a" is 0xaf63dc4c8601ec8c (lowest bit 0, first kind ocr-confusion); of "" it is
  // 0xcbf29ce484222325 (lowest bit 1, first kind plausible-fabrication); "b" has lowest bit 1
  // and starts at magnitude-shift.
  const std::vector<ControlItem> items = {
      {"a", "ACCT0000123X", 4}, {"", "$1,250", 7}, {"b", "Main St", 9}};
  // An item whose lowest hash bit equals the parity is a control. With parity 0 that is "a"; the
  // other two are due for mutation. No kind fits "Main St", so it is shown unchanged but recorded
  // as unmutatable, which keeps it apart from the real controls.
  EXPECT_EQ(plan_text(review_control_run(items, 0)),
            "a:control/none=ACCT0000123X;"
            ":mutated/plausible-fabrication=$4,583;"
            "b:unmutatable/unmutatable=Main St;");
  // Parity 1 swaps the arms, so a pair of runs sees each path on both sides. "b" is now an
  // ordinary control.
  EXPECT_EQ(plan_text(review_control_run(items, 1)),
            "a:mutated/ocr-confusion=ACCT0000128X;"
            ":control/none=$1,250;"
            "b:control/none=Main St;");
  const std::vector<ControlRecord> records = review_control_run(items, 1);
  // The index is the one given with the item (4 and 9), not the position in the list, so a record
  // can be led back to its fact result.
  EXPECT_EQ(records[0].result_index, 4u);
  EXPECT_EQ(records[2].result_index, 9u);
}

TEST(ReviewControl, MutationsThatChangeTheShapeAreSkipped) {
  // "b" starts at magnitude-shift: 12,500 becomes 1,250, still a number. For 1999 (a year)
  // magnitude-shift does not apply and cross-field theft finds no other year, so plausible
  // fabrication gives 2002.
  const std::vector<ControlItem> items = {{"b", "12,500", 0}, {"b", "1999", 1}};
  // Both items have the path "b" and so share the arm and the first kind. Only their values decide
  // which kind is finally used.
  EXPECT_EQ(plan_text(review_control_run(items, 0)),
            "b:mutated/magnitude-shift=1,250;b:mutated/plausible-fabrication=2002;");
  // "x6" starts at ocr-confusion: 2100 would become 2108, which is no longer a year, so the
  // next kinds are tried and plausible fabrication gives 2097.
  const std::vector<ControlItem> year = {{"x6", "2100", 0}, {"y", "$5", 1}};
  // Only the first record matters here: its text is 37 characters long, and the arm of "y" is left
  // out of the check.
  EXPECT_EQ(plan_text(review_control_run(year, 0)).substr(0, 37),
            "x6:mutated/plausible-fabrication=2097");
  // Called directly, the mutation still gives 2108, so the rule that the shape must stay the same
  // belongs to review_control_run and not to control_mutation.
  const ControlItem alone{"x6", "2100", 0};
  EXPECT_EQ(control_mutation(MutationKind::OcrConfusion, std::span(&alone, 1), 0), "2108");
}

TEST(ReviewControl, PlantRecordsOnlyTheControl) {
  json::Value result = json::parse(R"({"path":"p","value":"ACCT0000123X","found":true})");
  const std::vector<ControlItem> items = {{"a", "ACCT0000123X", 0}};
  // Parity 1 puts "a", whose lowest hash bit is 0, into the mutated arm.
  const std::vector<ControlRecord> records = review_control_run(items, 1);
  // The result's own value must stay the extracted one. The altered value appears only under
  // shownToReviewer, and the result's path "p" is not replaced by the record's "a".
  review_control_plant(result, records[0], "ACCT0000123X");
  EXPECT_EQ(json::to_string(result),
            R"({"control":{"actualValue":"ACCT0000123X","arm":"mutated","class":"ocr-confusion",)"
            R"("shownToReviewer":"ACCT0000128X"},"found":true,"path":"p","value":"ACCT0000123X"})");
  // A result that is not an object has no place for the record and is left as it was.
  json::Value not_object = json::Value("x");
  review_control_plant(not_object, records[0], "");
  EXPECT_EQ(json::to_string(not_object), R"("x")");
}

}  // namespace
}  // namespace norva::recipe
