// A conversation on a real workspace for the notebook tools' tests: library notebooks made with
// chosen names, times, statuses, folders and trash; artifacts of the chat saved directly; and
// tools run by hand through chat.runTool.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import http from 'node:http';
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

// A fake Anthropic provider on 127.0.0.1 for turns that call tools: each request takes the next
// scripted reply (an SSE text from `toolCallReply` or `textReply`); the requests are kept, parsed.
const sse = (events) => events.map((e) => `event: ${e.type}\ndata: ${JSON.stringify(e)}\n\n`).join('');
const opening = { type: 'message_start', message: { model: 'served-model', usage: { input_tokens: 10 } } };
const closing = (reason) => [{ type: 'message_delta', delta: { stop_reason: reason }, usage: { output_tokens: 3 } }, { type: 'message_stop' }];
export const toolCallReply = (id, name, input) => sse([opening,
  { type: 'content_block_start', index: 0, content_block: { type: 'tool_use', id, name, input: {} } },
  { type: 'content_block_delta', index: 0, delta: { type: 'input_json_delta', partial_json: JSON.stringify(input) } },
  { type: 'content_block_stop', index: 0 }, ...closing('tool_use')]);
export const textReply = (words) => sse([opening,
  { type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } },
  { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: words } },
  { type: 'content_block_stop', index: 0 }, ...closing('end_turn')]);

export async function scriptedAnthropic(t, replies) {
  const requests = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      requests.push(JSON.parse(body));
      res.writeHead(200, { 'content-type': 'text/event-stream', connection: 'close' });
      res.end(replies.shift() ?? textReply('no script'));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => { server.closeAllConnections?.(); server.close(); });
  return { base: `http://127.0.0.1:${server.address().port}`, requests };
}

// The text of the tool result that answers the call `id` in the requests sent.
export function toolResultText(requests, id) {
  for (const request of requests) {
    for (const message of request.messages) {
      if (!Array.isArray(message.content)) continue;
      for (const block of message.content) {
        if (block.type === 'tool_result' && block.tool_use_id === id) {
          return typeof block.content === 'string' ? block.content : block.content.map((b) => b.text).join('');
        }
      }
    }
  }
  return undefined;
}
