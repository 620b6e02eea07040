// The `notebooks` family and the reference methods of `notebook` through callJson, on real
// workspaces in temporary folders. Notebook files with chosen ids are copies of created ones,
// re-labelled with the sqlite3 command-line program.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  copyFileSync, existsSync, mkdirSync, mkdtempSync, openSync, closeSync, readdirSync, rmSync,
  statSync, utimesSync, writeFileSync, writeSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { addon, openBareKit } from './addon.mjs';

async function openWorkspace(t) {
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-notebooks-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const configDir = path.join(dir, 'config');
  const notebooksDir = path.join(dir, 'notebooks');
  const kit = await new addon.NorvaNodeBridge().openNorvaKit({ configDir, notebooksDir });
  const raw = (method, params = {}) =>
    kit.callJson(method, typeof params === 'string' ? params : JSON.stringify(params));
  const call = async (method, params) => JSON.parse(await raw(method, params));
  return { dir, configDir, notebooksDir, kit, raw, call };
}

const rejectsWith = (promise, message) =>
  assert.rejects(promise, (e) => {
    assert.equal(e.message, message);
    assert.equal(e.code, 'GenericFailure');
    return true;
  });

function sql(file, statement) {
  const run = spawnSync('sqlite3', [file, statement], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  return run.stdout.trim();
}

// A copy of `source` at `target` whose meta row names `id` (and, when given, carries `updatedAt`).
function relabel(source, target, id, updatedAt) {
  mkdirSync(path.dirname(target), { recursive: true });
  copyFileSync(source, target);
  sql(target, `UPDATE notebook_meta SET notebook_id = '${id}'` +
    (updatedAt ? `, updated_at = '${updatedAt}'` : ''));
}

// Moves the file's times ten seconds into the past, or sets them to `time` (seconds).
function age(file, time = statSync(file).mtimeMs / 1000 - 10) {
  utimesSync(file, time, time);
  return time;
}

test('notebooks.create makes titled unique folders, the index rows and the product id', async (t) => {
  const w = await openWorkspace(t);
  const first = await w.call('notebooks.create', { name: 'Q3: Review', productId: 'p1' });
  const second = await w.call('notebooks.create', { name: 'Q3: Review' });
  assert.deepEqual(Object.keys(first), ['id', 'name', 'status', 'fileCount', 'pageCount',
    'processedPages', 'documentCount', 'runningWorkflow', 'createdAt', 'updatedAt', 'dbPath', 'metadata']);
  assert.match(first.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.equal(first.name, 'Q3: Review');
  assert.equal(first.status, 'staging');
  assert.equal(first.dbPath, path.join(w.notebooksDir, 'Q3_ Review', 'Q3_ Review.norvanb'));
  assert.equal(second.dbPath,
    path.join(w.notebooksDir, `Q3_ Review (${second.id.slice(0, 8)})`, 'Q3_ Review.norvanb'));
  assert.deepEqual(first.metadata, { 'norva.product.id': 'p1' });
  assert.deepEqual(await w.call('notebooks.getNotebookPath', { notebookId: first.id }),
    { notebookId: first.id, filePath: 'Q3_ Review/Q3_ Review.norvanb', isExternal: false });
  assert.equal(await w.call('notebooks.getNotebookProductId', { notebookId: first.id }), 'p1');
  assert.equal(await w.call('notebooks.getNotebookProductId', { notebookId: second.id }), null);
  assert.equal(await w.call('notebooks.setNotebookProductIdIfNull', { notebookId: second.id, productId: 'p2' }), true);
  assert.equal(await w.call('notebooks.setNotebookProductIdIfNull', { notebookId: second.id, productId: 'p3' }), false);
  await rejectsWith(w.raw('notebooks.setNotebookProductId', { notebookId: second.id, productId: 'p3' }),
    `notebook index error: refusing to overwrite productId on notebook ${second.id}: existing=p2, requested=p3`);
  const ids = await w.call('notebooks.listNotebookProductIds');
  assert.deepEqual(ids.map((r) => r.productId).sort(), ['p1', 'p2']);

  // notebooks.get and notebook.meta give the same text; an unknown id gives null.
  const got = await w.raw('notebooks.get', { notebookId: first.id });
  assert.equal(await w.raw('notebook.meta', { notebookId: first.id }), got);
  assert.equal(JSON.parse(got).metadata['norva.product.id'], 'p1');
  assert.equal(await w.raw('notebooks.get', { notebookId: 'nope' }), 'null');
  assert.equal(await w.raw('notebook.storePath', { notebookId: first.id }), JSON.stringify(first.dbPath));
});

test('notebooks.list answers newest first with statistics and drops files deleted outside', async (t) => {
  const w = await openWorkspace(t);
  const a = await w.call('notebooks.create', { name: 'A' });
  const b = await w.call('notebooks.create', { name: 'B' });
  sql(a.dbPath, "UPDATE notebook_meta SET updated_at = '2030-01-01T00:00:00.000Z'");
  const listed = await w.call('notebooks.list', 'not json at all');
  assert.deepEqual(listed.map((n) => n.id), [a.id, b.id]);
  assert.deepEqual(listed[0].stats, {
    artifactGroups: [], runs: 0, lastRunAt: null,
    usage: {
      bySource: {},
      unattributed: { calls: 0, inputTokens: 0, outputTokens: 0, cacheReadTokens: 0, cacheWriteTokens: 0, images: 0 },
      unattributedRuns: 0,
    },
  });
  rmSync(path.dirname(a.dbPath), { recursive: true });
  assert.deepEqual((await w.call('notebooks.list')).map((n) => n.id), [b.id]);
  // Its index rows stay.
  assert.ok(await w.call('notebooks.getNotebookPath', { notebookId: a.id }));
});

test('a second listing answers unchanged notebooks from the cache without opening them', async (t) => {
  const w = await openWorkspace(t);
  const a = await w.call('notebooks.create', { name: 'A' });
  const b = await w.call('notebooks.create', { name: 'B' });
  const aTime = age(a.dbPath);
  age(b.dbPath);
  const first = await w.raw('notebooks.list');
  // Damage A's file where the listing would read it, keeping its time and length: a listing
  // that opened it would leave it out.
  const fd = openSync(a.dbPath, 'r+');
  writeSync(fd, Buffer.from('not a database!!'), 0, 16, 0);
  closeSync(fd);
  age(a.dbPath, aTime);
  assert.equal(await w.raw('notebooks.list'), first);
  // Once its time moves, the file is opened again, fails and drops out.
  age(a.dbPath, aTime - 5);
  assert.deepEqual((await w.call('notebooks.list')).map((n) => n.id), [b.id]);
});

test('notebooks.migrateExisting registers found notebook files: 3, then 0', async (t) => {
  const w = await openWorkspace(t);
  const seed = await w.call('notebooks.create', { name: 'Seed' });
  assert.equal(await w.call('notebooks.migrateExisting', '{nonsense'), 0);
  for (const id of ['m1', 'm2', 'm3']) {
    relabel(seed.dbPath, path.join(w.notebooksDir, 'found', `${id}.norvanb`), id);
  }
  assert.equal(await w.call('notebooks.migrateExisting'), 3);
  assert.equal(await w.call('notebooks.migrateExisting'), 0);
  assert.deepEqual(await w.call('notebooks.findByFilePath', { filePath: 'found/m2.norvanb' }), 'm2');
  assert.equal(await w.call('notebooks.findByFilePath', { filePath: 'nowhere' }), null);

  const bare = await openBareKit();
  t.after(bare.close);
  assert.equal(await bare.kit.callJson('notebooks.migrateExisting'), '0');
  assert.equal(await bare.kit.callJson('notebooks.list'), '[]');
  await rejectsWith(bare.kit.callJson('notebooks.listFolders'), 'notebook index is disabled');
  await rejectsWith(bare.kit.callJson('notebooks.getNotebookProductId', '{"notebookId":"x"}'),
    'notebook index is disabled');
});

test('notebooks.import registers in place or copies, and refuses what is no notebook of its own', async (t) => {
  const w = await openWorkspace(t);
  const seed = await w.call('notebooks.create', { name: 'Seed' });
  const outside = path.join(w.dir, 'inbox', 'Q3: Review.norvanb');
  relabel(seed.dbPath, outside, 'imported');
  sql(outside, `UPDATE notebook_meta SET metadata = '{"norva.product.id":"p7"}'`);

  const copied = await w.call('notebooks.import', { sourcePath: outside, copy: true });
  assert.equal(copied.id, 'imported');
  assert.equal(copied.dbPath, path.join(w.notebooksDir, 'Q3_ Review', 'Q3_ Review.norvanb'));
  assert.deepEqual(await w.call('notebooks.getNotebookPath', { notebookId: 'imported' }),
    { notebookId: 'imported', filePath: 'Q3_ Review/Q3_ Review.norvanb', isExternal: false });
  assert.equal(await w.call('notebooks.getNotebookProductId', { notebookId: 'imported' }), 'p7');
  // Again, with or without copy: the registered notebook, and no second copy.
  assert.equal((await w.call('notebooks.import', { sourcePath: outside, copy: true })).dbPath, copied.dbPath);
  assert.equal((await w.call('notebooks.import', { sourcePath: copied.dbPath, copy: false })).dbPath, copied.dbPath);
  assert.equal(readdirSync(w.notebooksDir).filter((n) => n.startsWith('Q3_')).length, 1);

  const inPlace = path.join(w.dir, 'inbox', 'other.norvanb');
  relabel(seed.dbPath, inPlace, 'in-place');
  const registered = await w.call('notebooks.import', { sourcePath: inPlace, copy: false });
  assert.equal(registered.dbPath, inPlace);
  assert.deepEqual(await w.call('notebooks.getNotebookPath', { notebookId: 'in-place' }),
    { notebookId: 'in-place', filePath: inPlace, isExternal: true });

  const missing = path.join(w.dir, 'inbox', 'missing.norvanb');
  await rejectsWith(w.raw('notebooks.import', { sourcePath: missing, copy: false }),
    `notebook lifecycle error: file not found: ${missing}`);
  const conversation = path.join(w.dir, 'inbox', 'chat.norvanb');
  relabel(seed.dbPath, conversation, 'chat-1');
  relabel(seed.dbPath, path.join(w.configDir, 'chats', 'chat-1.norvanb'), 'chat-1');
  await rejectsWith(w.raw('notebooks.import', { sourcePath: conversation, copy: true }),
    'notebook lifecycle error: invalid .norvanb file: its notebook id "chat-1" is a conversation on this engine');
  const blank = path.join(w.dir, 'inbox', 'blank.norvanb');
  writeFileSync(blank, '');
  await rejectsWith(w.raw('notebooks.import', { sourcePath: blank, copy: true }),
    `notebook lifecycle error: invalid .norvanb file: no notebook metadata found (${path.join(w.notebooksDir, 'blank', 'blank.norvanb')})`);
  assert.equal(existsSync(path.join(w.notebooksDir, 'blank')), false);
});

test('folders, folder items, preferences and the trash', async (t) => {
  const w = await openWorkspace(t);
  const top = await w.call('notebooks.createFolder', { name: 'Loans' });
  const next = await w.call('notebooks.createFolder', { name: 'Deposits', parentId: null });
  const child = await w.call('notebooks.createFolder', { name: 'Auto', parentId: top.id });
  const grandchild = await w.call('notebooks.createFolder', { name: 'Used', parentId: child.id });
  assert.deepEqual([top.sortOrder, next.sortOrder, child.sortOrder], [0, 1, 0]);
  assert.deepEqual(Object.keys(top), ['id', 'name', 'parentId', 'sortOrder', 'createdAt']);
  assert.equal(top.parentId, null);
  await rejectsWith(w.raw('notebooks.moveFolder', { id: top.id, newParentId: grandchild.id }),
    `notebook index error: folder ${top.id} cannot be moved into itself or one of its subfolders (${grandchild.id})`);
  await w.call('notebooks.renameFolder', { id: next.id, name: 'Savings' });
  await w.call('notebooks.reorderFolders', { orderedIds: [next.id, top.id, 'unknown'] });
  assert.deepEqual((await w.call('notebooks.listFolders')).filter((f) => f.parentId === null)
    .map((f) => [f.name, f.sortOrder]), [['Savings', 0], ['Loans', 1]]);

  await w.call('notebooks.addToFolder', { folderId: grandchild.id, notebookId: 'n1' });
  await w.call('notebooks.addToFolder', { folderId: grandchild.id, notebookId: 'n1' });
  await w.call('notebooks.addToFolder', { folderId: next.id, notebookId: 'n1' });
  const items = await w.call('notebooks.listFolderItems', { folderId: grandchild.id });
  assert.deepEqual(items.map((i) => [i.folderId, i.notebookId]), [[grandchild.id, 'n1']]);
  assert.deepEqual((await w.call('notebooks.getFoldersForNotebook', { notebookId: 'n1' })).sort(),
    [grandchild.id, next.id].sort());
  // Deleting a folder takes its whole subtree with the items of every level.
  await w.call('notebooks.deleteFolder', { id: top.id });
  assert.deepEqual((await w.call('notebooks.listFolders')).map((f) => f.id), [next.id]);
  assert.deepEqual(await w.call('notebooks.getFoldersForNotebook', { notebookId: 'n1' }), [next.id]);
  await w.call('notebooks.removeFromFolder', { folderId: next.id, notebookId: 'n1' });
  assert.deepEqual(await w.call('notebooks.listFolderItems', { folderId: next.id }), []);

  assert.equal(await w.raw('notebooks.getPreference', { notebookId: 'n1' }), 'null');
  await w.call('notebooks.setStarred', { notebookId: 'n1', starred: true });
  await w.call('notebooks.updatePreference', { notebookId: 'n1', update: { colorAccent: 'teal', sortOrder: 3 } });
  await w.call('notebooks.updatePreference', { notebookId: 'n2', update: { colorAccent: 'red' } });
  await w.call('notebooks.updatePreference', { notebookId: 'n2', update: { colorAccent: null, isStarred: true } });
  const n1 = await w.call('notebooks.getPreference', { notebookId: 'n1' });
  assert.deepEqual(Object.keys(n1), ['notebookId', 'isStarred', 'colorAccent', 'sortOrder', 'trashedAt', 'updatedAt']);
  assert.deepEqual([n1.isStarred, n1.colorAccent, n1.sortOrder, n1.trashedAt], [true, 'teal', 3, null]);
  assert.equal((await w.call('notebooks.getPreference', { notebookId: 'n2' })).colorAccent, null);
  assert.deepEqual((await w.call('notebooks.listPreferences')).map((p) => p.notebookId), ['n2', 'n1']);

  await w.call('notebooks.trashNotebook', { notebookId: 'n2' });
  await w.call('notebooks.trashNotebook', { notebookId: 'n3' });
  await w.call('notebooks.addToFolder', { folderId: next.id, notebookId: 'n3' });
  assert.deepEqual((await w.call('notebooks.listStarred')).map((p) => p.notebookId), ['n1']);
  assert.deepEqual(new Set((await w.call('notebooks.listTrashed')).map((p) => p.notebookId)), new Set(['n2', 'n3']));
  await w.call('notebooks.restoreNotebook', { notebookId: 'n2' });
  assert.deepEqual(await w.call('notebooks.emptyTrash'), ['n3']);
  assert.deepEqual(await w.call('notebooks.emptyTrash'), []);
  assert.deepEqual(await w.call('notebooks.listTrashed'), []);
  assert.deepEqual(await w.call('notebooks.listFolderItems', { folderId: next.id }), []);

  // Registering a path that another notebook holds moves it; removing a path keeps the row.
  await w.call('notebooks.registerIndexEntry', { input: { notebookId: 'r1', productId: 'p', title: 'R', filePath: 'r.norvanb', isExternal: false } });
  await rejectsWith(w.raw('notebooks.registerIndexEntry', { input: ['r1', 'p', 'R', 'r.norvanb', false] }),
    'notebook index error: notebook r1 already registered');
  await w.call('notebooks.registerNotebookPath', { input: { notebookId: 'r2', filePath: 'r.norvanb', isExternal: true } });
  assert.deepEqual(await w.call('notebooks.listNotebookPaths'),
    [{ notebookId: 'r2', filePath: 'r.norvanb', isExternal: true }]);
  await w.call('notebooks.removeNotebookPath', { notebookId: 'r2' });
  assert.deepEqual(await w.call('notebooks.listNotebookPaths'), []);
  assert.deepEqual((await w.call('notebooks.listNotebookProductIds')).map((r) => r.notebookId).sort(), ['r1', 'r2']);
});

test('notebook.delete removes a notebook with what is its own and nothing else', async (t) => {
  const w = await openWorkspace(t);
  const own = await w.call('notebooks.create', { name: 'Own' });
  assert.equal(await w.raw('notebook.delete', { notebookId: own.id }), 'null');
  assert.equal(existsSync(path.dirname(own.dbPath)), false);
  assert.equal(await w.raw('notebooks.getNotebookPath', { notebookId: own.id }), 'null');

  const seed = await w.call('notebooks.create', { name: 'Seed' });
  const flatId = '0f8fad5b-d9cb-469f-a165-70867728950e';
  relabel(seed.dbPath, path.join(w.notebooksDir, `${flatId}.norvanb`), flatId);
  writeFileSync(path.join(w.notebooksDir, `.replaced-1700000000000-${flatId}.norvanb-journal`), 'x');
  await w.call('notebook.delete', { notebookId: flatId });
  assert.deepEqual(readdirSync(w.notebooksDir).filter((n) => n.includes(flatId)), []);

  // Two notebooks of one user sub-folder: deleting one keeps the other.
  relabel(seed.dbPath, path.join(w.notebooksDir, 'Clients', 'a.norvanb'), 'client-a');
  relabel(seed.dbPath, path.join(w.notebooksDir, 'Clients', 'b.norvanb'), 'client-b');
  await w.call('notebooks.migrateExisting');
  await w.call('notebook.delete', { notebookId: 'client-a' });
  assert.deepEqual(readdirSync(path.join(w.notebooksDir, 'Clients')), ['b.norvanb']);
  assert.equal((await w.call('notebooks.get', { notebookId: 'client-b' })).id, 'client-b');

  // A file that another notebook's row names too stays; only the rows go.
  await w.call('notebooks.registerNotebookPath', { input: { notebookId: 'twin', filePath: seed.dbPath, isExternal: false } });
  await w.call('notebook.delete', { notebookId: seed.id });
  assert.ok(existsSync(seed.dbPath));
  assert.equal(await w.raw('notebooks.getNotebookPath', { notebookId: seed.id }), 'null');

  const odd = 'no such notebook, and no file name either';
  await rejectsWith(w.raw('notebook.delete', { notebookId: odd }),
    `notebook lifecycle error: notebook "${odd.slice(0, 64)}" not found`);
});

test('references resolve in the notebooks folder, then chats, then builder-runs', async (t) => {
  const w = await openWorkspace(t);
  const seed = await w.call('notebooks.create', { name: 'Seed' });
  const shared = path.join(w.notebooksDir, 'both.norvanb');
  relabel(seed.dbPath, shared, 'both');
  relabel(seed.dbPath, path.join(w.configDir, 'chats', 'both.norvanb'), 'both');
  const chat = path.join(w.configDir, 'chats', 'chat-only.norvanb');
  relabel(seed.dbPath, chat, 'chat-only');
  const run = path.join(w.configDir, 'builder-runs', 'run-only.norvanb');
  relabel(seed.dbPath, run, 'run-only');

  const storePath = (id) => w.call('notebook.storePath', { notebookId: id });
  assert.equal(await storePath('both'), shared);
  assert.equal(await storePath('chat-only'), chat);
  assert.equal(await storePath('run-only'), run);
  assert.equal((await w.call('notebook.meta', { notebookId: 'chat-only' })).id, 'chat-only');
  assert.equal(await w.raw('notebook.meta', { notebookId: 'run-only' }), 'null');
  for (const ref of ['BOTH', 'both ', 'nowhere']) {
    await rejectsWith(w.raw('notebook.storePath', { notebookId: ref }),
      `notebook lifecycle error: notebook "${ref}" not found`);
  }
  assert.equal(await w.raw('notebook.close', { notebookId: 'nowhere' }), 'null');
  assert.equal(await w.raw('notebooks.closeAll', '!'), 'null');
});

test('parameters are read first, with the reader texts and positions', async (t) => {
  const w = await openWorkspace(t);
  const cases = [
    ['notebooks.create', '{}', 'missing field `name` at line 1 column 2'],
    ['notebooks.create', '{"name":7}', 'invalid type: integer `7`, expected a string at line 1 column 9'],
    ['notebooks.import', '{"sourcePath":"/tmp/a.norvanb"}', 'missing field `copy` at line 1 column 31'],
    ['notebook.meta', '{}', 'missing field `notebookId` at line 1 column 2'],
    ['notebook.meta', '{"notebookId":5}', 'invalid type: integer `5`, expected a string at line 1 column 15'],
    ['notebooks.addToFolder', '{"folderId":"f"}', 'missing field `notebookId` at line 1 column 16'],
    ['notebooks.createFolder', '["Loans"]', 'invalid length 1, expected struct CreateFolderParams with 2 elements at line 1 column 9'],
    ['notebooks.setStarred', '{"notebookId":"n","starred":"yes"}', 'invalid type: string "yes", expected a boolean at line 1 column 33'],
  ];
  for (const [method, params, message] of cases) await rejectsWith(w.raw(method, params), message);
  for (const method of ['featureNotebooks.download',
    'Notebooks.list', 'notebooks.list ', 'notebookDb.list']) {
    await rejectsWith(w.raw(method, {}), `unknown norva-sdk method: ${method}`);
  }
});
