// A turn's model messages for an episode of 30 turns that carries three inline 4 MiB PDFs,
// against a bare read of the same three contents from the session file and their Base64
// encoding. Every turn re-reads and re-encodes its attachments, so the assembly should cost
// little beyond that read and encoding.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <random>
#include <span>
#include <string>
#include <vector>

#include "norva-chat-service/src/messages/turn_messages.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-notebook-file/src/db.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace {

using norva::notebook_file::NewArtifact;
using norva::notebook_file::NewArtifactRef;
using norva::notebook_file::NotebookDb;

constexpr const char* kSession = "bench-session";
// This is 4,194,304 bytes. Base64 turns every 3 bytes, or a last partial group, into 4 characters,
// so one file encodes to 1,398,102 * 4 = 5,592,408 characters.
constexpr size_t kPdfBytes = 4u << 20;

// dir is declared before db because the file is opened inside it, and reverse destruction then
// closes db before dir goes.
struct Session {
  norva::testing::TempDir dir;
  NotebookDb db = NotebookDb::open(dir.path() / "session.norvanb", norva::platform::default_env());
  int rows = 0;

  // Stores one artifact and counts it in rows. The buffer behind content has to live until this
  // returns, and each id must be new, since the insert is told to fail on an existing one.
  void add(const std::string& id, const std::string& type, const std::string& mime,
           const std::vector<NewArtifactRef>& refs, std::span<const uint8_t> content) {
    NewArtifact artifact;
    artifact.row.id = id;
    artifact.row.notebook_id = kSession;
    artifact.row.provenance = "authored";
    artifact.row.artifact_type = type;
    artifact.row.mime_type = mime;
    // The row count serves as the clock, so times rise with insertion order: row 65, the last of
    // the 66, gets 10:01:05. The format holds for up to 3600 rows, after which the minutes would
    // pass 59.
    artifact.row.created_at = fmt::format("2026-03-01T10:{:02}:{:02}.000Z", rows / 60, rows % 60);
    artifact.refs = refs;
    artifact.content = content;
    db.insert_new_artifact(artifact, norva::notebook_file::ExistingArtifact::Fail);
    ++rows;
  }

  Session() {
    // The fixed seed gives the same file bytes on every run.
    std::mt19937 random(7);
    int turn = 0;
    for (int pdf = 0; pdf < 3; ++pdf) {
      std::vector<uint8_t> bytes(kPdfBytes);
      for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
      const std::string id = fmt::format("file{}", pdf);
      add(id, "uploaded-file", "application/pdf", {{"name", id + ".pdf", "string"}}, bytes);
      // The attachment row has no content of its own; its fileId names the uploaded-file row
      // inserted just before. Only chat rows take a turn number, so the three attachments hold
      // turns 0 to 2.
      add(fmt::format("att{}", pdf), "chat-message", "application/json",
          {{"role", "user", "string"},
           {"turn", std::to_string(turn++), "string"},
           {"kind", "attachment", "string"},
           {"fileId", id, "string"},
           {"fileName", id + ".pdf", "string"},
           {"attMime", "application/pdf", "string"},
           {"sizeBytes", std::to_string(kPdfBytes), "string"}},
          {});
    }
    // The questions and answers continue the same counter: question i gets turn 3 + 2i and its
    // answer 4 + 2i, ending at 61 and 62 for i = 29.
    for (int i = 0; i < 30; ++i) {
      const std::string question = fmt::format("Question {} about the statements?", i);
      const std::string answer(600, 'a');
      add(fmt::format("u{}", i), "chat-message", "text/plain",
          {{"role", "user", "string"}, {"turn", std::to_string(turn++), "string"}},
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(question.data()),
                                   question.size()));
      add(fmt::format("a{}", i), "chat-message", "text/plain",
          {{"role", "assistant", "string"},
           {"turn", std::to_string(turn++), "string"},
           {"toolCall", R"({"name":"read_document","input":"{}","result":"ok"})", "string"}},
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(answer.data()), answer.size()));
    }
  }
};

// Built on the first call, ahead of that benchmark's timed loop, and then shared, so both
// benchmarks read the same three files through one connection.
Session& session() {
  static Session s;
  return s;
}

void BM_BuildTurnMessages(benchmark::State& state) {
  Session& s = session();
  for (auto _ : state) {
    // Built anew in every iteration, so freeing the previous messages is part of the measured
    // time, as it is for the encodings in the peer below.
    norva::chat_service::TurnMessages built = norva::chat_service::build_turn_messages(
        s.db, kSession, false, {.env = norva::platform::default_env()});
    benchmark::DoNotOptimize(built.messages.data());
  }
}
BENCHMARK(BM_BuildTurnMessages)->Unit(benchmark::kMillisecond);

void BM_ReadAndEncodeOnly(benchmark::State& state) {
  Session& s = session();
  for (auto _ : state) {
    // The three encodings are held together, as a turn's messages hold them.
    std::vector<std::string> encoded;
    for (int pdf = 0; pdf < 3; ++pdf) {
      // The ids file0 to file2 are the ones the Session constructor stored, which is why the
      // result is dereferenced without a test.
      std::optional<std::vector<uint8_t>> content =
          s.db.read_artifact_content(fmt::format("file{}", pdf));
      encoded.push_back(norva::crypto::base64_encode(*content));
    }
    benchmark::DoNotOptimize(encoded.data());
  }
}
BENCHMARK(BM_ReadAndEncodeOnly)->Unit(benchmark::kMillisecond);

}  // namespace
