/*
 * Turns host-configuration results into JSON reply text and runs the four operations that produce
 * them. Load and update answer with the small view of the stored file, while resolve and doctor
 * pass a full resolution through write_resolution, which differs between them only in the order of
 * two member groups. Each reply is built in a string local to its call, so an exception from a
 * path or a patch leaves the caller with no partial text.
 */
#include "norva-host-config/src/host_config_json.hpp"

#include "norva-host-config/src/host_config_file.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::host_config {

namespace fs = std::filesystem;

namespace {

// Writes the members of a resolution in the order the caller asks for them.
class ResolutionWriter {
 public:
  ResolutionWriter(json::Writer& w, const HostConfigResolution& res) : w_(w), res_(res) {}

  // Path bytes come from the file system and need not be UTF-8. Bytes that are not stop the whole
  // reply with an error instead of being replaced, so a path in a reply names exactly the
  // directory or file that was resolved.
  void path(std::string_view key, const fs::path& p) {
    if (!json::is_valid_utf8(p.native())) {
      throw json::Error(json::ErrorKind::Write, "path contains invalid UTF-8 characters",
                        std::nullopt);
    }
    w_.key(key);
    w_.string_value(p.native());
  }
  void text(std::string_view key, std::string_view value) {
    w_.key(key);
    w_.string_value(value);
  }
  // An absent value still gets its key, with null, so the reply has the same members every time;
  // the view of the file leaves absent members out instead.
  void optional_text(std::string_view key, const std::optional<std::string>& value) {
    w_.key(key);
    if (value)
      w_.string_value(*value);
    else
      w_.null_value();
  }
  void flag(std::string_view key, bool value) {
    w_.key(key);
    w_.bool_value(value);
  }

  void head() {
    path("hostConfigPath", res_.host_config_path);
    text("fileParseStatus", json::wire_name(res_.file_parse_status));
    path("userDataDir", res_.user_data_dir);
    path("configDir", res_.config_dir);
    text("configDirSource", json::wire_name(res_.config_dir_source));
    flag("configDirIsNetwork", res_.config_dir_is_network);
  }
  void notebooks_dir() {
    path("notebooksDir", res_.notebooks_dir);
    text("notebooksDirSource", json::wire_name(res_.notebooks_dir_source));
  }
  void default_config_dir() {
    path("defaultConfigDir", res_.default_config_dir);
    flag("defaultConfigDirIsNetwork", res_.default_config_dir_is_network);
  }
  // Both replies end with these members, so one added here shows up in both. Of the API key only
  // its source and whether it is present are written; res_.api_key must stay out.
  void tail() {
    optional_text("configDirSyncedBy", res_.config_dir_synced_by);
    optional_text("notebooksDirSyncedBy", res_.notebooks_dir_synced_by);
    optional_text("hqUrl", res_.hq_url);
    text("hqUrlSource", json::wire_name(res_.hq_url_source));
    path("catalogPath", res_.catalog_path);
    path("notebookIndexPath", res_.notebook_index_path);
    path("contextStorePath", res_.context_store_path);
    path("runtimeStatePath", res_.runtime_state_path);
    text("apiKeySource", json::wire_name(res_.api_key_source));
    flag("apiKeyPresent", res_.api_key_present);
    flag("keychainAvailable", res_.keychain_available);
    flag("norvaApiKeyActive", res_.norva_api_key_active);
    text("status", json::wire_name(res_.status));
    w_.key("diagnostics");
    // With no diagnostics the loop does not run and the member is an empty array, not null or
    // missing.
    w_.begin_array();
    for (const auto& n : res_.diagnostics) {
      w_.begin_object();
      text("status", json::wire_name(n.status));
      text("code", n.code);
      text("message", n.message);
      w_.end_object();
    }
    w_.end_array();
  }

 private:
  // Both are references, so the writer and the resolution must outlive this object, as they do in
  // write_resolution.
  json::Writer& w_;
  const HostConfigResolution& res_;
};

// The resolution lists the notebooks directory before the default settings directory; the
// doctor report the other way round.
enum class MemberOrder : uint8_t { Resolution, Doctor };

std::string write_resolution(const HostConfigResolution& res, MemberOrder order) {
  std::string out;
  json::Writer w(out);
  ResolutionWriter rw(w, res);
  w.begin_object();
  rw.head();
  if (order == MemberOrder::Resolution) {
    rw.notebooks_dir();
    rw.default_config_dir();
  } else {
    rw.default_config_dir();
    rw.notebooks_dir();
  }
  // This flag follows the two directory groups in either order, which is why notebooks_dir() does
  // not write it itself.
  rw.flag("notebooksDirIsNetwork", res.notebooks_dir_is_network);
  rw.tail();
  w.end_object();
  return out;
}

}  // namespace

std::string host_config_view_json(const HostConfigFile& file) { return json::to_json(file); }

std::string host_config_resolution_json(const HostConfigResolution& res) {
  return write_resolution(res, MemberOrder::Resolution);
}

std::string host_config_doctor_json(const HostConfigResolution& res) {
  return write_resolution(res, MemberOrder::Doctor);
}

std::string load_host_config_json(const HostServices& host, std::string_view app_name) {
  return host_config_view_json(load_host_config(host, app_name).file);
}

std::string update_host_config_json(const HostServices& host, std::string_view app_name,
                                    std::string_view patch_json) {
  // A patch that does not parse throws here, before update_host_config is called. For example
  // {"hqUrl":null} becomes clear for hq_url and keep for the other two fields.
  const HostConfigPatch patch = parse_host_config_patch(patch_json);
  return host_config_view_json(update_host_config(host, app_name, patch));
}

std::string resolve_host_config_json(const HostServices& host, std::string_view app_name,
                                     std::string_view notebooks_folder_name) {
  return host_config_resolution_json(resolve_host_config(host, app_name, notebooks_folder_name));
}

std::string doctor_host_config_json(const HostServices& host, std::string_view app_name,
                                    std::string_view notebooks_folder_name) {
  // The doctor report takes its values from resolve_default_host_config, not resolve_host_config,
  // so the two replies can differ in more than member order.
  return host_config_doctor_json(
      resolve_default_host_config(host, app_name, notebooks_folder_name));
}

}  // namespace norva::host_config
