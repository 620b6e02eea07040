// A job's settings, read out of the configuration the job stores (a JSON text). Every job kind
// reads its own settings record this one way: the text is parsed, and the record is read out of
// the parsed value, so its messages carry no position, name a number by the word "number", and
// reject, naming the count, an array that has more elements than the record has fields
// (json::read_from_value). A configuration that does not read fails the run with
// "invalid job config: {reason}".
#pragma once

#include <exception>
#include <string>

#include <fmt/format.h>

#include "norva-json/src/record.hpp"
#include "norva-json/src/value.hpp"
#include "norva-runtime-state/src/runtime_state.hpp"
#include "norva-work-queue/src/service.hpp"

namespace norva::work_queue {

// The job's configuration value; JSON null when its text is blank.
json::Value job_config_value(const runtime_state::Job& job);

// Reads the settings record T out of a configuration value.
template <class T>
T read_job_config(const json::Value& config) {
  try {
    return json::read_from_value<T>(config);
  } catch (const std::exception& e) {
    refuse(fmt::format("invalid job config: {}", e.what()));
  }
}

}  // namespace norva::work_queue
