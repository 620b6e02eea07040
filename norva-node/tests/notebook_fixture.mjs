// One new notebook in a workspace of its own, for the tests of the notebook families: the kit,
// callJson as text (`raw`) and parsed (`call`), the notebook's id, its stored rows read with the
// sqlite3 command-line program, and staging a file from its bytes. Or one new conversation, for
// the chat tests. The folder goes when the test ends.
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, renameSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { addon } from './addon.mjs';

export async function openNotebook(t, prefix) {
  const dir = mkdtempSync(path.join(tmpdir(), prefix));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const kit = await new addon.NorvaNodeBridge().openNorvaKit({
    configDir: path.join(dir, 'config'), notebooksDir: path.join(dir, 'notebooks'),
  });
  const raw = (method, params = {}) =>
    kit.callJson(method, typeof params === 'string' ? params : JSON.stringify(params));
  const call = async (method, params) => JSON.parse(await raw(method, params));
  const notebook = await call('notebooks.create', { name: 'Loan' });
  const notebookId = notebook.id;
  const rows = (sql) => {
    const run = spawnSync('sqlite3', ['-json', notebook.dbPath, sql], { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
    return run.stdout.trim() ? JSON.parse(run.stdout) : [];
  };
  const stage = async (fileName, mimeType, content) =>
    (await call('stagedFiles.create', { notebookId, fileName, mimeType, contentBase64: content.toString('base64') })).id;
  return { kit, dir, raw, call, notebook, notebookId, rows, stage };
}

// A conversation: a new notebook moved into the workspace's chats folder. `raw` passes a string
// of parameters through unchanged; `options` go to openNorvaKit as well.
export async function openChatSession(t, prefix, options = {}) {
  const dir = mkdtempSync(path.join(tmpdir(), prefix));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const configDir = path.join(dir, 'config');
  const kit = await new addon.NorvaNodeBridge().openNorvaKit({
    configDir, notebooksDir: path.join(dir, 'notebooks'), ...options,
  });
  const raw = (method, params) =>
    kit.callJson(method, typeof params === 'string' ? params : JSON.stringify(params));
  const call = async (method, params) => JSON.parse(await raw(method, params));
  const created = await call('notebooks.create', { name: 'Chat' });
  mkdirSync(path.join(configDir, 'chats'), { recursive: true });
  renameSync(created.dbPath, path.join(configDir, 'chats', `${created.id}.norvanb`));
  return { kit, dir, configDir, raw, call, sessionId: created.id };
}

// Statements on a workspace database (`file` in the configuration folder) with the sqlite3
// command-line program, the rows of a query parsed, and a text quoted as an SQL literal.
export function workspaceSql(configDir) {
  const sql = (file, statement) => {
    const run = spawnSync('sqlite3', ['-json', path.join(configDir, file), statement], { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
    return run.stdout.trim() === '' ? [] : JSON.parse(run.stdout);
  };
  const quote = (s) => `'${String(s).replaceAll("'", "''")}'`;
  return { sql, quote };
}

// Sends the workspace's model calls to a fake Anthropic provider at `base`: an API key in the
// runtime state, the provider's address in the catalog's inference policy (`sql` from
// workspaceSql).
export function useFakeAnthropic(sql, base) {
  sql('state.norvadb', "INSERT OR REPLACE INTO runtime_state (key, value, updated_at) VALUES ('anthropic_api_key', " +
    "'sk-ant-fake-0123456789', '2026-01-02T03:04:05.006Z');");
  const policy = JSON.stringify({ activeProvider: 'anthropic', providers: { anthropic: { baseURL: `${base}/v1` } } });
  sql('catalog.norvadb', 'INSERT OR REPLACE INTO settings (key, value, updated_at, updated_by) ' +
    `VALUES ('inference_policy', '${policy.replaceAll("'", "''")}', 't', 'hq');`);
}

// Sets environment variables of this process for one test; the old values come back after it.
export function withEnv(t, vars) {
  const saved = Object.fromEntries(Object.keys(vars).map((name) => [name, process.env[name]]));
  Object.assign(process.env, vars);
  t.after(() => {
    for (const [name, value] of Object.entries(saved)) {
      if (value === undefined) delete process.env[name];
      else process.env[name] = value;
    }
  });
}
