// Small PDFs written by hand for the PDF helper tests: text pages, pages that show one RGB image
// stored with FlateDecode, pages that are one JPEG each (a scan), a filled form, a page whose
// content inflates far beyond its size, and pages that share their resources.
import { deflateSync, inflateSync } from 'node:zlib';

const latin1 = (s) => Buffer.from(s, 'latin1');

function stream(dict, data) {
  return Buffer.concat([latin1(`<< ${dict} /Length ${data.length} >>\nstream\n`), data, latin1('\nendstream')]);
}

// Objects 1 (catalog), 2 (page tree) and 3 (font) come first; `pages` add theirs after.
function assemble(pageBodies) {
  const objects = ['<< /Type /Catalog /Pages 2 0 R >>', null,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>'];
  const kids = [];
  for (const { content, image } of pageBodies) {
    const contentId = objects.push(stream('', latin1(content)));
    let resources = '/Font << /F1 3 0 R >>';
    if (image) {
      const imageId = objects.push(stream(
        `/Type /XObject /Subtype /Image /Width ${image.width} /Height ${image.height} ` +
        '/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode', deflateSync(image.rgb)));
      resources += ` /XObject << /Im0 ${imageId} 0 R >>`;
    }
    const pageId = objects.push(
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << ${resources} >> /Contents ${contentId} 0 R >>`);
    kids.push(`${pageId} 0 R`);
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${kids.length} >>`;
  return serialize(objects);
}

// Objects numbered from 1 in order (texts or Buffers), with the cross-reference table; object 1
// is the catalog. `swap` names two objects whose entries in the table trade places (damage).
export function serialize(objects, swap) {
  const parts = [latin1('%PDF-1.7\n%\xe2\xe3\xcf\xd3\n')];
  let offset = parts[0].length;
  const offsets = [];
  objects.forEach((body, i) => {
    const part = Buffer.concat([latin1(`${i + 1} 0 obj\n`), Buffer.isBuffer(body) ? body : latin1(body), latin1('\nendobj\n')]);
    offsets.push(offset);
    parts.push(part);
    offset += part.length;
  });
  if (swap) [offsets[swap[0] - 1], offsets[swap[1] - 1]] = [offsets[swap[1] - 1], offsets[swap[0] - 1]];
  const xref = `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n` +
    offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('');
  parts.push(latin1(`${xref}trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${offset}\n%%EOF\n`));
  return Buffer.concat(parts);
}

// `count` pages reading "Page N of the loan file, member statement".
export function textPdf(count) {
  return assemble(Array.from({ length: count }, (_, i) => ({
    content: `BT /F1 18 Tf 72 700 Td (Page ${i + 1} of the loan file, member statement) Tj ET`,
  })));
}

// One page per text, its lines drawn one under the other (Latin-1 text; parentheses and
// backslashes are escaped).
export function linesPdf(pages) {
  const escape = (line) => line.replace(/[\\()]/g, (c) => `\\${c}`);
  return assemble(pages.map((text) => ({
    content: `BT /F1 11 Tf 14 TL 72 740 Td ${text.split('\n').map((line) => `(${escape(line)}) Tj T*`).join(' ')} ET`,
  })));
}

// `length` bytes of noise.
function noise(length) {
  const bytes = Buffer.alloc(length);
  let seed = 12345;
  for (let i = 0; i < length; i++) {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    bytes[i] = seed >>> 24;
  }
  return bytes;
}

// One page that shows a noisy RGB image of `side` × `side` pixels over the whole page.
export function scannedPdf(side) {
  const rgb = noise(side * side * 3);
  return assemble([{ content: 'q 612 0 0 792 0 0 cm /Im0 Do Q', image: { width: side, height: side, rgb } }]);
}

// `count` pages that all show one noisy RGB picture of `side` × `side` pixels over the whole
// page: a small file whose page images are large.
export function scannedPagesPdf(count, side = 400) {
  const objects = ['<< /Type /Catalog /Pages 2 0 R >>', null,
    stream(`/Type /XObject /Subtype /Image /Width ${side} /Height ${side} /ColorSpace /DeviceRGB ` +
      '/BitsPerComponent 8 /Filter /FlateDecode', deflateSync(noise(side * side * 3))),
    stream('', latin1('q 612 0 0 792 0 0 cm /Im0 Do Q'))];
  const kids = [];
  for (let i = 0; i < count; i++) {
    kids.push(`${objects.push('<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] ' +
      '/Resources << /XObject << /Im0 3 0 R >> >> /Contents 4 0 R >>')} 0 R`);
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${count} >>`;
  return serialize(objects);
}

// Width and height of a baseline or progressive JPEG, from its frame header.
export function jpegSize(jpeg) {
  for (let at = 2; at + 9 < jpeg.length;) {
    const marker = jpeg[at + 1];
    if (marker === 0xc0 || marker === 0xc1 || marker === 0xc2) {
      return { width: jpeg.readUInt16BE(at + 7), height: jpeg.readUInt16BE(at + 5) };
    }
    at += 2 + jpeg.readUInt16BE(at + 2);
  }
  throw new Error('no JPEG frame header');
}

// One letter-size page per JPEG, each image drawn over its whole page and nothing else: what a
// scanner writes, a PDF without a text layer.
export function jpegPdf(jpegs) {
  const objects = ['<< /Type /Catalog /Pages 2 0 R >>', null];
  const kids = [];
  for (const jpeg of jpegs) {
    const { width, height } = jpegSize(jpeg);
    const imageId = objects.push(stream(`/Type /XObject /Subtype /Image /Width ${width} /Height ${height} ` +
      '/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode', jpeg));
    const contentId = objects.push(stream('', latin1('q 612 0 0 792 0 0 cm /Im0 Do Q')));
    kids.push(`${objects.push('<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] ' +
      `/Resources << /XObject << /Im0 ${imageId} 0 R >> >> /Contents ${contentId} 0 R >>`)} 0 R`);
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${kids.length} >>`;
  return serialize(objects);
}

// Width and height of a PNG, from its header.
export function pngSize(png) {
  return { width: png.readUInt32BE(16), height: png.readUInt32BE(20) };
}

// One text page with a text field "name" holding "Bar" at [100 600 400 650] pt, written without
// its appearance stream (a reader draws it from the value).
export function formPdf() {
  return serialize([
    '<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R] /DA (/Helv 0 Tf 0 g) /DR << /Font << /Helv 3 0 R >> >> >> >>',
    '<< /Type /Pages /Kids [4 0 R] /Count 1 >>',
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents 6 0 R /Annots [5 0 R] >>',
    '<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Bar) /DA (/Helv 24 Tf 0 g) /Rect [100 600 400 650] /F 4 /P 4 0 R >>',
    stream('', latin1('BT /F1 18 Tf 72 700 Td (Loan application of a member of the union) Tj ET')),
  ]);
}

// Two pages that share one resource dictionary (Helvetica and a 2 x 2 picture that only page 2
// shows); page 1's content is `contents`, streams given as [dictionary entries, data] and named
// by /Contents in order: `repeat` times over the same object when given, else each once.
export function sharedResourcesPdf(contents, repeat) {
  const objects = ['<< /Type /Catalog /Pages 2 0 R >>', '<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>'];
  const page = (content) => `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources 5 0 R /Contents ${content} >>`;
  objects.push(null, null, '<< /Font << /F1 6 0 R >> /XObject << /Im0 7 0 R >> >>',
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
    stream('/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8',
      Buffer.alloc(12, 0x80)),
    stream('', latin1('q 200 0 0 200 72 400 cm /Im0 Do Q BT /F1 18 Tf 72 700 Td (The picture page) Tj ET')));
  const ids = contents.map(([dict, data]) => `${objects.push(stream(dict, data))} 0 R`);
  objects[2] = page(`[${(repeat ? Array(repeat).fill(ids[0]) : ids).join(' ')}]`);
  objects[3] = page('8 0 R');
  return serialize(objects);
}

// One page whose content stream inflates to `bytes` zero bytes.
export function inflatingPdf(bytes) {
  return serialize([
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>',
    stream('/Filter /FlateDecode', deflateSync(Buffer.alloc(bytes), { level: 9 })),
  ]);
}

// Pixels darker than mid-gray inside a box given in points, in a PNG rendered at 72 dpi of a
// 792-point-high page (8-bit RGB rows without filtering, as renderPdfPage writes them).
export function darkPixelsIn(png, [x0, y0, x1, y1]) {
  const { width, height } = pngSize(png);
  const idat = [];
  for (let at = 8; at < png.length;) {
    const length = png.readUInt32BE(at);
    if (png.toString('latin1', at + 4, at + 8) === 'IDAT') idat.push(png.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  const rows = inflateSync(Buffer.concat(idat));
  const stride = 1 + width * 3;
  let dark = 0;
  for (let y = height - y1; y < height - y0; y++) {
    if (rows[y * stride] !== 0) throw new Error(`row ${y} is filtered`);
    for (let x = x0; x < x1; x++) {
      const p = y * stride + 1 + x * 3;
      if (rows[p] + rows[p + 1] + rows[p + 2] < 3 * 128) dark++;
    }
  }
  return dark;
}

// `tiny` pages of 10 × 10 points showing nothing, then `large` letter pages that all show one
// noisy RGB picture of `side` × `side` pixels: the first pages weigh nothing of what the rest do.
export function tinyThenScannedPdf(tiny, large, side = 400) {
  const objects = ['<< /Type /Catalog /Pages 2 0 R >>', null,
    stream(`/Type /XObject /Subtype /Image /Width ${side} /Height ${side} /ColorSpace /DeviceRGB ` +
      '/BitsPerComponent 8 /Filter /FlateDecode', deflateSync(noise(side * side * 3))),
    stream('', latin1('q 612 0 0 792 0 0 cm /Im0 Do Q')), stream('', latin1(''))];
  const kids = [];
  for (let i = 0; i < tiny + large; i++) {
    kids.push(`${objects.push(i < tiny ? '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 5 0 R >>'
      : '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im0 3 0 R >> >> /Contents 4 0 R >>')} 0 R`);
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${kids.length} >>`;
  return serialize(objects);
}
