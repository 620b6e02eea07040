// The catalog replica that HQ ships: its tables, and a replica file made with sqlite3.
import assert from 'node:assert/strict';
import path from 'node:path';
import { spawnSync } from 'node:child_process';

// The replica's tables, empty.
export const kReplicaTables = `
CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT, updated_at TEXT, updated_by TEXT);
CREATE TABLE taxonomies (id TEXT PRIMARY KEY, name TEXT, scope TEXT, version TEXT, active INTEGER, updated_at TEXT);
CREATE TABLE taxonomy_terms (id TEXT, taxonomy_id TEXT, label TEXT, aliases TEXT, parent_id TEXT, category TEXT, description TEXT, sort_order INTEGER, active INTEGER);
CREATE TABLE products (product_id TEXT, product_key TEXT, label TEXT, extraction_schema_ids TEXT, report_template_ids TEXT, active INTEGER, updated_at TEXT);
CREATE TABLE workflows (workflow_id TEXT, product_id TEXT, workflow_key TEXT, label TEXT, sort_order INTEGER, active INTEGER, version TEXT, config TEXT, output_contract TEXT, updated_at TEXT);
CREATE TABLE institution_product_configs (institution_id TEXT, product_id TEXT, institution_name TEXT, config TEXT, config_version TEXT, config_hash TEXT, active INTEGER, updated_at TEXT);
CREATE TABLE extraction_schemas (schema_id TEXT, category TEXT, label TEXT, description TEXT, schema_json TEXT, system_prompt TEXT, guidance TEXT, version TEXT, active INTEGER, updated_at TEXT);
CREATE TABLE report_templates (template_id TEXT, label TEXT, description TEXT, content TEXT, version TEXT, active INTEGER, updated_at TEXT);
CREATE TABLE agents (agent_id TEXT, agent_key TEXT, label TEXT, description TEXT, system_prompt TEXT, version TEXT, active INTEGER, updated_at TEXT);
CREATE TABLE institution_memory (institution_id TEXT, institution_name TEXT, memory_json TEXT, memory_version TEXT, active INTEGER, updated_at TEXT);
CREATE TABLE recipes (recipe_id TEXT, institution_id TEXT, product_key TEXT, recipe_key TEXT, name TEXT, version TEXT, bundle_json TEXT, sha256 TEXT, active INTEGER, updated_at TEXT);
`;

// A replica file holding `sql` (its own tables: a replica may carry some of the catalog's).
export function makeReplica(dir, name, sql) {
  const file = path.join(dir, name);
  const run = spawnSync('sqlite3', [file], { input: sql, encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  return file;
}
