#include "norva-sdk/src/host_config_types.hpp"

namespace norva::sdk {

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

std::string_view to_text(HostConfigParseStatus s) noexcept {
  switch (s) {
    case HostConfigParseStatus::Missing: return "Missing";
    case HostConfigParseStatus::Loaded: return "Loaded";
    case HostConfigParseStatus::Malformed: return "Malformed";
    case HostConfigParseStatus::Unreadable: return "Unreadable";
  }
  return "";
}

std::string_view to_text(SettingSource s) noexcept {
  switch (s) {
    case SettingSource::Env: return "Env";
    case SettingSource::HostConfig: return "HostConfig";
    case SettingSource::Default: return "Default";
    case SettingSource::None: return "None";
  }
  return "";
}

std::string_view to_text(ApiKeySource s) noexcept {
  switch (s) {
    case ApiKeySource::Env: return "Env";
    case ApiKeySource::Keychain: return "Keychain";
    case ApiKeySource::None: return "None";
  }
  return "";
}

std::string_view to_text(NoticeStatus s) noexcept {
  switch (s) {
    case NoticeStatus::Success: return "Success";
    case NoticeStatus::Warn: return "Warn";
    case NoticeStatus::Error: return "Error";
  }
  return "";
}

}  // namespace norva::sdk
