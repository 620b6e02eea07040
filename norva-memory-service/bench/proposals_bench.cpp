// proposals.mine {"force":true} through the proposals family's handler, over 90 days of counts
// of 5 agents and 40 tools (tool rollups, 8 sequences and 8 requests per agent), beside the three
// bare SELECTs of the pass's 30-day window on the same file, in the same run. The pass reads the
// same rows, aggregates them, looks up each agent's tools once and writes its proposals (after
// the first run every pattern is known, so it inserts nothing new: the steady state of a daily
// pass).
//
// Run with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true and compare the
// medians.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "norva-catalog-store/src/db.hpp"
#include "norva-chat-service/src/agents/tool_set.hpp"
#include "norva-chat-service/src/agents/turn_counting.hpp"
#include "norva-chat/src/chat_loop/chat_loop.hpp"
#include "norva-chat/src/tool.hpp"
#include "norva-dispatch/src/runtime.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-memory-service/src/family.hpp"
#include "norva-memory-service/src/proposals_pass.hpp"
#include "norva-memory/src/settings.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace {

namespace chat = norva::chat;
namespace memory = norva::memory;

// seed() writes its rows under this owner, the kit is given it as memory owner, and the bare
// SELECTs bind it, so both benchmarks read the same rows.
constexpr const char* kOwner = "teller-7";
// Three times the 30 days the window covers, so two thirds of the seeded rows lie outside it and
// the day condition has something to leave out.
constexpr int kDays = 90;
constexpr int kTools = 40;
const char* const kAgents[] = {"general-assistant", "norva-guide", "lending-guide", "member-guide",
                               "context-assistant"};

// Stands in for any tool by name: the definition carries the name it was asked for and an object
// schema without properties, and a call ignores its arguments and answers "ok".
class BenchTool final : public chat::Tool {
 public:
  explicit BenchTool(std::string_view name) : name_(name) {}
  chat::ToolDefinition definition() const override {
    return chat::ToolDefinition{name_, "a benchmark tool",
                                norva::json::parse(R"({"type":"object","properties":{}})")};
  }
  chat::ToolOutput call(norva::json::Value, const chat::ChatContext&,
                        std::stop_token) const override {
    return chat::ToolOutput::plain("ok");
  }

 private:
  // An owned copy, since the constructor gets only a view that may not outlive the tool.
  std::string name_;
};

// A kit on a temporary directory, with its catalog already seeded. The runtime is attached by its
// member initializer, so it exists before the constructor body opens the kit.
struct Workspace {
  norva::testing::TempDir dir;
  std::shared_ptr<norva::sdk::NorvaKit> kit;
  std::shared_ptr<norva::dispatch::Runtime> runtime = norva::dispatch::attach_runtime();
  std::string catalog_path;
  std::string window_start;

  Workspace() {
    norva::sdk::NorvaKitOptions o;
    o.config_dir = (dir.path() / "config").string();
    o.notebooks_dir = (dir.path() / "notebooks").string();
    norva::sdk::KitOpenHooks hooks;
    // Both hooks do nothing, so opening the kit passes on no operator lines and starts no logging
    // through them.
    hooks.operator_lines = [](std::string_view) {};
    hooks.start_logging = [] {};
    kit = norva::sdk::open_norva_kit(o, hooks);
    // Kept so that BM_BareWindowSelects can open the kit's catalog file on a connection of its
    // own.
    catalog_path = (dir.path() / "config" / "catalog.norvadb").string();
    // The first function builds a BenchTool for whatever name it is given, the second answers true
    // for every credential key and leaves its flag untouched.
    norva::chat_service::set_kit_tool_source(
        *kit, {[](std::string_view name, chat::ToolVariant) -> chat::ToolHandle {
                 return std::make_shared<BenchTool>(name);
               },
               [](const chat::CredentialKey&, bool&) { return true; }});
    // mine() requires a memory owner before it starts the pass, so this must come before the first
    // call.
    memory::set_memory_owner(*kit, {kOwner, false});
    for (const auto& [key, value] :
         {std::pair{"automationProposals", "on"}, std::pair{"allowChatMode", "true"}}) {
      kit->runtime_state().upsert_runtime_state_value(key, value, "2026-01-02T03:04:05.006Z");
    }
    seed();
    // The window holds today and the 29 days before it: of the seeded offsets 0 to 89, those from
    // 0 to 29.
    window_start = memory::memory_day_window(kit->env(), kit->env().now(), 29);
  }

  // The first 40 standard tools that proposals count.
  std::vector<std::string> tools() {
    std::vector<std::string> names;
    for (const std::string& name : memory::registered_tool_names()) {
      // Once 40 names are collected the rest are passed over. seed() indexes up to names[15], so
      // at least 16 tools must come through this filter.
      if (names.size() < kTools && !norva::chat_service::never_counted_tool(name)) {
        names.push_back(name);
      }
    }
    return names;
  }

  void seed() {
    const std::vector<std::string> names = tools();
    // Read once, so that all offsets count back from the same moment even if seeding runs past
    // midnight.
    const auto now = kit->env().now();
    kit->catalog().file().with_connection([&](norva::sqlite::Connection& db) {
      // One transaction holds all the inserts: with 40 tools, 5 agents x 90 days x (40 + 8 + 8)
      // rows = 25,200, which would otherwise each commit alone.
      db.execute_batch("BEGIN");
      for (const char* agent : kAgents) {
        for (int d = 0; d < kDays; ++d) {
          const std::string day = memory::memory_day_window(kit->env(), now, d);
          for (size_t t = 0; t < names.size(); ++t) {
            // Counts cycle 1, 2, 3 with the tool's position, so tools differ in weight while a
            // given tool has the same count on each day and for each agent.
            db.execute(
                "INSERT INTO memory_tool_rollup (owner, agent_key, provider, tool, shape, day, "
                "count) VALUES (?1, ?2, 'anthropic', ?3, ?4, ?5, ?6)",
                kOwner, agent, names[t], names[t] + ":account,amount", day,
                static_cast<int64_t>(1 + t % 3));
          }
          for (int s = 0; s < 8; ++s) {
            // Pairs the first eight tools with the next eight: s = 0 gives names[0]>names[8], s =
            // 7 gives names[7]>names[15].
            db.execute(
                "INSERT INTO memory_sequence_rollup (owner, agent_key, provider, seq_key, day, "
                "count) VALUES (?1, ?2, 'anthropic', ?3, ?4, 1)",
                kOwner, agent, names[s] + ">" + names[s + 8], day);
            db.execute(
                "INSERT INTO memory_pattern_tally (owner, agent_key, provider, slug, label, day, "
                "count) VALUES (?1, ?2, 'anthropic', ?3, ?4, ?5, 1)",
                kOwner, agent, fmt::format("request-{}", s), fmt::format("request {}", s), day);
          }
        }
      }
      db.execute_batch("COMMIT");
    });
  }
};

Workspace& workspace() {
  // Built on first use and shared by both benchmarks, which call this before their timed loops, so
  // seeding is not measured. The pointer is never deleted, so no teardown runs at program exit.
  static Workspace* w = new Workspace();
  return *w;
}

const norva::dispatch::Method& mine_method() {
  // Finds the handler by its public name in the family's own table and aborts if it is gone, so
  // the benchmark cannot quietly measure something else.
  for (const norva::dispatch::Method& m : memory::kProposalsFamily.json) {
    if (m.name == "proposals.mine") return m;
  }
  std::abort();
}

// Calls the handler directly, without the family table's error translation. Building the call and
// its parameter text is part of each timed iteration.
void BM_ProposalsMine(benchmark::State& state) {
  Workspace& w = workspace();
  const norva::dispatch::Method& mine = mine_method();
  for (auto _ : state) {
    norva::dispatch::Call call{*w.kit, "proposals.mine", R"({"force":true})"};
    std::string reply = mine.run(call);
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_ProposalsMine)->Unit(benchmark::kMillisecond);

// The three SELECTs of the window, every row stepped and its columns read, on a connection of
// their own.
void BM_BareWindowSelects(benchmark::State& state) {
  Workspace& w = workspace();
  sqlite3* db = nullptr;
  // A second, read-only connection, so these reads do not go through the kit's own connection or
  // its store.
  if (sqlite3_open_v2(w.catalog_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    state.SkipWithError("cannot open the catalog");
    return;
  }
  // The three statements take the same two parameters, owner and first day, and end in the count
  // column; the loop below relies on both.
  const char* const queries[] = {
      "SELECT agent_key, provider, tool, shape, day, count FROM memory_tool_rollup "
      "WHERE owner = ?1 AND day >= ?2 ORDER BY agent_key, provider, tool, day",
      "SELECT agent_key, provider, seq_key, day, count FROM memory_sequence_rollup "
      "WHERE owner = ?1 AND day >= ?2 ORDER BY agent_key, provider, seq_key, day",
      "SELECT agent_key, provider, slug, label, day, count FROM memory_pattern_tally "
      "WHERE owner = ?1 AND day >= ?2 ORDER BY agent_key, slug, day, provider",
  };
  for (auto _ : state) {
    size_t bytes = 0;
    for (const char* sql : queries) {
      sqlite3_stmt* s = nullptr;
      // Preparing and finalizing happen inside the timed loop, so each iteration pays for them as
      // well as for stepping the rows.
      sqlite3_prepare_v2(db, sql, -1, &s, nullptr);
      // SQLITE_STATIC makes SQLite keep the pointers without copying. That holds here because the
      // owner is a constant and window_start lives in the workspace, which outlasts the statement.
      sqlite3_bind_text(s, 1, kOwner, -1, SQLITE_STATIC);
      sqlite3_bind_text(s, 2, w.window_start.c_str(), -1, SQLITE_STATIC);
      while (sqlite3_step(s) == SQLITE_ROW) {
        const int columns = sqlite3_column_count(s);
        // All columns but the last add their length in bytes, and the last adds its count as a
        // number. The sum means nothing by itself; it gives the reads a result that DoNotOptimize
        // keeps alive.
        for (int c = 0; c < columns - 1; ++c) bytes += sqlite3_column_bytes(s, c);
        bytes += static_cast<size_t>(sqlite3_column_int64(s, columns - 1));
      }
      sqlite3_finalize(s);
    }
    benchmark::DoNotOptimize(bytes);
  }
  sqlite3_close(db);
}
BENCHMARK(BM_BareWindowSelects)->Unit(benchmark::kMillisecond);

}  // namespace
