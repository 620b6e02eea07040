// The send step of a confirmed closing-service upload, over a real session file: the files are
// read again from the chat and posted by a caller to a local HTTP server standing in for the
// closing service.
#include "norva-document-tools/src/upload_documents.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <span>
#include <thread>

#include "norva-crypto/src/hash.hpp"
#include "norva-document-tools/tests/gate_fixture.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-notebooks/src/processing/processing_handle.hpp"
#include "norva-notebooks/src/staged/staged_files.hpp"

namespace norva::document_tools {
namespace {

using json::Value;

// The closing service: records each posted body and answers with the status and body set.
class FakeClosingService {
 public:
  // The port is bound before the thread starts, so port_ is set before anything else can read it.
  // The wait at the end means a test's first post finds the server listening.
  FakeClosingService() {
    server_.Post("/upload_documents", [this](const httplib::Request& req, httplib::Response& res) {
      // Requests are handled on the server's own threads while the test thread calls answer() and
      // bodies(), so one mutex guards bodies_, status_ and reply_.
      const std::lock_guard lock(mutex_);
      // The body is kept whatever status is set, so an upload that the service turns down still
      // counts as a request.
      bodies_.push_back(req.body);
      res.status = status_;
      res.set_content(reply_, "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~FakeClosingService() {
    // stop() makes listen_after_bind return. Without it join() would wait for ever, and without
    // join() destroying the running std::thread would end the process.
    server_.stop();
    thread_.join();
  }
  void answer(int status, std::string body) {
    const std::lock_guard lock(mutex_);
    status_ = status;
    reply_ = std::move(body);
  }
  // Returns a copy made under the lock, so a test can look through it without holding the mutex.
  std::vector<std::string> bodies() {
    const std::lock_guard lock(mutex_);
    return bodies_;
  }

  // Posts the operation's arguments; a status other than 200 is a failure with the body.
  MembercloseCaller caller() {
    // Captures the port by value rather than the object. The chat context and the stop token are
    // ignored.
    return [port = port_](const chat::ChatContext&, std::string_view operation,
                          const Value& arguments,
                          std::stop_token) -> std::variant<Value, MembercloseFailure> {
      httplib::Client client("127.0.0.1", port);
      // The operation name becomes the path, and "/upload_documents" is the one route registered,
      // so a send under another name would come back as a failure.
      const auto res =
          client.Post("/" + std::string(operation), json::to_string(arguments), "application/json");
      // An empty result means that no response arrived at all; a response with an error status is
      // handled on the next line.
      if (!res) return MembercloseFailure{"Error: the closing service could not be reached"};
      if (res->status != 200) return MembercloseFailure{"Error: " + res->body};
      return json::parse(res->body);
    };
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> bodies_;
  int status_ = 200;
  std::string reply_ = R"({"uploaded":true})";
};

// Each test makes files with output() or attachment(), parks a payload naming them with
// previewed(), and confirms it with send(). GoogleTest builds a new fixture for each test, so the
// service starts with no recorded bodies and the default 200 answer.
class UploadTest : public testing::GateTest {
 protected:
  FakeClosingService service;

  // An artifact of the chat's notebook with this content.
  std::string output(const std::string& id, std::string_view content) {
    notebook_file::NewArtifact artifact;
    artifact.row.id = id;
    artifact.row.notebook_id = session_id;
    artifact.row.provenance = "derived";
    artifact.row.artifact_type = "report";
    artifact.row.mime_type = "application/pdf";
    artifact.row.created_at = "2026-03-01T09:00:00.000Z";
    // The span only views the caller's bytes, which have to stay alive until the insert returns.
    artifact.content =
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(content.data()), content.size());
    db->insert_new_artifact(artifact, notebook_file::ExistingArtifact::Fail);
    return id;
  }
  std::string attachment(std::string_view name, std::string_view content) {
    return notebooks::create_staged_file(
        notebooks::bind_notebook_handle(*kit, session_id), name, "application/pdf",
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(content.data()), content.size()),
        1, platform::default_env());
  }

  // The parked size and SHA-256 of a file whose bytes are `content`, as members to append.
  static std::string print(std::string_view content) {
    // The text starts with a comma and has no closing brace, so it goes after a file's last member
    // and the payload adds the brace itself. For "x" it gives ,"size":1,"sha256":"..." with the
    // hash of that one byte.
    return fmt::format(R"(,"size":{},"sha256":"{}")", content.size(), crypto::sha256_hex(content));
  }

  // Stashes the upload preview and has the user answer it.
  void previewed(const std::string& payload) {
    // A failed ASSERT here leaves only this helper, not the test that called it, so the test goes
    // on and its later checks fail too.
    ASSERT_EQ(std::get<bool>(stash("upload_documents", payload)), true);
    // The counter gives the message after each preview its own argument: "1" after the first, "2"
    // after the second.
    typed(std::to_string(++turns_));
  }
  std::string send(bool direct_run = false) {
    return gate_upload_documents(context(direct_run), service.caller(), gate);
  }

 private:
  int turns_ = 0;
};

TEST_F(UploadTest, TheStashedFilesAreReadAgainAndSentInOneRequest) {
  output("rep-1", "%PDF-1.7 report");
  const std::string staged = attachment("Pay stub.pdf", "%PDF-1.7 original pages");
  {
    // The block ends the handle's life before the preview is stashed and the files are read again.
    notebooks::ProcessingHandle handle{session_id,
                                       notebooks::resolve_notebook_ref(*kit, session_id)};
    // The length 10 covers "%PDF small" without its terminating NUL, so the bytes match the
    // print("%PDF small") parked below.
    notebooks::write_optimized_pdf_artifact(
        handle, staged, "application/pdf",
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("%PDF small"), 10), 40,
        platform::default_env());
  }
  // The payload mixes the forms a member can take: a numeric order id, a document type with spaces
  // around it, a blank description, a file with no filename and a filename that is a number. The
  // same output is listed twice and has to be sent twice.
  previewed(
      R"({"order_id":4471,"files":[)"
      R"({"id":"rep-1","source":"output","filename":"Summary.pdf","document_type":" closing ",)"
      R"("description":"  ")" +
      print("%PDF-1.7 report") +
      "},"
      R"({"id":")" +
      staged + R"(","source":"attachment","description":"Pay stub, March")" + print("%PDF small") +
      R"(},{"id":"rep-1","source":"output","filename":7)" + print("%PDF-1.7 report") + "}]}");
  // The reply lists the names that were given, so the attachment without a filename does not
  // appear in it.
  EXPECT_EQ(send(), "Uploaded to MemberClose order #4471: Summary.pdf, 7.");
  // An ASSERT, because the next check reads element 0.
  ASSERT_EQ(service.bodies().size(), 1u);
  // Members are expected in alphabetical order, so "files" precedes "order_id" although the
  // payload has them the other way round. The order id arrives as text, the type is trimmed, the
  // blank description is dropped, and id, source, size and sha256 are not sent.
  EXPECT_EQ(service.bodies()[0],
            R"({"files":[)"
            R"({"content_base64":"JVBERi0xLjcgcmVwb3J0","document_type":"closing",)"
            R"("filename":"Summary.pdf"},)"
            // The optimised variant of the staged file ("%PDF small"), not its original.
            R"({"content_base64":"JVBERiBzbWFsbA==","description":"Pay stub, March",)"
            R"("filename":null},)"
            R"({"content_base64":"JVBERi0xLjcgcmVwb3J0","filename":7}],"order_id":"4471"})");

  // The preview is consumed: a second confirmation sends nothing.
  typed("9");
  // The user has typed a new message by now, so this refusal comes from the missing preview and
  // not from a missing answer.
  EXPECT_EQ(send(),
            "Refused: there is no unsent preview of this to confirm (it was already sent, a newer "
            "preview replaced it, it is over 30 minutes old, or the app restarted). Preview again, "
            "show it to the user, and confirm only after they say yes.");
  EXPECT_EQ(service.bodies().size(), 1u);
}

TEST_F(UploadTest, WithoutAnOrderTheOrderTextIsEmpty) {
  output("rep-1", "x");
  previewed(R"({"files":[{"id":"rep-1","source":"output","filename":"a.pdf")" + print("x") + "}]}");
  // With no order id the number is simply absent from the reply, and the request still carries
  // "order_id" as an empty text.
  EXPECT_EQ(send(), "Uploaded to MemberClose order #: a.pdf.");
  EXPECT_EQ(service.bodies().at(0),
            R"({"files":[{"content_base64":"eA==","filename":"a.pdf"}],"order_id":""})");
}

TEST_F(UploadTest, TheGateRefusalsSendNothing) {
  // Direct run.
  previewed(R"({"order_id":"1","files":[]})");
  // This preview has been answered, which leaves the direct run as the reason for the refusal.
  EXPECT_EQ(send(true),
            "Refused: MemberClose writes are previewed and confirmed in the conversation.");
  // Not answered: a new preview after the user's last message.
  ASSERT_EQ(std::get<bool>(stash("upload_documents", R"({"order_id":"1","files":[]})")), true);
  EXPECT_EQ(send(),
            "Refused: the user has not answered this preview yet. Show it to them and wait; "
            "confirm only after they say yes in a message they type in this chat.");
  // The conversation cannot be read.
  const auto moved = session_path().string() + ".away";
  // Renaming the session file makes the conversation unreadable. The preview is still unanswered
  // at this point, so the reply also shows that the read failure is reported ahead of the missing
  // answer.
  std::filesystem::rename(session_path(), moved);
  const std::string unreadable = send();
  // The file goes back before the reply is checked, so the last step runs with the session in
  // place.
  std::filesystem::rename(moved, session_path());
  EXPECT_TRUE(
      unreadable.starts_with("Error: the conversation could not be read: notebook "
                             "lifecycle error: "))
      << unreadable;
  // Nothing pending for this action.
  gate.drop("memberclose", session_id);
  EXPECT_TRUE(send().starts_with("Refused: there is no unsent preview"));
  EXPECT_TRUE(service.bodies().empty());
}

TEST_F(UploadTest, AFileThatCannotBeReadStopsTheWholeUpload) {
  output("rep-1", "first");
  output("rep-2", "second");
  const struct {
    std::string second;
    std::string reply;
  } cases[] = {
      // Deleted after the preview was made (below).
      {R"({"id":"rep-2","source":"output","filename":" Appraisal.pdf "})",
       "Nothing was uploaded: Appraisal.pdf could no longer be read. Preview again."},
      {R"({"id":"gone","source":"attachment","filename":"Stub.pdf"})",
       "Nothing was uploaded: Stub.pdf could no longer be read. Preview again."},
      {R"({"id":"rep-1","source":"email","filename":"Odd.pdf"})",
       "Nothing was uploaded: Odd.pdf could no longer be read. Preview again."},
      {R"({"id":"rep-1"})", "Nothing was uploaded:  could no longer be read. Preview again."},
  };
  // The first file is readable and matches its fingerprint in every case, so the second one alone
  // stops the upload. The cases are a deleted output, an unknown attachment id, an unknown source
  // for an existing id, and an entry with neither source nor filename, whose name in the reply is
  // empty.
  for (const auto& c : cases) {
    previewed(R"({"order_id":"88","files":[{"id":"rep-1","source":"output","filename":"a.pdf")" +
              print("first") + "}," + c.second + "]}");
    // Deleting after the preview is answered imitates a file lost between preview and
    // confirmation. Later passes repeat the call when "rep-2" is already gone.
    db->delete_artifact_subtree("rep-2");
    EXPECT_EQ(send(), c.reply);
    // Consumed all the same.
    typed("50");
    EXPECT_TRUE(send().starts_with("Refused: there is no unsent preview"));
  }
  EXPECT_TRUE(service.bodies().empty());
}

TEST_F(UploadTest, AFileThatChangedSinceThePreviewStopsTheWholeUpload) {
  output("rep-1", "first");
  output("rep-2", "second");
  // Left without its closing brace, which the loop adds when it joins the two files.
  const std::string first =
      R"({"id":"rep-1","source":"output","filename":"a.pdf")" + print("first");
  // The stored file is "second", 6 bytes. "SECOND" has the same size, so only the hash can tell
  // them apart, while "second!" has 7 bytes. An entry without a fingerprint counts as changed.
  const std::string cases[] = {
      // Same length, other bytes; other length; no fingerprint parked at all.
      R"({"id":"rep-2","source":"output","filename":"b.pdf")" + print("SECOND") + "}",
      R"({"id":"rep-2","source":"output","filename":"b.pdf")" + print("second!") + "}",
      R"({"id":"rep-2","source":"output","filename":"b.pdf"})",
  };
  for (const std::string& second : cases) {
    previewed(R"({"order_id":"88","files":[)" + first + "}," + second + "]}");
    EXPECT_EQ(send(), "Nothing was uploaded: b.pdf changed since the preview. Preview again.")
        << second;
    typed("50");
    EXPECT_TRUE(send().starts_with("Refused: there is no unsent preview"));
  }
  EXPECT_TRUE(service.bodies().empty());
}

TEST_F(UploadTest, FailedUploads) {
  output("rep-1", "x");
  const std::string payload =
      R"({"order_id":"88","files":[{"id":"rep-1","source":"output","filename":"a.pdf")" +
      print("x") + "}]}";
  previewed(payload);
  service.answer(409, "the order is closed");
  // The caller passes on the body but not the status, so the reply to this failure and to the
  // timeout below can differ only through the error text.
  EXPECT_EQ(send(), "Nothing was uploaded. Error: the order is closed");

  previewed(payload);
  service.answer(504, "the upload timed out; it is not known whether it went through");
  EXPECT_EQ(send(),
            "The upload to MemberClose order #88 may or may not have gone through; check the "
            "order's documents before uploading again (Error: the upload timed out; it is not "
            "known whether it went through)");
  // Both requests reached the service, as the fake records a body before it answers with an error.
  EXPECT_EQ(service.bodies().size(), 2u);
}

}  // namespace
}  // namespace norva::document_tools
