// Development plugin folders: a plain folder with `plugin.json` (or
// `.norva-plugin/plugin.json`) and `skills/<name>/SKILL.md` plus reference files, read into the
// PluginContent that write_plugin_file seals.
//
// Nothing outside the folder is read: symbolic links are refused at every level and reference
// paths stay under their skill. Hidden entries (names beginning ".") under `skills` are
// skipped. The folder is never changed. Synchronous; any thread; throws PluginError.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "norva-plugins/src/error.hpp"
#include "norva-plugins/src/manifest.hpp"
#include "norva-plugins/src/read.hpp"

namespace norva::plugins {

// The YAML header of a SKILL.md.
struct Frontmatter {
  std::string name;
  std::string description;
  std::vector<std::string> featured_tools;  // `featured_tools` or `featured-tools`
  bool operator==(const Frontmatter&) const = default;
};

PluginContent read_plugin_folder(const std::filesystem::path& folder);
PluginSkill read_skill_folder(const std::filesystem::path& skill_folder);
// Adds the reference files under `current` (paths relative to `root`) to `refs`.
void collect_skill_refs(const std::filesystem::path& root, const std::filesystem::path& current,
                        std::vector<SkillRef>& refs);

// Thrown by parse_skill_frontmatter with the YAML reader's message ("missing field `name`",
// "duplicate field `description`", or the parser's own description).
class FrontmatterError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
Frontmatter parse_skill_frontmatter(std::string_view yaml);

// The entry's own file type (a link is not followed); Io when its metadata cannot be read,
// Invalid "{} is a symlink; plugin directories must contain plain files" for a link.
std::filesystem::file_type refuse_symlink(const std::filesystem::path& path);

}  // namespace norva::plugins
