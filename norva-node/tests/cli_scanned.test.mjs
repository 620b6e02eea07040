// A scanned pay stub (the sample loan file's first page drawn as a picture, a PDF without a text
// layer) on the README's road: the starter catalog over a chat-completions server, processed,
// then read by ./norva chat. Processing's question of what the file is, and the transcription
// the chat asks for, carry the page as a picture where the provider takes images; where the
// policy allows neither images nor PDFs, nothing is asked, the read is refused in so many words
// and nothing is stored as the document's type or text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { root } from './cli.mjs';
import { openAiProvider } from './model_provider.mjs';
import { jpegPdf, jpegSize } from './pdf.mjs';
import { norva, starterWorkspace } from './cli_chat_fixture.mjs';

const withoutLog = (text) => text.replace(/^\[\d{4}-[^\n]*\n/gm, '');

// The sample loan file's pay stub page as a 100 dpi JPEG inside a PDF of its own.
function scannedPayStub(dir) {
  const made = spawnSync('pdftoppm', ['-jpeg', '-r', '100', '-f', '1', '-l', '1', '-singlefile',
    path.join(root, 'docs', 'sample-loan-file.pdf'), path.join(dir, 'scan')], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  const file = path.join(dir, 'paystub-scan.pdf');
  fs.writeFileSync(file, jpegPdf([fs.readFileSync(path.join(dir, 'scan.jpg'))]));
  return file;
}

// A workspace with the starter catalog (and `sql` run on it), the scanned pay stub staged in
// notebook "Loan 1042" and processed; the model is asked once to list and read its document.
async function scannedNotebook(t, sql) {
  // Processing asks what the file is, having found no text to cut it by; the answer names the
  // type of the starter catalog's list whose alias the picture's title is.
  const provider = await openAiProvider(t, { classification: () => ({ printed_title: 'Earnings statement',
    document_type: 'paystub', additional_types: [], description: 'Pay stub', keywords: [], category: 'income',
    parties: [], confidence: 90 }) });
  const w = starterWorkspace(t, provider.base, {}, { sql });
  const notebookId = w.call('notebooks.create', { name: 'Loan 1042' }).id;
  w.call('stagedFiles.create', { notebookId, fileName: 'paystub-scan.pdf', mimeType: 'application/pdf', contentPath: scannedPayStub(w.dir) });
  const pass = await norva(w.dir, w.ws, ['stream', 'processing.autoProcess', JSON.stringify({ notebookId })]);
  assert.equal(pass.status, 0, pass.stderr);
  const [document] = w.call('documents.list', { notebookId });
  // The text layer is empty: only a transcription can give the page's text.
  const ask = () => {
    provider.useTool('list_documents', {});
    provider.useTool('read_document', { documentId: document.id });
  };
  const ocrDocuments = () => w.call('artifacts.list', { notebookId }).filter((a) => a.type === 'ocr-document');
  // What the last turn's model was handed by read_document.
  const handed = () => provider.requests.filter((q) => q.body.stream).at(-1).body.messages.filter((m) => m.role === 'tool').at(-1).content;
  // The requests that showed the model the file: processing's, and the transcription's.
  const shown = (kind) => provider.requests.filter((q) => !q.body.stream && Boolean(q.body.response_format) === (kind === 'classification'));
  return { provider, w, notebookId, document, ask, ocrDocuments, handed, shown };
}

// The parts of a request's one user message, and the size of the JPEG it shows.
function pictured(request) {
  const [message] = request.body.messages.filter((m) => m.role === 'user');
  const [picture] = message.content.filter((p) => p.type === 'image_url');
  const url = picture.image_url.url;
  assert.ok(url.startsWith('data:image/jpeg;base64,'), url.slice(0, 40));
  const { width, height } = jpegSize(Buffer.from(url.slice('data:image/jpeg;base64,'.length), 'base64'));
  return { parts: message.content.map((p) => p.type), size: [width, height], text: message.content.at(-1).text };
}

test('a scanned page goes to a chat-completions model as a picture, and its transcription is the document\'s text', async (t) => {
  const { provider, w, notebookId, document, ask, ocrDocuments, handed, shown } = await scannedNotebook(t, '');
  // Processing showed the model the page as a picture, and took its type from the answer.
  const [classified] = shown('classification');
  assert.deepEqual(pictured(classified).parts, ['image_url', 'text']);
  assert.match(pictured(classified).text, /^The document is given as pictures of its pages, one picture per page, in order\. The attached file, "paystub-scan\.pdf", is one document\./);
  assert.deepEqual([document.fileName, document.documentType], ['paystub-scan.pdf', 'paystub']);
  ask();
  provider.reply(['<!-- page 1 -->\n# HARBOR VIEW LOGISTICS INC. EARNINGS STATEMENT\nGross pay 2,536.50']);
  provider.reply(['The gross pay is $2,536.50.']);
  const r = await norva(w.dir, w.ws, ['chat', '--notebook', notebookId, 'What is the gross pay on the pay stub?']);
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stdout, 'The gross pay is $2,536.50.\n');

  // The transcription request: the page as a JPEG drawn as page images are (780 pixels on its
  // long edge), then the instruction; no PDF, no other part.
  const ocr = shown('transcription');
  assert.equal(ocr.length, 1);
  assert.equal(ocr[0].url, '/v1/chat/completions');
  assert.deepEqual(ocr[0].body.messages.map((m) => m.role), ['user']);
  const { parts, size, text: instruction } = pictured(ocr[0]);
  assert.deepEqual(parts, ['image_url', 'text']);
  assert.deepEqual(size, [603, 780]);
  assert.match(instruction, /^The document is given as pictures of its pages, one picture per page, in order\. Transcribe this document to Markdown/);

  // The chat was handed the transcription, which is the document's text from now on.
  const text = '\n<!-- page 1 -->\n\n# HARBOR VIEW LOGISTICS INC. EARNINGS STATEMENT\nGross pay 2,536.50';
  assert.equal(handed(), 'Text taken from the PDF "paystub-scan.pdf" (page 1). This model reads tool results as text, ' +
    `so the PDF itself is not attached.\n\n${text}`);
  assert.deepEqual(ocrDocuments().map((a) => a.id), [document.id]);
  assert.equal(w.call('artifacts.text', { notebookId, artifactId: document.id }), text);
});

test('a model that takes neither PDFs nor images is refused a scanned page, and nothing is stored as its text', async (t) => {
  const policy = `UPDATE settings SET value = json_set(value, '$.policy', json('{"allowImages":false}')) WHERE key = 'inference_policy';`;
  const { provider, w, notebookId, document, ask, ocrDocuments, handed } = await scannedNotebook(t, policy);
  // Processing could not show the model the file either, and left it untyped.
  assert.equal(document.documentType, 'document');
  const refusal = 'Error: "paystub-scan.pdf" has no text to read: inference provider "cerebras" does not support ' +
    "PDF documents or images under this workspace's inference policy, so the model cannot read scanned pages";
  for (const question of ['What is the gross pay on the pay stub?', 'Try again.']) {
    ask();
    provider.reply(['This model cannot read the scanned pay stub.']);
    const r = await norva(w.dir, w.ws, ['chat', '--notebook', notebookId, question]);
    assert.equal(r.status, 0, r.stderr);
    assert.equal(handed(), refusal);
    assert.match(withoutLog(r.stderr), /\n {2}read_document \{"documentId":"[^"]+"\} · [\d.]+ s · failed: "paystub-scan\.pdf" has no text to read: /);
    // The model was never asked about the file (every request was a turn's), and no text was stored.
    assert.ok(provider.requests.every((q) => q.body.stream), JSON.stringify(provider.requests.map((q) => q.body.messages.at(-1))));
    assert.deepEqual(ocrDocuments(), []);
  }
});
