// The config artifact: the tar archive of GET /config holding the catalog database (".norvadb").
// Its headers are read here from the bytes in memory; the database entries are written into a
// fresh per-sync folder, and only the final component of an entry's path is ever used on disk,
// so no entry writes outside that folder. Any thread. Errors: HqSyncError Io or Archive.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace norva::platform {
class Env;
}

namespace norva::hq_sync {

// "catalog-sync-{pid}-{milliseconds since 1970}".
std::string sync_temp_dir_name(const platform::Env& env);

// A header field: the text up to its first NUL (at most `max_len` bytes), invalid UTF-8
// replaced, trimmed of white space.
std::string read_tar_text(std::string_view field, size_t max_len);

// Writes the artifact's database entries into `dest` (an existing folder) and returns the path
// of the last entry whose file name ends with ".norvadb".
std::filesystem::path extract_config_database(std::string_view artifact,
                                              const std::filesystem::path& dest);

// Makes `temp_root` and a per-sync folder in it, extracts the artifact there and returns the
// database path; on failure the per-sync folder is removed again.
std::filesystem::path prepare_config_database(const std::filesystem::path& temp_root,
                                              std::string_view artifact, const platform::Env& env);

}  // namespace norva::hq_sync
