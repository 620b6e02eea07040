// render_pdf through chat.runTool on a real workspace with photos staged in the chat: the PDF
// passes qpdf's check and renders, its embedded photo is 1600 × 1200 and the transparent part of
// a PNG is white; and the refusals of the markup, the image list, HEIC photos and Typst errors.
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { toolChat } from './notebook_tools_fixture.mjs';

const AGENT = 'general-assistant';

function run(program, args) {
  const done = spawnSync(program, args, { encoding: 'utf8' });
  assert.equal(done.status, 0, `${program} ${args.join(' ')}: ${done.stderr}`);
  return done.stdout;
}

// A 4000 × 3000 JPEG, and a 40 × 20 PNG whose left half is opaque red and right half transparent.
function pictures(t) {
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-pdf-pictures-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const jpeg = path.join(dir, 'big.jpg');
  run('vips', ['black', `${jpeg}[Q=80]`, '4000', '3000', '--bands', '3']);
  const rgba = Buffer.alloc(40 * 20 * 4);
  for (let y = 0; y < 20; y += 1) for (let x = 0; x < 20; x += 1) { rgba[(y * 40 + x) * 4] = 255; rgba[(y * 40 + x) * 4 + 3] = 255; }
  writeFileSync(path.join(dir, 'clear.raw'), rgba);
  const png = path.join(dir, 'clear.png');
  run('vips', ['rawload', path.join(dir, 'clear.raw'), png, '40', '20', '4']);
  return { dir, jpeg: readFileSync(jpeg), png: readFileSync(png) };
}

test('render_pdf places a large photo and a transparent PNG in a PDF that checks and renders', async (t) => {
  const chat = await toolChat(t);
  const { dir, jpeg, png } = pictures(t);
  const big = await chat.stage('big.jpg', 'image/jpeg', jpeg);
  const clear = await chat.stage('clear.png', 'image/png', png);
  const answer = await chat.run(AGENT, 'render_pdf', {
    typst: '```typst\n= Site visit\n#image("photo-1.jpg", width: 60%)\n#image("clear.JPG", width: 20%)\n```',
    images: { 'photo-1.jpg': big, 'clear.JPG': clear },
    title: '  Site visit  ',
  });
  assert.match(answer, /^Rendered "Site visit" as a PDF \(\d+ KB\)\. It is attached to the chat to view or download\.$/);
  const [report] = await chat.artifacts('report');
  assert.equal(report.mimeType, 'application/pdf');
  const pdf = path.join(dir, 'out.pdf');
  writeFileSync(pdf, (await chat.kit.callBytesJson('artifacts.bytes', JSON.stringify({ notebookId: chat.sessionId, artifactId: report.id }))).bytes);
  run('qpdf', ['--check', pdf]);
  run('pdftoppm', ['-r', '20', '-png', '-singlefile', pdf, path.join(dir, 'page')]);
  assert.ok(readFileSync(path.join(dir, 'page.png')).length > 0);
  const listed = run('pdfimages', ['-list', pdf]).split('\n').slice(2).filter(Boolean).map((l) => l.trim().split(/\s+/));
  assert.deepEqual(listed.map((cols) => [cols[3], cols[4], cols[8]]), [['1600', '1200', 'jpeg'], ['40', '20', 'jpeg']]);
  run('pdfimages', ['-f', '1', '-png', pdf, path.join(dir, 'img')]);
  const second = readdirSync(dir).filter((f) => f.startsWith('img-')).sort()[1];
  const right = run('vips', ['getpoint', path.join(dir, second), '35', '10']).trim().split(/\s+/).map(Number);
  const left = run('vips', ['getpoint', path.join(dir, second), '5', '10']).trim().split(/\s+/).map(Number);
  assert.ok(right.every((v) => v >= 250), `transparent part: ${right}`);
  assert.ok(left[0] >= 240 && left[1] <= 15, `opaque part: ${left}`);
});

test('render_pdf refusals: markup, the image list, names, HEIC photos and Typst errors', async (t) => {
  const chat = await toolChat(t);
  const render = (input) => chat.run(AGENT, 'render_pdf', input);
  const heic = await chat.stage('IMG_0001.HEIC', 'application/octet-stream', Buffer.from('not really a photo'));
  const sixty = Object.fromEntries(Array.from({ length: 60 }, (_, i) => [`p${String(i).padStart(2, '0')}.jpg`, `missing-${i}`]));
  const sixtyOne = { ...sixty, 'p60.jpg': 'missing-60' };
  const cases = [
    [{ typst: '```typst\n```' }, 'Error: `typst` must contain complete Typst markup.'],
    [{ typst: 7 }, 'Error: `typst` must contain complete Typst markup.'],
    [{ typst: '= A', images: [] }, 'Error: `images` must map a file name to an attachment\'s fileId.'],
    [{ typst: '= A', images: sixtyOne }, 'Error: at most 60 images fit in one PDF; split them across several.'],
    [{ typst: '= A', images: sixty }, 'Error: no file missing-0 is attached in this chat.'],
    [{ typst: '= A', images: { 'b.jpg': 'x', 'a.png': 'y' } }, 'Error: image name "a.png" must be a plain .jpg file name like "photo-1.jpg".'],
    [{ typst: '= A', images: { 'dir/a"b\n.jpg': 'x' } }, 'Error: image name "dir/a\\"b\\n.jpg" must be a plain .jpg file name like "photo-1.jpg".'],
    [{ typst: '= A', images: { 'a.jpg': 5 } }, 'Error: images["a.jpg"] must be a fileId string.'],
    [{ typst: '= A', images: { 'a.jpg': heic } }, '"IMG_0001.HEIC" is a HEIC photo, which cannot be placed in a PDF. Ask the user to attach it as JPEG (on iPhone: Settings > Camera > Formats > Most Compatible).'],
  ];
  for (const [input, expected] of cases) assert.equal(await render(input), expected, JSON.stringify(input).slice(0, 80));
  const broken = await render({ typst: '#let x = ' });
  assert.match(broken, /^Typst render failed — fix the markup and retry:\ntypst compile: /);
  assert.equal((await chat.artifacts('report')).length, 0);
  assert.match(await render({ typst: '= Plain', images: null }), /^Rendered "Document" as a PDF \(\d+ KB\)\./);
  assert.match(await render({ typst: '#import "@preview/cetz:0.2.0": canvas\n= A' }), /^Typst render failed — fix the markup and retry:\ntypst compile: /);
});
