// The featureNotebooks family on real workspaces: installing from a file, adopting, listing and
// removing, and HQ's catalog, resolve and download against a loopback HQ.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { addon } from './addon.mjs';

async function openWorkspace(t, name) {
  const dir = mkdtempSync(path.join(tmpdir(), `norva-hq-${name}-`));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const kit = await new addon.NorvaNodeBridge().openNorvaKit({
    configDir: path.join(dir, 'config'), notebooksDir: path.join(dir, 'notebooks'),
  });
  const call = async (method, params = {}) =>
    JSON.parse(await kit.callJson(method, typeof params === 'string' ? params : JSON.stringify(params)));
  return { dir, kit, call };
}

// A notebook file as HQ publishes it: made in a workspace of its own, with these metadata.
async function publish(publisher, name, metadata) {
  const notebook = await publisher.call('notebooks.create', { name });
  await publisher.call('notebook.setMetadataEntries', { notebookId: notebook.id, entries: metadata });
  return notebook.dbPath;
}

const memo = (extra = {}) => ({
  'norva.feature.kind': 'credit-memo', 'norva.feature.schemaVersion': '2',
  'norva.feature.requiredToolProfile': 'briefing-v2', ...extra,
});

test('importing feature notebooks replaces the installed one of the same kind', async (t) => {
  const publisher = await openWorkspace(t, 'publisher');
  const { call } = await openWorkspace(t, 'features');
  assert.deepEqual(await call('featureNotebooks.list', 'x'), []);

  const first = await call('featureNotebooks.import', { filePath: await publish(publisher, 'Memo one',
    memo({ 'norva.feature.displayName': '  Credit memo  ', 'norva.feature.revision': 'r1' })) });
  assert.deepEqual(Object.keys(first), ['notebook', 'feature', 'replaced']);
  assert.equal(first.replaced, false);
  assert.deepEqual(first.feature, { kind: 'credit-memo', name: 'Credit memo', description: '', coverage: '',
    revision: 'r1', schemaVersion: '2', requiredToolProfile: 'briefing-v2' });
  assert.equal(first.notebook.metadata['norva.visibility'], 'feature');
  assert.match(first.notebook.metadata['norva.feature.importedAt'], /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);

  const other = await call('featureNotebooks.import', { filePath: await publish(publisher, 'Rates',
    { ...memo({ 'norva.feature.kind': 'rate-sheet', 'norva.feature.schemaVersion': '1' }) }) });
  assert.equal(other.replaced, false);
  assert.equal(other.feature.name, 'Rates');

  const second = await call('featureNotebooks.import', { filePath: await publish(publisher, 'Memo two', memo()) });
  assert.equal(second.replaced, true);
  const listed = await call('featureNotebooks.list');
  assert.deepEqual(listed.map((f) => [f.kind, f.name, f.active]).sort(),
    [['credit-memo', 'Memo two', true], ['rate-sheet', 'Rates', false]]);
  assert.deepEqual(Object.keys(listed[0]), ['id', 'kind', 'name', 'description', 'coverage', 'revision',
    'schemaVersion', 'requiredToolProfile', 'importedAt', 'active']);
  const ids = (await call('notebooks.list')).map((n) => n.id);
  assert.ok(!ids.includes(first.notebook.id));
  assert.ok(ids.includes(second.notebook.id));

  // A file that is no feature notebook leaves nothing behind.
  const before = (await call('notebooks.list')).length;
  await assert.rejects(call('featureNotebooks.import', { filePath: await publish(publisher, 'Plain',
    memo({ 'norva.feature.kind': '   ' })) }), {
    message: 'This notebook is not a feature notebook. It must declare norva.feature.kind, norva.feature.displayName, norva.feature.schemaVersion, and norva.feature.requiredToolProfile.',
  });
  assert.equal((await call('notebooks.list')).length, before);
});

test('adopting, listing and removing feature notebooks', async (t) => {
  const { call } = await openWorkspace(t, 'adopt');
  const plain = await call('notebooks.create', { name: 'Plain' });
  assert.equal(await call('featureNotebooks.adopt', { notebookId: plain.id }), null);
  assert.deepEqual((await call('notebooks.get', { notebookId: plain.id })).metadata, {});
  await assert.rejects(call('featureNotebooks.remove', { id: plain.id }),
    { message: `Feature notebook '${plain.id}' is not installed.` });
  await assert.rejects(call('featureNotebooks.adopt', { notebookId: 'no-such-id' }),
    { message: "Notebook 'no-such-id' not found after import." });

  const a = await call('notebooks.create', { name: 'A' });
  await call('notebook.setMetadataEntries', { notebookId: a.id, entries: memo() });
  const adopted = await call('featureNotebooks.adopt', { notebookId: a.id });
  assert.equal(adopted.replaced, false);
  assert.equal(adopted.feature.name, 'A');
  const b = await call('notebooks.create', { name: 'B' });
  await call('notebook.setMetadataEntries', { notebookId: b.id, entries: memo() });
  assert.equal((await call('featureNotebooks.adopt', { notebookId: b.id })).replaced, true);
  assert.deepEqual((await call('featureNotebooks.list')).map((f) => f.id), [b.id]);

  assert.equal(await call('featureNotebooks.remove', { id: b.id }), null);
  assert.deepEqual(await call('featureNotebooks.list'), []);
  assert.ok(!(await call('notebooks.list')).some((n) => n.id === b.id));
});
