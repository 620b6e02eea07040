// The assistant a plugin carries: its manifest with the quick-tool buttons it arranges, the
// rules for its skills and grants, and the manifest's rows in a plugin file's `plugin_meta`.
//
// JSON: PluginManifest and QuickToolArrangement read from an object by field name (unknown
// names ignored, defaults applied, a missing `key`/`name` or `tool`/`label` refused) or from an
// array of the fields in declared order (trailing ones may be left off). Written as an object
// with the members the record tables below say.
//
// Validation normalises the value in place (trimming, defaults) and stops at the first failure
// with a PluginError (Invalid, or Skill for a skill's content); a value that failed is only
// partly normalised and is discarded by callers.
//
// Pure functions and plain values; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "norva-json/src/record_fwd.hpp"
#include "norva-json/src/value.hpp"
#include "norva-plugins/src/error.hpp"
#include "norva-plugins/src/theme.hpp"

namespace norva::plugins {

// One quick-tool button: the tool it runs, its label and icon, the inputs it asks for and
// offers, inputs fixed in advance, and whether it is on by default.
struct QuickToolArrangement {
  std::string tool;
  std::string label;
  std::string icon;
  std::vector<std::string> fields;
  std::vector<std::string> also_available;
  std::map<std::string, json::Value> fixed_input;
  bool is_default = true;
  bool operator==(const QuickToolArrangement&) const = default;
};
const json::RecordDesc& record_desc(const QuickToolArrangement*);

struct PluginManifest {
  std::string key;
  std::string name;
  std::string description;
  std::string version = "1.0.0";
  std::string tint;
  std::string icon;
  std::string base_agent_key = "general-assistant";
  std::string framing;
  std::string typed_framing;
  std::string spoken_framing;
  std::optional<std::string> model;
  bool voice = false;
  std::optional<std::string> effort;
  std::optional<std::string> product_line;
  std::vector<std::string> taxonomy_ids;
  std::vector<std::string> recipe_keys;
  std::string publisher;
  std::optional<std::string> min_app_version;
  std::vector<QuickToolArrangement> quick_tools;
  std::optional<std::string> wall;
  std::optional<AssistantTheme> theme;
  bool operator==(const PluginManifest&) const = default;
};
const json::RecordDesc& record_desc(const PluginManifest*);

// One reference file of a skill: its path under the skill ("/" between parts) and its bytes.
struct SkillRef {
  std::string path;
  std::string content;  // bytes
  bool operator==(const SkillRef&) const = default;
};

struct PluginSkill {
  std::string name;
  std::string description;  // the index line the model sees
  std::string body;
  std::vector<std::string> featured_tools;
  std::vector<SkillRef> refs;
  bool operator==(const PluginSkill&) const = default;
};

// What a plugin lists of one skill.
struct SkillSummary {
  std::string name;
  std::string description;
  std::vector<std::string> featured_tools;
  bool operator==(const SkillSummary&) const = default;
};
const json::RecordDesc& record_desc(const SkillSummary*);

// The key and value rows of `plugin_meta`, ordered by key bytes.
using MetaRows = std::map<std::string, std::string>;

inline constexpr std::string_view kMetaPrefix = "norva.plugin.";
inline constexpr std::string_view kSchemaVersionKey = "norva.plugin.schemaVersion";
inline constexpr std::string_view kThemeKey = "norva.plugin.theme";

inline constexpr size_t kIdentifierLimit = 64;  // characters of a plugin key or skill name
inline constexpr size_t kToolNameLimit = 64;    // characters of a grant or input name
inline constexpr size_t kMetaRowLimit = 64;
inline constexpr size_t kMetaByteLimit = 65536;
inline constexpr size_t kQuickToolLimit = 64;
inline constexpr size_t kSkillBodyLimit = 65536;        // bytes
inline constexpr size_t kSkillRefLimit = 64;            // reference files of one skill
inline constexpr size_t kSkillRefBytesLimit = 2097152;  // bytes of one reference file

// The identifier rule (kebab-case, 1 to 64 characters); `label` is "plugin key" or "skill name".
void check_plugin_key(std::string_view label, std::string_view value);
// The grant rule (snake_case, 1 to 64 characters).
void check_grant_name(std::string_view value);

void validate_plugin_manifest(PluginManifest& manifest);
void validate_quick_tool(QuickToolArrangement& arrangement);
void validate_plugin_skill(PluginSkill& skill);

// The manifest's rows: the schema version "1" plus one row per member of its JSON object.
MetaRows manifest_meta_rows(const PluginManifest& manifest);
// The manifest read from all the `plugin_meta` rows of a file (not validated).
PluginManifest parse_plugin_manifest(const MetaRows& rows);
// The 21 JSON field names of PluginManifest, in byte order.
const std::vector<std::string_view>& manifest_field_names();

SkillSummary skill_summary(const PluginSkill& skill);

}  // namespace norva::plugins
