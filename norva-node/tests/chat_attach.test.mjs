// chat.attach through callJson on a real workspace and conversation: refusals answered as data
// (the upload deleted), the episode budget, PDFs inline or as page images by the agent's
// provider, converted images stored under their upload, and the errors for what is no upload.
// Stored rows are read back with the sqlite3 command-line program.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { addon } from './addon.mjs';
import { textPdf } from './pdf.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
process.env.NORVA_PDFIUM_LIB_PATH ??=
  path.join(here, '../../node_modules/@craftlions/pdfium-rs-linux-x64-gnu/libpdfium.so');

// A 1 x 1 GIF, a type the xAI models do not read.
const gif = Buffer.from('R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7', 'base64');

async function openSession(t) {
  const dir = fs.mkdtempSync(path.join(tmpdir(), 'norva-attach-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const configDir = path.join(dir, 'config');
  const kit = await new addon.NorvaNodeBridge().openNorvaKit({
    configDir, notebooksDir: path.join(dir, 'notebooks'),
  });
  const raw = (method, params) => kit.callJson(method, JSON.stringify(params));
  const call = async (method, params) => JSON.parse(await raw(method, params));
  const created = await call('notebooks.create', { name: 'Chat' });
  fs.mkdirSync(path.join(configDir, 'chats'), { recursive: true });
  const dbPath = path.join(configDir, 'chats', `${created.id}.norvanb`);
  fs.renameSync(created.dbPath, dbPath);
  const sessionId = created.id;
  const rows = (sql) => {
    const run = spawnSync('sqlite3', ['-json', dbPath, sql], { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
    return run.stdout.trim() ? JSON.parse(run.stdout) : [];
  };
  const stage = async (fileName, mimeType, content) => (await call('stagedFiles.create',
    { notebookId: sessionId, fileName, mimeType, contentBase64: content.toString('base64') })).id;
  const attach = (fileId, agentKey = 'general-assistant') =>
    raw('chat.attach', { sessionId, agentKey, fileId }).then(JSON.parse);
  const exists = (id) => rows(`SELECT id FROM artifacts WHERE id = '${id}'`).length === 1;
  const refsOf = (id) => rows(`SELECT ref_key, ref_value FROM artifact_refs WHERE artifact_id = '${id}' ORDER BY id`)
    .map((r) => `${r.ref_key}=${r.ref_value}`);
  const attachmentRows = () => rows(
    "SELECT a.id FROM artifacts a WHERE a.type = 'chat-message' ORDER BY a.created_at, a.rowid").map((r) => r.id);
  return { raw, call, sessionId, stage, attach, exists, refsOf, attachmentRows, rows };
}

const refused = (fileId, fileName, mimeType, sizeBytes, refusal) => ({
  turn: null, fileId, fileName, mimeType, sizeBytes, pages: 0, failed: 0, expected: false, refusal, sentBytes: null,
});

test('refused uploads are answered as data and deleted', async (t) => {
  const s = await openSession(t);
  const big = await s.stage('huge.png', 'image/png', Buffer.alloc(25_000_000, 1));
  const heic = await s.stage('IMG_1234.HEIC', 'application/octet-stream', Buffer.from('heic'));
  const webp = await s.stage('bad.webp', 'image/webp', Buffer.from('not an image'));
  const text = await s.raw('chat.attach', { sessionId: s.sessionId, agentKey: 'general-assistant', fileId: big });
  assert.equal(text, JSON.stringify(refused(big, 'huge.png', 'image/png', 25_000_000,
    '"huge.png" is larger than 20 MB, the most an assistant can read. Add it to a notebook instead.')));
  assert.deepEqual(await s.attach(heic), refused(heic, 'IMG_1234.HEIC', 'application/octet-stream', 4,
    '"IMG_1234.HEIC" is a HEIC photo, which the assistant can\'t read. Convert it to JPEG and attach it again.'));
  assert.deepEqual(await s.attach(webp, 'image-studio'), refused(webp, 'bad.webp', 'image/webp', 12,
    '"bad.webp" could not be read as an image (image read failed: the content is no PNG, GIF, JPEG or WebP ' +
    'image). Convert it to JPEG or PNG and attach it again.'));
  for (const id of [big, heic, webp]) assert.equal(s.exists(id), false, id);
  assert.deepEqual(s.attachmentRows(), []);

  // A name that only contains ".heic" is no HEIC photo; the first attachment takes turn 0.
  const photo = await s.stage('photo.heic.jpg', 'image/jpeg', Buffer.from('jpeg bytes'));
  assert.deepEqual(await s.attach(photo), {
    turn: 0, fileId: photo, fileName: 'photo.heic.jpg', mimeType: 'image/jpeg', sizeBytes: 10,
    pages: 0, failed: 0, expected: false, refusal: null, sentBytes: null,
  });
  const [row] = s.attachmentRows();
  assert.deepEqual(s.refsOf(row), ['role=user', 'turn=0', 'kind=attachment', `fileId=${photo}`,
    'fileName=photo.heic.jpg', 'attMime=image/jpeg', 'sizeBytes=10']);
});

test('the episode budget refuses what would pass it; a workbook counts 150,000 bytes', async (t) => {
  const s = await openSession(t);
  const book = await s.stage('book.xlsx',
    'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', Buffer.alloc(5_000_000, 7));
  assert.equal((await s.attach(book)).turn, 0);
  const fits = await s.stage('fits.bin', 'application/octet-stream', Buffer.alloc(14_850_000, 2));
  assert.equal((await s.attach(fits)).refusal, null);
  const more = await s.stage('more.bin', 'application/octet-stream', Buffer.alloc(2_000_000, 3));
  assert.deepEqual(await s.attach(more), refused(more, 'more.bin', 'application/octet-stream', 2_000_000,
    'This chat is already carrying 15.0 MB of attachments; another 2.0 MB would pass the 15.0 MB limit. ' +
    'Start a new chat, or add the document to a notebook.'));
  assert.equal(s.exists(more), false);
  assert.equal(s.attachmentRows().length, 2);
});

test('a PDF goes inline for a Claude agent and as page images for an xAI one', async (t) => {
  const s = await openSession(t);
  const pdf = textPdf(3);
  const inline = await s.stage('inline.pdf', 'application/pdf', pdf);
  assert.deepEqual(await s.attach(inline), {
    turn: 0, fileId: inline, fileName: 'inline.pdf', mimeType: 'application/pdf', sizeBytes: pdf.length,
    pages: 0, failed: 0, expected: false, refusal: null, sentBytes: null,
  });
  assert.deepEqual(s.rows(`SELECT id FROM artifacts WHERE type = 'page-image'`), []);

  const paged = await s.stage('paged.pdf', 'application/pdf', pdf);
  assert.deepEqual(await s.attach(paged, 'image-studio'), {
    turn: 1, fileId: paged, fileName: 'paged.pdf', mimeType: 'application/pdf', sizeBytes: pdf.length,
    pages: 3, failed: 0, expected: true, refusal: null, sentBytes: null,
  });
  assert.deepEqual(s.rows(`SELECT id FROM artifacts WHERE type = 'page-image' ORDER BY id`).map((r) => r.id),
    [1, 2, 3].map((p) => `${paged}:page-000${p}`));
  const row = s.attachmentRows()[1];
  assert.deepEqual(s.refsOf(row).slice(3), [`fileId=${paged}`, 'fileName=paged.pdf', 'attMime=application/pdf',
    `sizeBytes=${pdf.length}`, 'pages=3']);

  // A PDF none of whose pages can be read is deleted and the attach fails.
  const broken = await s.stage('broken.pdf', 'application/pdf', Buffer.from('%PDF-1.4 nothing'));
  await assert.rejects(s.attach(broken, 'image-studio'),
    { message: 'workflow run failed: Could not prepare "broken.pdf" — none of its pages could be read' });
  assert.equal(s.exists(broken), false);
});

test('a converted image is stored under its upload and the row names it', async (t) => {
  const s = await openSession(t);
  const id = await s.stage('dot.gif', 'image/gif', gif);
  const result = await s.attach(id, 'image-studio');
  assert.equal(result.refusal, null);
  assert.equal(typeof result.sentBytes, 'number');
  const [image] = s.rows(`SELECT id, parent_id, provenance, mime_type, inputs FROM artifacts WHERE type = 'attachment-image'`);
  assert.match(image.id, new RegExp(`^${id}:sent:[0-9a-f-]{36}$`));
  assert.equal(image.parent_id, id);
  assert.equal(image.provenance, 'source');
  assert.equal(image.inputs, JSON.stringify([id]));
  assert.deepEqual(s.refsOf(image.id), ['width_px=1', 'height_px=1', `bytes=${result.sentBytes}`]);
  const row = s.attachmentRows()[0];
  assert.deepEqual(s.refsOf(row).slice(-3),
    [`sentBytes=${result.sentBytes}`, `sentMime=${image.mime_type}`, `sentId=${image.id}`]);
});

test('only staged uploads can be attached', async (t) => {
  const s = await openSession(t);
  await s.call('artifacts.save', { notebookId: s.sessionId, input: {
    id: 'notes', provenance: 'authored', type: 'json', mimeType: 'application/json', content: [123, 125] } });
  await assert.rejects(s.attach('notes'), { message:
    'workflow run failed: notes is a json artifact, not a staged upload; only staged files can be attached' });
  await assert.rejects(s.attach('nope'),
    { message: `workflow run failed: staged file nope not found in chat session ${s.sessionId}` });
  await assert.rejects(s.raw('chat.attach', { sessionId: s.sessionId, fileId: 'x' }),
    { message: /^missing field `agentKey` at line 1 column / });
  assert.equal(s.exists('notes'), true);
});
