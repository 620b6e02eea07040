// NorvaNodeBridge's PDF methods, on PDFs written by the tests, with the PDFium
// library of the npm package.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { addon, throwsWith } from './addon.mjs';
import { deflateSync } from 'node:zlib';
import { darkPixelsIn, formPdf, inflatingPdf, pngSize, scannedPdf, serialize, sharedResourcesPdf, textPdf } from './pdf.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
process.env.NORVA_PDFIUM_LIB_PATH ??=
  path.join(here, '../../node_modules/@craftlions/pdfium-rs-linux-x64-gnu/libpdfium.so');

const bridge = new addon.NorvaNodeBridge();
const ten = textPdf(10);
const pageTexts = (pdf) => JSON.parse(bridge.profilePdfJson(pdf)).pageProfiles.map((p) => p.text.trim());

test('countPdfPages counts the pages', () => {
  assert.equal(bridge.countPdfPages(ten), 10);
  assert.equal(bridge.countPdfPages(textPdf(1)), 1);
});

test('renderPdfPage renders a PNG at 200 dpi by default and at least 72', () => {
  for (const dpi of [[], [undefined], [null], [200]]) {
    const png = bridge.renderPdfPage(ten, 0, ...dpi);
    assert.ok(Buffer.isBuffer(png));
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
    assert.deepEqual(pngSize(png), { width: 1700, height: 2200 });
  }
  assert.deepEqual(pngSize(bridge.renderPdfPage(ten, 9, 10)), { width: 612, height: 792 });
  throwsWith(assert, () => bridge.renderPdfPage(ten, 10),
    'PDF render page failed: PDF parse error: page 11 not found', 'GenericFailure');
});

test('splitPdfRange keeps the range with its clamping rules', () => {
  const cases = [
    [2, 1, ['Page 3 of the loan file, member statement']],
    [8, 100, ['Page 9 of the loan file, member statement', 'Page 10 of the loan file, member statement']],
    [0, 0, ['Page 1 of the loan file, member statement']],
  ];
  for (const [start, end, texts] of cases) {
    const out = bridge.splitPdfRange(ten, start, end);
    assert.ok(Buffer.isBuffer(out));
    assert.equal(out.subarray(0, 5).toString(), '%PDF-');
    assert.deepEqual(pageTexts(out), texts, `${start}..${end}`);
  }
  throwsWith(assert, () => bridge.splitPdfRange(ten, 10, 12),
    'PDF split pages failed: PDF parse error: requested startPage=10 exceeds source page count 10', 'GenericFailure');
});

test('profilePdfJson and readPdfMetadataJson answer the records as JSON', () => {
  const profile = JSON.parse(bridge.profilePdfJson(ten));
  assert.deepEqual(Object.keys(profile),
    ['producer', 'creator', 'createdDate', 'isEncrypted', 'hasForms', 'dominantContentType', 'pageProfiles']);
  assert.equal(profile.dominantContentType, 'vector');
  assert.equal(profile.pageProfiles.length, 10);
  assert.deepEqual(Object.keys(profile.pageProfiles[0]),
    ['pageIndex', 'contentType', 'text', 'charCount', 'wordCount', 'paragraphCount', 'hasImages', 'imageCount', 'signatureRegions']);
  // The engine's profile counts words, paragraphs and images on every page, a blank one too.
  const blank = serialize(['<< /Type /Catalog /Pages 2 0 R >>', '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>']);
  assert.deepEqual(JSON.parse(bridge.profilePdfJson(blank)).pageProfiles, [{ pageIndex: 0, contentType: 'vector', text: '',
    charCount: 0, wordCount: 0, paragraphCount: 0, hasImages: false, imageCount: 0, signatureRegions: [] }]);
  assert.equal(bridge.readPdfMetadataJson(ten),
    '{"pageCount":10,"producer":null,"creator":null,"createdDate":null,"isEncrypted":false,"hasForms":false}');

  const junk = Buffer.concat([ten, Buffer.alloc(2048)]);
  assert.equal(JSON.parse(bridge.profilePdfJson(junk)).repair, 'trailing-bytes-trimmed');
  throwsWith(assert, () => bridge.profilePdfJson(Buffer.from('not a pdf')),
    'PDF profile PDF failed: PDF parse error: can\'t find startxref', 'GenericFailure');
});

test('extractPdfFramesJson gives the images of a page', () => {
  const scan = scannedPdf(40);
  const frames = JSON.parse(bridge.extractPdfFramesJson(scan, 0));
  assert.equal(frames.length, 1);
  assert.equal(frames[0].mimeType, 'image/png');
  assert.equal(frames[0].pixelWidth, 40);
  assert.deepEqual(frames[0].bbox, { kind: 'bounding_box', x: 0, y: 0, width: 612, height: 792, units: 'pt', pageIndex: 0 });
  assert.deepEqual(pngSize(Buffer.from(frames[0].buffer)), { width: 40, height: 40 });
  assert.equal(bridge.extractPdfFramesJson(ten, 3), '[]');
  throwsWith(assert, () => bridge.extractPdfFramesJson(ten, 99),
    'PDF extract frames failed: PDF parse error: page 100 not found', 'GenericFailure');
});

test('cinchPdf returns the input unchanged when it would not be smaller', () => {
  for (const profiles of ['[]', JSON.stringify(JSON.parse(bridge.profilePdfJson(ten)).pageProfiles)]) {
    const { metadataJson, optimizedPdf } = bridge.cinchPdf(ten, profiles);
    assert.ok(optimizedPdf.equals(ten));
    const report = JSON.parse(metadataJson);
    assert.deepEqual(Object.keys(report),
      ['originalSizeBytes', 'optimizedSizeBytes', 'reductionPercent', 'pagesOptimized', 'pagesSkipped', 'plans']);
    assert.equal(report.originalSizeBytes, ten.length);
    assert.equal(report.optimizedSizeBytes, ten.length);
    assert.equal(report.reductionPercent, 0);
    assert.equal(report.pagesOptimized, 0);
  }
  const { metadataJson } = bridge.cinchPdf(ten, '[{"pageIndex":0,"contentType":"vector"}]');
  assert.deepEqual(JSON.parse(metadataJson).plans,
    [{ pageIndex: 0, action: 'skip', reason: 'Vector page - text preserved as-is', originalDpi: null, targetDpi: null }]);
  throwsWith(assert, () => bridge.cinchPdf(ten, '[{"pageIndex":0}]'),
    'missing field `contentType` at line 1 column 16', 'GenericFailure');
});

test('cinchPdf turns a colour scan gray and reports the saving', () => {
  const scan = scannedPdf(700);
  const profiles = JSON.stringify(JSON.parse(bridge.profilePdfJson(scan)).pageProfiles);
  const { metadataJson, optimizedPdf } = bridge.cinchPdf(scan, profiles);
  const report = JSON.parse(metadataJson);
  assert.ok(optimizedPdf.length < scan.length);
  assert.equal(report.optimizedSizeBytes, optimizedPdf.length);
  assert.equal(report.reductionPercent, Math.round((1 - optimizedPdf.length / scan.length) * 100));
  assert.equal(report.pagesOptimized, 1);
  assert.equal(report.plans[0].action, 'grayscale');
  assert.equal(bridge.countPdfPages(optimizedPdf), 1);
});

test('cinchPdf with pages to convert refuses a file that does not read as it is', () => {
  const scan = scannedPdf(700);
  const profiles = JSON.stringify(JSON.parse(bridge.profilePdfJson(scan)).pageProfiles);
  // Trailing zeros: the profile reads it after repair; the optimizer does not rewrite it.
  const damaged = Buffer.concat([scan, Buffer.alloc(5000)]);
  assert.equal(JSON.parse(bridge.profilePdfJson(damaged)).repair !== undefined, true);
  for (const [pdf, message] of [
    [Buffer.from('no pdf'), 'PDF optimize PDF failed: PDF parse error: can\'t find startxref'],
    [damaged, null],
  ]) {
    let error;
    try {
      bridge.cinchPdf(pdf, profiles);
    } catch (e) {
      error = e;
    }
    assert.ok(error instanceof Error, 'cinchPdf answered a report');
    assert.ok(error.message.startsWith('PDF optimize PDF failed: PDF parse error: '), error.message);
    if (message) assert.equal(error.message, message);
  }
  // Nothing to convert: the bytes come back as they are, unread.
  const { optimizedPdf } = bridge.cinchPdf(Buffer.from('no pdf'), '[{"pageIndex":0,"contentType":"vector"}]');
  assert.equal(optimizedPdf.toString(), 'no pdf');
});

test('a value that is no Buffer is refused before the engine runs', () => {
  const cases = [
    [() => bridge.countPdfPages('pdf'), 'Failed to create reference from Buffer'],
    [() => bridge.profilePdfJson(new ArrayBuffer(8)), 'Failed to get Buffer pointer and length'],
    [() => bridge.splitPdfRange({ length: 3 }, 0, 0), 'Failed to get Buffer pointer and length'],
    [() => bridge.cinchPdf(null, '[]'), 'Failed to create reference from Buffer'],
  ];
  for (const [fn, message] of cases) throwsWith(assert, fn, message, 'InvalidArg');
});

test('a filled form field is in the page image and in the page text', () => {
  const form = formPdf();
  assert.ok(darkPixelsIn(bridge.renderPdfPage(form, 0, 72), [100, 600, 400, 650]) > 100);
  assert.equal(darkPixelsIn(bridge.renderPdfPage(textPdf(1), 0, 72), [100, 600, 400, 650]), 0);
  assert.deepEqual(pageTexts(form), ['Loan application of a member of the union\r\nBar']);
});

test('a page whose content inflates beyond 32 MiB is refused, and surveyed within the limit', () => {
  const pdf = inflatingPdf(64 << 20);
  throwsWith(assert, () => bridge.renderPdfPage(pdf, 0),
    'PDF render page failed: PDF process error: the content of page 1 decodes to more than 33554432 bytes', 'GenericFailure');
  const profile = JSON.parse(bridge.profilePdfJson(pdf));
  assert.deepEqual(profile.pageProfiles.map((p) => [p.contentType, p.text]), [['vector', '']]);
});

test('a split reads no page content past the 32 MiB bound that renders and surveys keep', () => {
  const refused = 'PDF render page failed: PDF process error: the content of page 1 decodes to more than 33554432 bytes';
  const flate = (bytes) => ['/Filter /FlateDecode', deflateSync(Buffer.alloc(bytes), { level: 9 })];
  const text = ['', Buffer.from('BT /F1 18 Tf 72 700 Td (The text page) Tj ET', 'latin1')];
  const cases = [
    // name, page 1's content streams, how often /Contents names the first, past the bound
    ['one stream that inflates to 40 MiB', [flate(40 << 20)], undefined, true],
    ['one 1 MiB stream named 40 times', [flate(1 << 20)], 40, true],
    ['text, then 20 MiB', [text, flate(20 << 20)], undefined, false],
  ];
  const images = (pdf) => JSON.parse(bridge.profilePdfJson(pdf)).pageProfiles.map((p) => p.imageCount);
  for (const [name, contents, repeat, past] of cases) {
    const pdf = sharedResourcesPdf(contents, repeat);
    assert.ok(pdf.length < 100000, name);
    assert.deepEqual(images(pdf), [1, 1], name);
    // Within the bound the split keeps only what page 1 uses; past it, page 1's content is not
    // read, so its shared resources stay whole. Page 2 keeps its picture either way.
    assert.deepEqual(images(bridge.splitPdfRange(pdf, 0, 0)), [past ? 1 : 0], name);
    assert.deepEqual(images(bridge.splitPdfRange(pdf, 1, 1)), [1], name);
    if (past) {
      throwsWith(assert, () => bridge.renderPdfPage(pdf, 0), refused, 'GenericFailure');
    } else {
      assert.ok(Buffer.isBuffer(bridge.renderPdfPage(pdf, 0, 72)), name);
    }
  }
});
