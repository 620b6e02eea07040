#include "norva-node/src/facade/host_config.hpp"

#include "norva-host-config/src/host_config_json.hpp"

namespace norva::node::host_config {

std::string load_json(const std::string& app_name) {
  return norva::host_config::load_host_config_json(norva::host_config::process_host_services(),
                                                   app_name);
}

std::string update_json(const std::string& app_name, const std::string& patch_json) {
  return norva::host_config::update_host_config_json(norva::host_config::process_host_services(),
                                                     app_name, patch_json);
}

std::string resolve_json(const std::string& app_name, const std::string& notebooks_folder_name) {
  return norva::host_config::resolve_host_config_json(norva::host_config::process_host_services(),
                                                      app_name, notebooks_folder_name);
}

std::string doctor_json(const std::string& app_name, const std::string& notebooks_folder_name) {
  return norva::host_config::doctor_host_config_json(norva::host_config::process_host_services(),
                                                     app_name, notebooks_folder_name);
}

}  // namespace norva::node::host_config
