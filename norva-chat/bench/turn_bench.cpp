// What one round of the chat loop costs the engine itself.
//
// A scripted turn of 50 tool rounds (four tool calls each, 200 calls in all, one of the four
// tools under the repeated-call check) and a closing answer, against a model host that answers
// at once: each round streams five text pieces and asks for four tools, each tool returns a
// 400-byte result with a content block. The time spent inside the host (the "waiting", which
// here is only the host handing back its prepared reply) is measured and taken out; the events
// are turned into their JSON texts as the chat service does. Times are the thread's CPU time, so
// the figures hold on a busy machine.
//
// Peer, in the same run: a bare loop that makes the same model calls and tool calls over the
// same host and tools, copying the transcript into each request and appending the results,
// with no events, checks or bookkeeping. The ratio of the two per-round figures is what the
// engine's safety and reporting cost on top of that minimum.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>

#include "norva-chat/src/chat_loop/chat_loop.hpp"
#include "norva-chat/testing/scripted_host.hpp"
#include "norva-json/src/readers.hpp"

namespace norva::chat {
namespace {

// The CPU time of the calling thread: what the engine itself spends, whatever else the machine
// runs meanwhile.
struct Clock {
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<Clock, duration>;
  static time_point now() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return time_point(duration(static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec));
  }
};
using inference::CompleteRequest;
using inference::InferenceResponse;
using inference::ReplyDelta;

constexpr int kToolRounds = 50;
constexpr int kCallsPerRound = 4;
constexpr int kRounds = kToolRounds + 1;  // and the closing answer

const std::string kToolText(400, 'r');

InferenceResponse round_reply(int round) {
  InferenceResponse reply;
  reply.model = "bench-model";
  reply.usage = {1200, 80, 1000, 0};
  if (round == kToolRounds) {
    reply.content.push_back(
        inference::TextBlock{"All four checks are done; the file is complete."});
    reply.stop_reason = "end_turn";
    return reply;
  }
  reply.content.push_back(inference::TextBlock{"Checking the next four items of the file now."});
  for (int i = 0; i < kCallsPerRound; ++i) {
    inference::ToolUseBlock use;
    use.id = "toolu_" + std::to_string(round) + "_" + std::to_string(i);
    use.name = "tool_" + std::to_string(i);
    use.input =
        json::parse(R"({"loan":")" + std::to_string(round) + R"(","field":"income","page":12})");
    reply.content.push_back(std::move(use));
  }
  reply.stop_reason = "tool_use";
  return reply;
}

// Hands back prepared replies, streaming their text in five pieces, and keeps the time spent in
// its own calls apart from the time spent in the loop's relay.
class InstantHost final : public testing::UnscriptedChatHost {
 public:
  InstantHost() {
    for (int r = 0; r < kRounds; ++r) replies_.push_back(round_reply(r));
  }
  InferenceResponse host_infer(const CompleteRequest&, std::stop_token) override {
    return replies_.back();
  }
  InferenceResponse host_infer_streaming(const CompleteRequest&,
                                         const inference::DeltaSink& on_delta,
                                         std::stop_token) override {
    const auto start = Clock::now();
    const InferenceResponse& reply = replies_[next_++ % kRounds];
    const std::string& text = std::get<inference::TextBlock>(reply.content[0]).text;
    Clock::duration relayed{};
    for (size_t at = 0; at < text.size(); at += 10) {
      const auto before = Clock::now();
      on_delta(ReplyDelta{ReplyDelta::Kind::Text, std::string_view(text).substr(at, 10)});
      relayed += Clock::now() - before;
    }
    InferenceResponse out = reply;
    waited += Clock::now() - start - relayed;
    return out;
  }
  Clock::duration waited{};

 private:
  std::vector<InferenceResponse> replies_;
  size_t next_ = 0;
};

ToolRegistry bench_tools() {
  ToolRegistry registry;
  for (int i = 0; i < kCallsPerRound; ++i) {
    auto tool = testing::stub_tool("tool_" + std::to_string(i));
    tool->repeat = i == 0;
    tool->run = [](const json::Value&, std::stop_token) {
      return ToolOutput::with_blocks("found", {inference::TextBlock{kToolText}});
    };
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
ChatContext bench_context(const std::shared_ptr<InstantHost>& host) {
  ChatContext context;
  context.turn = 1;
  context.notebook_id = "nb-bench";
  context.agent_key = "general-assistant";
  context.host = host.get();
  context.shared_host = host;
  context.typed_chat = true;
  return context;
}

void BM_ChatLoopTurn(benchmark::State& state) {
  ChatLoop loop = new_chat_loop(bench_tools(), norva::platform::default_env());
  loop.tool_round_budget = kToolRounds;
  auto host = std::make_shared<InstantHost>();
  const ChatContext context = bench_context(host);
  size_t event_bytes = 0;
  const ChatEventSink sink = [&](ChatEvent e) { event_bytes += chat_event_to_string(e).size(); };
  Clock::duration total{};
  for (auto _ : state) {
    RepeatRegistry repeats;
    loop.repeats = &repeats;
    TimedText thinking;
    const auto start = Clock::now();
    ChatLoopOutcome out = run_chat_loop(loop, context, bench_input(), sink, thinking);
    total += Clock::now() - start;
    benchmark::DoNotOptimize(out);
    if (out.ledger.size() != kToolRounds * kCallsPerRound)
      state.SkipWithError("the turn did not run every call");
  }
  const double rounds = static_cast<double>(state.iterations()) * kRounds;
  state.counters["engine_us_per_round"] =
      std::chrono::duration<double, std::micro>(total - host->waited).count() / rounds;
  state.counters["host_us_per_round"] =
      std::chrono::duration<double, std::micro>(host->waited).count() / rounds;
  state.counters["event_bytes_per_turn"] =
      static_cast<double>(event_bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ChatLoopTurn)->Unit(benchmark::kMillisecond);

// The peer: the same calls in a bare loop.
void BM_BareLoopTurn(benchmark::State& state) {
  const ToolRegistry tools = bench_tools();
  auto host = std::make_shared<InstantHost>();
  const ChatContext context = bench_context(host);
  const std::vector<ToolDefinition> definitions = tools.tool_definitions("general-assistant", true);
  Clock::duration total{};
  for (auto _ : state) {
    const ChatTurnInput input = bench_input();
    std::vector<inference::InferenceMessage> transcript = {
        text_message(inference::InferenceRole::User, input.user_message)};
    std::string reply;
    const auto start = Clock::now();
    for (int round = 0; round < kRounds; ++round) {
      CompleteRequest request;
      request.model = input.model;
      request.system = input.system_prompt;
      request.messages = transcript;
      request.tools = definitions;
      request.max_tokens = static_cast<int64_t>(input.max_tokens);
      InferenceResponse response = host->host_infer_streaming(
          request, [&](const ReplyDelta& d) { reply.append(d.text); }, {});
      std::vector<inference::InferenceContentBlock> results;
      for (const auto& block : response.content) {
        const auto* use = std::get_if<inference::ToolUseBlock>(&block);
        if (!use) continue;
        ToolOutput output = tools.tools.at(use->name)->call(use->input, context, {});
        results.push_back(inference::ToolResultBlock{use->id, std::move(output.text)});
      }
      transcript.push_back(inference::InferenceMessage{inference::InferenceRole::Assistant,
                                                       std::move(response.content)});
      if (results.empty()) break;
      transcript.push_back(
          inference::InferenceMessage{inference::InferenceRole::User, std::move(results)});
    }
    total += Clock::now() - start;
    benchmark::DoNotOptimize(reply);
  }
  const double rounds = static_cast<double>(state.iterations()) * kRounds;
  state.counters["engine_us_per_round"] =
      std::chrono::duration<double, std::micro>(total - host->waited).count() / rounds;
  state.counters["host_us_per_round"] =
      std::chrono::duration<double, std::micro>(host->waited).count() / rounds;
}
BENCHMARK(BM_BareLoopTurn)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norva::chat

BENCHMARK_MAIN();
