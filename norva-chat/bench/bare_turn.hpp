// What the turn benchmarks share: the thread's CPU clock, the scripted replies of a turn's rounds,
// the host that hands them back at once and keeps its own time apart, and the bare loop that
// every turn benchmark runs beside what it measures.
//
// A turn is `tool_rounds` rounds that each stream a text in pieces of ten bytes and ask for four
// tool calls, then a closing answer. The bare loop makes the same model calls and tool calls over
// the same host and tools, copying the transcript into each request and appending the results,
// with no events, checks or bookkeeping: the least any loop has to do for the same turn.
//
// Benchmark code only (header only; the executables link norva_chat_testing).
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "norva-chat/src/chat_loop/chat_loop.hpp"
#include "norva-chat/src/chat_loop/turn_text.hpp"
#include "norva-chat/testing/unscripted_host.hpp"
#include "norva-json/src/readers.hpp"

namespace norva::chat::bench {

// The CPU time of the calling thread: what the code under test spends itself, whatever else the
// machine runs meanwhile.
struct ThreadCpuClock {
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<ThreadCpuClock, duration>;
  static time_point now() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return time_point(duration(static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec));
  }
};

inline constexpr int kCallsPerRound = 4;
inline constexpr std::string_view kRoundText = "Checking the next four items of the file now.";
inline constexpr std::string_view kClosingText = "All four checks are done; the file is complete.";

// What every benchmark tool answers: a short text and a 400-byte content block.
inline ToolOutput bench_tool_output() {
  return ToolOutput::with_blocks("found", {inference::TextBlock{std::string(400, 'r')}});
}

// The reply of round `round` of a turn of `tool_rounds` tool rounds: the round's text and one
// call of each of the first four `tools`, or at `tool_rounds` the closing answer.
inline inference::InferenceResponse round_reply(int round, int tool_rounds,
                                                const std::vector<std::string>& tools) {
  inference::InferenceResponse reply;
  reply.model = "bench-model";
  reply.usage = {1200, 80, 1000, 0};
  if (round == tool_rounds) {
    reply.content.push_back(inference::TextBlock{std::string(kClosingText)});
    reply.stop_reason = "end_turn";
    return reply;
  }
  reply.content.push_back(inference::TextBlock{std::string(kRoundText)});
  for (int i = 0; i < kCallsPerRound; ++i) {
    inference::ToolUseBlock use;
    use.id = "toolu_" + std::to_string(round) + "_" + std::to_string(i);
    use.name = tools.at(static_cast<size_t>(i));
    use.input =
        json::parse(R"({"loan":")" + std::to_string(round) + R"(","field":"income","page":12})");
    reply.content.push_back(std::move(use));
  }
  reply.stop_reason = "tool_use";
  return reply;
}

// Hands back the replies of a turn in order (again from the first after the last), streaming
// their text in pieces of ten bytes, and keeps the time spent in its own calls (`waited`) apart
// from the time spent in the caller's relay of the pieces.
class InstantHost final : public testing::UnscriptedChatHost {
 public:
  InstantHost(int tool_rounds, const std::vector<std::string>& tools) {
    for (int r = 0; r <= tool_rounds; ++r) replies_.push_back(round_reply(r, tool_rounds, tools));
  }
  inference::InferenceResponse host_infer(const inference::CompleteRequest&,
                                          std::stop_token) override {
    return replies_.back();
  }
  inference::InferenceResponse host_infer_streaming(const inference::CompleteRequest&,
                                                    const inference::DeltaSink& on_delta,
                                                    std::stop_token) override {
    const auto start = ThreadCpuClock::now();
    const inference::InferenceResponse& reply = replies_[next_++ % replies_.size()];
    const std::string& text = std::get<inference::TextBlock>(reply.content[0]).text;
    ThreadCpuClock::duration relayed{};
    for (size_t at = 0; at < text.size(); at += 10) {
      const auto before = ThreadCpuClock::now();
      on_delta(inference::ReplyDelta{inference::ReplyDelta::Kind::Text,
                                     std::string_view(text).substr(at, 10)});
      relayed += ThreadCpuClock::now() - before;
    }
    inference::InferenceResponse out = reply;
    waited += ThreadCpuClock::now() - start - relayed;
    return out;
  }

  ThreadCpuClock::duration waited{};

 private:
  std::vector<inference::InferenceResponse> replies_;
  size_t next_ = 0;
};

// The counters of a turn benchmark, per round of `rounds_per_turn`: `own` the time of the turn
// less the time inside the host (`waited`), and `host` that time.
inline void report_per_round(benchmark::State& state, int rounds_per_turn,
                             ThreadCpuClock::duration total, ThreadCpuClock::duration waited,
                             const std::string& own, const std::string& host) {
  const double rounds = static_cast<double>(state.iterations()) * rounds_per_turn;
  state.counters[own] = std::chrono::duration<double, std::micro>(total - waited).count() / rounds;
  state.counters[host] = std::chrono::duration<double, std::micro>(waited).count() / rounds;
}

// One bare turn: the request's fixed parts and the messages before the user's.
struct BareTurn {
  std::string system;
  std::string model = "bench-model";
  int64_t max_tokens = 16384;
  std::vector<inference::InferenceMessage> history;
  std::string user_message;
};

// The bare loop over `host` until a round asks for no tool; answers the streamed text.
inline std::string run_bare_loop(InstantHost& host, const ToolRegistry& tools,
                                 const std::vector<ToolDefinition>& definitions,
                                 const ChatContext& context, const BareTurn& turn) {
  std::vector<inference::InferenceMessage> transcript = turn.history;
  transcript.push_back(text_message(inference::InferenceRole::User, turn.user_message));
  std::string reply;
  while (true) {
    inference::CompleteRequest request;
    request.model = turn.model;
    request.system = turn.system;
    request.messages = transcript;
    request.tools = definitions;
    request.max_tokens = turn.max_tokens;
    inference::InferenceResponse response = host.host_infer_streaming(
        request, [&](const inference::ReplyDelta& d) { reply.append(d.text); }, {});
    std::vector<inference::InferenceContentBlock> results;
    for (const auto& block : response.content) {
      const auto* use = std::get_if<inference::ToolUseBlock>(&block);
      if (use == nullptr) continue;
      ToolOutput output = tools.tools.at(use->name)->call(use->input, context, {});
      inference::ToolResultBlock& result =
          std::get<inference::ToolResultBlock>(results.emplace_back(inference::ToolResultBlock{}));
      result.tool_use_id = use->id;
      result.content = std::move(output.text);
    }
    transcript.push_back(inference::InferenceMessage{inference::InferenceRole::Assistant,
                                                     std::move(response.content)});
    if (results.empty()) return reply;
    transcript.push_back(
        inference::InferenceMessage{inference::InferenceRole::User, std::move(results)});
  }
}

}  // namespace norva::chat::bench
