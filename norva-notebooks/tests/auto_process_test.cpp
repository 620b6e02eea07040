// The automatic processing pass over scripted steps: its events, outcomes, summary and error
// paths; a pass on a real workspace whose store fails; the intake's progress; the ingest
// registry.
#include "norva-notebooks/src/processing/auto_process.hpp"
#include "norva-json/src/record.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

#include "norva-notebooks/src/service.hpp"
#include "norva-notebooks/src/staged/staged_files.hpp"
#include "norva-notebooks/tests/test_kit.hpp"
#include "norva-processing/src/error.hpp"
#include "norva-sdk/src/error.hpp"
#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::notebooks {
namespace {

using sdk::ProcessingStatus;

// Plays the steps of a pass from data that a test sets beforehand. Failures are injected through
// failing_step and unsaveable, and saved statuses are written back into files, so a test can check
// the state in which a pass leaves them.
class ScriptedSteps final : public AutoProcessSteps {
 public:
  std::vector<StagedFileSummary> files;
  DetectionOutcome detected;
  std::vector<DocumentPlanEntry> documents;
  std::string failing_step;          // "prewarm", "detect", "split" or "confirm"
  std::set<std::string> unsaveable;  // "{id}:{status}" whose store fails
  // Holds saved statuses and completed prewarms only. Listing, detecting, splitting and confirming
  // leave no entry.
  std::vector<std::string> calls;

  std::vector<StagedFileSummary> list_staged_files() override { return files; }
  void mark_status(const StagedFileSummary& file, ProcessingStatus status,
                   std::optional<std::string_view> error) override {
    const std::string key = file.id + ":" + std::string(sdk::to_text(status));
    // Thrown before anything is changed, so the file keeps its former status and calls gets no
    // entry, as with a store that refuses the write.
    if (unsaveable.contains(key)) throw StepFailure("disk full");
    for (auto& f : files) {
      if (f.id == file.id) f.status = status;
    }
    // An entry reads "a:ready", or "a:error=disk full" when an error text is given.
    calls.push_back(key + (error ? "=" + std::string(*error) : ""));
  }
  void prewarm_page_images(const std::vector<std::string>& ids) override {
    step("prewarm");
    calls.push_back("prewarm " + std::to_string(ids.size()));
  }
  DetectionOutcome detect_segments() override {
    step("detect");
    return detected;
  }
  std::vector<DocumentPlanEntry> split_documents() override {
    // Splitting fails with another exception type than the other steps, which shows that a pass
    // handles both. The factory puts "PDF split failed: " before the message.
    if (failing_step == "split") throw processing::ProcessingError::split("bad page tree");
    return documents;
  }
  void confirm_segments() override { step("confirm"); }

 private:
  void step(const std::string& name) {
    if (failing_step == name) throw StepFailure("segment inference: " + name + " failed");
  }
};

// Keeps every event as its JSON text in one list, so that the order between events of different
// kinds can be compared too.
class RecordedEvents final : public AutoProcessEvents {
 public:
  std::vector<std::string> texts;
  void file_status(const FileStatusEvent& e) override {
    texts.push_back(file_status_event_json(e));
  }
  void telemetry(const TelemetryEvent& e) override { texts.push_back(telemetry_event_json(e)); }
  void processing_complete(bool ready, uint64_t errors) override {
    texts.push_back(processing_complete_event_json(ready, errors));
  }
};

// Builds the expected JSON of a status event. The keys are in alphabetical order because the
// comparison is textual, and doubled braces are fmt's escape for single ones. The arguments are
// inserted without JSON escaping, so they must hold no quotes or backslashes.
std::string status(std::string_view id, std::string_view name, std::string_view s,
                   std::optional<std::string_view> error = std::nullopt) {
  return fmt::format(
      R"({{"error":{},"fileId":"{}","fileName":"{}","status":"{}","type":"file:status"}})",
      error ? fmt::format("\"{}\"", *error) : "null", id, name, s);
}
// Follows the same textual rules as status: an absent error is a bare null, a present one is
// quoted.
std::string telemetry(std::string_view type, std::optional<std::string_view> error = std::nullopt) {
  return fmt::format(
      R"({{"error":{},"eventType":"{}","stepId":"auto-process","type":"preprocessing:telemetry"}})",
      error ? fmt::format("\"{}\"", *error) : "null", type);
}

class AutoProcessPass : public ::testing::Test {
 protected:
  void SetUp() override {
    // A pass takes up a, c and d. A file already in Processing, like c, counts as pending, while
    // the ready b is left alone. Only the files are reset here; the other scripted fields keep
    // what a test has set.
    steps.files = {{"a", "a.pdf", ProcessingStatus::Pending},
                   {"b", "b.png", ProcessingStatus::Ready},
                   {"c", "c.pdf", ProcessingStatus::Processing},
                   {"d", "d.csv", ProcessingStatus::Pending}};
  }
  ScriptedSteps steps;
  RecordedEvents events;
};

TEST_F(AutoProcessPass, RecordsEachOutcomeInOrderAndSummarises) {
  // Detection reports failures for a file of this pass, d, and for z, which is not in the list. d
  // ends in error, while z is only logged.
  steps.detected.failed = {{"d", "d.csv", "pages not countable"}, {"z", "z.pdf", "still broken"}};
  // Of the unclassified files only a is pending. b is already ready, so its entry reaches neither
  // the events nor the summary.
  steps.detected.unclassified = {{"a", "a.pdf", "no model reply"}, {"b", "b.png", "old"}};
  // The document that needs markdown is not transcribed during the pass. It is only logged, which
  // is why the summary counts 2 PDFs ready and 0 converted.
  steps.documents = {{.document_id = "1", .needs_markdown = true}, {.document_id = "2"}};
  steps.files.push_back({"e", "e.pdf", ProcessingStatus::Pending});
  // The outcome of e is good but can't be saved, so its event turns into an error that names the
  // store's failure.
  steps.unsaveable = {"e:ready"};

  ::testing::internal::CaptureStderr();
  const AutoProcessSummary summary = auto_process_pass(steps, events);
  const std::string lines = ::testing::internal::GetCapturedStderr();

  // Every pending file is announced as processing before the step starts. The outcomes then follow
  // in list order, and the completion event precedes the closing telemetry.
  EXPECT_EQ(
      events.texts,
      (std::vector<std::string>{
          status("a", "a.pdf", "processing"), status("c", "c.pdf", "processing"),
          status("d", "d.csv", "processing"), status("e", "e.pdf", "processing"),
          telemetry("step_start"),
          status("a", "a.pdf", "ready", "Processed as one unclassified document: no model reply"),
          status("c", "c.pdf", "ready"), status("d", "d.csv", "error", "pages not countable"),
          status("e", "e.pdf", "error", "status not saved: disk full"),
          R"({"errorCount":1,"registryReady":true,"type":"file:processing-complete"})",
          telemetry("step_complete")}));
  // The 4 pending files are a, c, d and e. Only d counts as failed: the unsaved status of e is
  // reported by its event and on stderr but raises neither failedFileCount nor errorCount.
  EXPECT_EQ(
      json::to_json(summary),
      R"({"processed":true,"remainingPendingCount":0,"pendingFileCount":4,"totalDocuments":2,)"
      R"("markdownConverted":0,"pdfReady":2,"failedFileCount":1,"unclassifiedFiles":)"
      R"([{"fileId":"a","fileName":"a.pdf","reason":"no model reply"}]})");
  EXPECT_EQ(
      lines,
      "[auto-process] ingest text disabled \u2014 leaving 1 oversized document(s) to on-demand "
      "transcription instead of transcribing them now\n"
      "[auto-process] could not record e.pdf as ready: disk full\n"
      "[auto-process] z.pdf still cannot be prepared: still broken\n");
}

TEST_F(AutoProcessPass, NothingPendingSendsNothing) {
  // With every file ready the pass returns early: no event is sent, no status saved and no prewarm
  // run.
  for (auto& f : steps.files) f.status = ProcessingStatus::Ready;
  EXPECT_EQ(
      json::to_json(auto_process_pass(steps, events)),
      R"({"processed":false,"remainingPendingCount":0,"pendingFileCount":0,"totalDocuments":0,)"
      R"("markdownConverted":0,"pdfReady":0,"failedFileCount":0,"unclassifiedFiles":[]})");
  EXPECT_TRUE(events.texts.empty());
  EXPECT_TRUE(steps.calls.empty());
}

TEST_F(AutoProcessPass, AFailingStepMarksEveryPendingFileAndEndsWithStepError) {
  struct Case {
    std::string step;
    std::string message;
  };
  for (const Case& c : {Case{"prewarm", "segment inference: prewarm failed"},
                        Case{"detect", "segment inference: detect failed"},
                        Case{"split", "PDF split failed: bad page tree"},
                        Case{"confirm", "segment inference: confirm failed"}}) {
    SCOPED_TRACE(c.step);
    // The previous case left its files in other statuses, so they are set up anew. SetUp does not
    // clear the recorded events and calls, hence the two lines after it.
    SetUp();
    events.texts.clear();
    steps.calls.clear();
    steps.failing_step = c.step;
    // Failing to save one file's error must not stop the others from being marked, nor replace the
    // step's own error in the final telemetry.
    steps.unsaveable = {"d:error"};
    ::testing::internal::CaptureStderr();
    EXPECT_ANY_THROW(auto_process_pass(steps, events));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[auto-process] could not mark d.csv as failed: disk full\n");
    // Skips the four events that precede the failure in each case: three files marked processing
    // and the step_start.
    const std::vector<std::string> tail(events.texts.begin() + 4, events.texts.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        status("a", "a.pdf", "error", c.message),
                        status("c", "c.pdf", "error", c.message),
                        status("d", "d.csv", "error", c.message + " (status not saved: disk full)"),
                        telemetry("step_error", c.message)}));
    // Index 0 is a and index 2 is c. d is not checked, as its error status is the one that the
    // store refuses.
    EXPECT_EQ(steps.files[0].status, ProcessingStatus::Error);
    EXPECT_EQ(steps.files[2].status, ProcessingStatus::Error);
  }
}

TEST_F(AutoProcessPass, AFileThatCannotBeMarkedLeavesNoOtherFileProcessing) {
  // The marking itself fails at the second pending file. By then a is already processing and has
  // to be moved to error, while d has not been reached and stays pending. No step_start is sent,
  // yet the pass still closes with step_error.
  steps.unsaveable = {"c:processing"};
  EXPECT_THROW(auto_process_pass(steps, events), StepFailure);
  EXPECT_EQ(steps.files[0].status, ProcessingStatus::Error);
  EXPECT_EQ(steps.files[3].status, ProcessingStatus::Pending);
  EXPECT_EQ(events.texts, (std::vector<std::string>{status("a", "a.pdf", "processing"),
                                                    status("a", "a.pdf", "error", "disk full"),
                                                    telemetry("step_error", "disk full")}));
}

// A store failure while a pass detects segments is the pass's workflow failure with detection's
// text; while it splits, the kit error Processing. Each file ends "error" with the same text.
TEST(AutoProcessOnAWorkspace, AStoreFailureEndsThePassWithTheStepsText) {
  // The kit error's text is the file's status text behind a prefix: "workflow run failed: " for
  // detection, "processing error: " for splitting.
  struct Case {
    std::string_view type;  // the artifacts whose insert fails
    sdk::SdkErrorKind kind;
    std::string error;  // the kit error's text
    std::string status;
  };
  const Case cases[] = {
      {"staged-segment", sdk::SdkErrorKind::WorkflowRun,
       "workflow run failed: segment inference processing error: storage error: injected fault",
       "segment inference processing error: storage error: injected fault"},
      {"staged-pdf", sdk::SdkErrorKind::Processing,
       "processing error: storage error: injected fault", "storage error: injected fault"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    norva::testing::TempDir dir;
    const std::shared_ptr<sdk::NorvaKit> kit = testing::open_test_kit(dir.path(), true);
    const std::string notebook_id = NotebooksService(*kit).create("Loan file", std::nullopt).id;
    const NotebookHandle notebook = bind_notebook_handle(*kit, notebook_id);
    const std::vector<uint8_t> png = {'p', 'n', 'g'};
    const std::string id = create_staged_file(notebook, "license.png", "image/png", png,
                                              std::nullopt, platform::default_env());
    // The trigger is part of the database file, so it also acts on the connection that the pass
    // opens later. It aborts only inserts of the given artifact type, and it is added after the
    // file is staged, so staging is not affected and statuses can still be saved.
    sqlite::Connection::open(resolve_notebook_ref(notebook).path().string())
        .execute_batch("CREATE TRIGGER fault BEFORE INSERT ON artifacts WHEN NEW.type = '" +
                       std::string(c.type) + "' BEGIN SELECT RAISE(ABORT, 'injected fault'); END;");

    RecordedEvents events;
    ::testing::internal::CaptureStderr();
    // A try block rather than EXPECT_THROW, because both the kind and the text of the error are
    // checked.
    try {
      run_auto_process_task(*kit, notebook_id, events);
      ADD_FAILURE() << "no error";
    } catch (const sdk::SdkError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_EQ(e.what(), c.error);
    }
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(events.texts, (std::vector<std::string>{status(id, "license.png", "processing"),
                                                      telemetry("step_start"),
                                                      status(id, "license.png", "error", c.status),
                                                      telemetry("step_error", c.status)}));
    // Read back from the notebook, this shows that the error was stored as well as sent as an
    // event.
    const std::vector<StagedFile> files = list_notebook_staged_files(notebook);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].processing_status, ProcessingStatus::Error);
    EXPECT_EQ(files[0].processing_error, c.status);
  }
}

TEST(IntakeProgress, ReportsEachFileOnceWhenItFirstFinishes) {
  std::vector<std::string> reports;
  IntakeProgress progress(5, [&](uint64_t finished, uint64_t failed, uint64_t total) {
    reports.push_back(fmt::format("{}/{}/{}", finished, failed, total));
  });
  auto send = [&](std::string id, ProcessingStatus s) {
    progress.file_status({.file_id = std::move(id), .status = s});
  };
  // Only a file's first finish is reported: a gives 1/0/5. Its later error sends nothing but
  // raises the failed count, which shows in the next report, 2/1/5. Processing and Pending are not
  // finishes.
  send("a", ProcessingStatus::Processing);
  send("a", ProcessingStatus::Ready);
  send("a", ProcessingStatus::Error);  // only updates its flag
  send("b", ProcessingStatus::Pending);
  send("b", ProcessingStatus::Ready);
  EXPECT_EQ(reports, (std::vector<std::string>{"1/0/5", "2/1/5"}));

  // The announced total is too small here. When a second file finishes, the total rises with the
  // count, giving 2/1/2 rather than 2/1/1.
  IntakeProgress small(1, [&](uint64_t finished, uint64_t failed, uint64_t total) {
    reports.push_back(fmt::format("{}/{}/{}", finished, failed, total));
  });
  small.file_status({.file_id = "a", .status = ProcessingStatus::Ready});
  small.file_status({.file_id = "b", .status = ProcessingStatus::Error});
  EXPECT_EQ(reports.back(), "2/1/2");
}

TEST(IngestRegistry, OnePassPerExactReferenceUntilItsMarkGoes) {
  {
    // The mark holds the reference for as long as it lives. The inner block exists to end that
    // life before the last check.
    IngestMark mark = begin_ingest("nb-Reg");
    EXPECT_TRUE(is_ingesting("nb-Reg"));
    // References are compared exactly, so another letter case is another reference.
    EXPECT_FALSE(is_ingesting("nb-reg"));
    try {
      begin_ingest("nb-Reg");
      ADD_FAILURE() << "admitted twice";
    } catch (const sdk::SdkError& e) {
      EXPECT_STREQ(e.what(),
                   "workflow run failed: notebook `nb-Reg` is already being processed \u2014 "
                   "concurrent ingest into the same notebook is refused; retry once the current "
                   "pass finishes");
    }
    // Moving hands the hold over. The emptied mark must not release it, and the reference becomes
    // free when the block ends.
    IngestMark moved = std::move(mark);
    EXPECT_TRUE(is_ingesting("nb-Reg"));
  }
  EXPECT_FALSE(is_ingesting("nb-Reg"));
}

}  // namespace
}  // namespace norva::notebooks
