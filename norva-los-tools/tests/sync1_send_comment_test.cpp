// sync1_send_comment's pieces as tables (the failure reading, the application number), its
// preview called directly on a real notebook file against the fake Sync1 (what is staged, the
// attachment's name, the length Sync1 holds, the author), and the posting history.
#include <gtest/gtest.h>

#include <filesystem>

#include "norva-chat/src/tools/preview_gate.hpp"
#include "norva-chat/src/tools/preview_reply.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-los-tools/src/sync1_send_comment.hpp"
#include "norva-los-tools/tests/sync1_fixture.hpp"
#include "norva-recipe-check/src/run_host.hpp"
#include "norva-sqlite/src/connection.hpp"

namespace norva::los_tools {
namespace {

using testing::FakeReply;

// Exercises the Sync1 comment tool inside one process, from its text and number helpers up to the
// saved record of a posting. In the fixture, `send` runs the tool with JSON arguments and a
// successful preview waits in the process-wide gate. `staged` or a `{"confirm":true}` call takes
// it out again, but only after a typed user message has been saved. Tests that leave a preview
// waiting drop it before they compare an error text, because a pending preview adds a cancellation
// line to the next answer. The fake Sync1, the notebook context and the workstation user are
// shared by the helpers of one test.
TEST(Sync1CommentPieces, FailureTextsThatShowNothingChanged) {
  // The flag is true when the text proves that Sync1 changed nothing, and false whenever the
  // request may have taken effect. The first readable status decides: 503 before 404 gives false,
  // while "40x" is passed over, so the 409 after it gives true. A 408 is a 4xx status but still
  // counts as uncertain.
  const std::pair<std::string_view, bool> cases[] = {
      {"Sync1 add_comment failed: HTTP 404", true},
      {"Sync1 add_comment failed: HTTP 408", false},
      {"Sync1 add_comment failed: HTTP 503 \u2014 down", false},
      {"HTTP 503 first, then HTTP 404", false},
      {"HTTP 40x and nothing else", false},
      {"HTTP 40x, then HTTP 409", true},
      {"Sync1 transport failed after 1 attempt(s): reset", false},
      {"x: Sync1 sign-in failed before the request was sent: y", true},
      {"connect(add_comment): the comment with its attribution line is 4100 characters", true},
      {"connect(attach_document): artifact `a` not found in this run.", true},
      {"Error: x \u2014 Sync1 credentials are not configured (sync1_username", true},
      {"Error: that application belongs to a different institution, so", true},
      {"Sync1 attach_document \u2014 file too large (413, max 30MB)", true},
  };
  for (const auto& [text, nothing] : cases) EXPECT_EQ(explain_sync1_failure(text), nothing) << text;
}

TEST(Sync1CommentPieces, ApplicationNumbers) {
  // The left side is JSON text, so quoted rows are strings and bare ones are numbers or null.
  // Blanks, `#`, a plus sign and leading zeros are dropped: " ##+7 " gives 7. The result must be a
  // whole number above zero that fits int64_t; 9223372036854775808 is one more than its maximum.
  const std::pair<std::string_view, std::optional<int64_t>> cases[] = {
      {R"("#00123")", 123},
      {R"(" ##+7 ")", 7},
      {"1042", 1042},
      {R"("0")", std::nullopt},
      {R"("-5")", std::nullopt},
      {R"("12a")", std::nullopt},
      {R"("+")", std::nullopt},
      {"12.5", std::nullopt},
      {"0", std::nullopt},
      {R"("9223372036854775808")", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& [value, number] : cases) {
    EXPECT_EQ(comment_application_number(json::parse(value)), number) << value;
  }
  // The quote, carriage return and line feed are removed, not replaced. Left in, they could end
  // the quoted file name or the header line of a multipart upload.
  EXPECT_EQ(clean_attachment_name("a\"b\r\nc.pdf"), "abc.pdf");
}

// The operating-system user the host reports (none when `account` is empty).
class FixedUser final : public recipe_check::WorkstationHost {
 public:
  recipe_check::RecipeRunSettings recipe_run_settings(std::stop_token) override { return {}; }
  // The account is read at each call, so a test can clear it halfway and the next preview finds no
  // user.
  std::optional<recipe_check::OsUser> host_os_user(std::stop_token) override {
    if (account.empty()) return std::nullopt;
    return recipe_check::OsUser{account, display};
  }
  std::string account = "jroe";
  // The tab is deliberate: the author is expected as "Jane Roe", so a control character in the
  // display name must come out as a space.
  std::optional<std::string> display = "Jane\tRoe";
};

// Calls the tool without a model or a chat turn, so a test must itself save the user's message
// that a confirm depends on.
class Sync1CommentTest : public testing::Sync1ToolTest {
 protected:
  Sync1CommentTest() {
    host->provide<recipe_check::WorkstationHost>(user);
    // The preview reads the application before it stages anything, so this answer is needed even
    // by tests that never post.
    fake.answer("GET", "/api/applications/1042", FakeReply{200, R"({"id":1042})"});
  }

  chat::ToolHandle tool = make_sync1_send_comment(chat::ToolVariant::Standard);
  std::shared_ptr<FixedUser> user = std::make_shared<FixedUser>();

  chat::ToolOutput send(const std::string& arguments) { return run(tool, arguments); }
  // The bytes are only filler, whatever the type says; what the tests vary is the size, the type
  // and the name, from which the attachment's file name is made.
  std::string file(std::string_view type, std::string_view name, size_t size = 10) {
    return context.save_artifact(
        {"upload", std::string(type), chat::Bytes(size, 'x'), {{"name", std::string(name)}}});
  }
  // The staged comment, taken out of the gate.
  std::string staged() {
    // A typed answer after the preview lets the gate hand it over.
    context.save_artifact({"chat-message",
                           "text/plain",
                           chat::Bytes{'y', 'e', 's'},
                           {{"role", "user"}, {"turn", "9"}}});
    std::variant<json::Value, chat::PreviewRefusal> out =
        chat::preview_gate().confirm(context, "sync1", "add_comment");
    // A refusal from the gate becomes a readable marker, so a failed comparison shows that nothing
    // was waiting instead of crashing.
    const json::Value* value = std::get_if<json::Value>(&out);
    return value != nullptr ? json::to_string(*value) : "(nothing staged)";
  }
};

TEST_F(Sync1CommentTest, WhatIsStaged) {
  const std::string photo = file("image/png", "Photo");
  EXPECT_EQ(
      send(R"({"application_id":"#1042","comment":" Hi ","attach_artifact":")" + photo + R"("})")
          .text,
      "Comment preview for Sync1 application #1042. Not posted yet.");
  // The whole JSON text is compared, so key order matters too. "#1042" has become the number 1042,
  // " Hi " is trimmed, and "Photo" has gained .png from its image/png type.
  EXPECT_EQ(staged(), R"({"application_id":1042,"attachment":{"artifact":")" + photo +
                          R"(","file_name":"Photo.png"},"author":"Jane Roe","comment":"Hi",)"
                          R"("draft_artifact":null,"notebook":")" +
                          notebook_id + R"(","revision":null})");
  // A given name that already has the right ending is kept, whatever its case, so photo.PNG does
  // not become photo.PNG.png. In the second row the JSON escapes stand for a line feed and a
  // quote; both are dropped, leaving abc, and then .png is added.
  const std::pair<std::string, std::string> names[] = {
      {R"(,"attach_file_name":"photo.PNG")", "photo.PNG"},
      {R"(,"attach_file_name":"a\nb\"c")", "abc.png"},
  };
  for (const auto& [extra, name] : names) {
    send(R"({"application_id":1042,"comment":"Hi","attach_artifact":")" + photo + "\"" + extra +
         "}");
    EXPECT_NE(staged().find(R"("file_name":")" + name + "\""), std::string::npos) << extra;
  }
  const std::string page = file("text/html", "Page");
  send(R"({"application_id":1042,"comment":"Hi","attach_artifact":")" + page + R"("})");
  // A text/html file gets no ending added. The closing brace in the searched text makes sure that
  // nothing follows the name.
  EXPECT_NE(staged().find(R"("file_name":"Page"})"), std::string::npos);
  // A file name without a file attaches nothing; no user means no author.
  user->account.clear();
  send(R"({"application_id":1042,"comment":"Hi","attach_file_name":"x.pdf"})");
  EXPECT_NE(staged().find(R"("attachment":null,"author":null,)"), std::string::npos);
  // Only reads reached Sync1.
  for (const std::string& call : calls()) EXPECT_EQ(call, "GET /api/applications/1042");
}

TEST_F(Sync1CommentTest, RefusalsBeforeAnythingIsStaged) {
  const std::string empty = file("application/pdf", "Empty", 0);
  // 30 MB here is 30 * 1024 * 1024 = 31,457,280 bytes. This file is one byte over and the next is
  // exactly at the limit, which is still accepted.
  const std::string big = file("application/pdf", "Big", 31'457'281);
  const std::string fits = file("application/pdf", "Fits", 31'457'280);
  // Blank or empty values count as not given. With a draft, the blank attach_file_name is
  // therefore missing from the list of conflicting arguments, and application_id 0 with a null
  // comment gets past that check to the search for the draft.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"application_id":"12a","comment":"Hi"})",
       "Error: give the Sync1 application_id, or a draft_artifact."},
      {R"({"application_id":1042,"comment":"   "})",
       "Error: the comment is empty; there is nothing to post."},
      {R"({"application_id":1042,"comment":"Hi","skip_attachment":true})",
       "Error: skip_attachment goes with draft_artifact only; without a draft, leave out "
       "attach_artifact instead."},
      {R"({"draft_artifact":"d1","application_id":7,"comment":"x","attach_file_name":" "})",
       "Error: with draft_artifact, the draft says what is posted; do not also give "
       "application_id, comment. Call again with draft_artifact alone, or without it."},
      {R"({"draft_artifact":"nope","application_id":0,"comment":null})",
       "Error: no artifact nope is in this chat's notebook."},
      {R"({"application_id":1042,"comment":"Hi","attach_artifact":"nope"})",
       "Error: no file nope is in this chat's notebook."},
      {R"({"application_id":1042,"comment":"Hi","attach_artifact":")" + empty + R"("})",
       "Error: the file " + empty + " is empty."},
      {R"({"application_id":1042,"comment":"Hi","attach_artifact":")" + big + R"("})",
       "Error: the file " + big + " is over Sync1's 30 MB upload limit."},
  };
  for (const auto& [arguments, answer] : cases)
    EXPECT_EQ(send(arguments).text, answer) << arguments;
  EXPECT_EQ(
      send(R"({"application_id":1042,"comment":"Hi","attach_artifact":")" + fits + R"("})").text,
      "Comment preview for Sync1 application #1042. Not posted yet.");
  // The accepted file left a preview pending. Without this, the first draft error below would
  // carry the cancellation line and fail the exact comparison.
  chat::drop_pending_preview(context, "sync1");

  // `{}` marks where the draft's id goes, which is known only once the draft is saved. The fields
  // are read strictly: "true" as a string is not final, "0" is no application number, and a report
  // without an artifact id stops the posting even though the comment is usable.
  const std::pair<std::string, std::string> drafts[] = {
      {"[1]", "Error: {} is not a drafted comment."},
      {R"({"final":"true","sync1Application":1})",
       "Refused: the draft {} does not say the review is final, so it is not posted. Finish the "
       "review first."},
      {R"({"final":true,"sync1Application":"0"})",
       "Error: the draft {} names no Sync1 application number."},
      {R"({"final":true,"sync1Application":5,"comment":"x","report":{"name":"r"}})",
       "Error: the draft {} names a report that is not an artifact id, so nothing is posted. Run "
       "the review again."},
  };
  for (const auto& [content, answer] : drafts) {
    const std::string id = context.save_artifact(
        {"review-draft", "application/json", chat::Bytes(content.begin(), content.end()), {}});
    std::string expected = answer;
    expected.replace(expected.find("{}"), 2, id);
    EXPECT_EQ(send(R"({"draft_artifact":")" + id + R"("})").text, expected) << content;
  }

  // The set fails closed; another application is outside it.
  pin("{");
  // `rfind(text, 0) == 0` tests the start only; what follows the colon is the reason the set could
  // not be read.
  EXPECT_EQ(send(R"({"application_id":1042,"comment":"Hi"})")
                .text.rfind("Error: this chat's pinned applications could not be read, so nothing "
                            "can be posted until they can: ",
                            0),
            0u);
  pin(R"({"version":1,"pinnedAt":"x","label":"L","source":{"kind":"manual"},)"
      R"("applications":[{"provider":"sync1","id":"7"}]})");
  EXPECT_EQ(send(R"({"application_id":1042,"comment":"Hi"})").text.rfind("Not read: ", 0), 0u);
}

TEST_F(Sync1CommentTest, TheLengthSync1Holds) {
  // The signature line for "Jane Roe" and the login "ann".
  const std::string line = "\n\u2014 Posted via Norva by Jane Roe (Sync1 login ann)";
  // Counted in UTF-16 units, with the leading line feed included. In bytes the line is 51 long,
  // because the dash takes three.
  const size_t line_units = 49;
  ASSERT_EQ(line.size(), line_units + 2);  // U+2014 is three bytes and one unit
  // 4000 units pass: a character beyond U+FFFF counts two.
  const std::string fits = "\U0001F600" + std::string(4000 - line_units - 2, 'a');
  EXPECT_EQ(send(R"({"application_id":1042,"comment":")" + fits + R"("})").text,
            "Comment preview for Sync1 application #1042. Not posted yet.");
  chat::drop_pending_preview(context, "sync1");
  // One more letter gives 3952 + 49 = 4001, so the advice is to shorten by 1.
  EXPECT_EQ(send(R"({"application_id":1042,"comment":")" + fits + R"(b"})").text,
            "Error: the comment is 3952 characters, and with the 49-character line naming who "
            "posted it, 4001; Sync1 holds 4000. Shorten it by at least 1.");
  // Missing credentials must already stop the preview, so the user is not asked to approve a
  // comment that cannot be sent.
  connectors.settings.erase("sync1_password");
  EXPECT_EQ(send(R"({"application_id":1042,"comment":"Hi"})")
                .text.rfind("Error: Sync1 comments "
                            "can't be posted",
                            0),
            0u);
}

TEST_F(Sync1CommentTest, ThePostingHistory) {
  const auto post = [&] {
    // An ordinary literal, because a raw string would keep the `\U` escape as typed and the
    // arguments would not be valid JSON.
    EXPECT_EQ(send("{\"application_id\":1042,\"comment\":\"Hi \U0001F600\"}").text,
              "Comment preview for Sync1 application #1042. Not posted yet.");
    // Saved after the preview, since the gate accepts only an answer that follows it.
    context.save_artifact({"chat-message",
                           "text/plain",
                           chat::Bytes{'y', 'e', 's'},
                           {{"role", "user"}, {"turn", "9"}}});
    return send(R"({"confirm":true})").text;
  };
  // Reads the newest history artifact alone; each one holds the full list of posts, not just the
  // last.
  const auto history = [&] {
    const std::vector<chat::ArtifactEntry> saved = artifacts_of("sync1-comment-posted");
    return saved.empty() ? std::string("(none)") : *context.read_artifact_text(saved.back().id);
  };
  // The comment's stamp, which the posting reply carries, is the host's UTC time.
  connectors.env.clock.set_now(
      std::chrono::system_clock::time_point(std::chrono::seconds(1'772'355'900)));
  // commentLength is 5: "Hi " is three units and the emoji two. The signature line is not counted.
  const std::string record =
      R"({"applicationId":1042,"postedAtUtc":"2026-03-01T09:05:00Z","author":"Jane Roe",)"
      R"("commentLength":5,"attachment":null,"draftArtifact":null,"revision":null})";
  EXPECT_EQ(post(), "Posted on Sync1 application #1042.");
  EXPECT_EQ(history(), R"({"posts":[)" + record + "]}");
  EXPECT_EQ(post(), "Posted on Sync1 application #1042.");
  // The same comment posted twice is two postings, so equal records are both kept.
  EXPECT_EQ(history(), R"({"posts":[)" + record + "," + record + "]}");

  // An unfinished object as the newest history. The comment must still go out, and the two earlier
  // records are not carried over: the new list has one post and a flag.
  context.save_artifact({"sync1-comment-posted", "application/json", chat::Bytes{'{'}, {}});
  EXPECT_EQ(post(),
            "Posted on Sync1 application #1042. The earlier posting records in the notebook could "
            "not be read, so this record starts a new history and says so.");
  EXPECT_EQ(history(), R"({"posts":[)" + record + R"(],"earlierRecordUnreadable":true})");
}

// The posting went out: a record that cannot be kept afterwards does not make it a failure.
TEST_F(Sync1CommentTest, APostingWhoseRecordCannotBeSavedIsStillReportedDone) {
  EXPECT_EQ(send(R"({"application_id":1042,"comment":"Hi"})").text,
            "Comment preview for Sync1 application #1042. Not posted yet.");
  // This must come before the lock is taken, as saving the message also writes to the notebook.
  context.save_artifact({"chat-message",
                         "text/plain",
                         chat::Bytes{'y', 'e', 's'},
                         {{"role", "user"}, {"turn", "9"}}});
  std::string file;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
    if (entry.path().extension() == ".norvanb") file = entry.path().string();
  }
  // Another program holds the notebook's write lock while the comment is posted.
  sqlite::Connection other = sqlite::Connection::open(file);
  // BEGIN IMMEDIATE takes SQLite's write lock at once, without any write. Others can still read,
  // so the confirm finds the user's answer, but it cannot save its record.
  other.execute_batch("BEGIN IMMEDIATE");
  const std::string done = send(R"({"confirm":true})").text;
  // Releases the lock before the notebook is read again; nothing was written under it.
  other.execute_batch("ROLLBACK");
  EXPECT_TRUE(
      done.starts_with("Posted on Sync1 application #1042. The record of this posting "
                       "could not be saved in the notebook, so a report will not list "
                       "it: "))
      << done;
  EXPECT_TRUE(artifacts_of("sync1-comment-posted").empty());
}

}  // namespace
}  // namespace norva::los_tools
