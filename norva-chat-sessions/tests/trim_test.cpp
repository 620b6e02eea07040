// Episode trimming on real session files: which rows, turn outputs, files and page images go,
// what the surviving cutoff counts, and that a failing trim leaves the file as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "norva-chat-service/tests/session_fixture.hpp"
#include "norva-chat-sessions/src/trim.hpp"
#include "norva-sqlite/src/connection.hpp"

namespace norva::chat_sessions {
namespace {

using chat_service::testing::kit_error_text;
using chat_service::testing::Refs;

class TrimTest : public chat_service::testing::SessionTest {
 protected:
  // A transcript row at `turn` ("" leaves the ref out).
  std::string row(const std::string& turn, Refs refs = {}) {
    if (!turn.empty()) refs.insert(refs.begin(), {"turn", turn});
    refs.insert(refs.begin(), {"role", "user"});
    return raw_row(refs, "text");
  }
  std::string boundary(const std::string& turn, Refs refs = {}) {
    refs.insert(refs.begin(), {"kind", "boundary"});
    return row(turn, std::move(refs));
  }
  // Another artifact of the file.
  void artifact(const std::string& id, const std::string& type, const Refs& refs = {},
                std::optional<std::string> parent = std::nullopt,
                std::optional<std::string> notebook_id = std::nullopt) {
    notebook_file::NewArtifact artifact;
    artifact.row.id = id;
    artifact.row.notebook_id = notebook_id.value_or(session_id);
    artifact.row.provenance = "derived";
    artifact.row.artifact_type = type;
    artifact.row.mime_type = "application/octet-stream";
    artifact.row.parent_id = std::move(parent);
    artifact.row.created_at = "2026-03-01T11:00:00.000Z";
    std::vector<notebook_file::NewArtifactRef> stored;
    for (const auto& [key, value] : refs) stored.push_back({key, value, "string"});
    artifact.refs = stored;
    db->insert_new_artifact(artifact, notebook_file::ExistingArtifact::Fail);
  }

  // The ids of every artifact left, sorted.
  std::vector<std::string> left() {
    std::vector<std::string> ids;
    for (const auto& a : db->query_artifacts({})) ids.push_back(a.id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  std::vector<std::string> values(const std::string& id, const std::string& key) {
    std::vector<std::string> found;
    for (const auto& ref : db->select_artifact_refs(id)) {
      if (ref.ref_key == key) found.push_back(ref.ref_value);
    }
    return found;
  }
  // The turns of the transcript rows left, in store order ("-" for none).
  std::vector<std::string> turns_left() {
    std::vector<std::string> turns;
    for (const auto& message : load().messages) turns.push_back(std::to_string(message.turn));
    return turns;
  }
};

std::vector<std::string> sorted(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Chat boundaries at turns 3, 7 and 12 between rows of every turn, one row without a turn and
// one whose turn does not parse.
TEST_F(TrimTest, KeepsTheNewestEpisodesOfTheChatStream) {
  struct Case {
    uint64_t keep;
    std::string cutoff_turn;
    TrimReport report;
    uint64_t trimmed;  // the cutoff's count afterwards
  };
  const std::vector<Case> cases = {
      // Turns 0-11 go, the boundaries at 3 (trimmed 5) and 7 (trimmed 2) among them.
      {0, "12", {12, 0, 0}, 2 + 12 + 5 + 2},
      {1, "7", {7, 0, 0}, 2 + 7 + 5},
      {2, "3", {3, 0, 0}, 5 + 3},
      {3, "", {0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep);
    db->write([](notebook_file::NotebookDb& scope) {
      for (const auto& a : scope.query_artifacts({})) scope.delete_artifact_subtree(a.id);
    });
    std::map<std::string, std::string> boundary_ids;
    for (int turn = 0; turn <= 14; ++turn) {
      const std::string t = std::to_string(turn);
      if (turn == 3) {
        boundary_ids[t] = boundary(t, {{"trimmed", "5"}});
      } else if (turn == 7 || turn == 12) {
        boundary_ids[t] = boundary(t, {{"trimmed", "2"}});
      } else {
        row(t);
      }
    }
    const std::string no_turn = row("");
    const std::string bad_turn = row("abc");

    EXPECT_EQ(trim_old_episodes(*db, session_id, c.keep), c.report);
    const std::vector<std::string> ids = left();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), no_turn), 1);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), bad_turn), 1);
    EXPECT_EQ(ids.size(), 17 - c.report.rows);
    if (c.cutoff_turn.empty()) continue;
    for (const auto& message : load().messages) {
      if (message.id == no_turn || message.id == bad_turn) continue;
      EXPECT_GE(message.turn, std::stoll(c.cutoff_turn)) << message.id;
    }
    EXPECT_EQ(values(boundary_ids[c.cutoff_turn], "trimmed"),
              std::vector<std::string>{std::to_string(c.trimmed)});
  }
}

TEST_F(TrimTest, EachStreamKeepsItsOwnEpisodes) {
  row("1");
  row("2", {{"mode", "voice"}});
  boundary("3", {{"mode", "chat"}});
  row("4");
  row("6", {{"mode", "voice"}});
  const std::string chat_cutoff = boundary("7", {{"mode", "chat"}});
  row("8");
  // Turn outputs before the chat cutoff: a typed one goes; a spoken one stays while the voice
  // stream has no cutoff; one of another type and one without a turn always stay.
  artifact("out-chat", "loan-search", {{"turn", "4"}});
  artifact("out-spoken", "payment-quote", {{"turn", "4"}, {"spoken", "true"}});
  artifact("out-other", "notes", {{"turn", "1"}});
  artifact("out-noturn", "svg", {});
  artifact("out-kept", "svg", {{"turn", "8"}});

  // The voice stream has no boundary, so no cutoff: its rows before the chat cutoff stay.
  EXPECT_EQ(trim_old_episodes(*db, session_id, 0), (TrimReport{3, 0, 1}));
  EXPECT_EQ(turns_left(), (std::vector<std::string>{"2", "6", "7", "8"}));
  EXPECT_EQ(values(chat_cutoff, "trimmed"), std::vector<std::string>{"3"});
  EXPECT_EQ(left(), sorted({"out-kept", "out-noturn", "out-other", "out-spoken", "row2", "row5",
                            "row6", "row7"}));

  // A voice boundary gives the voice stream its cutoff; its own count covers its rows only.
  const std::string voice_cutoff = boundary("9", {{"mode", "voice"}});
  row("10", {{"mode", "voice"}});
  EXPECT_EQ(trim_old_episodes(*db, session_id, 0), (TrimReport{2, 0, 1}));
  EXPECT_EQ(turns_left(), (std::vector<std::string>{"7", "8", "9", "10"}));
  EXPECT_EQ(values(voice_cutoff, "trimmed"), std::vector<std::string>{"2"});
  EXPECT_EQ(values(chat_cutoff, "trimmed"), std::vector<std::string>{"3"});
}

TEST_F(TrimTest, SpokenOutputsStayWithoutAVoiceStream) {
  boundary("3");  // no mode: both streams, but only the chat stream is present
  row("4");
  boundary("5");
  artifact("spoken", "image", {{"turn", "1"}, {"spoken", "true"}});
  artifact("typed", "image", {{"turn", "1"}, {"spoken", "false"}});
  EXPECT_EQ(trim_old_episodes(*db, session_id, 0), (TrimReport{2, 0, 1}));
  const std::vector<std::string> ids = left();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "spoken"), 1);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), "typed"), 0);
}

TEST_F(TrimTest, FilesGoOnlyWhenNoKeptRowAttachesThem) {
  artifact("f-again", "uploaded-file");
  artifact("f-again-page", "page-image", {}, "f-again");
  artifact("f-once", "uploaded-file");
  artifact("f-once-page1", "page-image", {}, "f-once");
  artifact("f-once-page2", "page-image", {}, "f-once");
  artifact("f-foreign", "uploaded-file", {}, std::nullopt, "another-notebook");
  artifact("f-document", "document");
  const Refs attach = {{"kind", "attachment"}};
  const auto attachment = [&](const std::string& turn, const std::string& file) {
    Refs refs = attach;
    refs.push_back({"fileId", file});
    return row(turn, refs);
  };
  attachment("1", "f-again");
  attachment("1", "f-once");
  attachment("1", "f-foreign");
  attachment("1", "f-document");
  attachment("1", "f-missing");
  // fileId counts only on attachment rows.
  row("1", {{"fileId", "f-document"}});
  boundary("2");
  attachment("3", "f-again");

  EXPECT_EQ(trim_old_episodes(*db, session_id, 0), (TrimReport{6, 1, 0}));
  EXPECT_EQ(left(), sorted({"f-again", "f-again-page", "f-document", "f-foreign", "row7", "row8"}));
}

TEST_F(TrimTest, TrimmedCountSaturates) {
  const std::string max = "18446744073709551615";
  boundary("1", {{"trimmed", max}});
  row("2");
  const std::string cutoff = boundary("3", {{"trimmed", "7"}});
  EXPECT_EQ(trim_old_episodes(*db, session_id, 0), (TrimReport{2, 0, 0}));
  EXPECT_EQ(values(cutoff, "trimmed"), std::vector<std::string>{max});
  // Unparseable counts read as 0 and are replaced.
  row("4");
  const std::string next = boundary("5", {{"trimmed", "many"}});
  EXPECT_EQ(trim_old_episodes(*db, session_id, 0), (TrimReport{2, 0, 0}));
  EXPECT_EQ(values(next, "trimmed"), std::vector<std::string>{max});
}

TEST_F(TrimTest, AFailureLeavesTheSessionAsItWas) {
  struct Case {
    std::string refused;  // the artifact whose deletion the file refuses
    std::string error;
  };
  const std::vector<Case> cases = {
      {"row4", "notebook store error: "},
      {"page", "workflow run failed: page render purge failed: "},
  };
  artifact("file", "uploaded-file");
  artifact("page", "page-image", {}, "file");
  artifact("out", "svg", {{"turn", "1"}});
  row("1", {{"kind", "attachment"}, {"fileId", "file"}});
  row("1");
  boundary("2", {{"trimmed", "4"}});
  row("3");
  const std::string cutoff = boundary("5");
  const std::vector<std::string> before = left();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.refused);
    {
      auto sql = sqlite::Connection::open(session_path().string());
      sql.execute_batch(
          "DROP TRIGGER IF EXISTS refuse; CREATE TRIGGER refuse BEFORE DELETE ON "
          "artifacts WHEN OLD.id = '" +
          c.refused + "' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    }
    const std::string error = kit_error_text([&] { trim_old_episodes(*db, session_id, 0); });
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    EXPECT_NE(error.find("refused"), std::string::npos) << error;
    EXPECT_EQ(left(), before);
    EXPECT_TRUE(values(cutoff, "trimmed").empty());
  }
  auto sql = sqlite::Connection::open(session_path().string());
  sql.execute_batch("DROP TRIGGER refuse;");
  EXPECT_EQ(trim_old_episodes(*db, session_id, 0), (TrimReport{4, 1, 1}));
  EXPECT_EQ(values(cutoff, "trimmed"), std::vector<std::string>{"8"});
}

TEST_F(TrimTest, AutomaticTrimRunsOnlyWhenCompactionIsExactlyOn) {
  struct Case {
    std::optional<std::string> flag;
    std::optional<uint64_t> keep;
    bool trims;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 0, false},      {"TRUE", 0, false}, {"1", 0, false},
      {"true", std::nullopt, false}, {"true", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag.value_or("none"));
    row("1");
    boundary("2");
    if (c.flag) set_meta("norva.chat.autoCompact", *c.flag);
    const size_t rows = load().messages.size();
    auto_trim_episodes(*db, session_id, c.keep);
    EXPECT_EQ(load().messages.size() < rows, c.trims);
  }
}

}  // namespace
}  // namespace norva::chat_sessions
