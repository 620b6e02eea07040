/*
 * Checks how the values given to a run are bound to the parameters that a script's PARAMS header
 * declares, and how stored content is turned into prefilled rows. Binding goes from script text to
 * a checked header, then to bind_recipe_params, and the outcome is compared as one string, either
 * the bound JSON or the error message. The two treat cells differently: binding trims them and
 * turns numbers into text, while prefill keeps text as it stands and blanks the rest.
 */
#include "norva-dalvo/src/params.hpp"

#include <gtest/gtest.h>

#include <string>

#include "norva-dalvo/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-recipe-check/src/header.hpp"

namespace norva::dalvo {
namespace {

// The bound parameters as JSON text, or "fails: " and the message.
std::string bound(std::string_view script, std::string_view run_values) {
  // Runs outside the try, so a DalvoError from reading the header would escape instead of passing
  // as a binding failure.
  const recipe_check::DalvoHeader header = recipe_check::check_dalvo_header(script);
  try {
    // The run values must be a JSON object, as the result of as_object is dereferenced unchecked.
    return json::to_string(
        json::Value(bind_recipe_params(header, *json::parse(run_values).as_object())));
  } catch (const DalvoError& e) {
    // Bound parameters print as a JSON object and start with a brace, so this prefix cannot be
    // confused with a success.
    return "fails: " + e.message();
  }
}

// Without a "required" key a parameter is required. Its default stands in for a missing or null
// value, but not for a blank one, which fails.
constexpr std::string_view kLoan = R"(PARAMS = {"loan": {"label": "Loan", "default": "L-1"}})";
// Optional parameters without a default are left out of the result when no value is given, rather
// than bound to null.
constexpr std::string_view kNote =
    R"(PARAMS = {"note": {"required": False}, "loan": {"required": False}})";
// Column order matters: the first column, name, decides whether a row counts.
constexpr std::string_view kPeople =
    R"(PARAMS = {"people": {"type": "list", "label": "People",
    "columns": {"name": "Name", "phone": "Phone"}}})";
// The default holds one blank row and one filled row, to show that defaults go through the same
// row filtering.
constexpr std::string_view kOptionalPeople =
    R"(PARAMS = {"people": {"type": "list", "label": "People", "required": False,
    "columns": {"name": "Name", "phone": "Phone"},
    "default": [{"name": " "}, {"name": "Bo", "phone": "1"}]}})";

// Unknown names are refused in sorted order, so "alpha" is named although "zeta" is written first.
// A list may arrive as JSON text or as an array. A row with all cells blank is dropped, but a row
// with a phone and no name is an error; if no row is left, a required list fails.
TEST(RunParameters, BindsRunValuesAgainstTheDeclarations) {
  const struct {
    std::string_view script;
    std::string_view values;
    std::string expected;
  } cases[] = {
      {"x = 1", "{}", "{}"},
      {"x = 1", R"({"zeta": 1, "alpha": 2})",
       "fails: this recipe declares no parameter named \"alpha\""},
      // string parameters
      {kLoan, "{}", R"({"loan":"L-1"})"},
      {kLoan, R"({"loan": null})", R"({"loan":"L-1"})"},
      {kLoan, R"({"loan": "  "})", "fails: this recipe needs the parameter \"loan\" (Loan)"},
      {kLoan, R"({"loan": " 7 "})", R"({"loan":" 7 "})"},
      {kLoan, R"({"loan": 42})", R"({"loan":"42"})"},
      {kLoan, R"({"loan": 1.5})", R"({"loan":"1.5"})"},
      {kLoan, R"({"loan": true})", "fails: parameter \"loan\" must be a string, got true"},
      {kLoan, R"({"loan": [1]})", "fails: parameter \"loan\" must be a string, got [1]"},
      {kNote, "{}", "{}"},
      {kNote, R"({"note": ""})", R"({"note":""})"},
      {R"(PARAMS = {"loan": {}})", "{}", "fails: this recipe needs the parameter \"loan\" (loan)"},
      // the unknown-name check comes before every per-parameter check
      {kLoan, R"({"loan": true, "zz": 1})",
       "fails: this recipe declares no parameter named \"zz\""},
      // list parameters
      {kPeople, R"({"people": "[{\"name\": \" Ann \"}]"})",
       R"({"people":[{"name":"Ann","phone":""}]})"},
      {kPeople, R"({"people": "not json"})", "fails: parameter \"people\" must be a list of rows"},
      {kPeople, R"({"people": "{}"})", "fails: parameter \"people\" must be a list of rows"},
      {kPeople, R"({"people": {}})", "fails: parameter \"people\" must be a list of rows, got {}"},
      {kPeople, R"({"people": [3]})", "fails: parameter \"people\" row 1 must be an object"},
      {kPeople, R"({"people": [{"name": "", "phone": "555"}]})",
       "fails: People row 1 has no Name. Fill it in or remove the row."},
      {kPeople, R"({"people": [{"name": "A"}, {"email": ""}]})",
       "fails: parameter \"people\" has no column \"email\""},
      {kPeople, R"({"people": [{"name": "A", "phone": true}]})",
       "fails: parameter \"people\" row 1 column \"phone\" must be text, got true"},
      {kPeople, R"({"people": [{"name": " ", "phone": null}, {"name": "B", "phone": 5}]})",
       R"({"people":[{"name":"B","phone":"5"}]})"},
      {kPeople, R"({"people": [{"name": "", "phone": " "}]})",
       "fails: this recipe needs at least one row with a Name in \"people\" (People)"},
      {kPeople, "{}",
       "fails: this recipe needs at least one row with a Name in \"people\" (People)"},
      // a default row whose first cell is empty just disappears, no message
      {kOptionalPeople, "{}", R"({"people":[{"name":"Bo","phone":"1"}]})"},
      {kOptionalPeople, R"({"people": []})", R"({"people":[]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bound(c.script, c.values), c.expected) << c.script << " with " << c.values;
  }
}

// Non-text cells become empty, so age 41 gives "" while "7" stays. Entries that are not objects,
// and rows whose first column is blank or not text, are skipped; unlisted keys such as "x" are
// dropped.
TEST(RunParameters, PrefillTakesRowsWhoseFirstColumnHoldsText) {
  const std::vector<recipe_check::ColumnDecl> columns = {{"name", "Name"}, {"age", "Age"}};
  const struct {
    std::string_view content;
    std::string expected;  // "none" when nothing is returned
  } cases[] = {
      {R"({"rows": [{"name": "Ann", "age": 41}, {"name": " "}]})", R"([{"age":"","name":"Ann"}])"},
      {R"({"rows": [{"name": " Bo ", "age": "7", "x": 1}, 3, {"age": "1"}]})",
       R"([{"age":"7","name":" Bo "}])"},
      {R"({"rows": [{"name": 5}]})", "none"},
      {R"({"rows": {}})", "none"},
      {R"({"items": []})", "none"},
      {R"([{"name": "Ann"}])", "none"},
  };
  for (const auto& c : cases) {
    const std::optional<json::Value> rows = prefill_rows(columns, json::parse(c.content));
    // An empty list would print as [], so "none" shows that no value came back at all.
    EXPECT_EQ(rows ? json::to_string(*rows) : "none", c.expected) << c.content;
  }
  // With no columns there is no first column to test, so even a filled row yields nothing.
  EXPECT_FALSE(prefill_rows({}, json::parse(R"({"rows": [{"name": "Ann"}]})")));
}

}  // namespace
}  // namespace norva::dalvo
