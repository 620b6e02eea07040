// The saved loan application of a chat: the newest "loan-application" artifact by its revision
// references, and the loader's checks in their order, over the scripted host's artifacts.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "norva-chat/testing/scripted_host.hpp"
#include "norva-loan-application/src/saved_application.hpp"

namespace norva::loan_application {
namespace {

using chat::ArtifactRefs;
using chat::Bytes;
using chat::ChatContext;
using chat::testing::ScriptedArtifact;
using chat::testing::ScriptedChatHost;

// The doubled braces are fmt's escape for literal ones, so application(1, 5) gives
// {"schemaVersion":1,"revision":5,"fields":{},"reviewed":[]}. Both numbers are arguments so that a
// test can make the text disagree with the artifact's reference.
std::string application(uint32_t schema, uint64_t revision) {
  return fmt::format(R"({{"schemaVersion":{},"revision":{},"fields":{{}},"reviewed":[]}})", schema,
                     revision);
}

// The context refers to the host by a plain pointer and by a shared one, both to the object held
// here, so it works for as long as this struct lives. Its notebook id has to equal the one seed()
// writes to.
struct Chat {
  Chat() {
    context.host = host.get();
    context.shared_host = host;
    context.notebook_id = "chat-1";
  }
  // Without text the artifact has no content at all, which is not the same as empty content. All
  // artifacts get the same creation time, so time cannot decide which is the newest.
  void seed(std::string id, std::string kind, ArtifactRefs refs,
            std::optional<std::string> text = std::nullopt) {
    std::optional<Bytes> content;
    if (text) content = Bytes(text->begin(), text->end());
    host->seed_artifact("chat-1", ScriptedArtifact{std::move(id), std::move(kind),
                                                   "application/json", "2025-06-01T10:00:00.000Z",
                                                   std::move(content), std::move(refs)});
  }
  // Gives "loaded" when nothing was thrown, which includes a chat with no saved application. An
  // exception of another type passes through and fails the test.
  std::string error() {
    try {
      read_saved_application(context);
    } catch (const SavedApplicationError& e) {
      return e.what();
    }
    return "loaded";
  }
  std::shared_ptr<ScriptedChatHost> host = std::make_shared<ScriptedChatHost>();
  ChatContext context;
};

// At most 18 digits are read: 999999999999999999 is accepted, while 1000000000000000000 is refused
// although it would fit in 64 bits.
TEST(SavedApplication, RevisionNumbersAreCanonicalDecimals) {
  const std::pair<std::string_view, std::optional<uint64_t>> cases[] = {
      {"7", 7},
      {"0", 0},
      {"007", std::nullopt},
      {"+7", std::nullopt},
      {"7.0", std::nullopt},
      {"", std::nullopt},
      {" 7", std::nullopt},
      {"999999999999999999", 999999999999999999u},
      {"1000000000000000000", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(revision_number(text), want) << text;
}

TEST(SavedApplication, FindsTheGreatestRevisionFirstListedOnTies) {
  Chat chat;
  EXPECT_EQ(find_latest_record(chat.context, kLoanApplicationKind), std::nullopt);
  // The kind has to match exactly. If either of these two counted, its 99 would beat the revisions
  // 5 and 7 seeded below.
  chat.seed("case", "Loan-Application", {{"revision", "99"}});
  chat.seed("suffix", "loan-application-draft", {{"revision", "99"}});
  // The kind is right but none of the four references is canonical, so this artifact is no
  // candidate at all, rather than one of revision zero.
  chat.seed("odd", "loan-application",
            {{"revision", "007"},
             {"revision", "+7"},
             {"revision", "7.0"},
             {"revision", "1234567890123456789"}});
  EXPECT_EQ(find_latest_record(chat.context, kLoanApplicationKind), std::nullopt);
  EXPECT_EQ(chat.error(), "loaded");  // nothing saved: no application, no error
  EXPECT_EQ(read_saved_application(chat.context).has_value(), false);

  // On equal revisions the first listed stays, so a later artifact has to be strictly greater to
  // replace it.
  chat.seed("five-a", "loan-application", {{"revision", "5"}}, application(1, 5));
  chat.seed("five-b", "loan-application", {{"revision", "5"}}, application(1, 5));
  EXPECT_EQ(find_latest_record(chat.context, kLoanApplicationKind), (LatestRecord{"five-a", 5}));
  // An artifact with several revision references counts by its greatest: 3 and 7 make 7, which
  // beats 5. The text says 7 as well, or the load below would fail.
  chat.seed("three-seven", "loan-application", {{"revision", "3"}, {"revision", "7"}},
            application(1, 7));
  EXPECT_EQ(find_latest_record(chat.context, kLoanApplicationKind),
            (LatestRecord{"three-seven", 7}));
  EXPECT_EQ(read_saved_application(chat.context)->revision, 7u);
}

TEST(SavedApplication, HigherRevisionWinsInEitherOrder) {
  // Running both orders rules out a search that simply takes the first or the last artifact
  // listed.
  for (bool nine_first : {false, true}) {
    Chat chat;
    if (nine_first) chat.seed("nine", "loan-application", {{"revision", "9"}}, application(1, 9));
    chat.seed("four", "loan-application", {{"revision", "4"}}, application(1, 4));
    if (!nine_first) chat.seed("nine", "loan-application", {{"revision", "9"}}, application(1, 9));
    const std::optional<SavedApplication> read = read_saved_application(chat.context);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->revision, 9u);
    EXPECT_EQ(read->document.find("reviewed")->kind(), json::Value::Kind::Array);
  }
}

TEST(SavedApplication, LoaderChecksInOrder) {
  // The rows follow the order of the checks. The 2621441 spaces are not JSON either, yet the size
  // is reported, so size is tested before parsing. application(2, 8) has both a wrong version and
  // a wrong revision, and the version is reported first.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "The saved application is unavailable"},
      {std::string(2621441, ' '), "The saved application is too large to read"},
      {"{", "The saved application could not be read"},
      {R"({"schemaVersion":1})", "The saved application could not be read"},
      {R"({"schemaVersion":1,"revision":9,"revision":9})",
       "The saved application could not be read"},
      {R"({"schemaVersion":1,"revision":"9"})", "The saved application could not be read"},
      {application(2, 8), "Unsupported application version 2"},
      {application(1, 8), "The saved application does not match its revision"},
      {application(1, 9) + " ", "loaded"},
  };
  for (const auto& [text, want] : cases) {
    Chat chat;
    // Revision 8 would load without error, so an error shows that the loader does not fall back to
    // an older record when the newest one is bad.
    chat.seed("consistent", "loan-application", {{"revision", "8"}}, application(1, 8));
    chat.seed("latest", "loan-application", {{"revision", "9"}}, text);
    // The text is cut to 60 characters because one row is over two megabytes long.
    EXPECT_EQ(chat.error(), want) << (text ? text->substr(0, 60) : "no text");
  }
}

}  // namespace
}  // namespace norva::loan_application
