// The context family through callJson on a real workspace: sources and rows with their reply
// member orders, key values and data, paging and search, the role rule, history with undo and
// redo, reference files, and the frame (unknown names, parameters before the store, a kit
// without a context store).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openBareKit } from './addon.mjs';
import { openContextKit, ROW_KEYS, SOURCE_KEYS, TIME, UUID } from './context_fixture.mjs';

const input = (name, extra = {}) => ({
  name, type: 'csv', fileName: `${name}.csv`, keyColumns: ['a'], columnNames: ['a', 'b'], ...extra,
});

test('sources: create, read, list, update and delete, with the role rule and the unique name', async (t) => {
  const { kit, call, close } = await openContextKit();
  t.after(close);
  const created = await call('context.createSource', { input: input('Rates', { role: 'rates' }) });
  assert.deepEqual(Object.keys(created), SOURCE_KEYS);
  assert.match(created.id, UUID);
  assert.match(created.importedAt, TIME);
  assert.equal(created.updatedAt, created.importedAt);
  assert.deepEqual({ ...created, id: 0, importedAt: 0, updatedAt: 0 }, {
    id: 0, name: 'Rates', description: '', type: 'csv', fileName: 'Rates.csv', keyColumns: ['a'],
    columnNames: ['a', 'b'], columnMap: {}, rowCount: 0, fileHash: null, role: 'rates',
    sheetName: null, headerRow: null, importSteps: [], importedAt: 0, updatedAt: 0,
  });
  assert.deepEqual(await call('context.getSource', { id: created.id }), created);
  assert.deepEqual(await call('context.getSourceByName', { name: 'Rates' }), created);
  assert.equal(await call('context.getSourceByName', { name: 'rates' }), null);

  // The role is checked trimmed, and stored as given; a blank role is not checked.
  await assert.rejects(call('context.createSource', { input: input('Other', { role: ' rates ' }) }), {
    message: 'context store error: the role "rates" is already held by the source "Rates" \u2014 ' +
      'replace that source to refresh its data, or clear its role first',
  });
  await assert.rejects(call('context.createSource', { input: input('Rates') }), {
    message: 'context store error: storage error: UNIQUE constraint failed: context_sources.name',
  });
  const other = await call('context.createSource', {
    input: input('Branches', { role: '  ', columnMap: { b: 'B' }, description: 'list', headerRow: 2 }),
  });
  assert.deepEqual([other.role, other.columnMap, other.description, other.headerRow], ['  ', { b: 'B' }, 'list', 2]);
  assert.deepEqual((await call('context.listSources', 'not json')).map((s) => s.name), ['Branches', 'Rates']);

  // Its own role passes; another's fails; blank clears.
  const same = await call('context.updateSource', { id: created.id, update: { role: 'rates', name: 'Rate Grid' } });
  assert.deepEqual([same.role, same.name], ['rates', 'Rate Grid']);
  await assert.rejects(call('context.updateSource', { id: other.id, update: { role: 'rates' } }),
    { message: /^context store error: the role "rates" is already held by the source "Rate Grid"/ });
  const cleared = await call('context.updateSource', {
    id: created.id, update: { role: '   ', description: null, keyColumns: ['a', 'b'] },
  });
  assert.deepEqual([cleared.role, cleared.description, cleared.keyColumns], [null, '', ['a', 'b']]);
  assert.equal(await call('context.updateSource', { id: 'nope', update: { name: 'x' } }), null);

  assert.equal(await kit.callJson('context.deleteSource', JSON.stringify({ id: created.id })), 'null');
  assert.equal(await call('context.getSource', { id: created.id }), null);
  assert.equal(await kit.callJson('context.deleteSource', JSON.stringify({ id: created.id })), 'null');
});

test('rows: key values, data digits, paging, search, append, change and delete', async (t) => {
  const { kit, call, close } = await openContextKit();
  t.after(close);
  const rowsText = '[{"b":1.50,"a":"x"},{"a":null},[1,2],{"a":"x|y","c":"ACME corp"},' +
    '{"a":"\u00c4pfel","b":50},{"a":"abc","b":true}]';
  const outcomeText = await kit.callJson('context.createSourceWithRows',
    `{"input":${JSON.stringify(input('Rows', { keyColumns: ['a', 'b'] }))},"rows":${rowsText}}`);
  const outcome = JSON.parse(outcomeText);
  assert.deepEqual(Object.keys(outcome), ['source', 'rowsImported']);
  assert.equal(outcome.rowsImported, 6);
  assert.equal(outcome.source.rowCount, 6);
  const id = outcome.source.id;

  const rows = await call('context.listRowsForSource', { sourceId: id });
  assert.deepEqual(Object.keys(rows[0]), ROW_KEYS);
  assert.deepEqual(rows.map((r) => r.keyValue), ['x|1.50', '|', '|', 'x|y|', '\u00c4pfel|50', 'abc|true']);
  assert.ok(rows.every((r) => r.sourceId === id && UUID.test(r.id)));
  // The data reads back with its keys sorted and the number's digits kept.
  assert.match(await kit.callJson('context.getRow', JSON.stringify({ id: rows[0].id })),
    /"keyValue":"x\|1\.50","data":\{"a":"x","b":1\.50\}\}$/);
  assert.equal(await call('context.getRow', { id: 'nope' }), null);
  assert.deepEqual((await call('context.queryByKey', { sourceId: id, keyValue: '|' })).map((r) => r.id),
    [rows[1].id, rows[2].id]);

  const page = async (limit, offset) => {
    const p = await call('context.rowsPage', { sourceId: id, limit, offset });
    assert.deepEqual(Object.keys(p), ['rows', 'total']);
    assert.equal(p.total, 6);
    return p.rows.map((r) => rows.findIndex((x) => x.id === r.id));
  };
  assert.deepEqual(await page(2, 1), [1, 2]);
  assert.deepEqual(await page(10, -5), [0, 1, 2, 3, 4, 5]);
  assert.deepEqual(await page(0, 3), [3, 4, 5]);
  assert.deepEqual(await page(-1, 0), [0, 1, 2, 3, 4, 5]);

  const search = async (query, limit = 0, offset = 0) => {
    const p = await call('context.searchRows', { sourceId: id, query, limit, offset });
    return [p.total, p.rows.map((r) => rows.findIndex((x) => x.id === r.id))];
  };
  const cases = [
    ['acme', [1, [3]]], ['ACME', [1, [3]]], ['50', [2, [0, 4]]], ['50%', [2, [0, 4]]],
    ['a_c', [1, [5]]], ['\u00e4pfel', [1, [4]]], ['\u00c4PFEL', [1, [4]]], ['zzz', [0, []]],
  ];
  for (const [query, expected] of cases) assert.deepEqual(await search(query), expected, query);
  assert.deepEqual(await search('"a"', 2, 1), [5, [1, 3]]);

  // Appending uses the call's key columns; an unknown source answers 0.
  assert.equal(await call('context.importRows', { sourceId: id, rows: [{ a: 'n', b: 1 }], keyColumns: ['b'] }), 1);
  assert.equal(await call('context.importRows', { sourceId: 'nope', rows: [{ a: 1 }], keyColumns: [] }), 0);
  assert.equal(await call('context.rowCount', { sourceId: id }), 7);
  const last = (await call('context.listRowsForSource', { sourceId: id }))[6];
  assert.equal(last.keyValue, '1');

  const updated = await call('context.updateRow', { id: last.id, update: { keyValue: 'kept', data: { z: 1, y: 2.0 } } });
  assert.deepEqual(updated, { id: last.id, sourceId: id, keyValue: 'kept', data: { y: 2, z: 1 } });
  assert.equal(await call('context.updateRow', { id: 'nope', update: { keyValue: '', data: null } }), null);

  assert.equal(await kit.callJson('context.deleteRow', JSON.stringify({ id: last.id })), 'null');
  assert.equal(await kit.callJson('context.deleteRow', JSON.stringify({ id: last.id })), 'null');
  const after = await call('context.getSource', { id });
  assert.equal(after.rowCount, 6);
  assert.ok(after.updatedAt >= outcome.source.updatedAt);
  assert.equal(await call('context.deleteRowsForSource', { sourceId: id }), 6);
  assert.equal((await call('context.getSource', { id })).rowCount, 0);
  assert.equal(await call('context.deleteRowsForSource', { sourceId: 'nope' }), 0);
});

test('history: replacements keep three versions; undo and redo restore rows and fields', async (t) => {
  const { kit, call, close } = await openContextKit();
  t.after(close);
  const { source } = await call('context.createSourceWithRows', {
    input: input('Grid', { fileHash: 'h0', sheetName: 'S0', headerRow: 1, description: 'd' }),
    rows: [{ a: 'r1' }, { a: 'r2' }, { a: 'r3' }],
  });
  const id = source.id;
  const history = () => call('context.sourceHistory', { id });
  const before = await call('context.listRowsForSource', { sourceId: id });

  // An identical replacement writes nothing.
  const same = await call('context.replaceRows', { sourceId: id, rows: [{ a: 'r1' }, { a: 'r2' }, { a: 'r3' }], keyColumns: ['a'] });
  assert.equal(same, 3);
  assert.deepEqual(await history(), { undo: 0, redo: 0 });

  const replaced = await call('context.replaceSource', {
    id, input: { rows: [{ a: 'n1', b: 2 }], columnNames: ['a', 'b', 'c'], fileName: 'new.csv' },
  });
  assert.deepEqual([replaced.rowCount, replaced.fileName, replaced.fileHash, replaced.sheetName,
    replaced.headerRow, replaced.columnNames, replaced.description, replaced.keyColumns],
  [1, 'new.csv', null, null, null, ['a', 'b', 'c'], 'd', ['a']]);
  assert.deepEqual(await history(), { undo: 1, redo: 0 });

  const undone = await call('context.undoReplace', { id });
  assert.deepEqual({ ...undone, updatedAt: 0 }, { ...source, updatedAt: 0, description: 'd' });
  assert.deepEqual(await call('context.listRowsForSource', { sourceId: id }), before);
  assert.deepEqual(await history(), { undo: 0, redo: 1 });
  await assert.rejects(call('context.undoReplace', { id }), { message: 'context store error: there is nothing to undo' });
  const redone = await call('context.redoReplace', { id });
  assert.deepEqual([redone.fileName, redone.rowCount], ['new.csv', 1]);
  assert.deepEqual(await history(), { undo: 1, redo: 0 });
  await assert.rejects(call('context.redoReplace', { id }), { message: 'context store error: there is nothing to redo' });

  for (const n of [1, 2, 3, 4]) {
    await call('context.replaceRows', { sourceId: id, rows: [{ a: `v${n}` }], keyColumns: ['a'] });
  }
  assert.deepEqual(await history(), { undo: 3, redo: 0 });
  await call('context.undoReplace', { id });
  assert.deepEqual(await history(), { undo: 2, redo: 1 });
  await call('context.replaceRows', { sourceId: id, rows: [{ a: 'w' }], keyColumns: ['a'] });
  assert.deepEqual(await history(), { undo: 3, redo: 0 });

  // What keeps the history and what drops it.
  await call('context.updateSource', { id, update: { name: 'Grid 2', description: 'e', columnNames: ['a'] } });
  assert.deepEqual(await history(), { undo: 3, redo: 0 });
  // Each row id is read after the replacement, which gives the rows new ids.
  const drops = [
    ['context.updateSource', () => ({ id, update: { sheetName: 'S9' } })],
    ['context.importRows', () => ({ sourceId: id, rows: [{ a: 1 }], keyColumns: [] })],
    ['context.updateRow', (row) => ({ id: row.id, update: { keyValue: 'k', data: {} } })],
    ['context.deleteRow', (row) => ({ id: row.id })],
    ['context.deleteRowsForSource', () => ({ sourceId: id })],
  ];
  for (const [method, params] of drops) {
    await call('context.replaceRows', { sourceId: id, rows: [{ a: method }], keyColumns: ['a'] });
    assert.notDeepEqual(await history(), { undo: 0, redo: 0 });
    const [row] = await call('context.listRowsForSource', { sourceId: id });
    await call(method, params(row));
    assert.deepEqual(await history(), { undo: 0, redo: 0 }, method);
  }
  assert.equal(await kit.callJson('context.sourceHistory', '{"id":"nope"}'), '{"undo":0,"redo":0}');
  assert.equal(await call('context.undoReplace', { id: 'nope' }), null);
  assert.equal(await call('context.replaceSource', { id: 'nope', input: { rows: [], columnNames: [], fileName: 'x' } }), null);
  assert.equal(await call('context.replaceRows', { sourceId: 'nope', rows: [], keyColumns: [] }), 0);
});

test('reference files: importBlob and readBlob, re-import, undo and the refusals', async (t) => {
  const { kit, call, close } = await openContextKit();
  t.after(close);
  const first = await call('context.importBlob', {
    name: 'Policy', fileName: 'policy.txt', contentBase64: Buffer.from('first').toString('base64'),
    contentType: 'text/plain', description: 'v1',
  });
  assert.deepEqual({ ...first, id: 0, importedAt: 0, updatedAt: 0 }, {
    id: 0, name: 'Policy', description: 'v1', type: 'blob', fileName: 'policy.txt', keyColumns: [],
    columnNames: [], columnMap: {}, rowCount: 0,
    fileHash: 'a7937b64b8caa58f03721bb6bacf5c78cb235febe0e70b1b84cd99541461a08e', role: null,
    sheetName: null, headerRow: null, importSteps: [], importedAt: 0, updatedAt: 0,
  });
  const blob = await kit.callJson('context.readBlob', JSON.stringify({ id: first.id }));
  assert.equal(blob, `{"contentBase64":"Zmlyc3Q=","contentType":"text/plain","size":5}`);

  const second = await call('context.importBlob', {
    name: 'Policy', fileName: 'policy2.txt', contentBase64: Buffer.from('second!').toString('base64'), description: null,
  });
  assert.deepEqual([second.id, second.description, second.fileName], [first.id, '', 'policy2.txt']);
  assert.deepEqual(await call('context.readBlob', { id: first.id }), { contentBase64: 'c2Vjb25kIQ==', contentType: null, size: 7 });
  assert.deepEqual(await call('context.sourceHistory', { id: first.id }), { undo: 1, redo: 0 });
  await call('context.undoReplace', { id: first.id });
  assert.deepEqual(await call('context.readBlob', { id: first.id }), { contentBase64: 'Zmlyc3Q=', contentType: 'text/plain', size: 5 });
  assert.equal((await call('context.listSources')).length, 1);

  const one = await call('context.importBlob', { name: 'One', fileName: 'b', contentBase64: 'AA==' });
  assert.deepEqual(await call('context.readBlob', { id: one.id }), { contentBase64: 'AA==', contentType: null, size: 1 });

  const table = await call('context.createSource', { input: input('Table') });
  assert.equal(await call('context.readBlob', { id: table.id }), null);
  assert.equal(await call('context.readBlob', { id: 'nope' }), null);
  await assert.rejects(call('context.importBlob', { name: 'Table', fileName: 'x', contentBase64: 'AA==' }), {
    message: 'context store error: "Table" is a table source; a reference file can\'t replace it \u2014 ' +
      'import it under a different name',
  });
  assert.deepEqual(await call('context.getSource', { id: table.id }), table);
  for (const bad of ['abc', 'YW Jj', 'YQ=', 'YR==']) {
    await assert.rejects(call('context.importBlob', { name: 'Bad', fileName: 'x', contentBase64: bad }),
      { message: /^invalid base64 content: / }, bad);
  }
  assert.equal(await call('context.getSourceByName', { name: 'Bad' }), null);
  await assert.rejects(call('context.replaceSource', { id: first.id, input: { rows: [], columnNames: [], fileName: 'x' } }), {
    message: 'context store error: a reference file is replaced by re-importing it, not by a refresh',
  });
  await assert.rejects(call('context.replaceRows', { sourceId: first.id, rows: [], keyColumns: [] }), {
    message: 'context store error: a reference file is replaced by re-importing it, not by replacing rows',
  });
});

test('the frame: unknown names, parameters before the store, a kit without a context store', async (t) => {
  const { kit, close } = await openContextKit();
  t.after(close);
  for (const method of ['context.getrow', 'context.importFile', 'context.previewFile', 'context.refreshFromFile']) {
    await assert.rejects(kit.callJson(method, '{"id":"x"}'), { message: `unknown norva-sdk method: ${method}` });
  }
  await assert.rejects(kit.callJson('context.rowsPage', '{"sourceId":"s","limit":10}'), { message: /^missing field `offset`/ });
  for (const limit of ['2.5', '"10"', '9223372036854775808']) {
    await assert.rejects(kit.callJson('context.rowsPage', `{"sourceId":"s","limit":${limit},"offset":0}`), limit);
  }
  assert.equal(await kit.callJson('context.rowsPage', '{"sourceId":"s","limit":-1,"offset":0,"notebookId":"n"}'),
    '{"rows":[],"total":0}');
  await assert.rejects(kit.callJson('context.createSource',
    `{"input":${JSON.stringify({ ...input('N'), description: null })}}`), { message: /^invalid type: null/ });

  const bare = await openBareKit();
  t.after(bare.close);
  await assert.rejects(bare.kit.callJson('context.getRow', '{}'), { message: /^missing field `id`/ });
  await assert.rejects(bare.kit.callJson('context.getRow', '{"id":"x"}'), { message: 'context store is disabled' });
  await assert.rejects(bare.kit.callJson('context.listSources', '{}'), { message: 'context store is disabled' });
  await assert.rejects(bare.kit.callJson('context.importBlob', '{"name":"n","fileName":"f","contentBase64":"a"}'),
    { message: /^invalid base64 content: / });
});
