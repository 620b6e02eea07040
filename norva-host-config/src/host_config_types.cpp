/*
 * Applies patches to the stored values field by field, and gives the JSON support the reply names
 * of the four enumerations. Each name table is built on the first call and shared by later ones.
 */
#include "norva-host-config/src/host_config_types.hpp"

#include "norva-error/src/no_destructor.hpp"

#include "norva-json/src/record.hpp"
#include "norva-json/src/record_table.hpp"

namespace norva::host_config {

// Clear on an absent field changes nothing, and Set with "" leaves a present, empty text, which is
// not the same as absent.
void PatchField::apply_to(std::optional<std::string>& field) const {
  switch (op) {
    case Op::Keep: break;
    case Op::Clear: field.reset(); break;
    case Op::Set: field = value; break;
  }
}

void HostConfigPatch::apply_to(HostConfigFile& file) const {
  settings_directory.apply_to(file.settings_directory);
  notebook_directory.apply_to(file.notebook_directory);
  hq_url.apply_to(file.hq_url);
}

const json::EnumDesc& enum_desc(const HostConfigParseStatus*) {
  // The names follow the order of the enumerators, so a new enumerator needs its name at the same
  // position.
  static const norva::NoDestructor<json::EnumDesc> d(
      json::enumeration("HostConfigParseStatus", {"Missing", "Loaded", "Malformed", "Unreadable"}));
  return *d;
}

const json::EnumDesc& enum_desc(const SettingSource*) {
  static const norva::NoDestructor<json::EnumDesc> d(
      json::enumeration("SettingSource", {"Env", "HostConfig", "Default", "None"}));
  return *d;
}

const json::EnumDesc& enum_desc(const ApiKeySource*) {
  static const norva::NoDestructor<json::EnumDesc> d(
      json::enumeration("ApiKeySource", {"Env", "Keychain", "None"}));
  return *d;
}

const json::EnumDesc& enum_desc(const NoticeStatus*) {
  static const norva::NoDestructor<json::EnumDesc> d(
      json::enumeration("NoticeStatus", {"Success", "Warn", "Error"}));
  return *d;
}

}  // namespace norva::host_config
