// The records of the notebook archive job: its settings (the job's stored config), what it
// archived for one notebook, and a notebook it holds back until it changes. The job keeps the two
// per-notebook kinds as JSON objects keyed by notebook id (ascending, a repeated key keeping its
// last value) in the runtime-state store, under "job:{id}:archived" and "job:{id}:archive-held".
//
// Plain values; any thread may build, read or copy them. Readers throw json::Error.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "norva-json/src/record_fwd.hpp"

namespace norva::notebook_archive {

// The job's settings; every key may be left out, and unknown keys are skipped.
struct ArchiveConfig {
  std::string account_url;
  std::string container;
  int64_t quiet_minutes = 10;
};
const json::RecordDesc& record_desc(const ArchiveConfig*);

// One archived notebook: the modification stamp of the archived state, the SHA-256 of the copy,
// the blob name ("{id}/{sha256}.norvanb") and when it was uploaded (RFC 3339, whole seconds, Z).
struct ArchiveRecord {
  std::string modified;
  std::string sha256;
  std::string blob;
  std::string archived_at;
};
const json::RecordDesc& record_desc(const ArchiveRecord*);

// A notebook held back at the stamp that failed, with why and when (milliseconds since the epoch).
struct HeldBack {
  std::string modified;
  std::string reason;
  int64_t held_at_ms = 0;
};
const json::RecordDesc& record_desc(const HeldBack*);

using ArchivedMap = std::map<std::string, ArchiveRecord>;
using HeldMap = std::map<std::string, HeldBack>;

// The runtime-state keys of a job's two maps.
std::string archived_key(std::string_view job_id);
std::string held_key(std::string_view job_id);

// The settings read from the job's stored config text: an object by key, or an array of at most
// three elements in field order; `quietMinutes` a whole number ("invalid number" otherwise).
// Throws json::Error.
ArchiveConfig read_archive_config(std::string_view config_json);
// A stored map's text read; throws json::Error when it is not such a JSON object.
ArchivedMap read_archived_map(std::string_view text);
HeldMap read_held_map(std::string_view text);
// The compact JSON of a map (keys ascending, each record's keys in table order).
std::string write_archived_map(const ArchivedMap& map);
std::string write_held_map(const HeldMap& map);

}  // namespace norva::notebook_archive
