/*
 * Gathers what is known about one folder into a single record and lists that record's JSON keys.
 * The two path findings are filled in first, then the probe's timing report and the verdict word
 * drawn from its mean. A probe that throws leaves its message in the same record, so the caller
 * reads one result either way.
 */
#include "norva-memory/src/probe.hpp"

#include <exception>

#include "norva-error/src/no_destructor.hpp"
#include "norva-host-config/src/host_config.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-notebook-file/src/storage_probe.hpp"

namespace norva::memory {

const json::RecordDesc& record_desc(const DirectoryCheck*) {
  using D = DirectoryCheck;
  static const NoDestructor<json::RecordDesc> desc(
      json::record<D>("DirectoryCheck", {
                                            json::field<&D::directory>("directory"),
                                            json::field<&D::is_network>("isNetwork"),
                                            json::field<&D::synced_by>("syncedBy", json::optional),
                                            json::field<&D::write>("write", json::optional),
                                            json::field<&D::verdict>("verdict", json::optional),
                                            json::field<&D::error>("error", json::optional),
                                        }));
  return *desc;
}

// Each bound belongs to the slower side: 9999 is "fast", 10000 is "acceptable" and 150000 is
// already "verySlow".
std::string_view write_verdict(uint64_t mean_us) noexcept {
  if (mean_us < 10'000) return "fast";
  if (mean_us < 40'000) return "acceptable";
  if (mean_us < 150'000) return "slow";
  return "verySlow";
}

DirectoryCheck check_storage_directory(const std::filesystem::path& directory, uint64_t samples,
                                       platform::Env& env, const StorageProbeRun& probe) {
  DirectoryCheck check;
  check.directory = directory.string();
  check.is_network = host_config::is_unc_path(directory);
  check.synced_by = host_config::detect_synced_folder(directory);
  // The path findings above are set before this block, so they survive a failed probe; write and
  // verdict then stay none and only error is filled.
  try {
    notebook_file::StorageProbeReport report =
        probe ? probe(directory, samples)
              : notebook_file::run_storage_probe(directory, samples, env);
    // The mean is read here because the next line moves the report away.
    check.verdict = std::string(write_verdict(report.mean_us));
    check.write = std::move(report);
  } catch (const std::exception& e) {
    check.error = e.what();
  }
  return check;
}

}  // namespace norva::memory
