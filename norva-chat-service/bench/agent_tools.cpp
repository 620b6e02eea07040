// chat.toolsForAgent for "general-assistant" through the chat family's handler — the agent
// resolved, the kit's standard tools built with the credential probe (against a kit with no
// stored credentials: every gated entry reads Connected Systems and the environment), the chip
// overlay read and the assistant's tools merged, the names written — beside the engine's
// standard configuration alone (default_turn_config), on the same tools in the same run.
//
// Each benchmark of one call runs on its own; BM_ToolsForAgentBesideDefaultTurnConfig makes the
// two calls in turn, each timed on its own, and its `ratio` is the figure to quote on a busy
// machine.
//
// Every standard tool name is a small tool; one in four needs a credential set of two entries,
// both Connected Systems fields (a plain one and a sealed one), as the real gated tools name.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "norva-chat-service/src/agents/tool_set.hpp"
#include "norva-chat-service/src/family.hpp"
#include "norva-chat/src/chat_loop/chat_loop.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace {

namespace chat = norva::chat;

class BenchTool final : public chat::Tool {
 public:
  BenchTool(std::string_view name, chat::ToolRequirement requirement)
      : name_(name), requirement_(std::move(requirement)) {}
  const chat::ToolRequirement& requirements() const override { return requirement_; }
  chat::ToolDefinition definition() const override {
    return chat::ToolDefinition{name_, "a benchmark tool",
                                norva::json::parse(R"({"type":"object","properties":{}})")};
  }
  chat::ToolOutput call(norva::json::Value, const chat::ChatContext&,
                        std::stop_token) const override {
    return chat::ToolOutput::plain("ok");
  }

 private:
  std::string name_;
  chat::ToolRequirement requirement_;
};

chat::ToolMaker bench_maker() {
  auto count = std::make_shared<int>(0);
  return [count](std::string_view name, chat::ToolVariant) -> chat::ToolHandle {
    chat::ToolRequirement requirement = chat::NoRequirement{};
    if ((*count)++ % 4 == 3) {
      requirement = chat::CredentialsRequirement{
          {{chat::CredentialKey{"dci_base_url", "NORVA_BENCH_UNSET_A"},
            chat::CredentialKey{"dci_api_key", "NORVA_BENCH_UNSET_B"}}}};
    }
    return std::make_shared<BenchTool>(name, std::move(requirement));
  };
}

struct Workspace {
  norva::testing::TempDir dir;
  std::shared_ptr<norva::sdk::NorvaKit> kit;
  chat::ToolMaker maker = bench_maker();

  Workspace() {
    norva::sdk::NorvaKitOptions o;
    o.config_dir = (dir.path() / "config").string();
    o.notebooks_dir = (dir.path() / "notebooks").string();
    norva::sdk::KitOpenHooks hooks;
    hooks.operator_lines = [](std::string_view) {};
    hooks.start_logging = [] {};
    kit = norva::sdk::open_norva_kit(o, hooks);
    // The workstation's own probe, over this kit's empty Connected Systems.
    const norva::chat_service::KitToolSource standard = norva::chat_service::kit_tool_source(*kit);
    norva::chat_service::set_kit_tool_source(*kit, {maker, standard.probe});
    // A workstation's folders were made long before a turn; the notebook listing trusts its
    // memory of a folder only once the folder's last change lies a little in the past. One
    // call first, so the files a first listing makes are there before the folders are aged.
    norva::dispatch::Call warm{*kit, "chat.toolsForAgent", R"({"agentKey":"general-assistant"})"};
    norva::chat_service::dispatch_chat_turns(warm);
    const auto hour_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path()))
      if (entry.is_directory()) std::filesystem::last_write_time(entry.path(), hour_ago);
    std::filesystem::last_write_time(dir.path(), hour_ago);
  }
};

std::chrono::nanoseconds cpu_now() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

Workspace& workspace() {
  static Workspace* w = new Workspace();
  return *w;
}

void BM_ToolsForAgent(benchmark::State& state) {
  Workspace& w = workspace();
  const std::string params = R"({"agentKey":"general-assistant"})";
  for (auto _ : state) {
    norva::dispatch::Call call{*w.kit, "chat.toolsForAgent", params};
    std::string reply = norva::chat_service::dispatch_chat_turns(call);
    benchmark::DoNotOptimize(reply);
  }
}
BENCHMARK(BM_ToolsForAgent);

// The probed standard registry alone: the part of the first that reads credentials.
void BM_ProbeToolRegistry(benchmark::State& state) {
  Workspace& w = workspace();
  for (auto _ : state) {
    chat::ToolRegistry registry = norva::chat_service::probe_tool_registry(*w.kit);
    benchmark::DoNotOptimize(registry);
  }
}
BENCHMARK(BM_ProbeToolRegistry);

// The two side by side, call for call: each iteration makes one chat.toolsForAgent call and
// builds one standard configuration, timing each on the thread's CPU clock, so that a change of
// load on the machine falls on both alike. `ratio` is the first's time over the second's.
void BM_ToolsForAgentBesideDefaultTurnConfig(benchmark::State& state) {
  Workspace& w = workspace();
  const std::string params = R"({"agentKey":"general-assistant"})";
  std::chrono::nanoseconds tools{};
  std::chrono::nanoseconds peer{};
  for (auto _ : state) {
    const auto start = cpu_now();
    {
      norva::dispatch::Call call{*w.kit, "chat.toolsForAgent", params};
      std::string reply = norva::chat_service::dispatch_chat_turns(call);
      benchmark::DoNotOptimize(reply);
    }
    const auto middle = cpu_now();
    {
      chat::ToolRegistry registry = chat::default_turn_config(w.maker);
      benchmark::DoNotOptimize(registry);
    }
    const auto end = cpu_now();
    tools += middle - start;
    peer += end - middle;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["tools_us"] = std::chrono::duration<double, std::micro>(tools).count() / n;
  state.counters["peer_us"] = std::chrono::duration<double, std::micro>(peer).count() / n;
  state.counters["ratio"] =
      static_cast<double>(tools.count()) / static_cast<double>(std::max<int64_t>(1, peer.count()));
}
BENCHMARK(BM_ToolsForAgentBesideDefaultTurnConfig);

void BM_DefaultTurnConfig(benchmark::State& state) {
  Workspace& w = workspace();
  for (auto _ : state) {
    chat::ToolRegistry registry = chat::default_turn_config(w.maker);
    benchmark::DoNotOptimize(registry);
  }
}
BENCHMARK(BM_DefaultTurnConfig);

}  // namespace
