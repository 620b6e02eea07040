// What lending.getApplication costs against the bare reads it needs: a lending-guide session
// whose notebook holds a 30-field application at revision 40 (forty saved revisions) and 200
// other artifacts. The method's handler runs as the addon routes it (session check, tool
// context, application load, payment-quote look-up, setup in force, readiness); the peer, in the
// same run, opens the notebook file with bare SQLite and makes the same artifact listing, the
// reference reads of the forty revisions and the content read of the newest.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>

#include <fmt/format.h>

#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-chat-service/src/turn_context.hpp"
#include "norva-chat-sessions/src/session_files.hpp"
#include "norva-lending/src/service.hpp"
#include "norva-loan-application/src/application/store.hpp"
#include "norva-loan-application/src/form_schema/lending_schema.hpp"
#include "norva-notebooks/tests/test_kit.hpp"

namespace norva::lending {
namespace {

namespace la = loan_application;

// Both benchmarks read this one workspace. The constructor does the writing through the kit, then
// the handler reads by way of `kit` and `session_id` while the bare peer opens `db_path` itself,
// so the two times are taken over the same rows.
struct Workspace {
  std::filesystem::path dir;
  std::shared_ptr<sdk::NorvaKit> kit;
  std::string session_id;
  std::string db_path;

  Workspace() {
    dir = std::filesystem::temp_directory_path() / fmt::format("norva-lending-bench-{}", getpid());
    // A process id can come round again, so a folder left by a run that ended before its
    // destructor must go first, or its notebooks would join this run's.
    std::filesystem::remove_all(dir);
    kit = notebooks::testing::open_test_kit(dir, false);
    const notebooks::NotebookSummary session =
        chat_sessions::create_chat_session(*kit, "Loan", kit->env());
    session_id = session.id;
    db_path = session.db_path;
    // The aliasing constructor with an empty owner gives a pointer that counts no reference: the
    // host made from it does not keep the kit alive, and `kit` must outlive it, which holds as
    // `host` is local to this constructor.
    const std::shared_ptr<sdk::NorvaKit> borrowed(std::shared_ptr<sdk::NorvaKit>(), kit.get());
    const auto host = chat_host::make_kit_host(borrowed, nullptr, nullptr);
    const chat::ChatContext context = chat_service::with_shared_host(
        chat_service::new_tool_context(*host, session_id, "lending-guide"), host);
    for (int i = 0; i < 200; ++i) {
      const std::string text = fmt::format("note {} of the loan file", i);
      host->host_create_artifact(session_id,
                                 chat::NewArtifact{.artifact_type = "note",
                                                   .mime_type = "text/plain",
                                                   .content = chat::Bytes(text.begin(), text.end()),
                                                   .refs = {{"name", fmt::format("n{}", i)}}},
                                 {});
    }
    const la::SharedFormSchema schema = la::shared_lending_form_schema();
    la::Application application;
    // The counter passed to the save equals the number of saves already made: 0 for the first, 39
    // for the fortieth. The same `application` is reused, so from the second round on each field
    // is overwritten in place, its value going from "answer 0" to "answer 39".
    for (uint64_t revision = 0; revision < 40; ++revision) {
      for (const forms::FormField& field : schema->fields) {
        la::Field& f = application.fields[field.key];
        f.value = fmt::format("{} answer {}", field.key, revision);
        f.source = "applicant";
        f.confirmed = true;
      }
      la::save_application(context, application, revision, *schema);
    }
  }
  ~Workspace() {
    // Members are destroyed after this body, so without the reset the kit would still be held here
    // while its files are deleted.
    kit.reset();
    std::filesystem::remove_all(dir);
  }
};

Workspace& workspace() {
  // Built on the first call, which both benchmarks make before their timed loop, so the setup
  // stays out of the measured time.
  static Workspace w;
  return w;
}

void BM_GetApplication(benchmark::State& state) {
  Workspace& w = workspace();
  const SessionParams params{.session_id = w.session_id, .agent_key = "lending-guide"};
  for (auto _ : state) {
    std::string reply = get_application(*w.kit, params);
    benchmark::DoNotOptimize(reply);
  }
}

// Opening, preparing and closing lie inside the loop, so each iteration also pays for a new
// connection and its reading of the schema.
void BM_BareSqliteReads(benchmark::State& state) {
  Workspace& w = workspace();
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(w.db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* list = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, type, mime_type, created_at FROM artifacts ORDER BY rowid",
                       -1, &list, nullptr);
    std::vector<std::string> revisions;
    while (sqlite3_step(list) == SQLITE_ROW) {
      const std::string type(reinterpret_cast<const char*>(sqlite3_column_text(list, 1)));
      if (type == "loan-application") {
        // The text is copied because SQLite's pointer lasts only until the next step. Rowid order
        // leaves the last saved revision at the back.
        revisions.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
      }
    }
    sqlite3_finalize(list);
    sqlite3_stmt* refs = nullptr;
    sqlite3_prepare_v2(db, "SELECT ref_key, ref_value FROM artifact_refs WHERE artifact_id = ?", -1,
                       &refs, nullptr);
    size_t seen = 0;
    for (const std::string& id : revisions) {
      // SQLITE_STATIC makes no copy, so the id must stay put while the statement runs; `revisions`
      // no longer changes here.
      sqlite3_bind_text(refs, 1, id.c_str(), -1, SQLITE_STATIC);
      while (sqlite3_step(refs) == SQLITE_ROW) ++seen;
      // A statement that has been stepped refuses a new binding until it is reset.
      sqlite3_reset(refs);
    }
    sqlite3_finalize(refs);
    sqlite3_stmt* content = nullptr;
    sqlite3_prepare_v2(db, "SELECT content FROM artifact_store WHERE artifact_id = ?", -1, &content,
                       nullptr);
    sqlite3_bind_text(content, 1, revisions.back().c_str(), -1, SQLITE_STATIC);
    std::string text;
    if (sqlite3_step(content) == SQLITE_ROW) {
      // The blob has no promised terminator, so its byte count sets the length, and the copy must
      // precede the finalize that frees it.
      text.assign(static_cast<const char*>(sqlite3_column_blob(content, 0)),
                  static_cast<size_t>(sqlite3_column_bytes(content, 0)));
    }
    sqlite3_finalize(content);
    sqlite3_close(db);
    benchmark::DoNotOptimize(seen);
    benchmark::DoNotOptimize(text);
  }
}

BENCHMARK(BM_GetApplication)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareSqliteReads)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace norva::lending
