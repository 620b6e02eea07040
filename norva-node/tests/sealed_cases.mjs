// sealed.* on a notebook made by notebooks.create, against the real Secret Service. Run by
// sealed.test.mjs inside a private session bus with a GNOME Keyring of its own, in a working
// directory of its own; not a test file of its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { addon } from './addon.mjs';

const sha256 = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');
function sql(file, statement) {
  const run = spawnSync('sqlite3', [file, statement], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  return run.stdout.trim();
}

test('sealed values go to the notebook the index names, never to a file in the working directory', async (t) => {
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-sealed-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const service = `norva-test-${process.pid}`;
  const configDir = path.join(dir, 'config');
  const bridge = new addon.NorvaNodeBridge();
  const kit = await bridge.openNorvaKit({
    configDir, notebooksDir: path.join(dir, 'notebooks'), keychainService: service });
  await bridge.createVault(service, configDir);
  const call = async (method, params) => kit.callJson(method, JSON.stringify(params));

  const notebook = JSON.parse(await call('notebooks.create', { name: 'Loan File' }));
  // A decoy at the notebook's relative path below the working directory: a copy of the notebook.
  const decoy = path.join(process.cwd(), 'Loan File', 'Loan File.norvanb');
  mkdirSync(path.dirname(decoy));
  copyFileSync(notebook.dbPath, decoy);
  const decoyHash = sha256(decoy);

  assert.equal(await call('sealed.keep', { notebookId: notebook.id, name: 'ssn', value: '123-45-6789' }), 'null');
  assert.equal(await call('sealed.reveal', { notebookId: notebook.id, name: 'ssn', by: ' Dana ' }),
    '{"value":"123-45-6789"}');
  const reads = JSON.parse(await call('sealed.reads', { notebookId: notebook.id }));
  assert.deepEqual(reads.reads.map((r) => Object.keys(r)), [['name', 'by', 'at']]);
  assert.deepEqual(reads.reads.map((r) => [r.name, r.by]), [['ssn', 'Dana']]);

  assert.equal(sha256(decoy), decoyHash);
  assert.equal(sql(notebook.dbPath, 'SELECT group_concat(type) FROM (SELECT type FROM artifacts ORDER BY type)'),
    'sealed-read,sealed-value');
  const kept = sql(notebook.dbPath, "SELECT CAST(content AS TEXT) FROM artifact_store JOIN artifacts ON id = artifact_id WHERE type = 'sealed-value'");
  assert.match(JSON.parse(kept).sealed, /^v1:/);
  assert.ok(!kept.includes('123-45-6789'));

  await assert.rejects(call('sealed.keep', { notebookId: 'no-such-notebook', name: 'ssn', value: '1' }),
    { message: 'no-such-notebook is not a notebook', code: 'GenericFailure' });
});
