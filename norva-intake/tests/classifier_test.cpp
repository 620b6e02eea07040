/*
 * Pins the folder classifier from prompt to result. The first tests check the exact prompt text
 * and the reading of a model's reply without any network; the FolderScanTest cases then run
 * scan_folders against a fake provider server, which answers with replies queued beforehand and
 * records the requests it got. Replies must therefore be pushed before the scan that uses them.
 * Results are mostly compared in their written JSON form, so key order and left-out keys are
 * checked too.
 */
#include "norva-intake/src/classifier.hpp"

#include <gtest/gtest.h>

#include "norva-inference/testing/fake_provider.hpp"
#include "norva-intake/tests/intake_fixture.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-sdk/src/error.hpp"

namespace norva::intake {
namespace {

using inference::testing::FakeProviderServer;
using inference::testing::json_reply;
using notebooks::ScanFolderInput;
using notebooks::ScanFoldersInput;
using testing::anthropic_reply;

// Gives every file the extension "pdf" whatever its name, so the expected JSON shows "pdf" as
// well.
ScanFolderInput folder(std::string name, std::vector<std::pair<std::string, uint64_t>> files) {
  ScanFolderInput out{std::move(name), std::nullopt, {}};
  for (auto& [file, size] : files) out.files.push_back({file, "pdf", size});
  return out;
}

TEST(FolderPromptLine, WritesTheBlockAsGiven) {
  struct Case {
    uint64_t position;
    ScanFolderInput folder;
    std::string block;
  };
  // Sizes are rounded to whole KB with halves going to the even number: 1536 is 1.5 and 2560 is
  // 2.5, both shown as 2, while 3584 is 3.5 and shown as 4. Names are copied without escaping
  // quotes or line breaks. A folder with no files keeps the line break after its heading, but a
  // block with files ends without one.
  const Case cases[] = {
      {3, folder("Smith", {{"a.pdf", 1536}}), "[3] Folder: \"Smith\"\n  a.pdf (2KB)"},
      {1, folder("Sizes", {{"a", 500}, {"b", 2560}, {"c", 3584}, {"d", 0}}),
       "[1] Folder: \"Sizes\"\n  a (0KB)\n  b (2KB)\n  c (4KB)\n  d (0KB)"},
      {2, folder("Empty", {}), "[2] Folder: \"Empty\"\n"},
      {1, folder("Say \"hi\"\nthere", {{"x\"\ny.pdf", 1024}}),
       "[1] Folder: \"Say \"hi\"\nthere\"\n  x\"\ny.pdf (1KB)"},
  };
  for (const Case& c : cases) EXPECT_EQ(folder_prompt_line(c.position, c.folder), c.block);
}

TEST(FolderRequestText, NumbersTheBlocksFromOneAndEndsWithTheExistingNames) {
  const ScanFoldersInput input{{folder("A", {{"a.pdf", 2048}}), folder("B", {})},
                               {"Smith loan", "Jones HELOC"}};
  // A blank line separates the blocks. Folder B is empty and its block already ends in a line
  // break, which is why three stand before "Existing notebooks:".
  EXPECT_EQ(folder_request_text(input),
            "[1] Folder: \"A\"\n  a.pdf (2KB)\n\n[2] Folder: \"B\"\n\n\nExisting notebooks:\n"
            "- Smith loan\n- Jones HELOC");
}

// Passes no usage, so the expected texts hold only the results.
std::string written(const std::vector<notebooks::FolderScanResult>& results) {
  return notebooks::write_scan_folders_result({results, std::nullopt});
}

TEST(ClassifierReply, ReadsEntriesByIndexAndRefusesWhatIsNotAnArrayOfEntries) {
  const ScanFoldersInput input{{folder("A", {}), folder("B", {})}, {}};
  struct Case {
    std::string reply;
    std::string outcome;  // the written results, or the failure's text
  };
  // What a folder gets when no usable entry names it: class "unknown", its own name as the
  // suggestion, and empty confidence and notes.
  const std::string a_unknown =
      R"({"folderName":"A","files":[],"classification":"unknown","confidence":"",)"
      R"("suggestedName":"A","notes":""})";
  const std::string b_unknown =
      R"({"folderName":"B","files":[],"classification":"unknown","confidence":"",)"
      R"("suggestedName":"B","notes":""})";
  // The first reply names only index 2, so A stays unknown, and the null borrowerName is left out
  // of B's result. "[1," has no closing bracket and counts as no array, while "[1,]" is found as
  // one and then fails to parse. "Loan_Notebook" reads as unknown, so class names are matched by
  // case.
  const Case cases[] = {
      {"Here you are: [{\"index\":2,\"classification\":\"loan_notebook\",\"confidence\":\"high\","
       "\"suggestedName\":\"Smith\",\"borrowerName\":null,\"loanNumber\":\"L-9\","
       "\"possibleDuplicate\":\"Smith loan\",\"notes\":\"n\"}] Hope it helps.",
       R"({"results":[)" + a_unknown +
           R"(,{"folderName":"B","files":[],"classification":"loan_notebook","confidence":"high",)"
           R"("suggestedName":"Smith","loanNumber":"L-9","possibleDuplicate":"Smith loan",)"
           R"("notes":"n"}]})"},
      {"no array here", "no JSON array in response"},
      {R"({"index":1,"classification":"unknown"})", "no JSON array in response"},
      {"[1,", "no JSON array in response"},
      {"[1,]", "failed to parse classifier JSON: "},
      {"[{\"index\":1,\"confidence\":0.9}]", "failed to parse classification entry: "},
      // 0 and 9 are outside 1..2; the repeat of 1 is ignored.
      {R"([{"index":0,"classification":"deposit_account"},{"index":9},)"
       R"({"index":1,"classification":"Loan_Notebook"},{"index":1,"classification":"deposit_account"}])",
       R"({"results":[)" + a_unknown + "," + b_unknown + "]}"},
  };
  for (const Case& c : cases) {
    auto read = read_classifier_reply(c.reply, input);
    // An outcome starting with a brace stands for success, the variant's first alternative. Others
    // are failure texts compared by prefix, since the parser's own detail may follow.
    if (c.outcome.starts_with("{")) {
      ASSERT_EQ(read.index(), 0u) << c.reply << " -> " << std::get<1>(read);
      EXPECT_EQ(written(std::get<0>(read)), c.outcome) << c.reply;
    } else {
      ASSERT_EQ(read.index(), 1u) << c.reply;
      EXPECT_TRUE(std::get<1>(read).starts_with(c.outcome))
          << c.reply << " -> " << std::get<1>(read);
    }
  }
}

// Elements fill the fields in order and the ones missing at the end stay unset, but the index is
// required: "[]" fails, and so does a ninth element.
TEST(RawClassificationReader, ReadsTheArrayFormUpToEightElements) {
  const RawClassification three = json::parse_text<RawClassification>("[3]");
  EXPECT_EQ(three.index, 3u);
  EXPECT_FALSE(three.classification);
  EXPECT_FALSE(three.notes);
  EXPECT_THROW(
      {
        try {
          (void)json::parse_text<RawClassification>("[]");
        } catch (const json::Error& e) {
          EXPECT_NE(std::string(e.what()).find(
                        "invalid length 0, expected struct RawClassification with 8 elements"),
                    std::string::npos)
              << e.what();
          // Thrown again so that EXPECT_THROW still sees the json::Error after its text was
          // checked.
          throw;
        }
      },
      json::Error);
  EXPECT_THROW(
      (void)json::parse_text<RawClassification>("[1,null,null,null,null,null,null,null,null]"),
      json::Error);
}

// The server is a member, so each test starts with its own reply queue and request list.
class FolderScanTest : public testing::IntakeKitTest {
 protected:
  FakeProviderServer server;
};

TEST_F(FolderScanTest, SendsOneRequestToTheNamedModelAndCarriesTheUsage) {
  use_fake_anthropic(server.base_url());
  // The input count of 5000000000 does not fit 32 bits and is expected back as 4294967295, the
  // largest unsigned 32-bit value, not wrapped round.
  server.push(
      json_reply(200, anthropic_reply(R"([{"index":1,"classification":"deposit_account"}])",
                                      R"({"input_tokens":5000000000,"output_tokens":12})")));
  const ScanFoldersInput input{{folder("A", {{"a.pdf", 2048}})}, {"Old"}};
  const notebooks::ScanFoldersResult result = scan_folders(*kit, input);
  EXPECT_EQ(
      notebooks::write_scan_folders_result(result),
      R"({"results":[{"folderName":"A","files":[{"name":"a.pdf","ext":"pdf","sizeBytes":2048}],)"
      R"("classification":"deposit_account","confidence":"","suggestedName":"A","notes":""}],)"
      R"("usage":{"inputTokens":4294967295,"outputTokens":12,"provider":"anthropic"}})");
  ASSERT_EQ(server.request_count(), 1u);
  json::Value body = json::parse(server.requests()[0].body);
  EXPECT_EQ(json::to_string(body["model"]), "\"claude-haiku-4-5-20251001\"");
  // The prompt is turned into a JSON string before the search because the request body holds it
  // escaped.
  EXPECT_NE(
      server.requests()[0].body.find(json::to_string(json::Value(folder_request_text(input)))),
      std::string::npos);

  // An empty array is a valid reply: the scan returns normally, here without usage.
  server.push(json_reply(200, anthropic_reply("[]", "")));
  EXPECT_FALSE(scan_folders(*kit, input).usage);
}

TEST_F(FolderScanTest, AProviderFailureIsAWorkflowRunErrorOfTheClassifier) {
  use_fake_anthropic(server.base_url());
  server.push(json_reply(
      400, R"({"type":"error","error":{"type":"invalid_request_error","message":"bad model"}})"));
  // The error must keep the provider's own message after the fixed prefix, so both ends of the
  // text are checked.
  try {
    (void)scan_folders(*kit, {{folder("A", {})}, {}});
    FAIL() << "no error";
  } catch (const sdk::SdkError& e) {
    EXPECT_EQ(e.kind(), sdk::SdkErrorKind::WorkflowRun);
    EXPECT_TRUE(
        std::string(e.what()).starts_with("workflow run failed: folder classifier failed: "))
        << e.what();
    EXPECT_NE(std::string(e.what()).find("bad model"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace norva::intake
