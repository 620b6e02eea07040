/*
 * Checks how notebook metadata is turned into a feature notebook and how HQ refusals reach a
 * caller. The first tests work on plain values: feature_notebook_fields reads and trims the
 * metadata, and feature_notebook_entry adds the import time and active flag to its result. The
 * last test opens a kit and sends calls through the dispatch tables, so that the error is seen as
 * a caller gets it.
 */
#include <gtest/gtest.h>

#include "norva-dispatch/src/router.hpp"
#include "norva-hq-sync/src/error.hpp"
#include "norva-hq-sync/src/families/feature_notebooks.hpp"
#include "norva-hq-sync/src/families/runtime.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::hq_sync {
namespace {

// The name is set because it is the fallback when the metadata has no usable display name.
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
  // The kind loses its outer white space, the description keeps it, and the absent coverage
  // becomes an empty string.
  const auto info = feature_notebook_fields(with_metadata(base));
  ASSERT_TRUE(info);
  EXPECT_EQ(info->kind, "memo");
  EXPECT_EQ(info->name, "Notebook name");
  EXPECT_EQ(info->description, " kept as stored ");
  EXPECT_EQ(info->coverage, "");

  auto named = base;
  named["norva.feature.displayName"] = "  Memo  ";
  EXPECT_EQ(feature_notebook_fields(with_metadata(named))->name, "Memo");
  // A display name of white space alone counts as absent, so the notebook's own name is used
  // again.
  named["norva.feature.displayName"] = "   ";
  EXPECT_EQ(feature_notebook_fields(with_metadata(named))->name, "Notebook name");

  for (const char* key :
       {"norva.feature.kind", "norva.feature.schemaVersion", "norva.feature.requiredToolProfile"}) {
    // Starts from a fresh copy each time, so just one key is broken. It is tried blank and then
    // missing, and both must give no result.
    auto blank = base;
    blank[key] = " \t";
    EXPECT_FALSE(feature_notebook_fields(with_metadata(blank))) << key;
    blank.erase(key);
    EXPECT_FALSE(feature_notebook_fields(with_metadata(blank))) << key;
  }
}

TEST(FeatureNotebookFields, TheEntrysImportTimeAndActiveFlag) {
  // The entry is active when the trimmed schema version is 2 and the profile is known: " 2 "
  // passes, while "1" or an unknown profile gives false. The entry is still built in those cases.
  for (const auto& [schema, profile, imported, active, at] :
       std::vector<std::tuple<std::string, std::string, std::string, bool, std::string>>{
           {" 2 ", "briefing-v2", "2026-01-01T00:00:00.000Z", true, "2026-01-01T00:00:00.000Z"},
           {"1", "briefing-v2", "", false, "2026-03-04T05:06:07.008Z"},
           {"2", "no-such-profile", "", false, "2026-03-04T05:06:07.008Z"}}) {
    std::map<std::string, std::string> metadata = {{"norva.feature.kind", "memo"},
                                                   {"norva.feature.schemaVersion", schema},
                                                   {"norva.feature.requiredToolProfile", profile}};
    // The key is left out, not stored empty, so these rows test the fall-back to updated_at for a
    // missing import time.
    if (!imported.empty()) metadata["norva.feature.importedAt"] = imported;
    notebooks::NotebookSummary summary = with_metadata(metadata);
    summary.updated_at = "2026-03-04T05:06:07.008Z";
    const InstalledFeatureNotebook entry =
        feature_notebook_entry(summary, *feature_notebook_fields(summary));
    EXPECT_EQ(entry.active, active) << schema << " " << profile;
    EXPECT_EQ(entry.imported_at, at) << schema;
  }
}

TEST(FeatureNotebooks, LaterImportWinsAndSegmentsAreEncoded) {
  const std::map<std::string, std::string> older = {
      {"norva.feature.importedAt", "2026-01-01T00:00:00.000Z"}};
  const std::map<std::string, std::string> newer = {
      {"norva.feature.importedAt", "2026-02-01T00:00:00.000Z"}};
  const std::map<std::string, std::string> none;
  // True means that the first argument sorts earlier, which puts the latest import first and
  // undated notebooks last. Equal inputs must give false, as std::sort requires of a comparison.
  EXPECT_TRUE(compare_feature_imported_at(newer, older));
  EXPECT_FALSE(compare_feature_imported_at(older, newer));
  EXPECT_TRUE(compare_feature_imported_at(older, none));
  EXPECT_FALSE(compare_feature_imported_at(none, none));

  EXPECT_EQ(percent_encode_segment("a-Z.0_~"), "a-Z.0_~");
  // The slash has to be encoded, or it would split the value into two path segments.
  EXPECT_EQ(percent_encode_segment("memo/v 2"), "memo%2Fv%202");
  // Encoding works byte by byte, so the two UTF-8 bytes of one letter become %C3%A9.
  EXPECT_EQ(percent_encode_segment("\xC3\xA9?#%"), "%C3%A9%3F%23%25");
}

// HQ's own refusals reach callers as the kit's HqSync error, from a JSON and a bytes method.
TEST(FeatureNotebookFamilies, ARefusedHqAddressIsTheHqSyncError) {
  // Declared before the kit, so that the directory is removed after the kit is gone.
  norva::testing::TempDir dir;
  sdk::NorvaKitOptions o;
  o.config_dir = (dir.path() / "config").string();
  o.notebooks_dir = (dir.path() / "notebooks").string();
  o.disable_notebook_index = true;
  o.disable_context_store = true;
  o.disable_runtime_state = true;
  o.disable_catalog = true;
  auto kit =
      sdk::open_norva_kit(o, {.operator_lines = [](std::string_view) {}, .start_logging = [] {}});
  constexpr const dispatch::FamilyTable* kFamilies[] = {&kHqSyncFamily, &kFeatureNotebooksFamily};
  // Left without its closing brace on purpose: each parameter text below adds its own ending.
  const std::string hq = R"({"proxyUrl":"http://hq.example.com","norvaApiKey":"k")";
  const std::string catalog = hq + "}";
  const std::string resolve = hq + R"(,"accessKey":"memo"})";
  const std::string download = hq + R"(,"downloadUrl":"/x"})";
  const std::string refused = "HQ sync error: " + std::string(HqSyncError::catalog_url().what());
  for (const auto& [method, params] : {std::pair<std::string_view, std::string>{
                                           "hqSync.health", R"({"url":"http://hq.example.com"})"},
                                       {"featureNotebooks.catalog", catalog},
                                       {"featureNotebooks.resolve", resolve}}) {
    SCOPED_TRACE(method);
    const dispatch::FacadeReply reply = dispatch::route_json(kFamilies, *kit, method, params);
    ASSERT_FALSE(reply.ok());
    const sdk::SdkError* error = reply.error().sdk_error();
    ASSERT_NE(error, nullptr) << reply.error().rejection_message();
    EXPECT_EQ(error->kind(), sdk::SdkErrorKind::HqSync);
    EXPECT_EQ(reply.error().rejection_message(), refused);
  }
  // Bytes methods take a separate route with its own outcome type, so the same kind and text are
  // checked again here.
  const dispatch::BytesOutcome bytes =
      dispatch::route_bytes(kFamilies, *kit, "featureNotebooks.download", download);
  ASSERT_TRUE(bytes.error);
  ASSERT_NE(bytes.error->sdk_error(), nullptr) << bytes.error->rejection_message();
  EXPECT_EQ(bytes.error->sdk_error()->kind(), sdk::SdkErrorKind::HqSync);
  EXPECT_EQ(bytes.error->rejection_message(), refused);
}

}  // namespace
}  // namespace norva::hq_sync
