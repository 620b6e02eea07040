// The session methods of the chat family through callJson on real workspaces: conversations in
// the chats folder, their history, the assistant's own conversation, retention, export and
// import. Stored values are written and read with the sqlite3 command-line program.
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { addon } from './addon.mjs';
import { pickingProvider, textReply } from './model_provider.mjs';

const quote = (s) => `'${String(s).replaceAll("'", "''")}'`;
const notFound = (id) => ({ message: `notebook lifecycle error: notebook "${id}" not found` });
const SUMMARY_KEYS = ['id', 'name', 'status', 'fileCount', 'pageCount', 'processedPages', 'documentCount',
  'runningWorkflow', 'createdAt', 'updatedAt', 'dbPath', 'metadata'];

async function workspace(t) {
  const dir = fs.mkdtempSync(path.join(tmpdir(), 'norva-sessions-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const configDir = path.join(dir, 'config');
  const chatsDir = path.join(configDir, 'chats');
  const kit = await new addon.NorvaNodeBridge().openNorvaKit({ configDir, notebooksDir: path.join(dir, 'notebooks') });
  const raw = (method, params = {}) => kit.callJson(method, typeof params === 'string' ? params : JSON.stringify(params));
  const call = async (method, params) => JSON.parse(await raw(method, params));
  const sql = (file, statement) => {
    const run = spawnSync('sqlite3', ['-json', file, statement], { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
    return run.stdout.trim() ? JSON.parse(run.stdout) : [];
  };
  const state = (statement) => sql(path.join(configDir, 'state.norvadb'), statement);
  const sessionFile = (id) => path.join(chatsDir, `${id}.norvanb`);
  const setMeta = (id, metadata) =>
    sql(sessionFile(id), `UPDATE notebook_meta SET metadata = ${quote(JSON.stringify(metadata))};`);
  const meta = (id) => JSON.parse(sql(sessionFile(id), 'SELECT metadata FROM notebook_meta;')[0].metadata);
  // A transcript row with string refs.
  let rows = 0;
  const addRow = (id, refs, createdAt = '2026-01-01T00:00:00.000Z') => {
    rows += 1;
    const rowId = `row-${rows}`;
    const values = Object.entries(refs).map(([k, v]) => `(${quote(rowId)}, ${quote(k)}, ${quote(v)}, 'string')`);
    sql(sessionFile(id), `INSERT INTO artifacts (id, notebook_id, provenance, type, mime_type, created_at) VALUES ` +
      `(${quote(rowId)}, ${quote(id)}, 'system', 'chat-message', 'text/plain', ${quote(createdAt)}); ` +
      `INSERT INTO artifact_store (artifact_id, content) VALUES (${quote(rowId)}, CAST('text' AS BLOB)); ` +
      `INSERT INTO artifact_refs (artifact_id, ref_key, ref_value, ref_type) VALUES ${values.join(', ')};`);
    return rowId;
  };
  return { dir, configDir, chatsDir, kit, raw, call, sql, state, sessionFile, setMeta, meta, addRow };
}

test('sessions are created, listed, renamed and deleted as files of the chats folder', async (t) => {
  const w = await workspace(t);
  const first = await w.call('chat.createSession', { title: 'Loan questions' });
  const second = await w.call('chat.createSession', { title: 'Loan questions' });
  assert.deepEqual(Object.keys(first), SUMMARY_KEYS);
  assert.notEqual(first.id, second.id);
  assert.match(first.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  for (const s of [first, second]) {
    assert.equal(s.name, 'Loan questions');
    assert.equal(s.status, 'staging');
    assert.deepEqual(s.metadata, {});
    assert.equal(s.dbPath, w.sessionFile(s.id));
  }
  assert.deepEqual((await w.call('chat.listSessions')).map((s) => s.id).sort(), [first.id, second.id].sort());

  const renamed = await w.call('chat.renameSession', { id: first.id, title: '' });
  assert.equal(renamed.name, '');
  assert.deepEqual(Object.keys(renamed), SUMMARY_KEYS);
  // A file named after one id that holds another is not that session.
  const stranger = 'f0f0f0f0-0000-4000-8000-000000000001';
  fs.copyFileSync(w.sessionFile(second.id), w.sessionFile(stranger));
  await assert.rejects(w.call('chat.renameSession', { id: stranger, title: 'x' }), notFound(stranger));

  const unknown = 'a0a0a0a0-0000-4000-8000-00000000000a';
  await assert.rejects(w.call('chat.deleteSession', { id: unknown }), notFound(unknown));
  assert.equal(await w.raw('chat.deleteSession', { id: first.id }), 'null');
  assert.equal(fs.existsSync(w.sessionFile(first.id)), false);
  await assert.rejects(w.call('chat.renameSession', { id: first.id, title: 'x' }), notFound(first.id));
  await assert.rejects(w.call('chat.createSession', {}), { message: /^missing field `title`/ });
});

test('history filters the typed and spoken streams; other names go to the chat service', async (t) => {
  const w = await workspace(t);
  const { id } = await w.call('chat.createSession', { title: 'Typed' });
  const user = w.addRow(id, { role: 'user', turn: '0' });
  const both = w.addRow(id, { kind: 'boundary', role: 'system', turn: '1', reason: 'user' });
  const chatOnly = w.addRow(id, { kind: 'boundary', role: 'system', turn: '2', reason: 'idle', mode: 'chat' });
  const answer = w.addRow(id, { role: 'assistant', turn: '3' });
  const ids = async (mode) => {
    const page = await w.call('chat.history', mode === undefined ? { sessionId: id } : { sessionId: id, mode });
    assert.deepEqual(Object.keys(page), ['messages', 'nextTurn']);
    assert.equal(page.nextTurn, 4);
    return page.messages.map((m) => m.id);
  };
  assert.deepEqual(await ids(undefined), [user, both, chatOnly, answer]);
  assert.deepEqual(await ids(null), [user, both, chatOnly, answer]);
  assert.deepEqual(await ids('chat'), [user, both, chatOnly, answer]);
  assert.deepEqual(await ids('voice'), [both]);
  await assert.rejects(w.call('chat.history', { sessionId: id, mode: 'Voice' }), { message: /^unknown variant `Voice`/ });
  await assert.rejects(w.call('chat.history', { sessionId: 'nope' }), notFound('nope'));

  // A name one letter off is the chat service's to answer; the chat service's own still work.
  await assert.rejects(w.call('chat.renameSessions', { id, title: 'x' }), { message: 'unknown norva-sdk method: chat.renameSessions' });
  assert.deepEqual(await w.call('chat.outbox', { sessionId: id }), { draining: false, messages: [] });
});

test('sessionForAgent finds the assistant\'s conversation and only ever turns compaction on', async (t) => {
  const w = await workspace(t);
  const remote = await w.call('chat.createSession', { title: 'Remote' });
  w.setMeta(remote.id, { 'norva.chat.agentKey': 'lending', 'norva.chat.kind': 'remote' });

  const made = await w.call('chat.sessionForAgent', { agentKey: 'lending', title: 'Lending' });
  assert.notEqual(made.id, remote.id);
  assert.equal(made.name, 'Lending');
  assert.deepEqual(made.metadata, { 'norva.chat.agentKey': 'lending' });
  assert.deepEqual(w.meta(made.id), { 'norva.chat.agentKey': 'lending' });

  // Stored "TRUE" is not on: asking for compaction writes "true".
  w.setMeta(made.id, { 'norva.chat.agentKey': 'lending', 'norva.chat.autoCompact': 'TRUE' });
  const on = await w.call('chat.sessionForAgent', { agentKey: 'lending', title: 'ignored', autoCompact: true });
  assert.equal(on.id, made.id);
  assert.equal(on.metadata['norva.chat.autoCompact'], 'true');
  assert.equal(w.meta(made.id)['norva.chat.autoCompact'], 'true');
  for (const autoCompact of [false, null, undefined]) {
    const again = await w.call('chat.sessionForAgent', { agentKey: 'lending', title: 'ignored', autoCompact });
    assert.equal(again.id, made.id);
    assert.equal(w.meta(made.id)['norva.chat.autoCompact'], 'true');
  }
  const fresh = await w.call('chat.sessionForAgent', { agentKey: 'payments', title: 'Payments', autoCompact: true });
  assert.deepEqual(fresh.metadata, { 'norva.chat.agentKey': 'payments', 'norva.chat.autoCompact': 'true' });
  assert.equal((await w.call('chat.listSessions')).length, 3);
});

test('outputStyles lists the 21 artifact labels in order', async (t) => {
  const w = await workspace(t);
  const styles = await w.call('chat.outputStyles');
  assert.equal(styles.length, 21);
  assert.deepEqual(Object.keys(styles[0]), ['artifactType', 'label', 'sublabelRefs']);
  assert.deepEqual(styles[0], { artifactType: 'customer', label: 'Customer', sublabelRefs: ['name', 'sourceName'] });
  assert.deepEqual(styles.filter((s) => s.label === 'Payment options').map((s) => s.artifactType), ['payment-quote', 'payment-options']);
  assert.deepEqual(styles[5], { artifactType: 'loan-search', label: 'Loan search', sublabelRefs: [] });
  assert.deepEqual(styles[20], { artifactType: 'svg', label: 'Image', sublabelRefs: ['title'] });
});

test('retention settings are checked, stored as text or NULL and read leniently for days only', async (t) => {
  const w = await workspace(t);
  const stored = (key) => w.state(`SELECT value FROM runtime_state WHERE key = ${quote(key)};`).map((r) => r.value);
  assert.equal(await w.raw('chat.retention'), '{"days":0,"episodes":0}');
  assert.deepEqual(await w.call('chat.setRetention', { days: 30, episodes: 3 }), { days: 30, episodes: 3 });
  assert.deepEqual(await w.call('chat.setRetention', { days: 0 }), { days: 0, episodes: 3 });
  assert.deepEqual(stored('chatRetentionDays'), [null]);
  assert.deepEqual(stored('chatEpisodesKept'), ['3']);
  assert.deepEqual(await w.call('chat.setRetention', { days: 36500, episodes: null }), { days: 36500, episodes: 3 });

  const refusals = [
    [{ days: 36501 }, 'days must be a whole number up to 36500, or 0 for off'],
    [{ days: 40000, episodes: 5000 }, 'days must be a whole number up to 36500, or 0 for off'],
    [{ episodes: 1001 }, 'episodes must be a whole number up to 1000, or 0 for off'],
    [{}, 'days or episodes is required'],
    [{ days: null, episodes: null }, 'days or episodes is required'],
    // Any signed whole number reads; the call refuses one below 0.
    [{ days: -5 }, 'days must be a whole number up to 36500, or 0 for off'],
    [{ days: -1, episodes: 5000 }, 'days must be a whole number up to 36500, or 0 for off'],
    [{ episodes: -1 }, 'episodes must be a whole number up to 1000, or 0 for off'],
    ['{"days":1.5}', 'invalid type: floating point `1.5`, expected i64 at line 1 column 11'],
    ['{"days":9223372036854775808}', 'invalid value: integer `9223372036854775808`, expected i64 at line 1 column 27'],
  ];
  for (const [params, message] of refusals) {
    await assert.rejects(w.raw('chat.setRetention', params), { message }, JSON.stringify(params));
  }
  assert.deepEqual(stored('chatRetentionDays'), ['36500']);

  const readings = [[' 30 ', '3', 30, 3], ['+7', ' 3', 7, 0], ['-5', '007', 0, 7], ['x', '1001', 0, 0], ['36501', '0', 0, 0],
    // Days are trimmed of any white space (no-break and ideographic spaces too); episodes of none.
    ['\u00a030\u3000', '\u00a03', 30, 0]];
  for (const [days, episodes, expectDays, expectEpisodes] of readings) {
    w.state(`UPDATE runtime_state SET value = ${quote(days)} WHERE key = 'chatRetentionDays'; ` +
      `UPDATE runtime_state SET value = ${quote(episodes)} WHERE key = 'chatEpisodesKept';`);
    assert.deepEqual(await w.call('chat.retention'), { days: expectDays, episodes: expectEpisodes }, `${days}|${episodes}`);
  }
});

test('applyRetention deletes idle conversations that are not pinned to an assistant', async (t) => {
  const w = await workspace(t);
  const old = { 'norva.chat.lastActivityAt': '2020-01-01T00:00:00.000Z' };
  const make = async (title, metadata) => {
    const s = await w.call('chat.createSession', { title });
    w.setMeta(s.id, metadata);
    return s.id;
  };
  const idle = await make('idle', old);
  const pinned = await make('pinned', { ...old, 'norva.chat.agentKey': 'lending' });
  const quick = await make('quick', { ...old, 'norva.chat.agentKey': 'lending', 'norva.chat.kind': 'quick' });
  const recent = await make('recent', { 'norva.chat.lastActivityAt': new Date().toISOString() });
  const compacting = await make('compacting', { ...old, 'norva.chat.agentKey': 'x', 'norva.chat.autoCompact': 'true' });

  // Nothing is on: nothing happens.
  assert.equal(await w.raw('chat.applyRetention'), '[]');
  await w.call('chat.setRetention', { days: 30 });
  const deleted = await w.call('chat.applyRetention');
  assert.deepEqual(deleted.sort(), [idle, quick].sort());
  for (const id of [idle, quick]) assert.equal(fs.existsSync(w.sessionFile(id)), false);
  for (const id of [pinned, recent, compacting]) assert.equal(fs.existsSync(w.sessionFile(id)), true);
});

test('export writes a compact copy; import brings it back under its own id and scope', async (t) => {
  const w = await workspace(t);
  const out = path.join(w.dir, 'out');
  fs.mkdirSync(out);
  const { id } = await w.call('chat.createSession', { title: 'Exported' });
  w.addRow(id, { role: 'user', turn: '0' });

  const first = await w.call('chat.exportSession', { id, destPath: path.join(out, 'a.norvanb') });
  assert.equal(first, path.join(out, 'a.norvanb'));
  assert.equal(await w.call('chat.exportSession', { id, destPath: path.join(out, 'b.db') }), path.join(out, 'b.db.norvanb'));
  await assert.rejects(w.call('chat.exportSession', { id, destPath: path.join(out, 'a.norvanb') }),
    { message: /^notebook lifecycle error: / });
  await assert.rejects(w.call('chat.exportSession', { id: 'nope', destPath: path.join(out, 'c') }), notFound('nope'));

  // The session gets a scope and an observation of memory; the file goes back over it.
  await w.call('chat.setNotebookScope', { sessionId: id, notebookIds: [] });
  const notebook = await w.call('notebooks.create', { name: 'Loan file' });
  await w.call('chat.setNotebookScope', { sessionId: id, notebookIds: [notebook.id] });
  const catalog = path.join(w.configDir, 'catalog.norvadb');
  w.sql(catalog, `INSERT INTO memory_observations (id, owner, type, provider, source_session, source_turn_from, ` +
    `source_turn_through, created_at, updated_at) VALUES ('o1', 'me', 'fact', 'anthropic', ${quote(id)}, 1, 2, 't', 't');`);
  const imported = await w.call('chat.importSession', { filePath: first });
  assert.deepEqual(Object.keys(imported), SUMMARY_KEYS);
  assert.equal(imported.id, id);
  assert.equal(imported.dbPath, w.sessionFile(id));
  assert.equal(imported.metadata['norva.chat.notebookScope'], JSON.stringify({ notebookIds: [notebook.id] }));
  assert.equal(w.meta(id)['norva.chat.notebookScope'], JSON.stringify({ notebookIds: [notebook.id] }));
  assert.equal(imported.metadata['norva.chat.lastActivityAt'], w.meta(id)['norva.chat.lastActivityAt']);
  assert.deepEqual(w.sql(catalog, "SELECT source_session, source_turn_from, source_turn_through FROM memory_observations;"),
    [{ source_session: null, source_turn_from: null, source_turn_through: null }]);
  assert.equal((await w.call('chat.history', { sessionId: id })).messages.length, 1);
  assert.deepEqual(fs.readdirSync(w.chatsDir).sort(), [`${id}.norvanb`]);

  // Into another workspace: a new conversation there, with no scope whatever the file carried.
  const other = await workspace(t);
  const scoped = path.join(out, 'scoped.norvanb');
  fs.copyFileSync(w.sessionFile(id), scoped);
  fs.chmodSync(scoped, 0o444);
  const arrived = await other.call('chat.importSession', { filePath: scoped });
  assert.equal(arrived.id, id);
  assert.equal(arrived.metadata['norva.chat.notebookScope'], undefined);
  assert.equal(other.meta(id)['norva.chat.notebookScope'], undefined);
  assert.equal(fs.statSync(other.sessionFile(id)).mode & 0o200, 0o200);
  assert.deepEqual((await other.call('chat.listSessions')).map((s) => s.id), [id]);
});

test('import refuses files it may not take, and leaves nothing staged', async (t) => {
  const w = await workspace(t);
  const out = path.join(w.dir, 'out');
  fs.mkdirSync(out);
  const { id } = await w.call('chat.createSession', { title: 'Mine' });
  const exported = await w.call('chat.exportSession', { id, destPath: path.join(out, 'mine') });

  // The same id in other letter case.
  const upper = id.toUpperCase();
  const shouted = path.join(out, 'upper.norvanb');
  fs.copyFileSync(exported, shouted);
  w.sql(shouted, `UPDATE notebook_meta SET notebook_id = ${quote(upper)};`);
  // A notebook of this workspace.
  const notebook = await w.call('notebooks.create', { name: 'Loan file' });
  const fifo = path.join(out, 'pipe.norvanb');
  spawnSync('mkfifo', [fifo]);
  const cases = [
    [shouted, `notebook lifecycle error: invalid .norvanb file: its notebook id ${upper} differs only in case from a notebook already here`],
    [notebook.dbPath, `notebook lifecycle error: invalid .norvanb file: its notebook id ${notebook.id} is a notebook on this engine, not a conversation`],
    [path.join(out, 'missing.norvanb'), `notebook lifecycle error: file not found: ${path.join(out, 'missing.norvanb')}`],
    [fifo, 'notebook lifecycle error: notebook lifecycle I/O error: not a regular file'],
  ];
  for (const [filePath, message] of cases) {
    await assert.rejects(w.call('chat.importSession', { filePath }), { message }, filePath);
    assert.deepEqual(fs.readdirSync(w.chatsDir), [`${id}.norvanb`], filePath);
  }
});

test('the sweep of an import puts back a lost backup and clears old leftovers', async (t) => {
  const w = await workspace(t);
  const out = path.join(w.dir, 'out');
  fs.mkdirSync(out);
  const keep = await w.call('chat.createSession', { title: 'Keep' });
  const lost = await w.call('chat.createSession', { title: 'Lost' });
  const exported = await w.call('chat.exportSession', { id: keep.id, destPath: path.join(out, 'keep') });
  const now = Date.now();
  const inChats = (name) => path.join(w.chatsDir, name);
  // A crash between moving the old file aside and moving the new one in, a minute and more ago.
  fs.renameSync(w.sessionFile(lost.id), inChats(`.replaced-${now - 61000}-${lost.id}.norvanb`));
  // A backup two hours old beside its target, and one a moment old.
  fs.writeFileSync(inChats(`.replaced-${now - 7200000}-${keep.id}.norvanb`), 'old');
  fs.writeFileSync(inChats(`.replaced-${now - 7200000}-${keep.id}.norvanb-journal`), 'old');
  fs.writeFileSync(inChats(`.replaced-${now - 5000}-${keep.id}.norvanb`), 'recent');
  // Staged copies two hours old and 61 seconds old.
  fs.writeFileSync(inChats(`.import-${now - 7200000}-x.norvanb`), 'stale');
  fs.writeFileSync(inChats(`.import-${now - 61000}-y.norvanb`), 'young');

  await w.call('chat.importSession', { filePath: exported });
  assert.deepEqual(fs.readdirSync(w.chatsDir).sort(), [
    `.import-${now - 61000}-y.norvanb`,
    `.replaced-${now - 5000}-${keep.id}.norvanb`,
    `${keep.id}.norvanb`,
    `${lost.id}.norvanb`,
  ].sort());
  assert.deepEqual((await w.call('chat.listSessions')).map((s) => s.id).sort(), [keep.id, lost.id].sort());
});

// Whether this build writes carry notes (a fresh start of a conversation without a vendor files
// the clip); the tests that hold a reply open through chat.startFresh need it.
async function carryNotesBuilt(w) {
  const probe = await w.call('chat.createSession', { title: 'probe' });
  try {
    await w.call('chat.startFresh', { sessionId: probe.id });
    return true;
  } catch (e) {
    if (e.message.includes('not built into this addon')) return false;
    throw e;
  } finally {
    await w.call('chat.deleteSession', { id: probe.id });
  }
}

// A typed conversation of four episodes that compacts automatically, idle since 2020.
async function compactingSession(w, title, extra = {}) {
  const { id } = await w.call('chat.createSession', { title });
  w.setMeta(id, { 'norva.chat.lastActivityAt': '2020-01-01T00:00:00.000Z', 'norva.chat.autoCompact': 'true', ...extra });
  for (let turn = 0; turn < 7; turn += 1) {
    const at = `2020-01-01T00:00:0${turn}.000Z`;
    if (turn % 2 === 0) w.addRow(id, { role: 'user', turn: String(turn) }, at);
    else w.addRow(id, { kind: 'boundary', role: 'system', turn: String(turn), reason: 'user' }, at);
  }
  return id;
}

test('retention trims compacting conversations and leaves alone the one whose reply is being written', async (t) => {
  const w = await workspace(t);
  if (!(await carryNotesBuilt(w))) {
    t.skip('carry notes are not built into this addon');
    return;
  }
  const trimmed = await compactingSession(w, 'trimmed');
  const busy = await compactingSession(w, 'busy', { 'norva.chat.vendor': 'default' });
  const length = async (id) => (await w.call('chat.history', { sessionId: id })).messages.length;
  assert.equal(await length(trimmed), 7);

  // Days off, episodes on: nothing is deleted, the idle conversation is trimmed all the same.
  await w.call('chat.setRetention', { days: 0, episodes: 1 });
  let release;
  const gate = new Promise((resolve) => { release = resolve; });
  const provider = await pickingProvider(t, { other: async () => { await gate; return textReply('note'); } });
  w.state(`INSERT OR REPLACE INTO runtime_state (key, value, updated_at) VALUES ('anthropic_api_key', 'sk-ant-sessions-0123', 't');`);
  const policy = JSON.stringify({ activeProvider: 'anthropic', providers: { anthropic: { baseURL: `${provider.base}/v1` } } });
  w.sql(path.join(w.configDir, 'catalog.norvadb'),
    `INSERT OR REPLACE INTO settings (key, value, updated_at, updated_by) VALUES ('inference_policy', ${quote(policy)}, 't', 'hq');`);
  const exported = await w.call('chat.exportSession', { id: busy, destPath: path.join(w.dir, 'busy') });
  const before = fs.readFileSync(w.sessionFile(busy));

  // The fresh start holds the reply while its note is asked of the model.
  const fresh = w.call('chat.startFresh', { sessionId: busy, mode: 'chat' });
  let settled = false;
  fresh.then(() => { settled = true; }, () => { settled = true; });
  while (provider.requests.length === 0 && !settled) await new Promise((resolve) => setTimeout(resolve, 20));
  assert.equal(settled, false, 'the fresh start waits on the model for its note');
  assert.equal(await w.raw('chat.applyRetention'), '[]');
  assert.ok(await length(trimmed) < 7);
  await w.call('chat.setRetention', { days: 30 });
  assert.equal(await w.raw('chat.applyRetention'), JSON.stringify([trimmed]));
  await assert.rejects(w.call('chat.importSession', { filePath: exported }), { message: 'This conversation is in use.' });
  assert.deepEqual(fs.readFileSync(w.sessionFile(busy)), before);
  assert.deepEqual(fs.readdirSync(w.chatsDir).sort(), [`${busy}.norvanb`]);
  release();
  assert.equal((await fresh).kind, 'boundary');
});
