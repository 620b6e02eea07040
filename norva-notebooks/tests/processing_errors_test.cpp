// How the failures of the processing steps reach a routed call, on a real workspace: as the
// processing family's kit errors.
#include <gtest/gtest.h>

#include "norva-dispatch/src/router.hpp"
#include "norva-notebook-file/src/error.hpp"
#include "norva-notebooks/src/processing/staged_segments.hpp"
#include "norva-notebooks/src/staged/family.hpp"
#include "norva-notebooks/src/staged/staged_files.hpp"
#include "norva-notebooks/tests/kit_fixture.hpp"
#include "norva-processing/src/error.hpp"
#include "norva-sqlite/src/connection.hpp"

namespace norva::notebooks {
namespace {

// Copies the characters as raw bytes, with no terminating zero added.
std::vector<uint8_t> text_bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Sends calls through the JSON router against the fixture's notebook, so the tests see a failure
// as a routed caller does: a numeric tag plus a text. The default parameters carry a `request`
// object for the segment steps, and calls without one pass their own parameters.
class ProcessingFailures : public testing::KitTest {
 protected:
  // The reply of the routed call; its parameters are the notebook id and `more_params`.
  dispatch::FacadeReply call(std::string_view method,
                             std::string_view more_params = R"(,"request":{"model":"m",)"
                                                            R"("chunkPages":2,"overlapPages":1})") {
    const dispatch::FamilyTable* const families[] = {&kProcessingFamily, &kStagedFilesFamily};
    // `more_params` is pasted in right after the notebook id, so it must be empty or begin with a
    // comma. An empty one gives just `{"notebookId":"..."}`.
    const std::string params =
        R"({"notebookId":")" + notebook_id + R"(")" + std::string(more_params) + "}";
    return dispatch::route_json(families, *kit, method, params);
  }
  // "{tag} {text}" of the routed call's failure, or its reply.
  std::string route(std::string_view method) {
    const dispatch::FacadeReply reply = call(method);
    if (reply.ok()) return reply.json();
    return std::to_string(reply.error().tag()) + " " + reply.error().rejection_message();
  }
};

TEST_F(ProcessingFailures, ARoutedCallGetsTheFamilysKitError) {
  // This has to run before anything is staged, because the failure it expects is the one for a
  // notebook with no files.
  EXPECT_EQ(route("processing.detectSegments"), "8 processing error: No files staged for analysis");
  const std::string id = create_staged_file(notebook(), "loan.pdf", "application/pdf",
                                            text_bytes("%PDF-1.7"), 3, platform::default_env());
  // A file profile that does not read.
  notebook_file::ArtifactRow profile;
  // The id is the file's id plus `:profile`, which is where the profile reader looks. Under
  // another id the bad content would go unnoticed.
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
  // And staged segments that cannot be stored.
  sqlite::Connection::open(open().path().string())
      .execute_batch(
          "CREATE TRIGGER fault BEFORE INSERT ON artifacts WHEN NEW.type = 'staged-segment' "
          "BEGIN SELECT RAISE(ABORT, 'injected fault'); END;");

  // The text "not json" opens with `n`, so the parser expects `null`. The second character is `o`
  // instead of `u`, hence column 2.
  const std::string json_error = "processing JSON error: expected ident at line 1 column 2";
  // One JSON failure arrives under two tags: 9 when it comes as a store error, 8 when it comes as
  // a plain processing error.
  EXPECT_EQ(route("processing.preparePendingFiles"), "9 processing store error: " + json_error);
  EXPECT_EQ(route("processing.prepareSegmentDetection"), "8 processing error: " + json_error);
  // The unreadable profile does not end this call. It goes on to store its segments, where the
  // trigger aborts the insert.
  EXPECT_EQ(route("processing.detectSegments"),
            "8 processing error: storage error: injected fault");
}

TEST_F(ProcessingFailures, AStoreFailureReachesTheCallerAsTheFamilysKitError) {
  const std::string id = create_staged_file(notebook(), "loan.pdf", "application/pdf",
                                            text_bytes("%PDF-1.7"), 3, platform::default_env());
  {
    ProcessingHandle handle{notebook_id, open()};
    // The segment is left unconfirmed so that confirming has content to rewrite. Without such a
    // segment nothing would be written and the content trigger would never fire. It is stored
    // before the triggers exist.
    store_staged_segments(handle, {{.id = id + ":seg-1", .file_id = id, .end_page = 1}},
                          platform::default_env());
  }
  // No content may be rewritten and no reference written.
  sqlite::Connection::open(open().path().string())
      .execute_batch(
          "CREATE TRIGGER content_fault BEFORE UPDATE ON artifact_store "
          "BEGIN SELECT RAISE(ABORT, 'injected content fault'); END;"
          "CREATE TRIGGER ref_fault BEFORE INSERT ON artifact_refs "
          "BEGIN SELECT RAISE(ABORT, 'injected reference fault'); END;");
  const std::string file = R"(,"fileId":")" + id + R"(")";
  // Each row runs into one of the two triggers: new content and confirmed segments update
  // `artifact_store`, while a status inserts into `artifact_refs`. The base64 text `eA==` is the
  // single byte "x".
  const struct {
    std::string_view method;
    std::string params;
    std::string_view failure;  // "{tag} {text}"
  } cases[] = {
      {"stagedFiles.replaceContent", file + R"(,"contentBase64":"eA==")",
       "9 processing store error: storage error: injected content fault"},
      {"stagedFiles.updateStatus", file + R"(,"status":"ready")",
       "9 processing store error: storage error: injected reference fault"},
      {"processing.confirmAllSegments", "",
       "8 processing error: storage error: injected content fault"},
  };
  for (const auto& c : cases) {
    const dispatch::FacadeReply reply = call(c.method, c.params);
    ASSERT_FALSE(reply.ok()) << c.method;
    const sdk::SdkError* kit_error = reply.error().sdk_error();
    ASSERT_NE(kit_error, nullptr) << c.method;
    EXPECT_EQ(std::to_string(reply.error().tag()) + " " + reply.error().rejection_message(),
              c.failure);
    // The store's own error stays in the chain, under the processing store error.
    const auto* store_error = norva::find_in_chain<processing::ProcessingStoreError>(*kit_error);
    ASSERT_NE(store_error, nullptr) << c.method;
    EXPECT_EQ(store_error->kind(), processing::ProcessingStoreErrorKind::NorvaDb);
    // The search starts at the store error and not at the kit error, so it also checks the
    // nesting: the database error has to be reachable from the processing store error.
    EXPECT_NE(norva::find_in_chain<notebook_file::NotebookDbError>(*store_error), nullptr);
  }
}

}  // namespace
}  // namespace norva::notebooks
