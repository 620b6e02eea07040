// What a whole typed chat turn costs the service around the engine's loop.
//
// A turn of "general-assistant" in a session that holds 20 earlier turns: 10 tool rounds of four
// tool calls each and a closing answer, the model answered at once from a script (bare_turn.hpp:
// each round streams its text in pieces), each tool returning a 400-byte result with a content
// block. The turn runs through run_chat_turn (guard, model, tool set, prompt, transcript, user
// row, loop, records, assistant row, turn-log entry with the log switched on) against a real
// workspace; before each turn the session file is put back to its 20 turns, as the service left
// it (its provider remembered). The time inside the scripted model calls is taken out; times are
// the thread's CPU time, so the figures hold on a busy machine.
//
// Peers, in the same run:
// - the engine's bare loop (bare_turn.hpp) over the same host and tools with the same 40 earlier
//   messages: the least any loop does for these rounds;
// - the session file's floor: with bare SQLite calls, what storing the turn takes at the least
//   with the file's journal mode and synchronous setting as they are: open the file once, read
//   its rows, references, contents and metadata in one read transaction, write the user row in
//   one write transaction before the loop and everything the turn leaves after it (the same rows,
//   references, contents, model-call records and counters that a service turn writes, taken
//   from one: session_floor.hpp) in another, close.
// The service's own cost cannot fall below the sum of the two.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "cmake/bench_main.hpp"
#include "norva-catalog-store/src/db.hpp"
#include "norva-chat-service/bench/session_floor.hpp"
#include "norva-chat-service/src/agents/tool_set.hpp"
#include "norva-chat-service/src/transcript.hpp"
#include "norva-chat-service/src/turn_runner.hpp"
#include "norva-chat/bench/bare_turn.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-notebook-file/src/db.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace {

namespace chat = norva::chat;
namespace inference = norva::inference;
namespace json = norva::json;
namespace chat_service = norva::chat_service;
namespace notebook_file = norva::notebook_file;
using chat::bench::ThreadCpuClock;

constexpr int kToolRounds = 10;
constexpr int kRounds = kToolRounds + 1;
constexpr int kEarlierTurns = 20;
constexpr std::string_view kAgent = "general-assistant";
const std::string kQuestion = "Check every income figure of this loan file against its pay stubs.";

class BenchTool final : public chat::Tool {
 public:
  explicit BenchTool(std::string_view name) : name_(name) {}
  const chat::ToolRequirement& requirements() const override { return requirement_; }
  chat::ToolDefinition definition() const override {
    return chat::ToolDefinition{
        name_, "a benchmark tool",
        json::parse(R"({"type":"object","properties":{"loan":{"type":"string"}}})")};
  }
  chat::ToolOutput call(json::Value, const chat::ChatContext&, std::stop_token) const override {
    return chat::bench::bench_tool_output();
  }

 private:
  std::string name_;
  chat::ToolRequirement requirement_ = chat::NoRequirement{};
};

struct Workspace {
  norva::testing::TempDir dir;
  std::shared_ptr<norva::sdk::NorvaKit> kit;
  std::string session_id = "0b5e4a52-7a0d-4c1f-9d43-1f7e0a6b2c11";
  std::filesystem::path session_path;
  std::filesystem::path template_path;
  std::vector<std::string> tools;  // the four tools the script calls
  std::vector<inference::InferenceMessage> earlier;
  // What one service turn wrote, for the floor to write again.
  std::optional<norva::bench::FloorPlan> written;

  Workspace() {
    norva::sdk::NorvaKitOptions o;
    o.config_dir = (dir.path() / "config").string();
    o.notebooks_dir = (dir.path() / "notebooks").string();
    norva::sdk::KitOpenHooks hooks;
    hooks.operator_lines = [](std::string_view) {};
    hooks.start_logging = [] {};
    kit = norva::sdk::open_norva_kit(o, hooks);
    kit->catalog().file().with_connection([](norva::sqlite::Connection& db) {
      db.execute(
          "INSERT INTO agents (agent_id, agent_key, label, system_prompt, updated_at) VALUES "
          "('g', 'general-assistant', 'General', ?1, 't')",
          std::string(4000, 's'));
    });
    kit->runtime_state().upsert_runtime_state_value("interactionLog", "on",
                                                    "2026-01-02T03:04:05.006Z");
    const chat_service::KitToolSource standard = chat_service::kit_tool_source(*kit);
    chat_service::set_kit_tool_source(
        *kit, {[](std::string_view name, chat::ToolVariant) -> chat::ToolHandle {
                 return std::make_shared<BenchTool>(name);
               },
               standard.probe});
    for (const chat::ToolHandle& tool :
         chat_service::probe_tool_registry(*kit).tools_by_name(kAgent)) {
      if (tools.size() < chat::bench::kCallsPerRound) tools.push_back(tool->definition().name);
    }

    std::filesystem::create_directories(kit->chats_dir());
    session_path = kit->chats_dir() / (session_id + ".norvanb");
    template_path = dir.path() / "template.norvanb";
    {
      auto db = notebook_file::NotebookDb::open(template_path, norva::platform::default_env());
      db.insert_notebook_meta({session_id, "Chat", "staging", 0, 0, 0, "2026-03-01T00:00:00.000Z",
                               "2026-03-01T00:00:00.000Z"});
      // The provider the earlier turns ran on (none bound: "default").
      db.update_notebook_meta_metadata({{std::string(chat_service::kVendorKey), "default"}},
                                       "2026-03-01T00:00:00.000Z");
      for (int turn = 0; turn < kEarlierTurns; ++turn) {
        const std::string question = "Question " + std::to_string(turn) + " about the file?";
        const std::string answer = "Answer " + std::to_string(turn) + ": " + std::string(300, 'a');
        chat_service::append_row(db, session_id, "user", question, 2 * turn, std::nullopt,
                                 std::nullopt, norva::platform::default_env());
        chat_service::append_row(db, session_id, "assistant", answer, 2 * turn + 1,
                                 chat_service::RowUsage{1200, 80, 1000, 0}, std::nullopt,
                                 norva::platform::default_env());
        earlier.push_back(chat::text_message(inference::InferenceRole::User, question));
        earlier.push_back(chat::text_message(inference::InferenceRole::Assistant, answer));
      }
    }
  }

  void reset_session() {
    std::filesystem::copy_file(template_path, session_path,
                               std::filesystem::copy_options::overwrite_existing);
  }

  // One service turn, and what it wrote.
  void take_written_rows(const chat_service::TurnSeams& seams) {
    reset_session();
    chat_service::run_chat_turn_with(
        seams, chat_service::TurnInput::typed(kQuestion), *kit, session_id, kAgent,
        [](chat::ChatEvent) {}, nullptr);
    const std::filesystem::path done = dir.path() / "done.norvanb";
    std::filesystem::copy_file(session_path, done,
                               std::filesystem::copy_options::overwrite_existing);
    written = norva::bench::prepare_floor(template_path.string(), done.string(), session_id);
  }
};

// The workspace lives as long as the process (its kit is never closed); its folder is removed
// once the benchmarks are done.
Workspace* the_workspace = nullptr;

Workspace& workspace() {
  if (the_workspace == nullptr) the_workspace = new Workspace();
  return *the_workspace;
}

void report(benchmark::State& state, ThreadCpuClock::duration total,
            ThreadCpuClock::duration waited) {
  chat::bench::report_per_round(state, kRounds, total, waited, "own_us_per_round",
                                "model_us_per_round");
}

void BM_ServiceTurn(benchmark::State& state) {
  Workspace& w = workspace();
  if (w.tools.size() < chat::bench::kCallsPerRound) {
    state.SkipWithError("the agent has fewer than four tools");
    return;
  }
  std::shared_ptr<chat::bench::InstantHost> host;
  chat_service::TurnSeams seams;
  seams.wrap_host = [&](std::shared_ptr<chat::ChatHost>) { return host; };
  size_t event_bytes = 0;
  const chat::ChatEventSink sink = [&](chat::ChatEvent e) {
    event_bytes += chat::chat_event_to_string(e).size();
  };
  ThreadCpuClock::duration total{};
  ThreadCpuClock::duration waited{};
  for (auto _ : state) {
    state.PauseTiming();
    w.reset_session();
    host = std::make_shared<chat::bench::InstantHost>(kToolRounds, w.tools);
    state.ResumeTiming();
    const auto start = ThreadCpuClock::now();
    chat::ChatLoopOutcome out =
        chat_service::run_chat_turn_with(seams, chat_service::TurnInput::typed(kQuestion), *w.kit,
                                         w.session_id, kAgent, sink, nullptr);
    total += ThreadCpuClock::now() - start;
    waited += host->waited;
    benchmark::DoNotOptimize(out);
    if (out.ledger.size() != kToolRounds * chat::bench::kCallsPerRound) {
      state.SkipWithError("the turn did not run every call");
    }
  }
  report(state, total, waited);
}
BENCHMARK(BM_ServiceTurn)->Unit(benchmark::kMillisecond);

// The engine's bare loop over the same rounds.
void BM_BareLoopTurn(benchmark::State& state) {
  Workspace& w = workspace();
  if (w.tools.size() < chat::bench::kCallsPerRound) {
    state.SkipWithError("the agent has fewer than four tools");
    return;
  }
  chat::ToolRegistry tools;
  for (const std::string& name : w.tools) tools.insert(std::make_shared<BenchTool>(name));
  const std::vector<chat::ToolDefinition> definitions = tools.tool_definitions(kAgent, true);
  chat::bench::BareTurn turn;
  turn.system = std::string(4000, 's');
  turn.history = w.earlier;
  turn.user_message = kQuestion;
  ThreadCpuClock::duration total{};
  ThreadCpuClock::duration waited{};
  for (auto _ : state) {
    chat::bench::InstantHost host(kToolRounds, w.tools);
    chat::ChatContext context;
    context.notebook_id = w.session_id;
    context.agent_key = std::string(kAgent);
    context.host = &host;
    const auto start = ThreadCpuClock::now();
    std::string reply = chat::bench::run_bare_loop(host, tools, definitions, context, turn);
    total += ThreadCpuClock::now() - start;
    waited += host.waited;
    benchmark::DoNotOptimize(reply);
  }
  report(state, total, waited);
}
BENCHMARK(BM_BareLoopTurn)->Unit(benchmark::kMillisecond);

// ---- the session file's floor, in bare SQLite calls

using norva::bench::Db;

void BM_SessionFloor(benchmark::State& state) {
  Workspace& w = workspace();
  if (!w.written) {
    auto host = std::make_shared<chat::bench::InstantHost>(kToolRounds, w.tools);
    chat_service::TurnSeams seams;
    seams.wrap_host = [&](std::shared_ptr<chat::ChatHost>) { return host; };
    w.take_written_rows(seams);
  }
  ThreadCpuClock::duration total{};
  // Where the time goes: opening and reading, the user row's write, the last write.
  std::array<ThreadCpuClock::duration, 3> parts{};
  for (auto _ : state) {
    state.PauseTiming();
    w.reset_session();
    state.ResumeTiming();
    const auto start = ThreadCpuClock::now();
    {
      const Db db(w.session_path.string());
      benchmark::DoNotOptimize(norva::bench::read_session(db, w.session_id));
      const auto read = ThreadCpuClock::now();
      norva::bench::write_artifacts(db, *w.written, w.written->user_side, false);
      const auto user_row = ThreadCpuClock::now();
      norva::bench::write_artifacts(db, *w.written, w.written->after_loop, true);
      const auto after_loop = ThreadCpuClock::now();
      parts[0] += read - start;
      parts[1] += user_row - read;
      parts[2] += after_loop - user_row;
    }
    total += ThreadCpuClock::now() - start;
  }
  report(state, total, {});
  const auto per_turn = [&](ThreadCpuClock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count() /
           static_cast<double>(state.iterations());
  };
  state.counters["open_read_us"] = per_turn(parts[0]);
  state.counters["user_row_us"] = per_turn(parts[1]);
  state.counters["after_loop_us"] = per_turn(parts[2]);
  state.counters["rows_written"] =
      static_cast<double>(w.written->user_side.size() + w.written->after_loop.size());
  state.counters["calls_written"] = static_cast<double>(w.written->calls.size());
}
BENCHMARK(BM_SessionFloor)->Unit(benchmark::kMillisecond);

const bool kRunSetUp = norva::bench::add_run_setup({.after_run = [] {
  if (the_workspace != nullptr) std::filesystem::remove_all(the_workspace->dir.path());
}});

}  // namespace
