// Versions, bundles and declarations of builder recipes (recipes.hpp).
#include "norva-browser-sessions/src/builder/recipes.hpp"

#include <charconv>
#include <optional>
#include <vector>

#include "norva-browser/src/error.hpp"
#include "norva-catalog/src/bundle.hpp"
#include "norva-catalog/src/bundle_seal.hpp"
#include "norva-json/src/value.hpp"
#include "norva-json/src/writer.hpp"
#include "norva-platform/src/time_text.hpp"
#include "norva-recipe-check/src/changelog.hpp"
#include "norva-recipe-check/src/error.hpp"
#include "norva-recipe-check/src/header.hpp"

namespace norva::browser_sessions {
namespace {

// Splits at the dots and reads each part as an unsigned decimal: "2026.12.15.2" gives 2026, 12,
// 15, 2. One bad part makes the whole text unreadable, so "", "1.", "1..2", "-1" and a number
// beyond 64 bits all give none. Leading zeros do not count: "01" and "1" read alike.
std::optional<std::vector<uint64_t>> version_parts(std::string_view text) {
  std::vector<uint64_t> parts;
  for (;;) {
    const size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    uint64_t n = 0;
    // from_chars stops without an error at the first character that is no digit, so "2b" would
    // read as 2. Comparing r.ptr with the end of the part is what rejects it.
    const auto r = std::from_chars(part.data(), part.data() + part.size(), n);
    if (part.empty() || r.ec != std::errc() || r.ptr != part.data() + part.size())
      return std::nullopt;
    parts.push_back(n);
    if (dot == std::string_view::npos) return parts;
    // After a trailing dot the rest is empty, and the next turn refuses it as an empty part.
    text.remove_prefix(dot + 1);
  }
}

// Key and value are written together or not at all, so an absent text leaves no member behind. The
// caller must have an object open.
void write_optional_text(json::Writer& w, std::string_view key,
                         const std::optional<std::string>& text) {
  if (!text) return;
  w.key(key);
  w.string_value(*text);
}

void write_texts(json::Writer& w, const std::vector<std::string>& texts) {
  w.begin_array();
  for (const std::string& t : texts) w.string_value(t);
  w.end_array();
}

// A missing default is written as null, whereas a missing hint, field or list drops its key.
void write_param(json::Writer& w, const recipe_check::ParamDecl& p) {
  w.begin_object();
  w.key("name");
  w.string_value(p.name);
  w.key("label");
  w.string_value(p.label);
  w.key("required");
  w.bool_value(p.required);
  w.key("default");
  if (p.default_value)
    w.string_value(*p.default_value);
  else
    w.null_value();
  write_optional_text(w, "hint", p.hint);
  write_optional_text(w, "field", p.field);
  if (p.list) {
    w.key("list");
    w.begin_object();
    w.key("columns");
    w.begin_array();
    for (const recipe_check::ColumnDecl& c : p.list->columns) {
      w.begin_object();
      w.key("name");
      w.string_value(c.name);
      w.key("label");
      w.string_value(c.label);
      w.end_object();
    }
    w.end_array();
    w.key("defaultRows");
    w.begin_array();
    for (const auto& row : p.list->default_rows) {
      w.begin_object();
      // Each default row becomes an object keyed by column, such as {"id":"7"}; the cells are
      // written as strings even when they look like numbers.
      for (const auto& [column, text] : row) {
        w.key(column);
        w.string_value(text);
      }
      w.end_object();
    }
    w.end_array();
    write_optional_text(w, "prefill", p.list->prefill);
    w.end_object();
  }
  w.end_object();
}

}  // namespace

// Parts compare as numbers, not as text: "2026.10.2" comes after "2026.9.30", which a text
// comparison would reverse. Testing `b` first makes any readable `a` later than an unreadable `b`,
// and gives false when both are unreadable.
bool is_later_version(std::string_view a, std::string_view b) {
  const auto pa = version_parts(a);
  const auto pb = version_parts(b);
  if (!pb) return pa.has_value();
  if (!pa) return false;
  for (size_t i = 0; i < pa->size() && i < pb->size(); ++i)
    if ((*pa)[i] != (*pb)[i]) return (*pa)[i] > (*pb)[i];
  // All shared parts are equal here, so the longer version wins: "2026.12.15.2" comes after
  // "2026.12.15". Equal versions give false, which keeps the order strict.
  return pa->size() > pb->size();
}

// The first ten characters of the RFC 3339 text are the date, so 2026-12-15T08:00:00Z becomes
// "2026.12.15". Month and day keep their leading zeros.
std::string recording_date_stamp(std::chrono::system_clock::time_point now) {
  std::string day = platform::format_rfc3339_utc(now).substr(0, 10);
  for (char& c : day)
    if (c == '-') c = '.';
  return day;
}

std::string prepare_recipe_save(std::string_view script, std::string_view name,
                                std::chrono::system_clock::time_point now) {
  // Stays empty when the changelog names no version; the bundle then gets "1".
  std::optional<std::string> version;
  try {
    version = recipe_check::newest_changelog_version(script);
  } catch (const std::exception& e) {
    throw browser::EngineError(std::string("the recipe does not parse: ") + e.what());
  }
  // A refusal comes back as a value rather than an exception, so it is tested by hand and given
  // the same prefix as a changelog failure.
  const catalog::ScriptReach reach = catalog::dalvo_script_reach(script);
  if (reach.refusal) throw browser::EngineError("the recipe does not parse: " + *reach.refusal);

  json::ValueObject bundle;
  bundle.insert_or_assign("construct", "recipe-bundle");
  bundle.insert_or_assign("id", "recorded");
  bundle.insert_or_assign("name", std::string(name));
  bundle.insert_or_assign("version", version.value_or("1"));
  bundle.insert_or_assign("institutionId", nullptr);
  bundle.insert_or_assign("productKey", nullptr);
  bundle.insert_or_assign("recipeKey", nullptr);
  bundle.insert_or_assign("mode", "starlark");
  bundle.insert_or_assign("script", std::string(script));
  bundle.insert_or_assign("spec", json::Value::object());
  bundle.insert_or_assign("createdAt", platform::format_rfc3339_utc(now));
  bundle.insert_or_assign("active", false);
  // Without capabilities the "requires" key is left out instead of holding an empty list.
  if (!reach.capabilities.empty()) {
    json::Array requires_names;
    for (const std::string& c : reach.capabilities) requires_names.push_back(c);
    bundle.insert_or_assign("requires", std::move(requires_names));
  }
  json::Value value(std::move(bundle));
  // The digest is taken before the bundle has a "sha256" member and goes in last. Set every other
  // field above this line: one changed later would no longer match the seal.
  const std::string seal = catalog::bundle_sha256(value);
  (*value.as_object()).insert_or_assign("sha256", seal);
  return json::to_string(value);
}

// The header is read completely before any output starts, so a script that fails to parse throws
// without leaving partial JSON.
std::string script_declarations(std::string_view script) {
  recipe_check::DalvoHeader header;
  try {
    header = recipe_check::check_dalvo_header(script);
  } catch (const std::exception& e) {
    throw browser::EngineError(chain_text(e));
  }
  std::string out;
  json::Writer w(out);
  w.begin_object();
  if (header.dalvo) {
    w.key("dalvo");
    w.u64_value(*header.dalvo);
  }
  // "domains" is written even when undeclared, as null, which keeps that case apart from a
  // declared empty list. "params" is likewise present in every result, as an empty array if need
  // be, while "dalvo", "connectors" and "context" can be missing.
  w.key("domains");
  if (header.domains)
    write_texts(w, *header.domains);
  else
    w.null_value();
  w.key("params");
  w.begin_array();
  for (const recipe_check::ParamDecl& p : header.params) write_param(w, p);
  w.end_array();
  if (header.connectors) {
    w.key("connectors");
    w.begin_array();
    for (const recipe_check::ConnectorDecl& c : *header.connectors) {
      w.begin_object();
      w.key("name");
      w.string_value(c.name);
      // A connector without domains omits the key, unlike the null used at the top level.
      if (c.domains) {
        w.key("domains");
        write_texts(w, *c.domains);
      }
      w.end_object();
    }
    w.end_array();
  }
  if (!header.context.empty()) {
    w.key("context");
    write_texts(w, header.context);
  }
  w.end_object();
  return out;
}

}  // namespace norva::browser_sessions
