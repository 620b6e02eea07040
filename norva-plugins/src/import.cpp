#include "norva-plugins/src/import.hpp"

namespace norva::plugins {
PluginContent read_plugin_folder(const std::filesystem::path&) {
  throw PluginError::invalid("not built");
}
PluginSkill read_skill_folder(const std::filesystem::path&) {
  throw PluginError::invalid("not built");
}
void collect_skill_refs(const std::filesystem::path&, const std::filesystem::path&,
                        std::vector<SkillRef>&) {
  throw PluginError::invalid("not built");
}
Frontmatter parse_skill_frontmatter(std::string_view) { throw PluginError::invalid("not built"); }
std::filesystem::file_type refuse_symlink(const std::filesystem::path&) {
  throw PluginError::invalid("not built");
}
}  // namespace norva::plugins
