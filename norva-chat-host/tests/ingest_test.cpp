// Pipeline settings, the transcription model and the set-up of an automatic processing run, on a
// real workspace in a temporary folder.
#include <gtest/gtest.h>

#include "norva-catalog-store/src/db.hpp"
#include "norva-chat-host/src/ingest.hpp"
#include "norva-chat-host/tests/documents_fixture.hpp"
#include "norva-notebooks/src/document_host.hpp"
#include "norva-notebooks/src/registry.hpp"
#include "norva-platform/src/log_line.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sqlite/src/connection.hpp"

namespace norva::chat_host {
namespace {

using processing::PageImageEngine;
using processing::SeamMerge;
using processing::SegmentationLadder;
using processing::SegmentationPayload;
using processing::SegmentBoundaries;

// Checks both ends of each list and one position in between, so a key added, dropped or moved
// there shows up here. Both lists start with the same key.
TEST(PipelineSettingKeys, ListingAndProcessingReadTheirShareInOrder) {
  const auto listing = pipeline_listing_keys();
  EXPECT_EQ(listing.front(), "segmentation_payload");
  EXPECT_EQ(listing[11], "chat_pdf_page_images");
  EXPECT_EQ(listing.back(), "markdown_model");
  const auto processing = processing_setting_keys();
  ASSERT_EQ(processing.size(), 9u);
  EXPECT_EQ(processing.front(), "segmentation_payload");
  EXPECT_EQ(processing.back(), "classification_escalation_model");
}

// Surrounding blanks and letter case do not matter, but the rest must match a known word in full.
// Text that matches none gives no value, which leaves the choice of a default to the caller.
TEST(PipelineSettingParsers, TrimLowerCaseAndCompareTheWholeText) {
  using processing::parse_page_image_engine;
  using processing::parse_seam_merge;
  using processing::parse_segment_boundaries;
  using processing::parse_segmentation_ladder;
  using processing::parse_segmentation_payload;
  // The singular is accepted for Thumbnails, while "thumbnailz" below shows that a matching
  // beginning is not enough.
  EXPECT_EQ(parse_segmentation_payload("  Thumbnail \t"), SegmentationPayload::Thumbnails);
  EXPECT_EQ(parse_segmentation_payload("PDF"), SegmentationPayload::Pdf);
  EXPECT_EQ(parse_segmentation_payload("text"), SegmentationPayload::Text);
  EXPECT_EQ(parse_segmentation_payload("thumbnailz"), std::nullopt);
  EXPECT_EQ(parse_segmentation_payload("   "), std::nullopt);
  EXPECT_EQ(parse_segmentation_ladder("None"), SegmentationLadder::None);
  EXPECT_EQ(parse_segmentation_ladder("transcribed"), SegmentationLadder::Transcribed);
  EXPECT_EQ(parse_segmentation_ladder("extract"), std::nullopt);
  // "Legacy" is an accepted word for merging by equal labels, yet the more obvious "labels" is
  // not.
  EXPECT_EQ(parse_seam_merge("Legacy"), SeamMerge::LabelEquality);
  EXPECT_EQ(parse_seam_merge("continuity"), SeamMerge::Continuity);
  EXPECT_EQ(parse_seam_merge("labels"), std::nullopt);
  EXPECT_EQ(parse_segment_boundaries("per-page"), SegmentBoundaries::Pages);
  EXPECT_EQ(parse_segment_boundaries("range"), std::nullopt);
  EXPECT_EQ(parse_page_image_engine(" PDFium "), PageImageEngine::Pdfium);
  // Built from the constant, so the test follows the renderer's name if that changes; the added
  // blanks check the trimming.
  const std::string builtin = " " + std::string(processing::kBuiltinRendererName) + " ";
  EXPECT_EQ(parse_page_image_engine(builtin), PageImageEngine::Builtin);
  EXPECT_EQ(parse_page_image_engine("skia"), std::nullopt);
}

// A blank value counts as not set at both levels. A variable of three blanks therefore falls
// through to the setting, and a blank setting falls through to the default.
TEST(TranscriptionModel, TheVariableThenTheSettingThenTheDefault) {
  struct Case {
    std::optional<std::string> variable;
    std::optional<std::string> setting;
    std::string model;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "claude-haiku-5-5"},
      {"   ", std::nullopt, "claude-haiku-5-5"},
      {"   ", "  model-a  ", "model-a"},
      {"", " ", "claude-haiku-5-5"},
      {" model-env ", "model-a", "model-env"},
  };
  for (const Case& c : cases) {
    platform::MapEnvironment env;
    // Each case starts from a fresh environment, and the variable is set only when the case has
    // one, so unset and blank are tested as different inputs.
    if (c.variable) env.set("NORVA_OCR_MODEL", *c.variable);
    EXPECT_EQ(read_ocr_model(c.setting, env), c.model)
        << c.variable.value_or("(unset)") << " / " << c.setting.value_or("(unset)");
  }
}

// Adds ways to write a setting in the two places it is read from, the workstation's runtime state
// and the catalog, and a way to run the ingest and collect what it said.
class IngestTest : public testing::DocumentsTest {
 protected:
  // An upsert, so a test may set the same key again, as the blank value for markdown_model does.
  void local(std::string_view key, std::string_view value) {
    kit->runtime_state().upsert_runtime_state_value(key, value, "2025-01-31T09:30:00.000Z");
  }
  // A plain insert, meant for a key the catalog does not hold yet.
  void catalog_setting(const std::string& key, const std::string& value) {
    kit->catalog().file().with_connection([&](sqlite::Connection& db) {
      db.execute_batch("INSERT INTO settings (key, value, updated_at, updated_by) VALUES ('" + key +
                       "', '" + value + "', 't1', 'hq')");
    });
  }
  // Runs the ingest; answers its error text (or "no error") and the diagnostic lines it wrote.
  std::pair<std::string, std::string> ingest() {
    // The notebook is marked as in flight before the run, and the tests then check that run_ingest
    // has cleared the mark, whether it succeeded or threw.
    begin_ingesting(nb);
    platform::LogLineCapture lines;
    std::string error = "no error";
    try {
      run_ingest(*kit, nb, json::Value());
    } catch (const std::exception& e) {
      error = e.what();
    }
    return {error, lines.take()};
  }
  // The environment is empty, so no variable can take precedence and the answer depends on the
  // stored settings alone.
  std::string markdown_model() {
    platform::MapEnvironment env;
    return read_markdown_model(*kit, env);
  }
};

// The steps add one source at a time: nothing set, then the catalog's value, then the
// workstation's on top of it.
TEST_F(IngestTest, TheWorkstationsSettingWinsOverTheCatalogs) {
  EXPECT_EQ(markdown_model(), "claude-haiku-5-5");
  catalog_setting("markdown_model", "catalog-model");
  EXPECT_EQ(markdown_model(), "catalog-model");
  local("markdown_model", "  local-model ");
  EXPECT_EQ(markdown_model(), "local-model");
  // A blank workstation value is still its value, and read_ocr_model passes over it.
  local("markdown_model", " ");
  // The catalog still holds catalog-model, but the blank workstation value hides it, so the answer
  // is the default.
  EXPECT_EQ(markdown_model(), "claude-haiku-5-5");
}

// Each setting is valid by itself; only the pair is refused, since text needs the ladder that none
// switches off. The message shows the parsed words, not " none" or "Text" as stored.
TEST_F(IngestTest, AContradictoryModeStopsTheRunBeforeAnyModelCall) {
  local("segmentation_payload", "Text");
  local("segmentation_ladder", " none");
  const auto [error, lines] = ingest();
  EXPECT_EQ(error,
            "workflow run failed: segmentation mode not available: segmentation_payload=text "
            "reads only the page-text ladder, and segmentation_ladder=none turns it off");
  // The refusal comes even before the line that reports the mode, so nothing was written.
  EXPECT_EQ(lines, "");
  EXPECT_FALSE(ingest_in_flight(nb));
}

TEST_F(IngestTest, TheRunPrintsItsModeAndProfileThenRunsThePass) {
  // The pdf payload does not depend on the page-text ladder, so the same ladder=none that stops a
  // text run is accepted here.
  local("segmentation_payload", "pdf");
  local("segmentation_ladder", "none");
  catalog_setting("classification_escalation_model", "escalate-1");
  {
    const auto [error, lines] = ingest();
    EXPECT_EQ(error, "no error");
    // Payload, ladder and escalation come from the settings above. The model and boundaries were
    // not set by this test and show their defaults.
    EXPECT_EQ(lines,
              "[auto-process] segmentation mode payload=pdf ladder=none model=claude-opus-5 "
              "boundaries=ranges escalation=escalate-1\n");
    EXPECT_FALSE(ingest_in_flight(nb));
  }
  // The notebook stores only the product's id. The run needs the catalog row below to get from p1
  // to the key policy-details, which selects the reference profile.
  notebooks::notebooks_registry(*kit).store_notebook_product_id(nb, "p1", false);
  kit->catalog().file().with_connection([](sqlite::Connection& db) {
    db.execute_batch(
        "INSERT INTO products (product_id, product_key, label, updated_at) VALUES ('p1', "
        "'policy-details', 'Policies', 't1')");
  });
  const auto [error, lines] = ingest();
  // Only the end is compared, because the mode line comes first. The leading line break makes sure
  // the profile line stands on its own.
  EXPECT_TRUE(lines.ends_with(
      "\n[auto-process] ingest profile reference: one document per file, no segmentation call\n"))
      << lines;
  EXPECT_FALSE(ingest_in_flight(nb));
}

TEST_F(IngestTest, WithoutACatalogTheRunFailsAndStillLeavesTheInFlightSet) {
  kit = open_kit(/*catalog=*/false);
  const auto [error, lines] = ingest();
  EXPECT_EQ(error, "catalog is disabled");
  // A mark left behind by a failed run would keep the notebook busy for the next one.
  EXPECT_FALSE(ingest_in_flight(nb));
}

// The clock is a manual one that moves only when the code waits on it, so the full 300 seconds
// pass without real waiting and can be compared exactly.
TEST_F(IngestTest, TheHostWaitsForABusyNotebookUpToItsDeadline) {
  using namespace std::chrono_literals;
  platform::ManualEnv env{std::chrono::system_clock::time_point{} + 1'700'000'000s};
  // Holding this mark is what makes the notebook busy for the wait that follows.
  notebooks::IngestMark held = notebooks::begin_ingest(nb);
  const auto start = env.monotonic_now();
  EXPECT_THROW(wait_for_ingest_mark(nb, env), sdk::SdkError);
  EXPECT_EQ(env.monotonic_now() - start, 300s);
  held.release();
  // With the mark released the first try succeeds, so the clock stays at 300 seconds. The returned
  // mark is a temporary and is given up at the end of this statement, which the last check relies
  // on.
  EXPECT_TRUE(wait_for_ingest_mark(nb, env).held());
  EXPECT_EQ(env.monotonic_now() - start, 300s);
  EXPECT_FALSE(ingest_in_flight(nb));
}

// A caller that may have to give up (the zone import at its kit's end) stops waiting at once.
TEST_F(IngestTest, AWaitThatIsStoppedGivesUpAtItsNextTry) {
  using namespace std::chrono_literals;
  platform::ManualEnv env{std::chrono::system_clock::time_point{} + 1'700'000'000s};
  notebooks::IngestMark held = notebooks::begin_ingest(nb);
  const auto start = env.monotonic_now();
  int tries = 0;
  // The condition answers false three times and true on the fourth call. The 1500 ms that pass fit
  // three pauses of 500 ms. Giving up returns an empty result here, where the host's own wait
  // throws.
  EXPECT_FALSE(notebooks::wait_for_ingest_unless(
      nb, [&] { return ++tries > 3; }, env));
  EXPECT_EQ(env.monotonic_now() - start, 1500ms);
  held.release();
  EXPECT_FALSE(ingest_in_flight(nb));
}

// Follows one item through the host: it is staged as an uploaded file, processed into a document,
// and the answer names both. The notebook file is then opened to compare that answer with what was
// stored.
TEST_F(IngestTest, TheHostStagesTheItemProcessesItAndAnswersItsDocuments) {
  // A reference notebook: one document per file, no model call.
  notebooks::notebooks_registry(*kit).store_notebook_product_id(nb, "p1", false);
  kit->catalog().file().with_connection([](sqlite::Connection& db) {
    db.execute_batch(
        "INSERT INTO products (product_id, product_key, label, updated_at) VALUES ('p1', "
        "'policy-details', 'Policies', 't1')");
  });
  json::Value item = json::Value::object();
  item["fileName"] = "license.png";
  item["mimeType"] = "image/png";
  item["contentBase64"] = "iVBORw0KGgo=";
  item["sourceRef"] = "mail:42";
  // Takes up the diagnostic lines of the run for the rest of the test; their text is not checked
  // here.
  const platform::LogLineCapture quiet;
  const json::Value answer =
      host()->service<notebooks::DocumentHost>().host_auto_process(nb, item, {});
  ASSERT_TRUE(answer.is_object());
  const json::Value& ids = *answer.find("documentIds");
  ASSERT_TRUE(ids.is_array());
  ASSERT_EQ(ids.as_array()->size(), 1u);
  notebook_file::NotebookDb db = open();
  const auto staged = db.query_artifacts({.artifact_type = "uploaded-file"});
  ASSERT_EQ(staged.size(), 1u);
  EXPECT_EQ(answer.find("file")->as_string()->view(), staged[0].id);
  std::vector<std::pair<std::string, std::string>> refs;
  for (const auto& r : db.select_artifact_refs(staged[0].id)) {
    // Other references on the artifact are ignored. The comparison below also fixes the order,
    // with source_ref ahead of the status.
    if (r.ref_key == "source_ref" || r.ref_key == "processing_status") {
      refs.emplace_back(r.ref_key, r.ref_value);
    }
  }
  EXPECT_EQ(refs, (std::vector<std::pair<std::string, std::string>>{
                      {"source_ref", "mail:42"}, {"processing_status", "ready"}}));
  // The answer gives bare document ids; the stored artifact's id is that id with ":pdf" added, and
  // its parent is the staged file.
  const auto document =
      db.select_artifact(std::string((*ids.as_array())[0].as_string()->view()) + ":pdf");
  ASSERT_TRUE(document);
  EXPECT_EQ(document->parent_id, staged[0].id);
  EXPECT_FALSE(ingest_in_flight(nb));
}

}  // namespace
}  // namespace norva::chat_host
