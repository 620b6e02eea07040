/*
 * Turns a development plugin folder into a PluginContent held in memory. read_plugin_folder finds
 * and checks the manifest, then passes each directory under `skills` to read_skill_folder, which
 * splits SKILL.md into YAML header and body and gathers the other files through
 * collect_skill_refs. The header is read from libyaml's event stream by a small reader that
 * accepts one flat mapping. Listings and references are sorted, so the result does not depend on
 * the order in which the file system returns entries. Failures leave as PluginError; YAML errors
 * are caught on the way and given the skill's name.
 */
#include "norva-plugins/src/import.hpp"

#include <fmt/format.h>
#include <yaml.h>

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/text.hpp"
#include "norva-platform/src/files.hpp"

namespace norva::plugins {

namespace fs = std::filesystem;

namespace {

// Nothing a folder holds can go into a plugin file larger than this.
constexpr size_t kReadLimit = kPluginFileSizeLimit;

// Failure is reported through `error`, not the result: an empty file also returns an empty string.
// `error` is not cleared on success, so pass it in empty.
std::string read_text(const fs::path& path, std::string& error) {
  platform::FileRead read = platform::read_regular_file(path, kReadLimit);
  if (!read.ok()) {
    error = read.failure_text();
    return {};
  }
  if (std::optional<std::string> bad = json::utf8_error_text(read.bytes)) {
    error = *bad;
    return {};
  }
  // A member of a local is not moved implicitly on return; without std::move the whole file would
  // be copied.
  return std::move(read.bytes);
}

bool is_hidden(const fs::path& entry) { return entry.filename().native().starts_with('.'); }

// The entries of `folder` that are not hidden, sorted by path; unreadable entries are skipped.
std::vector<fs::path> list_folder(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) throw PluginError::io(folder, ec);
  std::vector<fs::path> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (!is_hidden(it->path())) entries.push_back(it->path());
  }
  // A failed increment can also end the loop through its condition, so the error is tested again
  // here. Without this a partly read folder would pass as a complete, shorter one.
  if (ec) throw PluginError::io(folder, ec);
  std::sort(entries.begin(), entries.end());
  return entries;
}

// ---- YAML ----

struct YamlParser {
  yaml_parser_t parser;
  explicit YamlParser(std::string_view text) {
    yaml_parser_initialize(&parser);
    // libyaml keeps a pointer to the text, not a copy, so the text must outlive the parser.
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()),
                                 text.size());
  }
  ~YamlParser() { yaml_parser_delete(&parser); }
  // A copy would share the parser's buffers, and both destructors would free them.
  YamlParser(const YamlParser&) = delete;
  YamlParser& operator=(const YamlParser&) = delete;
};

// Owns the memory libyaml attaches to an event. `held` is true only while there is an event to
// free, so the destructor does nothing before the first parse or after a failed one.
struct YamlEvent {
  yaml_event_t event{};
  bool held = false;
  ~YamlEvent() {
    if (held) yaml_event_delete(&event);
  }
};

// Reads the header in one forward pass. event_ is the event consumed last; the reading helpers
// call next() themselves, so on return event_ is the last event of the value they read. An object
// serves for one read().
class FrontmatterReader {
 public:
  explicit FrontmatterReader(std::string_view text) : parser_(text) {}

  Frontmatter read() {
    expect(YAML_STREAM_START_EVENT, "a YAML stream");
    next();
    // An empty or comment-only header has no document at all; it is reported as the first required
    // field missing.
    if (event_.event.type == YAML_STREAM_END_EVENT) throw FrontmatterError("missing field `name`");
    if (event_.event.type != YAML_DOCUMENT_START_EVENT) fail_type("a document");
    next();
    if (event_.event.type != YAML_MAPPING_START_EVENT) fail_type("struct Frontmatter");
    Frontmatter out;
    std::set<std::string> seen;
    bool has_name = false;
    bool has_description = false;
    while (true) {
      next();
      if (event_.event.type == YAML_MAPPING_END_EVENT) break;
      if (event_.event.type != YAML_SCALAR_EVENT) fail_type("a field name");
      std::string key = scalar_text();
      // Both spellings become one key before the duplicate test, so a header that uses both is
      // refused.
      if (key == "featured-tools") key = "featured_tools";
      // Unknown keys are recorded too, so repeating one is an error even though its value is
      // ignored.
      if (!seen.insert(key).second)
        throw FrontmatterError(fmt::format("duplicate field `{}`", key));
      if (key == "name") {
        out.name = read_string();
        has_name = true;
      } else if (key == "description") {
        out.description = read_string();
        has_description = true;
      } else if (key == "featured_tools") {
        out.featured_tools = read_strings();
      } else {
        // The value must still be consumed, or its events would be taken for the next field name.
        skip_node();
      }
    }
    next();
    if (event_.event.type != YAML_DOCUMENT_END_EVENT) fail_type("the end of the document");
    next();
    if (event_.event.type != YAML_STREAM_END_EVENT)
      throw FrontmatterError("the frontmatter must be a single YAML document");
    // Flags, not empty strings, decide presence: `name: ""` counts as given.
    if (!has_name) throw FrontmatterError("missing field `name`");
    if (!has_description) throw FrontmatterError("missing field `description`");
    return out;
  }

 private:
  void next() {
    // The parser overwrites the event, so the previous one is freed first or its strings would
    // leak.
    if (event_.held) {
      yaml_event_delete(&event_.event);
      event_.held = false;
    }
    if (!yaml_parser_parse(&parser_.parser, &event_.event)) {
      const yaml_parser_t& p = parser_.parser;
      std::string message = p.problem != nullptr ? p.problem : "invalid YAML";
      if (p.context != nullptr) message = fmt::format("{} {}", p.context, message);
      throw FrontmatterError(fmt::format("{} at line {} column {}", message,
                                         p.problem_mark.line + 1, p.problem_mark.column + 1));
    }
    event_.held = true;
  }

  void expect(yaml_event_type_t type, std::string_view what) {
    next();
    if (event_.event.type != type) fail_type(what);
  }

  std::string_view event_name() const {
    switch (event_.event.type) {
      case YAML_SCALAR_EVENT: return "a scalar";
      case YAML_SEQUENCE_START_EVENT: return "a sequence";
      case YAML_MAPPING_START_EVENT: return "a map";
      case YAML_ALIAS_EVENT: return "an alias";
      default: return "the end of a node";
    }
  }

  [[noreturn]] void fail_type(std::string_view expected) const {
    throw FrontmatterError(fmt::format("invalid type: {}, expected {} at line {} column {}",
                                       event_name(), expected, event_.event.start_mark.line + 1,
                                       event_.event.start_mark.column + 1));
  }

  // Uses the stored length, since a scalar can contain a zero byte through an escape.
  std::string scalar_text() const {
    const auto& s = event_.event.data.scalar;
    return std::string(reinterpret_cast<const char*>(s.value), s.length);
  }

  // An empty plain scalar, "~" or "null": YAML's null.
  bool scalar_is_null() const {
    const auto& s = event_.event.data.scalar;
    // Quoting makes a string: `"null"` is text, while a plain `null` is null.
    if (s.style != YAML_PLAIN_SCALAR_STYLE) return false;
    const std::string text = scalar_text();
    return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
  }

  // Scalars are not typed, so `name: 12` gives "12"; `name: ~` and an alias are refused.
  std::string read_string() {
    next();
    if (event_.event.type != YAML_SCALAR_EVENT || scalar_is_null()) fail_type("a string");
    return scalar_text();
  }

  std::vector<std::string> read_strings() {
    next();
    // A key with no value, as in `featured_tools:`, means an empty list.
    if (event_.event.type == YAML_SCALAR_EVENT && scalar_is_null()) return {};
    if (event_.event.type != YAML_SEQUENCE_START_EVENT) fail_type("a sequence");
    std::vector<std::string> out;
    while (true) {
      next();
      if (event_.event.type == YAML_SEQUENCE_END_EVENT) return out;
      if (event_.event.type != YAML_SCALAR_EVENT || scalar_is_null()) fail_type("a string");
      out.push_back(scalar_text());
    }
  }

  // Passes over one value of a key that is not read.
  void skip_node() {
    // Depth counts open collections. For `[a, {b: c}]` it goes 1, 1, 2, 2, 2, 1, 0 and the loop
    // stops; a scalar or alias leaves it at 0 and stops after one event.
    int depth = 0;
    do {
      next();
      switch (event_.event.type) {
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: ++depth; break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: --depth; break;
        default: break;
      }
    } while (depth > 0);
  }

  YamlParser parser_;
  YamlEvent event_;
};

constexpr std::string_view kNoBlock = "SKILL.md must start with a `---` frontmatter block";

}  // namespace

Frontmatter parse_skill_frontmatter(std::string_view yaml) {
  return FrontmatterReader(yaml).read();
}

fs::file_type refuse_symlink(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(path, ec);
  if (ec) throw PluginError::io(path, ec);
  if (status.type() == fs::file_type::symlink)
    throw PluginError::invalid(fmt::format(
        "{} is a symlink; plugin directories must contain plain files", display_path(path)));
  return status.type();
}

// Appends in traversal order and leaves sorting to the caller. `root` stays the same through the
// recursion so that nested files keep their full relative path; empty directories leave no trace.
void collect_skill_refs(const fs::path& root, const fs::path& current,
                        std::vector<SkillRef>& refs) {
  for (const fs::path& entry : list_folder(current)) {
    const fs::file_type type = refuse_symlink(entry);
    if (type == fs::file_type::directory) {
      collect_skill_refs(root, entry, refs);
      continue;
    }
    // Only the top-level SKILL.md is the skill itself; `refs/SKILL.md` is kept as a reference.
    if (current == root && entry.filename() == "SKILL.md") continue;
    // Works on the text of the paths alone: root `skills/a` and entry `skills/a/refs/x.txt` give
    // `refs/x.txt`.
    const fs::path relative = entry.lexically_relative(root);
    if (relative.empty() || *relative.begin() == "..")
      throw PluginError::invalid(fmt::format("{} escapes its skill", display_path(entry)));
    platform::FileRead read = platform::read_regular_file(entry, kReadLimit);
    if (!read.ok()) throw PluginError::io(entry, read.failure_text());
    // References are kept as raw bytes with no UTF-8 check, so binary files are accepted; only the
    // path becomes text, with "/" as separator.
    refs.push_back(SkillRef{json::utf8_lossy(relative.generic_string()), std::move(read.bytes)});
  }
}

// The folder's last path component is the skill's name. A path ending in a slash has an empty
// filename(), so pass it without one.
PluginSkill read_skill_folder(const fs::path& skill_folder) {
  const std::string name = json::utf8_lossy(skill_folder.filename().native());
  const fs::path skill_file = skill_folder / "SKILL.md";
  // The skill's own file is refused as a link before it is read, like every other entry.
  std::error_code ec;
  // A missing SKILL.md is not a link and passes here, so that read_text fails and the error names
  // the skill instead of being a bare Io error.
  if (fs::is_symlink(fs::symlink_status(skill_file, ec))) refuse_symlink(skill_file);
  std::string error;
  const std::string text = read_text(skill_file, error);
  if (!error.empty())
    throw PluginError::skill(name, fmt::format("cannot read SKILL.md: {}", error));

  std::string_view rest = text;
  if (rest.starts_with("---\n"))
    rest.remove_prefix(4);
  else if (rest.starts_with("---\r\n"))
    rest.remove_prefix(5);
  else
    throw PluginError::skill(name, kNoBlock);
  // For "---\nname: a\n---\nBody", rest starts at "name", close is 7, yaml is "name: a", and
  // skipping 4 characters (the newline and three dashes) leaves "\nBody".
  const size_t close = rest.find("\n---");
  if (close == std::string_view::npos) throw PluginError::skill(name, kNoBlock);
  const std::string_view yaml = rest.substr(0, close);
  std::string_view after = rest.substr(close + 4);
  if (after.starts_with("\r\n"))
    after.remove_prefix(2);
  else if (after.starts_with('\n'))
    after.remove_prefix(1);

  Frontmatter frontmatter;
  try {
    frontmatter = parse_skill_frontmatter(yaml);
  } catch (const FrontmatterError& e) {
    throw PluginError::skill(name, fmt::format("frontmatter: {}", e.what()));
  }
  if (frontmatter.name != name)
    throw PluginError::skill(
        name, fmt::format("frontmatter name '{}' does not match its directory", frontmatter.name));

  PluginSkill skill{name,
                    std::move(frontmatter.description),
                    std::string(json::trim_unicode(after)),
                    std::move(frontmatter.featured_tools),
                    {}};
  collect_skill_refs(skill_folder, skill_folder, skill.refs);
  // Byte order of the whole path differs from traversal order: the walk visits `a/b` before
  // `a.txt`, but "." sorts before "/", so `a.txt` comes first here.
  std::sort(skill.refs.begin(), skill.refs.end(),
            [](const SkillRef& a, const SkillRef& b) { return a.path < b.path; });
  return skill;
}

PluginContent read_plugin_folder(const fs::path& folder) {
  std::error_code ec;
  fs::path manifest_file = folder / "plugin.json";
  const fs::path hidden_folder = folder / ".norva-plugin";
  bool in_hidden_folder = false;
  // A top-level plugin.json wins; the hidden folder is looked at only when there is none.
  if (!fs::is_regular_file(manifest_file, ec)) {
    manifest_file = hidden_folder / "plugin.json";
    in_hidden_folder = true;
    if (!fs::is_regular_file(manifest_file, ec))
      throw PluginError::invalid(fmt::format("{} has no plugin.json (or .norva-plugin/plugin.json)",
                                             display_path(folder)));
  }
  // is_regular_file follows links, so a linked manifest gets this far and must be refused before
  // it is read.
  refuse_symlink(manifest_file);
  // The check above sees only the last path component, so a linked parent folder needs its own.
  if (in_hidden_folder) refuse_symlink(hidden_folder);

  std::string error;
  const std::string text = read_text(manifest_file, error);
  if (!error.empty()) throw PluginError::io(manifest_file, error);

  PluginContent content;
  try {
    json::Value value = json::parse(text);
    if (json::Value::Object* object = value.as_object()) {
      // Grants belong to PluginContent, not to the manifest, so they are read and then removed
      // before the unknown-field check and the manifest read.
      if (const auto grants = object->find("grants"); grants != object->end()) {
        content.grants = json::read_from_value<std::vector<std::string>>(grants->second);
        object->erase("grants");
      }
      const std::vector<std::string_view>& known = manifest_field_names();
      for (const auto& member : *object) {
        // The binary search needs manifest_field_names() to be in ascending order; an unsorted
        // list would make known fields look unknown.
        if (!std::binary_search(known.begin(), known.end(), member.first.view())) {
          std::string names;
          for (std::string_view n : known) {
            if (!names.empty()) names += ", ";
            names += n;
          }
          // Passes through the handler below unchanged, since that catches json::Error only.
          throw PluginError::invalid(fmt::format("plugin.json has unknown field '{}' (known: {})",
                                                 member.first.view(), names));
        }
      }
    }
    content.manifest = json::read_from_value<PluginManifest>(value);
  } catch (const json::Error& e) {
    throw PluginError::json(e, std::current_exception());
  }

  const fs::path skills = folder / "skills";
  // A plugin without a `skills` folder is valid and has no skills. is_directory follows links, so
  // the link check comes next.
  if (fs::is_directory(skills, ec)) {
    refuse_symlink(skills);
    for (const fs::path& entry : list_folder(skills)) {
      // Plain files beside the skill folders are ignored, but a link among them still throws, as
      // refuse_symlink runs for each entry before its type is compared.
      if (refuse_symlink(entry) == fs::file_type::directory)
        content.skills.push_back(read_skill_folder(entry));
    }
  }
  return content;
}

}  // namespace norva::plugins
