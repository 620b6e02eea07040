// The institution context of a conversation under the extraction automation, read from a real
// catalog and runtime state.
#include <gtest/gtest.h>

#include "norva-chat-service/src/prompt/extraction.hpp"
#include "norva-chat-service/tests/prompt_fixture.hpp"

namespace norva::chat_service {
namespace {

using namespace testing;

// Checks the prompt section text that extraction_automation_section builds from the catalog's
// schemas and taxonomy and from the memory of the institution named in the runtime state. Tests
// write those stores through the fixture, build the section and compare its text. Each call reads
// the stores afresh, so a test can change a row and build the section again on the same kit. The
// last test opens kits of its own, with one store switched off at a time.
class ExtractionTest : public PromptTest {
 protected:
  // Dereferencing is valid because this exact id gives a section even when the catalog is empty.
  std::string section() { return *extraction_automation_section(*kit, "extraction"); }
  // The text from `from` to the end.
  static std::string from(const std::string& text, std::string_view from) {
    // Text that is not found comes back as a visible note naming it, so a failed comparison shows
    // what was looked for instead of an empty string.
    const size_t at = text.find(from);
    return at == std::string::npos ? "(missing: " + std::string(from) + ")" : text.substr(at);
  }
};

TEST_F(ExtractionTest, OnlyTheExactAutomationIdGivesASection) {
  // The id is compared as it stands: another case or a trailing space is not forgiven.
  EXPECT_EQ(extraction_automation_section(*kit, "Extraction"), std::nullopt);
  EXPECT_EQ(extraction_automation_section(*kit, "extraction "), std::nullopt);
  EXPECT_EQ(extraction_automation_section(*kit, "intake"), std::nullopt);
  EXPECT_TRUE(extraction_automation_section(*kit, "extraction"));
}

TEST_F(ExtractionTest, AnEmptyCatalogGivesBothNoneYetLinesAndEndsWithTheTaxonomyBlock) {
  const std::string text = section();
  EXPECT_TRUE(text.starts_with("# Active automation: extraction\n\n")) << text;
  EXPECT_EQ(
      count_of(text, "\n(No extraction schemas are synced on this workstation yet.)\n\n\n## "), 1u)
      << text;
  EXPECT_TRUE(text.ends_with("\n(No document-type taxonomy is synced on this workstation yet.)\n"))
      << text;
  // A taxonomy without terms reads the same.
  add_taxonomy({});
  // A taxonomy row alone is not enough; without terms the text stays the same to the letter.
  EXPECT_EQ(section(), text);
}

TEST_F(ExtractionTest, SchemasComeByCategoryThenLabelAsCompactJsonFences) {
  // Added as W-2, Passport, Paystub but expected as Passport, Paystub, W-2: "identity" comes
  // before "income", and within "income" the labels are in order. The spaced JSON comes out
  // compact with its keys sorted, so "required" precedes "type", and a schema that cannot be
  // parsed shows as null.
  add_schema("s1", "income", "W-2", R"({ "type" : "object", "required" : [ "wages" ] })");
  add_schema("s2", "identity", "Passport", R"({"type": "object"})");
  add_schema("s3", "income", "Paystub", "not json");
  const std::string text = section();
  // Both sides are cut from the same text. The expected side takes everything from the document
  // types heading on as it is, so the check covers the schemas and the exact gap before that
  // heading without repeating what follows.
  EXPECT_EQ(
      from(text, "\n### Passport"),
      "\n### Passport (identity)\nPassport fields\n```json\n{\"type\":\"object\"}\n```\n"
      "\n### Paystub (income)\nPaystub fields\n```json\nnull\n```\n"
      "\n### W-2 (income)\nW-2 fields\n```json\n{\"required\":[\"wages\"],\"type\":\"object\"}"
      "\n```\n\n\n" +
          from(text, "## Document types"))
      << text;
  EXPECT_EQ(text.find("(No extraction schemas"), std::string::npos);
}

TEST_F(ExtractionTest, TermsShowTheirAliasesAndTheInstitutionWideMemoryFollowsDirectly) {
  // Terms keep their sort order, not the alphabet, so "Wage statement" stays ahead of "Paystub".
  // An empty alias list leaves out the parentheses.
  add_taxonomy({{"Wage statement", R"(["W-2","W2 form"])"}, {"Paystub", "[]"}});
  const std::string without_memory = section();
  EXPECT_TRUE(without_memory.ends_with("\n- Wage statement (aka W-2, W2 form)\n- Paystub\n"))
      << without_memory;

  // An institution id without memory, and with unreadable memory, adds nothing.
  set_state("institutionId", "cu-1");
  EXPECT_EQ(section(), without_memory);
  add_memory("cu-1", "{not json");
  EXPECT_EQ(section(), without_memory);
  // Of the three sections, "Dates" has no scope and "Names" has an empty one, so both hold for the
  // whole institution. "Auto" is bound to a product key and must not appear.
  add_memory("cu-2",
             R"({"schemaVersion":"1","sections":[)"
             R"({"title":"Dates","markdown":"Use the signature date."},)"
             R"({"title":"Auto","scope":{"productKey":"auto"},"markdown":"Only for auto."},)"
             R"({"title":"Names","scope":{},"markdown":"Full legal names."}]})");
  set_state("institutionId", "cu-2");
  const std::string with_memory = section();
  // Memory is only added at the end: everything before it has to match the text without memory,
  // which lets the rest be cut off and checked alone.
  ASSERT_TRUE(with_memory.starts_with(without_memory)) << with_memory;
  const std::string block = with_memory.substr(without_memory.size());
  EXPECT_TRUE(
      block.ends_with("\n\n## Dates\nUse the signature date.\n\n## Names\nFull legal names."))
      << block;
  EXPECT_EQ(block.find("Only for auto."), std::string::npos);
  EXPECT_TRUE(block.starts_with("\n## ")) << block;

  // Nothing is kept between calls: a changed catalog shows at once.
  add_schema("s1", "income", "W-2", "{}");
  EXPECT_NE(section().find("\n### W-2 (income)\n"), std::string::npos);
}

TEST(ExtractionWithoutStores, TheCatalogIsNeededButTheRuntimeStateIsNot) {
  norva::testing::TempDir dir;
  for (const bool disable_catalog : {true, false}) {
    sdk::NorvaKitOptions options;
    // Each pass has its own configuration directory, so the second kit does not find stores left
    // by the first.
    options.config_dir = (dir.path() / (disable_catalog ? "a" : "b")).string();
    options.notebooks_dir = (dir.path() / "notebooks").string();
    options.disable_context_store = true;
    options.disable_catalog = disable_catalog;
    // Exactly one of the two stores is off in each pass. Without the catalog the section fails
    // with an error; without the runtime state it is still built.
    options.disable_runtime_state = !disable_catalog;
    const std::shared_ptr<sdk::NorvaKit> kit = sdk::open_norva_kit(
        options, {.operator_lines = [](std::string_view) {}, .start_logging = [] {}});
    const std::string outcome =
        error_text([&] { (void)extraction_automation_section(*kit, "extraction"); });
    EXPECT_EQ(outcome, disable_catalog ? "CatalogDisabled: catalog is disabled" : "no error");
  }
}

}  // namespace
}  // namespace norva::chat_service
