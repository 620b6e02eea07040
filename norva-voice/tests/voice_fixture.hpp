// A kit on a fresh temporary workspace (real store files) for the voice tests, with helpers that
// put the xAI key and the inference policy where HQ's sync puts them, call the family's methods
// through the router, and read the warnings of the log.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "norva-catalog-store/src/db.hpp"
#include "norva-dispatch/src/router.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/logging.hpp"
#include "norva-sdk/tests/log_capture.hpp"
#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"
#include "norva-voice/src/family.hpp"

namespace norva::voice::testing {

using sdk::testing::log_file;
using sdk::testing::log_offset;
using sdk::testing::log_since;

// A key that tests look for wherever it must not appear.
inline constexpr std::string_view kMarkerKey = "xai-key-MARKER-5d1e";

class VoiceKitTest : public ::testing::Test {
 protected:
  static constexpr std::string_view kNow = "2026-01-02T03:04:05.006Z";

  void SetUp() override { (void)log_file(); }

  // On `env`, the process's when null.
  std::shared_ptr<sdk::NorvaKit> open_kit(bool runtime_state = true,
                                          std::shared_ptr<platform::Env> env = nullptr) {
    sdk::NorvaKitOptions o;
    o.config_dir = (dir.path() / "config").string();
    o.notebooks_dir = (dir.path() / "notebooks").string();
    o.disable_notebook_index = true;
    o.disable_context_store = true;
    o.disable_runtime_state = !runtime_state;
    sdk::KitOpenHooks hooks;
    hooks.operator_lines = [](std::string_view) {};
    hooks.start_logging = [] {};
    hooks.env = std::move(env);
    return sdk::open_norva_kit(o, hooks);
  }

  void set_state(std::string_view key, std::optional<std::string_view> value) {
    kit->runtime_state().upsert_runtime_state_value(key, value, kNow);
  }
  std::optional<std::string> state(std::string_view key) {
    return kit->runtime_state().get_runtime_state_value(key);
  }
  void set_catalog(std::string_view key, std::string_view value) {
    kit->catalog().file().with_connection([&](sqlite::Connection& db) {
      db.execute(
          "INSERT OR REPLACE INTO settings (key, value, updated_at, updated_by) VALUES (?1, ?2, "
          "?3, 'hq')",
          key, value, kNow);
    });
  }
  // The xAI key in the runtime state, and a policy that sends xAI to `base_url`.
  void provide_xai(std::string_view key, std::string_view base_url) {
    set_state("xai_api_key", key);
    set_catalog("inference_policy", std::string(R"({"providers":{"xai":{"baseURL":")") +
                                        std::string(base_url) + "\"}}}");
  }

  // A callJson call of the family; its reply or its rejection text.
  std::string call(std::string_view method, std::string_view params = "{}") {
    const dispatch::FamilyTable* families[] = {&kVoiceFamily};
    const dispatch::FacadeReply reply = dispatch::route_json(families, *kit, method, params);
    return reply.ok() ? reply.json() : reply.error().rejection_message();
  }

  norva::testing::TempDir dir;
  std::shared_ptr<sdk::NorvaKit> kit = open_kit();
};

}  // namespace norva::voice::testing
