/*
 * Runs small scripts through the header check and compares a one-line account of each result with
 * the expected text. outcome flattens the header, or the message of the error thrown instead, into
 * that line, so each case is a pair of script and string. The exact wording of messages is
 * therefore part of what is tested. The last checks ask directly which module name a script gets.
 */
#include "norva-recipe-check/src/header.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "norva-recipe-check/src/error.hpp"

namespace norva::recipe_check {
namespace {

// An empty vector gives `[]`, so a declaration that is present but empty still shows.
std::string list(const std::vector<std::string>& items) {
  return "[" + fmt::format("{}", fmt::join(items, " ")) + "]";
}

// A short account of what the header check answers, or "fails: " and its message.
std::string outcome(std::string_view script) {
  // Only DalvoCheckError becomes text; another exception type would escape and fail the test. The
  // syntax error cases thus also check that a parse failure arrives as this type.
  try {
    const DalvoHeader h = check_dalvo_header(script);
    // The parts follow in a fixed order (params, connectors, context, domains), whatever order the
    // script declares them in, and undeclared parts add nothing.
    std::string out = h.dalvo ? "restricted" : "legacy";
    for (const ParamDecl& p : h.params) {
      // The label is printed next to the name to show its fallback: `{"loan": {}}` gives
      // loan:loan:required, so a missing label takes the name and a missing `required` means
      // required.
      out += fmt::format(" param {}:{}:{}", p.name, p.label, p.required ? "required" : "optional");
      if (p.default_value) out += "=" + *p.default_value;
      if (p.list) {
        for (const ColumnDecl& c : p.list->columns)
          out += fmt::format(" col {}:{}", c.name, c.label);
        // Cells appear in the order the header stores them: the case that writes b before a in its
        // default row expects `cell a=1 cell b=2`.
        for (const auto& row : p.list->default_rows) {
          for (const auto& [k, v] : row) out += fmt::format(" cell {}={}", k, v);
        }
      }
    }
    if (h.connectors) {
      std::vector<std::string> names;
      // Only the names are kept. The browser's hosts show up under domains, even when they were
      // declared inside CONNECTORS.
      for (const ConnectorDecl& c : *h.connectors) names.push_back(c.name);
      out += " connectors " + list(names);
    }
    // The flag is needed beside the vector: `CONTEXT = []` prints `context []`, while a script
    // without CONTEXT prints no context at all.
    if (h.context_declared) out += " context " + list(h.context);
    if (h.domains) out += " domains " + list(*h.domains);
    return out;
  } catch (const DalvoCheckError& error) {
    return "fails: " + error.message();
  }
}

TEST(DalvoHeader, ReadsAndChecksTheDeclarations) {
  // Several cases work as pairs. `DALVO = 2` followed by `DALVO = 1` passes and the reverse fails,
  // so the last assignment counts. A list for CONNECTORS or the role `Loan-New` fails under `DALVO
  // = 1` but reads as legacy without it, whereas faults in PARAMS and DOMAINS are reported in
  // legacy scripts too. The `DALVO = 2` inside a function would fail if it were read, so `legacy`
  // shows that it is ignored. Connectors keep the order of the script, and hosts come back trimmed
  // and in lower case.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"DALVO = 1  # vocabulary\n", "restricted"},
      {"DALVO = 1\nDALVO = 2\n",
       "fails: DALVO must be 1, the Dalvo vocabulary this version of "
       "Norva speaks"},
      {"DALVO = 2\nDALVO = 1\n", "restricted"},
      {"DALVO = 1.0\n",
       "fails: DALVO must be 1, the Dalvo vocabulary this version of Norva speaks"},
      {"DALVO = \"1\"\n",
       "fails: DALVO must be 1, the Dalvo vocabulary this version of Norva "
       "speaks"},
      {"DALVO = 0x1\n",
       "fails: DALVO must be 1, the Dalvo vocabulary this version of Norva speaks"},
      {"def f():\n  DALVO = 2\n", "legacy"},
      {"CONNECTORS = [\"meridianlink\"]\n", "legacy"},
      {"DALVO = 1\nCONNECTORS = [\"meridianlink\"]\n",
       "fails: CONNECTORS must be a dict of provider -> {} (the browser's entry carries "
       "\"domains\")"},
      {"DALVO = 1\nCONNECTORS = {\"sync1\": {}, \"browser\": {\"domains\": [\" "
       "*.Portal.Example.COM "
       "\"]}}\n",
       "restricted connectors [sync1 browser] domains [*.portal.example.com]"},
      {"DALVO = 1\nCONNECTORS = {\"browser\": {}}\n",
       "fails: CONNECTORS[\"browser\"] needs \"domains\": the hosts the recipe may visit, e.g. "
       "{\"domains\": [\"portal.example.com\"]}"},
      {"CONNECTORS = {\"browser\": {}}\n", "legacy"},
      {"DALVO = 1\nCONNECTORS = {\"sync1\": {\"domains\": [\"a.b\"]}}\n",
       "fails: CONNECTORS[\"sync1\"] takes no domains; only the browser does"},
      {"DALVO = 1\nCONNECTORS = {\"Sync1\": {}}\n",
       "fails: CONNECTORS provider \"Sync1\" must be a provider name like \"meridianlink\""},
      {"DALVO = 1\nCONNECTORS = {\"a\": {}, \"a\": {}}\n", "fails: CONNECTORS repeats \"a\""},
      {"DALVO = 1\nCONNECTORS = {\"a\": 1}\n",
       "fails: CONNECTORS[\"a\"] must be a dict literal ({} when it needs nothing)"},
      {"DOMAINS = [\"a.example.com\"]\nCONNECTORS = {\"browser\": {\"domains\": "
       "[\"b.example.com\"]}}\n",
       "fails: declare the browser's hosts once: in CONNECTORS[\"browser\"][\"domains\"], not also "
       "in DOMAINS"},
      {"DOMAINS = []\n", "fails: DOMAINS is empty; list the hosts this recipe may visit"},
      {"DOMAINS = [\"localhost\"]\n",
       "fails: DOMAINS entry \"localhost\" is not a host name (e.g. \"portal.example.com\" or "
       "\"*.example.com\")"},
      {"DOMAINS = [\"10.0.0.1\"]\n",
       "fails: DOMAINS entry \"10.0.0.1\" is not a host name (e.g. \"portal.example.com\" or "
       "\"*.example.com\")"},
      {"DOMAINS = [\"a..example.com\"]\n",
       "fails: DOMAINS entry \"a..example.com\" is not a host name (e.g. \"portal.example.com\" or "
       "\"*.example.com\")"},
      {"DOMAINS = [\"*\"]\n",
       "fails: DOMAINS entry \"*\" is not a host name (e.g. \"portal.example.com\" or "
       "\"*.example.com\")"},
      {"DOMAINS = [\"*.com\"]\n",
       "fails: DOMAINS entry \"*.com\" is not a host name (e.g. \"portal.example.com\" or "
       "\"*.example.com\")"},
      {"DOMAINS = [\"a.example.com\", 3]\n", "fails: DOMAINS entries must be string literals"},
      {"DOMAINS = [[\"a.example.com\"]]\n", "fails: DOMAINS entries must be string literals"},
      {"DALVO = 1\nCONTEXT = [\"Loan-New\"]\n",
       "fails: CONTEXT role \"Loan-New\" is not in role form: lowercase words joined by '-', e.g. "
       "\"loan-new-report\""},
      {"CONTEXT = [\"Loan-New\"]\n", "legacy"},
      {"DALVO = 1\nCONTEXT = []\n", "restricted context []"},
      {"DALVO = 1\nCONTEXT = [\"a-b\", \"a-b\"]\n", "fails: CONTEXT repeats \"a-b\""},
      {"PARAMS = {\"loan\": {}}\n", "legacy param loan:loan:required"},
      {"PARAMS = {\"loan_id\": {\"label\": \"Loan\", \"required\": False, \"default\": \"7\", "
       "\"hint\": \"x\", \"field\": \"email\"}}\n",
       "legacy param loan_id:Loan:optional=7"},
      {"PARAMS = {\"loan_id\": {\"hint\": 3}}\n",
       "fails: PARAMS[\"loan_id\"].hint must be a string"},
      {"PARAMS = {\"rows\": {\"type\": \"list\"}}\n",
       "fails: PARAMS[\"rows\"] is a list and needs \"columns\""},
      {"PARAMS = {\"rows\": {\"type\": \"list\", \"columns\": {}}}\n",
       "fails: PARAMS[\"rows\"].columns is empty"},
      {"PARAMS = {\"rows\": {\"type\": \"list\", \"columns\": {\"a\": \"A\", \"b\": \"B\"}, "
       "\"default\": [{\"b\": \"2\", \"a\": \"1\"}]}}\n",
       "legacy param rows:rows:required col a:A col b:B cell a=1 cell b=2"},
      {"PARAMS = {\"rows\": {\"type\": \"list\", \"columns\": {\"a\": \"A\"}, \"default\": "
       "[{\"c\": "
       "\"1\"}]}}\n",
       "fails: PARAMS[\"rows\"].default has a row with unknown column \"c\""},
      {"PARAMS = {\"rows\": {\"type\": \"list\", \"columns\": {\"a\": \"A\", \"a\": \"B\"}}}\n",
       "fails: PARAMS[\"rows\"] repeats column \"a\""},
      {"PARAMS = {\"x\": {\"prefill\": \"sync1-parties\"}}\n",
       "fails: PARAMS[\"x\"] has columns or default rows but is not a \"list\""},
      {"PARAMS = {\"x\": {\"required\": true}}\n",
       "fails: PARAMS[\"x\"].required must be True or False"},
      {"PARAMS = {\"x\": {\"colour\": \"red\"}}\n",
       "fails: PARAMS[\"x\"] has an unknown field "
       "\"colour\""},
      {"PARAMS = {\"loan id\": {}}\n",
       "fails: PARAMS name \"loan id\" must be letters, digits and underscores"},
      {"PARAMS = [\"x\"]\n", "fails: PARAMS must be a dict of name -> {\"label\": ...}"},
      {"PARAMS = 1\nDOMAINS = 2\n", "fails: DOMAINS must be a list of host-name strings"},
      {"x = (\n", "fails: recipe.star:2:1: got end of file, want primary expression"},
  };
  // The script is printed with a mismatch, since all cases share this one line.
  for (const auto& [script, expected] : cases) EXPECT_EQ(outcome(script), expected) << script;
}

TEST(DalvoHeader, AnnotationsRoleFormQuotingAndTheModuleName) {
  // Holds std::string rather than views because some entries are put together at run time, and a
  // view of such a temporary would dangle. Those entries mark the length limit of a role: 64
  // letters pass and 65 fail. `DALVO, x = 2, 3` would be refused if it counted as a declaration,
  // so `legacy` proves that it does not. The cases with two faults expect one message, which fixes
  // the order of the checks: a bad DOMAINS hides a bad PARAMS, and a bad CONNECTORS hides a bad
  // CONTEXT.
  const std::pair<std::string, std::string> cases[] = {
      // annotated top-level assignments are declarations; the last one counts
      {"DALVO: int = 1\n", "restricted"},
      {"DALVO = 1\nDALVO: int = 2\n",
       "fails: DALVO must be 1, the Dalvo vocabulary this version of Norva speaks"},
      {"CONTEXT: list = [\"rates\"]\nDALVO = 1\n", "restricted context [rates]"},
      // a tuple assignment or an assignment inside a def declares nothing
      {"DALVO, x = 2, 3\n", "legacy"},
      // role form is what the context store's normaliser keeps unchanged
      {"DALVO = 1\nCONTEXT = [\"a--b\"]\n",
       "fails: CONTEXT role \"a--b\" is not in role form: lowercase words joined by '-', e.g. "
       "\"loan-new-report\""},
      {"DALVO = 1\nCONTEXT = [\"" + std::string(65, 'a') + "\"]\n",
       "fails: CONTEXT role \"" + std::string(65, 'a') +
           "\" is not in role form: lowercase words joined by '-', e.g. \"loan-new-report\""},
      {"DALVO = 1\nCONTEXT = [\"" + std::string(64, 'a') + "\"]\n",
       "restricted context [" + std::string(64, 'a') + "]"},
      {"DALVO = 1\nCONTEXT = [\"x\", 1]\n", "fails: CONTEXT entries must be string literals"},
      // DOMAINS of only tuple, list or dict literals is refused like any other non-string
      {"DOMAINS = [(\"a.example.com\",), {\"a\": \"b\"}]\n",
       "fails: DOMAINS entries must be string literals"},
      {"DALVO = 1\nCONNECTORS = {\"browser\": {\"domains\": [[\"a.example.com\"]]}}\n",
       "fails: DOMAINS entries must be string literals"},
      // a faulty entry is quoted as written, before trimming and lowering
      {"DOMAINS = [\" Portal.Example.COM \", \" Bad_Host \"]\n",
       "fails: DOMAINS entry \" Bad_Host \" is not a host name (e.g. \"portal.example.com\" or "
       "\"*.example.com\")"},
      {"DOMAINS = [\" Portal.Example.COM \", \"*.Example.com\"]\n",
       "legacy domains [portal.example.com *.example.com]"},
      // the restricted module name shows in syntax errors
      {"DALVO = 1\nx = (\n", "fails: norva.dalvo:3:1: got end of file, want primary expression"},
      // faults are reported in the fixed order: DOMAINS before PARAMS, CONTEXT after CONNECTORS
      {"PARAMS = 1\nDOMAINS = []\n",
       "fails: DOMAINS is empty; list the hosts this recipe may visit"},
      {"DALVO = 1\nCONTEXT = 1\nCONNECTORS = 1\n",
       "fails: CONNECTORS must be a dict of provider -> {} (the browser's entry carries "
       "\"domains\")"},
  };
  for (const auto& [script, expected] : cases) EXPECT_EQ(outcome(script), expected) << script;

  // The module name is chosen from the text alone, before parsing can succeed or fail, so that
  // syntax errors can carry it. Missing spaces around `=` and a trailing comment do not matter.
  EXPECT_EQ(script_module_names("DALVO=1 # v\n"), "norva.dalvo");
  // An indented assignment does not select the restricted name.
  EXPECT_EQ(script_module_names(" DALVO = 1\n"), "recipe.star");
  // The value has to be written as the integer: 1.0 gets the ordinary name, and the header check
  // above refuses it as well.
  EXPECT_EQ(script_module_names("DALVO = 1.0\n"), "recipe.star");
}

}  // namespace
}  // namespace norva::recipe_check
