// Parameters given in the array form through callJson: an array must hold an element for every
// field without a default, and no more than the record has fields; a refused array changes
// nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { addon } from './addon.mjs';

async function openWorkspace(t) {
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-record-arrays-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const kit = await new addon.NorvaNodeBridge().openNorvaKit({
    configDir: path.join(dir, 'config'), notebooksDir: path.join(dir, 'notebooks'),
  });
  const raw = (method, text) => kit.callJson(method, text);
  const call = async (method, params) => JSON.parse(await raw(method, JSON.stringify(params)));
  return { raw, call };
}

// Runs each [params text, expected] case: 'ok' reads, anything else is the whole rejection text.
async function runCases(w, method, cases) {
  for (const [text, expected] of cases) {
    if (expected === 'ok') {
      await w.raw(method, text);
      continue;
    }
    await assert.rejects(w.raw(method, text), (e) => {
      assert.equal(e.message, expected, text);
      return true;
    });
  }
}

test('notebooks.updatePreference: the update array needs isStarred and sortOrder, and three elements at most', async (t) => {
  const w = await openWorkspace(t);
  const id = (await w.call('notebooks.create', { name: 'Auto loan' })).id;
  const params = (update) => `{"notebookId":${JSON.stringify(id)},"update":${update}}`;
  const column = (update) => params(update).indexOf(update) + update.length;
  const expecting = 'expected struct NotebookPreferenceUpdate with 3 elements';
  await runCases(w, 'notebooks.updatePreference', [
    [params('[true]'), `invalid length 2, ${expecting} at line 1 column ${column('[true]')}`],
    [params('[]'), `invalid length 0, ${expecting} at line 1 column ${column('[]')}`],
    [params('[true,"teal"]'), `invalid length 2, ${expecting} at line 1 column ${column('[true,"teal"]')}`],
    [params('[true,"teal",4,5]'), `trailing characters at line 1 column ${column('[true,"teal",4,5]') - 1}`],
  ]);
  assert.equal(await w.raw('notebooks.getPreference', JSON.stringify({ notebookId: id })), 'null');

  await runCases(w, 'notebooks.updatePreference', [[params('[true,"teal",4]'), 'ok']]);
  const stored = await w.call('notebooks.getPreference', { notebookId: id });
  assert.deepEqual([stored.isStarred, stored.colorAccent, stored.sortOrder], [true, 'teal', 4]);
  await runCases(w, 'notebooks.updatePreference', [[params('[null,null,null]'), 'ok']]);
  const cleared = await w.call('notebooks.getPreference', { notebookId: id });
  assert.deepEqual([cleared.isStarred, cleared.colorAccent, cleared.sortOrder], [true, null, 4]);
});

test('stagedFiles.updateStatus: the array needs all four elements, error included', async (t) => {
  const w = await openWorkspace(t);
  const notebookId = (await w.call('notebooks.create', { name: 'Mortgage' })).id;
  const file = await w.call('stagedFiles.create', { notebookId, fileName: 'stub.pdf', mimeType: 'application/pdf',
    contentBase64: Buffer.from('%PDF-1.7 stub').toString('base64') });
  const params = (...rest) => JSON.stringify([notebookId, file.id, ...rest]);
  const status = async () => {
    const f = await w.call('stagedFiles.get', { notebookId, fileId: file.id });
    return [f.processingStatus, f.processingError];
  };
  const short = params('error');
  const long = params('error', 'OCR timed out', 1);
  await runCases(w, 'stagedFiles.updateStatus', [
    [short, `invalid length 3, expected struct UpdateStagedFileStatusParams with 4 elements at line 1 column ${short.length}`],
    [long, `trailing characters at line 1 column ${long.length - 1}`],
  ]);
  assert.deepEqual(await status(), ['pending', '']);

  await runCases(w, 'stagedFiles.updateStatus', [[params('error', null), 'ok']]);
  assert.deepEqual((await status())[0], 'error');
  await runCases(w, 'stagedFiles.updateStatus', [[params('ready', 'none left'), 'ok']]);
  assert.deepEqual(await status(), ['ready', 'none left']);
});
