// A conversation on a real workspace for the notebook tools' tests: library notebooks made with
// chosen names, times, statuses, folders and trash; artifacts of the chat saved directly; and
// direct tool runs through chat.runTool.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, renameSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { addon } from './addon.mjs';

export function sqlite(file, statement) {
  const run = spawnSync('sqlite3', ['-json', file, statement], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  return run.stdout.trim() ? JSON.parse(run.stdout) : [];
}
const quote = (s) => `'${String(s).replaceAll("'", "''")}'`;

export async function toolChat(t) {
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-notebook-tools-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const configDir = path.join(dir, 'config');
  const kit = await new addon.NorvaNodeBridge().openNorvaKit({ configDir, notebooksDir: path.join(dir, 'notebooks') });
  const raw = (method, params) => kit.callJson(method, JSON.stringify(params));
  const call = async (method, params) => JSON.parse(await raw(method, params));
  const created = await call('notebooks.create', { name: 'Chat' });
  mkdirSync(path.join(configDir, 'chats'), { recursive: true });
  const chatDb = path.join(configDir, 'chats', `${created.id}.norvanb`);
  renameSync(created.dbPath, chatDb);
  const sessionId = created.id;
  const run = (agentKey, toolName, input = {}) =>
    call('chat.runTool', { sessionId, agentKey, toolName, input, label: '' });
  // A library notebook; `createdAt`/`updatedAt` are written into its meta row.
  const notebook = async (name, { createdAt, updatedAt, status, trashed, feature } = {}) => {
    const nb = await call('notebooks.create', { name });
    if (createdAt || updatedAt) {
      const sets = [];
      if (createdAt) sets.push(`created_at = ${quote(createdAt)}`);
      if (updatedAt) sets.push(`updated_at = ${quote(updatedAt)}`);
      sqlite(nb.dbPath, `UPDATE notebook_meta SET ${sets.join(', ')};`);
    }
    if (status) await call('notebook.updateStatus', { notebookId: nb.id, update: { status } });
    if (trashed) await call('notebooks.trashNotebook', { notebookId: nb.id });
    if (feature) await call('notebook.setMetadata', { notebookId: nb.id, key: 'norva.visibility', value: 'feature' });
    return nb.id;
  };
  const folder = async (name, members = []) => {
    const f = await call('notebooks.createFolder', { name });
    for (const notebookId of members) await call('notebooks.addToFolder', { folderId: f.id, notebookId });
    return f.id;
  };
  const members = async (folderId) =>
    (await call('notebooks.listFolderItems', { folderId })).map((item) => item.notebookId ?? item).sort();
  // An artifact of the chat; its content a text, or bytes.
  const save = async (type, mimeType, content, refs = {}, extra = {}) => {
    const bytes = Buffer.isBuffer(content) ? content : Buffer.from(content, 'utf8');
    const saved = await call('artifacts.save', {
      notebookId: sessionId,
      input: { provenance: 'authored', type, mimeType, refs: Object.entries(refs).map(([refKey, refValue]) => ({ refKey, refValue, refType: 'string' })), ...extra },
      contentBase64: bytes.toString('base64'),
    });
    return saved.id ?? saved;
  };
  const artifacts = async (type) =>
    (await call('artifacts.list', { notebookId: sessionId })).filter((a) => !type || a.type === type);
  const text = (artifactId) => call('artifacts.text', { notebookId: sessionId, artifactId });
  const stage = async (fileName, mimeType, bytes) =>
    (await call('stagedFiles.create', { notebookId: sessionId, fileName, mimeType, contentBase64: bytes.toString('base64') })).id;
  return { kit, dir, configDir, raw, call, run, sessionId, chatDb, notebook, folder, members, save, artifacts, text, stage };
}
