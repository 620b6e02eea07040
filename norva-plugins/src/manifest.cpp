/*
 * Turns a plugin manifest into JSON and into key and value rows and back, and checks manifests,
 * quick tools, skills and grants against their rules. The record tables fix the JSON names,
 * defaults and omissions, and both row directions go through them, so the rows follow the tables.
 * validate_plugin_manifest normalises first, then measures the rows that manifest_meta_rows would
 * give. parse_plugin_manifest applies none of these rules, so its result still has to be
 * validated. Calls share only tables that are built once and never changed.
 */
#include "norva-plugins/src/manifest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>
#include <utility>

#include "norva-error/src/no_destructor.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record_table.hpp"
#include "norva-json/src/text.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::plugins {

namespace {

constexpr size_t kNameLimit = 60;
constexpr size_t kDescriptionLimit = 300;
constexpr size_t kFramingLimit = 4000;
// Compared with a byte size, unlike the limits around it, which count characters. The version rule
// admits only ASCII, so the two counts agree for any version that passes.
constexpr size_t kVersionLimit = 32;
constexpr size_t kLabelLimit = 60;
constexpr size_t kSkillDescriptionLimit = 1024;
constexpr size_t kRefPathLimit = 256;

constexpr std::array<std::string_view, 5> kEffortNames = {"low", "medium", "high", "xhigh", "max"};
constexpr std::array<std::string_view, 5> kIconNames = {"search", "calculator", "wallet", "image",
                                                        "sliders"};

// `voice` is written only when true.
const json::Kind& kind_voice() {
  // Borrows the plain bool reader, writer and debug printer and replaces only the emptiness test.
  // False counts as empty, so the omit_empty option in the manifest's table drops it; true does
  // not, and is written.
  static const json::Kind k{
      json::kind_bool().read,
      json::kind_bool().write,
      json::kind_bool().debug,
      [](const void* in) { return !*static_cast<const bool*>(in); },
  };
  return k;
}

void trim_in_place(std::string& text) {
  // The view looks into the text itself, so a new string is built from it before the old buffer is
  // replaced. Trimming only removes characters, so an equal length means nothing changed.
  const std::string_view trimmed = json::trim_unicode(text);
  if (trimmed.size() != text.size()) text = std::string(trimmed);
}

template <size_t N>
std::string joined(const std::array<std::string_view, N>& names, std::string_view separator) {
  std::string out;
  for (std::string_view name : names) {
    // The separator goes in only once something has been written, which relies on the first name
    // not being empty. The effort names with "|" give "low|medium|high|xhigh|max".
    if (!out.empty()) out += separator;
    out += name;
  }
  return out;
}

bool is_snake_case(std::string_view value) {
  // Any mix of the permitted characters passes, a leading digit or underscore included: "_1" is
  // accepted, "Tool" and "a-b" are not.
  if (value.empty() || json::char_count(value) > kToolNameLimit) return false;
  return std::all_of(value.begin(), value.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::string over_characters(std::string_view label, size_t limit) {
  return fmt::format("{} is over {} characters", label, limit);
}

// The words of `text` (split at runs of Unicode white space) joined by single spaces.
std::string collapse_white_space(std::string_view text) {
  std::string out;
  size_t pos = 0;
  size_t word_start = 0;
  bool in_word = false;
  while (pos < text.size()) {
    // next_code_point moves pos past the character, so its start is kept here. A word has to end
    // at this position; ending it at pos would copy the white space too.
    const size_t at = pos;
    const uint32_t cp = json::next_code_point(text, pos);
    if (json::is_unicode_white_space(cp)) {
      if (in_word) {
        if (!out.empty()) out += ' ';
        out.append(text.substr(word_start, at - word_start));
        in_word = false;
      }
    } else if (!in_word) {
      word_start = at;
      in_word = true;
    }
  }
  // A word that reaches the end of the text meets no white space to close it, so it is added here.
  // For " a  b" the loop adds "a" and this step adds " b".
  if (in_word) {
    if (!out.empty()) out += ' ';
    out.append(text.substr(word_start));
  }
  return out;
}

// Gives the second half of a message, which validate_plugin_skill puts after the path, or none
// when the path passes. The 256 in the first message is written out by hand and has to follow
// kRefPathLimit.
std::optional<std::string> reference_path_problem(std::string_view path) {
  if (path.empty() || json::char_count(path) > kRefPathLimit) return "must be 1–256 characters";
  if (path.front() == '/' || path.find('\\') != std::string_view::npos ||
      path.find('\0') != std::string_view::npos)
    return "must be relative and forward-slash separated";
  size_t start = 0;
  while (true) {
    const size_t slash = path.find('/', start);
    // On the last segment slash is npos, and substr cuts the oversized count down to the end of
    // the path. "a//b" fails on its second segment and "docs/" on its last, both being empty.
    const std::string_view segment = path.substr(start, slash - start);
    if (segment.empty() || segment == "." || segment == "..")
      return "cannot contain empty, '.', or '..' segments";
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return std::nullopt;
}

// How the text of a meta row becomes a JSON value in parse_plugin_manifest.
enum class FieldShape { Text, Array, Object, Boolean };

// Has to agree with the member types in PluginManifest. A new list, object or bool field that is
// not named here would reach the record reader as a string. Unknown names also count as text, and
// the reader then ignores them.
FieldShape field_shape(std::string_view name) {
  if (name == "taxonomyIds" || name == "recipeKeys" || name == "quickTools")
    return FieldShape::Array;
  if (name == "theme") return FieldShape::Object;
  if (name == "voice") return FieldShape::Boolean;
  return FieldShape::Text;
}

}  // namespace

// The order of the entries is part of the format, because the array form is read by position; a
// new field belongs at the end. fixedInput is the one entry marked to be left out when empty.
const json::RecordDesc& record_desc(const QuickToolArrangement*) {
  using T = QuickToolArrangement;
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "QuickToolArrangement",
      {json::field<&T::tool>("tool"), json::field<&T::label>("label"),
       json::field<&T::icon>("icon", json::defaulted),
       json::field<&T::fields>("fields", json::defaulted),
       json::field<&T::also_available>("alsoAvailable", json::defaulted),
       json::field<&T::fixed_input>("fixedInput",
                                    {.presence = json::Presence::Defaulted, .omit_empty = true}),
       json::field<&T::is_default>("default", json::defaulted)}));
  return *d;
}

// These names and omission rules also decide which rows manifest_meta_rows gives, and so the
// digest sealed into newly written files. Files that exist already are checked against their
// stored rows, so a change here does not alter their digest.
const json::RecordDesc& record_desc(const PluginManifest*) {
  using T = PluginManifest;
  constexpr json::FieldOptions omitted_when_empty{.presence = json::Presence::Defaulted,
                                                  .omit_empty = true};
  constexpr json::FieldOptions absent_when_none{.presence = json::Presence::DefaultNone,
                                                .omit_empty = true};
  // Built on first use and never destroyed, so references to it, and the field names taken from
  // it, stay usable while the program shuts down.
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "PluginManifest", {json::field<&T::key>("key"),
                         json::field<&T::name>("name"),
                         json::field<&T::description>("description", json::defaulted),
                         json::field<&T::version>("version", json::defaulted),
                         json::field<&T::tint>("tint", json::defaulted),
                         json::field<&T::icon>("icon", json::defaulted),
                         json::field<&T::base_agent_key>("baseAgentKey", json::defaulted),
                         json::field<&T::framing>("framing", json::defaulted),
                         json::field<&T::typed_framing>("typedFraming", omitted_when_empty),
                         json::field<&T::spoken_framing>("spokenFraming", omitted_when_empty),
                         json::field<&T::model>("model", absent_when_none),
                         json::field<&T::voice>("voice", omitted_when_empty, &kind_voice()),
                         json::field<&T::effort>("effort", absent_when_none),
                         json::field<&T::product_line>("productLine", absent_when_none),
                         json::field<&T::taxonomy_ids>("taxonomyIds", json::defaulted),
                         json::field<&T::recipe_keys>("recipeKeys", json::defaulted),
                         json::field<&T::publisher>("publisher", json::defaulted),
                         json::field<&T::min_app_version>("minAppVersion", absent_when_none),
                         json::field<&T::quick_tools>("quickTools", json::defaulted),
                         json::field<&T::wall>("wall", absent_when_none),
                         json::field<&T::theme>("theme", absent_when_none)}));
  return *d;
}

const json::RecordDesc& record_desc(const SkillSummary*) {
  using T = SkillSummary;
  static const NoDestructor<json::RecordDesc> d(json::record<T>(
      "SkillSummary", {json::field<&T::name>("name"), json::field<&T::description>("description"),
                       json::field<&T::featured_tools>("featuredTools")}));
  return *d;
}

void check_plugin_key(std::string_view label, std::string_view value) {
  // The empty test comes first because front and back need at least one character. Bytes can stand
  // for characters since only ASCII passes. "my-plugin-2" is accepted; "-a", "a-", "a--b" and "My"
  // are refused.
  const bool ok = !value.empty() && value.size() <= kIdentifierLimit && value.front() != '-' &&
                  value.back() != '-' && value.find("--") == std::string_view::npos &&
                  std::all_of(value.begin(), value.end(), [](char c) {
                    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
                  });
  if (!ok)
    throw PluginError::invalid(
        fmt::format("{} '{}' must be kebab-case (a-z, 0-9, single hyphens), at most {} characters",
                    label, value, kIdentifierLimit));
}

// Does not trim, so the caller decides whether surrounding white space is forgiven:
// write_plugin_file trims its grants first, while open_plugin_file passes them as stored.
void check_grant_name(std::string_view value) {
  if (!is_snake_case(value))
    throw PluginError::invalid(
        fmt::format("grant '{}' must be a snake_case tool name of at most {} characters", value,
                    kToolNameLimit));
}

void validate_quick_tool(QuickToolArrangement& arrangement) {
  trim_in_place(arrangement.tool);
  trim_in_place(arrangement.label);
  trim_in_place(arrangement.icon);
  // Checked before any use of the fail helper, so the messages below name a tool that is already
  // trimmed and valid.
  check_grant_name(arrangement.tool);
  auto fail = [&](std::string_view message) {
    return PluginError::invalid(
        fmt::format("quickTools entry '{}': {}", arrangement.tool, message));
  };
  if (arrangement.label.empty()) throw fail("needs a label");
  if (json::char_count(arrangement.label) > kLabelLimit)
    throw fail(over_characters("quick tool label", kLabelLimit));
  // An empty icon is allowed and means none was chosen; any other has to match a listed name
  // exactly.
  if (!arrangement.icon.empty() &&
      std::find(kIconNames.begin(), kIconNames.end(), arrangement.icon) == kIconNames.end())
    throw fail(
        fmt::format("icon '{}' is not one of {}", arrangement.icon, joined(kIconNames, ", ")));
  // One set covers both lists, so a name is refused whether it repeats within fields, within
  // alsoAvailable or across the two. It is filled after trimming, so "amount" and " amount" clash.
  std::set<std::string, std::less<>> names;
  for (std::vector<std::string>* list : {&arrangement.fields, &arrangement.also_available}) {
    for (std::string& name : *list) {
      trim_in_place(name);
      if (!is_snake_case(name))
        throw fail(
            fmt::format("field '{}' must be a snake_case input name of at most {} characters", name,
                        kToolNameLimit));
      if (!names.insert(name).second)
        throw fail(
            fmt::format("field '{}' appears twice (fields and alsoAvailable are disjoint)", name));
    }
  }
  for (const auto& [key, value] : arrangement.fixed_input) {
    if (json::is_blank(key)) throw fail("fixedInput has a blank key");
    // An input is either fixed or offered to the user. With "amount" in fields, a fixedInput
    // member "amount" is refused whatever its value.
    if (names.contains(key)) throw fail(fmt::format("'{}' is both fixed and a field", key));
  }
}

void validate_plugin_manifest(PluginManifest& m) {
  for (std::string* text : {&m.key, &m.name, &m.description, &m.version, &m.framing,
                            &m.typed_framing, &m.spoken_framing, &m.base_agent_key})
    trim_in_place(*text);
  // Runs after the trim, so a blank agent key gets the default too. The member's own initial value
  // only covers a manifest that leaves the field out.
  if (m.base_agent_key.empty()) m.base_agent_key = "general-assistant";

  check_plugin_key("plugin key", m.key);
  if (m.name.empty()) throw PluginError::invalid("a plugin needs a name");
  const std::array<std::tuple<const std::string*, std::string_view, size_t>, 5> limits = {{
      {&m.name, "plugin name", kNameLimit},
      {&m.description, "plugin description", kDescriptionLimit},
      {&m.framing, "plugin framing", kFramingLimit},
      {&m.typed_framing, "plugin typed framing", kFramingLimit},
      {&m.spoken_framing, "plugin spoken framing", kFramingLimit},
  }};
  // Measured on the trimmed texts and in characters, so a name of exactly 60 characters passes
  // even when it takes more than 60 bytes.
  for (const auto& [text, label, limit] : limits)
    if (json::char_count(*text) > limit) throw PluginError::invalid(over_characters(label, limit));

  // Only the character set and the length are checked, and nothing is parsed as numbers:
  // "1.0.0-beta+2" passes and "1.0 beta" fails on the space. A version given as empty is refused,
  // since the default "1.0.0" applies only to a missing one.
  const bool version_ok = !m.version.empty() && m.version.size() <= kVersionLimit &&
                          std::all_of(m.version.begin(), m.version.end(), [](char c) {
                            return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                   (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+';
                          });
  if (!version_ok)
    throw PluginError::invalid(
        fmt::format("plugin version '{}' must be 1–32 characters of letters, digits, '.', '-', '+'",
                    m.version));

  if (m.quick_tools.size() > kQuickToolLimit)
    throw PluginError::invalid(
        fmt::format("a plugin can arrange at most {} quick tools", kQuickToolLimit));
  std::set<std::pair<std::string, std::string>> arranged;
  for (QuickToolArrangement& arrangement : m.quick_tools) {
    validate_quick_tool(arrangement);
    // The pair has to be unique, not the tool: one tool may appear under two labels.
    // validate_quick_tool has trimmed both by now, so "Pay" and "Pay " count as the same label.
    if (!arranged.emplace(arrangement.tool, arrangement.label).second)
      throw PluginError::invalid(fmt::format("quickTools arranges '{}' as '{}' twice",
                                             arrangement.tool, arrangement.label));
  }

  // Measured once the texts and quick tools are normalised. Trimming the ids and dropping an empty
  // theme come later, so what they remove still counts.
  const MetaRows rows = manifest_meta_rows(m);
  size_t bytes = 0;
  // Keys count with their prefix, so the schema version row alone takes 27 bytes: 26 for
  // "norva.plugin.schemaVersion" and 1 for its value. With 21 fields a manifest gives at most 22
  // rows.
  for (const auto& [key, value] : rows) bytes += key.size() + value.size();
  if (bytes > kMetaByteLimit || rows.size() > kMetaRowLimit)
    throw PluginError::invalid(
        fmt::format("manifest is {} bytes in {} rows; the limits are {} and {}", bytes, rows.size(),
                    kMetaByteLimit, kMetaRowLimit));

  if (m.base_agent_key.starts_with("ua-"))
    throw PluginError::invalid("baseAgentKey must name a catalog agent, not a user assistant");
  // A model that is present but empty still conflicts with voice, because the test asks whether
  // there is a value, not what it holds.
  if (m.voice && m.model)
    throw PluginError::invalid("a voice plugin takes its models from HQ; remove `model`");
  if (m.effort &&
      std::find(kEffortNames.begin(), kEffortNames.end(), *m.effort) == kEffortNames.end())
    throw PluginError::invalid(
        fmt::format("effort '{}' is not one of {}", *m.effort, joined(kEffortNames, "|")));
  if (m.theme) {
    if (std::optional<std::string> refusal = validate_assistant_theme(*m.theme))
      throw PluginError::invalid(fmt::format("theme: {}", *refusal));
    // A theme without colours and with a blank backdrop becomes no theme at all, so no row is
    // written for it. This follows the check, so a refused theme is reported and not silently
    // dropped.
    if (m.theme->colors.empty() && json::is_blank(m.theme->backdrop)) m.theme.reset();
  }
  for (std::vector<std::string>* list : {&m.taxonomy_ids, &m.recipe_keys}) {
    for (std::string& entry : *list) {
      trim_in_place(entry);
      if (entry.empty())
        throw PluginError::invalid("taxonomyIds and recipeKeys cannot contain blanks");
    }
  }
}

// Normalises the name, description and featured tools, but leaves the body and the references as
// they are: those are only measured and checked. The name is checked before the fail helper uses
// it.
void validate_plugin_skill(PluginSkill& skill) {
  trim_in_place(skill.name);
  // Keeps the description on one line: "Reads\n  files " becomes "Reads files". The limit below
  // applies to this shorter form.
  skill.description = collapse_white_space(skill.description);
  check_plugin_key("skill name", skill.name);
  auto fail = [&](std::string_view message) { return PluginError::skill(skill.name, message); };
  if (skill.description.empty())
    throw fail("needs a description — it is the index line the model sees");
  if (json::char_count(skill.description) > kSkillDescriptionLimit)
    throw fail(over_characters("description", kSkillDescriptionLimit));
  if (json::is_blank(skill.body)) throw fail("has an empty body");
  if (skill.body.size() > kSkillBodyLimit)
    throw fail(fmt::format("body is over {} bytes", kSkillBodyLimit));
  if (skill.refs.size() > kSkillRefLimit)
    throw fail(fmt::format("has more than {} reference files", kSkillRefLimit));
  // Holds views into the references' own strings, which works because the loop does not change
  // them. Paths are compared byte for byte, so "A.md" and "a.md" are two files.
  std::set<std::string_view> paths;
  for (const SkillRef& ref : skill.refs) {
    if (std::optional<std::string> problem = reference_path_problem(ref.path))
      throw fail(fmt::format("reference path '{}' {}", ref.path, *problem));
    if (ref.content.size() > kSkillRefBytesLimit)
      throw fail(fmt::format("reference '{}' is over {} bytes", ref.path, kSkillRefBytesLimit));
    if (!paths.insert(ref.path).second)
      throw fail(fmt::format("reference '{}' appears twice", ref.path));
  }
  // Featured tools only have to be non-blank. They are not held to the grant rule, and repeats are
  // kept.
  for (std::string& tool : skill.featured_tools) {
    trim_in_place(tool);
    if (tool.empty()) throw fail("featuredTools cannot contain blanks");
  }
}

MetaRows manifest_meta_rows(const PluginManifest& manifest) {
  MetaRows rows;
  rows.emplace(kSchemaVersionKey, "1");
  // Through the free-form value, so that objects inside a row have their members in key order.
  const json::Value object = json::parse(json::to_json(manifest));
  for (const auto& [name, value] : *object.as_object()) {
    // An optional field without a value gets no row, and its absence is read back as none.
    if (value.is_null()) continue;
    std::string key = std::string(kMetaPrefix) + name.str();
    // Text is stored bare and every other kind as JSON text. A name Demo gives the row value Demo
    // without quotes, voice gives true, and a list of two recipe keys gives ["a","b"].
    if (const json::String* text = value.as_string())
      rows.insert_or_assign(std::move(key), text->str());
    else
      rows.insert_or_assign(std::move(key), json::to_string(value));
  }
  return rows;
}

PluginManifest parse_plugin_manifest(const MetaRows& rows) {
  json::Value object = json::Value::object();
  for (const auto& [key, value] : rows) {
    // Rows outside the prefix are skipped, not refused. The schema version is skipped as well: it
    // is no manifest field, and open_plugin_file checks it separately.
    if (!key.starts_with(kMetaPrefix)) continue;
    const std::string_view name = std::string_view(key).substr(kMetaPrefix.size());
    if (name == "schemaVersion") continue;
    switch (field_shape(name)) {
      // This only establishes that the row holds JSON. Whether it has the right shape is decided
      // by the record reader at the end.
      case FieldShape::Array:
      case FieldShape::Object: try { object[name] = json::parse(value);
        } catch (const json::Error& e) {
          throw PluginError::json(e, std::current_exception());
        }
        break;
      case FieldShape::Boolean:
        if (value != "true" && value != "false")
          throw PluginError::invalid(
              fmt::format("manifest field '{}' is '{}', not true or false", name, value));
        object[name] = json::Value(value == "true");
        break;
      // Taken as it stands and never parsed, so a plugin named 123 or true keeps that name as a
      // string.
      case FieldShape::Text: object[name] = json::Value(value); break;
    }
  }
  try {
    return json::read_from_value<PluginManifest>(object);
  } catch (const json::Error& e) {
    throw PluginError::json(e, std::current_exception());
  }
}

const std::vector<std::string_view>& manifest_field_names() {
  static const NoDestructor<std::vector<std::string_view>> names([] {
    std::vector<std::string_view> out;
    // The null pointer is never followed; its type only selects the manifest's overload. Taking
    // the names from the table keeps this list in step with it.
    for (const json::FieldDesc& field :
         record_desc(static_cast<const PluginManifest*>(nullptr)).fields)
      out.push_back(field.key);
    std::sort(out.begin(), out.end());
    return out;
  }());
  return *names;
}

SkillSummary skill_summary(const PluginSkill& skill) {
  // Filled by position, so the order has to match the members of SkillSummary. The body and the
  // references stay behind.
  return {skill.name, skill.description, skill.featured_tools};
}

}  // namespace norva::plugins
