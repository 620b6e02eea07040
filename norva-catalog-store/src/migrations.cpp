#include "norva-catalog-store/src/migrations.hpp"

#include "norva-error/src/no_destructor.hpp"

#include <utility>
#include <vector>

namespace norva::catalog {

namespace {

using sqlite::Connection;
using sqlite::MigrationStep;
using sqlite::Statement;

// The eight tables of "001_initial_catalog_schema", in creation order.
const std::vector<std::string>& base_tables() {
  static const norva::NoDestructor<std::vector<std::string>> statements(std::vector<std::string>{
      "CREATE TABLE IF NOT EXISTS settings (key TEXT NOT NULL PRIMARY KEY,value TEXT NOT "
      "NULL,updated_at TEXT NOT NULL,updated_by TEXT NOT NULL DEFAULT 'system')",
      "CREATE TABLE IF NOT EXISTS taxonomies (id TEXT PRIMARY KEY,name TEXT NOT NULL,scope TEXT "
      "NOT NULL,version TEXT NOT NULL DEFAULT '1.0.0',active INTEGER NOT NULL DEFAULT "
      "1,updated_at TEXT NOT NULL)",
      "CREATE TABLE IF NOT EXISTS taxonomy_terms (id TEXT PRIMARY KEY,taxonomy_id TEXT NOT NULL "
      "REFERENCES taxonomies(id),label TEXT NOT NULL,aliases TEXT NOT NULL DEFAULT "
      "'[]',parent_id TEXT,category TEXT NOT NULL DEFAULT '',description TEXT NOT NULL DEFAULT "
      "'',sort_order INTEGER NOT NULL DEFAULT 0,active INTEGER NOT NULL DEFAULT 1)",
      "CREATE TABLE IF NOT EXISTS products (product_id TEXT PRIMARY KEY,product_key TEXT NOT "
      "NULL UNIQUE,label TEXT NOT NULL,extraction_schema_ids TEXT NOT NULL DEFAULT "
      "'[]',report_template_ids TEXT NOT NULL DEFAULT '[]',latest_bundle_version "
      "TEXT,latest_bundle_hash TEXT,active INTEGER NOT NULL DEFAULT 1,updated_at TEXT NOT NULL)",
      "CREATE TABLE IF NOT EXISTS workflows (workflow_id TEXT PRIMARY KEY,product_id TEXT NOT "
      "NULL REFERENCES products(product_id) ON DELETE CASCADE,workflow_key TEXT NOT NULL,label "
      "TEXT NOT NULL,sort_order INTEGER NOT NULL DEFAULT 0,active INTEGER NOT NULL DEFAULT "
      "1,version TEXT NOT NULL DEFAULT '1.0.0',config TEXT NOT NULL DEFAULT "
      "'{}',output_contract TEXT NOT NULL DEFAULT '',updated_at TEXT NOT NULL,UNIQUE "
      "(product_id, workflow_key))",
      "CREATE TABLE IF NOT EXISTS institution_product_configs (institution_id TEXT NOT "
      "NULL,product_id TEXT NOT NULL REFERENCES products(product_id),institution_name TEXT NOT "
      "NULL,config TEXT NOT NULL,config_version TEXT NOT NULL DEFAULT '1.0.0',config_hash TEXT "
      "NOT NULL DEFAULT '',active INTEGER NOT NULL DEFAULT 1,updated_at TEXT NOT NULL,PRIMARY "
      "KEY (institution_id, product_id))",
      "CREATE TABLE IF NOT EXISTS extraction_schemas (schema_id TEXT PRIMARY KEY,category TEXT "
      "NOT NULL,label TEXT NOT NULL,description TEXT NOT NULL DEFAULT '',schema_json TEXT NOT "
      "NULL,system_prompt TEXT NOT NULL DEFAULT '',guidance TEXT NOT NULL DEFAULT '',version "
      "TEXT NOT NULL DEFAULT '1.0.0',active INTEGER NOT NULL DEFAULT 1,updated_at TEXT NOT NULL)",
      "CREATE TABLE IF NOT EXISTS report_templates (template_id TEXT PRIMARY KEY,label TEXT NOT "
      "NULL,description TEXT NOT NULL DEFAULT '',content TEXT NOT NULL,version TEXT NOT NULL "
      "DEFAULT '1.0.0',active INTEGER NOT NULL DEFAULT 1,updated_at TEXT NOT NULL)",
  });
  return *statements;
}

// "010_plugin_paths_to_file_names": the plugins table keeps file names, not paths.
void migrate_plugin_paths(Connection& connection) {
  std::vector<std::pair<std::string, std::string>> rows;
  {
    Statement select = connection.prepare("SELECT key, path FROM plugins");
    while (select.step()) rows.emplace_back(select.text(0), select.text(1));
  }
  for (const auto& [key, path] : rows) {
    std::optional<std::string> name = plugin_file_name(path);
    if (name && *name != path) {
      connection.execute("UPDATE plugins SET path = ?2 WHERE key = ?1", key, *name);
    }
  }
}

std::vector<MigrationStep> make_later_steps() {
  return {
      {"003_agents",
       {"CREATE TABLE IF NOT EXISTS agents (agent_id TEXT NOT NULL PRIMARY KEY,agent_key TEXT "
        "NOT NULL UNIQUE,label TEXT NOT NULL,description TEXT NOT NULL DEFAULT '',system_prompt "
        "TEXT NOT NULL DEFAULT '',version TEXT NOT NULL DEFAULT '1.0.0',active INTEGER NOT NULL "
        "DEFAULT 1,updated_at TEXT NOT NULL)"},
       {}},
      {"004_institution_memory",
       {"CREATE TABLE IF NOT EXISTS institution_memory (institution_id TEXT NOT NULL PRIMARY "
        "KEY,institution_name TEXT NOT NULL,memory_json TEXT NOT NULL,memory_version TEXT NOT "
        "NULL DEFAULT '1.0.0',active INTEGER NOT NULL DEFAULT 1,updated_at TEXT NOT NULL)"},
       {}},
      {"005_recipes",
       {"CREATE TABLE IF NOT EXISTS recipes (recipe_id TEXT NOT NULL PRIMARY KEY,institution_id "
        "TEXT NOT NULL,product_key TEXT NOT NULL,recipe_key TEXT NOT NULL,name TEXT NOT NULL "
        "DEFAULT '',version TEXT NOT NULL DEFAULT '1.0.0',bundle_json TEXT NOT NULL,sha256 TEXT "
        "NOT NULL DEFAULT '',active INTEGER NOT NULL DEFAULT 0,updated_at TEXT NOT NULL,UNIQUE "
        "(institution_id, product_key, recipe_key, version))",
        "CREATE UNIQUE INDEX IF NOT EXISTS recipes_one_active ON recipes (institution_id, "
        "product_key, recipe_key) WHERE active = 1"},
       {}},
      // Removes a table of earlier releases that no step of this schema creates.
      {"006_drop_rule_bundles", {"DROP TABLE IF EXISTS rule_bundles"}, {}},
      {"007_user_assistants",
       {"CREATE TABLE IF NOT EXISTS user_assistants (id TEXT NOT NULL PRIMARY KEY,name TEXT NOT "
        "NULL,icon TEXT NOT NULL DEFAULT '',tint TEXT NOT NULL DEFAULT '',instructions TEXT NOT "
        "NULL DEFAULT '',base_agent_key TEXT NOT NULL,pinned_notebook_id TEXT,revision INTEGER "
        "NOT NULL DEFAULT 1,created_at TEXT NOT NULL,updated_at TEXT NOT NULL,deleted_at TEXT)"},
       {}},
      {"008_plugins",
       {"CREATE TABLE IF NOT EXISTS plugins (key TEXT NOT NULL PRIMARY KEY,name TEXT NOT "
        "NULL,version TEXT NOT NULL,sha256 TEXT NOT NULL,path TEXT NOT NULL,trust TEXT NOT "
        "NULL,signer_key_id TEXT,installed_at TEXT NOT NULL)",
        "ALTER TABLE user_assistants ADD COLUMN plugin_key TEXT"},
       {}},
      {"009_feedback_events",
       {"CREATE TABLE IF NOT EXISTS feedback_events (id INTEGER PRIMARY KEY AUTOINCREMENT,at "
        "TEXT NOT NULL,kind TEXT NOT NULL,assistant_id TEXT,plugin_key TEXT,skill "
        "TEXT,detail_json TEXT NOT NULL DEFAULT '{}')"},
       {}},
      {"010_plugin_paths_to_file_names", {}, migrate_plugin_paths},
      {"011_memory",
       {"CREATE TABLE IF NOT EXISTS memory_observations (id TEXT NOT NULL PRIMARY KEY,owner TEXT "
        "NOT NULL,type TEXT NOT NULL,pref_key TEXT,pref_value TEXT,statement TEXT,keywords TEXT "
        "NOT NULL DEFAULT '[]',topic_hint TEXT,provider TEXT NOT NULL,source_session "
        "TEXT,source_turn_from INTEGER,source_turn_through INTEGER,created_at TEXT NOT "
        "NULL,updated_at TEXT NOT NULL,revision INTEGER NOT NULL DEFAULT 1,state TEXT NOT NULL "
        "DEFAULT 'inbox',topic_id TEXT,defer_count INTEGER NOT NULL DEFAULT 0,last_pass_at "
        "TEXT,user_confirmed INTEGER NOT NULL DEFAULT 0)",
        "CREATE INDEX IF NOT EXISTS memory_observations_owner_state ON memory_observations "
        "(owner, state, created_at)",
        "CREATE TABLE IF NOT EXISTS memory_suppressions (owner TEXT NOT NULL,hmac TEXT NOT "
        "NULL,privacy_bit INTEGER NOT NULL DEFAULT 0,source_session TEXT,created_at TEXT NOT "
        "NULL,PRIMARY KEY (owner, hmac))"},
       {}},
      {"012_memory_topics",
       {"CREATE TABLE IF NOT EXISTS memory_topics (id TEXT NOT NULL PRIMARY KEY,owner TEXT NOT "
        "NULL,type TEXT NOT NULL,slug TEXT NOT NULL,title TEXT NOT NULL DEFAULT '',description "
        "TEXT NOT NULL DEFAULT '',body TEXT NOT NULL DEFAULT '[]',keywords TEXT NOT NULL DEFAULT "
        "'[]',provider TEXT NOT NULL,injected_text_hash TEXT NOT NULL DEFAULT '',announced_hash "
        "TEXT NOT NULL DEFAULT '',revision INTEGER NOT NULL DEFAULT 1,created_at TEXT NOT "
        "NULL,updated_at TEXT NOT NULL,state TEXT NOT NULL DEFAULT 'live')",
        "CREATE UNIQUE INDEX IF NOT EXISTS memory_topics_live_slug ON memory_topics (owner, "
        "slug) WHERE state = 'live'",
        "CREATE TABLE IF NOT EXISTS memory_leases (owner TEXT NOT NULL,pass_kind TEXT NOT "
        "NULL,lease_owner TEXT,lease_expires_at TEXT,last_pass_at TEXT,consecutive_rejections "
        "INTEGER NOT NULL DEFAULT 0,paused_until TEXT,PRIMARY KEY (owner, pass_kind))",
        "CREATE TABLE IF NOT EXISTS memory_owner_state (owner TEXT NOT NULL PRIMARY "
        "KEY,index_epoch INTEGER NOT NULL DEFAULT 0,index_text TEXT NOT NULL DEFAULT "
        "'',index_provider TEXT,compaction_pending INTEGER NOT NULL DEFAULT 0)",
        "CREATE TABLE IF NOT EXISTS memory_pins (owner TEXT NOT NULL,session_id TEXT NOT "
        "NULL,boundary_id TEXT,provider TEXT,epoch INTEGER NOT NULL,text TEXT NOT NULL,notices "
        "TEXT NOT NULL DEFAULT '[]',PRIMARY KEY (owner, session_id))"},
       {}},
      {"013_memory_proposals",
       {"CREATE TABLE IF NOT EXISTS memory_tool_rollup (owner TEXT NOT NULL,agent_key TEXT NOT "
        "NULL,provider TEXT NOT NULL,tool TEXT NOT NULL,shape TEXT NOT NULL,day TEXT NOT "
        "NULL,count INTEGER NOT NULL DEFAULT 0,PRIMARY KEY (owner, agent_key, provider, shape, "
        "day))",
        "CREATE TABLE IF NOT EXISTS memory_sequence_rollup (owner TEXT NOT NULL,agent_key TEXT "
        "NOT NULL,provider TEXT NOT NULL,seq_key TEXT NOT NULL,day TEXT NOT NULL,count INTEGER "
        "NOT NULL DEFAULT 0,PRIMARY KEY (owner, agent_key, provider, seq_key, day))",
        "CREATE TABLE IF NOT EXISTS memory_proposals (id TEXT NOT NULL PRIMARY KEY,owner TEXT "
        "NOT NULL,agent_key TEXT NOT NULL,provider TEXT NOT NULL,kind TEXT NOT NULL,pattern_key "
        "TEXT,pattern_hmac TEXT NOT NULL,title TEXT NOT NULL DEFAULT '',evidence TEXT NOT NULL "
        "DEFAULT '{}',draft_ref TEXT,status TEXT NOT NULL DEFAULT 'proposed',snoozed_until "
        "TEXT,created_at TEXT NOT NULL,updated_at TEXT NOT NULL,UNIQUE (owner, agent_key, kind, "
        "pattern_hmac))",
        "CREATE TABLE IF NOT EXISTS memory_chip_overlay (owner TEXT NOT NULL,agent_key TEXT NOT "
        "NULL,tool TEXT NOT NULL,label TEXT NOT NULL,proposal_id TEXT,created_at TEXT NOT "
        "NULL,PRIMARY KEY (owner, agent_key, tool, label))"},
       {}},
      {"014_memory_pattern_tally",
       {"CREATE TABLE IF NOT EXISTS memory_pattern_tally (owner TEXT NOT NULL,agent_key TEXT "
        "NOT NULL,provider TEXT NOT NULL,slug TEXT NOT NULL,label TEXT NOT NULL DEFAULT '',day "
        "TEXT NOT NULL,count INTEGER NOT NULL DEFAULT 0,PRIMARY KEY (owner, agent_key, provider, "
        "slug, day))"},
       {}},
      {"015_user_assistant_theme", {"ALTER TABLE user_assistants ADD COLUMN theme_json TEXT"}, {}},
      {"016_user_assistant_icon_image",
       {"ALTER TABLE user_assistants ADD COLUMN icon_png BLOB"},
       {}},
  };
}

struct RunState {
  bool created = false;
  bool adopted = false;
};

// "001_initial_catalog_schema": creates the base tables, or adopts an earlier release's file.
MigrationStep initial_step(RunState& state) {
  auto run = [&state](Connection& connection) {
    // A legacy file already has the base tables; they are kept as they are.
    constexpr int64_t kExpected = CatalogMigrationError::kExpectedLegacyMigrations;
    if (std::optional<int64_t> rows = sqlite::adopt_legacy_migrations(connection, kExpected)) {
      if (*rows < kExpected) throw CatalogMigrationError::incompatible_drizzle_baseline(*rows);
      state.adopted = true;
      return;
    }
    for (const std::string& sql : base_tables()) connection.prepare(sql).execute();
    state.created = true;
  };
  return {"001_initial_catalog_schema", {}, run};
}

}  // namespace

std::optional<std::string> plugin_file_name(std::string_view stored_path) {
  // Components are separated by "/"; empty and "." components do not count.
  std::optional<std::string_view> last;
  std::size_t start = 0;
  while (start <= stored_path.size()) {
    std::size_t end = stored_path.find('/', start);
    if (end == std::string_view::npos) end = stored_path.size();
    std::string_view part = stored_path.substr(start, end - start);
    if (!part.empty() && part != ".") last = part;
    start = end + 1;
  }
  if (!last || *last == "..") return std::nullopt;
  return std::string(*last);
}

std::span<const MigrationStep> catalog_later_steps() {
  static const norva::NoDestructor<std::vector<MigrationStep>> steps(make_later_steps());
  return *steps;
}

CatalogMigrationOutcome migrate_catalog_store(const std::filesystem::path& path) {
  return migrate_catalog_store(path, catalog_later_steps());
}

CatalogMigrationOutcome migrate_catalog_store(const std::filesystem::path& path,
                                              std::span<const MigrationStep> later_steps) {
  try {
    Connection connection = Connection::open(path.string());
    connection.execute_batch("PRAGMA foreign_keys = ON;");
    RunState state;
    std::vector<MigrationStep> steps;
    steps.reserve(later_steps.size() + 1);
    steps.push_back(initial_step(state));
    steps.insert(steps.end(), later_steps.begin(), later_steps.end());
    const std::vector<std::string> applied = sqlite::apply_migrations(connection, steps);
    if (state.adopted) return CatalogMigrationOutcome::LegacyAdopted;
    if (state.created || !applied.empty()) return CatalogMigrationOutcome::Migrated;
    return CatalogMigrationOutcome::Unchanged;
  } catch (const sqlite::SqliteError& error) {
    throw CatalogMigrationError::sqlite(error, std::current_exception());
  }
}

}  // namespace norva::catalog
