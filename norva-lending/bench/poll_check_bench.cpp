// One check of the poll-sync1 job over a queue whose twenty pages of 50 results are all already
// seen: the routing read, the three runtime-state reads, the seen-list look-ups of 1,000
// application versions and the page-end writes of the seen list and failing map (40 writes).
// Sync1 is a fake in the process that answers at once with prepared pages, each read from its
// text as the connector reads a reply's body; the time spent inside it is taken out of each
// iteration (manual time). The peer, in the same run, makes the same three reads and forty
// writes of the same texts, in the same twenty commits (one per page end), with bare SQLite
// statements on a connection of its own to the same runtime-state file: the WAL journal the
// store set on the file, and SQLite's default sync, which the store's connection keeps too.
//
//   taskset -c 3 build/norva-lending/norva_lending_bench_poll_check_bench
//     --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true (one line)
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "norva-catalog-store/src/db.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-lending/src/sync1_poll.hpp"
#include "norva-lending/src/sync1_source.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/kit.hpp"

namespace norva::lending {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPages = 20;
constexpr int kPageSize = 50;

std::string version_time(int i) {
  return fmt::format("2024-05-01T{:02}:{:02}:{:02}Z", 8 + i / 3600, i / 60 % 60, i % 60);
}

// Answers each search with its prepared page, read from its text as the connector reads a
// reply's body, and counts the time spent answering.
class PagedSync1 final : public Sync1Source {
 public:
  PagedSync1() {
    for (int p = 0; p < kPages; ++p) {
      json::Value::Array results;
      for (int i = p * kPageSize; i < (p + 1) * kPageSize; ++i) {
        json::Value::Object element;
        element.insert_or_assign("applicationId", json::Value(std::to_string(10000 + i)));
        element.insert_or_assign("status", json::Value("NEW"));
        element.insert_or_assign("lastUpdatedTime", json::Value(version_time(i)));
        results.push_back(json::Value(std::move(element)));
      }
      json::Value::Object answer;
      answer.insert_or_assign("results", json::Value(std::move(results)));
      pages_.push_back(json::to_string(json::Value(std::move(answer))));
    }
  }
  json::Value read(std::string_view, json::Value args) override {
    const Clock::time_point start = Clock::now();
    json::Value page = json::parse(pages_.at(*args.find("skip")->as_u64() / kPageSize));
    inside += Clock::now() - start;
    return page;
  }
  connectors::Sync1FetchedFile download(std::string_view, std::string_view,
                                        const std::optional<std::string>&) override {
    throw std::logic_error("no download in a poll check");
  }
  Clock::duration inside{};

 private:
  std::vector<std::string> pages_;
};

struct Workspace {
  std::filesystem::path dir;
  std::shared_ptr<sdk::NorvaKit> kit;
  std::shared_ptr<PagedSync1> sync1 = std::make_shared<PagedSync1>();
  std::string seen;
  std::string watermark = version_time(kPages * kPageSize - 1);

  Workspace() {
    dir = std::filesystem::temp_directory_path() / fmt::format("norva-poll-bench-{}", getpid());
    std::filesystem::remove_all(dir);
    sdk::NorvaKitOptions options;
    options.config_dir = (dir / "config").string();
    options.notebooks_dir = (dir / "notebooks").string();
    options.disable_context_store = true;
    kit = sdk::open_norva_kit(
        options,
        {.operator_lines = [](std::string_view) {}, .start_logging = [] {}, .env = nullptr});
    kit->catalog().file().with_connection([](sqlite::Connection& db) {
      db.execute_batch(
          "INSERT INTO products (product_id, product_key, label, active, updated_at) VALUES"
          " ('p', 'auto', 'Auto', 1, 't');"
          "INSERT INTO institution_product_configs (institution_id, product_id, institution_name,"
          " config, active, updated_at) VALUES ('cu', 'p', 'CU', '{\"intakeRouting\":{\"queues\":"
          "[{\"queue\":\"Auto Loans\",\"source\":\"sync1\",\"productKey\":\"auto\",\"recipeKey\":"
          "\"r\",\"filter\":{\"field\":\"status\",\"operator\":\"Equal\",\"value\":\"NEW\"}}]}}', "
          "1,"
          " 't');");
    });
    set_kit_sync1_source(*kit, sync1);
    seen = "[";
    for (int i = 0; i < kPages * kPageSize; ++i)
      seen += fmt::format("{}\"{}@{}\"", i ? "," : "", 10000 + i, version_time(i));
    seen += "]";
    runtime_state::RuntimeStateStore& store = kit->runtime_state();
    store.upsert_runtime_state_value(sync1_watermark_key("j", "Auto Loans"), watermark, "t");
    store.upsert_runtime_state_value(sync1_seen_key("j", "Auto Loans"), seen, "t");
    store.upsert_runtime_state_value(sync1_failing_key("j", "Auto Loans"), "{}", "t");
  }
  ~Workspace() {
    kit.reset();
    std::filesystem::remove_all(dir);
  }
};

Workspace& workspace() {
  static Workspace w;
  return w;
}

void BM_PollCheckAllSeen(benchmark::State& state) {
  Workspace& w = workspace();
  const json::Value config = json::Value(nullptr);
  for (auto _ : state) {
    w.sync1->inside = {};
    const Clock::time_point start = Clock::now();
    const work_queue::JobRunOutcome outcome = run_poll_sync1_job(*w.kit, "j", config);
    const Clock::duration spent = Clock::now() - start - w.sync1->inside;
    if (outcome.detail !=
        "checked 1000 application(s); more waiting in Auto Loans \u2014 the next "
        "check continues") {
      state.SkipWithError(outcome.detail.value_or("no summary").c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(spent).count());
  }
}

// The peer's statements on its own connection to the runtime-state file.
struct BareState {
  sqlite3* db = nullptr;
  sqlite3_stmt* read = nullptr;
  sqlite3_stmt* write = nullptr;
  std::string keys[3];

  explicit BareState(const Workspace& w)
      : keys{sync1_watermark_key("peer", "Auto Loans"), sync1_seen_key("peer", "Auto Loans"),
             sync1_failing_key("peer", "Auto Loans")} {
    const std::string path = w.kit->runtime_state().path().string();
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_prepare_v2(db, "SELECT value FROM runtime_state WHERE key = ?1", -1, &read, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO runtime_state (key, value, updated_at) VALUES (?1, ?2, ?3) ON "
                       "CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = "
                       "excluded.updated_at",
                       -1, &write, nullptr);
    put(keys[0], w.watermark);
    put(keys[1], w.seen);
    put(keys[2], "{}");
  }
  ~BareState() {
    sqlite3_finalize(read);
    sqlite3_finalize(write);
    sqlite3_close(db);
  }
  void put(const std::string& key, const std::string& value) {
    const std::string now = platform::format_utc_millis(std::chrono::system_clock::now());
    sqlite3_bind_text(write, 1, key.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(write, 2, value.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(write, 3, now.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(write);
    sqlite3_reset(write);
  }
};

// One check's worth of state traffic: the three reads, then each page end's commit.
[[gnu::noinline]] size_t bare_state_check(BareState& bare, const std::string& seen) {
  size_t bytes = 0;
  for (const std::string& key : bare.keys) {
    sqlite3_bind_text(bare.read, 1, key.c_str(), -1, SQLITE_STATIC);
    if (sqlite3_step(bare.read) == SQLITE_ROW)
      bytes += static_cast<size_t>(sqlite3_column_bytes(bare.read, 0));
    sqlite3_reset(bare.read);
  }
  for (int page = 0; page < kPages; ++page) {
    sqlite3_exec(bare.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    bare.put(bare.keys[1], seen);
    bare.put(bare.keys[2], "{}");
    sqlite3_exec(bare.db, "COMMIT", nullptr, nullptr, nullptr);
  }
  return bytes;
}

void BM_BareSqliteStateReadsAndWrites(benchmark::State& state) {
  Workspace& w = workspace();
  BareState bare(w);
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    benchmark::DoNotOptimize(bare_state_check(bare, w.seen));
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}

BENCHMARK(BM_PollCheckAllSeen)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSqliteStateReadsAndWrites)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norva::lending

BENCHMARK_MAIN();
