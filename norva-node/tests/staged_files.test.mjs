// The `stagedFiles` family on real notebooks, through callJson and callJsonWithBytes: staged
// files from Base64, from a file and from a buffer; spreadsheets exploded at upload into a
// manifest and sheet CSVs; the workbooks the reader refuses. Stored rows are read back with the
// sqlite3 command-line program; workbooks are small ZIP archives written here.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { writeFileSync, mkdirSync, openSync, closeSync, ftruncateSync } from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { openNotebook as openFixture } from './notebook_fixture.mjs';
import { zip } from './zip.mjs';
import { num, row, sheetXml, text, xlsx } from './workbook.mjs';

async function openNotebook(t) {
  const { kit, dir, raw, call, notebookId, rows } = await openFixture(t, 'norva-staged-');
  const create = (fileName, mimeType, content, extra = {}) =>
    call('stagedFiles.create', { notebookId, fileName, mimeType, contentBase64: content.toString('base64'), ...extra });
  const derived = (fileId) => rows(`SELECT id FROM artifacts WHERE parent_id = '${fileId}' ORDER BY rowid`).map((r) => r.id);
  return { kit, dir, raw, call, notebookId, rows, create, derived };
}

const rejectsWith = (promise, message) =>
  assert.rejects(promise, (e) => {
    assert.equal(e.message, message);
    return true;
  });

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// ---- ZIP archives and workbooks ------------------------------------------------------------------


const XLSX = 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet';
const loansWorkbook = () => xlsx([
  ['Loans', sheetXml(row(1, text('A1', 'id') + text('B1', 'amount')) + row(2, num('A2', 1) + num('B2', 250.5)))],
  ['Notes', sheetXml(row(1, text('A1', 'ok')))],
]);

// ---- tests -----------------------------------------------------------------------------------------

test('stagedFiles.create from Base64, a file and a buffer; get, list, updateStatus, replaceContent, delete', async (t) => {
  const n = await openNotebook(t);
  const pdf = Buffer.from('%PDF-1.7 stub');
  const file = await n.create('Stub.pdf', 'application/pdf', pdf, { pageCount: 2 });
  assert.match(file.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.match(file.addedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  assert.deepEqual(Object.keys(file), ['id', 'notebookId', 'fileName', 'mimeType', 'sizeBytes', 'pageCount', 'addedAt',
    'contentHash', 'processingStatus', 'processingError', 'dominantContentType', 'pdfProducer', 'originalSizeBytes',
    'optimizationReductionPct']);
  assert.deepEqual({ ...file, id: undefined, addedAt: undefined }, { id: undefined, notebookId: n.notebookId,
    fileName: 'Stub.pdf', mimeType: 'application/pdf', sizeBytes: pdf.length, pageCount: 2, addedAt: undefined,
    contentHash: sha256(pdf), processingStatus: 'pending', processingError: '', dominantContentType: null,
    pdfProducer: null, originalSizeBytes: null, optimizationReductionPct: null });
  assert.deepEqual(n.rows(`SELECT notebook_id, provenance, type, mime_type, inputs, parent_id, hex(c.content) AS content
      FROM artifacts a JOIN artifact_store c ON c.artifact_id = a.id WHERE a.id = '${file.id}'`),
  [{ notebook_id: n.notebookId, provenance: 'source', type: 'uploaded-file', mime_type: 'application/pdf',
    inputs: '[]', parent_id: null, content: pdf.toString('hex').toUpperCase() }]);
  assert.deepEqual(n.rows(`SELECT ref_key, ref_value, ref_type FROM artifact_refs WHERE artifact_id = '${file.id}' ORDER BY id`), [
    { ref_key: 'name', ref_value: 'Stub.pdf', ref_type: 'string' },
    { ref_key: 'hash', ref_value: sha256(pdf), ref_type: 'string' },
    { ref_key: 'size_bytes', ref_value: String(pdf.length), ref_type: 'int' },
    { ref_key: 'pageCount', ref_value: '2', ref_type: 'int' }]);

  // From a file, which wins over contentBase64; from a buffer, whose content keys are ignored.
  const onDisk = path.join(n.dir, 'statement.pdf');
  writeFileSync(onDisk, 'from disk');
  const fromPath = await n.call('stagedFiles.create', { notebookId: n.notebookId, fileName: 'statement.pdf',
    mimeType: 'application/pdf', contentPath: onDisk, contentBase64: 'aWdub3JlZA==' });
  assert.equal(fromPath.contentHash, sha256('from disk'));
  assert.equal(fromPath.pageCount, null);
  const fromBuffer = JSON.parse(await n.kit.callJsonWithBytes('stagedFiles.create', JSON.stringify({ notebookId: n.notebookId,
    fileName: 'photo.png', mimeType: 'image/png', contentBase64: 'aWdub3JlZA==' }), Buffer.from([0x89, 0x50, 0x4e, 0x47])));
  assert.equal(fromBuffer.sizeBytes, 4);
  assert.equal(fromBuffer.contentHash, sha256(Buffer.from([0x89, 0x50, 0x4e, 0x47])));
  const empty = JSON.parse(await n.kit.callJsonWithBytes('stagedFiles.create',
    JSON.stringify([n.notebookId, 'empty.txt', 'text/plain', null, null, null]), Buffer.alloc(0)));
  assert.equal(empty.sizeBytes, 0);

  const id = { notebookId: n.notebookId, fileId: file.id };
  assert.deepEqual(await n.call('stagedFiles.get', id), file);
  assert.equal(await n.raw('stagedFiles.get', { ...id, fileId: 'nope' }), 'null');
  assert.deepEqual((await n.call('stagedFiles.list', { notebookId: n.notebookId })).map((f) => f.fileName),
    ['Stub.pdf', 'statement.pdf', 'photo.png', 'empty.txt']);

  assert.equal(await n.raw('stagedFiles.updateStatus', { ...id, status: 'error', error: 'OCR timed out' }), 'null');
  assert.deepEqual(await n.call('stagedFiles.get', id).then((f) => [f.processingStatus, f.processingError]), ['error', 'OCR timed out']);
  await assert.rejects(n.raw('stagedFiles.updateStatus', { ...id, status: 'done' }), /unknown variant `done`/);
  assert.equal(await n.raw('stagedFiles.updateStatus', { ...id, fileId: 'nope', status: 'ready' }), 'null');

  const newer = Buffer.from('%PDF-2.0 replaced');
  assert.equal(await n.raw('stagedFiles.replaceContent', { ...id, contentBase64: newer.toString('base64') }), 'null');
  const replaced = await n.call('stagedFiles.get', id);
  assert.deepEqual([replaced.sizeBytes, replaced.contentHash, replaced.pageCount, replaced.processingStatus, replaced.processingError],
    [newer.length, sha256(newer), null, 'pending', '']);
  await rejectsWith(n.raw('stagedFiles.replaceContent', { ...id, fileId: 'nope', contentBase64: '' }),
    'processing store error: staged file nope not found');
  await rejectsWith(n.raw('stagedFiles.replaceContent', { ...id, contentBase64: '%%' }),
    'stagedFiles.replaceContent: base64 decode failed: Invalid symbol 37, offset 0.');
  await rejectsWith(n.kit.callJsonWithBytes('stagedFiles.replaceContent', JSON.stringify(id), Buffer.from('z')),
    'unknown norva-sdk method: stagedFiles.replaceContent');

  assert.equal(await n.raw('stagedFiles.delete', id), 'null');
  assert.equal(await n.raw('stagedFiles.delete', id), 'null');
  assert.equal(await n.raw('stagedFiles.get', id), 'null');
});

test('stagedFiles.create refuses missing content, bad Base64 and content paths that are not regular files', async (t) => {
  const n = await openNotebook(t);
  const base = { notebookId: n.notebookId, fileName: 'f', mimeType: 'text/plain' };
  await rejectsWith(n.raw('stagedFiles.create', base),
    'workflow run failed: stagedFiles.create: contentPath or contentBase64 is required');
  await rejectsWith(n.raw('stagedFiles.create', { ...base, contentBase64: 'abc' }),
    'workflow run failed: stagedFiles.create: base64 decode failed: Invalid padding');
  await rejectsWith(n.raw('stagedFiles.create', [n.notebookId, 'f', 'text/plain', null, null]),
    'invalid length 5, expected struct CreateStagedFileParams with 6 elements at line 1 column ' +
    (JSON.stringify([n.notebookId, 'f', 'text/plain', null, null]).length));

  const folder = path.join(n.dir, 'folder');
  mkdirSync(folder);
  const fifo = path.join(n.dir, 'pipe');
  assert.equal(spawnSync('mkfifo', [fifo]).status, 0);
  // A sparse file one byte over the limit: refused by its size, before anything is read.
  const huge = path.join(n.dir, 'huge.bin');
  const fd = openSync(huge, 'w');
  ftruncateSync(fd, 1_000_000_001);
  closeSync(fd);
  for (const [contentPath, reason] of [[folder, 'not a regular file'], [fifo, 'not a regular file'],
    ['/dev/zero', 'not a regular file'], [huge, 'larger than a staged file may be'],
    [path.join(n.dir, 'missing'), 'No such file or directory']]) {
    await rejectsWith(n.raw('stagedFiles.create', { ...base, contentPath }),
      `workflow run failed: stagedFiles.create: could not read ${contentPath}: ${reason}`);
  }
  assert.deepEqual(await n.call('stagedFiles.list', { notebookId: n.notebookId }), []);
});

test('listing reads references leniently', async (t) => {
  const n = await openNotebook(t);
  const file = await n.create('a.pdf', 'application/pdf', Buffer.from('123456'));
  const setRef = (refKey, value) => n.raw('artifacts.setRefValues',
    { notebookId: n.notebookId, artifactId: file.id, input: { refKey, values: [value], refType: 'string' } });
  const get = () => n.call('stagedFiles.get', { notebookId: n.notebookId, fileId: file.id });
  for (const [key, value, field, expected] of [
    ['size_bytes', '+42', 'sizeBytes', 42], ['size_bytes', '4x2', 'sizeBytes', 6],
    ['processing_status', 'done', 'processingStatus', 'pending'], ['pageCount', '3.5', 'pageCount', null],
    ['optimization_reduction_pct', '-12', 'optimizationReductionPct', -12],
    ['original_size_bytes', '900', 'originalSizeBytes', 900]]) {
    await setRef(key, value);
    assert.equal((await get())[field], expected, `${key}=${value}`);
  }
});

test('a workbook is exploded at upload, previewed, and its sheets go when its content becomes text', async (t) => {
  const n = await openNotebook(t);
  const book = JSON.parse(await n.kit.callJsonWithBytes('stagedFiles.create', JSON.stringify({ notebookId: n.notebookId,
    fileName: 'Report.XLSX', mimeType: 'application/octet-stream' }), loansWorkbook()));
  assert.deepEqual(n.derived(book.id), [`${book.id}:xlsx-manifest`, `${book.id}:xlsx-sheet:0`, `${book.id}:xlsx-sheet:1`]);
  const art = (artifactId) => ({ notebookId: n.notebookId, artifactId });
  assert.deepEqual(await n.call('artifacts.text', art(`${book.id}:xlsx-manifest`)), JSON.stringify({ sheets: [
    { index: 0, name: 'Loans', rows: 2, cols: 2, header: ['id', 'amount'] },
    { index: 1, name: 'Notes', rows: 1, cols: 1, header: ['ok'] }] }));
  assert.equal(await n.call('artifacts.text', art(`${book.id}:xlsx-sheet:0`)), 'id,amount\n1,250.5');
  assert.equal(await n.raw('artifacts.refs', art(`${book.id}:xlsx-sheet:0`)), '{"cols":["2"],"name":["Loans"],"rows":["2"],"sheetIndex":["0"]}');
  assert.deepEqual(n.rows(`SELECT provenance, type, mime_type, inputs FROM artifacts WHERE id = '${book.id}:xlsx-sheet:1'`),
    [{ provenance: 'derived', type: 'xlsx-sheet', mime_type: 'text/csv', inputs: JSON.stringify([book.id]) }]);
  assert.deepEqual((await n.call('artifacts.xlsxSheets', art(book.id))).map((s) => [s.name, s.columns, s.rows]),
    [['Loans', ['id', 'amount'], [['1', '250.5']]], ['Notes', ['ok'], []]]);

  const id = { notebookId: n.notebookId, fileId: book.id };
  await n.raw('stagedFiles.updateStatus', { ...id, status: 'ready' });
  await n.raw('stagedFiles.replaceContent', { ...id, contentBase64: Buffer.from('just text').toString('base64') });
  assert.deepEqual(n.derived(book.id), []);
  assert.equal((await n.call('stagedFiles.get', id)).processingStatus, 'pending');

  // Delimited text: a manifest and one sheet "Sheet1".
  const csv = await n.create('rates.csv', 'text/csv', Buffer.from('term\trate\n36\t5.9\n'));
  assert.deepEqual(n.derived(csv.id), [`${csv.id}:xlsx-manifest`, `${csv.id}:xlsx-sheet:0`]);
  assert.equal(await n.call('artifacts.text', art(`${csv.id}:xlsx-sheet:0`)), 'term,rate\n36,5.9');
  assert.equal(await n.raw('artifacts.refs', art(`${csv.id}:xlsx-sheet:0`)), '{"cols":["2"],"name":["Sheet1"],"rows":["2"],"sheetIndex":["0"]}');
  // A sheet of many pieces (its text is written into the notebook piece by piece), and an empty
  // one, read back byte for byte.
  const lines = Array.from({ length: 30000 }, (_, i) => `${i},"a, ""b""",${i % 9 ? '' : '"x\ny"'}`);
  const big = await n.create('big.csv', 'text/csv', Buffer.from(`n,q,r\n${lines.join('\r\n')}\n`));
  const bigSheet = await n.call('artifacts.text', art(`${big.id}:xlsx-sheet:0`));
  assert.ok(bigSheet.length > 500000);
  assert.ok(bigSheet === `n,q,r\n${lines.map((l) => l.replace('"x\ny"', 'x y')).join('\n')}`);
  const empty = await n.create('empty.csv', 'text/csv', Buffer.alloc(0));
  assert.equal(await n.call('artifacts.text', art(`${empty.id}:xlsx-sheet:0`)), '');

  // Deleting the workbook takes its manifest and sheets with it.
  await n.raw('stagedFiles.replaceContent', { ...id, contentBase64: loansWorkbook().toString('base64') });
  assert.equal(n.derived(book.id).length, 3);
  await n.raw('stagedFiles.delete', id);
  assert.deepEqual(n.rows(`SELECT id FROM artifacts WHERE id LIKE '${book.id}%'`), []);
});

test('workbooks the reader refuses are staged without sheets and refused by the preview with their texts', async (t) => {
  const n = await openNotebook(t);
  const many = xlsx(Array.from({ length: 65 }, (_, i) => [`S${i}`, sheetXml('')]));
  // One shared string of 1 MiB in 65 cells: more cell text than a workbook may hand out.
  const cells = Array.from({ length: 65 }, (_, i) => `<c r="A${i + 1}" t="s"><v>0</v></c>`).map((c, i) => row(i + 1, c)).join('');
  const wordy = xlsx([['Text', sheetXml(cells)]], { sharedStrings: ['x'.repeat(1 << 20)] });
  const cases = [
    ['old.xls', Buffer.from([0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1, 0, 0, 0, 0]),
      'legacy .xls and password-protected workbooks are not read here; save the file as an unprotected .xlsx or as .csv'],
    ['sheet.xlsx', zip([['mimetype', 'application/vnd.oasis.opendocument.spreadsheet', { store: true }], ['content.xml', '<x/>']]),
      'OpenDocument (.ods) spreadsheets are not read here; save the file as .xlsx or .csv'],
    ['bomb.xlsx', xlsx([['Big', sheetXml('')]], { declaredSize: 300_000_000 }),
      'workbook declares more data than this reader will inflate'],
    ['many.xlsx', many, 'workbook has more sheets than this reader will hold'],
    ['wordy.xlsx', wordy, 'workbook holds more cell text than this reader will copy'],
  ];
  for (const [fileName, bytes, refusal] of cases) {
    const file = await n.create(fileName, XLSX, bytes);
    assert.equal(file.fileName, fileName);
    if (fileName === 'wordy.xlsx') {
      // Read at upload with the sheet left out, as the manifest says.
      assert.deepEqual(JSON.parse(await n.call('artifacts.text', { notebookId: n.notebookId, artifactId: `${file.id}:xlsx-manifest` })),
        { sheets: [{ index: 0, name: 'Text', rows: 0, cols: 0, header: [], skipped: refusal }] });
    } else {
      assert.deepEqual(n.derived(file.id), [], fileName);
    }
    await rejectsWith(n.raw('artifacts.xlsxSheets', { notebookId: n.notebookId, artifactId: file.id }),
      `the workbook can't be previewed: ${refusal}`);
  }

  // A sheet spanning more cells than the reader holds: kept in the manifest as skipped.
  const wide = await n.create('wide.xlsx', XLSX, xlsx([['Wide', sheetXml(row(1, num('A1', 1)) + row(400000, num('Z400000', 2)))],
    ['Fine', sheetXml(row(1, num('A1', 7)))]]));
  const manifest = JSON.parse(await n.call('artifacts.text', { notebookId: n.notebookId, artifactId: `${wide.id}:xlsx-manifest` }));
  assert.deepEqual(manifest.sheets.map((s) => [s.name, s.skipped ?? null]),
    [['Wide', 'sheet spans more cells than this reader will hold'], ['Fine', null]]);
  assert.equal(await n.call('artifacts.text', { notebookId: n.notebookId, artifactId: `${wide.id}:xlsx-sheet:1` }), '7');
});

test('date-styled cells read as dates, times of day and date-times; only midnight itself is a date alone', async (t) => {
  const n = await openNotebook(t);
  const cases = [
    // [serial, text]
    ['45322', '2024-01-31'],
    ['45322.75', '2024-01-31 18:00:00'],
    ['45322.00001', '2024-01-31 00:00:00'],  // 864 ms past midnight
    ['45322.99999999', '2024-01-31 23:59:59'],
    ['0.5', '12:00:00'],
    ['10000001', '10000001'],  // past the dates a serial may name: the number
  ];
  const header = row(1, cases.map((_, i) => text(`${String.fromCharCode(65 + i)}1`, `c${i}`)).join(''));
  const dates = row(2, cases.map(([serial], i) => `<c r="${String.fromCharCode(65 + i)}2" s="1"><v>${serial}</v></c>`).join(''));
  const book = xlsx([['Dates', sheetXml(header + dates)]],
    { styles: '<cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="22" applyNumberFormat="1"/></cellXfs>' });
  const file = await n.create('dates.xlsx', XLSX, book);
  const art = (artifactId) => ({ notebookId: n.notebookId, artifactId });
  const texts = cases.map(([, t]) => t);
  assert.equal(await n.call('artifacts.text', art(`${file.id}:xlsx-sheet:0`)), `${cases.map((_, i) => `c${i}`).join(',')}\n${texts.join(',')}`);
  assert.deepEqual((await n.call('artifacts.xlsxSheets', art(file.id)))[0].rows, [texts]);
});

test('one cell of 70 MB is the cell-text refusal: staged with its sheets skipped, refused by the preview', async (t) => {
  const n = await openNotebook(t);
  const refusal = 'workbook holds more cell text than this reader will copy';
  const book = xlsx([['Long', sheetXml(row(1, text('A1', 'x'.repeat(70_000_000)) + num('B1', 1)))],
    ['Next', sheetXml(row(1, num('A1', 2)))]]);
  const file = await n.create('long.xlsx', XLSX, book);
  const art = (artifactId) => ({ notebookId: n.notebookId, artifactId });
  assert.equal(await n.call('artifacts.text', art(`${file.id}:xlsx-manifest`)), JSON.stringify({ sheets: [
    { index: 0, name: 'Long', rows: 0, cols: 0, header: [], skipped: refusal },
    { index: 1, name: 'Next', rows: 0, cols: 0, header: [], skipped: refusal }] }));
  await rejectsWith(n.raw('artifacts.xlsxSheets', art(file.id)), `the workbook can't be previewed: ${refusal}`);
});

test('delimited text with a first row of 3 MB: the sheet keeps it whole, the manifest copies a megabyte of it', async (t) => {
  const n = await openNotebook(t);
  const names = Array.from({ length: 200_000 }, (_, i) => `column number ${i}`);
  const file = await n.create('wide.csv', 'text/csv', Buffer.from(`${names.join(',')}\n1,2\n`));
  const art = (artifactId) => ({ notebookId: n.notebookId, artifactId });
  const manifestText = await n.call('artifacts.text', art(`${file.id}:xlsx-manifest`));
  const [sheet] = JSON.parse(manifestText).sheets;
  assert.deepEqual([sheet.rows, sheet.cols, sheet.header[0]], [2, 200_000, 'column number 0']);
  assert.deepEqual(sheet.header.slice(0, -1), names.slice(0, sheet.header.length - 1));
  assert.equal(sheet.header.reduce((sum, h) => sum + Buffer.byteLength(h) + 1, 0), 1 << 20);
  assert.ok(manifestText.length < 2 << 20, `${manifestText.length}`);
  assert.equal(await n.call('artifacts.text', art(`${file.id}:xlsx-sheet:0`)), `${names.join(',')}\n1,2${','.repeat(199_998)}`);
});

test('delimited text whose field passes 16 MiB is staged whole with its sheet skipped; a long field below stays whole', async (t) => {
  const n = await openNotebook(t);
  const art = (artifactId) => ({ notebookId: n.notebookId, artifactId });
  const withBytes = async (fileName, bytes) => JSON.parse(await n.kit.callJsonWithBytes('stagedFiles.create',
    JSON.stringify({ notebookId: n.notebookId, fileName, mimeType: 'text/csv' }), bytes));
  const rows = (count) => Array.from({ length: count }, (_, i) => `${i},member ${i},${i * 7}.25`).join('\n');
  // A stray quote opens a field that never closes: the rest of the file is that one field.
  const stray = Buffer.from(`id,name,amount\n1,"never closed,2\n${rows(700_000)}\n`);
  // A quoted field of 3 MB, with quotes and line breaks in it, among ordinary records.
  const note = `a "quoted" note\nover lines, ${'x'.repeat(3_000_000)}`;
  const long = Buffer.from(`id,note\n1,"${note.replaceAll('"', '""')}"\n2,short\n`);
  const cases = [
    ['stray.csv', stray, { index: 0, name: 'Sheet1', rows: 0, cols: 0, header: [],
      skipped: 'workbook holds more cell text than this reader will copy' }, ''],
    ['long.csv', long, { index: 0, name: 'Sheet1', rows: 3, cols: 2, header: ['id', 'note'] },
      `id,note\n1,"${note.replaceAll('"', '""').replaceAll('\n', ' ')}"\n2,short`],
  ];
  for (const [fileName, bytes, sheet, text] of cases) {
    assert.ok(fileName !== 'stray.csv' || bytes.length > 16 << 20);
    const file = await withBytes(fileName, bytes);
    assert.deepEqual([file.sizeBytes, file.contentHash], [bytes.length, sha256(bytes)], fileName);
    assert.deepEqual(JSON.parse(await n.call('artifacts.text', art(`${file.id}:xlsx-manifest`))), { sheets: [sheet] }, fileName);
    assert.ok(await n.call('artifacts.text', art(`${file.id}:xlsx-sheet:0`)) === text, fileName);
  }
});

test('processing.confirmAllSegments confirms every stored segment', async (t) => {
  const n = await openNotebook(t);
  const segment = (id, confirmed) => n.call('artifacts.save', { notebookId: n.notebookId, contentBase64:
    Buffer.from(JSON.stringify({ startPage: 0, endPage: 1, additionalTypes: [], keywords: [], parties: [], confirmed })).toString('base64'),
  input: { id, provenance: 'derived', type: 'staged-segment', mimeType: 'application/json' } });
  await segment('s1', false);
  await segment('s2', true);
  assert.equal(await n.raw('processing.confirmAllSegments', { notebookId: n.notebookId }), 'null');
  for (const artifactId of ['s1', 's2']) {
    assert.equal(JSON.parse(await n.call('artifacts.text', { notebookId: n.notebookId, artifactId })).confirmed, true);
  }
  await n.call('artifacts.save', { notebookId: n.notebookId, contentBase64: Buffer.from('{broken').toString('base64'),
    input: { id: 's3', provenance: 'derived', type: 'staged-segment', mimeType: 'application/json' } });
  await assert.rejects(n.raw('processing.confirmAllSegments', { notebookId: n.notebookId }), /^Error: processing error: processing JSON error: /);
  await rejectsWith(n.raw('processing.confirmAllSegments', { notebookId: 'nowhere' }),
    'notebook lifecycle error: notebook "nowhere" not found');
});
