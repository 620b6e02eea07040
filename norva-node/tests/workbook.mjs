// Small XLSX workbooks written by the tests: a package of worksheets with inline-string and
// number cells, optional shared strings and declared entry sizes.
import { zip } from './zip.mjs';

const MAIN = 'http://schemas.openxmlformats.org/spreadsheetml/2006/main';
const REL = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';
const PKG = 'http://schemas.openxmlformats.org/package/2006/relationships';

export const sheetXml = (rows) => `<?xml version="1.0" encoding="UTF-8"?><worksheet xmlns="${MAIN}"><sheetData>${rows}</sheetData></worksheet>`;
export const row = (r, cells) => `<row r="${r}">${cells}</row>`;
export const text = (ref, t) => `<c r="${ref}" t="inlineStr"><is><t>${t}</t></is></c>`;
export const num = (ref, v) => `<c r="${ref}"><v>${v}</v></c>`;

// An XLSX package of [name, sheet XML] pairs, with optional shared strings, declared sizes and
// a styles part (its XML; cells name its cell formats by `s`).
export function xlsx(sheets, { sharedStrings, declaredSize, styles } = {}) {
  const list = sheets.map(([name], i) => `<sheet name="${name}" sheetId="${i + 1}" r:id="rId${i + 1}"/>`).join('');
  let rels = sheets.map((_, i) =>
    `<Relationship Id="rId${i + 1}" Type="${REL}/worksheet" Target="worksheets/sheet${i + 1}.xml"/>`).join('');
  const entries = [
    ['[Content_Types].xml', '<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>'],
    ['_rels/.rels', `<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="${PKG}"><Relationship Id="rId1" Type="${REL}/officeDocument" Target="xl/workbook.xml"/></Relationships>`],
    ['xl/workbook.xml', `<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="${MAIN}" xmlns:r="${REL}"><sheets>${list}</sheets></workbook>`],
  ];
  if (sharedStrings) {
    rels += `<Relationship Id="rIdS" Type="${REL}/sharedStrings" Target="sharedStrings.xml"/>`;
    entries.push(['xl/sharedStrings.xml', `<?xml version="1.0" encoding="UTF-8"?><sst xmlns="${MAIN}">${
      sharedStrings.map((s) => `<si><t>${s}</t></si>`).join('')}</sst>`]);
  }
  if (styles) {
    rels += `<Relationship Id="rIdT" Type="${REL}/styles" Target="styles.xml"/>`;
    entries.push(['xl/styles.xml', `<?xml version="1.0" encoding="UTF-8"?><styleSheet xmlns="${MAIN}">${styles}</styleSheet>`]);
  }
  entries.push(['xl/_rels/workbook.xml.rels', `<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="${PKG}">${rels}</Relationships>`]);
  sheets.forEach(([, xml], i) => entries.push([`xl/worksheets/sheet${i + 1}.xml`, xml, { declaredSize: i === 0 ? declaredSize : undefined }]));
  return zip(entries);
}
