// A kit on a fresh temporary workspace (real store files), with helpers that put inference
// settings where HQ, the desktop application and HQ's catalog replica put them, and the warning
// lines of the log (the test binary's one log subscriber writes them to a temporary file).
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "norva-catalog-store/src/db.hpp"
#include "norva-credentials/src/sealed.hpp"
#include "norva-credentials/testing/seal.hpp"
#include "norva-crypto/src/encoding.hpp"
#include "norva-inference-service/src/registry_config.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-sdk/src/kit.hpp"
#include "norva-sdk/src/logging.hpp"
#include "norva-sdk/tests/log_capture.hpp"
#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/tests/temp_dir.hpp"

namespace norva::inference_service::testing {

using sdk::testing::log_file;
using sdk::testing::log_offset;
using sdk::testing::log_since;

class KitTest : public ::testing::Test {
 protected:
  static constexpr std::string_view kToken = "norva-token-for-tests";
  static constexpr std::string_view kNow = "2026-01-02T03:04:05.006Z";

  void SetUp() override { (void)log_file(); }

  std::shared_ptr<sdk::NorvaKit> open_kit(bool with_token = true, bool runtime_state = true,
                                          bool catalog = true) {
    sdk::NorvaKitOptions o;
    o.config_dir = (dir.path() / "config").string();
    o.notebooks_dir = (dir.path() / "notebooks").string();
    o.disable_notebook_index = true;
    o.disable_context_store = true;
    o.disable_runtime_state = !runtime_state;
    o.disable_catalog = !catalog;
    if (with_token) o.norva_token = std::string(kToken);
    sdk::KitOpenHooks hooks;
    hooks.operator_lines = [](std::string_view) {};
    hooks.start_logging = [] {};
    return sdk::open_norva_kit(o, hooks);
  }

  void set_state(std::string_view key, std::string_view value) {
    kit->runtime_state().upsert_runtime_state_value(key, value, kNow);
  }
  void set_catalog(std::string_view key, std::string_view value) {
    kit->catalog().file().with_connection([&](sqlite::Connection& db) {
      db.execute(
          "INSERT OR REPLACE INTO settings (key, value, updated_at, updated_by) VALUES (?1, ?2, "
          "?3, 'hq')",
          key, value, kNow);
    });
  }
  // Stores `secrets_json` as HQ's provisioned secrets, sealed for `token`.
  void provision(std::string_view secrets_json, std::string_view token = kToken, int format = 1) {
    const std::string blob =
        crypto::base64_encode(credentials::testing::seal_v1(token, "token-7", secrets_json));
    set_state(kProvisionedSecretsKey, R"({"format":)" + std::to_string(format) +
                                          R"(,"tokenId":"token-7","blob":")" + blob + R"("})");
  }
  // Settings whose opener counts its calls.
  RegistryBuildSettings counting_settings() {
    RegistryBuildSettings s;
    s.open_secrets = [this](std::string_view token, std::string_view token_id,
                            std::span<const uint8_t> blob) {
      ++opens;
      return credentials::open_sealed_v1_blob(token, token_id, blob);
    };
    return s;
  }

  norva::testing::TempDir dir;
  std::shared_ptr<sdk::NorvaKit> kit = open_kit();
  std::atomic<int> opens{0};
};

}  // namespace norva::inference_service::testing
