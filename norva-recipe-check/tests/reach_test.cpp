/*
 * Runs check_dalvo_reach on small scripts and compares its capabilities, notes, agent primitives
 * or refusal with exact expected values. The table cases go through reach_outcome, which folds a
 * result or a DalvoCheckError into one string, so accepted and refused scripts share one table.
 * The last test covers how the version line is recognised, which also decides the script name that
 * syntax errors carry. Messages are compared in full, so a change of wording in the check needs
 * the same change here.
 */
#include "norva-recipe-check/src/reach.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "norva-recipe-check/src/error.hpp"
#include "norva-recipe-check/src/header.hpp"

namespace norva::recipe_check {
namespace {

// "needs a, b" with the capability names the check answers, or "refused: " and its message.
std::string reach_outcome(std::string_view script) {
  // Only DalvoCheckError becomes text; another exception leaves the helper and fails the test. The
  // syntax error cases therefore also show that parser errors arrive as this type.
  try {
    const DalvoReach reach = check_dalvo_reach(script);
    std::string names;
    for (const RecipeCapability& c : reach.capabilities) {
      // Names come in the set's own order, not script order: the script that calls fetch before
      // browser still gives "browser, connectors.web". An empty set leaves "needs " with its
      // trailing space, which the case with CONTEXT declared and read expects.
      names += (names.empty() ? "" : ", ") + capability_name(c);
    }
    return "needs " + names;
  } catch (const DalvoCheckError& error) {
    return "refused: " + error.message();
  }
}

std::string twelve_connectors() {
  std::string script = "DALVO = 1\n";
  for (int i = 0; i < 12; ++i) script += fmt::format("x{0} = norva.connectors.p{0:02}.get()\n", i);
  return script;
}

TEST(DalvoReach, MeasuresOrRefusesWhatAScriptReaches) {
  const std::string strict_reach =
      "refused: this script declares DALVO = 1, so it declares exactly what it reaches:\n";
  const std::string strict_vocabulary =
      "refused: this script declares DALVO = 1, so it uses the Dalvo vocabulary only (a local "
      "variable with one of these names must be renamed):\n";
  std::string twelve = strict_reach;
  for (int i = 0; i < 10; ++i) {
    twelve += fmt::format(
        "line {0}: norva.connectors.p{1:02} is reached here, but CONNECTORS does not declare "
        "\"p{1:02}\"\n",
        i + 2, i);
  }
  twelve += "\u2026and 2 more.";

  struct Case {
    std::string name;
    std::string script;
    std::string outcome;
  };
  // A script with DALVO = 1 must declare what it reaches, and a mismatch in either direction
  // refuses it. One without that line is only measured: a bad CONTEXT role passes, and a connector
  // reached without a declaration widens the answer to plain "connectors". Findings tied to a line
  // come before those about a declaration as a whole.
  const std::vector<Case> cases = {
      {"an underscore reaches the connector declared with a hyphen",
       "DALVO = 1\nCONNECTORS = {\"sync-1\": {}}\nx = norva.connectors.sync_1.pull({})\n",
       "needs connectors.sync-1"},
      {"norva.connectors as a value covers every declared connector",
       "DALVO = 1\nCONNECTORS = {\"sync1\": {}, \"web\": {}}\nc = norva.connectors\n",
       "needs connectors.sync1, connectors.web"},
      {"norva.connectors as a value with nothing declared", "DALVO = 1\nc = norva.connectors\n",
       strict_reach + "line 2: norva.connectors is used as a value here, but CONNECTORS declares "
                      "nothing for it to reach"},
      {"twelve undeclared connectors", twelve_connectors(), twelve},
      {"a local variable with an older global name",
       "DALVO = 1\nnow = 3\nx = now + 1\ny = [emit for emit in []]\n",
       strict_vocabulary +
           "line 3: `now` is not a Dalvo name; write norva.time.now\nline 4: `emit` "
           "is not a Dalvo name; write norva.write.file"},
      {"a legacy script calling fetch and browser",
       "page = fetch(\"https://a.example.com\")\nbrowser.open(\"https://a.example.com\")\n",
       "needs browser, connectors.web"},
      {"a legacy script passing norva on, with declared connectors",
       "CONNECTORS = {\"sync1\": {}}\ndef main(n):\n  return n\nmain(norva)\n",
       "needs browser, connectors, connectors.web"},
      {"a legacy script measures what it reaches but is never refused",
       "CONTEXT = [\"Bad Role\"]\nx = norva.connectors.sync1.pull()\ny = norva.context.views()\n",
       "needs connectors"},
      {"norva used as a value in a strict script", "DALVO = 1\n\nn = [norva][0]\n",
       strict_reach + "line 3: `norva` is used as a value here, which could reach anything; call "
                      "norva.<namespace> directly"},
      {"a declared connector never reached",
       "DALVO = 1\nCONNECTORS = {\"sync1\": {}, \"los-x\": {}}\nx = norva.connectors.los_x.a()\n",
       strict_reach + "CONNECTORS declares \"sync1\", which the script never reaches; a Dalvo "
                      "script declares exactly the connectors it uses"},
      {"CONTEXT declared and read", "DALVO = 1\nCONTEXT = []\nv = norva.context.views()\n",
       "needs "},
      {"the two CONTEXT findings: the one without a line comes last",
       "DALVO = 1\nCONTEXT = [\"loan-new-report\"]\nx = norva.connectors.zz.get()\n",
       strict_reach + "line 3: norva.connectors.zz is reached here, but CONNECTORS does not "
                      "declare \"zz\"\nCONTEXT is declared, but the script never reads "
                      "norva.context"},
      {"norva.context read without CONTEXT",
       "DALVO = 1\ndef f():\n  return norva.context.query(\"select 1\", [])\n",
       strict_reach + "line 3: norva.context is read here, but the script declares no CONTEXT; "
                      "declare CONTEXT = [roles], the roles of the views it reads ([] when it "
                      "names none)"},
      {"a syntax error with the version line", "DALVO = 1\nx = (\n",
       "refused: norva.dalvo:3:1: got end of file, want primary expression"},
      {"a syntax error without it", "x = (\n",
       "refused: recipe.star:2:1: got end of file, want primary expression"},
      {"a header fault", "DALVO = 2\n",
       "refused: DALVO must be 1, the Dalvo vocabulary this version of Norva speaks"},
  };
  // EXPECT lets the remaining cases run after a mismatch, and the name tells which case failed.
  for (const Case& c : cases) EXPECT_EQ(reach_outcome(c.script), c.outcome) << c.name;
}

TEST(DalvoReach, RecursionBecomesNotesAndTheAgentPrimitivesAreListed) {
  std::string script = "DALVO = 1\nask = norva.thinking.agent\nmany = norva.thinking.swarm\n";
  for (int i = 0; i < 12; ++i) script += fmt::format("def r{0:02}():\n  return r{0:02}()\n", i);
  const DalvoReach reach = check_dalvo_reach(script);
  // Twelve findings become ten notes and one tail. ASSERT stops the test here on another size,
  // since the indexing below needs all eleven.
  ASSERT_EQ(reach.notes.size(), 11u);
  EXPECT_EQ(reach.notes[0], "line 4: `r00` calls itself");
  EXPECT_EQ(reach.notes[9], "line 22: `r09` calls itself");
  EXPECT_EQ(reach.notes[10], "\u2026and 2 more.");
  // Recursion is accepted even under DALVO = 1: it shows up as a capability and as notes, not as a
  // refusal. The two agent primitives add no capability of their own.
  EXPECT_EQ(reach.capabilities, (CapabilitySet{{CapabilityKind::Recursion, {}}}));
  // The set holds the primitives' own names, not the spelling in the script: norva.thinking.swarm
  // is listed as agent_batch.
  EXPECT_EQ(reach.agent_primitives, (std::set<std::string>{"agent", "agent_batch"}));
}

TEST(DalvoReach, TheVersionLineChoosesTheScriptName) {
  // The version line may stand on a later line, lack spaces, end in a comment or a carriage
  // return, or follow a DALVO line with another value. It must start in the first column, and 1
  // must be the whole value, so 10 does not match by its first digit.
  const std::pair<std::string_view, bool> cases[] = {
      {"DALVO = 1", true},     {"x = 2\nDALVO=1  # the vocabulary\n", true},
      {"DALVO = 1\r\n", true}, {"DALVO = 2\nDALVO = 1", true},
      {"DALVO = 2", false},    {"DALVO = 10", false},
      {" DALVO = 1", false},   {"DALVO = 1 x", false},
      {"# DALVO = 1", false},
  };
  for (const auto& [script, restricted] : cases) {
    EXPECT_EQ(read_dalvo_version(script), restricted) << script;
    // The two functions must agree, or a script would be checked under one vocabulary and have its
    // errors reported under the other's script name.
    EXPECT_EQ(script_module_names(script), restricted ? "norva.dalvo" : "recipe.star") << script;
  }
}

}  // namespace
}  // namespace norva::recipe_check
