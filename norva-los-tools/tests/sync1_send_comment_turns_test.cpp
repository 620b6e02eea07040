// sync1_send_comment in whole chat turns against the fake Sync1: the preview reads only, a
// confirm in the same turn waits for the user, the user's yes lets the confirm upload and then
// comment, a second confirm finds nothing, a draft's report must already be on the application,
// a new preview cancels the pending one, and the outcomes of failing postings.
#include <gtest/gtest.h>

#include "norva-los-tools/tests/sync1_turn_fixture.hpp"
#include "norva-processing/tests/pdf_objects.hpp"

namespace norva::los_tools {
namespace {

using connectors::testing::FakeReply;

// Runs the comment tool through scripted chat turns and checks what the user is told against what
// the fake Sync1 received. `preview` and `confirm` each run a turn of their own, so the typed text
// of the second is the user's answer to the first. Between the two, the pending preview lives in
// the process-wide gate, and a confirm uses it up. `writes` filters the fake's call log, which
// shows whether a step only read or also changed something. Replies queued between preview and
// confirm make a chosen step of the posting fail.
constexpr std::string_view kCommentApplication =
    R"({"id":1042,"applicants":[{"firstName":"Ada","lastName":"Lovelace"}],)"
    R"("collaterals":[{"year":2022,"make":"Honda","model":"Civic"}]})";

class Sync1CommentTurns : public testing::Sync1TurnTest {
 protected:
  Sync1CommentTurns() {
    fake.answer("GET", "/api/applications/1042", FakeReply{200, std::string(kCommentApplication)});
  }

  // A PDF in the chat's notebook: its id.
  std::string report() {
    // A real one-page PDF, so the uploaded content can be recognised by its %PDF header.
    const std::vector<uint8_t> pdf = test_pdfs::pdf_of_pages(1);
    return chat.save_artifact(
        {"report", "application/pdf", chat::Bytes(pdf.begin(), pdf.end()), {{"name", "Review"}}});
  }
  // The preview's first text (the summary), or the whole result when it is a text.
  std::string preview(std::string_view input) {
    const std::vector<std::string> results =
        turn("Post a comment on 1042", {{"sync1_send_comment", std::string(input)}});
    return results.empty() ? "(no result)" : first_text(results[0]);
  }
  // The default text is a plain yes. The model's call is the same whatever the user typed, so the
  // outcome depends on the state of the gate.
  std::string confirm(std::string_view user_text = "Yes, post it.") {
    const std::vector<std::string> results =
        turn(user_text, {{"sync1_send_comment", R"({"confirm":true})"}});
    return results.empty() ? "(no result)" : first_text(results[0]);
  }
  // The API's requests other than sign-ins and reads (REST GETs and GraphQL queries).
  std::vector<std::string> writes() const {
    std::vector<std::string> out;
    for (const std::string& call : fake.calls()) {
      // GraphQL queries travel as POST, so the method alone would count them as changes.
      if (!call.starts_with("GET ") && call != "POST /graphql") out.push_back(call);
    }
    return out;
  }
};

TEST_F(Sync1CommentTurns, PreviewThenTheUsersYesThenTheUploadAndTheComment) {
  const std::string file = report();
  // The preview and a confirm in the same turn: only reads reach Sync1, nothing is saved.
  const std::vector<std::string> results =
      turn("Post a comment on 1042",
           {{"sync1_send_comment",
             R"({"application_id":"#1042","comment":" Income verified. ","attach_artifact":")" +
                 file + R"(","attach_file_name":"Review \"final\""})"},
            {"sync1_send_comment", R"({"confirm":true})"}});
  ASSERT_EQ(results.size(), 2u);
  const json::Value shown = json::parse(results[0]);
  EXPECT_EQ(first_text(results[0]), "Comment preview for Sync1 application #1042. Not posted yet.");
  // The second block holds the full preview, and the first only the one-line summary.
  const std::string block = std::string((*shown.as_array())[1].find("text")->as_string()->view());
  // The quotes in `Review "final"` are dropped and the PDF ending is added, giving Review
  // final.pdf. As that differs from the notebook's "Review", the preview must point out both
  // names. The applicant and the vehicle come from the application read from Sync1.
  EXPECT_EQ(block.rfind("PREVIEW \u2014 comment on Sync1 application #1042 (Ada Lovelace; 2022 "
                        "Honda Civic). Not posted yet.\nAttachment, sent first: Review final.pdf "
                        "(1 KB). In the notebook it is \"Review\", an artifact of type report, "
                        "under a different name than the one Sync1 will show.\n",
                        0),
            0u)
      << block;
  EXPECT_NE(block.find("\nComment:\nIncome verified.\n"), std::string::npos);
  // The only typed message of this turn is older than the preview, so it cannot count as an answer
  // to it.
  EXPECT_EQ(first_text(results[1]),
            "Refused: the user has not answered this preview yet. Show it to them and wait; "
            "confirm only after they say yes in a message they type in this chat.");
  EXPECT_TRUE(writes().empty());
  EXPECT_TRUE(artifacts_of("sync1-comment-posted").empty());

  // The user's yes: the upload, then the comment.
  EXPECT_EQ(confirm(), "Posted on Sync1 application #1042, with Review final.pdf attached first.");
  // Comparing the whole list fixes the order and rules out repeats. The file goes first, so a
  // failed upload can still hold back the comment.
  EXPECT_EQ(writes(), (std::vector<std::string>{"POST /api/applications/1042/files",
                                                "PATCH /api/applications/1042"}));
  const std::vector<connectors::testing::FakeRequest> seen = fake.requests();
  for (const connectors::testing::FakeRequest& r : seen) {
    if (r.target == "/api/applications/1042/files") {
      ASSERT_EQ(r.parts.size(), 1u);
      EXPECT_EQ(r.parts[0].name, "File");
      EXPECT_EQ(r.parts[0].filename, "Review final.pdf");
      EXPECT_EQ(r.parts[0].content.rfind("%PDF-1.4", 0), 0u);
    }
    if (r.method == "PATCH") {
      // In a JSON Patch, the path `/comments/-` appends to the end of the array, so the existing
      // comments stay.
      EXPECT_NE(r.body.find(R"("path":"/comments/-")"), std::string::npos) << r.body;
      // The body is JSON text, so the line feed before the signature appears as a backslash and an
      // n. The blanks around the comment are gone.
      EXPECT_NE(r.body.find("Income verified.\\n\u2014 Posted via Norva"), std::string::npos)
          << r.body;
    }
  }
  const std::vector<chat::ArtifactEntry> history = artifacts_of("sync1-comment-posted");
  ASSERT_EQ(history.size(), 1u);
  // The application number is kept as text in the refs, though the record itself holds it as a
  // number.
  EXPECT_EQ(chat.read_artifact_refs(history[0].id),
            (chat::ArtifactRefs{{"display", "hidden"}, {"applicationId", "1042"}}));
  const std::string record = *chat.read_artifact_text(history[0].id);
  // Only the start is compared, because the time that follows is that of the actual run.
  EXPECT_EQ(record.rfind(R"({"posts":[{"applicationId":1042,"postedAtUtc":")", 0), 0u) << record;
  // "Income verified." is 16 characters, counted after trimming and without the signature line.
  EXPECT_NE(record.find(R"("commentLength":16,"attachment":"Review final.pdf",)"
                        R"("draftArtifact":null,"revision":null}]})"),
            std::string::npos)
      << record;

  // Nothing is left to confirm.
  EXPECT_EQ(confirm("Post it again").rfind("Refused: there is no unposted preview of this", 0), 0u);
  EXPECT_EQ(writes().size(), 2u);
}

TEST_F(Sync1CommentTurns, DraftsNewPreviewsAndTheRefusals) {
  const std::string file = report();
  // The application number is a string here and is accepted like a number. The report's file name
  // is made from reportName and the PDF type: Review.pdf.
  const std::string draft_text =
      R"({"final":true,"sync1Application":"1042","comment":"Looks good",)"
      R"("report":{"artifactId":")" +
      file + R"("},"reportName":"Review","revision":3})";
  const std::string draft = chat.save_artifact(
      {"review-draft", "application/json", chat::Bytes(draft_text.begin(), draft_text.end()), {}});
  // The draft's report is not among the application's files: refused after the file check.
  fake.answer("POST", "/graphql",
              FakeReply{200, R"({"data":{"applications":{"application":{"applicationFiles":[)"
                             R"({"fileName":"Other.pdf"}]}}}})"});
  EXPECT_EQ(preview(R"({"draft_artifact":")" + draft + R"(","skip_attachment":true})"),
            "Refused: the draft's report Review.pdf is not among the files of Sync1 application "
            "#1042, so a comment pointing at it would point at nothing. Attach it (call again "
            "without skip_attachment), or run the review again.");
  // The application is read first and its file list second; the exact list also shows that the
  // refusal changed nothing.
  EXPECT_EQ(fake.calls(),
            (std::vector<std::string>{"GET /api/applications/1042", "POST /graphql"}));

  // With the report there, the preview stages no attachment.
  fake.answer("POST", "/graphql",
              FakeReply{200, R"({"data":{"applications":{"application":{"applicationFiles":[)"
                             R"({"fileName":"Review.pdf"}]}}}})"});
  // The blank comment beside the draft counts as not given, so it does not conflict with the
  // draft's own text.
  const std::vector<std::string> results =
      turn("Post the review",
           {{"sync1_send_comment",
             R"({"draft_artifact":")" + draft + R"(","skip_attachment":true,"comment":" "})"}});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_NE(results[0].find("Attachment: none (Review.pdf is already on the application)."),
            std::string::npos)
      << results[0];
  EXPECT_NE(results[0].find("From the draft " + draft + ", revision 3."), std::string::npos);

  // A new preview cancels the pending one and says so, even when it fails.
  EXPECT_EQ(preview(R"({"application_id":1042,"comment":"   "})"),
            "Error: the comment is empty; there is nothing to post.\n(This chat's earlier Sync1 "
            "comment preview was cancelled: it was not posted to Sync1.)");
  EXPECT_EQ(confirm().rfind("Refused: there is no unposted preview of this", 0), 0u);
  EXPECT_TRUE(writes().empty());
}

TEST_F(Sync1CommentTurns, FailedPostingsSayWhatReachedSync1) {
  const std::string file = report();
  const std::string with_file =
      R"({"application_id":1042,"comment":"Note","attach_artifact":")" + file + R"("})";
  const std::string alone = R"({"application_id":1042,"comment":"Note"})";
  // `queued` pairs a request, written as method and path, with the reply it gets. `answer_start`
  // is the fixed beginning of the answer; the details after it may vary.
  struct Case {
    std::string input;
    std::vector<std::pair<std::string, FakeReply>> queued;
    std::string answer_start;
  };
  // The answers follow what is known about each step. A 413 proves that the upload was refused, so
  // the comment is held back. An unconfirmed upload or a 503 on the comment leaves the outcome
  // open, and the user is told to look before trying again. A 404 after a good upload must say
  // that the file is already there. A 401 followed by a failed sign-in means the comment was not
  // posted.
  const Case cases[] = {
      {with_file,
       {{"POST /api/applications/1042/files", FakeReply{413, ""}}},
       "Nothing was posted: Review.pdf could not be attached to Sync1 application #1042, so the "
       "comment was not sent either. Sync1 attach_document failed: Sync1 attach_document \u2014 "
       "file too large (413, max 30MB)"},
      {with_file,
       {{"POST /api/applications/1042/files", FakeReply{201, "", true}}},
       "The comment was not posted. Sync1 did not confirm the upload of Review.pdf, so it may or "
       "may not be on application #1042: list its files with sync1_get_files before trying "
       "again. (Sync1 attach_document failed: "},
      {with_file,
       {{"PATCH /api/applications/1042", FakeReply{404, ""}}},
       "Review.pdf is uploaded to Sync1 application #1042. The comment was not posted. Sync1 "
       "add_comment failed: "},
      {alone,
       {{"PATCH /api/applications/1042", FakeReply{503, ""}}},
       "Sync1 did not confirm the comment, so it may or may not be on application #1042: look "
       "at its comments in Sync1 before you post it again. (Sync1 add_comment failed: "},
      {alone,
       {{"PATCH /api/applications/1042", FakeReply{401, ""}},
        {"POST /api/login", FakeReply{500, ""}}},
       "The comment was not posted: the Sync1 sign-in failed before it was sent. (Sync1 "
       "add_comment failed: Sync1 sign-in failed before the request was sent"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(preview(c.input), "Comment preview for Sync1 application #1042. Not posted yet.");
    // Queued only after the preview, so that its own requests cannot use up a reply meant for the
    // confirm.
    for (const auto& [request, reply] : c.queued) {
      // Splits at the first space: "POST /api/login" becomes POST and /api/login.
      const size_t space = request.find(' ');
      fake.queue(request.substr(0, space), request.substr(space + 1), reply);
    }
    const std::string answer = confirm();
    EXPECT_EQ(answer.rfind(c.answer_start, 0), 0u) << answer;
  }
  // Even the unconfirmed outcomes leave no record, so the history lists only postings that Sync1
  // confirmed.
  EXPECT_TRUE(artifacts_of("sync1-comment-posted").empty());
}

}  // namespace
}  // namespace norva::los_tools
