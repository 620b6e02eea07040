// Writes cut short by kill -9: child Node processes save artifacts and stage workbooks into one
// notebook and are killed at random points of their writes. Afterwards the notebook file holds
// no half-written item (no artifact without its content or references, no upload without its
// manifest, no manifest without its sheets), and every save that was not acknowledged is either
// stored whole or can be made again with the same id. Stored rows are read with the sqlite3
// command-line program; the workbook is written by the tests' ZIP writer (zip.mjs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { zip } from './zip.mjs';
import { addon, addonPath } from './addon.mjs';

const KILLS = 24;
const WRITERS = 6;
const SHEETS = 3;

// ---- a workbook of SHEETS sheets ---------------------------------------------------------------

function workbook() {
  const MAIN = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main';
  const REL = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';
  const PKG = 'http://schemas.openxmlformats.org/package/2006/relationships';
  const xml = '<?xml version="1.0" encoding="UTF-8"?>';
  const sheets = Array.from({ length: SHEETS }, (_, i) => i);
  // Enough rows that each sheet's CSV takes a moment to write.
  const rows = Array.from({ length: 400 }, (_, r) =>
    `<row r="${r + 1}"><c r="A${r + 1}" t="inlineStr"><is><t>loan ${r}</t></is></c><c r="B${r + 1}"><v>${r * 7}</v></c></row>`).join('');
  return zip([
    ['[Content_Types].xml', `${xml}<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>`],
    ['_rels/.rels', `${xml}<Relationships xmlns="${PKG}"><Relationship Id="rId1" Type="${REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>`],
    ['xl/workbook.xml', `${xml}<workbook xmlns="${MAIN}" xmlns:r="${REL}"><sheets>${
      sheets.map((i) => `<sheet name="S${i}" sheetId="${i + 1}" r:id="rId${i + 1}"/>`).join('')}</sheets></workbook>`],
    ['xl/_rels/workbook.xml.rels', `${xml}<Relationships xmlns="${PKG}">${
      sheets.map((i) => `<Relationship Id="rId${i + 1}" Type="${REL}/worksheet" Target="worksheets/sheet${i + 1}.xml"/>`).join('')}</Relationships>`],
    ...sheets.map((i) => [`xl/worksheets/sheet${i + 1}.xml`, `${xml}<worksheet xmlns="${MAIN}"><sheetData>${rows}</sheetData></worksheet>`]),
  ]);
}

// ---- the writer that gets killed --------------------------------------------------------------

// The body of one child: opens the kit on the same folders and alternates saves (ids
// "{round}-{n}") and uploads of the workbook until it is killed, printing "begin ..." before and
// "ack ..." after each write. Lines to a pipe are written synchronously, so an "ack" line means
// the call had answered.
const childBody = (dirs, notebookId, round, workbookBase64) => `
  import { createRequire } from 'node:module';
  const addon = createRequire(import.meta.url)(${JSON.stringify(addonPath)});
  const kit = await new addon.NorvaNodeBridge().openNorvaKit(${JSON.stringify(dirs)});
  const call = async (method, params) => JSON.parse(await kit.callJson(method, JSON.stringify(params)));
  const notebookId = ${JSON.stringify(notebookId)};
  const content = Buffer.alloc(1 << 19, ${round}).toString('base64');
  for (let n = 0; ; n++) {
    if (n % 2 === 0) {
      const id = '${round}-' + n;
      console.log('begin save ' + id);
      await call('artifacts.save', { notebookId, contentBase64: content, input: {
        id, provenance: 'derived', type: 'killed-save', mimeType: 'application/octet-stream',
        refs: [{ refKey: 'a', refValue: '1', refType: 'int' }, { refKey: 'b', refValue: 'x', refType: 'string' },
          { refKey: 'c', refValue: 'y', refType: 'string' }] } });
      console.log('ack save ' + id);
    } else {
      console.log('begin stage');
      const file = await call('stagedFiles.create', { notebookId, fileName: 'Loans.xlsx',
        mimeType: 'application/octet-stream', contentBase64: ${JSON.stringify(workbookBase64)} });
      console.log('ack stage ' + file.id);
    }
  }`;

// Runs one child and kills it with SIGKILL part way through a write of the kind given ("save"
// or "stage"): after the child has done one write of each kind, the next write of that kind is
// cut `fraction` of the way through the time the last one took. Answers the lines it printed.
function runAndKill(body, kind, fraction) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, ['--input-type=module', '-e', body], { stdio: ['ignore', 'pipe', 'pipe'] });
    const lines = [];
    let pending = '';
    let err = '';
    let began = 0;
    const took = {};
    let killing = false;
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      pending += chunk;
      const complete = pending.split('\n');
      pending = complete.pop();
      for (const line of complete) {
        lines.push(line);
        const [what, which] = line.split(' ');
        if (what === 'begin') {
          began = Date.now();
          if (!killing && which === kind && took.save !== undefined && took.stage !== undefined) {
            killing = true;
            setTimeout(() => child.kill('SIGKILL'), Math.floor(took[kind] * fraction));
          }
        } else if (what === 'ack') {
          took[which] = Date.now() - began;
        }
      }
    });
    child.stderr.on('data', (chunk) => { err += chunk; });
    child.on('error', reject);
    child.on('exit', (code, signal) => {
      if (signal !== 'SIGKILL') reject(new Error(`the writer ended by itself (${code}): ${err}`));
      else resolve(lines);
    });
  });
}

test('saves and uploads killed mid-write leave nothing half-written, and unacknowledged saves can be made again', async (t) => {
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-killed-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const dirs = { configDir: path.join(dir, 'config'), notebooksDir: path.join(dir, 'notebooks') };
  const kit = await new addon.NorvaNodeBridge().openNorvaKit(dirs);
  const call = async (method, params) => JSON.parse(await kit.callJson(method, JSON.stringify(params)));
  const { id: notebookId, dbPath } = await call('notebooks.create', { name: 'Killed writes' });
  const rows = (sql) => {
    const run = spawnSync('sqlite3', ['-json', dbPath, sql], { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
    return run.stdout.trim() ? JSON.parse(run.stdout) : [];
  };
  const workbookBase64 = workbook().toString('base64');

  const begun = new Set();
  const acked = new Set();
  let stagesAcked = 0;
  // Rounds run WRITERS at a time, so that writers also meet each other's locks and the hot
  // journals the killed ones leave. Saves and uploads are cut in turn, at points spread from a
  // fifth of the way through a write to just past its end.
  for (let first = 0; first < KILLS; first += WRITERS) {
    const rounds = Array.from({ length: WRITERS }, (_, i) => first + i);
    const outputs = await Promise.all(rounds.map((round) =>
      runAndKill(childBody(dirs, notebookId, round, workbookBase64), round % 2 ? 'stage' : 'save',
        0.2 + ((round * 0.37) % 1))));
    for (const line of outputs.flat()) {
      const [what, kind, id] = line.split(' ');
      if (kind === 'save') (what === 'begin' ? begun : acked).add(id);
      if (kind === 'stage' && what === 'ack') stagesAcked++;
    }
  }

  // Nothing is half-written.
  assert.deepEqual(rows(`SELECT id FROM artifacts a
      WHERE NOT EXISTS (SELECT 1 FROM artifact_store s WHERE s.artifact_id = a.id)`), [], 'an artifact without content');
  assert.deepEqual(rows(`SELECT a.id FROM artifacts a WHERE a.type IN ('killed-save', 'uploaded-file', 'xlsx-sheet')
      AND NOT EXISTS (SELECT 1 FROM artifact_refs r WHERE r.artifact_id = a.id)`), [], 'an artifact without references');
  assert.deepEqual(rows(`SELECT artifact_id FROM artifact_refs r WHERE NOT EXISTS (SELECT 1 FROM artifacts a WHERE a.id = r.artifact_id)
      UNION ALL SELECT artifact_id FROM artifact_store s WHERE NOT EXISTS (SELECT 1 FROM artifacts a WHERE a.id = s.artifact_id)`),
  [], 'references or content without their artifact');
  assert.deepEqual(rows(`SELECT a.id, (SELECT COUNT(*) FROM artifact_refs r WHERE r.artifact_id = a.id) AS refs
      FROM artifacts a WHERE a.type = 'killed-save' AND refs <> 3`), [], 'a save with some of its references');
  assert.deepEqual(rows(`SELECT id FROM artifacts a WHERE a.type = 'uploaded-file'
      AND NOT EXISTS (SELECT 1 FROM artifacts m WHERE m.id = a.id || ':xlsx-manifest')`), [], 'an upload without its manifest');
  assert.deepEqual(rows(`SELECT a.id FROM artifacts a WHERE a.type = 'xlsx-manifest'
      AND (SELECT COUNT(*) FROM artifacts s WHERE s.parent_id = a.parent_id AND s.type = 'xlsx-sheet') <> ${SHEETS}`),
  [], 'a manifest without all its sheets');
  const uploads = rows("SELECT COUNT(*) AS n FROM artifacts WHERE type = 'uploaded-file'")[0].n;
  assert.ok(uploads >= stagesAcked, 'an acknowledged upload is missing');
  assert.equal(rows("SELECT COUNT(*) AS n FROM artifacts WHERE type = 'xlsx-manifest'")[0].n, uploads);

  // Every acknowledged save is there; every other one is there whole or is made again now.
  const stored = new Set(rows("SELECT id FROM artifacts WHERE type = 'killed-save'").map((r) => r.id));
  for (const id of acked) assert.ok(stored.has(id), `acknowledged save ${id} is missing`);
  for (const id of begun) {
    if (acked.has(id) || stored.has(id)) continue;
    await call('artifacts.save', { notebookId, contentBase64: 'AA==', input: {
      id, provenance: 'derived', type: 'killed-save', mimeType: 'application/octet-stream' } });
  }
  assert.equal(rows("SELECT COUNT(*) AS n FROM artifacts WHERE type = 'killed-save'")[0].n, begun.size);
  assert.deepEqual(rows('PRAGMA integrity_check'), [{ integrity_check: 'ok' }]);
});
