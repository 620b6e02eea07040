// What a chat turn writes to its session file, counted through the file itself, against a fake
// Anthropic provider on 127.0.0.1: a typed turn of ten tool rounds commits twice (the user's row,
// then everything the turn leaves), with every model call's usage record, the ledger and the rows
// there; and a turn whose process is killed mid-round leaves a readable session with the user's
// row, on which the next turn takes fresh turn numbers.
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, openSync, readSync, closeSync, renameSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { addon, addonPath } from './addon.mjs';
import { streamingProvider } from './model_provider.mjs';
import { useFakeAnthropic, workspaceSql } from './notebook_fixture.mjs';

const AGENT = 'norva-guide';
const ROUNDS = 10;

// SQLite's file change counter (header bytes 24 to 27): one more for every committed write.
function changeCounter(file) {
  const fd = openSync(file, 'r');
  try {
    const header = Buffer.alloc(28);
    readSync(fd, header, 0, 28, 0);
    return header.readUInt32BE(24);
  } finally {
    closeSync(fd);
  }
}

// A workspace with one conversation whose model calls go to `provider`.
async function conversation(t, provider) {
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-commits-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const dirs = { configDir: path.join(dir, 'config'), notebooksDir: path.join(dir, 'notebooks') };
  const kit = await new addon.NorvaNodeBridge().openNorvaKit(dirs);
  const call = async (method, params) => JSON.parse(await kit.callJson(method, JSON.stringify(params)));
  const created = await call('notebooks.create', { name: 'Chat' });
  mkdirSync(path.join(dirs.configDir, 'chats'), { recursive: true });
  const sessionPath = path.join(dirs.configDir, 'chats', `${created.id}.norvanb`);
  renameSync(created.dbPath, sessionPath);
  const { sql } = workspaceSql(dirs.configDir);
  useFakeAnthropic(sql, provider.base);
  const session = (statement) => workspaceSql(path.dirname(sessionPath)).sql(path.basename(sessionPath), statement);
  return { dirs, kit, call, sessionId: created.id, sessionPath, session };
}

test('a typed turn of ten tool rounds commits twice and keeps every row, ledger entry and usage record', async (t) => {
  const provider = await streamingProvider(t);
  const w = await conversation(t, provider);
  // A first turn stores the conversation's provider; the measured turn starts from there.
  provider.reply(['Hello.']);
  await w.call('chat.send', { sessionId: w.sessionId, agentKey: AGENT, content: 'Hi' });

  for (let round = 0; round < ROUNDS; round++) provider.useTool('highlight_ui', { anchor: 'chat', note: `round ${round}` });
  provider.reply(['All ', 'ten done.'], { input: 40, output: 9 });
  const before = changeCounter(w.sessionPath);
  const result = await w.call('chat.send', { sessionId: w.sessionId, agentKey: AGENT, content: 'Show me ten times' });
  assert.equal(changeCounter(w.sessionPath) - before, 2);

  assert.equal(result.reply, 'All ten done.');
  // Ten rounds of 20 in and 6 out, the answer's 40 and 9.
  assert.deepEqual([result.usage.inputTokens, result.usage.outputTokens], [240, 69]);
  const rows = (await w.call('chat.history', { sessionId: w.sessionId })).messages;
  assert.deepEqual(rows.map((r) => [r.role, r.turn, r.text]),
    [['user', 0, 'Hi'], ['assistant', 1, 'Hello.'], ['user', 2, 'Show me ten times'], ['assistant', 3, 'All ten done.']]);
  assert.deepEqual(rows[3].usage, { input: 240, output: 69, contextTokens: 40, contextWindow: result.contextWindow });
  const ledger = w.session("SELECT ref_value FROM artifact_refs WHERE ref_key = 'toolCall' ORDER BY id")
    .map((r) => JSON.parse(r.ref_value));
  assert.deepEqual(ledger.map((e) => [e.name, JSON.parse(e.input).note]),
    Array.from({ length: ROUNDS }, (_, round) => ['highlight_ui', `round ${round}`]));
  // One usage record a model call (the first turn's and the eleven of this one), and the
  // lifetime counters that grew with them.
  const calls = w.session('SELECT input_tokens AS i, output_tokens AS o FROM workflow_run_step_llm_calls ORDER BY started_at, created_at');
  assert.equal(calls.length, 1 + ROUNDS + 1);
  assert.deepEqual(calls.slice(1).map((c) => [c.i, c.o]), [...Array(ROUNDS).fill([20, 6]), [40, 9]]);
  const [meta] = w.session('SELECT lifetime_input_tokens AS i, lifetime_output_tokens AS o FROM notebook_meta');
  assert.deepEqual([meta.i, meta.o], [12 + 240, 7 + 69]);
});

// The child: opens the kit on the same folders and sends one typed turn.
const childBody = (dirs, sessionId) => `
  import { createRequire } from 'node:module';
  const addon = createRequire(import.meta.url)(${JSON.stringify(addonPath)});
  const kit = await new addon.NorvaNodeBridge().openNorvaKit(${JSON.stringify(dirs)});
  await kit.callJson('chat.send', JSON.stringify({ sessionId: ${JSON.stringify(sessionId)},
    agentKey: ${JSON.stringify(AGENT)}, content: 'Killed mid-round' }));
  console.log('the turn ended');`;

test('a turn killed mid-round leaves its user row, and the next turn takes fresh numbers', async (t) => {
  const provider = await streamingProvider(t);
  const w = await conversation(t, provider);
  provider.reply(['Hello.']);
  await w.call('chat.send', { sessionId: w.sessionId, agentKey: AGENT, content: 'Hi' });

  // The child's turn finishes two tool rounds, then its third model call stays open until the
  // child is killed.
  provider.useTool('highlight_ui', { anchor: 'chat', note: 'one' });
  provider.useTool('highlight_ui', { anchor: 'chat', note: 'two' });
  provider.hold(['never sent'], 1);
  const requests = provider.requests.length;
  const child = spawn(process.execPath, ['--input-type=module', '-e', childBody(w.dirs, w.sessionId)], { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (c) => { output += c; });
  child.stderr.on('data', (c) => { output += c; });
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve(signal)));
  while (provider.requests.length < requests + 3) {
    assert.equal(child.exitCode, null, `the child ended before its third model call: ${output}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  child.kill('SIGKILL');
  assert.equal(await exited, 'SIGKILL');

  assert.deepEqual(w.session('PRAGMA integrity_check'), [{ integrity_check: 'ok' }]);
  const after = (await w.call('chat.history', { sessionId: w.sessionId })).messages;
  assert.deepEqual(after.map((r) => [r.role, r.turn, r.text]),
    [['user', 0, 'Hi'], ['assistant', 1, 'Hello.'], ['user', 2, 'Killed mid-round']]);

  provider.reply(['Back again.']);
  await w.call('chat.send', { sessionId: w.sessionId, agentKey: AGENT, content: 'Still there?' });
  const rows = (await w.call('chat.history', { sessionId: w.sessionId })).messages;
  assert.deepEqual(rows.map((r) => [r.role, r.turn, r.text]).slice(3),
    [['user', 3, 'Still there?'], ['assistant', 4, 'Back again.']]);
  assert.equal(new Set(rows.map((r) => r.turn)).size, rows.length);
});
