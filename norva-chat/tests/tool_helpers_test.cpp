// The tool helpers beside ChatContext, one table each.
#include <gtest/gtest.h>

#include "norva-chat/src/context/tool_helpers.hpp"
#include "norva-chat/tests/turn_fixture.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::chat {
namespace {

using std::chrono::minutes;
using namespace std::chrono_literals;
using Choice = std::optional<std::pair<std::string, std::string>>;

using testing::jv;

// Drives the helpers through tables whose rows sit around the points where an answer changes: a
// value on or off a list, a key of 64 or 65 characters, a label of 80 or 81, a time just inside or
// outside a bound. Where a helper has nothing to give, the table mostly expects an empty optional
// rather than an error. The time window rows share one UTC offset, so their bounds are judged in
// local time.
TEST(ToolHelpers, ResolveImageOption) {
  struct Case {
    std::string_view key;
    bool prefer_first;
    std::string_view first, second;
    std::optional<std::string> want;
  };
  // With prefer_first false, a usable value in the second object wins: "auto" and " low " give
  // "low", trimmed. With it true the first object wins, even with the unlisted "fine", but a blank
  // value there falls through to the second.
  const std::vector<Case> cases = {
      // An unlisted value from the second object is ignored; from the first it is taken.
      {"quality", false, R"({"quality":"high"})", R"({"quality":"high"})", "high"},
      {"quality", false, R"({})", R"({"quality":"high"})", std::nullopt},
      {"quality", false, R"({"quality":"auto"})", R"({"quality":" low "})", "low"},
      {"quality", true, R"({"quality":"fine"})", R"({"quality":"low"})", "fine"},
      {"aspect_ratio", false, R"({})", R"({"aspect_ratio":"  16:9 "})", "16:9"},
      {"resolution", false, R"({"resolution":"4k"})", R"({"resolution":"1K"})", "4k"},
      // Numbers and all-space strings are treated as not given.
      {"quality", false, R"({"quality":"medium"})", R"({"quality":5})", "medium"},
      {"quality", true, R"({"quality":"   "})", R"({"quality":"low"})", "low"},
      // Keys without a list are not checked.
      {"style", false, R"({"style":"ink"})", R"({"style":" watercolor"})", "watercolor"},
      {"style", false, R"({})", R"({})", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_image_option(c.key, c.prefer_first, jv(c.first), jv(c.second)), c.want)
        << c.key << " " << c.first << " " << c.second;
  }
}

TEST(ToolHelpers, OfferedProducts) {
  const json::Value offers =
      jv(R"([{"product":"auto"},3,{"product":7},{"name":"x"},"heloc",{"product":"heloc"}])");
  const std::vector<json::Value> list(offers.as_array()->begin(), offers.as_array()->end());
  // Only objects with a string product count; the bare string "heloc" is skipped, and the heloc in
  // the result comes from the last object.
  EXPECT_EQ(offer_products(list), (std::vector<std::string>{"auto", "heloc"}));
}

TEST(ToolHelpers, FirstProductChoice) {
  const std::string key64(64, 'k');
  const std::string key65(65, 'k');
  const std::string long_label(81, 'L');
  struct Case {
    std::vector<std::pair<std::string, std::string>> entries;
    std::vector<std::string> used;
    Choice want;
  };
  // Keys are judged as written, not trimmed: " a" and "auto " are refused, as are "none", an empty
  // key, one over 64 characters and one already used. The label is then tidied: control characters
  // go, a blank label is replaced by the key, and one over 80 characters is cut and given an
  // ellipsis.
  const std::vector<Case> cases = {
      {{{" a", "A"}, {"none", "N"}, {key65, "L"}, {"", "E"}, {"auto", "Auto loan"}},
       {},
       std::pair<std::string, std::string>("auto", "Auto loan")},
      {{{"auto", "Auto"}, {"heloc", "HELOC"}},
       {"auto"},
       std::pair<std::string, std::string>("heloc", "HELOC")},
      {{{key64, "Long key"}}, {}, std::pair<std::string, std::string>(key64, "Long key")},
      {{{"auto", " \t "}}, {}, std::pair<std::string, std::string>("auto", "auto")},
      {{{"auto", "Auto\x07 loan\n"}}, {}, std::pair<std::string, std::string>("auto", "Auto loan")},
      {{{"auto", long_label}},
       {},
       std::pair<std::string, std::string>("auto", std::string(80, 'L') + "…")},
      {{{"auto", std::string(80, 'L')}},
       {},
       std::pair<std::string, std::string>("auto", std::string(80, 'L'))},
      {{{"none", "None"}, {"auto ", "Auto"}}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    // The failure text reads the first entry, so each row needs at least one.
    EXPECT_EQ(first_product_choice(c.entries, c.used), c.want) << c.entries.front().first;
  }
}

TEST(ToolHelpers, WithinWindow) {
  using std::chrono::day;
  using std::chrono::month;
  using std::chrono::year;
  using std::chrono::year_month_day;
  const year_month_day feb28{year(2025), month(2), day(28)};
  const year_month_day mar1{year(2025), month(3), day(1)};
  auto at = [](year_month_day d, std::chrono::nanoseconds t) { return LocalDateTime{d, t}; };
  struct Case {
    std::string_view timestamp;
    // A bound is a whole local day or a local moment, and both ends are inclusive: 22:00 passes
    // with 22:00 as both bounds, yet half a second later it is past the upper one. A timestamp
    // that cannot be read passes only when no bound is set; a bare date, 30 February and a time
    // without an offset all count as unreadable.
    std::optional<WindowBound> after, before;
    bool want;
  };
  // 03:00 UTC on 1 March is 22:00 on 28 February at UTC-5.
  const std::vector<Case> cases = {
      {"yesterday", std::nullopt, std::nullopt, true},
      {"yesterday", feb28, std::nullopt, false},
      {"2025-03-01", std::nullopt, mar1, false},
      {"2025-03-01T03:00:00Z", mar1, std::nullopt, false},
      {"2025-03-01T03:00:00Z", feb28, feb28, true},
      {"2025-03-01T03:00:00Z", at(feb28, 22h), at(feb28, 22h), true},
      {"2025-03-01T03:00:00Z", at(feb28, 22h + 1s), std::nullopt, false},
      {"2025-03-01T03:00:00.5Z", std::nullopt, at(feb28, 22h), false},
      {"2025-03-01T04:00:00+01:00", std::nullopt, at(feb28, 21h + 59min), false},
      {"2025-03-01T04:00:00+01:00", at(feb28, 21h), std::nullopt, true},
      {"2025-02-30T03:00:00Z", std::nullopt, mar1, false},
      {"2025-03-01T03:00:00", std::nullopt, mar1, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(within_window(c.timestamp, c.after, c.before, minutes(-300)), c.want) << c.timestamp;
  }
}

TEST(ToolHelpers, DepositSummaryLine) {
  // The count and the sum follow different rules: all three pending items are counted, but only
  // the numeric 1000 is added, not the string "5". Deposit sources are counted only if they have a
  // CompanyName, hence 2 of 3. An object in place of the array counts as no items.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {R"({})", "0 pending ACH items; 0 deposit sources"},
      {R"({"Pending":[],"Depositors":[]})", "0 pending ACH items; 0 deposit sources"},
      {R"({"Pending":[{"Amount":12.5}],"Depositors":[{"CompanyName":"Acme"}]})",
       "1 pending ACH item ($12.50); 1 deposit source: Acme"},
      {R"({"Pending":[{"Amount":1000},{"Amount":"5"},{}],"Depositors":[{"CompanyName":"Acme"},{"Name":"x"},{"CompanyName":"Beta Corp"}]})",
       "3 pending ACH items ($1,000.00); 2 deposit sources: Acme, Beta Corp"},
      {R"({"Pending":[{"Amount":-20}]})", "1 pending ACH item (-$20.00); 0 deposit sources"},
      {R"({"Pending":{"Amount":3}})", "0 pending ACH items; 0 deposit sources"},
  };
  for (const auto& [record, want] : cases) {
    EXPECT_EQ(deposit_summary_line(jv(record)), want) << record;
  }
  EXPECT_EQ(json::to_string(default_los_setup()), R"({"provider":"staff"})");
}

TEST(ToolHelpers, NormalizeAccountNumber) {
  // "1234." has nothing after its point: it keeps its digits as they are.
  const std::vector<std::pair<std::string_view, std::optional<std::string>>> cases = {
      {"1234.00", "1234"},    {"1234.", "1234"},      {"12.5", "125"},    {"1.2E+15", std::nullopt},
      {"1e5", std::nullopt},  {"AB12", std::nullopt}, {"12AB34", "12"},   {"0012-34", "1234"},
      {" 0042 / 7 ", "427"},  {"000", std::nullopt},  {"", std::nullopt}, {"123ñ45", "123"},
      {"0.00", std::nullopt},
  };
  // Separators and leading zeros go, so "0012-34" gives "1234", and reading stops at the first
  // letter, so "12AB34" gives "12". An all-zero fraction is dropped, but "12.5" keeps its digit
  // and becomes "125". Exponent forms are refused whole rather than cut to "1", and a number with
  // nothing but zeros gives no result.
  for (const auto& [text, want] : cases) {
    EXPECT_EQ(normalize_account_number(text), want) << text;
  }
}

}  // namespace
}  // namespace norva::chat
