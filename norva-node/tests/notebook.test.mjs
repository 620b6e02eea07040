// The `notebook` and `notebookDb` families through callJson, on real notebooks of a workspace in
// a temporary folder. Rows that no call writes are put in with the sqlite3 program.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { cpus } from 'node:os';
import { addon } from './addon.mjs';

async function openWorkspace(t) {
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-notebook-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const notebooksDir = path.join(dir, 'notebooks');
  const kit = await new addon.NorvaNodeBridge().openNorvaKit({
    configDir: path.join(dir, 'config'), notebooksDir,
  });
  const raw = (method, params = {}) =>
    kit.callJson(method, typeof params === 'string' ? params : JSON.stringify(params));
  const call = async (method, params) => JSON.parse(await raw(method, params));
  const notebook = await call('notebooks.create', { name: 'Loan', productId: 'prod-1' });
  return { dir, notebooksDir, raw, call, notebook, notebookId: notebook.id };
}

const rejectsWith = (promise, message) =>
  assert.rejects(promise, (e) => {
    assert.equal(e.message, message);
    return true;
  });

function sql(file, statement) {
  const run = spawnSync('sqlite3', [file, statement], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  return run.stdout.trim();
}

const VIEWS = ['uploaded_files', 'file_profiles', 'split_documents', 'segments', 'ocr_documents',
  'document_pages', 'extracted_images', 'meta', 'runs', 'messages', 'workflow_run_step_llm_calls'];

test('metadata, status, meta row and name', async (t) => {
  const w = await openWorkspace(t);
  const id = { notebookId: w.notebookId };
  await w.call('notebook.setMetadata', { ...id, key: 'b', value: '2' });
  await w.call('notebook.setMetadataEntries', { ...id, entries: { a: '1', c: '3' } });
  assert.equal(await w.raw('notebook.metadata', id), '{"a":"1","b":"2","c":"3","norva.product.id":"prod-1"}');
  assert.equal(await w.call('notebook.removeMetadata', { ...id, key: 'c' }), true);
  assert.equal(await w.call('notebook.removeMetadata', { ...id, key: 'c' }), false);

  // The chat scope key is refused to all three writers, and nothing is written.
  const refused = 'norva.chat.notebookScope is set with chat.setNotebookScope';
  await rejectsWith(w.raw('notebook.setMetadata', { ...id, key: 'norva.chat.notebookScope', value: 'x' }), refused);
  await rejectsWith(w.raw('notebook.setMetadataEntries',
    { ...id, entries: { d: '4', 'norva.chat.notebookScope': 'x' } }), refused);
  await rejectsWith(w.raw('notebook.removeMetadata', { notebookId: 'nowhere', key: 'norva.chat.notebookScope' }), refused);
  assert.deepEqual(await w.call('notebook.metadata', id), { a: '1', b: '2', 'norva.product.id': 'prod-1' });

  await w.call('notebook.updateStatus', { ...id, update: { status: 'processing', processedPages: 4 } });
  await w.call('notebook.updateStatus', { ...id, update: { status: 'analyzed', updatedAt: '2031-01-01T00:00:00.000Z' } });
  let meta = await w.call('notebook.meta', id);
  assert.equal(meta.status, 'analyzed');
  assert.equal(meta.processedPages, 4);
  assert.equal(meta.updatedAt, '2031-01-01T00:00:00.000Z');

  await w.call('notebook.saveMeta', { ...id, input: ['Saved', 'completed', 1, 2, 3] });
  await w.call('notebook.rename', { ...id, name: ' Renamed ' });
  meta = await w.call('notebook.meta', id);
  assert.deepEqual([meta.name, meta.status, meta.pageCount, meta.processedPages, meta.createdAt],
    [' Renamed ', 'completed', 0, 3, w.notebook.createdAt]);
  // The file keeps its name and place.
  assert.equal(meta.dbPath, w.notebook.dbPath);

  await rejectsWith(w.raw('notebook.updateStatus', { ...id, update: { status: 'done' } }),
    'unknown variant `done`, expected one of `staging`, `analyzing`, `analyzed`, `processing`, `completed`, `error` at line 1 column 78');
  await rejectsWith(w.raw('notebook.setMetadata', { ...id, key: 'k', value: 1 }),
    'invalid type: integer `1`, expected a string at line 1 column 72');
});

test('a notebook file without its meta row', async (t) => {
  const w = await openWorkspace(t);
  const orphan = path.join(w.notebooksDir, 'orphan.norvanb');
  copyFileSync(w.notebook.dbPath, orphan);
  sql(orphan, 'DELETE FROM notebook_meta');
  const id = { notebookId: 'orphan' };
  assert.equal(await w.call('notebook.storePath', id), orphan);
  assert.equal(await w.call('notebook.meta', id), null);
  await rejectsWith(w.raw('notebook.rename', { ...id, name: 'x' }), 'no notebook matched "orphan"');
  assert.equal(sql(orphan, 'SELECT count(*) FROM notebook_meta'), '0');
});

test('snapshot of a fresh notebook and of an unknown reference', async (t) => {
  const w = await openWorkspace(t);
  const fresh = await w.call('notebook.snapshot', { notebookId: w.notebookId });
  assert.deepEqual(Object.keys(fresh), ['meta', 'stagedFiles', 'segments', 'documents',
    'workflowArtifacts', 'workflowRuns', 'tables', 'views', 'errors']);
  assert.deepEqual(fresh.meta, await w.call('notebook.meta', { notebookId: w.notebookId }));
  assert.deepEqual([fresh.stagedFiles, fresh.segments, fresh.documents, fresh.workflowArtifacts,
    fresh.workflowRuns, fresh.errors], [[], [], [], [], [], {}]);
  assert.ok(fresh.tables.includes('notebook_meta') && fresh.tables.includes('artifacts'));
  assert.deepEqual(fresh.views, VIEWS);

  const unknown = await w.call('notebook.snapshot', { notebookId: 'nowhere' });
  assert.equal(unknown.meta, null);
  const missing = 'notebook lifecycle error: notebook "nowhere" not found';
  assert.deepEqual(unknown.errors, {
    documents: missing, segments: missing, stagedFiles: missing, tables: missing,
    workflowArtifacts: missing, workflowRuns: missing,
  });
  assert.deepEqual(unknown.tables, []);
  assert.deepEqual(unknown.views, VIEWS);
});

test('export writes a copy with the index product id and refuses a target that holds data', async (t) => {
  const w = await openWorkspace(t);
  // The product id only in the index: the copy gets it back.
  sql(w.notebook.dbPath, `UPDATE notebook_meta SET metadata = '{}'`);
  const target = path.join(w.dir, 'export.norvanb');
  assert.equal(await w.call('notebook.export', { notebookId: w.notebookId, destPath: target }), target);
  assert.equal(sql(target, 'SELECT notebook_id, metadata FROM notebook_meta'),
    `${w.notebookId}|{"norva.product.id":"prod-1"}`);

  const taken = path.join(w.dir, 'taken.txt');
  writeFileSync(taken, 'keep');
  await assert.rejects(w.raw('notebook.export', { notebookId: w.notebookId, destPath: taken }),
    { message: /^notebook lifecycle error: notebook store error: storage error: / });
  assert.equal(readFileSync(taken, 'utf8'), 'keep');
  await rejectsWith(w.raw('notebook.export', { notebookId: 'nowhere', destPath: path.join(w.dir, 'n') }),
    'notebook lifecycle error: notebook "nowhere" not found');
  await rejectsWith(w.raw('notebook.export', { destPath: '/x' }), 'missing field `notebookId` at line 1 column 17');
  assert.ok(statSync(target).size > 0);
});

test('usageTotals groups the model calls by source and model', async (t) => {
  const w = await openWorkspace(t);
  assert.deepEqual(await w.call('notebook.usageTotals', { notebookId: w.notebookId }), []);
  const row = (id, source, provider, model, latency, error) =>
    `('${id}', '${w.notebookId}', '${source}', '${provider}', '${model}', 'complete', 10, 5, 1, 2, ` +
    `${latency ?? 'NULL'}, ${error ? `'${error}'` : 'NULL'}, '2026-01-01T00:00:0${id}.000Z', '2026-01-01T00:00:00.000Z')`;
  sql(w.notebook.dbPath, 'INSERT INTO workflow_run_step_llm_calls (id, notebook_id, source, provider, model, ' +
    'call_kind, input_tokens, output_tokens, cache_read_tokens, cache_write_tokens, latency_ms, error, ' +
    'started_at, created_at) VALUES ' +
    [row(1, 'workflow', 'anthropic', 'm2', 100), row(2, 'chat', 'xai', 'm1', null, 'boom'),
      row(3, 'workflow', 'xai', 'm2', 50), row(4, 'chat', 'xai', 'm0', 7)].join(', '));
  assert.deepEqual(await w.call('notebook.usageTotals', { notebookId: w.notebookId }), [
    { source: 'chat', model: 'm0', calls: 1, errors: 0, inputTokens: 10, outputTokens: 5, cacheReadTokens: 1, cacheWriteTokens: 2, images: 0, totalLatencyMs: 7 },
    { source: 'chat', model: 'm1', calls: 1, errors: 1, inputTokens: 10, outputTokens: 5, cacheReadTokens: 1, cacheWriteTokens: 2, images: 0, totalLatencyMs: 0 },
    { source: 'workflow', model: 'm2', calls: 2, errors: 0, inputTokens: 20, outputTokens: 10, cacheReadTokens: 2, cacheWriteTokens: 4, images: 0, totalLatencyMs: 150 },
  ]);
});

test('notebookDb: tables, views, view queries and raw queries on the read-only runner', async (t) => {
  const w = await openWorkspace(t);
  const id = { notebookId: w.notebookId };
  const tables = await w.call('notebookDb.listTables', id);
  assert.deepEqual(tables, [...tables].sort());
  assert.ok(tables.includes('workflow_runs') && !tables.some((name) => name.startsWith('sqlite_')));
  assert.deepEqual(await w.call('notebookDb.listViews', { notebookId: 'nowhere' }), VIEWS);

  assert.equal(await w.raw('notebookDb.queryView', { ...id, viewName: 'meta', userSql: 'SELECT name FROM meta' }),
    '{"columns":["name"],"rows":[["Loan"]]}');
  assert.deepEqual(await w.call('notebookDb.queryView', { ...id, viewName: 'runs', userSql: 'SELECT 1 AS one' }),
    { columns: ['one'], rows: [[1]] });
  await rejectsWith(w.raw('notebookDb.queryView', { ...id, viewName: 'Meta', userSql: 'SELECT 1' }),
    'notebook store error: raw query error: unknown view: Meta');

  assert.equal(await w.raw('notebookDb.rawQuery', { ...id, sql: 'SELECT ?1 AS a, ?2 AS b, ?3 AS c', params: [2.5, 'x', null] }),
    '{"columns":["a","b","c"],"rows":[[2.5,"x",null]]}');
  await assert.rejects(w.raw('notebookDb.rawQuery', { ...id, sql: 'SELECT ?1' }),
    { message: /^notebook store error: storage error: / });

  // Nothing but reading gets through.
  const refused = [
    `ATTACH DATABASE '${path.join(w.dir, 'other.db')}' AS other`,
    `VACUUM INTO '${path.join(w.dir, 'stolen.db')}'`,
    `UPDATE notebook_meta SET name = 'changed'`,
    'PRAGMA user_version = 99',
    `SELECT load_extension('x')`,
    'SELECT 1; DELETE FROM notebook_meta',
  ];
  for (const statement of refused) {
    await assert.rejects(w.raw('notebookDb.rawQuery', { ...id, sql: statement }),
      { message: /^notebook store error: storage error: / }, statement);
  }
  await assert.rejects(w.raw('notebookDb.queryView', { ...id, viewName: 'meta', userSql: `DELETE FROM notebook_meta` }),
    { message: /^notebook store error: storage error: / });
  // Functions beyond SQLite's core ones, and values past the result cap, with their texts.
  const texts = [
    [`SELECT hex(fts3_tokenizer('simple'))`, [],
      'notebook store error: storage error: not authorized to use function: fts3_tokenizer'],
    [`SELECT fts3_tokenizer('porter', ?1)`, ['AAAAAAAA'],
      'notebook store error: storage error: not authorized to use function: fts3_tokenizer'],
    [`SELECT ${Array.from({ length: 12 }, (_, i) => `replace(hex(zeroblob(50000000)), '0', 'ab') AS c${i}`).join(', ')}`, [],
      'notebook store error: raw query error: query has a value larger than 67108864 bytes'],
  ];
  for (const [statement, params, message] of texts) {
    await rejectsWith(w.raw('notebookDb.rawQuery', { ...id, sql: statement, params }), message);
  }
  assert.equal(await w.raw('notebookDb.queryView', { ...id, viewName: 'meta',
    userSql: `SELECT date('2024-01-31', '+1 day') AS d, json_extract('{"a":[1,2]}', '$.a[1]') AS j, abs(-2) AS a, sqrt(16) AS r, count(*) AS n FROM meta` }),
  '{"columns":["d","j","a","r","n"],"rows":[["2024-02-01",2,2,4.0,1]]}');

  assert.equal(sql(w.notebook.dbPath, 'SELECT name FROM notebook_meta'), 'Loan');
  assert.throws(() => statSync(path.join(w.dir, 'stolen.db')));
  assert.throws(() => statSync(path.join(w.dir, 'other.db')));
});

test('slow SQL queries wait in their own lane: other calls go on, a full lane refuses', async (t) => {
  const busy = await openWorkspace(t);
  const other = await openWorkspace(t);
  // The busy notebook is locked by another program, so each query on it waits for the lock.
  const locker = spawn('sqlite3', [busy.notebook.dbPath], { stdio: ['pipe', 'pipe', 'inherit'] });
  t.after(() => locker.kill());
  await new Promise((resolve) => {
    locker.stdout.once('data', resolve);
    locker.stdin.write("BEGIN EXCLUSIVE;\nSELECT 'locked';\n");
  });

  // More queries than the call pool has threads (twice the processors, at least 16); the lane
  // runs 4 and queues 16.
  const count = Math.max(16, 2 * cpus().length) + 8;
  const full = 'too many SQL queries at once: 4 are running and 16 are waiting; try again when one has finished';
  const settled = [];
  const queries = Array.from({ length: count }, (_, i) => {
    const call = i % 2
      ? busy.raw('notebookDb.rawQuery', { notebookId: busy.notebookId, sql: 'SELECT COUNT(*) AS n FROM notebook_meta' })
      : busy.raw('notebookDb.queryView', { notebookId: busy.notebookId, viewName: 'meta', userSql: 'SELECT COUNT(*) AS n FROM meta' });
    return call.then((reply) => reply, (e) => `rejected: ${e.message}`)
      .then((outcome) => { settled.push(outcome); return outcome; });
  });

  const listed = await other.call('notebooks.list');
  assert.deepEqual(listed.map((n) => n.id), [other.notebookId]);
  assert.deepEqual(await other.call('notebook.metadata', { notebookId: other.notebookId }), { 'norva.product.id': 'prod-1' });
  // Only refusals have settled: every query the lane took still waits for the lock.
  assert.deepEqual(settled.filter((s) => s !== `rejected: ${full}`), []);

  locker.stdin.end('COMMIT;\n');
  const outcomes = await Promise.all(queries);
  assert.deepEqual(outcomes.filter((o) => o !== `rejected: ${full}`),
    Array(20).fill('{"columns":["n"],"rows":[[1]]}'));
  assert.equal(outcomes.length, count);
  // The lane is free again.
  assert.equal(await busy.raw('notebookDb.rawQuery', { notebookId: busy.notebookId, sql: 'SELECT 1 AS one' }),
    '{"columns":["one"],"rows":[[1]]}');
});

test('unknown methods and malformed parameters answer with their exact texts', async (t) => {
  const w = await openWorkspace(t);
  for (const method of ['Notebook.meta', 'notebook.meta ', 'notebook.Meta', 'notebookDb.listview', 'notebookdb.listViews']) {
    await rejectsWith(w.raw(method, { notebookId: w.notebookId }), `unknown norva-sdk method: ${method}`);
  }
  await rejectsWith(w.raw('notebookDb.listViews', 'not json'), 'expected ident at line 1 column 2');
  await rejectsWith(w.raw('notebook.saveMeta', { notebookId: 'x', input: ['n', 'staging', 1, 2] }),
    'invalid length 4, expected struct SaveNotebookMetaInput with 7 elements at line 1 column 45');
  await rejectsWith(w.raw('notebookDb.rawQuery', { notebookId: 'x' }), 'missing field `sql` at line 1 column 18');
});
