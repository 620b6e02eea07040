// The file methods of the context family through callJsonWithBytes on a real workspace, with CSV
// files and workbooks written here: an import end to end, the refusals (each writes nothing),
// previews with their suggestions and pins, and the refresh of a source from a new file with its
// refusals and its undo. Stored texts are read back with the sqlite3 command-line program.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { spawnSync } from 'node:child_process';
import { openBareKit } from './addon.mjs';
import { openContextKit, SOURCE_KEYS } from './context_fixture.mjs';
import { num, row, sheetXml, text, xlsx } from './workbook.mjs';

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

async function open(t) {
  const k = await openContextKit();
  t.after(k.close);
  const withBytes = (method, params, bytes) =>
    k.kit.callJsonWithBytes(method, typeof params === 'string' ? params : JSON.stringify(params), Buffer.from(bytes));
  const importFile = (fileName, config, bytes) => withBytes('context.importFile', { fileName, config }, bytes);
  const sql = (query) => {
    const run = spawnSync('sqlite3', [k.storePath, query], { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
    return run.stdout.trimEnd();
  };
  return { ...k, withBytes, importFile, sql };
}

const refused = (status, error, extra = {}) => JSON.stringify({ refused: { status, error, ...extra } });

// A rate grid under a title row, with padded names, a blank name and a "5.10 %" style rate.
const RATES = 'Rate grid 2024\n\nLoan Number, Term ,Rate,,Note\nL-1,36,5.10 %,x,first\nL-2,60,5.90 %,,\n';

// A workbook of two sheets: "Notes", then "Rates" with a header row and two rows.
const workbook = (rates = [['L-1', 36], ['L-2', 60]], { title = false } = {}) => {
  const start = title ? 2 : 1;
  let rows = (title ? row(1, text('A1', 'Rates as of June')) : '') +
    row(start, text(`A${start}`, 'Loan Number') + text(`B${start}`, 'Term'));
  rates.forEach(([id, term], i) => {
    const r = start + 1 + i;
    rows += row(r, text(`A${r}`, id) + num(`B${r}`, term));
  });
  return xlsx([['Notes', sheetXml(row(1, text('A1', 'see Rates')))], ['Rates', sheetXml(rows)]]);
};

test('an import end to end: names, column map, header row, hash, steps and their reports', async (t) => {
  const k = await open(t);
  const steps = [
    { op: 'splitColumn', column: 'Rate', separator: ' ', into: ['Rate', 'Unit'] },
    { column: 'Loan Number', op: 'dropRows', equals: 'L-9' },
  ];
  const answer = await k.importFile('rates.csv', {
    name: ' Rate Grid ', description: ' June ', keyColumns: ['Loan Number', 'Term'],
    columnMap: { Rate: 'APR', Note: '', Missing: '' }, role: ' rate-grid ', headerRow: '3', steps,
  }, RATES);
  const { imported } = JSON.parse(answer);
  assert.deepEqual(Object.keys(JSON.parse(answer)), ['imported']);
  assert.deepEqual(Object.keys(imported), ['source', 'rowsImported', 'stepReport']);
  assert.deepEqual(Object.keys(imported.source), SOURCE_KEYS);
  const { source } = imported;
  const written = [
    { op: 'splitColumn', column: 'Rate', separator: ' ', into: ['Rate', 'Unit'] },
    { op: 'dropRows', column: 'Loan Number', empty: false, equals: 'L-9', startsWith: null },
  ];
  assert.deepEqual({ ...source, id: 0, importedAt: 0, updatedAt: 0 }, {
    id: 0, name: 'Rate Grid', description: 'June', type: 'csv', fileName: 'rates.csv',
    keyColumns: ['Loan Number', 'Term'], columnNames: ['Loan Number', 'Term', 'APR', 'Unit', 'Column_4', 'Note'],
    columnMap: { Rate: 'APR' }, rowCount: 2, fileHash: sha256(RATES), role: 'rate-grid', sheetName: null,
    headerRow: 3, importSteps: written, importedAt: 0, updatedAt: 0,
  });
  assert.equal(imported.rowsImported, 2);
  assert.deepEqual(imported.stepReport, [
    { op: 'splitColumn', column: 'Rate', changed: 2, unmatched: 0, examples: [] },
    { op: 'dropRows', column: 'Loan Number', changed: 0, unmatched: 0, examples: [] },
  ]);
  assert.equal(k.sql(`SELECT import_steps FROM context_sources WHERE id = '${source.id}'`), JSON.stringify(written));

  const rows = await k.call('context.listRowsForSource', { sourceId: source.id });
  assert.deepEqual(rows.map((r) => [r.keyValue, r.data]), [
    ['L-1|36', { APR: '5.10', Column_4: 'x', 'Loan Number': 'L-1', Note: 'first', Term: '36', Unit: '%' }],
    ['L-2|60', { APR: '5.90', Column_4: null, 'Loan Number': 'L-2', Note: null, Term: '60', Unit: '%' }],
  ]);
  assert.equal(k.sql(`SELECT data FROM context_data WHERE source_id = '${source.id}' ORDER BY rowid LIMIT 1`),
    '{"APR":"5.10","Column_4":"x","Loan Number":"L-1","Note":"first","Term":"36","Unit":"%"}');
  assert.equal(k.sql("SELECT name FROM sqlite_master WHERE type = 'view'"), 'v_rate_grid');

  // Without steps: no stepReport in the answer, no steps stored; two columns mapped to one name
  // keep the later one's value.
  const plain = JSON.parse(await k.importFile('plain.csv', {
    name: 'Plain', keyColumns: ['a'], columnMap: { a: 'k', b: 'k' }, steps: null, headerRow: 0,
  }, 'a,b\n1,2\n'));
  assert.deepEqual(Object.keys(plain.imported), ['source', 'rowsImported']);
  assert.deepEqual([plain.imported.source.importSteps, plain.imported.source.keyColumns], [[], ['k']]);
  assert.equal(k.sql(`SELECT quote(import_steps) FROM context_sources WHERE name = 'Plain'`), 'NULL');
  assert.deepEqual((await k.call('context.listRowsForSource', { sourceId: plain.imported.source.id }))
    .map((r) => [r.keyValue, r.data]), [['2', { k: '2' }]]);
});

test('workbooks: the named sheet, a header row, and a delimited name over workbook bytes', async (t) => {
  const k = await open(t);
  const book = workbook(undefined, { title: true });
  const { imported } = JSON.parse(await k.importFile('Rates.xlsx', {
    name: 'Book', sheetName: 'Rates', keyColumns: ['Loan Number'], headerRow: 2.0,
  }, book));
  assert.deepEqual([imported.source.type, imported.source.sheetName, imported.source.headerRow,
    imported.source.columnNames, imported.rowsImported], ['xlsx', 'Rates', 2, ['Loan Number', 'Term'], 2]);
  assert.deepEqual((await k.call('context.listRowsForSource', { sourceId: imported.source.id })).map((r) => r.data),
    [{ 'Loan Number': 'L-1', Term: '36' }, { 'Loan Number': 'L-2', Term: '60' }]);

  // REPORT.CSV holding a workbook is read as one: its first sheet, "Notes", has no data rows.
  assert.equal(await k.importFile('REPORT.CSV', { name: 'Report', keyColumns: ['see Rates'] }, book),
    refused(400, 'Sheet has no data rows'));
  const preview = JSON.parse(await k.withBytes('context.previewFile', { fileName: 'REPORT.CSV' }, book));
  assert.deepEqual(preview.sheetNames, ['Notes', 'Rates']);
  // data.txt holding comma-separated text is one sheet, "Sheet1".
  assert.deepEqual(JSON.parse(await k.withBytes('context.previewFile', { fileName: 'data.txt' }, 'a,b\n1,2\n')).sheetNames,
    ['Sheet1']);
  await assert.rejects(k.importFile('broken.xlsx', { name: 'Broken', keyColumns: ['a'] }, 'PK\u0003\u0004 nothing'),
    { message: /^context store error: could not read the workbook: / });
  assert.deepEqual((await k.call('context.listSources')).map((s) => s.name), ['Book']);
});

test('previews: every sheet with its suggestions, and a pinned header row', async (t) => {
  const k = await open(t);
  const book = workbook(undefined, { title: true });
  const text = await k.withBytes('context.previewFile', { fileName: 'rates.xlsx' }, book);
  assert.equal(text, JSON.stringify({
    sheetNames: ['Notes', 'Rates'],
    sheets: [
      { name: 'Notes', columns: ['see Rates'], sampleRows: [], totalRows: 0, suggestedKeyColumns: [], headerRow: 1 },
      { name: 'Rates', columns: ['Loan Number', 'Term'],
        sampleRows: [{ 'Loan Number': 'L-1', Term: '36' }, { 'Loan Number': 'L-2', Term: '60' }],
        totalRows: 2, suggestedKeyColumns: ['Loan Number', 'Term'], headerRow: 2 },
    ],
  }));
  // A pin applies to its sheet alone, and only with a sheet name and a whole row number.
  const header = async (params) => JSON.parse(await k.withBytes('context.previewFile',
    { fileName: 'rates.xlsx', ...params }, book)).sheets.map((s) => s.headerRow);
  assert.deepEqual(await header({ sheetName: 'Rates', headerRow: 1 }), [1, 1]);
  assert.deepEqual(await header({ sheetName: 'Rates', headerRow: 1.0 }), [1, 1]);
  assert.deepEqual(await header({ sheetName: 'Notes', headerRow: 1 }), [1, 2]);
  assert.deepEqual(await header({ headerRow: 1 }), [1, 2]);
  assert.deepEqual(await header({ sheetName: 'Rates', headerRow: 9 }), [1, 2]);
  assert.deepEqual(await header({ sheetName: 'Rates', headerRow: 1.5 }), [1, 2]);
  assert.deepEqual(await header({ sheetName: 'Rates', headerRow: null }), [1, 2]);
  // Anything but a number or null is refused as a number's reader refuses it.
  for (const [headerRow, shown] of [['"1"', 'string "1"'], ['true', 'boolean `true`'], ['[2]', 'sequence']]) {
    const params = `{"fileName":"rates.xlsx","headerRow":${headerRow}}`;
    // A string or a literal is read before it is refused, an array only looked at.
    const column = params.indexOf(headerRow) + (headerRow === '[2]' ? 0 : headerRow.length);
    await assert.rejects(k.withBytes('context.previewFile', params, book),
      { message: `invalid type: ${shown}, expected f64 at line 1 column ${column}` }, headerRow);
  }
});

test('the import refusals: each answers its status and text and writes nothing', async (t) => {
  const k = await open(t);
  const csv = 'id,rate,note\nA,1,x\nB,2,y\n';
  const config = (extra) => ({ name: 'Grid', keyColumns: ['id'], ...extra });
  await k.importFile('grid.csv', config({ name: 'Rates' }), csv);
  await k.importFile('held.csv', config({ name: 'Held', role: 'held-role' }), csv);
  const letter = await k.call('context.importBlob', { name: 'Letter', fileName: 'l.pdf', contentBase64: 'AA==' });
  const fiftyOne = Array.from({ length: 51 }, () => ({ op: 'trim' }));
  const cases = [
    [config({ name: '  ' }), refused(400, 'Source name is required')],
    [config({ keyColumns: [] }), refused(400, 'At least one key column is required')],
    [config({ name: ' Rates ' }), refused(409, 'A source named " Rates " already exists')],
    [config({ name: 'Letter' }), refused(409, 'A source named "Letter" already exists')],
    [config({ sheetName: 'Sheet2' }), refused(400, 'Sheet "Sheet2" not found')],
    [config({ steps: [{ op: 'fillDown', column: 'ID' }] }),
      refused(400, 'Step 1 (fillDown): there is no column "ID"; the columns are id, rate, note')],
    [config({ steps: fiftyOne }), refused(400, 'at most 50 steps can run on one import')],
    [config({ steps: [{ op: 'dropRows', column: 'note', startsWith: '' }] }),
      refused(400, 'Step 1 (dropRows): an empty equals or startsWith would match every row; use empty')],
    [config({ steps: [{ op: 'dropRows', column: 'id', empty: false, equals: null, startsWith: '' }] }),
      refused(400, 'Step 1 (dropRows): an empty equals or startsWith would match every row; use empty')],
    // `empty` false is no criterion: one criterion, the step runs.
    [config({ steps: [{ op: 'dropRows', column: 'id', empty: false, equals: 'Z' }] }), 'imports'],
    [config({ steps: [{ op: 'dropRows', column: 'id', equals: 'A' }, { op: 'dropRows', column: 'id', equals: 'B' }] }),
      refused(400, 'Sheet has no data rows')],
    [config({ columnMap: { Missing: 'm' } }), refused(400, 'columnMap renames "Missing", which isn\'t a column')],
    [config({ columnMap: { rate: 'r' }, steps: [{ op: 'splitColumn', column: 'rate', separator: '.', into: ['whole', 'cents'] }] }),
      refused(400, 'columnMap renames "rate", which isn\'t a column after the steps')],
    [config({ keyColumns: ['id', 'r'], columnMap: { rate: 'r' } }), refused(400, 'Key column "r" not found in sheet columns')],
    [config({ name: 'Other', role: 'rates' }),
      refused(409, 'A source named "Other" with role "rates" would take the v_rates view from "Rates", and anything ' +
        'reading that view would silently switch to the new data. Choose a different name or role.')],
    [config({ name: 'Other', role: 'held-role' }),
      refused(409, 'the role "held-role" is already held by the source "Held" \u2014 replace that source to ' +
        'refresh its data, or clear its role first')],
  ];
  const names = async () => (await k.call('context.listSources')).map((s) => s.name);
  const before = await names();
  for (const [cfg, answer] of cases) {
    const text = await k.importFile('grid.csv', cfg, csv);
    if (answer === 'imports') {
      assert.ok(JSON.parse(text).imported, text);
      await k.call('context.deleteSource', { id: JSON.parse(text).imported.source.id });
    } else {
      assert.equal(text, answer, JSON.stringify(cfg));
    }
    assert.deepEqual(await names(), before);
  }
  assert.equal(k.sql('SELECT COUNT(*) FROM context_data'), '4');
  assert.ok(letter.id);

  // Bad parameters fail the call with the reader's text; so does a configuration of the wrong type.
  const rejected = [
    ['{"fileName":"g.csv"}', /^missing field `config`/],
    ['{"fileName":"g.csv","config":null}', /^invalid type: null, expected struct ContextFileImportConfig/],
    ['{"fileName":"g.csv","config":{"name":"a","name":"b"}}', /^duplicate field `name`/],
    ['{"fileName":"g.csv","config":{"name":"a","steps":{}}}', /^invalid type: map, expected a sequence/],
    ['{"fileName":"g.csv","config":{"name":"a","steps":[{"op":"pivot"}]}}',
      /^unknown variant `pivot`, expected one of `fillDown`, `dropRows`, `splitLines`, `splitColumn`, `parseDates`, `trim`/],
    ['{"fileName":"g.csv","config":{"name":"a","columnMap":{"a":null}}}', /^invalid type: null, expected a string/],
  ];
  for (const [params, message] of rejected) {
    await assert.rejects(k.withBytes('context.importFile', params, csv), { message }, params);
  }
  for (const method of ['context.importfile', 'context.ImportFile', 'context.listSources']) {
    await assert.rejects(k.withBytes(method, '{}', csv), { message: `unknown norva-sdk method: ${method}` });
  }
  assert.equal(await k.importFile('empty.xlsx', config(), xlsx([])), refused(400, 'Sheet "" not found'));

  // Without a context store an import is rejected once it needs the store; a preview needs none.
  const bare = await openBareKit();
  t.after(bare.close);
  const bareCall = (method, params) => bare.kit.callJsonWithBytes(method, JSON.stringify(params), Buffer.from(csv));
  assert.equal(await bareCall('context.importFile', { fileName: 'g.csv', config: config({ name: ' ' }) }),
    refused(400, 'Source name is required'));
  await assert.rejects(bareCall('context.importFile', { fileName: 'g.csv', config: config() }),
    { message: 'context store is disabled' });
  await assert.rejects(bareCall('context.refreshFromFile', { id: 'x', fileName: 'g.csv' }),
    { message: 'context store is disabled' });
  assert.deepEqual(JSON.parse(await bareCall('context.previewFile', { fileName: 'g.csv' })).sheetNames, ['Sheet1']);
});

test('refresh: an identical file writes nothing, each refusal writes nothing, a new file is undoable', async (t) => {
  const k = await open(t);
  const book = workbook();
  const { imported } = JSON.parse(await k.importFile('rates.xlsx', {
    name: 'Rates', sheetName: 'Rates', keyColumns: ['Loan Number'], steps: [{ op: 'trim' }],
  }, book));
  const id = imported.source.id;
  const refresh = (bytes, fileName = 'rates-new.xlsx', rid = id) =>
    k.withBytes('context.refreshFromFile', { id: rid, fileName }, bytes);
  const history = () => k.call('context.sourceHistory', { id });
  const state = async () => [await k.call('context.getSource', { id }), await k.call('context.listRowsForSource', { sourceId: id })];
  const start = await state();

  // The same file: answered, nothing written.
  const same = JSON.parse(await refresh(book, 'rates.xlsx'));
  assert.deepEqual([same.imported.rowsImported, same.imported.stepReport.length], [2, 1]);
  assert.deepEqual(await history(), { undo: 0, redo: 0 });
  assert.deepEqual(await state(), start);

  const noKey = xlsx([['Rates', sheetXml(row(1, text('A1', 'Account')) + row(2, text('A2', 'x')))]]);
  const titled = workbook([['L-3', 12]], { title: true });
  const cases = [
    [xlsx([['Other', sheetXml(row(1, text('A1', 'x')))]]),
      refused(400, 'This source reads the "Rates" sheet, which is not in rates-new.xlsx. Nothing was replaced \u2014 ' +
        're-point this source at one of its sheets, then refresh again.', { sheetNames: ['Other'] })],
    [xlsx([['Rates', sheetXml(row(1, text('A1', 'Loan Number')))]]), refused(400, 'No data in file')],
    [noKey, refused(400, 'The "Rates" sheet in rates-new.xlsx is missing this source\'s key column(s): Loan Number. ' +
      'Nothing was replaced.')],
    [titled, refused(400, 'The "Rates" sheet in rates-new.xlsx is missing this source\'s key column(s): Loan Number. ' +
      'Nothing was replaced. Row 2 of that sheet does carry them.', { suggestedHeaderRow: 2 })],
  ];
  for (const [bytes, answer] of cases) {
    assert.equal(await refresh(bytes), answer);
    assert.deepEqual(await state(), start);
  }
  assert.equal(await refresh(book, 'x.xlsx', 'nope'), 'null');

  // Steps that no longer fit, and steps that can't be read.
  k.sql(`UPDATE context_sources SET import_steps = '[{"op":"fillDown","column":"Term "}]' WHERE id = '${id}'`);
  assert.equal(await refresh(book), refused(400, 'This source\'s clean-up steps no longer fit rates-new.xlsx: ' +
    'Step 1 (fillDown): there is no column "Term "; the columns are Loan Number, Term. Nothing was replaced.'));
  k.sql(`UPDATE context_sources SET import_steps = '[{"op":' WHERE id = '${id}'`);
  assert.equal(await refresh(book), refused(400, 'This source\'s clean-up steps can\'t be read ' +
    '(EOF while parsing a value at line 1 column 7). Nothing was replaced.'));
  assert.deepEqual((await k.call('context.getSource', { id })).importSteps, []);
  k.sql(`UPDATE context_sources SET import_steps = NULL WHERE id = '${id}'`);

  // A new file replaces the rows and file fields; undo brings the old ones back.
  const newer = workbook([['L-1', 36], ['L-4', 84], ['L-5', 120]]);
  const done = JSON.parse(await refresh(newer));
  assert.deepEqual(Object.keys(done.imported), ['source', 'rowsImported']);
  assert.deepEqual([done.imported.rowsImported, done.imported.source.rowCount, done.imported.source.fileName,
    done.imported.source.fileHash, done.imported.source.sheetName, done.imported.source.headerRow],
  [3, 3, 'rates-new.xlsx', sha256(newer), 'Rates', 1]);
  assert.deepEqual([done.imported.source.name, done.imported.source.keyColumns, done.imported.source.role],
    ['Rates', ['Loan Number'], null]);
  assert.deepEqual(await history(), { undo: 1, redo: 0 });
  const undone = await k.call('context.undoReplace', { id });
  assert.deepEqual([undone.fileName, undone.fileHash, undone.sheetName, undone.headerRow, undone.rowCount],
    ['rates.xlsx', sha256(book), 'Rates', 1, 2]);
  assert.deepEqual(await k.call('context.listRowsForSource', { sourceId: id }), start[1]);
});

test('refresh of sources without a recorded sheet or with a recorded header row, and of a reference file', async (t) => {
  const k = await open(t);
  const create = (input) => k.call('context.createSource', {
    input: { type: 'xlsx', fileName: 'old.xlsx', keyColumns: ['Loan Number'], columnNames: ['Loan Number', 'Term'], ...input },
  });
  const refresh = (id, bytes) => k.withBytes('context.refreshFromFile', { id, fileName: 'new.xlsx' }, bytes);
  const both = xlsx([
    ['A', sheetXml(row(1, text('A1', 'Loan Number') + text('B1', 'Term')) + row(2, text('A2', 'L') + num('B2', 1)))],
    ['B', sheetXml(row(1, text('A1', 'Loan Number') + text('B1', 'Column_3')) + row(2, text('A2', 'M') + num('B2', 2)))],
    ['C', sheetXml(row(1, text('A1', 'Column_2')) + row(2, text('A2', 'N')))],
  ]);
  const unsure = await create({ name: 'Unsure', columnNames: ['Loan Number', 'Term', 'Column_3'], columnMap: { Column_2: 'x' } });
  assert.equal(await refresh(unsure.id, xlsx([['A', sheetXml(row(1, text('A1', 'Term')) + row(2, text('A2', 'L')))],
    ['B', sheetXml(row(1, text('A1', 'Loan Number')) + row(2, text('A2', 'M')))]])),
  refused(400, 'This source predates recording which sheet it reads, and its columns do not identify one sheet of ' +
    'new.xlsx (candidates: A, B). Nothing was replaced \u2014 set the sheet on this source, then refresh again.',
  { sheetNames: ['A', 'B'] }));
  assert.equal(await refresh(unsure.id, xlsx([])), refused(400, 'new.xlsx has no worksheets.'));
  // Generated names do not count: A matches two names, B one, C none.
  const picked = JSON.parse(await refresh(unsure.id, both));
  assert.deepEqual([picked.imported.source.sheetName, picked.imported.rowsImported], ['A', 1]);

  const deep = await create({ name: 'Deep', sheetName: 'A', headerRow: 3 });
  assert.equal(await refresh(deep.id, both), refused(400, 'This source reads its column names from row 3 of "A", ' +
    'which new.xlsx does not have. Nothing was replaced \u2014 re-point this source at the row this file uses, then ' +
    'refresh again.', { suggestedHeaderRow: 1 }));
  assert.deepEqual(await k.call('context.sourceHistory', { id: deep.id }), { undo: 0, redo: 0 });

  // A CSV source keeps its sheet name empty; a one-sheet file is used whatever its columns.
  const csv = await create({ name: 'Csv', type: 'csv', fileName: 'old.csv' });
  const fresh = JSON.parse(await k.withBytes('context.refreshFromFile', { id: csv.id, fileName: 'new.csv' },
    'Loan Number,Other\nL,1\n'));
  assert.deepEqual([fresh.imported.source.sheetName, fresh.imported.source.headerRow, fresh.imported.source.columnNames],
    [null, 1, ['Loan Number', 'Other']]);

  const letter = await k.call('context.importBlob', { name: 'Letter', fileName: 'l.pdf', contentBase64: 'AA==' });
  assert.equal(await refresh(letter.id, both),
    refused(400, 'A reference file is replaced by importing it again under the same name, not by a refresh.'));
});

const viewNames = (k) => k.sql("SELECT name FROM sqlite_master WHERE type = 'view' ORDER BY name");

test('a column name that no SQL text can carry is imported, and its view leaves it out', async (t) => {
  const k = await open(t);
  // A NUL cannot stand in SQL text: the column is imported, and its source's view leaves it out.
  const nul = JSON.parse(await k.importFile('odd.csv', { name: 'Odd', keyColumns: ['id'] }, 'id,na\u0000me,rate\nA,x,1\n'));
  assert.deepEqual(nul.imported.source.columnNames, ['id', 'na\u0000me', 'rate']);
  assert.deepEqual((await k.call('context.listRowsForSource', { sourceId: nul.imported.source.id })).map((r) => r.data),
    [{ id: 'A', 'na\u0000me': 'x', rate: '1' }]);
  assert.equal(viewNames(k), 'v_odd');
  assert.equal(k.sql('SELECT * FROM v_odd'), 'A|A|1');
  const made = await k.call('context.createSource', {
    input: { name: 'Made', type: 'csv', fileName: 'm.csv', keyColumns: ['a'], columnNames: ['a', '\u0000'] },
  });
  assert.equal(made.name, 'Made');
  assert.equal(k.sql('SELECT COUNT(*) FROM pragma_table_info(\'v_made\')'), '2');
});

test('a file past the cell limit is refused while it is read, and leaves nothing behind', async (t) => {
  const k = await open(t);
  const views = () => viewNames(k);
  await k.importFile('small.csv', { name: 'Small', keyColumns: ['id'] }, 'id\nA\n');
  // 10,001 data rows under a record 2,000 fields wide: 20,002,000 cells, refused while reading.
  const wide = `id\n${'x\n'.repeat(5000)}${','.repeat(1999)}x\n${'x\n'.repeat(5000)}`;
  const before = [k.sql('SELECT COUNT(*) FROM context_sources'), k.sql('SELECT COUNT(*) FROM context_data'), views()];
  assert.equal(await k.importFile('wide.csv', { name: 'Wide', keyColumns: ['id'] }, wide),
    refused(400, 'the sheet would have more than 20000000 cells'));
  assert.deepEqual([k.sql('SELECT COUNT(*) FROM context_sources'), k.sql('SELECT COUNT(*) FROM context_data'), views()],
    before);
  // A refresh from it is refused the same way and replaces nothing.
  const small = await k.call('context.getSourceByName', { name: 'Small' });
  assert.equal(await k.withBytes('context.refreshFromFile', { id: small.id, fileName: 'wide.csv' }, wide),
    refused(400, 'the sheet would have more than 20000000 cells'));
  assert.deepEqual(await k.call('context.getSourceByName', { name: 'Small' }), small);
  assert.deepEqual(await k.call('context.sourceHistory', { id: small.id }), { undo: 0, redo: 0 });
  // The preview holds no table: it answers the sheet with its row count.
  const preview = JSON.parse(await k.withBytes('context.previewFile', { fileName: 'wide.csv' }, wide));
  assert.deepEqual([preview.sheets[0].totalRows, preview.sheets[0].columns.length, preview.sheets[0].sampleRows.length],
    [10001, 2000, 10]);
});

test('steps over a table of many pieces: a value filled down all the way, the reports of the whole', async (t) => {
  const k = await open(t);
  // 40,000 rows: more than one piece of the table, which the steps take a piece at a time.
  const rows = Array.from({ length: 40000 }, (_, i) => {
    const when = i === 0 ? '2024-01-05' : [3, 9000, 33000, 33001, 39000, 39998, 39999].includes(i) ? `bad${i}` : '';
    return `L${i},${i % 7},${when}`;
  });
  const csv = `id,grade,when\n${rows.join('\n')}\n`;
  const steps = [
    { op: 'parseDates', column: 'when', format: 'YYYY-MM-DD' },
    { op: 'fillDown', column: 'when' },
    { op: 'dropRows', column: 'grade', equals: '6' },
  ];
  const { imported } = JSON.parse(await k.importFile('many.csv', { name: 'Many', keyColumns: ['id'], steps }, csv));
  const kept = 40000 - Math.floor(40000 / 7);
  assert.equal(imported.rowsImported, kept);
  assert.deepEqual(imported.stepReport, [
    { op: 'parseDates', column: 'when', changed: 0, unmatched: 7,
      examples: ['row 5: bad3', 'row 9002: bad9000', 'row 33002: bad33000', 'row 33003: bad33001', 'row 39002: bad39000'] },
    { op: 'fillDown', column: 'when', changed: 39992, unmatched: 0, examples: [] },
    { op: 'dropRows', column: 'grade', changed: 40000 - kept, unmatched: 0, examples: [] },
  ]);
  const page = await k.call('context.rowsPage', { sourceId: imported.source.id, limit: 3, offset: 32999 - Math.floor(32999 / 7) });
  assert.deepEqual(page.rows.map((r) => [r.keyValue, r.data.when]), [['L32999', 'bad9000'], ['L33000', 'bad33000'], ['L33001', 'bad33001']]);
  assert.equal(k.sql('SELECT COUNT(*) FROM v_many WHERE "when" IS NULL'), '0');
});
