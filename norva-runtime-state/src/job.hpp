// Scheduled jobs: rows of the `jobs` table of the runtime-state store. The store keeps the
// definitions and the outcome of the latest run; the jobs service decides when and what runs
// and validates the formats before writing. Operations are methods of RuntimeStateStore.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace norva::runtime_state {

struct Job {
  std::string id;
  std::string name;
  std::string kind;         // fixed at creation
  std::string config_json;  // the job's settings, opaque to the store
  int64_t interval_minutes = 0;
  std::optional<std::string> anchor_time = std::nullopt;   // HH:MM
  std::optional<std::string> active_hours = std::nullopt;  // HH:MM-HH:MM
  bool enabled = false;                                    // any non-zero integer reads true
  std::optional<std::string> last_run_at = std::nullopt;
  std::optional<std::string> last_status = std::nullopt;
  std::optional<std::string> last_detail = std::nullopt;
  std::string created_at;
  std::string updated_at;
  bool operator==(const Job&) const = default;
};

// The columns update_job sets; kind, the last run and created_at keep their values.
struct JobUpdate {
  std::string id;
  std::string name;
  std::string config_json;
  int64_t interval_minutes = 0;
  std::optional<std::string> anchor_time = std::nullopt;
  std::optional<std::string> active_hours = std::nullopt;
  bool enabled = false;
  std::string updated_at;
};

}  // namespace norva::runtime_state
