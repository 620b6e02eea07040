import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { addon, runInChild } from './addon.mjs';

const databases = ['catalog.norvadb', 'context.norvadb', 'local.norvadb', 'notebooks.norvadb',
  'state.norvadb'];

function workspace(t) {
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-kit-open-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  return { dir, configDir: path.join(dir, 'settings'), notebooksDir: path.join(dir, 'notebooks') };
}

// The entries of a folder, without SQLite's write-ahead files (which come and go with
// connections).
const entries = (dir) => readdirSync(dir).filter((n) => !/-(wal|shm)$/.test(n)).sort();

// Opens a kit in a child process and answers what it printed: the rejection's message or
// "opened" on standard output, and everything on standard error.
function openInChild(config) {
  const child = runInChild(`
    try {
      const kit = await new addon.NorvaNodeBridge().openNorvaKit(${JSON.stringify(config)});
      console.log(kit instanceof addon.NorvaKitHandle ? 'opened' : 'not a handle');
    } catch (e) {
      console.log(e.code + ': ' + e.message);
    }`);
  assert.equal(child.status, 0, child.stderr);
  return { stdout: child.stdout, stderr: child.stderr };
}

test('the two folders alone open every store at its default file', async (t) => {
  const { configDir, notebooksDir } = workspace(t);
  const bridge = new addon.NorvaNodeBridge();
  const kit = await bridge.openNorvaKit({ configDir, notebooksDir });
  assert.ok(kit instanceof addon.NorvaKitHandle);
  assert.deepEqual(entries(configDir), ['builder-runs', 'catalog.norvadb', 'chats',
    'context.norvadb', 'local.norvadb', 'notebooks.norvadb', 'state.norvadb']);
  for (const name of databases) assert.ok(statSync(path.join(configDir, name)).isFile(), name);
  assert.ok(statSync(notebooksDir).isDirectory());

  // Reopening finds every migration recorded: it adds nothing and fails nothing.
  const before = entries(configDir);
  const again = await bridge.openNorvaKit({ configDir, notebooksDir });
  assert.ok(again instanceof addon.NorvaKitHandle);
  assert.deepEqual(entries(configDir), before);
});

test('a catalog elsewhere gets its folder and its local recipe store beside it', async (t) => {
  const { dir, configDir, notebooksDir } = workspace(t);
  const catalogPath = path.join(dir, 'hq', 'copy.norvadb');
  await new addon.NorvaNodeBridge().openNorvaKit({ configDir, notebooksDir, catalogPath });
  assert.deepEqual(entries(path.join(dir, 'hq')), ['copy.norvadb', 'local.norvadb']);
  assert.ok(!entries(configDir).includes('catalog.norvadb'));
});

test('each disable flag leaves its store file unmade', async (t) => {
  const { dir, configDir, notebooksDir } = workspace(t);
  const kit = await new addon.NorvaNodeBridge().openNorvaKit({
    configDir, notebooksDir, disableNotebookIndex: true, disableContextStore: true,
    disableCatalog: true, catalogPath: path.join(dir, 'never', 'catalog.norvadb'),
    disableRuntimeState: true, hostKind: 'cli', norvaToken: '   ', keychainService: 'Norva',
  });
  assert.ok(kit instanceof addon.NorvaKitHandle);
  assert.deepEqual(entries(configDir), ['builder-runs', 'chats']);
  assert.deepEqual(entries(dir).sort(), ['notebooks', 'settings']);
});

test('a catalog file that is not a database rejects the opening with the catalog error', (t) => {
  const { configDir, notebooksDir } = workspace(t);
  mkdirSync(configDir, { recursive: true });
  writeFileSync(path.join(configDir, 'catalog.norvadb'),
    'Notes about the catalog, kept where the catalog database belongs.\n');
  const text = 'catalog error: migration error: storage error during catalog migration: file is '
    + 'not a database';
  const { stdout, stderr } = openInChild({ configDir, notebooksDir });
  assert.equal(stdout, `GenericFailure: ${text}\n`);
  assert.equal(stderr, `[norva-node] norva-sdk error: ${text}\n`);
});

test('a local recipe store that does not open only logs its line', (t) => {
  const { configDir, notebooksDir } = workspace(t);
  const local = path.join(configDir, 'local.norvadb');
  mkdirSync(local, { recursive: true });  // a folder: no database can be read there
  const { stdout, stderr } = openInChild({ configDir, notebooksDir });
  // A warning of the kit's log, which writes to standard output in a script of its own.
  const [line, ...rest] = stdout.replace(/\x1b\[[\d;]*m/g, '').split('\n');
  assert.deepEqual(rest, ['opened', '']);
  assert.ok(line.endsWith(`] [norva_sdk::operator] [warning] [norva-sdk] local recipe store unavailable (${local}): `
    + 'migration error: storage error during catalog migration: unable to open database file'), line);
  assert.equal(stderr, '');
});

test('a settings folder that cannot be made rejects with the I/O error', async (t) => {
  const { dir, notebooksDir } = workspace(t);
  writeFileSync(path.join(dir, 'file'), 'x');
  await assert.rejects(
    new addon.NorvaNodeBridge().openNorvaKit({ configDir: path.join(dir, 'file', 'settings'),
      notebooksDir }),
    { code: 'GenericFailure', message: 'norva-sdk I/O error: Not a directory' });
});

test('sixteen openings of a fresh workspace at once all succeed', async (t) => {
  for (let round = 0; round < 5; round++) {
    const { configDir, notebooksDir } = workspace(t);
    const bridge = new addon.NorvaNodeBridge();
    const results = await Promise.allSettled(Array.from({ length: 16 },
      () => bridge.openNorvaKit({ configDir, notebooksDir })));
    assert.deepEqual(results.filter((r) => r.status === 'rejected').map((r) => r.reason.message), []);
  }
});
