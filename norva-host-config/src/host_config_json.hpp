// The JSON replies of host configuration and the four operations behind the desktop
// application's host-configuration calls (load, update, resolve, doctor), each taking the call's
// texts and giving the reply text.
//
// Replies are compact JSON. The view of host-config.json is {settingsDirectory,
// notebookDirectory, hqUrl} with absent members left out. The resolution and the doctor report
// carry the same members in two orders (the doctor report puts the default settings directory
// before the notebooks directory); neither carries the API key.
//
// Failures, each to be shown to the caller with what():
// - HostConfigError: no platform directory, or the rewrite failed (its message);
// - json::Error: a patch that is not a HostConfigPatch (the reader's message; the file is then
//   untouched), or a path in a reply that is not UTF-8 text (the writer's message).
// Thread-safe and blocking: callers run them off the JavaScript thread.
#pragma once

#include <string>
#include <string_view>

#include "norva-host-config/src/host_config.hpp"

namespace norva::host_config {

std::string host_config_view_json(const HostConfigFile& file);
std::string host_config_resolution_json(const HostConfigResolution& res);
std::string host_config_doctor_json(const HostConfigResolution& res);

// The view of the stored file; a missing, unreadable or malformed file gives "{}".
std::string load_host_config_json(const HostServices& host, std::string_view app_name);
// Parses `patch_json` first (before touching the file), applies it, and gives the view written.
std::string update_host_config_json(const HostServices& host, std::string_view app_name,
                                    std::string_view patch_json);
std::string resolve_host_config_json(const HostServices& host, std::string_view app_name,
                                     std::string_view notebooks_folder_name);
std::string doctor_host_config_json(const HostServices& host, std::string_view app_name,
                                    std::string_view notebooks_folder_name);

}  // namespace norva::host_config
