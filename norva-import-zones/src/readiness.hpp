// Whether this workstation may take in documents now: the verdict of `runtime.intakeReadiness`,
// from the HQ sync status and the catalog's document types.
//
// Not ready, with the first reason that applies: deauthorised by HQ; never synced; the
// authorisation ended (or its time does not read); no document types in the catalog. A ready
// verdict carries the last recorded sync error as its warning.
//
// Pure; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "norva-json/src/record_fwd.hpp"

namespace norva::import_zones {

struct IntakeReadinessInput {
  std::optional<std::string> last_successful_auth_at;
  std::optional<std::string> authorization_valid_until;
  std::optional<std::string> last_sync_error;
  std::optional<std::string> deauthorized_at;
  uint32_t document_type_count = 0;
};

struct IntakeReadiness {
  bool ready = false;
  std::optional<std::string> reason;
  std::optional<std::string> warning;
  std::optional<std::string> last_successful_sync_at;
  std::optional<std::string> authorized_until;
  uint32_t document_type_count = 0;
};
const json::RecordDesc& record_desc(const IntakeReadiness*);

IntakeReadiness check_intake_readiness(const IntakeReadinessInput& input,
                                       std::chrono::system_clock::time_point now);

}  // namespace norva::import_zones
