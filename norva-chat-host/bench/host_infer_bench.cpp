// One model call through the host object (which builds a registry from the kit's settings for
// every call) beside the same request through one registry built beforehand, both against a
// local fake provider that answers at once, in the same run. The difference is the host's
// per-call set-up.
#include <benchmark/benchmark.h>

#include <string>

#include "norva-catalog-store/src/db.hpp"
#include "norva-chat-host/src/kit_chat_host.hpp"
#include "norva-inference-service/src/service.hpp"
#include "norva-inference/testing/fake_provider.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace {

using namespace norva;

constexpr std::string_view kNow = "2026-01-02T03:04:05.006Z";

// A workspace whose Anthropic key and policy point at the fake, which answers every call.
struct Workspace {
  Workspace() {
    sdk::NorvaKitOptions o;
    o.config_dir = (dir.path() / "config").string();
    o.notebooks_dir = (dir.path() / "notebooks").string();
    o.disable_notebook_index = true;
    o.disable_context_store = true;
    sdk::KitOpenHooks hooks;
    hooks.operator_lines = [](std::string_view) {};
    hooks.start_logging = [] {};
    kit = sdk::open_norva_kit(o, hooks);
    kit->runtime_state().upsert_runtime_state_value("anthropic_api_key", "sk-ant-123456789", kNow);
    const std::string policy =
        R"({"providers":{"anthropic":{"baseURL":")" + server.base_url() + R"(/v1"}}})";
    kit->catalog().file().with_connection([&](sqlite::Connection& db) {
      db.execute(
          "INSERT INTO settings (key, value, updated_at, updated_by) VALUES ('inference_policy', "
          "?1, ?2, 'hq')",
          policy, kNow);
    });
    server.set_default(inference::testing::json_reply(
        200,
        R"({"model":"served","content":[{"type":"text","text":"Hello"}],"stop_reason":"end_turn","usage":{"input_tokens":3,"output_tokens":1}})"));
    request.model = "m";
    request.max_tokens = 16;
    request.messages.push_back({inference::InferenceRole::User, std::string("hello")});
  }

  norva::testing::TempDir dir;
  inference::testing::FakeProviderServer server;
  std::shared_ptr<sdk::NorvaKit> kit;
  inference::CompleteRequest request;
};

Workspace& workspace() {
  static auto* const w = new Workspace();
  return *w;
}

void HostInfer(benchmark::State& state) {
  Workspace& w = workspace();
  chat_host::KitChatHost host(w.kit, nullptr, nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(host.host_infer(w.request, {}));
}

void PrebuiltRegistryComplete(benchmark::State& state) {
  Workspace& w = workspace();
  inference_service::InferenceService service =
      inference_service::InferenceService::for_kit(*w.kit);
  const inference::InferenceRegistry registry = service.registry();
  for (auto _ : state) benchmark::DoNotOptimize(registry.complete(w.request));
}

}  // namespace

BENCHMARK(PrebuiltRegistryComplete)->UseRealTime();
BENCHMARK(HostInfer)->UseRealTime();
