// The work of the four host-configuration methods of NorvaNodeBridge: host configuration of the
// process (its environment, the user's folders, the system keychain), read anew at every call.
// Each gives the reply's JSON text. Blocking (files, keychain): the methods run them on the
// blocking pool. Failures: HostConfigError (no user folder, the rewrite failed) and json::Error
// (a patch that doesn't parse, a path that isn't UTF-8), both shown by their message.
#pragma once

#include <string>

namespace norva::node::host_config {

std::string load_json(const std::string& app_name);
std::string update_json(const std::string& app_name, const std::string& patch_json);
std::string resolve_json(const std::string& app_name, const std::string& notebooks_folder_name);
std::string doctor_json(const std::string& app_name, const std::string& notebooks_folder_name);

}  // namespace norva::node::host_config
