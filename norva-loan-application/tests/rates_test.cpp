// Rate sheets: the checks in their order, the block form, the look-up's answer, which sheet a
// load finds, and the narrowed check of a rate an application is to hold as posted.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-loan-application/src/error.hpp"
#include "norva-loan-application/src/rates/lookup.hpp"
#include "norva-loan-application/src/rates/rate_sheet.hpp"
#include "norva-loan-application/testing/fixtures.hpp"
#include "norva-loan-application/testing/lending_chat.hpp"

namespace norva::loan_application {
namespace {

using testing::kDemoTenantMarker;
using testing::kRateSheet;

// A sheet as a JSON value, to be changed by each case: two tiers, one entry of two bands.
json::Value base_sheet() {
  // Each band holds two APRs because there are two tiers, in tier order. A case that changes the
  // number of tiers has to change the bands with it, or the APR count is wrong as well.
  return json::parse(R"({"effectiveDate":"2026-03-01","tiers":[{"label":"Gold","minScore":720},)"
                     R"({"label":"Silver","minScore":0}],"unscoredTier":"Silver","collateral":[)"
                     R"({"collateral":"auto","label":"Auto","bands":[{"maxTerm":36,"aprs":[5,6]},)"
                     R"({"maxTerm":60,"aprs":[5.5,6.5]}]}],"note":""})");
}

json::Value tier(std::string label, uint32_t floor) {
  json::Value t = json::Value::object();
  t["label"] = json::Value(label);
  t["minScore"] = json::Value(floor);
  return t;
}

json::Value band(uint32_t max_term, std::vector<double> aprs) {
  json::Value b = json::Value::object();
  b["maxTerm"] = json::Value(max_term);
  json::Value list = json::Value::array();
  for (double apr : aprs) list.as_array()->push_back(json::Value(apr));
  b["aprs"] = std::move(list);
  return b;
}

json::Value entry(std::string collateral, std::string label, std::vector<json::Value> bands) {
  json::Value e = json::Value::object();
  e["collateral"] = json::Value(collateral);
  e["label"] = json::Value(label);
  e["bands"] = json::Value(std::move(bands));
  return e;
}

// Turns the outcome into text that can be compared: the message of a LendingError, or passes.
// Another type of exception would escape and fail the test, so malformed JSON too has to be
// reported as a LendingError.
std::string check_failure(std::string_view text) {
  try {
    validate_rate_sheet(text);
  } catch (const LendingError& e) {
    return e.what();
  }
  return "passes";
}

// Each case starts from a fresh base sheet, and the changed sheet is written back to text so that
// it runs through the reader as well as the checks.
std::string changed(const std::function<void(json::Value&)>& change) {
  json::Value sheet = base_sheet();
  change(sheet);
  return check_failure(json::to_string(sheet));
}

// Some cases break two rules and so pin which message wins. Two tiers both called Gold also leave
// no Silver for the unscored tier, yet the uniqueness text is the one expected.
TEST(RateSheets, TheChecksInOrder) {
  const std::string labels = "each label is 1 to 120 characters, with no surrounding spaces";
  const std::string counts = "a rate sheet has at most 24 tiers, collateral types and bands each";
  const std::string ascend = "auto: bands must ascend, with one APR per tier";
  // Rebuilds the tiers, the unscored tier and the one band together, so that only the count can be
  // wrong. Floors start at 900 and drop by 10: 24 tiers end at 670, and the refused 25 end at 660.
  const auto tiers = [](size_t n) {
    return [n](json::Value& s) {
      std::vector<json::Value> list;
      for (size_t i = 0; i < n; ++i) list.push_back(tier(fmt::format("T{}", i), 900 - 10 * i));
      s["tiers"] = json::Value(std::move(list));
      s["unscoredTier"] = json::Value("T0");
      std::vector<json::Value> bands = {band(36, std::vector<double>(n, 5.0))};
      s["collateral"] = json::Value(std::vector<json::Value>{entry("auto", "Auto", bands)});
    };
  };
  // The collateral keys c0, c1 and so on differ while the entries share the label C, which is
  // allowed: keys must be unique, entry labels need not be.
  const auto entries = [](size_t n) {
    return [n](json::Value& s) {
      std::vector<json::Value> list;
      for (size_t i = 0; i < n; ++i) {
        list.push_back(entry(fmt::format("c{}", i), "C", {band(36, {5, 6})}));
      }
      s["collateral"] = json::Value(std::move(list));
    };
  };
  const auto bands = [](size_t n) {
    return [n](json::Value& s) {
      std::vector<json::Value> list;
      for (size_t i = 0; i < n; ++i) list.push_back(band(12 * (i + 1), {5, 6}));
      s["collateral"] = json::Value(std::vector<json::Value>{entry("auto", "Auto", list)});
    };
  };
  // Puts one auto entry with the given bands in the sheet. The cases that use it show the edges:
  // terms must rise strictly and start above 0, so 36 after 36 fails, and an APR may be 0, -0.0 or
  // 100 but not -1 or 100.01. An empty list fails with the same text.
  const auto bands_of = [](std::vector<json::Value> list) {
    return [list](json::Value& s) {
      s["collateral"] = json::Value(std::vector<json::Value>{entry("auto", "Auto", list)});
    };
  };
  const auto set = [](std::string key, json::Value value) {
    return [key, value](json::Value& s) { s[key] = value; };
  };
  // Gives the single band one APR per floor, so only the order of the floors is under test. 720
  // after 720 fails because each floor must be strictly lower than the last, while a single 720
  // passes: the lowest floor need not be 0.
  const auto floors = [](std::vector<uint32_t> list) {
    return [list](json::Value& s) {
      std::vector<json::Value> ts;
      for (size_t i = 0; i < list.size(); ++i) ts.push_back(tier(fmt::format("T{}", i), list[i]));
      s["tiers"] = json::Value(std::move(ts));
      s["unscoredTier"] = json::Value("T0");
      s["collateral"] = json::Value(std::vector<json::Value>{
          entry("auto", "Auto", {band(36, std::vector<double>(list.size(), 5.0))})});
    };
  };
  // This accented letter takes two bytes in UTF-8, so the 120 characters are 240 bytes. The label
  // made of them passes, which shows that the limit of 120 counts characters and not bytes.
  std::string accents;
  for (int i = 0; i < 120; ++i) accents += "\u00e9";
  const std::pair<std::function<void(json::Value&)>, std::string> cases[] = {
      {[](json::Value&) {}, "passes"},
      {set("tiers", json::Value::array()), "a rate sheet needs tiers and collateral"},
      {set("collateral", json::Value::array()), "a rate sheet needs tiers and collateral"},
      {tiers(24), "passes"},
      {tiers(25), counts},
      {entries(24), "passes"},
      {entries(25), counts},
      {bands(24), "passes"},
      {bands(25), counts},
      {bands_of({}), ascend},
      {set("tiers",
           json::parse(R"([{"label":" Gold","minScore":720},{"label":"Silver","minScore":0}])")),
       labels},
      {set("effectiveDate", json::Value("")), labels},
      {[](json::Value& s) {
         s["collateral"] = json::Value(
             std::vector<json::Value>{entry("auto", std::string(121, 'a'), {band(36, {5, 6})})});
       },
       labels},
      {[&](json::Value& s) {
         s["collateral"] =
             json::Value(std::vector<json::Value>{entry("auto", accents, {band(36, {5, 6})})});
       },
       "passes"},
      {set("note", json::Value(std::string(600, 'n'))), "passes"},
      {set("note", json::Value("   leading spaces")), "passes"},
      {set("note", json::Value(std::string(601, 'n'))), "the note is at most 600 characters"},
      {set("tiers", json::parse(R"([{"label":"A","minScore":720},{"label":"a","minScore":0}])")),
       "the unscored tier is not one of the sheet's tiers"},
      {[](json::Value& s) {
         // A and a count as two different labels, and the unscored tier has to match one of them
         // exactly; the case before this one fails only because it still names Silver.
         s["tiers"] = json::parse(R"([{"label":"A","minScore":720},{"label":"a","minScore":0}])");
         s["unscoredTier"] = json::Value("a");
       },
       "passes"},
      {set("tiers",
           json::parse(R"([{"label":"Gold","minScore":720},{"label":"Gold","minScore":0}])")),
       "tier labels and collateral types must each be unique"},
      {[](json::Value& s) {
         s["collateral"] = json::Value(std::vector<json::Value>{
             entry("auto", "Auto", {band(36, {5, 6})}), entry("auto", "Car", {band(36, {5, 6})})});
       },
       "tier labels and collateral types must each be unique"},
      {[](json::Value& s) {
         s["collateral"] = json::Value(std::vector<json::Value>{
             entry("auto", "Auto", {band(36, {5, 6})}), entry("car", "Auto", {band(36, {5, 6})})});
       },
       "passes"},
      {set("unscoredTier", json::Value("gold")),
       "the unscored tier is not one of the sheet's tiers"},
      {floors({720, 720}), "tiers must run best first, each floor below the last"},
      {floors({720, 680, 0}), "passes"},
      {floors({0, 680, 720}), "tiers must run best first, each floor below the last"},
      {floors({720}), "passes"},
      {bands_of({band(36, {5, 6}), band(36, {5, 6})}), ascend},
      {bands_of({band(0, {5, 6}), band(36, {5, 6})}), ascend},
      {bands_of({band(36, {0, -0.0}), band(60, {100, 100})}), "passes"},
      {bands_of({band(36, {5, 100.01})}), ascend},
      {bands_of({band(36, {5})}), ascend},
      {bands_of({band(36, {5, 6, 7})}), ascend},
      {bands_of({band(36, {5, -1})}), ascend},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(changed(cases[i].first), cases[i].second) << "case " << i;
  }

  // A plain sheet has no version; the reader's message keeps its position.
  EXPECT_EQ(changed(set("version", json::Value(1)))
                .rfind("unknown field `version`, expected one of `effectiveDate`, `tiers`, "
                       "`unscoredTier`, `collateral`, `note` at line 1 column ",
                       0),
            0u);

  // The size comes first: 65,536 bytes are read (and fail as JSON), one more is not.
  EXPECT_EQ(check_failure(std::string(65537, 'x')), "a rate sheet is at most 65536 bytes");
  EXPECT_NE(check_failure(std::string(65536, 'x')), "a rate sheet is at most 65536 bytes");
  // Searching with rfind from position 0 finds the text only at the very start, so this is a
  // prefix test and whatever follows the message stays open.
  EXPECT_EQ(check_failure(std::string(65536, 'x')).rfind("expected value", 0), 0u);
  // The array form reads like the object form.
  EXPECT_EQ(
      check_failure(R"(["2026-03-01",[["Gold",720]],"Gold",[["auto","Auto",[[36,[5]]]]],""])"),
      "passes");
  EXPECT_EQ(check_failure(R"(["2026-03-01",[["Gold",720]],"Gold",[["auto","Auto",[[36]]]]])")
                .rfind("invalid length 1, expected struct Band with 2 elements at line 1", 0),
            0u);
  EXPECT_EQ(check_failure(R"("sheet")")
                .rfind("invalid type: string \"sheet\", expected struct RateSheet", 0),
            0u);
}

TEST(RateSheets, TheConfigurationBlockNeedsVersionOne) {
  // The version is given as JSON text so that its type survives: 1, 1.0 and "1" are three
  // different values here, and an empty text leaves the member out.
  const auto block = [](std::string_view version) {
    json::Value value = base_sheet();
    if (!version.empty()) value["version"] = json::parse(version);
    return value;
  };
  const auto failure = [](const json::Value& value) {
    try {
      read_rate_sheet_block(value);
    } catch (const LendingError& e) {
      return std::string(e.what());
    }
    return std::string("passes");
  };
  EXPECT_EQ(failure(block("1")), "passes");
  for (const std::string_view bad : {"", "2", "1.0", "\"1\""}) {
    EXPECT_EQ(failure(block(bad)), "the lendingRateSheet block needs version 1") << bad;
  }
  EXPECT_EQ(failure(json::parse("[1]")), "the lendingRateSheet block is not an object");
  // With the version accepted, the block goes through the plain sheet's rules and fails with the
  // same texts.
  json::Value broken = block("1");
  broken["note"] = json::Value(std::string(601, 'n'));
  EXPECT_EQ(failure(broken), "the note is at most 600 characters");
}

TEST(RateSheets, TheLookUpAnswersFromTheBandAndTier) {
  const RateSheet sheet = validate_rate_sheet(kRateSheet);
  EXPECT_TRUE(rate_sheet_has_tier(sheet, "Tier B"));
  EXPECT_FALSE(rate_sheet_has_tier(sheet, "tier b"));
  // The sheet is flattened entry by entry, band by band and tier by tier: three auto bands and one
  // boat band, each with three tiers, give 12 values, and 6.49 stays in twice.
  EXPECT_EQ(sheet_aprs(sheet), (std::vector<double>{5.49, 6.49, 8.99, 5.99, 6.5, 9.49, 6.49, 7,
                                                    9.99, 7.25, 8.25, 10.25}));
  // 61 months is the first term past the 60-month band, so the band up to 84 answers. A score of
  // 700 misses Tier A's floor of 720 and meets Tier B's 680, which makes the match 7.0.
  EXPECT_EQ(
      json::to_string(lookup_posted_rates(sheet, "auto", 61, 700)),
      R"({"collateral":"auto","effectiveDate":"2026-03-01","label":"Auto","longestTermMonths":84,)"
      R"("matched":{"apr":7.0,"score":700,"tier":"Tier B"},)"
      R"("note":"Rates include a 0.25% autopay discount.","rates":[)"
      R"({"apr":6.49,"aprText":"6.49%","minScore":720,"tier":"Tier A"},)"
      R"({"apr":7.0,"aprText":"7.00%","minScore":680,"tier":"Tier B"},)"
      R"({"apr":9.99,"aprText":"9.99%","minScore":620,"tier":"Tier C"}],)"
      R"("termBand":"61 to 84 months","termMonths":61,"unscoredTier":"Tier C"})");
  // Picks one member out of the answer. It must be present, since the result of find is
  // dereferenced, and it is turned into text within the same expression because the answer itself
  // is a temporary that ends there.
  const auto member = [&](std::optional<uint32_t> term, std::optional<uint32_t> score,
                          std::string_view key) {
    return json::to_string(*lookup_posted_rates(sheet, "auto", term, score).find(key));
  };
  // A floor is inclusive: a score of exactly 720 belongs to Tier A.
  EXPECT_EQ(member(std::nullopt, 720, "matched"), R"({"apr":5.49,"score":720,"tier":"Tier A"})");
  // 580 is under the lowest floor of 620 and still gets an answer, at Tier C.
  EXPECT_EQ(member(std::nullopt, 580, "matched"), R"({"apr":8.99,"score":580,"tier":"Tier C"})");
  EXPECT_EQ(lookup_posted_rates(sheet, "auto", std::nullopt, std::nullopt).find("matched"),
            nullptr);
  // Without a term the first band is used, and its upper end, 36, is reported as the term.
  EXPECT_EQ(member(std::nullopt, std::nullopt, "termMonths"), "36");
  EXPECT_EQ(member(std::nullopt, std::nullopt, "termBand"), R"("up to 36 months")");
  EXPECT_EQ(member(60, std::nullopt, "termBand"), R"("37 to 60 months")");
  EXPECT_EQ(
      json::to_string((*lookup_posted_rates(sheet, "auto", 60, 700).find("rates")->as_array())[1]),
      R"({"apr":6.5,"aprText":"6.50%","minScore":680,"tier":"Tier B"})");
  const auto failure = [&](std::string_view collateral, std::optional<uint32_t> term) {
    try {
      lookup_posted_rates(sheet, collateral, term, std::nullopt);
    } catch (const LendingError& e) {
      return std::string(e.what());
    }
    return std::string("answers");
  };
  EXPECT_EQ(failure("auto", 85), "The longest posted term for a Auto is 84 months");
  EXPECT_EQ(failure("auto", 0), "The longest posted term for a Auto is 84 months");
  EXPECT_EQ(failure("Auto", std::nullopt), "Unknown collateral 'Auto'; use one of auto, boat");
  // The longest term belongs to the entry: 120 months is fine for a boat though an auto stops at
  // 84.
  EXPECT_EQ(failure("boat", 120), "answers");
}

TEST(RateSheets, ALoadFindsThePostedThenTheSampleThenTheBlock) {
  // This is valid JSON, so the setup below can parse it, but without tiers and the rest it fails
  // as a rate sheet.
  const std::string broken = R"({"effectiveDate":"x"})";
  // Drops the sheet's opening brace and puts a new one with the version in front, which turns the
  // plain sheet into the versioned block.
  const std::string block = fmt::format(R"({{"version":1,{})", kRateSheet.substr(1));
  struct Case {
    std::string name;
    std::optional<std::string> posted, sample, marker, block;
    bool profile_fails = false;
    RatesPosted status;
    bool sample_flag = false;
  };
  // The first source that counts as present decides, even when it cannot be read: a broken posted
  // sheet gives Unreadable and does not fall back to the block. A sample counts only with a valid
  // demo marker, so with demo false the block answers, and with neither marker nor block the
  // status is None. A null block counts as no block.
  const Case cases[] = {
      {"nothing", {}, {}, {}, {}, false, RatesPosted::None},
      {"a posted sheet", std::string(kRateSheet), {}, {}, {}, false, RatesPosted::Posted},
      {"a posted sheet that fails beats the block",
       broken,
       {},
       {},
       block,
       false,
       RatesPosted::Unreadable},
      {"the block", {}, {}, {}, block, false, RatesPosted::Posted},
      {"a block without its version",
       {},
       {},
       {},
       std::string(kRateSheet),
       false,
       RatesPosted::Unreadable},
      {"a null block", {}, {}, {}, "null", false, RatesPosted::None},
      {"a failed profile read", {}, {}, {}, block, true, RatesPosted::Unreadable},
      {"a sample without a marker", {}, std::string(kRateSheet), {}, {}, false, RatesPosted::None},
      {"a sample with demo false",
       {},
       std::string(kRateSheet),
       R"({"version":1,"demo":false})",
       block,
       false,
       RatesPosted::Posted},
      {"a sample with the marker",
       {},
       std::string(kRateSheet),
       std::string(kDemoTenantMarker),
       block,
       false,
       RatesPosted::Posted,
       true},
      {"a broken sample with the marker",
       {},
       broken,
       std::string(kDemoTenantMarker),
       block,
       false,
       RatesPosted::Unreadable},
      {"a marker of version 1.0",
       {},
       std::string(kRateSheet),
       R"({"version":1.0,"demo":true})",
       {},
       false,
       RatesPosted::None},
      {"the posted sheet before the sample",
       std::string(kRateSheet),
       broken,
       std::string(kDemoTenantMarker),
       {},
       false,
       RatesPosted::Posted},
  };
  for (const Case& c : cases) {
    testing::LendingChat chat;
    if (c.posted) chat.lending->posted_rate_sheet = json::parse(*c.posted);
    if (c.sample) chat.lending->sample_rate_sheet = json::parse(*c.sample);
    if (c.marker) chat.lending->set_profile("consumer-qc", "demoTenant", *c.marker);
    if (c.block) chat.lending->set_profile("consumer-qc", "lendingRateSheet", *c.block);
    // A failed profile read is told apart from an empty profile: it answers Unreadable, not None.
    if (c.profile_fails) chat.lending->profile_failure = "the catalog cannot be read";
    const RateSheetLoad load = load_rate_sheet(chat.context);
    EXPECT_EQ(load.status, c.status) << c.name;
    EXPECT_EQ(load.sample, c.sample_flag) << c.name;
    // A sheet comes back exactly when the status is Posted, so the pointer is null for both None
    // and Unreadable.
    EXPECT_EQ(load.sheet != nullptr, c.status == RatesPosted::Posted) << c.name;
    const PostedAprs aprs = posted_apr_list(chat.context);
    EXPECT_EQ(aprs.status, c.status) << c.name;
    EXPECT_EQ(aprs.aprs.size(), c.status == RatesPosted::Posted ? 12u : 0u) << c.name;
  }
}

TEST(RateSheets, TheDemoTenantMarker) {
  // Only the whole number 1 together with a boolean true makes a demo tenant. Members beyond these
  // two are ignored, and a marker of the wrong type is a plain no, not an error.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::string(kDemoTenantMarker), true},
      {R"({"version":1,"demo":true,"since":"2025"})", true},
      {R"({"version":1,"demo":false})", false},
      {R"({"version":"1","demo":true})", false},
      {R"({"version":1.0,"demo":true})", false},
      {R"({"version":2,"demo":true})", false},
      {R"({"version":1,"demo":"true"})", false},
      {"null", false},
      {"[1]", false},
      {std::nullopt, false},
  };
  for (const auto& [marker, demo] : cases) {
    testing::LendingChat chat;
    if (marker) chat.lending->set_profile("consumer-qc", "demoTenant", *marker);
    EXPECT_EQ(is_demo_tenant(chat.context), demo) << marker.value_or("none");
  }
  testing::LendingChat failing;
  failing.lending->profile_failure = "no catalog";
  // A failed profile read also answers false instead of throwing.
  EXPECT_FALSE(is_demo_tenant(failing.context));
}

// What the application does not yet say widens the choice instead of refusing the rate; each
// usable value narrows it, and unusable text such as a term of soon narrows nothing.
TEST(RateSheets, APostedRateMustFitTheApplicationsCollateralTermAndTier) {
  const RateSheet sheet = validate_rate_sheet(kRateSheet);
  using Text = std::optional<std::string_view>;
  struct Case {
    Text collateral, term, tier;
    std::string rate;
    bool allowed;
  };
  // Worked through: auto with 60 months leaves the band 5.99, 6.5, 9.49, and Tier A picks 5.99
  // from it; with no tier, the unscored Tier C picks 9.49. The comparison has a small tolerance:
  // 8.990000000001 still matches 8.99 and 8.9901 does not.
  const Case cases[] = {
      // Nothing known yet: the unscored tier's APRs of every entry and band.
      {{}, {}, {}, "8.99", true},
      {{}, {}, {}, "10.25", true},
      {{}, {}, {}, "5.49", false},
      {{}, {}, {}, "8.990000000001", true},
      {{}, {}, {}, "8.9901", false},
      // The collateral narrows to its entry; one the sheet lacks does not narrow.
      {"boat", {}, {}, "10.25", true},
      {"boat", {}, {}, "8.99", false},
      {" boat ", {}, {}, "10.25", true},
      {"canoe", {}, {}, "8.99", true},
      // The term narrows to its band while it is whole and inside the entry's bands.
      {"auto", "60", {}, "9.49", true},
      {"auto", "60", {}, "8.99", false},
      {"auto", "37", {}, "9.49", true},
      {"auto", "60.5", {}, "8.99", true},
      {"auto", "85", {}, "8.99", true},
      {"auto", "soon", {}, "9.99", true},
      // The tier picks its position; an unknown tier counts as unscored.
      {"auto", "60", "Tier A", "5.99", true},
      {"auto", "60", "Tier A", "9.49", false},
      {"auto", "60", "Tier Z", "9.49", true},
      {"auto", {}, "Tier B", "7", true},
      {"auto", {}, "Tier B", "7.25", false},
      {"auto", "36", "Tier B", "not a number", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_posted_rate(sheet, c.collateral, c.term, c.tier, c.rate), c.allowed)
        << c.collateral.value_or("-") << " " << c.term.value_or("-") << " " << c.tier.value_or("-")
        << " " << c.rate;
  }
  EXPECT_EQ(posted_rate_refusal("apr").rfind("apr: ", 0), 0u);
}

}  // namespace
}  // namespace norva::loan_application
