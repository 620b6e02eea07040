/*
 * Writes plugins as sealed SQLite files and opens them again. Opening checks the file's kind,
 * size, tables and limits before it loads rows, then compares the digest of the canonical body
 * with the seal, and only afterwards parses and validates the content. Writing validates first,
 * seals the same canonical body and removes the new file when filling it fails. Both directions
 * depend on canonical_plugin_body giving identical bytes for identical content. A tick count kept
 * per thread and reset by each open bounds the work SQLite may do for one file.
 */
#include "norva-plugins/src/read.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <set>
#include <system_error>
#include <utility>

#include "norva-crypto/src/hash.hpp"
#include "norva-json/src/error.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/record.hpp"
#include "norva-json/src/text.hpp"
#include "norva-platform/src/env.hpp"
#include "norva-sqlite/src/connection.hpp"
#include "norva-sqlite/src/error.hpp"
#include "norva-sqlite/src/transaction.hpp"
#include "norva-sqlite/src/uri.hpp"

namespace norva::plugins {

namespace fs = std::filesystem;

namespace {

// The read budget of the opens on this thread: ticks spent in the current open, and how many
// it may spend.
thread_local int t_ticks = 0;
thread_local int t_tick_budget = kReadBudgetTicks;

// SQLite's progress callback: a non-zero result interrupts the running statement, which then fails
// with an SQLite error.
int count_tick(void*) { return plugin_read_budget() ? 1 : 0; }

// kCensus lists these five tables by name, so a table, view, trigger or named index added here
// also has to be admitted there, or newly written files would be refused on opening. The check on
// id together with the primary key allows one seal row at most.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE plugin_meta (key TEXT NOT NULL PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE grants (tool TEXT NOT NULL PRIMARY KEY);
CREATE TABLE skills (
  name TEXT NOT NULL PRIMARY KEY,
  description TEXT NOT NULL,
  body TEXT NOT NULL,
  featured_tools TEXT NOT NULL DEFAULT '[]'
);
CREATE TABLE skill_refs (
  skill TEXT NOT NULL REFERENCES skills(name),
  path TEXT NOT NULL,
  content BLOB NOT NULL,
  PRIMARY KEY (skill, path)
);
CREATE TABLE seal (
  id INTEGER NOT NULL PRIMARY KEY CHECK (id = 1),
  sha256 TEXT NOT NULL,
  signer_key_id TEXT,
  signature TEXT,
  sealed_at TEXT NOT NULL
);
)sql";

// The first number counts the expected tables and the second everything else in the schema, apart
// from the indexes SQLite creates itself for the primary keys. A proper file gives 5 and 0; one
// extra view or trigger gives 5 and 1.
constexpr std::string_view kCensus = R"sql(
SELECT
  (SELECT count(*) FROM sqlite_master WHERE type = 'table'
     AND name IN ('plugin_meta', 'grants', 'skills', 'skill_refs', 'seal')),
  (SELECT count(*) FROM sqlite_master
     WHERE NOT (type = 'table'
                AND name IN ('plugin_meta', 'grants', 'skills', 'skill_refs', 'seal'))
       AND NOT (type = 'index' AND name LIKE 'sqlite_autoindex_%')))sql";

// Six totals in the order of the limits array in load_rows. The casts make length count bytes: "é"
// is 1 as text but 2 as a blob. An empty table sums to null, which coalesce turns into 0.
constexpr std::string_view kLimits = R"sql(
SELECT
  (SELECT count(*) FROM skills),
  (SELECT count(*) FROM skill_refs),
  (SELECT coalesce(sum(length(CAST(body AS BLOB))), 0) FROM skills)
    + (SELECT coalesce(sum(length(CAST(content AS BLOB))), 0) FROM skill_refs),
  (SELECT count(*) FROM grants),
  (SELECT count(*) FROM plugin_meta),
  (SELECT coalesce(sum(length(CAST(key AS BLOB)) + length(CAST(value AS BLOB))), 0)
     FROM plugin_meta))sql";

// A list that does not read as an array of strings counts as empty, so it does not by itself stop
// the file from loading.
std::vector<std::string> parse_featured_tools(const std::string& text) {
  try {
    return json::parse_params<std::vector<std::string>>(text);
  } catch (const json::Error&) {
    return {};
  }
}

// A decimal integer: an optional sign, then digits only, within 64 bits.
std::optional<int64_t> parse_decimal(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // from_chars takes a minus but no plus, so the plus is dropped here. "+7" gives 7 and "-7" gives
  // -7. "+-7" has already failed the digit test, which skips one sign only, and a number too large
  // for 64 bits fails below.
  if (text.front() == '+') text.remove_prefix(1);
  int64_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

// The theme row is dropped from the loaded rows when it does not read or check as a theme.
void drop_invalid_theme_row(MetaRows& meta) {
  const auto row = meta.find(std::string(kThemeKey));
  if (row == meta.end()) return;
  try {
    AssistantTheme theme = json::parse_params<AssistantTheme>(row->second);
    // No refusal means the row stays. A refusal or a JSON error both lead to the erase below, so a
    // bad theme costs the plugin its theme and not the whole open.
    if (!validate_assistant_theme(theme)) return;
  } catch (const json::Error&) {
  }
  meta.erase(row);
}

// Runs the body and turns an SQLite error into a PluginError that carries the original exception.
// A PluginError thrown inside passes through unchanged, so the checks can throw their own kinds
// from within.
template <class Body>
auto as_plugin_error(Body&& body) {
  try {
    return std::forward<Body>(body)();
  } catch (const sqlite::SqliteError& e) {
    throw PluginError::sqlite(e, std::current_exception());
  }
}

// The rows as stored, before any trimming or validation; the digest has to be computed from this
// form.
struct Loaded {
  MetaRows meta;
  std::vector<std::string> grants;
  std::vector<PluginSkill> skills;
  PluginSeal seal;
};

// Steps from the application id to the seal row: the checks of the file's shape and limits,
// then every row.
Loaded load_rows(sqlite::Connection& db, const fs::path& path) {
  try {
    const auto id = db.query_row("PRAGMA application_id",
                                 [](const sqlite::Statement& s) { return s.int64(0); });
    if (!id || static_cast<uint32_t>(*id) != kPluginApplicationId)
      throw PluginError::not_plugin_file(path);
  } catch (const sqlite::SqliteError& e) {
    if (e.primary_code() == SQLITE_NOTADB) throw PluginError::not_plugin_file(path);
    throw PluginError::sqlite(e, std::current_exception());
  }

  as_plugin_error([&] {
    const int64_t version =
        *db.query_row("PRAGMA user_version", [](const sqlite::Statement& s) { return s.int64(0); });
    // Tested before the census, because a newer schema may have other tables and should be
    // reported as too new, not as a foreign file.
    if (version > kSupportedPluginSchema) throw PluginError::schema_too_new(version);
    const auto census = *db.query_row(
        kCensus, [](const sqlite::Statement& s) { return std::pair(s.int64(0), s.int64(1)); });
    if (census.first != 5 || census.second != 0) throw PluginError::not_plugin_file(path);
  });

  try {
    // Totals are taken before any row is loaded, so an oversized file is refused without its
    // content being read into memory.
    const auto found = *db.query_row(kLimits, [](const sqlite::Statement& s) {
      std::array<int64_t, 6> n{};
      for (int i = 0; i < 6; ++i) n[i] = s.int64(i);
      return n;
    });
    // Position by position the partners of the columns in kLimits, so the two have to change
    // together. A total equal to its limit passes.
    const std::array<int64_t, 6> limits = {kPluginSkillLimit,      kPluginRefLimit,
                                           kPluginSkillBytesLimit, kPluginGrantLimit,
                                           kMetaRowLimit,          kMetaByteLimit};
    for (size_t i = 0; i < limits.size(); ++i) {
      if (found[i] > limits[i])
        throw PluginError::invalid(fmt::format(
            "plugin exceeds the format limits ({} skills, {} references, {} skill bytes, {} "
            "grants, {} meta rows, {} meta bytes)",
            found[0], found[1], found[2], found[3], found[4], found[5]));
    }
  } catch (const sqlite::SqliteError& e) {
    if (std::string_view(e.message()).starts_with("no such table"))
      throw PluginError::not_plugin_file(path);
    throw PluginError::sqlite(e, std::current_exception());
  }

  return as_plugin_error([&] {
    Loaded out;
    for (auto& [key, value] :
         db.query_rows("SELECT key, value FROM plugin_meta",
                       [](const sqlite::Statement& s) { return std::pair(s.text(0), s.text(1)); }))
      out.meta.insert_or_assign(std::move(key), std::move(value));
    out.grants = db.query_rows("SELECT tool FROM grants ORDER BY tool",
                               [](const sqlite::Statement& s) { return s.text(0); });
    // The order matters: the search for a reference's owner below needs the skills sorted by name.
    // SQLite's default text order and std::string both compare bytes, so they agree.
    out.skills = db.query_rows(
        "SELECT name, description, body, featured_tools FROM skills ORDER BY name",
        [](const sqlite::Statement& s) {
          return PluginSkill{s.text(0), s.text(1), s.text(2), parse_featured_tools(s.text(3)), {}};
        });
    sqlite::Statement refs =
        db.prepare("SELECT skill, path, content FROM skill_refs ORDER BY skill, path");
    while (refs.step()) {
      const std::string skill = refs.text(0);
      std::string ref_path = refs.text(1);
      // Finds the first skill whose name is not less than the wanted one, which may be a different
      // skill. With skills "a" and "c", a reference to "b" lands on "c", so the name is compared
      // again before the reference is attached.
      const auto owner = std::lower_bound(
          out.skills.begin(), out.skills.end(), skill,
          [](const PluginSkill& s, const std::string& name) { return s.name < name; });
      if (owner == out.skills.end() || owner->name != skill)
        throw PluginError::invalid(
            fmt::format("reference '{}' belongs to unknown skill '{}'", ref_path, skill));
      const std::vector<uint8_t> content = refs.blob(2);
      owner->refs.push_back(
          SkillRef{std::move(ref_path), std::string(content.begin(), content.end())});
    }
    const auto seal = db.query_row(
        "SELECT sha256, signer_key_id, signature, sealed_at FROM seal WHERE id = 1",
        [](const sqlite::Statement& s) {
          return PluginSeal{s.text(0), s.optional_text(1), s.optional_text(2), s.text(3)};
        });
    if (!seal) throw PluginError::invalid("plugin has no seal row");
    out.seal = *seal;
    return out;
  });
}

std::string sealed_now(platform::Env& env) {
  // Cut to whole seconds first, since formatting a finer time point would add a fraction to the
  // seconds.
  return fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", std::chrono::floor<std::chrono::seconds>(env.now()));
}

void write_rows(sqlite::Connection& db, const MetaRows& meta,
                const std::vector<std::string>& grants, const std::vector<PluginSkill>& skills,
                const PluginSeal& seal, platform::Env& env) {
  // With this journal mode a committed file stands alone, without a write-ahead log beside it that
  // an immutable open would not read. It is set before the transaction because the mode cannot
  // change inside one.
  db.set_journal_mode("DELETE", env);
  // The two numbers that load_rows checks first when the file is opened.
  db.execute_batch(fmt::format("PRAGMA application_id = {}; PRAGMA user_version = {};",
                               kPluginApplicationId, kSupportedPluginSchema));
  db.execute_batch(kSchema);
  // All rows go in under one commit. An exception before it leaves the transaction uncommitted,
  // and write_plugin_file then removes the file.
  sqlite::WriteTransaction tx(db);
  for (const auto& [key, value] : meta)
    db.execute("INSERT INTO plugin_meta (key, value) VALUES (?1, ?2)", key, value);
  for (const std::string& grant : grants)
    db.execute("INSERT INTO grants (tool) VALUES (?1)", grant);
  for (const PluginSkill& skill : skills) {
    std::string featured;
    try {
      featured = json::value_to_json(skill.featured_tools);
    } catch (const json::Error& e) {
      throw PluginError::json(e, std::current_exception());
    }
    db.execute(
        "INSERT INTO skills (name, description, body, featured_tools) VALUES (?1, ?2, ?3, ?4)",
        skill.name, skill.description, skill.body, featured);
    // Follows the insert of the skill, because skill_refs refers to skills by name. The content is
    // bound as bytes, so it need not be text.
    for (const SkillRef& ref : skill.refs)
      db.execute("INSERT INTO skill_refs (skill, path, content) VALUES (?1, ?2, ?3)", skill.name,
                 ref.path, crypto::as_bytes(ref.content));
  }
  db.execute(
      "INSERT INTO seal (id, sha256, signer_key_id, signature, sealed_at) VALUES (1, ?1, ?2, ?3, "
      "?4)",
      seal.sha256, seal.signer_key_id, seal.signature, seal.sealed_at);
  tx.commit();
}

}  // namespace

// Builds compact JSON whose members stand in a fixed order, whatever order the inputs come in.
// Without any content it is {"grants":[],"meta":{},"skills":[]}. The seal's digest and signature
// are made over these exact bytes, so a change to order, separators or escaping makes sealed files
// fail their check.
std::string canonical_plugin_body(const MetaRows& meta, const std::vector<std::string>& grants,
                                  const std::vector<PluginSkill>& skills) {
  std::string out = R"({"grants":[)";
  std::vector<std::string_view> sorted_grants(grants.begin(), grants.end());
  std::sort(sorted_grants.begin(), sorted_grants.end());
  // unique only drops neighbours, so it needs the sort before it: b, a, a becomes a, b.
  sorted_grants.erase(std::unique(sorted_grants.begin(), sorted_grants.end()), sorted_grants.end());
  for (size_t i = 0; i < sorted_grants.size(); ++i) {
    if (i > 0) out += ',';
    json::append_json_string(out, sorted_grants[i]);
  }
  out += R"(],"meta":{)";
  bool first = true;
  // Needs no sort, as the map already runs in byte order of its keys.
  for (const auto& [key, value] : meta) {
    if (!first) out += ',';
    first = false;
    json::append_json_string(out, key);
    out += ':';
    json::append_json_string(out, value);
  }
  out += R"(},"skills":[)";
  // Sorts pointers, which spares copying the bodies and leaves the caller's list in its own order.
  std::vector<const PluginSkill*> sorted_skills;
  for (const PluginSkill& skill : skills) sorted_skills.push_back(&skill);
  std::stable_sort(sorted_skills.begin(), sorted_skills.end(),
                   [](const PluginSkill* a, const PluginSkill* b) { return a->name < b->name; });
  for (size_t i = 0; i < sorted_skills.size(); ++i) {
    const PluginSkill& skill = *sorted_skills[i];
    if (i > 0) out += ',';
    out += R"({"body":)";
    json::append_json_string(out, skill.body);
    out += R"(,"description":)";
    json::append_json_string(out, skill.description);
    out += R"(,"featuredTools":[)";
    std::vector<std::string_view> tools(skill.featured_tools.begin(), skill.featured_tools.end());
    // Sorted like the grants, but repeats are kept, so naming a tool twice gives a different
    // digest from naming it once.
    std::sort(tools.begin(), tools.end());
    for (size_t t = 0; t < tools.size(); ++t) {
      if (t > 0) out += ',';
      json::append_json_string(out, tools[t]);
    }
    out += R"(],"name":)";
    json::append_json_string(out, skill.name);
    out += R"(,"refs":[)";
    std::vector<const SkillRef*> refs;
    for (const SkillRef& ref : skill.refs) refs.push_back(&ref);
    std::stable_sort(refs.begin(), refs.end(),
                     [](const SkillRef* a, const SkillRef* b) { return a->path < b->path; });
    for (size_t r = 0; r < refs.size(); ++r) {
      if (r > 0) out += ',';
      out += R"({"path":)";
      json::append_json_string(out, refs[r]->path);
      out += R"(,"sha256":")";
      // A reference enters by the digest of its content, which keeps the body small and lets the
      // content be any bytes. Hex digits need no escaping, so they are added directly between the
      // quotes.
      out += crypto::sha256_hex(std::string_view(refs[r]->content));
      out += R"("})";
    }
    out += "]}";
  }
  out += "]}";
  return out;
}

std::string plugin_body_sha256(std::string_view body) { return crypto::sha256_hex(body); }

PluginFile open_plugin_file(const fs::path& path, const TrustedPublisherKeys& trusted) {
  std::error_code ec;
  // The forms taking an error code are used so that a failure becomes a PluginError and not a
  // filesystem exception.
  const fs::file_status status = fs::status(path, ec);
  if (ec || !fs::exists(status)) throw PluginError::no_file(path);
  if (!fs::is_regular_file(status)) throw PluginError::not_plugin_file(path);
  const uintmax_t size = fs::file_size(path, ec);
  if (ec) throw PluginError::no_file(path);
  if (size > kPluginFileSizeLimit)
    throw PluginError::invalid(
        fmt::format("plugin file is {} bytes; the limit is {}", size, kPluginFileSizeLimit));

  // Each open starts with its full allowance; without this, the ticks of earlier files on the
  // thread would count against this one.
  reset_plugin_read_budget();
  sqlite::Connection db = as_plugin_error([&] {
    // An immutable open takes no locks and looks for no journal, so the file must not change while
    // it is being read.
    return sqlite::Connection::open(sqlite::immutable_file_uri(path.native()),
                                    {.mode = sqlite::OpenMode::ReadOnlyUri,
                                     .busy_timeout_ms = 0,
                                     .statement_cache_capacity = 8});
  });
  // SQLite calls back after roughly each kReadBudgetTickInstructions of its virtual machine steps,
  // so the budget limits work done and not time passed.
  sqlite3_progress_handler(db.handle(), kReadBudgetTickInstructions, count_tick, nullptr);

  Loaded loaded = load_rows(db, path);

  // Built from the stored rows before the theme row is dropped and before validation trims
  // anything, because the seal was made over the stored text.
  const std::string body = canonical_plugin_body(loaded.meta, loaded.grants, loaded.skills);
  const std::string computed = plugin_body_sha256(body);
  if (computed != loaded.seal.sha256)
    throw PluginError::seal_mismatch(loaded.seal.sha256, computed);
  // Comes after the digest has matched, and uses the same body, so signature and digest speak of
  // the same content.
  PluginTrust trust = verify_plugin_seal(trusted, loaded.seal, body);

  const auto schema = loaded.meta.find(std::string(kSchemaVersionKey));
  // This row is part of the sealed body, while the user_version seen by load_rows is not, so the
  // version is checked again here. A missing row and one that is no decimal integer are refused
  // alike.
  const std::optional<int64_t> version =
      schema == loaded.meta.end() ? std::nullopt : parse_decimal(schema->second);
  if (!version) throw PluginError::invalid("plugin has no sealed schema version");
  if (*version > kSupportedPluginSchema) throw PluginError::schema_too_new(*version);

  // Has to come before parsing, which would otherwise fail the whole file over a theme that does
  // not read.
  drop_invalid_theme_row(loaded.meta);
  PluginManifest manifest = parse_plugin_manifest(loaded.meta);
  validate_plugin_manifest(manifest);
  for (PluginSkill& skill : loaded.skills) validate_plugin_skill(skill);
  for (const std::string& grant : loaded.grants) check_grant_name(grant);

  return PluginFile{std::move(trust),         display_path(path),       std::move(manifest),
                    std::move(loaded.grants), std::move(loaded.skills), std::move(loaded.seal)};
}

PluginSeal write_plugin_file(PluginContent content, const fs::path& path, platform::Env& env,
                             const PublisherSigner* signer) {
  // The content is taken by value because validation and sorting change it. What gets sealed is
  // this normalised form, not the text the caller passed.
  validate_plugin_manifest(content.manifest);
  if (content.skills.empty()) throw PluginError::invalid("a plugin needs at least one skill");
  if (content.skills.size() > kPluginSkillLimit)
    throw PluginError::invalid(
        fmt::format("a plugin can carry at most {} skills", kPluginSkillLimit));
  std::set<std::string, std::less<>> names;
  uint64_t total = 0;
  for (PluginSkill& skill : content.skills) {
    validate_plugin_skill(skill);
    if (!names.insert(skill.name).second)
      throw PluginError::invalid(fmt::format("skill '{}' appears twice", skill.name));
    // Counts bodies and reference contents in bytes, the same sum as the third column of kLimits,
    // so a file within the limit here also passes it on opening.
    total += skill.body.size();
    for (const SkillRef& ref : skill.refs) total += ref.content.size();
  }
  if (total > kPluginSkillBytesLimit)
    throw PluginError::invalid(fmt::format("skills and references total {} bytes; the limit is {}",
                                           total, kPluginSkillBytesLimit));
  std::sort(content.skills.begin(), content.skills.end(),
            [](const PluginSkill& a, const PluginSkill& b) { return a.name < b.name; });

  std::vector<std::string> grants;
  for (const std::string& grant : content.grants) {
    std::string trimmed(json::trim_unicode(grant));
    check_grant_name(trimmed);
    grants.push_back(std::move(trimmed));
  }
  std::sort(grants.begin(), grants.end());
  // Repeated grants are merged, not refused: "search" and " search " become one. The limit below
  // applies to what remains.
  grants.erase(std::unique(grants.begin(), grants.end()), grants.end());
  if (grants.size() > kPluginGrantLimit)
    throw PluginError::invalid(
        fmt::format("a plugin can select at most {} tools", kPluginGrantLimit));

  std::error_code ec;
  // Refused before the database is opened, since that open would accept an existing file, and the
  // cleanup below would then remove a file this call did not create.
  if (fs::exists(fs::status(path, ec))) throw PluginError::already_exists(path);

  const MetaRows meta = manifest_meta_rows(content.manifest);
  const std::string body = canonical_plugin_body(meta, grants, content.skills);
  // The sealing time is fixed before signing, because the signature covers it along with the body
  // and the same text has to reach the seal row. Without a signer the key id and signature stay
  // empty.
  PluginSeal seal{plugin_body_sha256(body), std::nullopt, std::nullopt, sealed_now(env)};
  if (signer != nullptr) {
    seal.signer_key_id = signer->key_id;
    seal.signature = sign_plugin_seal(*signer, body, seal.sealed_at);
  }

  // An absolute name never begins with "file:", so it is never read as a URI.
  const fs::path target = fs::absolute(path, ec);
  if (ec) throw PluginError::io(path, ec);
  sqlite::Connection db = as_plugin_error([&] {
    return sqlite::Connection::open(target.string(), {.mode = sqlite::OpenMode::ReadWriteCreate,
                                                      .busy_timeout_ms = 0,
                                                      .statement_cache_capacity = 8});
  });
  try {
    as_plugin_error([&] { write_rows(db, meta, grants, content.skills, seal, env); });
  } catch (...) {
    {
      // Closed before the file goes.
      sqlite::Connection closing = std::move(db);
    }
    // Takes an error code so that a failed removal cannot replace the exception on its way to the
    // caller.
    fs::remove(target, ec);
    throw;
  }
  return seal;
}

// The pointer leads into the file's own list, so it holds only while the file lives and its skills
// are not changed.
const PluginSkill* find_plugin_skill(const PluginFile& file, std::string_view name) noexcept {
  for (const PluginSkill& skill : file.skills) {
    if (skill.name == name) return &skill;
  }
  return nullptr;
}

std::optional<std::string_view> find_skill_reference(const PluginFile& file, std::string_view skill,
                                                     std::string_view path) noexcept {
  const PluginSkill* found = find_plugin_skill(file, skill);
  // An unknown skill and an unknown path both give none, while a reference that exists but is
  // empty gives an empty view. The view borrows from the file.
  if (found == nullptr) return std::nullopt;
  for (const SkillRef& ref : found->refs) {
    if (ref.path == path) return std::string_view(ref.content);
  }
  return std::nullopt;
}

bool plugin_read_budget() noexcept {
  // Counts first and compares afterwards, so a budget of 3 lets three ticks pass and stops at the
  // fourth. Further calls keep returning true until the count is reset.
  ++t_ticks;
  return t_ticks > t_tick_budget;
}

void reset_plugin_read_budget() noexcept { t_ticks = 0; }

// Replaces the allowance only; the ticks already spent stay until the next open resets them. The
// old value is put back on destruction, so scopes can nest, but each has to end on the thread that
// began it.
ScopedReadBudget::ScopedReadBudget(int ticks) : previous_(t_tick_budget) { t_tick_budget = ticks; }
ScopedReadBudget::~ScopedReadBudget() { t_tick_budget = previous_; }

}  // namespace norva::plugins
