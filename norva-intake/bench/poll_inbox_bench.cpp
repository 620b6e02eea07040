// One check of the poll-inbox job over a Norva Inbox page of 200 notices, each new and routed:
// the page read, 200 notices parsed, routed and stored as work items (one insert each), and the
// acknowledgement. The inbox is a fake in the process that answers at once with the prepared
// page; the time spent inside it is taken out of each iteration (manual time). The peer, in the
// same run, inserts the same 200 work-item rows with bare SQLite statements, one transaction
// each, on the same runtime-state file.
//
//   taskset -c 3 build/norva-intake/norva_intake_bench
//     --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true (one line)
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "norva-catalog-store/src/db.hpp"
#include "norva-connectors/testing/forwarding_connector_host.hpp"
#include "norva-connectors/testing/test_connector_host.hpp"
#include "norva-intake/src/poll_inbox.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sqlite/src/connection.hpp"

namespace norva::intake {
namespace {

using Clock = std::chrono::steady_clock;

// The literals in FakeInbox's acknowledgement and in the expected summary spell out 200, so a
// change here needs the same change there. It must also stay at or below 1000, or the application
// numbers of neighbouring rounds overlap.
constexpr int kNotices = 200;

// Round 3, notice 7 gives App Num 3007. The Queue line has to match a queue in the routing config
// that Workspace inserts.
std::string notice_text(int round, int i) {
  return fmt::format("App Num: {}\nApp Type: VL\nQueue: Auto Review", round * 1000 + i);
}

// Answers the page of the current round and every acknowledgement at once, timing itself.
class FakeInbox final : public connectors::testing::ForwardingConnectorHost {
 public:
  explicit FakeInbox(connectors::ConnectorHost& inner) : ForwardingConnectorHost(inner) {}
  // A request with any method other than GET gets the acknowledgement body. The copy of the page
  // is made between the two clock reads, so its cost counts as inbox time and is subtracted.
  connectors::HttpReply host_connector_http_client(const connectors::ConnectorHttpRequest& request,
                                                   std::stop_token) override {
    const Clock::time_point start = Clock::now();
    connectors::HttpReply reply{request.method == "GET" ? page : std::string(R"({"acked":200})"),
                                200};
    inside += Clock::now() - start;
    return reply;
  }
  // Called before the clock starts, so that building the page is not measured. The text
  // placeholder has no quotes of its own because json::to_string writes the quotes and escapes the
  // line breaks in the notice.
  void prepare(int round) {
    std::string out = R"({"messages":[)";
    for (int i = 0; i < kNotices; ++i) {
      out += fmt::format(R"({}{{"id":"r{}-{}","subject":"Review","text":{}}})", i ? "," : "", round,
                         i, json::to_string(json::Value(notice_text(round, i))));
    }
    page = out + "]}";
  }
  std::string page;
  // Adds up over every call of an iteration, the page read and the acknowledgement alike, so the
  // benchmark loop sets it back to zero each time.
  Clock::duration inside{};
};

// Declaration order matters: inbox is constructed on top of settings, so settings has to come
// first.
struct Workspace {
  std::filesystem::path dir;
  std::shared_ptr<sdk::NorvaKit> kit;
  connectors::testing::TestConnectorHost settings;
  FakeInbox inbox{settings};
  runtime_state::Job job;

  Workspace() {
    dir = std::filesystem::temp_directory_path() / fmt::format("norva-inbox-bench-{}", getpid());
    // The process id keeps concurrent runs apart; this clears what an earlier process with the
    // same id may have left, so the databases start empty.
    std::filesystem::remove_all(dir);
    sdk::NorvaKitOptions options;
    options.config_dir = (dir / "config").string();
    options.notebooks_dir = (dir / "notebooks").string();
    options.disable_context_store = true;
    kit = sdk::open_norva_kit(
        options,
        {.operator_lines = [](std::string_view) {}, .start_logging = [] {}, .env = nullptr});
    // The route ties the notices' queue name to product key 'auto' and recipe 'r', the same values
    // the peer writes into its rows.
    kit->catalog().file().with_connection([](sqlite::Connection& db) {
      db.execute_batch(
          "INSERT INTO products (product_id, product_key, label, active, updated_at) VALUES"
          " ('p', 'auto', 'Auto', 1, 't');"
          "INSERT INTO institution_product_configs (institution_id, product_id, institution_name,"
          " config, active, updated_at) VALUES ('cu', 'p', 'CU', '{\"intakeRouting\":{\"queues\":"
          "[{\"queue\":\"Auto Review\",\"productKey\":\"auto\",\"recipeKey\":\"r\"}]}}', 1, 't');");
    });
    settings.settings = {{"norva_inbox_url", "http://127.0.0.1:9"},
                         {"norva_inbox_key", "nik_0123456789abcdefghij"}};
    job.id = "j";
    job.name = "Inbox";
    job.kind = "poll-inbox";
    job.config_json = "{}";
  }
  ~Workspace() {
    // The kit is released before its directory is deleted, because its files live there.
    kit.reset();
    std::filesystem::remove_all(dir);
  }
};

// Built on first use and kept until exit, so both benchmarks work on one kit and one runtime-state
// file, and rows from earlier rounds stay in it.
Workspace& workspace() {
  static Workspace w;
  return w;
}

void BM_PollInboxPageOf200(benchmark::State& state) {
  Workspace& w = workspace();
  // Static because the library may call this function several times, for sizing and for
  // repetitions. Starting again at 1 would send ids already stored, and the summary would no
  // longer read 0 duplicate.
  static int round = 1;
  const std::string expected =
      "read 200 notices: 200 queued, 0 duplicate, 0 ignored, 0 unroutable, 0 unreadable; "
      "acknowledged 200";
  for (auto _ : state) {
    w.inbox.prepare(round++);
    w.inbox.inside = {};
    const Clock::time_point start = Clock::now();
    const work_queue::JobRunOutcome outcome = poll_inbox_with_host(*w.kit, w.job, {}, w.inbox);
    // With 12 ms on the clock and 1 ms inside the fake, 11 ms is reported.
    const Clock::duration spent = Clock::now() - start - w.inbox.inside;
    // The timing only counts if all 200 notices took the full path, so any other summary ends the
    // benchmark with that summary as its error.
    if (outcome.detail != expected) {
      state.SkipWithError(outcome.detail.value_or("no summary").c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(spent).count());
  }
}

void BM_BareSqliteWorkItemInserts(benchmark::State& state) {
  Workspace& w = workspace();
  sqlite3* db = nullptr;
  const std::string path = w.kit->runtime_state().path().string();
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  // The kit has the same file open, so a locked database is waited on for up to 5 seconds.
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* insert = nullptr;
  // Prepared once and reused for every row. ?5 fills both first_seen_at and updated_at. A repeated
  // dedup_key would insert nothing and make the peer look faster, hence the distinct keys below.
  sqlite3_prepare_v2(
      db,
      "INSERT INTO work_items (id, source, external_ref, dedup_key, kind, payload_json, "
      "queue_name, product_key, recipe_key, status, notebook_id, run_id, lease_expires_at, "
      "error, attempts, next_attempt_at, started_at, result_json, first_seen_at, updated_at) "
      "VALUES (?1, 'email', ?2, ?3, 'review_request', ?4, 'Auto Review', 'auto', 'r', 'queued', "
      "NULL, NULL, NULL, NULL, 0, NULL, NULL, NULL, ?5, ?5) ON CONFLICT(dedup_key) DO NOTHING",
      -1, &insert, nullptr);
  static int round = 1;
  for (auto _ : state) {
    const int r = round++;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kNotices; ++i) {
      const std::string id = fmt::format("peer-{}-{}", r, i);
      const std::string ref = fmt::format("norva-inbox:p{}-{}", r, i);
      // Round 2, item 5 gives "review:VL:902005:norva-inbox:p2-5"; the reference inside it already
      // makes the key unique per round and item.
      const std::string key = fmt::format("review:VL:{}:{}", 900000 + r * 1000 + i, ref);
      const std::string payload = fmt::format(
          R"({{"appNum":"{}","appType":"VL","applicationStatus":null,"fundingBranch":null,)"
          R"("originatingBranch":null,"queue":"Auto Review","source":null}})",
          900000 + r * 1000 + i);
      const std::string now = platform::format_utc_millis(std::chrono::system_clock::now());
      // IMMEDIATE takes the write lock at the start, not at the insert.
      sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
      // SQLITE_STATIC means SQLite keeps the pointer without copying, so the bound strings must
      // live until the step is done; they are locals of this loop body.
      sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 2, ref.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 3, key.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 4, payload.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 5, now.c_str(), -1, SQLITE_STATIC);
      sqlite3_step(insert);
      // A stepped statement must be reset before it accepts new bindings for the next row.
      sqlite3_reset(insert);
      sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  // The statement goes first, since sqlite3_close refuses a connection that still has unfinalized
  // statements.
  sqlite3_finalize(insert);
  sqlite3_close(db);
}

// Manual time makes the library use the SetIterationTime values; wall time would include preparing
// the page and the fake's answers.
BENCHMARK(BM_PollInboxPageOf200)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSqliteWorkItemInserts)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norva::intake
