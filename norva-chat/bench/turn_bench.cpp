// What one round of the chat loop costs the engine itself.
//
// A scripted turn of 50 tool rounds (four tool calls each, 200 calls in all, one of the four
// tools under the repeated-call check) and a closing answer, against a model host that answers
// at once: each round streams its text in pieces and asks for four tools, each tool returns a
// 400-byte result with a content block. The time spent inside the host (the "waiting", which
// here is only the host handing back its prepared reply) is measured and taken out; the events
// are turned into their JSON texts as the chat service does. Times are the thread's CPU time, so
// the figures hold on a busy machine.
//
// Peer, in the same run: the bare loop of bare_turn.hpp over the same host and tools. The ratio
// of the two per-round figures is what the engine's safety and reporting cost on top of that
// minimum.
#include <benchmark/benchmark.h>

#include <chrono>

#include "norva-chat/bench/bare_turn.hpp"
#include "norva-chat/testing/scripted_host.hpp"

namespace norva::chat {
namespace {

using bench::ThreadCpuClock;

constexpr int kToolRounds = 50;
constexpr int kRounds = kToolRounds + 1;  // and the closing answer

const std::vector<std::string> kTools = {"tool_0", "tool_1", "tool_2", "tool_3"};

ToolRegistry bench_tools() {
  ToolRegistry registry;
  for (const std::string& name : kTools) {
    auto tool = testing::stub_tool(name);
    tool->repeat = name == kTools.front();
    tool->run = [](const json::Value&, std::stop_token) { return bench::bench_tool_output(); };
    registry.insert(tool);
  }
  return registry;
}

ChatTurnInput bench_input() {
  ChatTurnInput input;
  input.system_prompt = std::string(4000, 's');
  input.model = "bench-model";
  input.user_message = "Check every income figure of this loan file against its pay stubs.";
  input.max_tokens = 16384;
  return input;
}

// Turn 1 of a typed chat.
ChatContext bench_context(const std::shared_ptr<bench::InstantHost>& host) {
  ChatContext context;
  context.turn = 1;
  context.notebook_id = "nb-bench";
  context.agent_key = "general-assistant";
  context.host = host.get();
  context.shared_host = host;
  context.typed_chat = true;
  return context;
}

void report(benchmark::State& state, ThreadCpuClock::duration total,
            ThreadCpuClock::duration waited) {
  bench::report_per_round(state, kRounds, total, waited, "engine_us_per_round",
                          "host_us_per_round");
}

void BM_ChatLoopTurn(benchmark::State& state) {
  ChatLoop loop = new_chat_loop(bench_tools(), norva::platform::default_env());
  loop.tool_round_budget = kToolRounds;
  auto host = std::make_shared<bench::InstantHost>(kToolRounds, kTools);
  const ChatContext context = bench_context(host);
  size_t event_bytes = 0;
  const ChatEventSink sink = [&](ChatEvent e) { event_bytes += chat_event_to_string(e).size(); };
  ThreadCpuClock::duration total{};
  for (auto _ : state) {
    RepeatRegistry repeats;
    loop.repeats = &repeats;
    TimedText thinking;
    const auto start = ThreadCpuClock::now();
    ChatLoopOutcome out = run_chat_loop(loop, context, bench_input(), sink, thinking);
    total += ThreadCpuClock::now() - start;
    benchmark::DoNotOptimize(out);
    if (out.ledger.size() != kToolRounds * bench::kCallsPerRound)
      state.SkipWithError("the turn did not run every call");
  }
  report(state, total, host->waited);
  state.counters["event_bytes_per_turn"] =
      static_cast<double>(event_bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ChatLoopTurn)->Unit(benchmark::kMillisecond);

// The peer: the same calls in the bare loop.
void BM_BareLoopTurn(benchmark::State& state) {
  const ToolRegistry tools = bench_tools();
  auto host = std::make_shared<bench::InstantHost>(kToolRounds, kTools);
  const ChatContext context = bench_context(host);
  const std::vector<ToolDefinition> definitions = tools.tool_definitions("general-assistant", true);
  const ChatTurnInput input = bench_input();
  bench::BareTurn turn;
  turn.system = input.system_prompt;
  turn.model = input.model;
  turn.max_tokens = static_cast<int64_t>(input.max_tokens);
  turn.user_message = input.user_message;
  ThreadCpuClock::duration total{};
  for (auto _ : state) {
    const auto start = ThreadCpuClock::now();
    std::string reply = bench::run_bare_loop(*host, tools, definitions, context, turn);
    total += ThreadCpuClock::now() - start;
    benchmark::DoNotOptimize(reply);
  }
  report(state, total, host->waited);
}
BENCHMARK(BM_BareLoopTurn)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norva::chat
