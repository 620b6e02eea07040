// One check of the poll-sync1 job over a queue whose twenty pages of 50 results are all already
// seen: the routing read, the three runtime-state reads, twenty searches through the "sync1"
// connector (a kit host, the connector gate, the settings read through Connected Systems on the
// blocking pool as in the addon, the sign-in's cached token, a client built for the one request,
// the HTTP exchange and the body's parse), the seen-list look-ups of 1,000 application versions
// and the page-end writes of the seen list and failing map (40 writes). Sync1 is the connectors'
// fake Sync1 on a loopback port of this process, signed in to once before the runs; before each
// check it is handed the twenty pages' replies, whose bodies are texts prepared in advance, and
// it answers each search at once with the next one.
//
// The fake's own work is taken out of each iteration (manual time): the check's wall time less
// the CPU time that the fake's server threads (its listener and the workers serving its
// connections) used meanwhile, read from their thread CPU clocks. Pinned to one CPU, as below,
// every thread of the process shares that CPU, so the fake's CPU time is the time the check was
// kept from running; what stays in is the client's side of each exchange (its connection, the
// request, the reading of the reply) and the kernel's loopback work done on the check's threads.
//
// The floor, in the same run, is what the check cannot do without: the peer, which makes the
// same three reads and forty writes of the same texts, in the same twenty commits (one per page
// end), with bare SQLite statements on a connection of its own to the same runtime-state file
// (the WAL journal the store set on the file, and SQLite's default sync, which the store's
// connection keeps too); and the twenty searches as bare libcurl exchanges, each on a new
// connection with the connector client's limits (connectors/testing/bare_exchange.hpp), sending
// the very requests the check sent (its headers and bodies, recorded by the fake), the fake's
// work taken out as above. BM_PollCheckBesideFloor runs a check and the floor in each iteration,
// in turns, and prints `ratio`, the check's time over the floor's: the figure to quote on a busy
// machine. The other lines split the times: the check alone, the peer alone, the bare exchanges
// alone, and the twenty exchanges through the kit host's connector HTTP operation alone.
//
// The workspace lies in the temporary folder: TMPDIR=/dev/shm puts it on tmpfs, where the
// commits' syncs cost nothing and the work is left; TMPDIR on a disk adds them, twenty to the
// check and twenty to the peer, of the same bytes (two WAL frames and one sync a commit). On a
// disk that other programs write to, a sync made after a pause (the check's, each after a page's
// exchange) tends to wait longer than one that follows another at once (the peer's). Once a
// commit has waited, the check commits each later page end beside the next page's search, so
// that the wait overlaps the exchange (not the first commit nor the last: those are waited for
// alone); `cpu_ratio`, which leaves the waits out, counts the hand-over of each such commit to
// the check's writing thread. On tmpfs no commit waits and none is handed over.
//
//   taskset -c 3 build/norva-lending/norva_lending_bench
//     --benchmark_filter='^BM_(PollCheck|Twenty|BareSqliteState)'
//     --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true (one line)
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "norva-catalog-store/src/db.hpp"
#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-connectors/src/connector_host.hpp"
#include "norva-connectors/testing/bare_exchange.hpp"
#include "norva-connectors/testing/fake_sync1.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-json/src/value.hpp"
#include "norva-lending/src/sync1_poll.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/kit_host_kind.hpp"

namespace norva::lending {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPages = 20;
constexpr int kPageSize = 50;

std::string version_time(int i) {
  return fmt::format("2024-05-01T{:02}:{:02}:{:02}Z", 8 + i / 3600, i / 60 % 60, i % 60);
}

// The twenty pages' reply bodies, versions a second apart from 08:00:00.
std::vector<std::string> page_bodies() {
  std::vector<std::string> pages;
  for (int p = 0; p < kPages; ++p) {
    std::string body = R"({"results":[)";
    for (int i = p * kPageSize; i < (p + 1) * kPageSize; ++i) {
      body += fmt::format(R"({}{{"applicationId":"{}","lastUpdatedTime":"{}","status":"NEW"}})",
                          i % kPageSize ? "," : "", 10000 + i, version_time(i));
    }
    body += "]}";
    pages.push_back(std::move(body));
  }
  return pages;
}

// The seen list of all thousand versions, as the check writes it.
std::string seen_text() {
  std::string seen = "[";
  for (int i = 0; i < kPages * kPageSize; ++i)
    seen += fmt::format("{}\"{}@{}\"", i ? "," : "", 10000 + i, version_time(i));
  return seen + "]";
}

struct Workspace {
  std::filesystem::path dir;
  connectors::testing::FakeSync1 sync1;
  std::vector<std::string> pages = page_bodies();
  std::shared_ptr<sdk::NorvaKit> kit;
  std::string seen = seen_text();
  std::string watermark = version_time(kPages * kPageSize - 1);
  std::vector<connectors::testing::BareRequest> searches;

  Workspace() {
    dir = std::filesystem::temp_directory_path() / fmt::format("norva-poll-bench-{}", getpid());
    std::filesystem::remove_all(dir);
    ::setenv("SYNC1_BASE_URL", sync1.base_url().c_str(), 1);
    ::setenv("SYNC1_USERNAME", "ann", 1);
    ::setenv("SYNC1_PASSWORD", "pw", 1);
    // As in the addon: the Connected Systems reads of the settings hop onto the blocking pool.
    dispatch::attach_runtime();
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
    runtime_state::RuntimeStateStore& store = kit->runtime_state();
    store.upsert_runtime_state_value(sync1_watermark_key("j", "Auto Loans"), watermark, "t");
    store.upsert_runtime_state_value(sync1_seen_key("j", "Auto Loans"), seen, "t");
    store.upsert_runtime_state_value(sync1_failing_key("j", "Auto Loans"), "{}", "t");
    // The sign-in, and the fake's workers started.
    hand_out_pages();
    run_poll_sync1_job(*kit, "j", json::Value(nullptr));
    // The searches the check sent, for the floor to send again: the connector's headers in its
    // order, with the token it signed in for, and its bodies as they went out.
    for (const connectors::testing::FakeRequest& sent : sync1.requests()) {
      if (sent.target != "/api/applications/search") continue;
      std::string authorization;
      for (const auto& [name, value] : sent.headers)
        if (name == "Authorization") authorization = value;
      searches.push_back({sync1.base_url() + sent.target,
                          {{"Authorization", authorization},
                           {"Accept", "application/json"},
                           {"user-agent", std::string(sdk::user_agent())},
                           {"Content-Type", "application/json"}},
                          sent.body});
    }
  }
  // The fake's answers to the next check's twenty searches.
  void hand_out_pages() {
    sync1.clear_requests();
    for (const std::string& body : pages)
      sync1.queue("POST", "/api/applications/search", {200, body});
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

// The CPU time of every thread of this process so far.
std::chrono::nanoseconds process_cpu_now() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// What one run took that the fake's server threads did not: its wall time less their CPU time,
// and the CPU time of the process's other threads (the caller's, the blocking pool's).
struct Spent {
  Clock::duration wall{};
  std::chrono::nanoseconds cpu{};
};

class Stopwatch {
 public:
  explicit Stopwatch(const connectors::testing::FakeSync1& fake)
      : fake_(fake),
        fake_before_(fake.api_cpu_time()),
        cpu_before_(process_cpu_now()),
        start_(Clock::now()) {}
  Spent elapsed() const {
    const Clock::time_point end = Clock::now();
    const std::chrono::nanoseconds cpu = process_cpu_now() - cpu_before_;
    const std::chrono::nanoseconds fake = fake_.api_cpu_time() - fake_before_;
    return {end - start_ - fake, cpu - fake};
  }

 private:
  const connectors::testing::FakeSync1& fake_;
  std::chrono::nanoseconds fake_before_;
  std::chrono::nanoseconds cpu_before_;
  Clock::time_point start_;
};

// One check; none when it did not answer as the all-seen queue should.
std::optional<Spent> timed_check(Workspace& w) {
  w.hand_out_pages();
  const Stopwatch watch(w.sync1);
  const work_queue::JobRunOutcome outcome = run_poll_sync1_job(*w.kit, "j", json::Value(nullptr));
  const Spent spent = watch.elapsed();
  if (outcome.detail !=
          "checked 1000 application(s); more waiting in Auto Loans \u2014 the next "
          "check continues" ||
      w.sync1.calls().size() != kPages) {
    return std::nullopt;
  }
  return spent;
}

// The floor's twenty searches; answers how many came back 200 with a body.
[[gnu::noinline]] int bare_searches(const Workspace& w) {
  int answered = 0;
  for (const connectors::testing::BareRequest& search : w.searches) {
    const connectors::testing::BareReply reply = connectors::testing::bare_exchange(search);
    answered += reply.status == 200 && !reply.body.empty() ? 1 : 0;
  }
  return answered;
}

std::optional<Spent> timed_bare_searches(Workspace& w) {
  w.hand_out_pages();
  const Stopwatch watch(w.sync1);
  const int answered = bare_searches(w);
  const Spent spent = watch.elapsed();
  if (answered != kPages) return std::nullopt;
  return spent;
}

Spent timed_bare_state(BareState& bare, const Workspace& w) {
  const std::chrono::nanoseconds cpu_before = process_cpu_now();
  const Clock::time_point start = Clock::now();
  benchmark::DoNotOptimize(bare_state_check(bare, w.seen));
  const Clock::time_point end = Clock::now();
  return {end - start, process_cpu_now() - cpu_before};
}

double seconds(const Spent& spent) { return std::chrono::duration<double>(spent.wall).count(); }

double milliseconds(std::chrono::nanoseconds d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Each iteration is one run of `timed`, whose time it takes; a run that answers none stops the
// benchmark with `failure`.
template <class Timed>
void time_each(benchmark::State& state, Timed timed, const char* failure) {
  for (auto _ : state) {
    const std::optional<Spent> spent = timed();
    if (!spent) {
      state.SkipWithError(failure);
      break;
    }
    state.SetIterationTime(seconds(*spent));
  }
}

void BM_PollCheckAllSeen(benchmark::State& state) {
  Workspace& w = workspace();
  time_each(
      state, [&] { return timed_check(w); },
      "the check did not answer as an all-seen queue should");
}

// The check and its floor in turns, each iteration one of each (the check first in every other
// one), so that a change of load on the machine falls on both alike. The iteration's time is the
// check's. `ratio` is the check's time over the floor's (the peer's and the bare exchanges'
// together, `floor_ms`); `cpu_ratio` the same of the CPU time the process's threads other than
// the fake's spent, which leaves out the waits on the disk and for the CPU.
void BM_PollCheckBesideFloor(benchmark::State& state) {
  Workspace& w = workspace();
  BareState bare(w);
  Spent check, peer, exchanges;
  bool check_first = true;
  for (auto _ : state) {
    std::optional<Spent> checked, searched;
    Spent stated;
    if (!check_first) {
      stated = timed_bare_state(bare, w);
      searched = timed_bare_searches(w);
    }
    checked = timed_check(w);
    if (check_first) {
      stated = timed_bare_state(bare, w);
      searched = timed_bare_searches(w);
    }
    check_first = !check_first;
    if (!checked || !searched) {
      state.SkipWithError("the check or the bare searches did not answer as they should");
      break;
    }
    for (auto [sum, part] : {std::pair{&check, &*checked}, std::pair{&peer, &stated},
                             std::pair{&exchanges, &*searched}}) {
      sum->wall += part->wall;
      sum->cpu += part->cpu;
    }
    state.SetIterationTime(seconds(*checked));
  }
  const double n = static_cast<double>(std::max<benchmark::IterationCount>(1, state.iterations()));
  const auto ratio = [](std::chrono::nanoseconds a, std::chrono::nanoseconds b) {
    return static_cast<double>(a.count()) / static_cast<double>(std::max<int64_t>(1, b.count()));
  };
  state.counters["check_ms"] = milliseconds(check.wall) / n;
  state.counters["floor_ms"] = milliseconds(peer.wall + exchanges.wall) / n;
  state.counters["peer_ms"] = milliseconds(peer.wall) / n;
  state.counters["bare_ms"] = milliseconds(exchanges.wall) / n;
  state.counters["ratio"] = ratio(check.wall, peer.wall + exchanges.wall);
  state.counters["cpu_ratio"] = ratio(check.cpu, peer.cpu + exchanges.cpu);
}

// The floor's twenty bare exchanges alone.
void BM_TwentyBareCurlExchanges(benchmark::State& state) {
  Workspace& w = workspace();
  time_each(
      state, [&] { return timed_bare_searches(w); }, "the fake did not answer every search");
}

// The twenty searches' exchanges through the kit host's connector HTTP operation alone (a client
// built for the one request, as every connector request is), the fake's work taken out as
// above: what the host's client adds to the bare exchanges.
void BM_TwentyHostExchanges(benchmark::State& state) {
  Workspace& w = workspace();
  const std::shared_ptr<sdk::NorvaKit> borrowed(std::shared_ptr<sdk::NorvaKit>(), w.kit.get());
  const std::shared_ptr<chat::ChatHost> host = chat_host::make_kit_host(borrowed, nullptr, nullptr);
  connectors::ConnectorHost& connectors = host->service<connectors::ConnectorHost>();
  std::vector<connectors::ConnectorHttpRequest> requests;
  for (const connectors::testing::BareRequest& search : w.searches)
    requests.push_back({"POST", search.url, search.headers, search.body, false});
  time_each(
      state,
      [&]() -> std::optional<Spent> {
        w.hand_out_pages();
        const Stopwatch watch(w.sync1);
        int answered = 0;
        for (const connectors::ConnectorHttpRequest& request : requests)
          answered += connectors.host_connector_http_client(request, {}).status == 200 ? 1 : 0;
        const Spent spent = watch.elapsed();
        if (answered != kPages) return std::nullopt;
        return spent;
      },
      "the fake did not answer every search");
}

void BM_BareSqliteStateReadsAndWrites(benchmark::State& state) {
  Workspace& w = workspace();
  BareState bare(w);
  time_each(
      state, [&] { return std::optional<Spent>(timed_bare_state(bare, w)); }, "");
}

BENCHMARK(BM_PollCheckAllSeen)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PollCheckBesideFloor)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSqliteStateReadsAndWrites)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwentyBareCurlExchanges)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwentyHostExchanges)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norva::lending
