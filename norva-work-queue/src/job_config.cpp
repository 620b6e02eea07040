#include "norva-work-queue/src/job_config.hpp"

#include "norva-json/src/text.hpp"

namespace norva::work_queue {

json::Value job_config_value(const runtime_state::Job& job) {
  if (json::is_blank(job.config_json)) return json::Value(nullptr);
  try {
    return json::parse_text<json::Value>(job.config_json);
  } catch (const std::exception& e) {
    refuse(fmt::format("invalid job config: {}", e.what()));
  }
}

}  // namespace norva::work_queue
