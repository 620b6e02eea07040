// NorvaNodeBridge's PDF methods on files as other programs write them: a page object the strict
// reader cannot read, damaged page trees read as one page list, a 100,001-page file, a kept binary
// marker, and document information in UTF-16 and PDFDocEncoding.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { addon } from './addon.mjs';
import { pngSize, serialize, textPdf } from './pdf.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
process.env.NORVA_PDFIUM_LIB_PATH ??=
  path.join(here, '../../node_modules/@craftlions/pdfium-rs-linux-x64-gnu/libpdfium.so');

const bridge = new addon.NorvaNodeBridge();
const latin1 = (s) => Buffer.from(s, 'latin1');
const utf16be = (s) => Buffer.from(`\ufeff${s}`, 'utf16le').swap16().toString('hex');
const pageTexts = (pdf) => JSON.parse(bridge.profilePdfJson(pdf)).pageProfiles.map((p) => p.text.trim());

// `pdf` with an incremental update that adds an Info dictionary (`info`, PDF syntax).
function withInfo(pdf, info) {
  const text = pdf.toString('latin1');
  const prev = /startxref\n(\d+)\n%%EOF\n$/.exec(text)[1];
  const size = Number(/\/Size (\d+)/.exec(text)[1]);
  const object = latin1(`${size} 0 obj\n${info}\nendobj\n`);
  const xref = pdf.length + object.length;
  return Buffer.concat([pdf, object, latin1(
    `xref\n${size} 1\n${String(pdf.length).padStart(10, '0')} 00000 n \n` +
    `trailer\n<< /Size ${size + 1} /Root 1 0 R /Info ${size} 0 R /Prev ${prev} >>\n` +
    `startxref\n${xref}\n%%EOF\n`)]);
}

test('a page object stored under another generation is rebuilt, not dropped', () => {
  const two = textPdf(2);
  // Page 2 is object 7; the page tree and the cross-reference table name generation 0.
  const damaged = latin1(two.toString('latin1').replace('\n7 0 obj\n', '\n7 1 obj\n'));
  assert.equal(bridge.countPdfPages(damaged), 2);
  assert.equal(JSON.parse(bridge.readPdfMetadataJson(damaged)).pageCount, 2);
  const profile = JSON.parse(bridge.profilePdfJson(damaged));
  assert.equal(profile.repair, 'rebuilt-by-pdfium');
  assert.deepEqual(pageTexts(bridge.splitPdfRange(damaged, 1, 1)),
    ['Page 2 of the loan file, member statement']);
  assert.ok(bridge.renderPdfPage(damaged, 1, 72).equals(bridge.renderPdfPage(two, 1, 72)));
});

test('damaged page trees have one page list: counted, surveyed, split and drawn alike', () => {
  const content = 'BT /F1 24 Tf 72 720 Td (Potato) Tj ET';
  const page = '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R ' +
    '/Resources << /Font << /F1 5 0 R >> >> >>';
  const objects = (kids, count = 1, third = page) => ['<< /Type /Catalog /Pages 2 0 R >>',
    `<< /Type /Pages /Kids ${kids} /Count ${count} >>`, third,
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>'];
  const cases = [
    // The page tree's /Kids lost its opening bracket (PDFium cannot load the page).
    ['kids without their bracket', serialize(objects('3 0 R]')), 1],
    // The tree names its own root as its second page (qpdf: "Loop detected in /Pages structure");
    // its /Count says 2, as qpdf --show-npages and pdfinfo do, but it reaches one page.
    ['a tree that loops', serialize(objects('[3 0 R 2 0 R]', 2)), 1],
    // The table gives the page the content's offset and the content the page's: the reader cannot
    // read the page and PDFium's rebuild of the file leaves it out, but qpdf's recovery finds it
    // (qpdf and pdfinfo count 1 page, poppler draws it).
    ['page and content offsets swapped', serialize(objects('[3 0 R]'), [3, 4]), 1],
    // The one kid is an array, no page.
    ['a kid that is no page', serialize(objects('[3 0 R]', 1, '[1 2 3]')), 0],
  ];
  const failed = (fn) => { try { fn(); } catch (e) { return e.message; } return 'no error'; };
  for (const [name, pdf, pages] of cases) {
    assert.equal(bridge.countPdfPages(pdf), pages, name);
    assert.equal(JSON.parse(bridge.readPdfMetadataJson(pdf)).pageCount, pages, name);
    assert.equal(JSON.parse(bridge.profilePdfJson(pdf)).pageProfiles.length, pages, name);
    if (pages > 0) {
      assert.equal(bridge.countPdfPages(bridge.splitPdfRange(pdf, 0, 9)), pages, name);
    } else {
      assert.equal(failed(() => bridge.splitPdfRange(pdf, 0, 9)),
        'PDF split pages failed: PDF parse error: document has zero pages', name);
    }
    assert.equal(failed(() => bridge.renderPdfPage(pdf, pages, 72)),
      `PDF render page failed: PDF parse error: page ${pages + 1} not found`, name);
  }
  assert.deepEqual(pngSize(bridge.renderPdfPage(cases[1][1], 0, 72)), { width: 612, height: 792 });
  assert.ok(bridge.renderPdfPage(cases[2][1], 0, 72).equals(bridge.renderPdfPage(serialize(objects('[3 0 R]')), 0, 72)));
});

test('a file of 100,001 pages is counted', () => {
  const pages = 100001;
  const objects = ['<< /Type /Catalog /Pages 2 0 R >>', null];
  const kids = [];
  for (let i = 0; i < pages; i++) {
    kids.push(`${objects.push('<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>')} 0 R`);
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${pages} >>`;
  const pdf = serialize(objects);
  assert.equal(bridge.countPdfPages(pdf), pages);
  assert.equal(JSON.parse(bridge.readPdfMetadataJson(pdf)).pageCount, pages);
});

test('a split keeps the binary marker of its source', () => {
  const three = textPdf(3);
  assert.deepEqual(bridge.splitPdfRange(three, 1, 2).subarray(0, 15), three.subarray(0, 15));
});

test('document information strings are read as PDF text strings', () => {
  const pdf = withInfo(textPdf(1),
    `<< /Producer <${utf16be('Lön — Scan')}> /Creator (Caf\\351 \\200 Desk) ` +
    '/CreationDate (D:20240131120000Z) >>');
  assert.equal(bridge.readPdfMetadataJson(pdf),
    '{"pageCount":1,"producer":"Lön — Scan","creator":"Café • Desk","createdDate":"D:20240131120000Z","isEncrypted":false,"hasForms":false}');
  const profile = JSON.parse(bridge.profilePdfJson(pdf));
  assert.deepEqual([profile.producer, profile.creator], ['Lön — Scan', 'Café • Desk']);
});
