// Test support: a kit on a fresh temporary workspace (real catalog and runtime-state files) with a
// memory owner, the memory switches, and the log of the test binary.
//
// The binary's one log subscriber is installed here, at "warn" with the memory target at "debug",
// so that a test can read every line the memory code wrote while it ran.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "norva-catalog-store/src/db.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-memory/src/settings.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/logging.hpp"
#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::memory::testing {

inline std::FILE* memory_log_file() {
  static std::FILE* file = [] {
    std::FILE* f = std::tmpfile();
    sdk::install_log_subscriber(sdk::build_log_filter("warn,norva_memory=debug"), false, f);
    return f;
  }();
  return file;
}

inline long memory_log_offset() {
  std::FILE* f = memory_log_file();
  std::fflush(f);
  std::fseek(f, 0, SEEK_END);
  return std::ftell(f);
}

inline std::string memory_log_since(long offset) {
  std::FILE* f = memory_log_file();
  const long end = memory_log_offset();
  std::string text(static_cast<size_t>(end - offset), '\0');
  std::fseek(f, offset, SEEK_SET);
  if (!text.empty() && std::fread(text.data(), 1, text.size(), f) != text.size()) text.clear();
  std::fseek(f, 0, SEEK_END);
  return text;
}

inline constexpr std::string_view kSettingTime = "2026-01-02T03:04:05.006Z";

// Opens a kit on `config_dir` (notebooks beside it), without notebook index and context store,
// on `env` (the process's when null).
inline std::shared_ptr<sdk::NorvaKit> open_memory_kit(
    const std::filesystem::path& config_dir,
    std::optional<std::string> keychain_service = std::nullopt, bool notebook_index = false,
    std::shared_ptr<platform::Env> env = nullptr) {
  sdk::NorvaKitOptions o;
  o.config_dir = config_dir.string();
  o.notebooks_dir = (config_dir.parent_path() / "notebooks").string();
  o.disable_notebook_index = !notebook_index;
  o.disable_context_store = true;
  o.keychain_service = std::move(keychain_service);
  sdk::KitOpenHooks hooks;
  hooks.operator_lines = [](std::string_view) {};
  hooks.start_logging = [] {};
  hooks.env = std::move(env);
  return sdk::open_norva_kit(o, hooks);
}

// A reply of the Anthropic messages interface holding one text block.
inline std::string anthropic_reply(std::string_view text, std::string_view stop = "end_turn") {
  return R"({"model":"claude-haiku-5-5","content":[{"type":"text","text":)" +
         json::to_string(json::Value(text)) + R"(}],"stop_reason":")" + std::string(stop) +
         R"(","usage":{"input_tokens":30,"output_tokens":90}})";
}

class MemoryKitTest : public ::testing::Test {
 protected:
  void SetUp() override { (void)memory_log_file(); }

  void set_setting(std::string_view key, std::optional<std::string_view> value) {
    kit->runtime_state().upsert_runtime_state_value(key, value, kSettingTime);
  }
  // The kit's Anthropic lane, with a key, at a fake server.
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
  // An owner with capture on and chat allowed.
  void enable_memory(std::string owner = "teller-7") {
    set_memory_owner(*kit, {std::move(owner), false});
    set_setting(kMemoryCaptureSetting, "on");
    set_setting(kAllowChatModeSetting, "true");
  }

  norva::testing::TempDir dir;
  std::shared_ptr<sdk::NorvaKit> kit = open_memory_kit(dir.path() / "config");
};

}  // namespace norva::memory::testing

#include "norva-catalog-store/src/db.hpp"
#include "norva-sqlite/src/connection.hpp"

namespace norva::memory::testing {

// Puts `count` inbox facts of `provider` into the owner's memory, in one statement.
inline void fill_inbox(sdk::NorvaKit& kit, std::string_view owner, std::string_view provider,
                       int64_t count) {
  kit.catalog().file().with_connection([&](sqlite::Connection& db) {
    db.execute(
        "INSERT INTO memory_observations (id, owner, type, statement, provider, created_at, "
        "updated_at) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?3) "
        "SELECT 'fill-' || ?2 || '-' || i, ?1, 'institution_fact', 'filler ' || ?2 || ' ' || i, "
        "?2, "
        "'2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z' FROM n",
        owner, provider, count);
  });
}

}  // namespace norva::memory::testing
