// The catalog replica that HQ ships: its tables, and a replica file made with sqlite3; a fake HQ
// that ships one institution's configuration.
import assert from 'node:assert/strict';
import http from 'node:http';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync } from 'node:fs';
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

// A fake HQ (node http, not listening yet) that answers the manifest and the tar file of
// `hq.config` (as institutionConfig makes it) and an execution key for the institution "cu-1".
export function fakeHq() {
  const hq = { config: null };
  hq.server = http.createServer((req, res) => {
    const json = (status, body) => {
      res.writeHead(status, { 'content-type': 'application/json' });
      res.end(JSON.stringify(body));
    };
    if (req.url === '/manifest') {
      return json(200, { version: hq.config.version, sha256: hq.config.sha256, size_bytes: hq.config.bytes.length });
    }
    if (req.url === '/config') {
      res.writeHead(200, { 'content-type': 'application/x-tar' });
      return res.end(hq.config.bytes);
    }
    if (req.url === '/api-key') {
      return json(200, { key: 'sk-exec', institutionId: 'cu-1', institutionName: 'First CU', capabilities: {}, secrets: {} });
    }
    return json(404, {});
  });
  return hq;
}

// An HQ configuration (version 1.0.0) whose replica holds the product "auto" and the
// institution "cu-1" with `queues` as its intake routing, after the statements `extraSql`.
export function institutionConfig(dir, queues, extraSql = '') {
  const folder = mkdtempSync(path.join(dir, 'artifact-'));
  const config = JSON.stringify({ intakeRouting: { queues } }).replaceAll("'", "''");
  makeReplica(folder, 'catalog.norvadb', kReplicaTables + extraSql +
    "INSERT INTO products VALUES ('p-auto', 'auto', 'Auto', '[]', '[]', 1, 't');" +
    `INSERT INTO institution_product_configs VALUES ('cu-1', 'p-auto', 'First CU', '${config}', '1', 'h', 1, 't');`);
  const tarFile = path.join(dir, 'config.tar');
  const tar = spawnSync('tar', ['-cf', tarFile, '-C', folder, 'catalog.norvadb'], { encoding: 'utf8' });
  assert.equal(tar.status, 0, tar.stderr);
  const bytes = readFileSync(tarFile);
  return { version: '1.0.0', bytes, sha256: createHash('sha256').update(bytes).digest('hex') };
}
