// host-config.json: its JSON form, reading it, and rewriting it with a patch.
//
// The file is one JSON object with the optional string members "settingsDirectory",
// "notebookDirectory" and "hqUrl" (missing and null both mean absent; unknown members are
// ignored; the array form lists the three values by position). When written, it is indented by
// two spaces, keeps that member order, skips absent members and ends with a newline.
//
// Threads: any thread may call these. Rewrites of host-config files are serialised within the
// process, so that two updates never interleave their read-modify-write; each writes through a
// temporary file of its own in the same folder and renames it over the file, so that a reader
// (in this process or another) sees the old file or the new one, never a mix.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "norva-host-config/src/host_config_types.hpp"
#include "norva-json/src/record_fwd.hpp"

namespace norva::platform {
class Env;
}

namespace norva::host_config {

// The file's record: written with absent members left out (json::to_json gives the compact
// view that the desktop application is answered with).
const json::RecordDesc& record_desc(const HostConfigFile*);
// A patch: a missing member keeps the stored value, null clears it, a string sets it (as given,
// untrimmed). The array form reads by position; a missing position keeps.
const json::RecordDesc& record_desc(const HostConfigPatch*);

// Record readers at the reader's position (throw json::Error).
HostConfigFile deserialize_host_config_file(json::Reader& r);
HostConfigPatch deserialize_host_paths(json::Reader& r);

// Whole documents (bytes, checked for UTF-8); throw json::Error.
HostConfigFile parse_host_config_file(std::string_view bytes);
HostConfigPatch parse_host_config_patch(std::string_view bytes);

// The written form without its final newline. Throws HostConfigError(Serialize) when a value is
// not UTF-8 text.
std::string serialize_host_config_file(const HostConfigFile& file);

// Reads the file at `path`. Never throws for the file's sake: a missing file is Missing, a
// failed read Unreadable with the "hostConfig.unreadable" notice, content that is not a
// HostConfigFile Malformed with the "hostConfig.malformed" notice.
HostConfigRead read_host_config_file(const std::filesystem::path& path);

// Applies `patch` to the values read from `path` (an unreadable or malformed file counts as
// empty), creates the file's folder when missing, and replaces the file through a temporary file
// and a rename. Returns the values written. Throws HostConfigError (Io or Serialize); the old
// file is untouched on failure, and the temporary file is removed. Other processes' updates wait
// for each other on a lock file beside it, timed by `env`.
HostConfigFile write_host_config_patch(const std::filesystem::path& path,
                                       const HostConfigPatch& patch, platform::Env& env);

}  // namespace norva::host_config
