// A call held inside SQLite on the catalog file (behind another program's lock, or compacting the
// file behind another program's reader) does not make calls on other files wait: the notebook
// listing, a notebook's metadata and a chat's history come back while it is still held. A call
// that waited behind it would take seconds (the catalog's busy timeout is 5 s); the bound only
// checks that they did not wait, not how fast they are.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { setTimeout as delay } from 'node:timers/promises';
import { openMemoryWorkspace, fullMemory } from './memory_fixture.mjs';

const kNotWaited = 2000;  // ms; a call behind the held one would take the busy timeout or more

// Another program (the sqlite3 shell) holding `file` in the transaction `begin` opens, until
// release() commits it.
async function holdFile(t, file, begin) {
  const shell = spawn('sqlite3', [file], { stdio: ['pipe', 'pipe', 'inherit'] });
  t.after(() => shell.kill());
  await new Promise((resolve) => {
    shell.stdout.once('data', resolve);
    shell.stdin.write(`${begin}\nSELECT 'held';\n`);
  });
  return { release: () => shell.stdin.write('COMMIT;\n') };
}

// A call's promise and whether it has settled yet.
function track(promise) {
  const call = { settled: false };
  call.outcome = promise.then(
    (reply) => { call.settled = true; return reply; },
    (error) => { call.settled = true; return `rejected: ${error.message}`; });
  return call;
}

// A workspace with memory on, one notebook and one chat.
async function workspace(t) {
  const w = await openMemoryWorkspace(t, { settings: fullMemory });
  w.notebook = await w.call('notebooks.create', { name: 'Loans' });
  w.chat = await w.call('chat.createSession', { title: 'Rates' });
  w.catalogFile = path.join(w.configDir, 'catalog.norvadb');
  return w;
}

// The calls on other files, each timed, while `held` has not settled.
async function callOtherFiles(w, held) {
  const calls = [
    ['notebooks.list', {}],
    ['notebook.meta', { notebookId: w.notebook.id }],
    ['chat.history', { sessionId: w.chat.id }],
  ];
  for (const [method, params] of calls) {
    const started = performance.now();
    await w.raw(method, params);
    const took = performance.now() - started;
    assert.ok(took < kNotWaited, `${method} took ${Math.round(took)} ms`);
    assert.equal(held.settled, false, `${method} came back only after the held call`);
  }
}

test('store calls held behind another program\'s EXCLUSIVE lock on the catalog delay no call on another file', async (t) => {
  const w = await workspace(t);
  w.observation({ id: 'obs-1', statement: 'Branches open at nine' });
  const lock = await holdFile(t, w.catalogFile, 'BEGIN EXCLUSIVE;');

  // Each waits inside SQLite for the lock: the assistants' store and the memory store.
  const created = track(w.raw('userAssistants.create', { name: 'Intake', baseAgentKey: 'general-assistant' }));
  const confirmed = track(w.raw('memory.confirm', { id: 'obs-1' }));
  await delay(300);
  assert.equal(created.settled || confirmed.settled, false, 'the catalog calls did not wait for the lock');

  await callOtherFiles(w, created);
  assert.equal(confirmed.settled, false);

  lock.release();
  assert.match(await created.outcome, /^\{"id":"ua-/);
  assert.equal(await confirmed.outcome, 'null');
  assert.deepEqual(w.catalog("SELECT user_confirmed FROM memory_observations WHERE id = 'obs-1'"), [{ user_confirmed: 1 }]);
});

test('memory.forget\'s compaction, waiting for another program\'s reader, delays no call on another file', async (t) => {
  const w = await workspace(t);
  w.observation({ id: 'obs-private', statement: 'Member 4471 asked for a hardship plan', session: w.chat.id });
  // The reader keeps the file's WAL from being truncated: the compaction's checkpoint waits.
  const reader = await holdFile(t, w.catalogFile, 'BEGIN; SELECT COUNT(*) FROM memory_observations;');

  const forgot = track(w.raw('memory.forget', { id: 'obs-private', reason: { privacy: null } }));
  await delay(500);
  assert.equal(forgot.settled, false, 'the compaction did not wait for the reader');

  await callOtherFiles(w, forgot);

  reader.release();
  assert.equal(await forgot.outcome, 'null');
  assert.deepEqual(w.catalog('SELECT COUNT(*) AS n FROM memory_observations'), [{ n: 0 }]);
  assert.deepEqual(w.catalog('SELECT compaction_pending FROM memory_owner_state'), [{ compaction_pending: 0 }]);
});
