// Small PDFs written by hand for the PDF helper tests: text pages, and pages that show one RGB
// image stored with FlateDecode.
import { deflateSync } from 'node:zlib';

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

  const parts = [latin1('%PDF-1.7\n%\xe2\xe3\xcf\xd3\n')];
  let offset = parts[0].length;
  const offsets = [];
  objects.forEach((body, i) => {
    const part = Buffer.concat([latin1(`${i + 1} 0 obj\n`), Buffer.isBuffer(body) ? body : latin1(body), latin1('\nendobj\n')]);
    offsets.push(offset);
    parts.push(part);
    offset += part.length;
  });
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

// One page that shows a noisy RGB image of `side` × `side` pixels over the whole page.
export function scannedPdf(side) {
  const rgb = Buffer.alloc(side * side * 3);
  let seed = 12345;
  for (let i = 0; i < rgb.length; i++) {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    rgb[i] = seed >>> 24;
  }
  return assemble([{ content: 'q 612 0 0 792 0 0 cm /Im0 Do Q', image: { width: side, height: side, rgb } }]);
}

// Width and height of a PNG, from its header.
export function pngSize(png) {
  return { width: png.readUInt32BE(16), height: png.readUInt32BE(20) };
}
