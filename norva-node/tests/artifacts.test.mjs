// The `artifacts` and `documents` families on real notebooks, through callJson, callBytesJson
// and callJsonWithBytes. Stored rows are read back with the sqlite3 command-line program.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openNotebook as openFixture } from './notebook_fixture.mjs';

async function openNotebook(t) {
  const { kit, raw, call, notebookId, rows } = await openFixture(t, 'norva-artifacts-');
  const save = (input, extra = {}) => call('artifacts.save', { notebookId, input, ...extra });
  return { kit, raw, call, notebookId, save, rows };
}

const rejectsWith = (promise, message) =>
  assert.rejects(promise, (e) => {
    assert.equal(e.message, message);
    return true;
  });

test('artifacts.save stores refs, typed raw refs and content, and refuses a known id', async (t) => {
  const n = await openNotebook(t);
  const saved = await n.save({ id: 'a', provenance: 'derived', type: 'note', mimeType: 'text/plain',
    inputs: ['src'], createdAt: '2026-01-01T00:00:00.000Z',
    refs: [{ refKey: 'tag', refValue: 'one', refType: 'string' }, { refKey: 'size', refValue: '2', refType: 'int' },
      { refKey: 'tag', refValue: 'two', refType: 'string' }] }, { contentBase64: Buffer.from('hello').toString('base64') });
  assert.deepEqual(saved, { id: 'a', notebookId: n.notebookId, provenance: 'derived', type: 'note',
    mimeType: 'text/plain', schemaId: null, parentId: null, inputs: ['src'], createdAt: '2026-01-01T00:00:00.000Z' });
  assert.deepEqual(n.rows("SELECT ref_key, ref_value, ref_type FROM artifact_refs WHERE artifact_id = 'a' ORDER BY id"), [
    { ref_key: 'tag', ref_value: 'one', ref_type: 'string' }, { ref_key: 'size', ref_value: '2', ref_type: 'int' },
    { ref_key: 'tag', ref_value: 'two', ref_type: 'string' }]);
  // Reference maps: keys in byte order, values in insertion order.
  assert.equal(await n.raw('artifacts.refs', { notebookId: n.notebookId, artifactId: 'a' }),
    '{"size":["2"],"tag":["one","two"]}');

  await n.save({ id: 'raw', provenance: 'system', type: 'note', mimeType: 'application/json',
    refs: [{ refKey: 'ignored', refValue: 'x', refType: 'string' }],
    rawRefs: [{ refKey: 'flag', value: true }, { refKey: 'ratio', value: 2.5 }, { refKey: 'count', value: 3 },
      { refKey: 'meta', value: { b: 1, a: [1, 2] } }, { refKey: 'none', value: null }] });
  assert.deepEqual(n.rows("SELECT ref_key, ref_value, ref_type FROM artifact_refs WHERE artifact_id = 'raw' ORDER BY id"), [
    { ref_key: 'flag', ref_value: '1', ref_type: 'bool' }, { ref_key: 'ratio', ref_value: '2.5', ref_type: 'float' },
    { ref_key: 'count', ref_value: '3', ref_type: 'int' }, { ref_key: 'meta', ref_value: '{"a":[1,2],"b":1}', ref_type: 'json' }]);

  // An existing id: a store error, and nothing changes.
  await assert.rejects(n.save({ id: 'a', provenance: 'source', type: 'other', mimeType: 'text/plain', content: [1] }),
    /^Error: notebook store error: storage error: UNIQUE constraint failed: artifacts\.id/);
  assert.equal(await n.call('artifacts.text', { notebookId: n.notebookId, artifactId: 'a' }), 'hello');
  assert.equal((await n.call('artifacts.get', { notebookId: n.notebookId, artifactId: 'a' })).type, 'note');

  // Malformed Base64 fails before any notebook is opened (this one does not exist).
  await rejectsWith(n.raw('artifacts.save', { notebookId: 'no-such-notebook', contentBase64: 'not base64!',
    input: { provenance: 'source', type: 't', mimeType: 'm' } }),
  'artifacts.save: base64 decode failed: Invalid symbol 32, offset 3.');
  // Both content and contentBase64: the decoded bytes win.
  await n.save({ id: 'both', provenance: 'source', type: 't', mimeType: 'm', content: [1, 2] }, { contentBase64: 'YWJj' });
  assert.equal(await n.raw('artifacts.bytes', { notebookId: n.notebookId, artifactId: 'both' }), '[97,98,99]');
});

test('get, list and query answer in creation order with filters and paging; delete takes the subtree', async (t) => {
  const n = await openNotebook(t);
  const at = (d) => `2026-01-0${d}T00:00:00.000Z`;
  await n.save({ id: 'c', provenance: 'derived', type: 'odd', mimeType: 'm', createdAt: at(3), parentId: 'a' });
  await n.save({ id: 'a', provenance: 'source', type: 'odd', mimeType: 'm', createdAt: at(1) });
  await n.save({ id: 'b', provenance: 'derived', type: 'even', mimeType: 'm', createdAt: at(2),
    refs: [{ refKey: 'run_id', refValue: 'r1', refType: 'string' }] });
  await n.save({ id: 'd', provenance: 'derived', type: 'even', mimeType: 'm', createdAt: at(4), parentId: 'c' });
  const ids = async (query) => (await n.call('artifacts.query', { notebookId: n.notebookId, query })).map((a) => a.id);
  assert.deepEqual((await n.call('artifacts.list', { notebookId: n.notebookId })).map((a) => a.id), ['a', 'b', 'c', 'd']);
  assert.deepEqual(await ids({}), ['a', 'b', 'c', 'd']);
  assert.deepEqual(await ids({ provenance: 'derived', type: 'even' }), ['b', 'd']);
  assert.deepEqual(await ids({ parentId: 'a' }), ['c']);
  assert.deepEqual(await ids({ runId: 'r1' }), ['b']);
  assert.deepEqual(await ids({ page: { offset: 2, limit: 1 } }), ['c']);
  assert.deepEqual(await ids({ page: { offset: 9 } }), []);
  assert.deepEqual(await ids({ notebookId: 'another' }), []);
  assert.equal(await n.raw('artifacts.get', { notebookId: n.notebookId, artifactId: 'zzz' }), 'null');

  assert.equal(await n.raw('artifacts.delete', { notebookId: n.notebookId, artifactId: 'a' }), 'null');
  assert.deepEqual(await ids({}), ['b']);
  assert.equal(await n.raw('artifacts.allRefs', { notebookId: n.notebookId }), '{"b":{"run_id":["r1"]}}');
});

test('content comes as bytes, text, a byte array or null, and is replaced from a buffer', async (t) => {
  const n = await openNotebook(t);
  const id = { notebookId: n.notebookId, artifactId: 'x' };
  await n.save({ id: 'x', provenance: 'source', type: 't', mimeType: 'text/csv', content: [97, 98, 99] });
  await n.save({ id: 'empty', provenance: 'source', type: 't', mimeType: 'm' });
  const reply = await n.kit.callBytesJson('artifacts.bytes', JSON.stringify(id));
  assert.equal(reply.metaJson, '{}');
  assert.ok(Buffer.isBuffer(reply.bytes));
  assert.equal(reply.bytes.toString(), 'abc');
  assert.equal(await n.raw('artifacts.bytes', id), '[97,98,99]');
  assert.equal(await n.call('artifacts.text', id), 'abc');
  for (const method of ['artifacts.text', 'artifacts.bytes']) {
    assert.equal(await n.raw(method, { notebookId: n.notebookId, artifactId: 'empty' }), 'null');
  }
  assert.equal(await n.kit.callBytesJson('artifacts.bytes', JSON.stringify({ notebookId: n.notebookId, artifactId: 'empty' })), null);

  assert.equal(await n.kit.callJsonWithBytes('artifacts.updateContent', JSON.stringify(id), Buffer.from([0xff, 0])), 'null');
  assert.deepEqual([...(await n.kit.callBytesJson('artifacts.bytes', JSON.stringify(id))).bytes], [0xff, 0]);
  await rejectsWith(n.raw('artifacts.text', id), 'UTF-8 error: invalid utf-8 sequence of 1 bytes from index 0');
  assert.equal(await n.raw('artifacts.updateContent', { ...id, content: [104, 105] }), 'null');
  assert.equal(await n.call('artifacts.text', id), 'hi');
  // No content row: replacing stores nothing and succeeds.
  assert.equal(await n.kit.callJsonWithBytes('artifacts.updateContent',
    JSON.stringify({ notebookId: n.notebookId, artifactId: 'empty' }), Buffer.from('z')), 'null');
  assert.equal(await n.raw('artifacts.bytes', { notebookId: n.notebookId, artifactId: 'empty' }), 'null');
  await rejectsWith(n.kit.callJsonWithBytes('artifacts.updateContent', JSON.stringify({ notebookId: 'nowhere', artifactId: 'x' }), Buffer.from('z')),
    'notebook lifecycle error: notebook "nowhere" not found');
  for (const method of ['artifacts.save', 'stagedFiles.replaceContent', 'artifacts']) {
    await rejectsWith(n.kit.callJsonWithBytes(method, '{}', Buffer.from('z')), `unknown norva-sdk method: ${method}`);
  }
  for (const method of ['artifacts.get', 'featureNotebooks.catalog', 'featureNotebooks.list']) {
    await rejectsWith(n.kit.callBytesJson(method, '{}'), `unknown norva-sdk method: ${method}`);
  }
});

test('artifact addresses resolve inside their notebook on both routes', async (t) => {
  const n = await openNotebook(t);
  await n.save({ id: 'img', provenance: 'derived', type: 'image', mimeType: 'image/png', content: [137, 80] });
  await n.save({ id: 'bare', provenance: 'derived', type: 'image', mimeType: 'image/png' });
  const params = (url) => JSON.stringify({ notebookId: n.notebookId, url });
  const viaBytes = await n.kit.callBytesJson('artifacts.resolveUrl', params('ARTIFACT://img/?x#y'));
  assert.equal(viaBytes.metaJson, '{"mimeType":"image/png"}');
  assert.deepEqual([...viaBytes.bytes], [137, 80]);
  assert.equal(await n.kit.callJson('artifacts.resolveUrl', params('artifact://img')),
    '{"mimeType":"image/png","content":[137,80]}');
  for (const url of ['artifact://bare', 'artifact://missing']) {
    assert.equal(await n.kit.callJson('artifacts.resolveUrl', params(url)), 'null');
    assert.equal(await n.kit.callBytesJson('artifacts.resolveUrl', params(url)), null);
  }
  for (const [url, message] of [['artifact://a/../img', 'artifact:// URL is not a bare artifact id'],
    ['artifact://..', 'artifact:// URL is not a bare artifact id'],
    ['file:///etc/passwd', 'not an artifact:// URL'], ['artifact:///', 'artifact:// URL has no artifact id']]) {
    const expected = `notebook store error: invalid artifact URL: ${message}`;
    await rejectsWith(n.kit.callJson('artifacts.resolveUrl', params(url)), expected);
    await rejectsWith(n.kit.callBytesJson('artifacts.resolveUrl', params(url)), expected);
  }
});

test('reference writes: set, raw, append, raw append and values', async (t) => {
  const n = await openNotebook(t);
  const id = { notebookId: n.notebookId, artifactId: 'r' };
  await n.save({ id: 'r', provenance: 'authored', type: 't', mimeType: 'm' });
  const refs = () => n.call('artifacts.refs', id);
  await n.call('artifacts.setRefs', { ...id, refs: [{ refKey: 'k', refValue: 'v', refType: 'string' }] });
  await n.call('artifacts.appendRef', { ...id, refKey: 'k', refValue: 'w', refType: 'string' });
  await n.call('artifacts.appendRawRef', { ...id, refKey: 'n', value: 7 });
  assert.equal(await n.raw('artifacts.appendRawRef', { notebookId: 'nowhere', artifactId: 'r', refKey: 'x', value: null }), 'null');
  assert.deepEqual(await refs(), { k: ['v', 'w'], n: ['7'] });
  await n.call('artifacts.setRefValues', { ...id, input: { refKey: 'k', values: ['z', 'y'], refType: 'string' } });
  assert.deepEqual(await refs(), { k: ['z', 'y'], n: ['7'] });
  await n.call('artifacts.setRefValues', { ...id, input: { refKey: 'k', values: [], refType: 'string' } });
  await n.call('artifacts.setRawRefs', { ...id, refs: [{ refKey: 'only', value: null }] });
  assert.deepEqual(await refs(), {});
  await rejectsWith(n.raw('artifacts.setRefs', { ...id, refs: [{ refKey: 'k', refValue: 'v' }] }),
    'missing field `refType` at line 1 column 107');
  // A workbook preview: no content answers null, content that is no workbook the preview's text.
  assert.equal(await n.raw('artifacts.xlsxSheets', id), 'null');
  await n.save({ id: 'csv', provenance: 'source', type: 't', mimeType: 'text/csv', content: [97, 44, 98] });
  await rejectsWith(n.raw('artifacts.xlsxSheets', { ...id, artifactId: 'csv' }), 'the file is not an .xlsx workbook');
});

test('documents come from staged PDFs and their pages, filtered, sorted and paged', async (t) => {
  const n = await openNotebook(t);
  const ref = (refKey, refValue) => ({ refKey, refValue, refType: 'string' });
  await n.save({ id: 'd1:pdf', provenance: 'derived', type: 'staged-pdf', mimeType: 'application/pdf',
    parentId: 'file-1', createdAt: '2026-01-03T00:00:00.000Z', content: [37, 80, 68, 70],
    refs: [ref('name', 'Paystub.pdf'), ref('pageCount', '2'), ref('startPage', '0'), ref('endPage', '1'),
      ref('documentType', 'paystub'), ref('keywords', 'income'), ref('keywords', 'pay')] });
  await n.save({ id: 'd1', provenance: 'derived', type: 'document', mimeType: 'text/markdown',
    createdAt: '2026-01-05T00:00:00.000Z', content: [...Buffer.from('# Pay')], refs: [ref('model', 'ocr-1')] });
  await n.save({ id: 'd1:page:1', provenance: 'derived', type: 'document-page', mimeType: 'text/plain', parentId: 'd1' });
  await n.save({ id: 'd2:pdf', provenance: 'derived', type: 'staged-pdf', mimeType: 'application/pdf',
    createdAt: '2026-01-04T00:00:00.000Z', refs: [ref('pageCount', '-3')] });

  const listed = await n.call('documents.list', { notebookId: n.notebookId });
  assert.deepEqual(listed.map((d) => d.id), ['d2', 'd1']);
  assert.deepEqual(listed[1], {
    id: 'd1', fileId: 'file-1', fileName: 'Paystub.pdf', mimeType: 'application/pdf', pageCount: 2, startPage: 0,
    endPage: 1, model: 'ocr-1', pagesProcessed: 1, docSizeBytes: 5, pdfSizeBytes: 4, documentText: '# Pay',
    documentType: 'paystub', additionalTypes: [], keywords: ['income', 'pay'], category: '', parties: [],
    contentProfile: 'mixed', processedAt: '2026-01-05T00:00:00.000Z', processingStatus: null, processingError: null,
  });
  assert.equal(listed[0].pageCount, null);
  assert.equal(listed[0].model, 'quarn-text');
  const query = async (q) => (await n.call('documents.query', { notebookId: n.notebookId, query: q })).map((d) => d.id);
  assert.deepEqual(await query({ status: 'ready' }), ['d2', 'd1']);
  assert.deepEqual(await query({ status: 'pending' }), []);
  assert.deepEqual(await query({ fileIds: ['file-1'] }), ['d1']);
  assert.deepEqual(await query({ ids: ['d1', 'd9'] }), ['d1']);
  assert.deepEqual(await query({ page: { offset: 1, limit: 5 } }), ['d1']);
  assert.deepEqual(await query({ page: { offset: 2 } }), []);
  assert.equal((await n.call('documents.get', { notebookId: n.notebookId, documentId: 'd1' })).documentText, '# Pay');
  assert.equal(await n.raw('documents.get', { notebookId: n.notebookId, documentId: 'd9' }), 'null');

  // The suffix goes from every id longer than three characters: ":pdf" alone is the document ""
  // (not its own document artifact); a shorter id, or one without the suffix, stays whole.
  for (const [id, createdAt] of [[':pdf', '2026-01-06'], ['pdf', '2026-01-07'], ['x:pd', '2026-01-08']]) {
    await n.save({ id, provenance: 'derived', type: 'staged-pdf', mimeType: 'application/pdf', createdAt });
  }
  const bare = (await n.call('documents.list', { notebookId: n.notebookId })).slice(2);
  assert.deepEqual(bare.map((d) => [d.id, d.pagesProcessed, d.model, d.processedAt]), [
    ['', null, 'quarn-text', '2026-01-06'], ['pdf', 0, 'quarn-text', '2026-01-07'],
    ['x:pd', 0, 'quarn-text', '2026-01-08']]);
  assert.equal((await n.call('documents.get', { notebookId: n.notebookId, documentId: '' })).id, '');

  // A document text that is not UTF-8 fails the listing with the decoder's text.
  await n.kit.callJsonWithBytes('artifacts.updateContent', JSON.stringify({ notebookId: n.notebookId, artifactId: 'd1' }),
    Buffer.from([0x23, 0xe2, 0x82]));
  await rejectsWith(n.raw('documents.list', { notebookId: n.notebookId }),
    'UTF-8 error: incomplete utf-8 byte sequence from index 1');
  for (const method of ['documents.render']) {
    await rejectsWith(n.raw(method, {}), `unknown norva-sdk method: ${method}`);
  }
});
