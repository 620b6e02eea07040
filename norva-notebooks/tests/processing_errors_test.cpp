// How the failures of the processing steps reach their callers, on a real workspace: a routed
// call gets the processing family's kit error, an automatic pass its own kit error, with the
// same text on the files' statuses and in the events.
#include <gtest/gtest.h>

#include "norva-dispatch/src/router.hpp"
#include "norva-notebooks/src/processing/auto_process.hpp"
#include "norva-notebooks/src/service.hpp"
#include "norva-notebooks/src/staged/family.hpp"
#include "norva-notebooks/src/staged/staged_files.hpp"
#include "norva-notebooks/tests/kit_fixture.hpp"
#include "norva-sqlite/src/connection.hpp"

namespace norva::notebooks {
namespace {

std::vector<uint8_t> text_bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Every later insert of an artifact of `type` fails with "injected fault".
void fail_inserts(const std::string& path, std::string_view type) {
  sqlite::Connection::open(path).execute_batch(
      "CREATE TRIGGER fault BEFORE INSERT ON artifacts WHEN NEW.type = '" + std::string(type) +
      "' BEGIN SELECT RAISE(ABORT, 'injected fault'); END;");
}

class ProcessingFailures : public testing::KitTest {
 protected:
  // "{tag} {text}" of the routed call's failure, or its reply.
  std::string route(std::string_view method) {
    const dispatch::FamilyTable* const families[] = {&kProcessingFamily};
    const std::string params = R"({"notebookId":")" + notebook_id + R"(","request":)" +
                               R"({"model":"m","chunkPages":2,"overlapPages":1}})";
    const dispatch::FacadeReply reply = dispatch::route_json(families, *kit, method, params);
    if (reply.ok()) return reply.json();
    return std::to_string(reply.error().tag()) + " " + reply.error().rejection_message();
  }
};

TEST_F(ProcessingFailures, ARoutedCallGetsTheFamilysKitError) {
  EXPECT_EQ(route("processing.detectSegments"), "8 processing error: No files staged for analysis");
  const std::string id = create_staged_file(notebook(), "loan.pdf", "application/pdf",
                                            text_bytes("%PDF-1.7"), 3, platform::default_env());
  // A file profile that does not read.
  notebook_file::ArtifactRow profile;
  profile.id = id + ":profile";
  profile.notebook_id = notebook_id;
  profile.provenance = "derived";
  profile.artifact_type = "file-profile";
  profile.mime_type = "application/json";
  profile.parent_id = id;
  profile.created_at = "t";
  const std::vector<uint8_t> not_json = text_bytes("not json");
  open().insert_new_artifact({profile, std::span<const uint8_t>(not_json), {}},
                             notebook_file::ExistingArtifact::Fail);
  fail_inserts(open().path().string(), "staged-segment");

  const std::string json_error = "processing JSON error: expected ident at line 1 column 2";
  EXPECT_EQ(route("processing.preparePendingFiles"), "9 processing store error: " + json_error);
  EXPECT_EQ(route("processing.prepareSegmentDetection"), "8 processing error: " + json_error);
  EXPECT_EQ(route("processing.detectSegments"),
            "8 processing error: storage error: injected fault");
}

class PassEvents final : public AutoProcessEvents {
 public:
  std::vector<std::string> texts;
  void file_status(const FileStatusEvent& e) override {
    texts.push_back(file_status_event_json(e));
  }
  void telemetry(const TelemetryEvent& e) override { texts.push_back(telemetry_event_json(e)); }
};

// A store failure while a pass detects segments is the pass's workflow failure with detection's
// text; while it splits, the kit error Processing. Each file ends "error" with the same text.
TEST(AutoProcessFailures, AStoreFailureEndsThePassWithTheStepsText) {
  struct Case {
    std::string_view type;  // the artifacts whose insert fails
    std::string error;      // the kit error's text
    std::string_view status;
  };
  const Case cases[] = {
      {"staged-segment",
       "workflow run failed: segment inference processing error: storage error: injected fault",
       "segment inference processing error: storage error: injected fault"},
      {"staged-pdf", "processing error: storage error: injected fault",
       "storage error: injected fault"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    norva::testing::TempDir dir;
    sdk::NorvaKitOptions options;
    options.config_dir = (dir.path() / "config").string();
    options.notebooks_dir = (dir.path() / "notebooks").string();
    options.disable_context_store = true;
    options.disable_runtime_state = true;
    sdk::KitOpenHooks hooks;
    hooks.operator_lines = [](std::string_view) {};
    hooks.start_logging = [] {};
    const std::shared_ptr<sdk::NorvaKit> kit = sdk::open_norva_kit(options, hooks);
    const std::string notebook_id = NotebooksService(*kit).create("Loan file", std::nullopt).id;
    const NotebookHandle notebook = bind_notebook_handle(*kit, notebook_id);
    const std::string id =
        create_staged_file(notebook, "license.png", "image/png", text_bytes("png"), std::nullopt,
                           platform::default_env());
    fail_inserts(resolve_notebook_ref(notebook).path().string(), c.type);

    PassEvents events;
    ::testing::internal::CaptureStderr();
    try {
      run_auto_process_task(*kit, notebook_id, events);
      ADD_FAILURE() << "no error";
    } catch (const sdk::SdkError& e) {
      EXPECT_EQ(e.kind(), c.type == "staged-pdf" ? sdk::SdkErrorKind::Processing
                                                 : sdk::SdkErrorKind::WorkflowRun);
      EXPECT_EQ(e.what(), c.error);
    }
    ::testing::internal::GetCapturedStderr();
    const std::string quoted = "\"" + std::string(c.status) + "\"";
    EXPECT_EQ(
        events.texts,
        (std::vector<std::string>{
            R"({"error":null,"fileId":")" + id +
                R"(","fileName":"license.png","status":"processing","type":"file:status"})",
            R"({"error":null,"eventType":"step_start","stepId":"auto-process","type":"preprocessing:telemetry"})",
            R"({"error":)" + quoted + R"(,"fileId":")" + id +
                R"(","fileName":"license.png","status":"error","type":"file:status"})",
            R"({"error":)" + quoted +
                R"(,"eventType":"step_error","stepId":"auto-process","type":"preprocessing:telemetry"})",
        }));
    const std::vector<StagedFile> files = list_notebook_staged_files(notebook);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].processing_status, sdk::ProcessingStatus::Error);
    EXPECT_EQ(files[0].processing_error, std::string(c.status));
  }
}

}  // namespace
}  // namespace norva::notebooks
