// The small shared rules: expected-shape texts as record readers word them, the recipe slot
// filter, the summary keys, ledger entries read from values, and the credential entries a turn's
// tool set finds met.
#include <gtest/gtest.h>

#include "norva-chat/src/context/shape_texts.hpp"
#include "norva-chat/src/context/turn_tool_set.hpp"
#include "norva-chat/testing/scripted_host.hpp"
#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record_table.hpp"

namespace norva::chat {
namespace {

// Holds small text and matching rules against tables of inputs and exact results. Acked is a
// one-field record that record_desc describes and read_error tries to read, so the shape text
// built by the chat code can be compared with the words the JSON reader really throws. The last
// test works differently: it drives build_turn_tool_set with a stub tool maker and a recording
// probe, and checks the order and the arguments of the probe calls as well as the resulting
// registry.
struct Acked {
  bool acked = false;
};
// The pointer only picks the overload and is never read, so a null pointer will do. The descriptor
// is a function-local static, built on the first call, so the returned reference stays good
// afterwards.
const json::RecordDesc& record_desc(const Acked*) {
  static const NoDestructor<json::RecordDesc> d(
      json::record<Acked>("Acked", {json::field<&Acked::acked>("acked")}));
  return *d;
}

// Returns the message of a failed read, or "read" if nothing was thrown, so a read that wrongly
// succeeds shows up as a plain mismatch. Other exception types pass through and fail the test.
std::string read_error(std::string_view text) {
  try {
    json::parse_params<Acked>(text);
  } catch (const json::Error& e) {
    return e.what();
  }
  return "read";
}

TEST(ShapeTexts, NamedByTheRecordEngine) {
  const json::RecordDesc& acked = record_desc(static_cast<const Acked*>(nullptr));
  EXPECT_EQ(expected_record_shape(acked), "struct Acked");
  // Ties the text above to a real failure: 7 is not an object, and the reader must name the record
  // in the same words.
  EXPECT_EQ(read_error("7"), "invalid type: integer `7`, expected struct Acked at line 1 column 1");

  // The last member stays empty, so the variant texts can come only from the name and the tags.
  // Hyphen and underscore both split words: split-column gives SplitColumn, split_lines gives
  // SplitLines.
  json::TaggedDesc steps{"ImportStep",
                         "op",
                         json::enumeration("ImportStep", {"trim", "split-column", "split_lines",
                                                          "drop-rows", "parse-dates", "fill-down"}),
                         {}};
  const std::pair<size_t, std::string_view> variants[] = {
      {0, "struct variant ImportStep::Trim"},       {1, "struct variant ImportStep::SplitColumn"},
      {2, "struct variant ImportStep::SplitLines"}, {3, "struct variant ImportStep::DropRows"},
      {4, "struct variant ImportStep::ParseDates"}, {5, "struct variant ImportStep::FillDown"},
  };
  for (const auto& [index, text] : variants) EXPECT_EQ(expected_variant_shape(steps, index), text);

  json::Reader tag(R"(7)", json::Input::Text);
  try {
    json::read_variant_name(tag, steps.tags);
    // Reached only if the number 7 was accepted as a variant name; without it the test would pass
    // when nothing is thrown.
    FAIL();
  } catch (const json::Error& e) {
    EXPECT_NE(std::string(e.what()).find(kVariantIdentifierShape), std::string::npos) << e.what();
  }
}

TEST(ShapeTexts, RecipeSlotMatches) {
  struct Case {
    RecipeSlotQuery query;
    RecipeSlot slot;
    bool matches;
  };
  // An absent query field accepts whatever the slot holds, while a given one needs an equal value
  // or "*ALL" in the slot. The wildcard works one way only: a query for "*ALL" does not find
  // "cu1". Both fields must pass, so {"*ALL", "heloc"} fails a query for cu1 and auto on the
  // product. An empty string is a given value, not an absent one.
  const Case cases[] = {
      {{"r", std::nullopt, std::nullopt}, {"r", "cu1", "auto"}, true},
      {{"r", std::nullopt, std::nullopt}, {"R", "*ALL", "*ALL"}, false},
      {{"r", "cu1", "auto"}, {"r", "cu1", "auto"}, true},
      {{"r", "cu1", "auto"}, {"r", "*ALL", "*ALL"}, true},
      {{"r", "cu1", "auto"}, {"r", "cu2", "*ALL"}, false},
      {{"r", "cu1", "auto"}, {"r", "*ALL", "heloc"}, false},
      {{"r", "*ALL", std::nullopt}, {"r", "cu1", "auto"}, false},
      {{"r", "*ALL", "*ALL"}, {"r", "*ALL", "*ALL"}, true},
      {{"r", "", std::nullopt}, {"r", "cu1", "auto"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(recipe_slot_matches(c.query, c.slot), c.matches)
        << c.query.institution_id.value_or("-") << " " << c.slot.institution_id << "/"
        << c.slot.product_key;
  }
}

TEST(ShapeTexts, SummaryKeys) {
  for (std::string_view key : {"error", "headline", "status", "reason", "counts"})
    EXPECT_TRUE(is_summary_key(key)) << key;
  // Near misses in number, letter case and spacing: keys are matched exactly, without trimming.
  for (std::string_view key : {"count", "Error", "STATUS", "", "errors", " reason", "summary"})
    EXPECT_FALSE(is_summary_key(key)) << key;
}

TEST(ShapeTexts, LedgerEntryFromValue) {
  // An object is read by member name and may carry extra members; an array is read by position.
  // The input must be a string, so "{}" in quotes passes and a bare {} does not. Whatever does not
  // fit gives an empty optional.
  const std::pair<std::string_view, std::optional<ToolLedgerEntry>> cases[] = {
      {R"({"name":"n","input":"{}","result":"r","extra":[1]})", ToolLedgerEntry{"n", "{}", "r"}},
      {R"(["n","i","r"])", ToolLedgerEntry{"n", "i", "r"}},
      {R"({"name":"n","input":{},"result":"r"})", std::nullopt},
      {R"({"name":"n","input":"i"})", std::nullopt},
      {R"("n")", std::nullopt},
      {"42", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& [value, expected] : cases)
    EXPECT_EQ(value_to_ledger_entry(json::parse(value)), expected) << value;
}

TEST(TurnToolSet, ProbesEachDistinctEntryWithOneSharedFlag) {
  const CredentialKey vault{"vault-key", std::nullopt};
  const CredentialKey env{std::nullopt, "VIN_API_KEY"};
  const CredentialKey missing{"closing-key", "CLOSING_KEY"};
  // A null handle stands for a name without a tool. Only three names get a handle, which is the
  // registry size checked below.
  auto make = [&](std::string_view name, ToolVariant) -> ToolHandle {
    if (name == "render_pdf")
      return testing::stub_tool("render_pdf", CredentialsRequirement{{{vault, env}}});
    if (name == "render_svg")
      return testing::stub_tool("render_svg", AgentsRequirement{{"a"}, {{vault}, {missing}}});
    if (name == "list_sheets") return testing::stub_tool("list_sheets");
    return nullptr;
  };
  // The flag is stored by value because the probe receives it by reference and a later call may
  // find it changed.
  std::vector<std::pair<CredentialKey, bool>> probed;  // entry, flag as the probe found it
  const ToolRegistry registry =
      build_turn_tool_set(make, [&](const CredentialKey& entry, bool& secret_store_failed) {
        // Recorded before the flag is set; the other way round, env would be listed with true.
        probed.emplace_back(entry, secret_store_failed);
        if (entry == env) secret_store_failed = true;  // the store could not be read
        return entry != missing;
      });
  EXPECT_EQ(registry.tools.size(), 3u);
  // In the entries' order; the flag set by the first probe is seen by the later ones.
  const std::vector<std::pair<CredentialKey, bool>> expected_probes = {
      {env, false}, {missing, true}, {vault, true}};
  // The two tools name four entries, but vault is in both, so three probes are expected. env comes
  // first because an empty optional sorts before a filled one, then closing-key before vault-key.
  EXPECT_EQ(probed, expected_probes);
  // Raising the flag does not undo an answer: env set it and still counts as met, because the
  // probe returned true for it.
  EXPECT_EQ(registry.available_credentials, (std::set<CredentialKey>{env, vault}));
}

}  // namespace
}  // namespace norva::chat
