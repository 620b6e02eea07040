// Page images, pending files, page counts and the renderer probe through callJson on real
// notebooks with the real PDFium: documents.pageImages, documents.file, documents.image,
// processing.preparePendingFiles, processing.pdfPageCount and runtime.pdfRenderer. Stored rows
// are read back with the sqlite3 command-line program.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { openNotebook as openFixture } from './notebook_fixture.mjs';
import { addonPath } from './addon.mjs';
import { textPdf, tinyThenScannedPdf } from './pdf.mjs';

async function openNotebook(t) {
  const { kit, raw, call, notebookId, rows, stage } = await openFixture(t, 'norva-pages-');
  const ref = (refKey, refValue) => ({ refKey, refValue, refType: 'string' });
  const save = (artifact) => call('artifacts.save', { notebookId, input: { provenance: 'derived', ...artifact } });
  return { kit, raw, call, notebookId, rows, stage, ref, save };
}

const latin1 = (s) => Buffer.from(s, 'latin1');
// A text PDF whose page 2 is stored under another generation than the page tree names.
const repairedPdf = () => latin1(textPdf(2).toString('latin1').replace('\n7 0 obj\n', '\n7 1 obj\n'));

test('documents.pageImages renders the file once, then answers from the stored images', async (t) => {
  const n = await openNotebook(t);
  const fileId = await n.stage('Statement.pdf', 'application/pdf', textPdf(6));
  const doc = (id, refs, extra = {}) => n.save({ id: `${id}:pdf`, type: 'staged-pdf', mimeType: 'application/pdf',
    parentId: fileId, content: [37, 80, 68, 70], refs, ...extra });
  await doc('d1', [n.ref('name', 'Pages 3-5.pdf'), n.ref('startPage', '2'), n.ref('endPage', '4'), n.ref('pageCount', '3')]);
  await doc('whole', []);
  await doc('one-sided', [n.ref('startPage', '2')]);
  await doc('capitals', [], { mimeType: 'application/PDF' });
  await doc('no-file', [], { parentId: undefined });
  const pages = (documentId) => n.call('documents.pageImages', { notebookId: n.notebookId, documentId });
  const stored = () => n.rows(`SELECT id, created_at FROM artifacts WHERE type = 'page-image' ORDER BY id`);

  const first = await pages('d1');
  assert.deepEqual(first.map((p) => [p.pageNumber, p.sourcePage, p.mimeType]),
    [[1, 3, 'image/jpeg'], [2, 4, 'image/jpeg'], [3, 5, 'image/jpeg']]);
  assert.deepEqual(Object.keys(first[0]), ['pageNumber', 'sourcePage', 'mimeType', 'buffer']);
  assert.deepEqual(first[0].buffer.slice(0, 3), [0xff, 0xd8, 0xff]);
  // The document's own pages were rendered, once; the next calls read what is stored, and the
  // whole file renders the pages that are missing.
  const images = stored();
  assert.deepEqual(images.map((r) => r.id), [3, 4, 5].map((p) => `${fileId}:page-000${p}`));
  assert.deepEqual(await pages('d1'), first);
  assert.deepEqual(stored(), images);
  assert.deepEqual((await pages('whole')).map((p) => [p.pageNumber, p.sourcePage]),
    [[1, 1], [2, 2], [3, 3], [4, 4], [5, 5], [6, 6]]);
  const all = stored();
  assert.deepEqual(all.map((r) => r.id), [1, 2, 3, 4, 5, 6].map((p) => `${fileId}:page-000${p}`));
  assert.deepEqual(all.filter((r) => images.some((i) => i.id === r.id)), images);
  assert.deepEqual((await pages('whole')).length, 6);
  assert.deepEqual(stored(), all);

  for (const documentId of ['one-sided', 'capitals', 'no-file', 'unknown']) {
    assert.equal(await n.raw('documents.pageImages', { notebookId: n.notebookId, documentId }), '[]', documentId);
  }
});

test('documents.pageImages refuses a reply past its cap and names the pages to ask for one by one', async (t) => {
  const n = await openNotebook(t);
  const fileId = await n.stage('Manual.pdf', 'application/pdf', textPdf(2));
  await n.save({ id: 'd1:pdf', type: 'staged-pdf', mimeType: 'application/pdf', parentId: fileId,
    content: [37, 80, 68, 70], refs: [] });
  const params = { notebookId: n.notebookId, documentId: 'd1' };
  assert.equal((await n.call('documents.pageImages', params)).length, 2);
  // Page 1's stored image becomes 20 MB, which passes the 64 MiB reply as numbers.
  n.rows(`UPDATE artifact_store SET content = randomblob(20000000) WHERE artifact_id = '${fileId}:page-0001'`);
  await assert.rejects(n.raw('documents.pageImages', params), {
    message: "documents.pageImages: the images of this document's 2 pages make a reply of more than 67108864 " +
      `bytes; ask for its pages one at a time with documents.image, documentId "${fileId}" and imageId ` +
      '"page-0001" to "page-0002"',
  });
  const second = await n.call('documents.image', { notebookId: n.notebookId, documentId: fileId, imageId: 'page-0002' });
  assert.deepEqual([second.mimeType, second.buffer.slice(0, 3)], ['image/jpeg', [0xff, 0xd8, 0xff]]);
});

test('documents.pageImages draws page by page up to its cap, stores nothing past it, and answers what fits', async (t) => {
  const n = await openNotebook(t);
  // Four pages of next to nothing, then 60 whose images are some 330 KB (1.2 MB of JSON) each.
  const fileId = await n.stage('Scans.pdf', 'application/pdf', tinyThenScannedPdf(4, 60));
  const doc = (id, first, last) => n.save({ id: `${id}:pdf`, type: 'staged-pdf', mimeType: 'application/pdf',
    parentId: fileId, content: [37, 80, 68, 70],
    refs: first === undefined ? [] : [n.ref('startPage', String(first)), n.ref('endPage', String(last)),
      n.ref('pageCount', String(last - first + 1))] });
  const drawn = () => n.rows(`SELECT id FROM artifacts WHERE type = 'page-image' ORDER BY id`)
    .map((r) => Number(r.id.slice(`${fileId}:page-`.length)));
  const range = (first, last) => Array.from({ length: last - first + 1 }, (_, i) => first + i);
  const pageImages = (documentId) => n.raw('documents.pageImages', { notebookId: n.notebookId, documentId });
  const LIMIT = 64 * 1024 * 1024;

  // A reply that fits is answered, and only its pages are drawn.
  await doc('head', 0, 29);
  assert.deepEqual(JSON.parse(await pageImages('head')).map((p) => p.sourcePage), range(1, 30));
  assert.deepEqual(drawn(), range(1, 30));

  // The whole file does not fit: the pages are drawn one after the other until the first that
  // takes the reply past the cap, which is not stored, and none after it is drawn.
  await doc('all');
  await assert.rejects(pageImages('all'), {
    message: "documents.pageImages: the images of this document's 64 pages make a reply of more than 67108864 " +
      `bytes; ask for its pages one at a time with documents.image, documentId "${fileId}" and imageId ` +
      '"page-0001" to "page-0064"',
  });
  const kept = drawn().length;
  assert.deepEqual(drawn(), range(1, kept));
  // The reply those pages make fits, and one more page passes the cap (documents.image draws it).
  const image = async (page) => (await n.call('documents.image', { notebookId: n.notebookId, documentId: fileId,
    imageId: `page-${String(page).padStart(4, '0')}` })).buffer;
  const entries = [];
  for (const page of range(1, kept + 1)) {
    entries.push(JSON.stringify({ pageNumber: page, sourcePage: page, mimeType: 'image/jpeg', buffer: await image(page) }).length);
  }
  const reply = (count) => 2 + entries.slice(0, count).reduce((a, b) => a + b, 0) + count - 1;
  assert.ok(reply(kept) <= LIMIT && reply(kept + 1) > LIMIT, `${kept} pages: ${reply(kept)}, ${reply(kept + 1)}`);
  assert.deepEqual(drawn(), range(1, kept + 1));

  // Those pages as a document of their own fit, to the byte as weighed.
  await doc('fits', 0, kept - 1);
  assert.equal((await pageImages('fits')).length, reply(kept));
  // The last pages are drawn alone; a page beyond the file has no image.
  await doc('tail', 60, 63);
  assert.deepEqual(JSON.parse(await pageImages('tail')).map((p) => [p.pageNumber, p.sourcePage]),
    range(1, 4).map((p) => [p, p + 60]));
  assert.deepEqual(drawn(), [...range(1, kept + 1), ...range(61, 64)]);
  for (const imageId of ['page-100', 'page-0065', 'page-x']) {
    assert.equal(await n.raw('documents.image', { notebookId: n.notebookId, documentId: fileId, imageId }), 'null');
  }
});

test('documents.file and documents.image answer stored content or null', async (t) => {
  const n = await openNotebook(t);
  await n.save({ id: 'd1:pdf', type: 'staged-pdf', mimeType: 'application/pdf', parentId: 'f1',
    content: [37, 80, 68, 70], refs: [n.ref('name', 'Paystub.pdf'), n.ref('pageCount', '2')] });
  await n.save({ id: 'd1:logo', type: 'image', mimeType: 'image/png', content: [137, 80] });
  await n.save({ id: 'd1:empty', type: 'image', mimeType: 'image/png' });
  const params = (extra) => ({ notebookId: n.notebookId, documentId: 'd1', ...extra });

  assert.equal(await n.raw('documents.file', params()),
    '{"buffer":[37,80,68,70],"fileName":"Paystub.pdf","mimeType":"application/pdf","sizeBytes":4,"pageCount":2}');
  assert.equal(await n.raw('documents.file', params({ documentId: 'd9' })), 'null');
  assert.equal(await n.raw('documents.image', params({ imageId: 'logo' })), '{"buffer":[137,80],"mimeType":"image/png"}');
  assert.equal(await n.raw('documents.image', params({ imageId: 'empty' })), 'null');
  assert.equal(await n.raw('documents.image', params({ imageId: 'none' })), 'null');
});

test('processing.preparePendingFiles profiles pending PDFs once', async (t) => {
  const n = await openNotebook(t);
  const prepare = () => n.raw('processing.preparePendingFiles', { notebookId: n.notebookId });
  const profiles = () => n.rows(`SELECT id, created_at FROM artifacts WHERE type = 'file-profile' ORDER BY id`);
  const optimized = () => n.rows(`SELECT id FROM artifacts WHERE type = 'optimized-pdf'`);

  // Images only: nothing to do.
  await n.stage('scan.png', 'image/png', Buffer.from([137, 80, 78, 71]));
  assert.equal(await prepare(), 'null');
  assert.deepEqual(profiles(), []);

  const text = await n.stage('text.pdf', 'application/pdf', textPdf(3));
  const repaired = await n.stage('repaired.pdf', 'application/pdf', repairedPdf());
  assert.equal(await prepare(), 'null');
  const made = profiles();
  assert.deepEqual(made.map((r) => r.id), [text, repaired].map((id) => `${id}:profile`).sort());
  const profile = (id) => JSON.parse(n.rows(`SELECT CAST(content AS TEXT) AS c FROM artifact_store WHERE artifact_id = '${id}:profile'`)[0].c);
  assert.equal(profile(repaired).repair, 'rebuilt-by-pdfium');
  assert.equal(profile(text).repair, undefined);
  assert.equal(profile(text).dominantContentType, 'vector');
  // The stored profile leaves a count of 0 out: the text pages have no images.
  assert.deepEqual(Object.keys(profile(text).pageProfiles[0]),
    ['pageIndex', 'contentType', 'text', 'charCount', 'wordCount', 'paragraphCount', 'hasImages', 'signatureRegions']);
  assert.deepEqual(n.rows(`SELECT ref_key, ref_value FROM artifact_refs WHERE artifact_id = '${text}:profile' ORDER BY id`)
    .map((r) => r.ref_key), ['dominant_content_type']);
  const listed = await n.call('stagedFiles.list', { notebookId: n.notebookId });
  assert.equal(listed.find((f) => f.id === text).dominantContentType, 'vector');
  // A text PDF the optimiser cannot shrink has no optimised variant.
  assert.ok(!optimized().some((r) => r.id === `${text}:optimized`));

  // Prepared files are no longer pending.
  assert.equal(await prepare(), 'null');
  assert.deepEqual(profiles(), made);
});

test('processing.pdfPageCount counts PDFs and answers null for anything else', async (t) => {
  const n = await openNotebook(t);
  const count = (content) => n.raw('processing.pdfPageCount', { contentBase64: content.toString('base64') });
  const cases = [
    [textPdf(3), '{"pageCount":3}'],
    [latin1('%PD'), '{"pageCount":null}'],
    [latin1('plain text, no PDF'), '{"pageCount":null}'],
    [Buffer.alloc(0), '{"pageCount":null}'],
    [latin1('%PDF-1.7 but nothing after it'), '{"pageCount":null}'],
  ];
  for (const [content, reply] of cases) assert.equal(await count(content), reply);
  await assert.rejects(n.raw('processing.pdfPageCount', { contentBase64: 'abc' }),
    (e) => e.message.startsWith('processing.pdfPageCount: base64 decode failed: '));
});

test('runtime.pdfRenderer probes PDFium, with and without the library', async (t) => {
  const n = await openNotebook(t);
  assert.equal(await n.raw('runtime.pdfRenderer'), '{"available":true}');
  await assert.rejects(n.raw('runtime.pdfRenderers'), { message: 'unknown norva-sdk method: runtime.pdfRenderers' });

  // A process that cannot bind PDFium: the probe fails even though the fallback rasteriser works.
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-no-pdfium-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const script = `
    import { createRequire } from 'node:module';
    const addon = createRequire(import.meta.url)(${JSON.stringify(addonPath)});
    const kit = await new addon.NorvaNodeBridge().openNorvaKit({ configDir: ${JSON.stringify(path.join(dir, 'c'))},
      notebooksDir: ${JSON.stringify(path.join(dir, 'n'))} });
    process.stdout.write(await kit.callJson('runtime.pdfRenderer', '{}'));`;
  const env = { ...process.env, NORVA_PDFIUM_LIB_DIR_ONLY: '1', NORVA_PDFIUM_LIB_DIR: path.join(dir, 'none') };
  delete env.NORVA_PDFIUM_LIB_PATH;
  const run = spawnSync(process.execPath, ['--input-type=module', '-e', script], { env, encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  // The last line: the log's warning about the missing library comes before it.
  assert.equal(run.stdout.trimEnd().split('\n').at(-1),
    '{"available":false,"error":"the pdfium rasterizer failed: PDF render thumbnails failed: PDF process error: PDF engine unavailable"}');
});
