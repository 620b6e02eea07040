#include <gtest/gtest.h>

#include "norva-hq-sync/src/families/feature_notebooks.hpp"

namespace norva::hq_sync {
namespace {

notebooks::NotebookSummary with_metadata(std::map<std::string, std::string> metadata) {
  notebooks::NotebookSummary summary;
  summary.id = "n1";
  summary.name = "Notebook name";
  summary.metadata = std::move(metadata);
  return summary;
}

TEST(FeatureNotebookFields, NeedKindSchemaAndProfile) {
  const std::map<std::string, std::string> base = {
      {"norva.feature.kind", " memo "},
      {"norva.feature.schemaVersion", "2"},
      {"norva.feature.requiredToolProfile", "briefing-v2"},
      {"norva.feature.description", " kept as stored "},
  };
  const auto info = feature_notebook_fields(with_metadata(base));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->kind, "memo");
  EXPECT_EQ(info->name, "Notebook name");
  EXPECT_EQ(info->description, " kept as stored ");
  EXPECT_EQ(info->coverage, "");

  auto named = base;
  named["norva.feature.displayName"] = "  Memo  ";
  EXPECT_EQ(feature_notebook_fields(with_metadata(named))->name, "Memo");
  named["norva.feature.displayName"] = "   ";
  EXPECT_EQ(feature_notebook_fields(with_metadata(named))->name, "Notebook name");

  for (const char* key :
       {"norva.feature.kind", "norva.feature.schemaVersion", "norva.feature.requiredToolProfile"}) {
    auto blank = base;
    blank[key] = " \t";
    EXPECT_FALSE(feature_notebook_fields(with_metadata(blank))) << key;
    blank.erase(key);
    EXPECT_FALSE(feature_notebook_fields(with_metadata(blank))) << key;
  }
}

TEST(FeatureNotebooks, LaterImportWinsAndSegmentsAreEncoded) {
  const std::map<std::string, std::string> older = {
      {"norva.feature.importedAt", "2026-01-01T00:00:00.000Z"}};
  const std::map<std::string, std::string> newer = {
      {"norva.feature.importedAt", "2026-02-01T00:00:00.000Z"}};
  const std::map<std::string, std::string> none;
  EXPECT_TRUE(compare_feature_imported_at(newer, older));
  EXPECT_FALSE(compare_feature_imported_at(older, newer));
  EXPECT_TRUE(compare_feature_imported_at(older, none));
  EXPECT_FALSE(compare_feature_imported_at(none, none));

  EXPECT_EQ(percent_encode_segment("a-Z.0_~"), "a-Z.0_~");
  EXPECT_EQ(percent_encode_segment("memo/v 2"), "memo%2Fv%202");
  EXPECT_EQ(percent_encode_segment("\xC3\xA9?#%"), "%C3%A9%3F%23%25");
}

}  // namespace
}  // namespace norva::hq_sync
