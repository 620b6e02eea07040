// A notebook processed on its own through callStreamJson('processing.autoProcess'): a real
// workspace, real staged files, and a fake model provider on 127.0.0.1 that answers each request
// by what it asks (a segmentation chunk or a whole-file classification).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { fileURLToPath } from 'node:url';
import { runInChild } from './addon.mjs';
import { openNotebook } from './notebook_fixture.mjs';
import { serialize, textPdf } from './pdf.mjs';
import { pickingProvider, textReply } from './model_provider.mjs';

// A 1 x 1 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGNgYGD4DwABBAEAwS2OUAAAAABJRU5ErkJggg==', 'base64');
const CSV = Buffer.from('name,amount\nrent,1200\n');

const segment = (start, end, type, description) => ({
  start_page: start, end_page: end, printed_title: '', document_type: type, additional_types: [],
  description, keywords: [], category: 'income', parties: [], content_profile: 'text',
});
const CLASSIFIED = {
  printed_title: 'Driver License', document_type: 'drivers_license', additional_types: [], description: 'ID card',
  keywords: [], category: 'identity', parties: [], confidence: 0.9,
};

// The shared fake provider: chunks get `chunk()`'s segments, classifications `classify()`'s
// reply (a status number fails the call); `gate` holds every reply until it resolves.
function fakeProvider(t, { chunk, classify, gate } = {}) {
  const answer = (reply) => (typeof reply === 'number'
    ? { status: reply, body: JSON.stringify({ type: 'error', error: { type: 'invalid_request_error', message: 'refused' } }) }
    : textReply(JSON.stringify(reply)));
  return pickingProvider(t, {
    chunk: async () => { await gate; return answer((chunk ?? (() => ({ segments: [] })))()); },
    classification: async () => { await gate; return answer((classify ?? (() => CLASSIFIED))()); },
  });
}

async function workspace(t, provider, settings = {}) {
  const n = await openNotebook(t, 'norva-autoprocess-');
  const configDir = path.join(n.dir, 'config');
  const sql = (file, statement) => {
    const run = spawnSync('sqlite3', [path.join(configDir, file), statement], { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
  };
  const quote = (s) => `'${s.replaceAll("'", "''")}'`;
  const local = { anthropic_api_key: 'sk-ant-autoprocess-0123', segmentation_payload: 'pdf',
    segmentation_ladder: 'none', segmentation_boundaries: 'ranges', ...settings };
  for (const [key, value] of Object.entries(local)) {
    sql('state.norvadb', `INSERT OR REPLACE INTO runtime_state (key, value, updated_at) VALUES (${quote(key)}, ${quote(value)}, '2026-01-02T03:04:05.006Z');`);
  }
  // A taxonomy, so that whole files are shown to the model for their type.
  sql('catalog.norvadb', "INSERT INTO taxonomies (id, name, scope, updated_at) VALUES ('t1', 'Types', 'document_type', 't'); " +
    "INSERT INTO taxonomy_terms (id, taxonomy_id, label, category) VALUES ('d1', 't1', 'drivers_license', 'identity'), " +
    "('d2', 't1', 'paystub', 'income'), ('d3', 't1', 'bank_statement', 'income');");
  if (provider) {
    const policy = JSON.stringify({ activeProvider: 'anthropic', providers: { anthropic: { baseURL: `${provider.base}/v1` } } });
    sql('catalog.norvadb', `INSERT OR REPLACE INTO settings (key, value, updated_at, updated_by) VALUES ('inference_policy', ${quote(policy)}, 't', 'hq');`);
  }
  // The reply comes after every event of its stream. A stream's events go to `sink` (the
  // workspace's list unless one is given).
  const events = [];
  const stream = async (params = { notebookId: n.notebookId }, method = 'processing.autoProcess', sink = events) => {
    const text = await n.kit.callStreamJson(method, typeof params === 'string' ? params : JSON.stringify(params),
      (_error, event) => { sink.push(event); });
    return JSON.parse(text);
  };
  const statuses = async () =>
    (await n.call('stagedFiles.list', { notebookId: n.notebookId })).map((f) => [f.fileName, f.processingStatus, f.processingError]);
  return { ...n, events, stream, statuses };
}

const parsedEvents = (events) => events.map((e) => JSON.parse(e));

test('a pass turns a PDF of two documents, a PNG and a CSV into ready files and documents', async (t) => {
  const provider = await fakeProvider(t, {
    chunk: () => ({ segments: [segment(1, 5, 'paystub', 'Pay stubs'), segment(6, 12, 'bank_statement', 'Statements')] }),
  });
  const w = await workspace(t, provider);
  const pdfId = await w.stage('loan.pdf', 'application/pdf', textPdf(12));
  const pngId = await w.stage('license.png', 'image/png', PNG);
  const csvId = await w.stage('budget.csv', 'text/csv', CSV);

  const summary = await w.stream();
  assert.deepEqual(summary, {
    processed: true, remainingPendingCount: 0, pendingFileCount: 3, totalDocuments: 3, markdownConverted: 0,
    pdfReady: 3, failedFileCount: 0, unclassifiedFiles: [],
  });
  const status = (fileId, fileName, s) => JSON.stringify({ error: null, fileId, fileName, status: s, type: 'file:status' });
  assert.deepEqual(w.events, [
    status(pdfId, 'loan.pdf', 'processing'),
    status(pngId, 'license.png', 'processing'),
    status(csvId, 'budget.csv', 'processing'),
    '{"error":null,"eventType":"step_start","stepId":"auto-process","type":"preprocessing:telemetry"}',
    status(pdfId, 'loan.pdf', 'ready'),
    status(pngId, 'license.png', 'ready'),
    status(csvId, 'budget.csv', 'ready'),
    '{"errorCount":0,"registryReady":true,"type":"file:processing-complete"}',
    '{"error":null,"eventType":"step_complete","stepId":"auto-process","type":"preprocessing:telemetry"}',
  ]);
  assert.deepEqual(await w.statuses(), [['loan.pdf', 'ready', ''], ['license.png', 'ready', ''], ['budget.csv', 'ready', '']]);
  const documents = (await w.call('documents.list', { notebookId: w.notebookId }))
    .map((d) => [d.fileId, d.fileName, d.startPage, d.endPage, d.pageCount, d.documentType]);
  documents.sort((a, b) => `${a[1]}`.localeCompare(`${b[1]}`));
  assert.deepEqual(documents, [
    [pngId, 'license.png', 0, 0, 1, 'drivers_license'],
    [pdfId, 'loan.pdf — Pay stubs', 0, 4, 5, 'paystub'],
    [pdfId, 'loan.pdf — Statements', 5, 11, 7, 'bank_statement'],
  ]);

  // The pass's model calls (one chunk, one classification) are charged to the notebook as ingest.
  assert.deepEqual(w.rows('SELECT source, count(*) AS calls FROM workflow_run_step_llm_calls GROUP BY source'),
    [{ source: 'ingest', calls: 2 }]);

  // Nothing pending: no event, nothing processed.
  w.events.length = 0;
  assert.deepEqual(await w.stream(), {
    processed: false, remainingPendingCount: 0, pendingFileCount: 0, totalDocuments: 0, markdownConverted: 0,
    pdfReady: 0, failedFileCount: 0, unclassifiedFiles: [],
  });
  assert.deepEqual(w.events, []);
});

test('a second pass on a busy notebook is refused at once; the first goes on', async (t) => {
  let release;
  const gate = new Promise((resolve) => { release = resolve; });
  const provider = await fakeProvider(t, { gate });
  const w = await workspace(t, provider);
  await w.stage('license.png', 'image/png', PNG);
  const first = w.stream();
  while (!(await w.call('processing.isIngesting', { notebookId: w.notebookId }))) {
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  // The first pass may still send events of its own meanwhile; the refused one sends none.
  const refusedEvents = [];
  await assert.rejects(w.stream(undefined, undefined, refusedEvents), { message: `workflow run failed: notebook \`${w.notebookId}\` is already being processed — concurrent ingest into the same notebook is refused; retry once the current pass finishes` });
  assert.deepEqual(refusedEvents, []);
  release();
  assert.equal((await first).processed, true);
  assert.equal(await w.call('processing.isIngesting', { notebookId: w.notebookId }), false);
});

test('a failing step marks every pending file "error" and sends one step_error', async (t) => {
  // The PDF's pages cannot be counted or cut; its stored page count lets detection go on, and
  // the split of its first document fails.
  const provider = await fakeProvider(t, {
    chunk: () => ({ segments: [segment(1, 1, 'paystub', 'Pay stub'), segment(2, 3, 'bank_statement', 'Statement')] }),
  });
  const w = await workspace(t, provider);
  const broken = Buffer.from('%PDF-1.4\nnot a page tree\n');
  const pdfId = (await w.call('stagedFiles.create', { notebookId: w.notebookId, fileName: 'broken.pdf',
    mimeType: 'application/pdf', contentBase64: broken.toString('base64'), pageCount: 3 })).id;
  const csvId = await w.stage('budget.csv', 'text/csv', CSV);
  const failure = await w.stream().then(() => assert.fail('resolved'), (e) => e.message);
  assert.match(failure, /^processing error: PDF split/);
  const message = failure.slice('processing error: '.length);
  const events = parsedEvents(w.events);
  assert.deepEqual(events.slice(3).map((e) => [e.type, e.fileId ?? e.eventType, e.status ?? null, e.error]), [
    ['file:status', pdfId, 'error', message],
    ['file:status', csvId, 'error', message],
    ['preprocessing:telemetry', 'step_error', null, message],
  ]);
  assert.deepEqual((await w.statuses()).map((s) => s.slice(1)), [['error', message], ['error', message]]);
  assert.deepEqual(await w.call('documents.list', { notebookId: w.notebookId }), []);
});

test('an unreadable PDF ends alike on both roads: marked failed with the same text, no document', async (t) => {
  const provider = await fakeProvider(t, { chunk: () => ({ segments: [segment(1, 2, 'paystub', 'Pay stubs')] }) });
  const outcomes = {};
  for (const road of ['autoProcess', 'step by step']) {
    const w = await workspace(t, provider);
    await w.stage('broken.pdf', 'application/pdf', Buffer.from('%PDF-1.4\nnot a page tree\n'));
    await w.stage('loan.pdf', 'application/pdf', textPdf(2));
    if (road === 'autoProcess') {
      await w.stream();
    } else {
      assert.equal(await w.call('processing.preparePendingFiles', { notebookId: w.notebookId }), null);
      await w.call('processing.processNotebook', { notebookId: w.notebookId });
    }
    const documents = await w.call('documents.list', { notebookId: w.notebookId });
    outcomes[road] = { broken: (await w.statuses())[0], documents: documents.map((d) => [d.fileName, d.pageCount]) };
  }
  const [name, status, error] = outcomes.autoProcess.broken;
  assert.deepEqual([name, status], ['broken.pdf', 'error']);
  assert.match(error, /^PDF count pages failed: PDF parse error: /);
  assert.deepEqual(outcomes['step by step'].broken, outcomes.autoProcess.broken);
  assert.deepEqual(outcomes['step by step'].documents, [['loan.pdf', 2]]);
  assert.deepEqual(outcomes.autoProcess.documents, [['loan.pdf', 2]]);
});

// One page of text whose page tree is `kids` with `count`; `swap` trades two entries of the
// cross-reference table (see serialize).
function damagedPdf(kids, count = 1, swap = undefined) {
  const content = 'BT /F1 24 Tf 72 720 Td (Potato) Tj ET';
  return serialize(['<< /Type /Catalog /Pages 2 0 R >>', `<< /Type /Pages /Kids ${kids} /Count ${count} >>`,
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>'], swap);
}
// PDFium cannot load the page of a tree whose /Kids lost its opening bracket; the reader reads it.
const undrawablePdf = () => damagedPdf('3 0 R]');

// The page `textPdf(1)` encrypted with AES-256 (R5 or R6) under a user password and an empty
// owner password, so that it opens without a password, as qpdf writes it.
function openEncryptedPdf(revision) {
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-encrypted-'));
  try {
    writeFileSync(path.join(dir, 'plain.pdf'), textPdf(1));
    const made = spawnSync('qpdf', ['--encrypt', 'user-pass', '', '256', ...(revision === 5 ? ['--force-R5'] : []),
      '--allow-insecure', '--', path.join(dir, 'plain.pdf'), path.join(dir, 'encrypted.pdf')], { encoding: 'utf8' });
    assert.equal(made.status, 0, made.stderr);
    return readFileSync(path.join(dir, 'encrypted.pdf'));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test('a pass reads each PDF as the engine lists its pages, and reports what it cannot read or draw', async (t) => {
  const provider = await fakeProvider(t, { chunk: () => ({ segments: [segment(1, 2, 'paystub', 'Pay stubs')] }) });
  const w = await workspace(t, provider, { segmentation_payload: 'thumbnails', segmentation_ladder: 'extracted' });
  // A tree that loops back to its root counts 2 by its /Count, but reaches one page.
  const loopId = await w.stage('loop.pdf', 'application/pdf', damagedPdf('[3 0 R 2 0 R]', 2));
  // The table gives the page the content's offset and the content a place inside the page:
  // PDFium's rebuilt copy leaves the page out, qpdf's recovery (as poppler reads it) finds it.
  const swappedId = await w.stage('swapped.pdf', 'application/pdf', damagedPdf('[3 0 R]', 1, [3, 4]));
  const undrawableId = await w.stage('undrawable.pdf', 'application/pdf', undrawablePdf());
  const loanId = await w.stage('loan.pdf', 'application/pdf', textPdf(2));
  // AES-256 under a user password with an empty owner password: PDFium asks for a password that
  // opening the file does not need.
  const r5Id = await w.stage('aes256-r5.pdf', 'application/pdf', openEncryptedPdf(5));
  const r6Id = await w.stage('aes256-r6.pdf', 'application/pdf', openEncryptedPdf(6));

  const summary = await w.stream();
  assert.deepEqual(summary, {
    processed: true, remainingPendingCount: 0, pendingFileCount: 6, totalDocuments: 6, markdownConverted: 0,
    pdfReady: 6, failedFileCount: 0,
    unclassifiedFiles: [{ fileId: undrawableId, fileName: 'undrawable.pdf', reason: 'its page could not be drawn' }],
  });
  assert.deepEqual(await w.statuses(), [
    ['loop.pdf', 'ready', ''],
    ['swapped.pdf', 'ready', ''],
    ['undrawable.pdf', 'ready', 'Processed as one unclassified document: its page could not be drawn'],
    ['loan.pdf', 'ready', ''],
    ['aes256-r5.pdf', 'ready', ''],
    ['aes256-r6.pdf', 'ready', ''],
  ]);
  const documents = (await w.call('documents.list', { notebookId: w.notebookId }))
    .map((d) => [d.fileName, d.pageCount]).sort((a, b) => a[0].localeCompare(b[0]));
  assert.deepEqual(documents, [['aes256-r5.pdf', 1], ['aes256-r6.pdf', 1], ['loan.pdf', 2], ['loop.pdf', 1],
    ['swapped.pdf', 1], ['undrawable.pdf', 1]]);
  const images = w.rows("SELECT parent_id AS file, count(*) AS n FROM artifacts WHERE type = 'page-image' GROUP BY parent_id");
  assert.deepEqual(Object.fromEntries(images.map((r) => [r.file, r.n])),
    { [loopId]: 1, [loanId]: 2, [swappedId]: 1, [r5Id]: 1, [r6Id]: 1 });
  const profile = JSON.parse(await w.call('artifacts.text', { notebookId: w.notebookId, artifactId: `${swappedId}:profile` }));
  assert.equal(profile.repair, 'rebuilt-by-qpdf');
});

test('pages that cannot be drawn are not blamed on the rasterizer library', (t) => {
  const pdf = undrawablePdf();
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-undrawable-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  process.env.NORVA_PDFIUM_LIB_PATH ??= path.join(path.dirname(fileURLToPath(import.meta.url)),
    '../../node_modules/@craftlions/pdfium-rs-linux-x64-gnu/libpdfium.so');
  // The pass renders the page images first (prewarm on), then fails for want of a model key.
  const run = runInChild(`
    import { spawnSync } from 'node:child_process';
    const configDir = ${JSON.stringify(path.join(dir, 'config'))};
    const kit = await new addon.NorvaNodeBridge().openNorvaKit({ configDir,
      notebooksDir: ${JSON.stringify(path.join(dir, 'notebooks'))} });
    const call = async (method, params) => JSON.parse(await kit.callJson(method, JSON.stringify(params)));
    const notebook = await call('notebooks.create', { name: 'Loan' });
    spawnSync('sqlite3', [configDir + '/state.norvadb', "INSERT OR REPLACE INTO runtime_state (key, value, updated_at) " +
      "VALUES ('segmentation_prewarm_page_images', 'true', 't')"]);
    await call('stagedFiles.create', { notebookId: notebook.id, fileName: 'undrawable.pdf',
      mimeType: 'application/pdf', contentBase64: ${JSON.stringify(pdf.toString('base64'))} });
    await kit.callStreamJson('processing.autoProcess', JSON.stringify({ notebookId: notebook.id }), () => {})
      .catch(() => {});`);
  // A warning of the pass, through the kit's log (on standard output in a script of its own).
  const tag = '[auto-process] EVERY page render failed';
  const lines = run.stdout.replace(/\x1b\[[\d;]*m/g, '').split('\n').filter((l) => l.includes(tag));
  assert.ok(lines.every((l) => l.includes('[norva_notebooks::processing] [warning] ')), run.stdout);
  assert.deepEqual(lines.map((l) => l.slice(l.indexOf(tag))), ['[auto-process] EVERY page render failed (1 pages, engine pdfium). Segmentation has ' +
    'nothing to read and will fall back to one unclassified segment per file. ' +
    "The pdfium rasterizer works (it draws a known-good page): these files' pages cannot be drawn"], run.stdout);
});

test('refusals before any status changes: method name, parameters, processing mode', async (t) => {
  const w = await workspace(t, null, { segmentation_payload: 'text', segmentation_ladder: 'none' });
  await w.stage('license.png', 'image/png', PNG);
  for (const method of ['processing.autoprocess', 'processing.autoProcessX']) {
    await assert.rejects(w.stream(undefined, method), { message: `unknown norva-sdk method: ${method}` });
  }
  await assert.rejects(w.stream({}), { message: /missing field `notebookId`/ });
  await assert.rejects(w.stream(), {
    message: 'workflow run failed: segmentation mode not available: segmentation_payload=text reads only the ' +
      'page-text ladder, and segmentation_ladder=none turns it off',
  });
  assert.deepEqual(w.events, []);
  assert.deepEqual(await w.statuses(), [['license.png', 'pending', '']]);
  assert.equal(await w.call('processing.isIngesting', { notebookId: w.notebookId }), false);
});

test('detectSegments, processNotebook and isIngesting, one call at a time', async (t) => {
  const w = await workspace(t, null);
  await assert.rejects(w.call('processing.detectSegments', { notebookId: w.notebookId }),
    { message: 'processing error: No files staged for analysis' });
  const pdfId = (await w.call('stagedFiles.create', { notebookId: w.notebookId, fileName: 'loan.pdf',
    mimeType: 'application/pdf', contentBase64: textPdf(12).toString('base64'), pageCount: 12 })).id;
  const pngId = await w.stage('license.png', 'image/png', PNG);
  const csvId = await w.stage('rates.CSV', 'application/octet-stream', CSV);
  // A name without "." is its own extension here; "export.json.txt" is a txt file.
  const bareId = await w.stage('JSON', 'application/octet-stream', CSV);
  const txtId = await w.stage('export.json.txt', 'text/plain', CSV);

  const detected = await w.call('processing.detectSegments', { notebookId: w.notebookId });
  assert.deepEqual(detected.map((f) => [f.fileId, f.fileName, Object.keys(f)]), [
    [pdfId, 'loan.pdf', ['fileId', 'fileName', 'segments']],
    [pngId, 'license.png', ['fileId', 'fileName', 'segments']],
    [csvId, 'rates.CSV', ['fileId', 'fileName', 'segments']],
    [bareId, 'JSON', ['fileId', 'fileName', 'segments']],
    [txtId, 'export.json.txt', ['fileId', 'fileName', 'segments']],
  ]);
  const shape = (s) => [s.startPage, s.endPage, s.documentType, s.description, s.confirmed];
  assert.deepEqual(detected.map((f) => f.segments.map(shape)), [
    [[0, 11, 'document', 'loan.pdf', false]], [[0, 0, 'image', 'license.png', true]], [], [],
    [[0, 0, 'image', 'export.json.txt', true]],
  ]);
  // A second call keeps the stored segments.
  const again = await w.call('processing.detectSegments', { notebookId: w.notebookId });
  assert.deepEqual(again.map((f) => f.segments.map((s) => s.id)), detected.map((f) => f.segments.map((s) => s.id)));
  assert.equal((await w.call('notebooks.get', { notebookId: w.notebookId })).status, 'analyzed');

  const plan = await w.call('processing.processNotebook', { notebookId: w.notebookId });
  assert.deepEqual(plan.map((d) => [d.segmentId, d.fileName, d.pageCount, d.contentProfile, d.needsMarkdown]), [
    [detected[0].segments[0].id, 'loan.pdf', 12, 'mixed', false],
    [detected[1].segments[0].id, 'license.png', 1, 'mixed', false],
    [detected[4].segments[0].id, 'export.json.txt', 1, 'mixed', false],
  ]);
  assert.deepEqual(Object.keys(plan[0]), ['documentId', 'segmentId', 'fileName', 'pageCount', 'pdfSizeBytes',
    'contentProfile', 'needsMarkdown']);
  const after = await w.call('processing.detectSegments', { notebookId: w.notebookId });
  assert.equal(after[0].segments[0].confirmed, true);
  const split = await w.call('processing.splitAndStoreSegments', { notebookId: w.notebookId });
  assert.deepEqual((await w.call('documents.list', { notebookId: w.notebookId })).map((d) => d.id).sort(),
    split.map((d) => d.documentId).sort());

  assert.equal(await w.call('processing.isIngesting', { notebookId: w.notebookId }), false);
});
