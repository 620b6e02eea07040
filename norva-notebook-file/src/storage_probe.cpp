/*
 * Measures how quickly a folder accepts notebook writes: it creates a real notebook database
 * there, times one open and a series of artifact inserts, and condenses the timings into
 * percentile figures. run_storage_probe first clears old leftovers, then gives probe a fresh file
 * name; probe collects one duration per sample and hands the list to probe_figures, then adds the
 * figures that do not come from samples. Durations use the monotonic clock of the env, while the
 * age of leftovers is judged by its wall clock.
 */
#include "norva-notebook-file/src/storage_probe.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <string_view>
#include <system_error>
#include <vector>

#include "norva-json/src/text.hpp"
#include "norva-notebook-file/src/db.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-platform/src/time_text.hpp"

namespace norva::notebook_file {

namespace {

constexpr std::string_view kProbePrefix = ".norva-write-probe-";
constexpr auto kStaleAfter = std::chrono::seconds(900);
constexpr std::string_view kProbeContent = "norva storage probe";

uint64_t elapsed_us(std::chrono::steady_clock::duration elapsed) {
  // The cast drops fractions, so 1999 ns counts as 1 us. A negative difference has to become 0
  // first, because converting it to unsigned would give an enormous time.
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
  return us < 0 ? 0 : static_cast<uint64_t>(us);
}

// Tests against max - b because a + b itself would wrap around before it could be compared.
uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                      : a + b;
}

// Cleans up old enough probe files left behind by an interrupted probe. Anything that cannot be
// read or deleted, or that carries a future date, is skipped.
void sweep_stale_probes(const std::filesystem::path& folder, platform::Env& env) {
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return;
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    // The prefix test also matches the -journal, -wal and -shm files of a probe, since their names
    // start with the same text.
    if (name.size() < kProbePrefix.size() || !name.starts_with(kProbePrefix) ||
        !json::is_valid_utf8(name)) {
      continue;
    }
    const auto modified = std::filesystem::last_write_time(entry.path(), error);
    if (error) continue;
    const auto modified_at = std::chrono::file_clock::to_sys(modified);
    const auto now = env.now();
    // A file 899 s old stays and one exactly 900 s old goes. The margin keeps the sweep away from
    // the file of another probe that is still running.
    if (modified_at > now || now - modified_at < kStaleAfter) continue;
    std::filesystem::remove(entry.path(), error);
  }
}

void remove_probe_files(const std::filesystem::path& file) {
  std::error_code ignored;
  // SQLite names its side files by appending to the full database name, hence += and not a change
  // of extension. A name that does not exist is no error for remove.
  for (std::string_view suffix : {"", "-journal", "-wal", "-shm"}) {
    std::filesystem::path side = file;
    side += std::string(suffix);
    std::filesystem::remove(side, ignored);
  }
}

StorageProbeReport probe(const std::filesystem::path& folder, const std::filesystem::path& file,
                         uint64_t samples, platform::Env& env) {
  // This untimed open pays for creating the file, so that the timed one below measures opening an
  // existing notebook.
  open_notebook_file_db(file, env);  // creates and migrates the file, then closes it

  const auto open_started = env.monotonic_now();
  NotebookDb db = open_notebook_file_db(file, env);
  const uint64_t open_us = elapsed_us(env.monotonic_now() - open_started);

  const uint64_t commits_before = db.commit_count();
  const std::string created_at = platform::format_utc_millis(env.now());
  const std::span<const uint8_t> content(reinterpret_cast<const uint8_t*>(kProbeContent.data()),
                                         kProbeContent.size());
  std::vector<uint64_t> times;
  times.reserve(samples);
  for (uint64_t i = 0; i < samples; ++i) {
    const ArtifactRow row{"probe-" + std::to_string(i),
                          "storage-probe",
                          "derived",
                          "storage-probe",
                          "text/plain",
                          std::nullopt,
                          std::nullopt,
                          "[]",
                          created_at};
    // The row is built before the clock starts, so the sample covers the two database writes and
    // not the string work.
    const auto started = env.monotonic_now();
    db.insert_artifact(row);
    db.insert_artifact_content(row.id, content);
    times.push_back(elapsed_us(env.monotonic_now() - started));
  }
  const uint64_t commits_after = db.commit_count();

  StorageProbeReport report = probe_figures(times);
  report.directory = folder.string();
  report.open_us = open_us;
  // The counter is unsigned: without the comparison a smaller second reading would turn into a
  // huge count.
  report.commits_counted = commits_after >= commits_before ? commits_after - commits_before : 0;
  return report;
}

}  // namespace

// Sorts a copy, so the caller's samples keep their order. Once the total has saturated, the mean
// derived from it is too low.
StorageProbeReport probe_figures(std::span<const uint64_t> sample_us) {
  StorageProbeReport report;
  std::vector<uint64_t> sorted(sample_us.begin(), sample_us.end());
  std::sort(sorted.begin(), sorted.end());
  const std::size_t n = sorted.size();
  report.samples = n;
  for (uint64_t t : sorted) report.total_us = saturating_add(report.total_us, t);
  // Has to come before the division by n and before sorted.back(), neither of which is defined for
  // an empty list.
  if (n == 0) return report;
  report.mean_us = report.total_us / n;
  // Turns a 1-based rank into an index. With n = 5, 0.5 gives ceil(2.5) = 3 and index 2, and 0.95
  // gives ceil(4.75) = 5 and index 4. The min and the zero test keep the index inside the list.
  const auto rank = [&](double fraction) {
    const auto position = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(n)));
    return sorted[std::min(position == 0 ? 0 : position - 1, n - 1)];
  };
  report.p50_us = rank(0.5);
  report.p95_us = rank(0.95);
  report.max_us = sorted.back();
  return report;
}

StorageProbeReport run_storage_probe(const std::filesystem::path& folder,
                                     uint64_t requested_samples, platform::Env& env) {
  sweep_stale_probes(folder, env);
  const uint64_t samples = std::clamp<uint64_t>(requested_samples, 5, 200);
  const std::filesystem::path file =
      folder / (std::string(kProbePrefix) + env.new_uuid() + ".norvanb");
  // The database handle is a local of probe, so it is gone by the time either branch deletes the
  // files.
  try {
    StorageProbeReport report = probe(folder, file, samples, env);
    remove_probe_files(file);
    return report;
  } catch (...) {
    remove_probe_files(file);
    throw;
  }
}

}  // namespace norva::notebook_file
