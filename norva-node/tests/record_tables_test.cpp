// The array form of every record the addon reads or writes: it takes exactly the elements its
// table allows, with the engine's texts, whichever family the record belongs to.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "norva-companions/src/records.hpp"
#include "norva-import-zones/src/routing.hpp"
#include "norva-inference/src/records.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/record.hpp"
#include "norva-node/src/families.hpp"

namespace norva::node {
namespace {

using json::Presence;

std::string outcome(const json::RegisteredRecord& entry, const std::string& text) {
  try {
    entry.parse(text);
    return "ok";
  } catch (const json::Error& e) {
    return e.what();
  }
}

// An array of the first `count` default field texts, with `extra` appended when given.
std::string array_of(const std::vector<std::string>& fields, size_t count,
                     std::string_view extra = {}) {
  std::string out = "[";
  for (size_t i = 0; i < count; ++i) {
    if (i) out += ",";
    out += fields[i];
  }
  if (!extra.empty()) {
    if (count) out += ",";
    out += extra;
  }
  return out + "]";
}

bool may_leave_off(const json::FieldDesc& f) {
  return f.options.presence == Presence::Defaulted || f.options.presence == Presence::DefaultNone;
}

// For each record: every prefix of its array form either reads (all fields after it may be left
// off) or fails naming the first field that may not, after the closing bracket; one element
// more than it has fields fails at that element (or, where the table counts them, after the
// closing bracket with the number of elements); a record with flattened parts has no array
// form. A std::optional member must say whether the array may leave it off, so its table builds
// only when declared optional or default_none.
TEST(RecordTables, EveryArrayFormHoldsEachFieldWithoutDefaultAndNoMore) {
  ASSERT_FALSE(addon_families().empty());  // links every family and the records it reads
  const std::vector<json::RegisteredRecord> records = json::registered_records();
  ASSERT_FALSE(records.empty());
  for (const json::RegisteredRecord& entry : records) {
    const json::RecordDesc* desc = nullptr;
    try {
      desc = &entry.desc();
    } catch (const std::logic_error& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    const json::RecordDesc& d = *desc;
    SCOPED_TRACE(d.name);
    if (d.has_flatten) {
      EXPECT_EQ(outcome(entry, "[]"),
                fmt::format("invalid type: sequence, expected {} at line 1 column 0", d.expecting));
      continue;
    }
    const std::vector<std::string> fields = entry.default_fields();
    ASSERT_EQ(fields.size(), d.fields.size());
    for (size_t given = 0; given <= fields.size(); ++given) {
      const std::string text = array_of(fields, given);
      size_t needed = given;
      while (needed < d.fields.size() && may_leave_off(d.fields[needed])) ++needed;
      const std::string expected =
          needed == d.fields.size()
              ? "ok"
              : fmt::format("invalid length {}, expected {} at line 1 column {}", needed,
                            d.expecting_array, text.size());
      EXPECT_EQ(outcome(entry, text), expected) << text;
      EXPECT_EQ(given >= d.array_min, expected == "ok") << text;
    }
    const std::string longer = array_of(fields, fields.size(), "null");
    const size_t n = fields.size();
    EXPECT_EQ(outcome(entry, longer),
              d.array_tail == json::ArrayTail::Counted
                  ? fmt::format("invalid length {}, expected {} element{} in sequence at line 1 "
                                "column {}",
                                n + 1, n, n == 1 ? "" : "s", longer.size())
                  : fmt::format("trailing characters at line 1 column {}", longer.size() - 4))
        << longer;
  }
}

// Records nested in parameter records, plus those read out of model replies, stored rows, side
// files and the keychain: each goes by its own name ("expected struct {name}") whichever
// component holds it.
TEST(RecordTables, NestedAndInternalRecordsGoByTheirNames) {
  ASSERT_FALSE(addon_families().empty());
  // Records that the addon reads outside its families, named here so that they are listed.
  std::set<std::string> names = {
      companions::record_desc(static_cast<const companions::NewCompanion*>(nullptr)).name,
      companions::record_desc(static_cast<const companions::CompanionCredentials*>(nullptr)).name,
      companions::record_desc(static_cast<const companions::Companion*>(nullptr)).name,
      import_zones::record_desc(static_cast<const import_zones::QueueRule*>(nullptr)).name};
  for (const json::RegisteredRecord& entry : json::registered_records()) {
    try {
      names.insert(entry.desc().name);
    } catch (const std::logic_error&) {
      // Reported by the test above.
    }
  }
  const std::string_view nested[] = {"Page",
                                     "ArtifactQuery",
                                     "DocumentQuery",
                                     "WorkflowRunQuery",
                                     "WorkflowRunProvenance",
                                     "RuntimeStatePatch",
                                     "NotebookPreferenceUpdate",
                                     "ContextRowUpdate",
                                     "ContextSourceUpdate",
                                     "ContextSourceCreateInput",
                                     "ContextSourceReplaceInput",
                                     "ScanFoldersInput",
                                     "ScanFolderInput",
                                     "ScanFolderInputFile",
                                     "CompleteRequest",
                                     "InferenceMessage",
                                     "InferenceTextBlock",
                                     "InferenceToolDefinition",
                                     "InferenceDocumentSource",
                                     "InferenceProviderConfig",
                                     "InferenceProviderPolicy",
                                     "InferenceCapabilityPolicy",
                                     "ResolvedInferencePolicy",
                                     "NotebookStats",
                                     "NotebookUsageStats",
                                     "UsageTotals",
                                     "ArtifactGroupStats"};
  const std::string_view internal[] = {
      "NewCompanion",    "CompanionCredentials", "Companion",   "StoredRow",
      "ToolLedgerEntry", "PinSnapshot",          "CheckCounts", "QueueRule",
      "RawPlan",         "RawOutcome",           "RawTopicOp"};
  // Records of the naming tables this build has no engine record for, and why.
  const std::map<std::string_view, std::string_view> absent = {
      {"Published", "native-bridge.json is read by the native host's own reader"},
      {"RawRequest", "carry-note requests are read by the carry note's own reader"}};
  std::vector<std::string_view> missing;
  for (std::string_view name : nested)
    if (!names.contains(std::string(name))) missing.push_back(name);
  for (std::string_view name : internal)
    if (!names.contains(std::string(name))) missing.push_back(name);
  for (const auto& [name, why] : absent)
    EXPECT_FALSE(names.contains(std::string(name))) << name << " is registered now: list it";
  EXPECT_EQ(missing, std::vector<std::string_view>{});
}

// A variant of a tagged choice given as an array that ends after its tag names the choice and
// the variant. (The adaptive thinking variant leaves every field off, so no text names it.)
TEST(RecordTables, VariantsOfTaggedChoicesGoByTheirNames) {
  auto failure = [](auto parse) -> std::string {
    try {
      parse();
      return "ok";
    } catch (const json::Error& e) {
      return e.what();
    }
  };
  auto block = [&](const char* text) {
    return failure([&] { json::parse_text<inference::InferenceContentBlock>(text); });
  };
  auto result_block = [&](const char* text) {
    return failure([&] { json::parse_text<inference::InferenceToolResultBlockContent>(text); });
  };
  auto thinking = [&](const char* text) {
    return failure([&] { json::parse_text<inference::InferenceThinkingConfig>(text); });
  };
  const std::pair<std::string, std::string_view> cases[] = {
      {block(R"(["text"])"), "struct variant InferenceContentBlock::Text with "},
      {block(R"(["thinking"])"), "struct variant InferenceContentBlock::Thinking with "},
      {block(R"(["tool_use"])"), "struct variant InferenceContentBlock::ToolUse with "},
      {block(R"(["tool_result"])"), "struct variant InferenceContentBlock::ToolResult with "},
      {block(R"(["document"])"), "struct variant InferenceContentBlock::Document with "},
      {result_block(R"(["text"])"), "struct variant InferenceToolResultBlockContent::Text with "},
      {result_block(R"(["document"])"),
       "struct variant InferenceToolResultBlockContent::Document with "},
      {thinking(R"(["enabled"])"), "struct variant InferenceThinkingConfig::Enabled with "},
  };
  for (const auto& [got, text] : cases) {
    EXPECT_TRUE(got.starts_with("invalid length 0, expected ") &&
                got.find(text) != std::string::npos)
        << got;
  }
}

}  // namespace
}  // namespace norva::node
