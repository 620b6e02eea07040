// The pinned set: the pin records read and written by their tables, and its look-ups.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "norva-chat/tests/record_checks.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-los-tools/src/pins.hpp"

namespace norva::los_tools {
namespace {

// Runs the pin records and their look-ups on literal values, with no chat or notebook behind them.
// The record test sends JSON text through read_pin_snapshot and writes the result back with
// json::to_json, so one pass covers both directions as well as the errors for malformed text. The
// set tests hand PinnedApp values straight to pin_set_contains and pinned_loans, which match on
// the provider together with an id or guid.
TEST(PinRecords, ReadsSourceOfAnyKindAndWritesDeclaredOrder) {
  for (const char* source : {"null", "[1,2]", "42", R"({"search":"x"})"}) {
    const std::string text =
        fmt::format(R"({{"version":1,"pinnedAt":"2025-01-31T09:30:00Z","label":"Mine","source":{},)"
                    R"("applications":[{{"id":"A1","provider":"meridianlink","color":"red"}}]}})",
                    source);
    const PinSnapshot read = read_pin_snapshot(text);
    EXPECT_EQ(read.source, json::parse(source)) << source;
    ASSERT_EQ(read.applications.size(), 1u);
    // The unknown member color is dropped, and optional members that were absent are left out
    // instead of being written as null.
    EXPECT_EQ(json::to_json(read.applications[0]), R"({"provider":"meridianlink","id":"A1"})");
  }
  // In the positional form values are matched by place. An application may stop after its id or
  // end in an explicit null; both come back as absent members.
  const PinSnapshot arrays = read_pin_snapshot(
      R"([4,"t","L",null,[["sync1","S9"],["meridianlink","M1","g-1","Jo",null]]])");
  EXPECT_EQ(arrays.version, 4u);
  EXPECT_EQ(json::to_json(arrays),
            R"({"version":4,"pinnedAt":"t","label":"L","source":null,"applications":[)"
            R"({"provider":"sync1","id":"S9"},{"provider":"meridianlink","id":"M1","guid":"g-1",)"
            R"("name":"Jo"}]})");

  // Each text is paired with a fragment of its error. 4294967296 is 2^32, one more than a u32
  // holds.
  const auto refused = std::vector<std::pair<std::string, std::string>>{
      {R"({"version":4294967296,"pinnedAt":"t","label":"L","source":1,"applications":[]})",
       "expected u32"},
      {R"({"version":1,"pinnedAt":"t","label":"L","applications":[]})", "missing field `source`"},
      {R"({"version":1,"pinnedAt":"t","label":"L","label":"M","source":1,"applications":[]})",
       "duplicate field `label`"},
      {R"([1,"t","L",null])", "invalid length 4, expected struct PinSnapshot with 5 elements"},
      {R"([1,"t","L",null,[["sync1"]]])",
       "invalid length 1, expected struct PinnedApp with 5 elements"},
      {R"([1,"t","L",null,[],6])", "trailing characters"},
      {R"({"version":1,"pinnedAt":"t","label":"L","source":1,"applications":[]} [])",
       "trailing characters"},
  };
  for (const auto& [text, error] : refused) {
    // This value survives only if nothing is thrown. It contains none of the expected fragments,
    // so a text accepted by mistake fails the check below.
    std::string got = "read";
    try {
      read_pin_snapshot(text);
    } catch (const json::Error& e) {
      got = e.what();
    }
    EXPECT_NE(got.find(error), std::string::npos) << text << "\n" << got;
  }
}

TEST(PinnedSet, PinSetContains) {
  const std::vector<PinnedApp> pins = {{"meridian", "1001", "g-77", "Jones", "open"},
                                       {"sync1", "2002", std::nullopt, "Smith", "open"}};
  struct Case {
    std::string_view provider, id;
    std::optional<std::string_view> guid;
    bool want;
  };
  // A pin without a guid matches no guid, as the x row shows, and the provider is compared with
  // its case.
  const std::vector<Case> cases = {
      {"meridian", "1001", std::nullopt, true},
      {"meridian", "g-77", std::nullopt, true},  // the pin's guid equals the id tested
      {"meridian", "9999", "g-77", true},
      {"meridian", "9999", "g-78", false},
      {"sync1", "1001", std::nullopt, false},
      {"sync1", "2002", std::nullopt, true},
      {"sync1", "x", "x", false},
      {"Meridian", "1001", std::nullopt, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pin_set_contains(pins, c.provider, c.id, c.guid), c.want) << c.provider << c.id;
  }
}

TEST(PinnedSet, PinnedLoans) {
  const std::vector<PinnedApp> pins = {
      {"meridianlink", "L1", std::nullopt, "", ""},
      {"meridianlink", "L2", "G2", "", ""},
      {"sync1", "S1", "GS", "", ""},
  };
  using LoanKeys = std::pair<std::string, std::optional<std::string>>;
  // S1 and Y would match the sync1 pin by id and guid, yet neither is expected: only meridianlink
  // pins select loans here. G2 is kept because an id may equal a pin's guid.
  const std::vector<LoanKeys> loans = {
      {"L1", std::nullopt}, {"X", "G2"}, {"G2", std::nullopt},
      {"S1", std::nullopt}, {"Y", "GS"}, {"", std::nullopt},
  };
  // The returned views point into the loan, so it must outlive them; taking it by reference avoids
  // viewing a copy.
  const auto keys = [](const LoanKeys& loan) {
    return std::pair<std::string_view, std::optional<std::string_view>>(loan.first, loan.second);
  };
  EXPECT_EQ(pinned_loans(loans, pins, keys),
            (std::vector<LoanKeys>{{"L1", std::nullopt}, {"X", "G2"}, {"G2", std::nullopt}}));
  EXPECT_TRUE(pinned_loans(loans, {}, keys).empty());
}

}  // namespace
}  // namespace norva::los_tools
