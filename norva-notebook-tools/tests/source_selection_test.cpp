// The source-notebook record on a real conversation file, through the kit's own chat host: the
// selection rewrites the newest record (the one readers take), a failed rewrite leaves a newer
// record, and a selection that cannot be stored says so; the reader's answers for pinned,
// partial, unreadable and out-of-scope selections.
#include <gtest/gtest.h>

#include <set>

#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-chat-service/tests/session_fixture.hpp"
#include "norva-chat/testing/unscripted_host.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-notebook-tools/src/selected_source.hpp"
#include "norva-notebook-tools/src/source_notebooks.hpp"
#include "norva-notebooks/src/document_host.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-notebooks/src/notebook_list_host.hpp"
#include "norva-notebooks/src/registry.hpp"
#include "norva-notebooks/testing/unscripted_hosts.hpp"

namespace norva::notebook_tools {
namespace {

// Forwards what the selection uses to the kit's host; the writes fail while switched off.
class ForwardingHost final : public chat::testing::UnscriptedChatHost,
                             public notebooks::testing::UnscriptedDocumentHost,
                             public notebooks::testing::UnscriptedNotebookListHost {
 public:
  // Registers this object as its own document and notebook-list service, so that looking these up
  // on the host leads to the overrides below. The registration does not own the object, which must
  // outlive its use.
  explicit ForwardingHost(std::shared_ptr<chat::ChatHost> inner) : inner_(std::move(inner)) {
    chat::testing::provide_unowned<notebooks::DocumentHost>(*this, *this);
    chat::testing::provide_unowned<notebooks::NotebookListHost>(*this, *this);
  }

  // Makes rewriting an existing record throw before the kit's host is reached, so the stored
  // record stays as it was.
  bool replace_fails = false;
  // Makes storing a new record fail in the same way. With both switches on, a selection cannot be
  // saved at all.
  bool create_fails = false;

  std::shared_ptr<const chat::ConversationScope> host_notebook_scope() const override {
    // A scope set by a test takes the place of the kit's; without one the kit's answer goes
    // through.
    return scope ? scope : inner_->host_notebook_scope();
  }
  std::vector<notebooks::NotebookListEntry> host_list_notebooks(std::stop_token stop) override {
    return inner_->service<notebooks::NotebookListHost>().host_list_notebooks(std::move(stop));
  }
  std::vector<notebooks::DocumentSummary> host_list_documents(std::string_view notebook,
                                                              std::stop_token stop) override {
    return inner_->service<notebooks::DocumentHost>().host_list_documents(notebook,
                                                                          std::move(stop));
  }
  std::vector<chat::ArtifactEntry> host_find_artifacts(std::string_view notebook,
                                                       std::stop_token stop) override {
    return inner_->host_find_artifacts(notebook, std::move(stop));
  }
  std::optional<std::string> host_latest_artifact_text(std::string_view notebook,
                                                       std::string_view type,
                                                       std::stop_token stop) override {
    return inner_->host_latest_artifact_text(notebook, type, std::move(stop));
  }
  void host_replace_artifact_content(std::string_view notebook, std::string_view id,
                                     chat::Bytes content, chat::ArtifactRefs refs,
                                     std::stop_token stop) override {
    if (replace_fails) throw chat::HostError("the notebook is read-only");
    inner_->host_replace_artifact_content(notebook, id, std::move(content), std::move(refs),
                                          std::move(stop));
  }
  std::string host_create_artifact(std::string_view notebook, const chat::NewArtifact& artifact,
                                   std::stop_token stop) override {
    // This text comes back in the tool's reply, where the failed-save test expects it in brackets.
    if (create_fails) throw chat::HostError("disk full");
    return inner_->host_create_artifact(notebook, artifact, std::move(stop));
  }

 private:
  std::shared_ptr<chat::ChatHost> inner_;
};

class SelectionTest : public chat_service::testing::SessionTest {
 protected:
  // Has to stay declared before `host`, whose initializer copies this pointer; members are
  // initialized in declaration order.
  std::shared_ptr<chat::ChatHost> kit_host = chat_host::make_kit_host(kit, nullptr, nullptr);
  ForwardingHost host{kit_host};
  chat::ToolHandle select = make_select_source_notebook(chat::ToolVariant::Standard);

  chat::ChatContext context() {
    chat::ChatContext c;
    c.notebook_id = session_id;
    // A plain pointer to the fixture's member, so a context must not outlive the test that made
    // it.
    c.host = &host;
    // An arbitrary turn that shows up as "turn=4" in the refs of a newly created record.
    c.turn = 4;
    return c;
  }

  std::string notebook(std::string_view name) {
    // Creates a real notebook in the kit's registry, so the tool can find it by the returned id.
    return notebooks::notebooks_registry(*kit).create_notebook(name, std::nullopt).id;
  }

  // A source-notebook record of the conversation, created at `created_at`.
  void record(const std::string& id, const std::string& created_at, const std::string& content) {
    notebook_file::NewArtifact artifact;
    artifact.row = {id,
                    session_id,
                    "derived",
                    std::string(kSourceRecordType),
                    "application/json",
                    std::nullopt,
                    std::nullopt,
                    "[]",
                    created_at};
    // The span only views the bytes of `content`, which lives until the insert below has returned.
    artifact.content =
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(content.data()), content.size());
    // Records are told apart by id, and with this mode a repeated one is not meant to replace the
    // first, so every call within a test uses its own.
    db->insert_new_artifact(artifact, notebook_file::ExistingArtifact::Fail);
  }

  // Each record's id, content and refs ("k=v;..."), oldest first.
  std::vector<std::string> records() {
    // The order is the one the host lists artifacts in; the tests rely on it being oldest first.
    // Artifacts of other types in the conversation are skipped.
    std::vector<std::string> out;
    for (const chat::ArtifactEntry& entry : kit_host->host_find_artifacts(session_id, {})) {
      if (entry.artifact_type != kSourceRecordType) continue;
      // A record without readable text shows as "-", so it still appears in the list and spoils
      // the comparison.
      std::string line = entry.id + " " +
                         kit_host->host_read_artifact_text(session_id, entry.id, {}).value_or("-");
      for (const auto& [key, value] : kit_host->host_artifact_refs(session_id, entry.id, {})) {
        line += " " + key + "=" + value;
      }
      out.push_back(line);
    }
    return out;
  }

  // Selects by id alone and returns the tool's reply, which also carries the notice of a failed
  // save; nothing is thrown for that.
  std::string run_select(std::string_view notebook_id) {
    json::Value input = json::Value::object();
    input["notebookId"] = json::Value(notebook_id);
    return select->call(std::move(input), context(), {}).text;
  }
};

// Neither "gone" nor "stale" is ever created as a notebook, so a reader that took one of these old
// records could not be mistaken for one that took the new selection.
constexpr std::string_view kOld = R"({"notebookId":"gone","notebookName":"Old"})";
constexpr std::string_view kNewer = R"({"notebookId":"stale","notebookName":"Newer"})";

TEST_F(SelectionTest, ASelectionRewritesTheNewestRecordThatReadersTake) {
  const std::string loan = notebook("Loan 7");
  record("r-old", "2026-03-01T10:00:00.000Z", std::string(kOld));
  record("r-new", "2026-03-01T11:00:00.000Z", std::string(kNewer));

  EXPECT_EQ(run_select(loan),
            "Selected source notebook \"Loan 7\" (" + loan + ").\nNo classified documents.");
  const std::string content = R"({"documentCount":0,"documents":[],"notebookId":")" + loan +
                              R"(","notebookName":"Loan 7"})";
  // The older record keeps its exact content and the count stays at two. The rewritten one keeps
  // its id, has its keys in sorted order, and carries just a notebookId ref, without the turn that
  // a created record gets.
  EXPECT_EQ(records(), (std::vector<std::string>{"r-old " + std::string(kOld),
                                                 "r-new " + content + " notebookId=" + loan}));
  EXPECT_EQ(read_selected_source_notebook(context()), (SelectedNotebook{loan, "Loan 7"}));
}

TEST_F(SelectionTest, AFailedRewriteLeavesANewerRecordAndAFailedSaveIsSaid) {
  const std::string loan = notebook("Loan 8");
  record("r-old", "2026-03-01T10:00:00.000Z", std::string(kOld));

  // Only the rewrite fails here, so the selection falls back to creating a record, and the reply
  // is the same as after a successful rewrite.
  host.replace_fails = true;
  EXPECT_EQ(run_select(loan),
            "Selected source notebook \"Loan 8\" (" + loan + ").\nNo classified documents.");
  ASSERT_EQ(records().size(), 2u);
  EXPECT_EQ(records()[0], "r-old " + std::string(kOld));
  // The id of the new record is generated, so only the end of the line is compared. The turn ref
  // shows that it was created and not rewritten.
  EXPECT_TRUE(records()[1].ends_with(" notebookId=" + loan + " turn=4")) << records()[1];
  EXPECT_EQ(read_selected_source_notebook(context())->id, loan);

  // replace_fails is still on, so now both ways of storing fail. The reply still names the chosen
  // notebook, then adds the reason and the consequence.
  host.create_fails = true;
  const std::string other = notebook("Loan 9");
  EXPECT_EQ(run_select(other), "Selected source notebook \"Loan 9\" (" + other +
                                   ").\nNo classified documents.\nThe selection could not be "
                                   "saved (disk full), so the other tools will not see it; select "
                                   "the notebook again.");
  // The failed selection changed nothing, so the previous choice is still the one in force.
  EXPECT_EQ(read_selected_source_notebook(context())->id, loan);
}

TEST_F(SelectionTest, TheReaderTakesThePinThenTheNewestRecordWithinTheScope) {
  const std::string loan = notebook("Loan 10");
  EXPECT_EQ(read_selected_source_notebook(context()), std::nullopt);

  struct Case {
    std::string content;
    std::optional<SelectedNotebook> read;
  };
  // The id decides: with a usable string id, a missing or non-string name just becomes empty. A
  // numeric id, a JSON array or text that is not JSON gives no selection.
  const std::vector<Case> cases = {
      {R"({"notebookId":")" + loan + R"("})", SelectedNotebook{loan, ""}},
      {R"({"notebookId":")" + loan + R"(","notebookName":7})", SelectedNotebook{loan, ""}},
      {R"({"notebookId":42,"notebookName":"Loan 10"})", std::nullopt},
      {R"(["notebookId"])", std::nullopt},
      {"not json", std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    ++n;
    // Earlier cases stay stored, and the hour grows from 11 to 15 so that the current one is the
    // newest. The later cases thus also show that an unreadable newest record is not skipped in
    // favour of an older readable one. The "T1" prefix works for at most nine cases.
    record("c" + std::to_string(n), "2026-03-01T1" + std::to_string(n) + ":00:00.000Z", c.content);
    EXPECT_EQ(read_selected_source_notebook(context()), c.read) << c.content;
  }

  // The newest record is unreadable at this point, so the answer comes from the pin alone. No
  // notebook has this id, and the id serves as the name too.
  chat::ChatContext pinned = context();
  pinned.pinned_source = "pinned-id";
  EXPECT_EQ(read_selected_source_notebook(pinned), (SelectedNotebook{"pinned-id", "pinned-id"}));

  // Newer than the cases above and readable again, so the refusal below is due to the scope and
  // not to the content.
  record("c9", "2026-03-01T19:00:00.000Z", R"({"notebookId":")" + loan + R"("})");
  // The scope lists "elsewhere" but not the selected notebook. An out-of-scope choice must be
  // refused with an error, not reported as no selection.
  host.scope =
      std::make_shared<chat::ConversationScope>(chat::ConversationScope{session_id, {"elsewhere"}});
  try {
    read_selected_source_notebook(context());
    ADD_FAILURE() << "no refusal";
  } catch (const chat::HostError& e) {
    EXPECT_EQ(e.kind(), chat::HostErrorKind::OutOfScope);
    EXPECT_EQ(std::string(e.what()),
              "Notebook \"" + loan + "\" is not available in this conversation.");
  }
}

}  // namespace
}  // namespace norva::notebook_tools
