// A kit on a temporary workspace for the intake tests, with its Anthropic lane at a fake server.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "norva-catalog-store/src/db.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::intake::testing {

inline constexpr std::string_view kSettingTime = "2026-01-02T03:04:05.006Z";

inline std::shared_ptr<sdk::NorvaKit> open_intake_kit(
    const std::filesystem::path& root, std::shared_ptr<platform::Env> env = nullptr) {
  sdk::NorvaKitOptions o;
  o.config_dir = (root / "config").string();
  o.notebooks_dir = (root / "notebooks").string();
  o.disable_context_store = true;
  sdk::KitOpenHooks hooks;
  hooks.operator_lines = [](std::string_view) {};
  hooks.start_logging = [] {};
  hooks.env = std::move(env);
  return sdk::open_norva_kit(o, hooks);
}

// A reply of the Anthropic messages interface holding one text block; `usage` is its usage
// member's JSON, or empty for none.
inline std::string anthropic_reply(
    std::string_view text, std::string_view usage = R"({"input_tokens":30,"output_tokens":9})") {
  std::string out = R"({"model":"claude-haiku-4-5-20251001","content":[{"type":"text","text":)" +
                    json::to_string(json::Value(text)) + R"(}],"stop_reason":"end_turn")";
  if (!usage.empty()) out += R"(,"usage":)" + std::string(usage);
  return out + "}";
}

class IntakeKitTest : public ::testing::Test {
 protected:
  void set_setting(std::string_view key, std::optional<std::string_view> value) {
    kit->runtime_state().upsert_runtime_state_value(key, value, kSettingTime);
  }
  void use_fake_anthropic(std::string_view base_url) {
    set_setting("anthropic_api_key", "sk-ant-123456789");
    kit->catalog().file().with_connection([&](sqlite::Connection& db) {
      db.execute(
          "INSERT OR REPLACE INTO settings (key, value, updated_at, updated_by) VALUES "
          "('inference_policy', ?1, ?2, 'hq')",
          R"({"providers":{"anthropic":{"baseURL":")" + std::string(base_url) + R"(/v1"}}})",
          kSettingTime);
    });
  }

  norva::testing::TempDir dir;
  std::shared_ptr<sdk::NorvaKit> kit = open_intake_kit(dir.path());
};

}  // namespace norva::intake::testing
