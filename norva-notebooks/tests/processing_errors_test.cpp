// How the failures of the processing steps reach a routed call, on a real workspace: as the
// processing family's kit errors.
#include <gtest/gtest.h>

#include "norva-dispatch/src/router.hpp"
#include "norva-notebooks/src/staged/family.hpp"
#include "norva-notebooks/src/staged/staged_files.hpp"
#include "norva-notebooks/tests/kit_fixture.hpp"
#include "norva-sqlite/src/connection.hpp"

namespace norva::notebooks {
namespace {

std::vector<uint8_t> text_bytes(std::string_view text) { return {text.begin(), text.end()}; }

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
  // And staged segments that cannot be stored.
  sqlite::Connection::open(open().path().string())
      .execute_batch(
          "CREATE TRIGGER fault BEFORE INSERT ON artifacts WHEN NEW.type = 'staged-segment' "
          "BEGIN SELECT RAISE(ABORT, 'injected fault'); END;");

  const std::string json_error = "processing JSON error: expected ident at line 1 column 2";
  EXPECT_EQ(route("processing.preparePendingFiles"), "9 processing store error: " + json_error);
  EXPECT_EQ(route("processing.prepareSegmentDetection"), "8 processing error: " + json_error);
  EXPECT_EQ(route("processing.detectSegments"),
            "8 processing error: storage error: injected fault");
}

}  // namespace
}  // namespace norva::notebooks
