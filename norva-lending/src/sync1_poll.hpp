// The "poll-sync1" job: each check searches every Sync1 queue the job polls for applications
// changed since the last check and files each new application version as a "sync1_application"
// work item; with `autoRun` it then runs at most one of the polled queues' queued items to its
// end.
//
// Progress per job and queue lives in three runtime-state keys (the queue name folded):
// "job:{}:sync1-watermark:{}" (the newest `lastUpdatedTime` handled, as Sync1 gave it),
// "job:{}:sync1-seen:{}" (the version keys "{id}@{time}" handled, oldest first, at most 2000),
// "job:{}:sync1-failing:{}" (version key -> first failure, at most 500). The watermark never
// passes an application whose filing failed for a reason that may pass; a permanent failure,
// or one that has lasted 24 hours, is set aside with its reason. A check's searches and filings
// go through one Sync1 source (sync1_source.hpp), so Sync1's settings are read once a check.
//
// Errors: kit errors; "invalid job config: {}", "Sync1 search failed for every queue: {}" are
// WorkflowRun. Threads: a worker thread; every step blocks.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/value_fwd.hpp"
#include "norva-work-queue/src/kinds.hpp"

namespace norva::sdk {
class NorvaKit;
}

namespace norva::lending {

struct PollSync1Config {
  bool auto_run = false;
  std::vector<std::string> queues;
};
// From the job's configuration value (null: the defaults); throws "invalid job config: {}".
PollSync1Config read_poll_sync1_config(const json::Value& config);

std::string sync1_watermark_key(std::string_view job_id, std::string_view queue);
std::string sync1_seen_key(std::string_view job_id, std::string_view queue);
std::string sync1_failing_key(std::string_view job_id, std::string_view queue);

// The stored watermark less 300 seconds, as "YYYY-MM-DDTHH:MM:SSZ"; none when there is none or
// it does not read.
std::optional<std::string> sync1_search_since(const std::optional<std::string>& watermark);
json::Value build_sync1_search_filter(const json::Value& queue_filter,
                                      const std::optional<std::string>& since);
bool is_permanent_sync1_error(std::string_view text);
bool has_failed_for_a_day(std::string_view first_failure,
                          std::chrono::system_clock::time_point now);
// Later as an instant; a missing or unreadable current value is older; an unreadable candidate
// is never later.
bool is_later_timestamp(std::string_view candidate, const std::optional<std::string>& current);
// The error's display text, cut after 300 characters and followed by "…" when longer.
std::string cap_error_text(const std::exception& e);

std::optional<std::string> get_runtime_value(sdk::NorvaKit& kit, std::string_view key);
void put_runtime_value(sdk::NorvaKit& kit, std::string_view key, std::string_view value);

struct Sync1CheckCounters {
  std::vector<std::string> transient;
  std::vector<std::string> set_aside;
  uint64_t checked = 0;
  uint64_t attempted = 0;
  uint64_t filed = 0;
  uint64_t already_filed = 0;
  uint64_t unroutable = 0;
};

work_queue::JobRunOutcome run_poll_sync1_job(sdk::NorvaKit& kit, std::string_view job_id,
                                             const json::Value& config);

// The job kind "poll-sync1".
work_queue::JobRunner poll_sync1_job_runner();

}  // namespace norva::lending
