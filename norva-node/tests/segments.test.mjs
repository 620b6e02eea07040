// Segment detection driven one call at a time through callJson, on real notebooks:
// processing.prepareSegmentDetection sorts the staged files into whole-file segments and page
// chunks for the model, and processing.finalizeSegmentDetection sews the model's chunk results
// into stored segments.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openNotebook as openFixture } from './notebook_fixture.mjs';
import { textPdf } from './pdf.mjs';

// A tiny JPEG header is all a staged image needs here: nothing decodes it.
const JPEG = Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0, 16, 0x4a, 0x46, 0x49, 0x46, 0, 1, 0xff, 0xd9]);

async function openNotebook(t) {
  const { kit, call, notebookId, rows: sql, stage } = await openFixture(t, 'norva-segments-');
  const status = async () => (await call('notebooks.get', { notebookId })).status;
  const prepare = (request) => call('processing.prepareSegmentDetection', { notebookId, request });
  const finalize = (request) => call('processing.finalizeSegmentDetection', { notebookId, request });
  return { kit, call, notebookId, sql, stage, status, prepare, finalize };
}

const rejectsMatching = (promise, pattern) =>
  assert.rejects(promise, (e) => {
    assert.match(e.message, pattern);
    return true;
  });

const pagesOf = (segments) => segments.map((s) => [s.startPage, s.endPage, s.documentType]);

test('preparation: chunk jobs for a multi-page PDF, whole-file segments for the rest', async (t) => {
  const nb = await openNotebook(t);
  const ten = textPdf(10);
  const tenId = await nb.stage('statements.pdf', 'application/pdf', ten);
  const oneId = await nb.stage('license.pdf', 'application/pdf', textPdf(1));
  const jpegId = await nb.stage('photo.jpg', 'image/jpeg', JPEG);
  const jsonId = await nb.stage('DATA.JSON', 'application/octet-stream', Buffer.from('{}'));

  const plan = await nb.prepare({ model: 'm-1', chunkPages: 4, overlapPages: 1 });
  assert.deepEqual(Object.keys(plan), ['fileOrder', 'completedResults', 'chunkJobs']);
  assert.deepEqual(plan.fileOrder, [tenId, oneId, jpegId, jsonId]);
  assert.deepEqual(plan.chunkJobs.map((j) => [j.fileId, j.chunkIndex, j.totalChunks, j.totalFilePages, j.globalStartPage, j.globalEndPage]),
    [[tenId, 0, 3, 10, 0, 3], [tenId, 1, 3, 10, 3, 6], [tenId, 2, 3, 10, 6, 9]]);
  assert.deepEqual(Object.keys(plan.chunkJobs[0]), ['fileId', 'fileName', 'chunkIndex', 'totalChunks', 'totalFilePages',
    'globalStartPage', 'globalEndPage', 'fileSizeBytes', 'bufferBase64', 'pageTexts']);
  assert.equal(plan.chunkJobs[1].fileSizeBytes, ten.length);
  assert.deepEqual(plan.chunkJobs[1].pageTexts, []);
  const chunk = Buffer.from(plan.chunkJobs[1].bufferBase64, 'base64');
  assert.equal(chunk.subarray(0, 5).toString(), '%PDF-');
  assert.notDeepEqual(chunk, ten);

  const [one, jpeg, data] = plan.completedResults;
  assert.deepEqual(Object.keys(one), ['fileId', 'fileName', 'segments', 'telemetry']);
  assert.deepEqual(Object.keys(one.segments[0]), ['id', 'fileId', 'fileName', 'startPage', 'endPage', 'documentType',
    'additionalTypes', 'description', 'keywords', 'parties', 'confirmed']);
  assert.match(one.segments[0].id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.deepEqual({ ...one.segments[0], id: '' }, {
    id: '', fileId: oneId, fileName: 'license.pdf', startPage: 0, endPage: 0, documentType: 'document',
    additionalTypes: [], description: 'license.pdf', keywords: [], parties: [], confirmed: true,
  });
  assert.deepEqual(Object.keys(one.telemetry), ['totalDurationMs', 'chunkCount', 'chunkDurationsMs', 'totalInputTokens',
    'totalOutputTokens', 'fileSizeBytes', 'pageCount', 'model', 'skippedReason']);
  assert.equal(one.telemetry.skippedReason, 'single-page');
  assert.deepEqual([jpeg.segments[0].documentType, jpeg.segments[0].endPage, jpeg.telemetry.skippedReason],
    ['image', 0, 'non-pdf']);
  assert.deepEqual({ ...data.telemetry }, {
    totalDurationMs: 0, chunkCount: 0, chunkDurationsMs: [], totalInputTokens: 0, totalOutputTokens: 0,
    fileSizeBytes: 2, pageCount: 1, model: 'm-1', skippedReason: 'structured-data',
  });
  assert.deepEqual(data.segments, []);
  assert.deepEqual(nb.sql(`SELECT COUNT(*) AS n FROM artifacts WHERE parent_id = '${jsonId}'`), [{ n: 0 }]);
  assert.equal(await nb.status(), 'analyzing');

  // A chunk as large as the file carries the file itself; the files prepared before now report
  // their stored segments without statistics.
  const again = await nb.prepare({ model: 'm-1', chunkPages: 12, overlapPages: 1 });
  assert.equal(again.chunkJobs.length, 1);
  assert.deepEqual([again.chunkJobs[0].globalStartPage, again.chunkJobs[0].globalEndPage], [0, 9]);
  assert.deepEqual(Buffer.from(again.chunkJobs[0].bufferBase64, 'base64'), ten);
  assert.deepEqual(again.completedResults[0], { fileId: oneId, fileName: 'license.pdf', segments: one.segments });
});

test('preparation: a bad chunk configuration fails the PDF alone; no staged files fails the call', async (t) => {
  const nb = await openNotebook(t);
  await rejectsMatching(nb.prepare({ model: 'm', chunkPages: 4, overlapPages: 1 }),
    /^processing error: No files staged for analysis$/);
  assert.equal(await nb.status(), 'staging');

  const threeId = await nb.stage('three.pdf', 'application/pdf', textPdf(3));
  const oneId = await nb.stage('one.pdf', 'application/pdf', textPdf(1));
  const plan = await nb.prepare({ model: 'm', chunkPages: 2, overlapPages: 2 });
  assert.deepEqual(plan.failedFiles, [{
    fileId: threeId, fileName: 'three.pdf',
    error: 'invalid chunk config: overlap_pages must be smaller than chunk_pages',
  }]);
  assert.deepEqual(plan.completedResults.map((r) => r.fileId), [oneId]);
  assert.deepEqual(plan.chunkJobs, []);
  assert.equal(await nb.status(), 'analyzed');
});

test('preparation that ends on a store failure puts the notebook status back', async (t) => {
  const nb = await openNotebook(t);
  const id = await nb.stage('three.pdf', 'application/pdf', textPdf(3));
  // A file profile that does not read ends the call after the status moved to "analyzing".
  nb.sql(`INSERT INTO artifacts (id, notebook_id, provenance, type, mime_type, parent_id, created_at)
          VALUES ('${id}:profile', '${nb.notebookId}', 'derived', 'file-profile', 'application/json', '${id}', 't');
          INSERT INTO artifact_store VALUES ('${id}:profile', CAST('not json' AS BLOB));`);
  await rejectsMatching(nb.prepare({ model: 'm', chunkPages: 2, overlapPages: 1 }),
    /^processing error: processing JSON error: /);
  assert.equal(await nb.status(), 'staging');
});

test('bad parameters fail before any work with the reader\'s message', async (t) => {
  const nb = await openNotebook(t);
  await rejectsMatching(nb.prepare({ chunkPages: 4, overlapPages: 1 }), /^missing field `model`/);
  await rejectsMatching(nb.finalize({ model: 'm', files: [7] }), /struct SegmentDetectionFinalizeFile/);
  assert.equal(await nb.status(), 'staging');
});

// A chunk result over [start, end] with the given segments: [start, end, type, padded?].
const chunk = (start, end, segments, { durationMs = 10, inputTokens = 100, outputTokens = 20 } = {}) => ({
  globalStartPage: start, globalEndPage: end, durationMs, usage: { inputTokens, outputTokens },
  segments: segments.map(([s, e, type, padded = false]) => ({ startPage: s, endPage: e, documentType: type, padded })),
});

test('finalisation sews chunks together at their seams', async (t) => {
  const nb = await openNotebook(t);
  const fileId = await nb.stage('statements.pdf', 'application/pdf', textPdf(10));
  const cases = [
    ['continuity joins one document across the seam', 'continuity',
      [chunk(0, 3, [[0, 3, 'A']]), chunk(3, 6, [[3, 6, 'A']])], [[0, 6, 'A']]],
    ['label equality joins equal types only', 'label-equality',
      [chunk(0, 3, [[0, 1, 'B'], [2, 3, 'A']]), chunk(3, 6, [[3, 4, 'A'], [5, 6, 'C']])],
      [[0, 1, 'B'], [2, 4, 'A'], [5, 6, 'C']]],
    ['label equality keeps different types apart', 'label-equality',
      [chunk(0, 3, [[0, 3, 'A']]), chunk(3, 6, [[3, 6, 'B']])], [[0, 3, 'A'], [4, 6, 'B']]],
    ['a padded placeholder is cut back to the next document', undefined,
      [chunk(0, 6, [[0, 3, 'A'], [4, 6, 'document', true]]), chunk(5, 9, [[5, 9, 'B']])],
      [[0, 3, 'A'], [4, 4, 'document'], [5, 9, 'B']]],
    ['a padded placeholder the next document covers disappears', undefined,
      [chunk(0, 6, [[0, 3, 'A'], [4, 6, 'document', true]]), chunk(4, 9, [[4, 9, 'B']])],
      [[0, 3, 'A'], [4, 9, 'B']]],
    ['a segment inside covered pages is dropped', 'label-equality',
      [chunk(0, 5, [[0, 5, 'A']]), chunk(3, 8, [[3, 4, 'B'], [5, 8, 'C']])], [[0, 5, 'A'], [6, 8, 'C']]],
  ];
  for (const [name, seamMerge, chunks, expected] of cases) {
    const [result] = await nb.finalize({ model: 'm', seamMerge, files: [{
      fileId, fileName: 'statements.pdf', totalFilePages: 10, fileSizeBytes: 5, totalDurationMs: 9, chunks,
    }] });
    assert.deepEqual(pagesOf(result.segments), expected, name);
    assert.ok(result.segments.every((s) => s.confirmed === false && s.fileId === fileId), name);
  }
});

// A chunk's usage is its two token counts; a segment's type and content profile are text or null,
// and a type left out is no type: two such segments meet as equal labels, and none equals
// "document".
test('finalisation: a chunk\'s usage holds two counts; a segment\'s type and profile may be null', async (t) => {
  const nb = await openNotebook(t);
  const fileId = await nb.stage('statements.pdf', 'application/pdf', textPdf(10));
  const file = (chunks) => ({ fileId, fileName: 'statements.pdf', totalFilePages: 10, fileSizeBytes: 5,
    totalDurationMs: 9, chunks });
  const seams = [
    [[chunk(0, 3, [[0, 3, undefined]]), chunk(3, 6, [[3, 6, undefined]])], [[0, 6, undefined]]],
    [[chunk(0, 3, [[0, 3, undefined]]), chunk(3, 6, [[3, 6, 'document']])], [[0, 3, undefined], [4, 6, 'document']]],
  ];
  for (const [chunks, expected] of seams) {
    const [result] = await nb.finalize({ model: 'm', seamMerge: 'label-equality', files: [file(chunks)] });
    assert.deepEqual(pagesOf(result.segments), expected, JSON.stringify(chunks));
  }

  const text = (chunkText) => JSON.stringify({ notebookId: nb.notebookId, request: { model: 'm',
    files: [file(['CHUNK'])] } }).replace('"CHUNK"', chunkText);
  const past = (params, part) => params.indexOf(part) + part.length;
  const cases = [
    ['[0,9,1,[10,5,"m"]]', (p) => `trailing characters at line 1 column ${past(p, '[10,5,"')}`],
    ['[0,9,1,[10]]', (p) => `invalid length 1, expected struct SegmentDetectionUsage with 2 elements at line 1 column ${past(p, '[10]')}`],
    ['[0,9,1,[10,5],[[1,2,"Stub",null,["pay stub"]]]]',
      { startPage: 1, endPage: 2, printedTitle: 'Stub', additionalTypes: ['pay stub'] }],
    ['[0,9,1,[10,5],[{"startPage":1,"endPage":2,"documentType":null,"contentProfile":null}]]',
      { startPage: 1, endPage: 2, additionalTypes: [] }],
    ['[0,9,1,[10,5],[{"startPage":1,"endPage":2,"documentType":"Pay stub","contentProfile":"tabular"}]]',
      { startPage: 1, endPage: 2, documentType: 'Pay stub', additionalTypes: [], contentProfile: 'tabular' }],
  ];
  for (const [chunkText, expected] of cases) {
    const params = text(chunkText);
    if (typeof expected === 'function') {
      await assert.rejects(nb.kit.callJson('processing.finalizeSegmentDetection', params), { message: expected(params) });
      continue;
    }
    const [result] = JSON.parse(await nb.kit.callJson('processing.finalizeSegmentDetection', params));
    const { startPage, endPage, printedTitle, documentType, additionalTypes, contentProfile } = result.segments[0];
    assert.deepEqual(JSON.parse(JSON.stringify({ startPage, endPage, printedTitle, documentType, additionalTypes,
      contentProfile })), expected, chunkText);
    assert.deepEqual(result.usage, { inputTokens: 10, outputTokens: 5, model: 'm' });
  }

  // The file's token totals stop at the largest 32-bit count instead of wrapping past it.
  const [big] = await nb.finalize({ model: 'm', files: [file([
    chunk(0, 4, [[0, 4, 'A']], { inputTokens: 4294967295, outputTokens: 4294967290 }),
    chunk(5, 9, [[5, 9, 'B']], { inputTokens: 1, outputTokens: 5 }),
  ])] });
  assert.deepEqual(big.usage, { inputTokens: 4294967295, outputTokens: 4294967295, model: 'm' });
  assert.deepEqual([big.telemetry.totalInputTokens, big.telemetry.totalOutputTokens], [4294967295, 4294967295]);
});

test('finalisation reads chunks in page order and replaces what the file had stored', async (t) => {
  const nb = await openNotebook(t);
  const fileId = await nb.stage('statements.pdf', 'application/pdf', textPdf(7));
  await nb.prepare({ model: 'm', chunkPages: 4, overlapPages: 1 });
  const chunks = [
    chunk(3, 6, [[3, 4, 'A'], [5, 6, 'C']], { durationMs: 30, inputTokens: 7, outputTokens: 2 }),
    chunk(0, 3, [[0, 1, 'B'], [2, 3, 'A']], { durationMs: 10, inputTokens: 5, outputTokens: 1 }),
  ];
  const file = { fileId, fileName: 'statements.pdf', totalFilePages: 7, fileSizeBytes: 5, totalDurationMs: 99, chunks };
  const [result] = await nb.finalize({ model: 'm-2', seamMerge: 'label-equality', files: [file] });
  assert.deepEqual(Object.keys(result), ['fileId', 'fileName', 'segments', 'usage', 'telemetry']);
  assert.deepEqual(pagesOf(result.segments), [[0, 1, 'B'], [2, 4, 'A'], [5, 6, 'C']]);
  assert.deepEqual(result.usage, { inputTokens: 12, outputTokens: 3, model: 'm-2' });
  assert.deepEqual(result.telemetry, {
    totalDurationMs: 99, chunkCount: 2, chunkDurationsMs: [10, 30], totalInputTokens: 12, totalOutputTokens: 3,
    fileSizeBytes: 5, pageCount: 7, model: 'm-2',
  });
  assert.equal(await nb.status(), 'analyzed');

  // Finalising the file again replaces its segments instead of storing new ones beside them.
  const [second] = await nb.finalize({ model: 'm-2', files: [{ ...file, chunks: [chunk(0, 6, [[0, 6, 'D']])] }] });
  const plan = await nb.prepare({ model: 'm', chunkPages: 4, overlapPages: 1 });
  assert.deepEqual(plan.completedResults, [{ fileId, fileName: 'statements.pdf', segments: second.segments }]);
  assert.deepEqual(nb.sql(`SELECT COUNT(*) AS n FROM artifacts WHERE type = 'staged-segment'`), [{ n: 1 }]);
});

test('finalisation: a failed file, an unknown file and an empty request', async (t) => {
  const nb = await openNotebook(t);
  const fileId = await nb.stage('statements.pdf', 'application/pdf', textPdf(4));
  const results = await nb.finalize({ model: 'm', files: [
    { fileId, fileName: 'statements.pdf', totalFilePages: 4, fileSizeBytes: 50, totalDurationMs: 7, failed: true,
      chunks: [chunk(0, 2, [[0, 2, 'A']]), chunk(2, 3, [[2, 3, 'A']])] },
    { fileId: 'gone', fileName: 'gone.png', totalFilePages: 0, fileSizeBytes: 1, totalDurationMs: 2,
      chunks: [chunk(0, 0, [])] },
  ] });
  const [failed, unknown] = results;
  assert.deepEqual(Object.keys(failed), ['fileId', 'fileName', 'segments', 'telemetry']);
  assert.deepEqual(pagesOf(failed.segments), [[0, 3, 'document']]);
  assert.equal(failed.segments[0].confirmed, false);
  assert.deepEqual(failed.telemetry, {
    totalDurationMs: 7, chunkCount: 0, chunkDurationsMs: [], totalInputTokens: 0, totalOutputTokens: 0,
    fileSizeBytes: 50, pageCount: 4, model: 'm',
  });
  // An id that is not staged still gets a whole-file segment, of kind "document"; its chunk
  // statistics stay.
  assert.deepEqual(pagesOf(unknown.segments), [[0, 0, 'document']]);
  assert.deepEqual(unknown.usage, { inputTokens: 100, outputTokens: 20, model: 'm' });
  assert.equal(unknown.telemetry.chunkCount, 1);

  nb.sql(`UPDATE notebook_meta SET status = 'analyzing'`);
  assert.deepEqual(await nb.finalize({ model: 'm', files: [] }), []);
  assert.equal(await nb.status(), 'analyzed');
});
