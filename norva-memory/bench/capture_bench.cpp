// Capturing 8 facts after a chat turn, for an owner whose memory holds 1,500 inbox observations
// and 200 suppressions, beside one bare SELECT of that owner's observations on the same catalog
// file. The capture reads every observation of the owner in one pass (its duplicate check and the
// inbox counts), checks each candidate's suppression and writes the new rows in one transaction
// while it holds the kit's lock; each iteration removes what it wrote, outside the timing, so
// every iteration writes 8 rows.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "norva-catalog-store/src/db.hpp"
#include "norva-memory-store/src/memory_store.hpp"
#include "norva-memory/src/capture.hpp"
#include "norva-memory/src/key.hpp"
#include "norva-memory/src/settings.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/src/transaction.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace {

using namespace norva;

constexpr std::string_view kOwner = "teller-7";
constexpr std::string_view kTime = "2026-01-01T00:00:00.000Z";

// The setup that both benchmarks share: a kit on a temporary directory, its seeded catalog, a chat
// thread and eight candidates. dir comes before kit because the kit's paths are built from it.
struct Workspace {
  norva::testing::TempDir dir;
  std::shared_ptr<sdk::NorvaKit> kit;
  std::vector<memory::CaptureRow> rows;
  std::vector<memory::CaptureCandidate> candidates;

  Workspace() {
    sdk::NorvaKitOptions o;
    o.config_dir = (dir.path() / "config").string();
    o.notebooks_dir = (dir.path() / "notebooks").string();
    o.disable_notebook_index = true;
    o.disable_context_store = true;
    sdk::KitOpenHooks hooks;
    hooks.operator_lines = [](std::string_view) {};
    hooks.start_logging = [] {};
    kit = sdk::open_norva_kit(o, hooks);
    // The owner and the two settings below are what run_capture asks for first. Without one of
    // them it returns a reason and writes nothing, which the benchmark reports as an error.
    memory::set_memory_owner(*kit, {std::string(kOwner), false});
    kit->runtime_state().upsert_runtime_state_value(memory::kMemoryCaptureSetting, "on", kTime);
    kit->runtime_state().upsert_runtime_state_value(memory::kAllowChatModeSetting, "true", kTime);

    const std::string key = memory::memory_suppression_key(*kit);
    kit->catalog().file().with_connection([&](sqlite::Connection& db) {
      // One transaction for all 1,700 rows spares a commit for each of them.
      sqlite::WriteTransaction t(db);
      for (int i = 0; i < 1500; ++i) {
        // Rows 0 to 799 come from anthropic and the other 700 from xai, so both inbox counts are
        // above zero. The eight candidates meet an anthropic count of 800 to 807, so that cap has
        // to be at least 808 for all of them to be written.
        db.execute(
            "INSERT INTO memory_observations (id, owner, type, statement, keywords, provider, "
            "created_at, updated_at) VALUES (?1, ?2, 'institution_fact', ?3, '[\"hours\"]', ?4, "
            "?5, ?5)",
            fmt::format("obs-{}", i), kOwner,
            fmt::format("Branch {} keeps its lobby open on the first weekend of the quarter", i),
            i < 800 ? "anthropic" : "xai", kTime);
      }
      // Hashed with the kit's own key, as the capture does. None of these texts is a candidate's,
      // so each lookup misses.
      for (int i = 0; i < 200; ++i) {
        db.execute(
            "INSERT INTO memory_suppressions (owner, hmac, created_at) VALUES (?1, ?2, ?3)", kOwner,
            memory::memory_hmac(key, kOwner, fmt::format("suppressed statement number {}", i)),
            kTime);
      }
      t.commit();
    });

    // Each turn has a typed question and a model reply from the same provider, which makes turns 1
    // to 4 citable and gives the thread a single provider.
    for (int64_t turn = 1; turn <= 4; ++turn) {
      rows.push_back({"user", std::nullopt, std::nullopt, turn, true, "question", false});
      rows.push_back({"assistant", std::nullopt, std::string("anthropic"), turn, false, "a", true});
    }
    for (int i = 0; i < 8; ++i) {
      memory::CaptureCandidate c;
      // The range spans the whole thread, so the check walks all four turns.
      c.cited_turns = {1, 4};
      c.type = "institution_fact";
      // The number keeps the statements distinct, or the capture would pass over the repeats and
      // write fewer than 8.
      c.statement = fmt::format("The drive-up window number {} closes at six on weekdays", i);
      c.keywords = {"drive-up", "hours", "weekdays"};
      c.topic_hint = "branch-hours";
      candidates.push_back(std::move(c));
    }
  }
};

// Built on the first call, which each benchmark makes before its timed loop. It is never deleted,
// so the kit stays open until the process ends.
Workspace& workspace() {
  static Workspace* w = new Workspace();
  return *w;
}

void BM_CaptureEight(benchmark::State& state) {
  Workspace& w = workspace();
  for (auto _ : state) {
    const memory::CaptureOutcome outcome =
        memory::capture_memory(*w.kit, "bench-session", w.rows, w.candidates);
    if (outcome.written != 8) state.SkipWithError("the capture did not write 8 rows");
    // Without this delete the next iteration would find all eight statements already held and
    // write none.
    state.PauseTiming();
    w.kit->catalog().file().with_connection([](sqlite::Connection& db) {
      // The capture stores its session id in source_session. The seeded rows were inserted without
      // one, so they stay.
      db.execute("DELETE FROM memory_observations WHERE source_session = 'bench-session'");
    });
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CaptureEight)->Unit(benchmark::kMicrosecond);

void BM_BareSelectOfTheOwnersObservations(benchmark::State& state) {
  Workspace& w = workspace();
  for (auto _ : state) {
    int64_t rows = 0;
    w.kit->catalog().file().with_connection([&](sqlite::Connection& db) {
      sqlite::Statement s = db.prepare_cached(
          "SELECT id, owner, type, pref_key, pref_value, statement, keywords, topic_hint, "
          "provider, source_session, source_turn_from, source_turn_through, created_at, "
          "updated_at, revision, state, user_confirmed, topic_id FROM memory_observations "
          "WHERE owner = ?1 AND state IN ('inbox', 'folded')");
      s.bind_all(kOwner);
      while (s.step()) {
        // Column 5, counted from 0, is the statement. DoNotOptimize keeps the compiler from
        // dropping a read whose result is not used.
        benchmark::DoNotOptimize(s.optional_text(5));
        ++rows;
      }
    });
    // The workspace is shared, so the count stays at 1,500 only because the capture benchmark
    // removes its own rows.
    if (rows != 1500) state.SkipWithError("the select did not read 1,500 rows");
  }
}
BENCHMARK(BM_BareSelectOfTheOwnersObservations)->Unit(benchmark::kMicrosecond);

}  // namespace
