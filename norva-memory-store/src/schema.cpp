/*
 * Defines the memory store's tables and indexes as an ordered list of named migration steps and
 * offers the list to the catalog file as one named schema module. The list is built on the first
 * request and kept in static storage, and callers get a span over it. Each statement carries IF
 * NOT EXISTS, so SQLite leaves a table or index that is already there as it stands. Changing the
 * columns in an existing step therefore does not reach a database that already holds the table;
 * that takes a new step.
 */
#include "norva-memory-store/src/schema.hpp"

#include <vector>

#include "norva-error/src/no_destructor.hpp"

namespace norva::memory {

namespace {

// Each entry is a step name, its SQL statements and an empty second list. Order matters inside a
// step: a table must exist before the CREATE INDEX that names it, or SQLite rejects the index.
std::vector<sqlite::MigrationStep> make_steps() {
  // The keys carry rules that writers must respect. An id is the whole primary key, so it must be
  // unique across owners, not just within one. The slug index covers live rows only: an owner can
  // hold a retired 's' beside a live 's', but a second live 's' fails. The UNIQUE of
  // memory_proposals leaves provider out, so two rows that differ only in provider conflict.
  return {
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
  };
}

}  // namespace

std::span<const sqlite::MigrationStep> memory_schema_steps() {
  // A function-local static is initialised once, even when threads race on the first call. It has
  // to be static because the returned span only points into the vector and would dangle over a
  // local one.
  static const norva::NoDestructor<std::vector<sqlite::MigrationStep>> steps(make_steps());
  return *steps;
}

catalog::CatalogSchemaModule memory_schema_module() {
  return {"institution memory", memory_schema_steps()};
}

}  // namespace norva::memory
