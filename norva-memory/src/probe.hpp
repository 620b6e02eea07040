// Checking one folder for the storage probe. For a folder the kit writes into, it finds out if
// the folder is on a network share or synced to a cloud, times writing a notebook file there,
// and judges the average write time.
//
// Blocking file work: run it on the blocking pool. Never throws for a folder that cannot be
// written; the probe's error text is reported in the check.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "norva-json/src/record_fwd.hpp"
#include "norva-notebook-file/src/records.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::memory {

// The check, written as JSON with the keys directory, isNetwork, syncedBy, write, verdict and
// error in this order (absent values as null).
struct DirectoryCheck {
  std::string directory;
  bool is_network = false;
  std::optional<std::string> synced_by;
  std::optional<notebook_file::StorageProbeReport> write;
  std::optional<std::string> verdict;
  std::optional<std::string> error;
};
const json::RecordDesc& record_desc(const DirectoryCheck*);

// The write-latency verdict of a mean write time in microseconds: below 10000 "fast", below
// 40000 "acceptable", below 150000 "slow", else "verySlow".
std::string_view write_verdict(uint64_t mean_us) noexcept;

// Writes probe notebooks into the folder the given number of times (run_storage_probe by
// default); throws the probe's error.
using StorageProbeRun =
    std::function<notebook_file::StorageProbeReport(const std::filesystem::path&, uint64_t)>;

DirectoryCheck check_storage_directory(const std::filesystem::path& directory, uint64_t samples,
                                       platform::Env& env, const StorageProbeRun& probe = {});

}  // namespace norva::memory
