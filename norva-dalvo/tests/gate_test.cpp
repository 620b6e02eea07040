/*
 * Pins the exact text of the capability checks, including when they stay silent. One path feeds a
 * bundle's JSON to the bundle reader, which hands recognised and unrecognised requirements to
 * check_recipe_capabilities as two separate lists, next to the granted set. Another asks
 * capability_granted directly which grants cover which capability. The last calls
 * check_capability_grant, first with a recorder and then with its default output, standard error.
 * Each shortfall expected here ends in permission to go on, so the checks report and return.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "norva-dalvo/src/capabilities.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-platform/src/log_line.hpp"
#include "norva-recipe/src/bundle.hpp"

namespace norva::dalvo {
namespace {

// Each parse result is dereferenced untested, so a name passed here must be one that
// parse_recipe_capability accepts.
CapabilitySet set_of(const std::vector<std::string>& names) {
  CapabilitySet out;
  for (const std::string& n : names) out.insert(*parse_recipe_capability(n));
  return out;
}

// What one check writes to standard error.
template <class Check>
std::string stderr_of(Check&& check) {
  // The capture must exist before the check runs and be taken after it, or the line would miss the
  // comparison.
  platform::LogLineCapture lines;
  check();
  return lines.take();
}

// Known names come out sorted and once each: recursion, browser, browser, connectors.web is
// reported as browser, connectors.web, recursion. Unknown names keep their input order and
// repeats, so "fly" appears twice.
TEST(CapabilityGate, ReportsShortfallsInOneLineAndNeverRefuses) {
  // A bundle's `requires`, read by the bundle reader with the same name grammar.
  const struct {
    std::string requires_json;
    std::vector<std::string> grants;
    // Empty means that nothing at all may be written.
    std::string line;
  } cases[] = {
      {R"(["browser", "connectors.meridianlink"])",
       {"connectors"},
       "[capabilities] recipe \"Loan \\\"A\\\"\" requires the `browser` capability, which this "
       "installation is not granted; allowed because enforcement is off.\n"},
      {R"(["browser", "fly", "connectors.", "fly"])",
       {},
       "[capabilities] recipe \"Loan \\\"A\\\"\" requires the `browser` capability, which this "
       "installation is not granted, and \"fly\", \"connectors.\", \"fly\", which this version of "
       "Norva does not know; allowed because enforcement is off.\n"},
      {R"(["recursion", "browser", "browser", "connectors.web"])",
       {"connectors"},
       "[capabilities] recipe \"Loan \\\"A\\\"\" requires the `browser`, `connectors.web`, "
       "`recursion` capabilities, which this installation is not granted; allowed because "
       "enforcement is off.\n"},
      {R"(["connectors.Sync1", "connectors.a b"])",
       {"connectors"},
       "[capabilities] recipe \"Loan \\\"A\\\"\" requires \"connectors.Sync1\", \"connectors.a "
       "b\", which this version of Norva does not know; allowed because enforcement is off.\n"},
      {R"(["connectors.x-y_1"])", {"connectors"}, ""},
      {R"([])", {}, ""},
  };
  for (const auto& c : cases) {
    // The bundle's name holds escaped quotes, so the expected subject shows that they are escaped
    // again when printed.
    const std::string bundle =
        R"({"mode": "starlark", "script": "", "name": "Loan \"A\"", "requires": )" +
        c.requires_json + "}";
    const recipe::RecipeBundle read = recipe::read_recipe_bundle(bundle);
    EXPECT_EQ(stderr_of([&] {
                check_recipe_capabilities(read.requires_capabilities, read.requires_unknown,
                                          set_of(c.grants), recipe_subject(read.name));
              }),
              c.line)
        << c.requires_json;
  }
}

// A "connectors" grant covers connectors.sync1 but not connectors.web or connectors.browser; the
// latter comes with "browser". A narrow grant does not reach upward: connectors.sync1 leaves
// "connectors" uncovered.
TEST(CapabilityGate, CoversACapabilityByTheGrantRules) {
  const struct {
    std::vector<std::string> grants;
    std::string capability;
    bool covered;
  } cases[] = {
      {{"connectors"}, "connectors.sync1", true},  {{"connectors"}, "connectors.web", false},
      {{"connectors"}, "browser", false},          {{"connectors"}, "connectors.browser", false},
      {{"browser"}, "connectors.browser", true},   {{"connectors.web"}, "connectors.web", true},
      {{"connectors.sync1"}, "connectors", false}, {{}, "recursion", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(capability_granted(*parse_recipe_capability(c.capability), set_of(c.grants)),
              c.covered)
        << c.capability;
  }
}

TEST(CapabilityGate, TheSingleCheckWritesTheDetailInTheSameWrite) {
  std::vector<std::string> writes;
  // Stores one entry per call, so a detail sent as a second write would add an entry and fail the
  // comparison.
  const auto record = [&](std::string_view line) { writes.emplace_back(line); };
  const std::vector<std::string> findings = {"line 2: f calls itself", "line 5: g calls f"};
  // The detail brings its own leading newline; the check adds the final one after it.
  check_capability_grant(*parse_recipe_capability("recursion"), {}, "this recipe",
                         "\n" + findings[0] + "\n" + findings[1], record);
  check_capability_grant(*parse_recipe_capability("browser"), {}, "browser.open", {}, record);
  // This capability is granted, so three calls leave two entries.
  check_capability_grant(*parse_recipe_capability("browser"), set_of({"browser"}), "browser.open",
                         {}, record);
  EXPECT_EQ(writes, (std::vector<std::string>{
                        "[capabilities] this recipe requires `recursion`, which is not granted; "
                        "allowed because enforcement is off.\nline 2: f calls itself\nline 5: g "
                        "calls f\n",
                        "[capabilities] browser.open requires `browser`, which is not granted; "
                        "allowed because enforcement is off.\n"}));
  // With no recorder passed, the line goes to standard error.
  EXPECT_EQ(stderr_of([] {
              check_capability_grant(*parse_recipe_capability("connectors.web"),
                                     set_of({"connectors"}), "norva.connectors.web.get");
            }),
            "[capabilities] norva.connectors.web.get requires `connectors.web`, which is not "
            "granted; allowed because enforcement is off.\n");
}

}  // namespace
}  // namespace norva::dalvo
