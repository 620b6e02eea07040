// sync1_get_files on a real notebook file, with the Sync1 connector answering from a script: the
// argument and pinned-set refusals before any request, the listing with its card and data, the
// missing application and the missing credentials.
#include <gtest/gtest.h>

#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-chat/src/context/chat_context.hpp"
#include "norva-connectors/testing/test_connector_host.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-los-tools/src/pinned_set.hpp"
#include "norva-los-tools/src/sync1_get_files.hpp"
#include "norva-notebooks/tests/kit_fixture.hpp"

namespace norva::los_tools {
namespace {

using connectors::testing::answer;

// The fixture puts a scripted connector host behind a real chat context. Replies in script are
// used up in order, and the requests list shows whether a call got as far as the network.
class Sync1GetFilesTest : public notebooks::testing::KitTest {
 protected:
  // The connector host has to be provided before a tool runs, since the tool reaches Sync1 through
  // the context's host. The context holds a bare pointer; the host member owns the object and,
  // being declared first, is destroyed after the context.
  Sync1GetFilesTest()
      : host(chat_host::make_kit_host(kit, nullptr, nullptr)),
        sync1(std::make_shared<connectors::testing::TestConnectorHost>()) {
    host->provide<connectors::ConnectorHost>(sync1);
    context.notebook_id = notebook_id;
    context.host = host.get();
    context.turn = 1;
  }

  void configure(const std::string& base) {
    sync1->settings = {
        {"sync1_base_url", base}, {"sync1_username", "ann"}, {"sync1_password", "pw"}};
  }

  // Each call makes a new tool, so whatever carries over from one call to the next lives in the
  // context or the connector, not in the tool object.
  chat::ToolOutput run(std::string_view arguments) {
    return make_sync1_get_files(chat::ToolVariant::Standard)
        ->call(json::parse(arguments), context, {});
  }

  // The context lists artifacts of different types, the pinned set among them, so the file cards
  // are picked out by type.
  std::vector<chat::ArtifactEntry> cards() {
    std::vector<chat::ArtifactEntry> out;
    for (const chat::ArtifactEntry& e : context.find_artifacts()) {
      if (e.artifact_type == "application-files") out.push_back(e);
    }
    return out;
  }

  std::shared_ptr<chat::ChatHost> host;
  std::shared_ptr<connectors::testing::TestConnectorHost> sync1;
  chat::ChatContext context;
};

TEST(Sync1Files, SizesRoundToNearestWithTiesToEven) {
  // 1536 and 2560 bytes are exactly 1.5 and 2.5 KB, and both round to the even 2. Sizes under 1024
  // stay in bytes, as 1023 does, and megabytes keep one decimal: 2621440 / 1048576 gives 2.5 MB.
  const std::pair<double, const char*> cases[] = {
      {1800, "2 KB"}, {1048576, "1.0 MB"}, {1023, "1023 B"},   {1536, "2 KB"},
      {2560, "2 KB"}, {2621440, "2.5 MB"}, {348160, "340 KB"}, {900, "900 B"},
  };
  for (const auto& [bytes, want] : cases) EXPECT_EQ(file_size_text(bytes), want) << bytes;
}

TEST_F(Sync1GetFilesTest, RefusalsComeBeforeAnyRequest) {
  configure("https://files-refusals.example.org");
  const std::string no_id = "Error: provide an application_id (from sync1_search_applications).";
  // A missing id and one that is not a number get the same refusal.
  for (const char* arguments : {R"({})", R"({"application_id":"abc"})"}) {
    EXPECT_EQ(run(arguments).text, no_id) << arguments;
  }
  // A set of MeridianLink applications only: the note, no request.
  const std::string pin =
      R"({"version":1,"pinnedAt":"x","label":"App #L-1 · MeridianLink","source":{"kind":"manual"},)"
      R"("applications":[{"provider":"meridianlink","id":"L-1"}]})";
  context.save_artifact({"los-pin", "application/json", chat::Bytes(pin.begin(), pin.end()), {}});
  // The expected text comes from pinned_set_note itself, so this checks that the tool answers with
  // the note for this provider and id, not how the note is worded.
  EXPECT_EQ(run(R"({"application_id":"1042"})").text,
            pinned_set_note(context, "sync1", "1042", std::nullopt));
  // A set that does not read refuses too.
  context.save_artifact({"los-pin", "application/json", chat::Bytes{'{'}, {}});
  // Finding the text at position 0 checks the start alone, which leaves the rest of the message
  // free to vary.
  EXPECT_EQ(run(R"({"application_id":1042})")
                .text.find("Error: this chat's pinned applications "
                           "could not be read"),
            0u);
  // Settings were in place throughout, so the empty list means the argument and pin checks stopped
  // the calls, not a missing login.
  EXPECT_TRUE(sync1->requests.empty());
}

TEST_F(Sync1GetFilesTest, ListsFilesWithoutBlobNamesAndKeepsOneCardPerApplication) {
  configure("https://files-listing.example.org");
  const std::string reply =
      R"({"data":{"applications":{"application":{"applicationFiles":[)"
      R"({"id":1,"blobName":"secret/blob","fileName":" paystub.pdf ","fileSize":1536,)"
      R"("source":"Portal","uploadDate":"2026-03-01T08:00:00Z","uploadType":{"name":"Income"}},)"
      R"({"id":2,"blobName":"b2","name":"<b>scan</b>","fileSize":0}]}}}})";
  // The order matters: the first call logs in and takes the token, and the listing is the second
  // reply.
  sync1->script = {answer(200, R"({"access_token":"t","expires_in":3600})"), answer(200, reply)};
  const chat::ToolOutput out = run(R"({"application_id":"1042"})");
  EXPECT_EQ(out.text,
            "Sync1 application 1042 has 2 uploaded files (metadata only \u2014 no download). See "
            "the files card.");
  ASSERT_EQ(out.blocks.size(), 1u);
  const std::string data = std::get<inference::TextBlock>(out.blocks[0]).text;
  // The data keeps the file name with its spaces, while the card below shows it trimmed.
  EXPECT_EQ(data.find(R"({"applicationId":1042,"files":[{"fileName":" paystub.pdf ")"), 0u) << data;
  // Searching for "blob" catches the blobName key as well as the stored path "secret/blob".
  EXPECT_EQ(data.find("blob"), std::string::npos) << data;
  EXPECT_TRUE(
      data.ends_with("\"note\":\"Metadata only \u2014 this tool does not read file contents.\"}"));

  std::vector<chat::ArtifactEntry> saved = cards();
  ASSERT_EQ(saved.size(), 1u);
  const std::string card = *context.read_artifact_text(saved[0].id);
  EXPECT_NE(card.find("<title>Files \u00b7 App #1042</title>"), std::string::npos);
  EXPECT_NE(card.find(">Sync1 \u00b7 2 files</div>"), std::string::npos);
  // The line under the name joins type, size, source and date: 1536 bytes reads 2 KB, and the
  // upload time is cut to its day.
  EXPECT_NE(card.find(">paystub.pdf</div><div style=\"font-size:12px;color:#52525b;margin-top:2px;"
                      "\">Income  \u00b7  2 KB  \u00b7  Portal  \u00b7  Uploaded 2026-03-01</div>"),
            std::string::npos)
      << card;
  // The second file has no fileName, so its name is shown, with the markup escaped. It has no
  // type, source or date, and a size of 0 is not shown either, which leaves the line empty.
  EXPECT_NE(card.find(">&lt;b&gt;scan&lt;/b&gt;</div><div style=\"font-size:12px;color:#52525b;"
                      "margin-top:2px;\"></div>"),
            std::string::npos);
  EXPECT_EQ(context.read_artifact_refs(saved[0].id),
            (chat::ArtifactRefs{{"loanNum", "1042"}, {"count", "2"}, {"turn", "1"}}));

  // The same listing again, now with no files: the card is the same one, rewritten.
  sync1->script = {answer(200, R"({"data":{"applications":{"application":{}}}})")};
  EXPECT_NE(run(R"({"application_id":1042})").text.find(" has 0 uploaded files "),
            std::string::npos);
  saved = cards();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_NE(context.read_artifact_text(saved[0].id)->find("No files uploaded to this application."),
            std::string::npos);

  // A null application means it was not found, unlike the empty object above, which is an
  // application without files.
  sync1->script = {answer(200, R"({"data":{"applications":{"application":null}}})")};
  EXPECT_EQ(run(R"({"application_id":7})").text, "No application 7 was found in Sync1.");
}

TEST_F(Sync1GetFilesTest, MissingSettingsAnswerWithTexts) {
  // No login: the unavailable text naming the activity.
  sync1->settings = {{"sync1_base_url", "https://files-login.example.org"}};
  EXPECT_EQ(run(R"({"application_id":1042})").text,
            "Error: file listing is unavailable \u2014 Sync1 credentials are not configured "
            "(sync1_username / sync1_password and the Sync1 base URL in Connected systems).");
  // No base URL: the generic text with the connector's own message.
  sync1->settings = {{"sync1_username", "ann"}, {"sync1_password", "pw"}};
  EXPECT_EQ(run(R"({"application_id":1042})")
                .text.find("Sync1 get_application_files failed: "
                           "Sync1 base URL is not configured "
                           "(sync1_base_url)."),
            0u);
  // Both gaps are noticed before anything is sent, so neither case uses up a reply or needs a
  // script.
  EXPECT_TRUE(sync1->requests.empty());
}

}  // namespace
}  // namespace norva::los_tools
