// A kit on a fresh temporary workspace whose model provider is the fake provider server, with
// notebooks made through the notebook registry, the warning lines of the log, and the replies the
// fake answers with.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "norva-catalog-store/src/db.hpp"
#include "norva-chat-host/src/kit_host_factory.hpp"
#include "norva-inference/src/registry.hpp"
#include "norva-inference/testing/fake_provider.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-notebooks/src/handles.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/logging.hpp"
#include "norva-sdk/tests/log_capture.hpp"
#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::chat_host::testing {

using inference::testing::FakeProviderServer;
using inference::testing::sse_data;

using sdk::testing::log_file;
using sdk::testing::log_offset;
using sdk::testing::log_since;

// An Anthropic one-shot reply of `text`, and a stream of it, with input 3 and output 9 tokens.
inline std::string anthropic_reply(std::string_view text, std::string_view model = "served") {
  return R"({"model":")" + std::string(model) + R"(","content":[{"type":"text","text":)" +
         json::to_string(json::Value(text)) +
         R"(}],"stop_reason":"end_turn","usage":{"input_tokens":3,"output_tokens":9}})";
}
inline inference::testing::FakeReply anthropic_stream(std::string_view text) {
  return inference::testing::sse_reply(
      {sse_data(
           R"({"type":"message_start","message":{"model":"served","usage":{"input_tokens":3}}})"),
       sse_data(
           R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"),
       sse_data(R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":)" +
                json::to_string(json::Value(text)) + "}}"),
       sse_data(
           R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":9}})"),
       sse_data(R"({"type":"message_stop"})")});
}

inline constexpr std::string_view kSettingsTime = "2026-01-02T03:04:05.006Z";

inline void set_runtime_value(sdk::NorvaKit& kit, std::string_view key, std::string_view value) {
  kit.runtime_state().upsert_runtime_state_value(key, value, kSettingsTime);
}
inline void set_inference_policy(sdk::NorvaKit& kit, const std::string& policy) {
  kit.catalog().file().with_connection([&](sqlite::Connection& db) {
    db.execute(
        "INSERT OR REPLACE INTO settings (key, value, updated_at, updated_by) VALUES "
        "('inference_policy', ?1, ?2, 'hq')",
        policy, kSettingsTime);
  });
}
// Anthropic with a key, at `base_url` (the policy's base URL).
inline void anthropic_at(sdk::NorvaKit& kit, const std::string& base_url) {
  set_runtime_value(kit, "anthropic_api_key", "sk-ant-123456789");
  set_inference_policy(kit, R"({"providers":{"anthropic":{"baseURL":")" + base_url + R"(/v1"}}})");
}

class ModelHostTest : public ::testing::Test {
 protected:
  void SetUp() override { (void)log_file(); }

  void anthropic_at_fake() { anthropic_at(*kit, server.base_url()); }
  void set_state(std::string_view key, std::string_view value) {
    set_runtime_value(*kit, key, value);
  }
  void set_policy(const std::string& policy) { set_inference_policy(*kit, policy); }
  std::string new_notebook(std::string_view name) {
    return notebooks::notebooks_registry(*kit).create_notebook(name, std::nullopt).id;
  }
  std::shared_ptr<chat::ChatHost> host(
      std::shared_ptr<inference::UsageMeter> meter = nullptr,
      std::shared_ptr<const chat::ConversationScope> scope = nullptr) {
    return make_kit_host(kit, std::move(meter), std::move(scope));
  }
  static std::vector<json::Value> bodies(const FakeProviderServer& server) {
    std::vector<json::Value> out;
    for (const auto& r : server.requests()) out.push_back(json::parse(r.body));
    return out;
  }

  norva::testing::TempDir tmp;
  std::shared_ptr<sdk::NorvaKit> kit = [this] {
    sdk::NorvaKitOptions o;
    o.config_dir = (tmp.path() / "app").string();
    o.notebooks_dir = (tmp.path() / "notebooks").string();
    o.disable_context_store = true;
    sdk::KitOpenHooks hooks;
    hooks.operator_lines = [](std::string_view) {};
    hooks.start_logging = [] {};
    return sdk::open_norva_kit(o, hooks);
  }();
  FakeProviderServer server;
};

}  // namespace norva::chat_host::testing
