// What a whole typed chat turn costs the service around the engine's loop.
//
// A turn of "general-assistant" in a session that holds 20 earlier turns: 10 tool rounds of four
// tool calls each and a closing answer, the model answered at once from a script (each round
// streams its text in pieces), each tool returning a 400-byte result with a content block. The
// turn runs through run_chat_turn (guard, model, tool set, prompt, transcript, user row, loop,
// records, assistant row, turn-log entry with the log switched on) against a real workspace;
// before each turn the session file is put back to its 20 turns. The time inside the scripted
// model calls is taken out; times are the thread's CPU time, so the figures hold on a busy
// machine.
//
// Peer, in the same run: a bare loop that makes the same model calls and tool calls over the
// same host and tools with the same 40 earlier messages, copying the transcript into each request
// and appending the results, with no events, checks or bookkeeping.
#include <benchmark/benchmark.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "norva-catalog-store/src/db.hpp"
#include "norva-chat-service/src/agents/tool_set.hpp"
#include "norva-chat-service/src/transcript.hpp"
#include "norva-chat-service/src/turn_runner.hpp"
#include "norva-chat/src/chat_loop/chat_loop.hpp"
#include "norva-chat/testing/unscripted_host.hpp"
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

struct Clock {
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<Clock, duration>;
  static time_point now() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return time_point(duration(static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec));
  }
};

constexpr int kToolRounds = 10;
constexpr int kCallsPerRound = 4;
constexpr int kRounds = kToolRounds + 1;
constexpr int kEarlierTurns = 20;
constexpr std::string_view kAgent = "general-assistant";
const std::string kToolText(400, 'r');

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
    return chat::ToolOutput::with_blocks("found", {inference::TextBlock{kToolText}});
  }

 private:
  std::string name_;
  chat::ToolRequirement requirement_ = chat::NoRequirement{};
};

inference::InferenceResponse round_reply(int round, const std::vector<std::string>& tools) {
  inference::InferenceResponse reply;
  reply.model = "bench-model";
  reply.usage = {1200, 80, 1000, 0};
  if (round == kToolRounds) {
    reply.content.push_back(inference::TextBlock{"All checks are done; the file is complete."});
    reply.stop_reason = "end_turn";
    return reply;
  }
  reply.content.push_back(inference::TextBlock{"Checking the next four items of the file now."});
  for (int i = 0; i < kCallsPerRound; ++i) {
    inference::ToolUseBlock use;
    use.id = "toolu_" + std::to_string(round) + "_" + std::to_string(i);
    use.name = tools[static_cast<size_t>(i)];
    use.input = json::parse(R"({"loan":")" + std::to_string(round) + R"("})");
    reply.content.push_back(std::move(use));
  }
  reply.stop_reason = "tool_use";
  return reply;
}

// Hands back the scripted replies, streaming their text in pieces of ten bytes, and keeps the
// time spent in its own calls apart from the time spent relaying.
class InstantHost final : public chat::testing::UnscriptedChatHost {
 public:
  explicit InstantHost(const std::vector<std::string>& tools) {
    for (int r = 0; r < kRounds; ++r) replies_.push_back(round_reply(r, tools));
  }
  inference::InferenceResponse host_infer_streaming(const inference::CompleteRequest&,
                                                    const inference::DeltaSink& on_delta,
                                                    std::stop_token) override {
    const auto start = Clock::now();
    const inference::InferenceResponse& reply = replies_[next_++ % kRounds];
    const std::string& text = std::get<inference::TextBlock>(reply.content[0]).text;
    Clock::duration relayed{};
    for (size_t at = 0; at < text.size(); at += 10) {
      const auto before = Clock::now();
      on_delta(inference::ReplyDelta{inference::ReplyDelta::Kind::Text,
                                     std::string_view(text).substr(at, 10)});
      relayed += Clock::now() - before;
    }
    inference::InferenceResponse out = reply;
    waited += Clock::now() - start - relayed;
    return out;
  }
  Clock::duration waited{};

 private:
  std::vector<inference::InferenceResponse> replies_;
  size_t next_ = 0;
};

struct Workspace {
  norva::testing::TempDir dir;
  std::shared_ptr<norva::sdk::NorvaKit> kit;
  std::string session_id = "0b5e4a52-7a0d-4c1f-9d43-1f7e0a6b2c11";
  std::filesystem::path session_path;
  std::filesystem::path template_path;
  std::vector<std::string> tools;  // the four tools the script calls
  std::vector<inference::InferenceMessage> earlier;

  Workspace() {
    norva::sdk::NorvaKitOptions o;
    o.config_dir = (dir.path() / "config").string();
    o.notebooks_dir = (dir.path() / "notebooks").string();
    norva::sdk::KitOpenHooks hooks;
    hooks.operator_lines = [](std::string_view) {};
    hooks.start_logging = [] {};
    kit = norva::sdk::open_norva_kit(o, hooks);
    kit->catalog().with_connection([](norva::sqlite::Connection& db) {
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
      if (tools.size() < kCallsPerRound) tools.push_back(tool->definition().name);
    }

    std::filesystem::create_directories(kit->chats_dir());
    session_path = kit->chats_dir() / (session_id + ".norvanb");
    template_path = dir.path() / "template.norvanb";
    {
      auto db = norva::notebook_file::NotebookDb::open(template_path);
      db.insert_notebook_meta({session_id, "Chat", "staging", 0, 0, 0, "2026-03-01T00:00:00.000Z",
                               "2026-03-01T00:00:00.000Z"});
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
};

Workspace& workspace() {
  static Workspace* w = new Workspace();
  return *w;
}

const std::string kQuestion = "Check every income figure of this loan file against its pay stubs.";

void BM_ServiceTurn(benchmark::State& state) {
  Workspace& w = workspace();
  if (w.tools.size() < kCallsPerRound) {
    state.SkipWithError("the agent has fewer than four tools");
    return;
  }
  std::shared_ptr<InstantHost> host;
  chat_service::TurnSeams seams;
  seams.wrap_host = [&](std::shared_ptr<chat::ChatHost>) { return host; };
  size_t event_bytes = 0;
  const chat::ChatEventSink sink = [&](chat::ChatEvent e) {
    event_bytes += chat::chat_event_to_string(e).size();
  };
  Clock::duration total{};
  Clock::duration waited{};
  for (auto _ : state) {
    state.PauseTiming();
    w.reset_session();
    host = std::make_shared<InstantHost>(w.tools);
    state.ResumeTiming();
    const auto start = Clock::now();
    chat::ChatLoopOutcome out =
        chat_service::run_chat_turn_with(seams, chat_service::TurnInput::typed(kQuestion), *w.kit,
                                         w.session_id, kAgent, sink, nullptr);
    total += Clock::now() - start;
    waited += host->waited;
    benchmark::DoNotOptimize(out);
    if (out.ledger.size() != kToolRounds * kCallsPerRound) {
      state.SkipWithError("the turn did not run every call");
    }
  }
  const double rounds = static_cast<double>(state.iterations()) * kRounds;
  state.counters["own_us_per_round"] =
      std::chrono::duration<double, std::micro>(total - waited).count() / rounds;
  state.counters["model_us_per_round"] =
      std::chrono::duration<double, std::micro>(waited).count() / rounds;
}
BENCHMARK(BM_ServiceTurn)->Unit(benchmark::kMillisecond);

// The peer: the same calls in a bare loop.
void BM_BareLoopTurn(benchmark::State& state) {
  Workspace& w = workspace();
  if (w.tools.size() < kCallsPerRound) {
    state.SkipWithError("the agent has fewer than four tools");
    return;
  }
  chat::ToolRegistry tools;
  for (const std::string& name : w.tools) tools.insert(std::make_shared<BenchTool>(name));
  const std::vector<chat::ToolDefinition> definitions = tools.tool_definitions(kAgent, true);
  Clock::duration total{};
  Clock::duration waited{};
  for (auto _ : state) {
    auto host = std::make_shared<InstantHost>(w.tools);
    chat::ChatContext context;
    context.notebook_id = w.session_id;
    context.agent_key = std::string(kAgent);
    context.host = host.get();
    std::vector<inference::InferenceMessage> transcript = w.earlier;
    transcript.push_back(chat::text_message(inference::InferenceRole::User, kQuestion));
    std::string reply;
    const auto start = Clock::now();
    for (int round = 0; round < kRounds; ++round) {
      inference::CompleteRequest request;
      request.model = "bench-model";
      request.system = std::string(4000, 's');
      request.messages = transcript;
      request.tools = definitions;
      request.max_tokens = 16384;
      inference::InferenceResponse response = host->host_infer_streaming(
          request, [&](const inference::ReplyDelta& d) { reply.append(d.text); }, {});
      std::vector<inference::InferenceContentBlock> results;
      for (const auto& block : response.content) {
        const auto* use = std::get_if<inference::ToolUseBlock>(&block);
        if (use == nullptr) continue;
        chat::ToolOutput output = tools.tools.at(use->name)->call(use->input, context, {});
        results.push_back(inference::ToolResultBlock{use->id, std::move(output.text)});
      }
      transcript.push_back(inference::InferenceMessage{inference::InferenceRole::Assistant,
                                                       std::move(response.content)});
      if (results.empty()) break;
      transcript.push_back(
          inference::InferenceMessage{inference::InferenceRole::User, std::move(results)});
    }
    total += Clock::now() - start;
    waited += host->waited;
    benchmark::DoNotOptimize(reply);
  }
  const double rounds = static_cast<double>(state.iterations()) * kRounds;
  state.counters["own_us_per_round"] =
      std::chrono::duration<double, std::micro>(total - waited).count() / rounds;
  state.counters["model_us_per_round"] =
      std::chrono::duration<double, std::micro>(waited).count() / rounds;
}
BENCHMARK(BM_BareLoopTurn)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
