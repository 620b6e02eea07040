// The extract tool in a recipe run on a real workspace: a declarative step named "extract"
// reads the notebook's documents through the kit's host and saves its result as an artifact.
#include <gtest/gtest.h>

#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-recipe/tests/run_fixture.hpp"

namespace norva::recipe {
namespace {

// Both facts ask for a Paystub, but only "bonus" also pins a document id, and that is what puts
// the two into separate resolution entries.
constexpr std::string_view kExtractRecipe = R"({"id":"facts","name":"Facts","steps":[
  {"id":"read","tool":"extract","output":"extraction","input":{"facts":[
    {"path":"income","authoritativeDoc":"Paystub"},
    {"path":"bonus","authoritativeDoc":"Paystub","documents":"missing-doc"}]}}]})";

class ExtractRun : public testing::RunTest {};

TEST_F(ExtractRun, AStepWithoutMatchingDocumentsSavesUnresolvedFacts) {
  const std::string nb = new_notebook();
  publish_local(kExtractRecipe, "facts");
  run(request(nb, "facts"));

  // A second host over the same kit reads the artifact back, so the checks below see what was
  // stored in the notebook and not a value still held by the run.
  const std::shared_ptr<chat::ChatHost> host_owner =
      chat_host::make_kit_host(kit, nullptr, nullptr);
  chat::ChatHost& host = *host_owner;
  const std::vector<chat::ArtifactEntry> saved = host.host_find_artifacts(nb, {});
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].artifact_type, "extraction");
  EXPECT_EQ(saved[0].mime_type, "application/json");
  const json::Value result = json::parse(*host.host_read_artifact_text(nb, saved[0].id, {}));
  // The pinned entry comes first although its fact is listed second, and it alone carries
  // documentId and pinned. The whole list is compared as text, so entry order and null fields
  // count too.
  EXPECT_EQ(json::to_string(*result.find("resolution")),
            R"([{"authoritativeDoc":"Paystub","document":null,"documentId":"missing-doc",)"
            R"("facts":1,"pinned":true,"unresolved":"pinned document not found in notebook"},)"
            R"({"authoritativeDoc":"Paystub","document":null,"facts":1,)"
            R"("unresolved":"no matching document in notebook"}])");
  const json::Value& summary = *result.find("summary");
  EXPECT_EQ(json::to_string(*summary.find("found")), "0");
  // The pinned fact is counted here and again in pinnedMissing: two facts give missing 2 and
  // pinnedMissing 1, not 1 and 1.
  EXPECT_EQ(json::to_string(*summary.find("missing")), "2");
  EXPECT_EQ(json::to_string(*summary.find("pinnedMissing")), "1");
  EXPECT_EQ(json::to_string(*result.find("findings")), "[]");
}

}  // namespace
}  // namespace norva::recipe
