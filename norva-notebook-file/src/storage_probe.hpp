// The storage probe: how fast a folder can hold a notebook. It writes a throw-away notebook file
// in the folder, times opening it and writing small artifacts, and removes it again.
//
// Probe files are named ".norva-write-probe-{uuid}.norvanb"; a probe removes the ones that an
// interrupted probe left behind once they are 15 minutes old. Safe to run from any thread; two
// probes of one folder use files of their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "norva-notebook-file/src/records.hpp"
#include "norva-platform/src/env.hpp"

namespace norva::notebook_file {

// Writes `requested_samples` artifacts, clamped to 5 ... 200, each with its content (two
// commits per sample), and reports the figures. The probe file and its side files are removed
// whatever happens. Throws NotebookDbError of the first failing step (NotWritable for a
// read-only folder). The clocks, the artifacts' creation time and the file name come from `env`.
StorageProbeReport run_storage_probe(const std::filesystem::path& folder,
                                     uint64_t requested_samples, platform::Env& env);

// The figures of a probe over per-sample write times (microseconds, at least one): total, mean
// (rounded down), the 50th and 95th percentile (nearest rank) and the maximum. Only the
// sample fields of the report are filled.
StorageProbeReport probe_figures(std::span<const uint64_t> sample_us);

}  // namespace norva::notebook_file
