#include "norva-plugins/src/manifest.hpp"

namespace norva::plugins {
void check_plugin_key(std::string_view, std::string_view) {
  throw PluginError::invalid("not built");
}
void check_grant_name(std::string_view) { throw PluginError::invalid("not built"); }
void validate_plugin_manifest(PluginManifest&) { throw PluginError::invalid("not built"); }
void validate_quick_tool(QuickToolArrangement&) { throw PluginError::invalid("not built"); }
void validate_plugin_skill(PluginSkill&) { throw PluginError::invalid("not built"); }
MetaRows manifest_meta_rows(const PluginManifest&) { throw PluginError::invalid("not built"); }
PluginManifest parse_plugin_manifest(const MetaRows&) { throw PluginError::invalid("not built"); }
const std::vector<std::string_view>& manifest_field_names() {
  throw PluginError::invalid("not built");
}
SkillSummary skill_summary(const PluginSkill& s) {
  return {s.name, s.description, s.featured_tools};
}
const json::RecordDesc& record_desc(const QuickToolArrangement*) {
  throw PluginError::invalid("not built");
}
const json::RecordDesc& record_desc(const PluginManifest*) {
  throw PluginError::invalid("not built");
}
const json::RecordDesc& record_desc(const SkillSummary*) {
  throw PluginError::invalid("not built");
}
}  // namespace norva::plugins
