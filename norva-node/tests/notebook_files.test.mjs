// What notebook creation and import leave on disk, through callJson: a killed creation leaves
// nothing that a listing does not clear, and an import never writes to its source file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import {
  copyFileSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync,
  writeFileSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { addon, addonPath } from './addon.mjs';

async function openWorkspace(t) {
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-notebook-files-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const configDir = path.join(dir, 'config');
  const notebooksDir = path.join(dir, 'notebooks');
  const kit = await new addon.NorvaNodeBridge().openNorvaKit({ configDir, notebooksDir });
  const raw = (method, params = {}) => kit.callJson(method, JSON.stringify(params));
  const call = async (method, params) => JSON.parse(await raw(method, params));
  return { dir, configDir, notebooksDir, kit, raw, call };
}

function sql(file, statement) {
  const run = spawnSync('sqlite3', [file, statement], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  return run.stdout.trim();
}

const sha256 = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');

// Every entry below `dir`, as paths relative to it, sorted.
function tree(dir) {
  return readdirSync(dir, { recursive: true }).map(String).sort();
}

test('a listing clears what killed creations left, and nothing else', async (t) => {
  const w = await openWorkspace(t);
  const seed = await w.call('notebooks.create', { name: 'Seed' });
  const plant = (folder, files) => {
    mkdirSync(path.join(w.notebooksDir, folder));
    for (const [name, make] of Object.entries(files)) make(path.join(w.notebooksDir, folder, name));
  };
  const empty = (file) => writeFileSync(file, '');
  // A notebook file with everything but its meta row, as a creation killed before it.
  const schemaOnly = (file) => {
    copyFileSync(seed.dbPath, file);
    sql(file, 'DELETE FROM notebook_meta');
  };
  const withArtifact = (file) => {
    schemaOnly(file);
    sql(file, "INSERT INTO artifacts (id, notebook_id, provenance, type, mime_type, created_at) "
      + "VALUES ('a1', 'n', 'authored', 'note', 'text/plain', '2026-01-01T00:00:00.000Z')");
  };

  // Cleared: a temporary file of a creation (with its journal), and a folder holding only an
  // empty or a schema-only notebook file named like the folder.
  plant('Loan', { '.norva-new-0f8fad5b-d9cb-469f-a165-70867728950e.norvanb': schemaOnly,
    '.norva-new-0f8fad5b-d9cb-469f-a165-70867728950e.norvanb-journal': empty });
  plant('Loan (0f8fad5b)', { 'Loan.norvanb': empty });
  plant('Deposit', { 'Deposit.norvanb': schemaOnly });
  // Kept: a file with an artifact, a file beside something else, a file not named like its
  // folder, an empty folder.
  plant('Notes', { 'Notes.norvanb': withArtifact });
  plant('Scan', { 'Scan.norvanb': empty, 'scan.pdf': (f) => writeFileSync(f, '%PDF-1.4') });
  plant('Other', { 'Loan.norvanb': empty });
  plant('Empty', {});

  const listed = await w.call('notebooks.list');
  assert.deepEqual(listed.map((n) => n.id), [seed.id]);
  assert.deepEqual(tree(w.notebooksDir).filter((p) => !p.startsWith('.norva-listing-clock')), [
    'Empty', 'Notes', 'Notes/Notes.norvanb', 'Other', 'Other/Loan.norvanb', 'Scan',
    'Scan/Scan.norvanb', 'Scan/scan.pdf', 'Seed', 'Seed/Seed.norvanb']);
  // A new notebook of a cleared title takes the title's own folder again.
  const loan = await w.call('notebooks.create', { name: 'Loan' });
  assert.equal(loan.dbPath, path.join(w.notebooksDir, 'Loan', 'Loan.norvanb'));
});

test('creations killed at random points leave nothing a listing keeps', async (t) => {
  const w = await openWorkspace(t);
  // A child process that creates notebooks in this workspace until it is killed.
  const body = `
    import { createRequire } from 'node:module';
    const addon = createRequire(import.meta.url)(${JSON.stringify(addonPath)});
    const kit = await new addon.NorvaNodeBridge().openNorvaKit(${JSON.stringify(
    { configDir: w.configDir, notebooksDir: w.notebooksDir })});
    process.stdout.write('ready\\n');
    for (let i = 0; ; ++i) await kit.callJson('notebooks.create', JSON.stringify({ name: 'Killed' }));`;
  for (let round = 0; round < 12; ++round) {
    const child = spawn(process.execPath, ['--input-type=module', '-e', body],
      { stdio: ['ignore', 'pipe', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    const exited = new Promise((resolve) => child.once('exit', resolve));
    const ready = await Promise.race([
      new Promise((resolve) => child.stdout.once('data', () => resolve(true))),
      exited.then(() => false)]);
    assert.ok(ready, `the creating process ended early:\n${stderr}`);
    // Let it get a few creations under way, then kill it wherever it is.
    await new Promise((resolve) => setTimeout(resolve, 5 + Math.floor(Math.random() * 40)));
    child.kill('SIGKILL');
    await exited;
  }

  const listed = new Set((await w.call('notebooks.list')).map((n) => n.dbPath));
  const left = tree(w.notebooksDir).filter((p) => !p.startsWith('.norva-listing-clock'));
  assert.deepEqual(left.filter((p) => path.basename(p).startsWith('.norva-new-')), []);
  // Every notebook file left is a whole notebook that the listing shows.
  for (const file of left.filter((p) => p.endsWith('.norvanb'))) {
    assert.ok(listed.has(path.join(w.notebooksDir, file)), `${file} is not listed`);
  }
  // Every folder holds such a notebook, or nothing (a creation killed right after making it).
  for (const folder of left.filter((p) => !p.includes(path.sep) && !p.endsWith('.norvanb'))) {
    const inside = readdirSync(path.join(w.notebooksDir, folder));
    assert.ok(inside.length === 0 || (inside.length === 1 && inside[0].endsWith('.norvanb')),
      `${folder} holds ${inside}`);
  }
});

test('notebooks.import reads its source without writing to it', async (t) => {
  const w = await openWorkspace(t);
  const seed = await w.call('notebooks.create', { name: 'Seed' });
  const inbox = path.join(w.dir, 'inbox');
  mkdirSync(inbox);
  let count = 0;
  const notebook = (journal) => () => {
    const file = path.join(inbox, `notebook-${++count}.norvanb`);
    copyFileSync(seed.dbPath, file);
    sql(file, `UPDATE notebook_meta SET notebook_id = 'imported-${count}'`);
    if (journal) sql(file, `PRAGMA journal_mode = ${journal}`);
    return file;
  };
  const unrelated = () => {
    const file = path.join(inbox, `ledger-${++count}.norvanb`);
    sql(file, 'CREATE TABLE ledger (id INTEGER PRIMARY KEY, amount TEXT); '
      + "INSERT INTO ledger (amount) VALUES ('12.50')");
    return file;
  };

  const cases = [
    // [what, make the source, copy, accepted]
    ['an unrelated SQLite file', unrelated, false, false],
    ['an unrelated SQLite file, copied', unrelated, true, false],
    ['a notebook', notebook(), false, true],
    ['a notebook, copied', notebook(), true, true],
    ['a notebook in WAL mode, copied', notebook('WAL'), true, true],
  ];
  for (const [what, make, copy, accepted] of cases) {
    const source = make();
    const journalMode = sql(source, 'PRAGMA journal_mode');
    const before = sha256(source);
    const entries = tree(w.notebooksDir);
    const reply = w.raw('notebooks.import', { sourcePath: source, copy });
    if (accepted) {
      const summary = JSON.parse(await reply);
      assert.equal(summary.id.startsWith('imported-'), true, what);
      assert.equal(summary.dbPath === source, !copy, what);
    } else {
      await assert.rejects(reply, (e) => {
        assert.match(e.message, /^notebook lifecycle error: invalid \.norvanb file: no notebook metadata found \(/, what);
        return true;
      });
      assert.deepEqual(tree(w.notebooksDir), entries, `${what}: nothing is left in the folder`);
    }
    assert.equal(sha256(source), before, `${what}: the source is unchanged`);
    assert.equal(existsSync(`${source}-journal`) || existsSync(`${source}-wal`), false, what);
    assert.equal(sql(source, 'PRAGMA journal_mode'), journalMode, what);
  }
  // The unrelated file kept its own tables and nothing more.
  assert.equal(sql(path.join(inbox, 'ledger-1.norvanb'),
    "SELECT group_concat(name) FROM sqlite_master WHERE type = 'table'"), 'ledger');
});

test('notebooks.import copies what another process committed to the source in WAL mode', async (t) => {
  const w = await openWorkspace(t);
  const seed = await w.call('notebooks.create', { name: 'Seed' });
  mkdirSync(path.join(w.dir, 'inbox'));
  const source = path.join(w.dir, 'inbox', 'held.norvanb');
  copyFileSync(seed.dbPath, source);
  sql(source, "UPDATE notebook_meta SET notebook_id = 'held'");

  // Another program keeps the source open in WAL mode, with a committed row still in the -wal.
  // It waits for the lock like the polls below do: without a busy timeout, its switch to WAL or
  // its insert fails when a poll happens to be reading at that moment.
  const holder = spawn('sqlite3', ['-cmd', '.timeout 5000', source],
    { stdio: ['pipe', 'ignore', 'pipe'] });
  const exited = new Promise((resolve) => holder.once('exit', resolve));
  t.after(() => holder.kill('SIGKILL'));
  holder.stdin.write('PRAGMA journal_mode = WAL;\nPRAGMA wal_autocheckpoint = 0;\n'
    + "INSERT INTO artifacts (id, notebook_id, provenance, type, mime_type, created_at) "
    + "VALUES ('in-wal', 'held', 'authored', 'note', 'text/plain', '2026-01-01T00:00:00.000Z');\n");
  const count = () => {
    const run = spawnSync('sqlite3', ['-cmd', '.timeout 5000', source,
      "SELECT count(*) FROM artifacts WHERE id = 'in-wal'"], { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
    return run.stdout.trim();
  };
  for (let i = 0; count() !== '1'; ++i) {
    assert.ok(i < 500, 'the holding process did not commit its row');
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  const wal = `${source}-wal`;
  assert.ok(existsSync(wal) && readFileSync(wal).length > 0);
  const before = [sha256(source), sha256(wal)];

  const copied = await w.call('notebooks.import', { sourcePath: source, copy: true });
  assert.equal(copied.id, 'held');
  assert.notEqual(copied.dbPath, source);
  const row = await w.call('artifacts.get', { notebookId: 'held', artifactId: 'in-wal' });
  assert.equal(row?.type, 'note');
  assert.deepEqual([sha256(source), sha256(wal)], before, 'the source and its -wal are unchanged');

  holder.stdin.end();
  assert.equal(await exited, 0);
  assert.equal(count(), '1');
});
