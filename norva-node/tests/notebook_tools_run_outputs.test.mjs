// The source notebook's run outputs through chat.runTool on a real workspace: the listing by
// run (the r1 and r2 example), internal records left out but readable by id, files handed over
// up to exactly 20,000,000 bytes, textual types paged and other types refused; and, in a chat
// turn on a provider whose tool results carry text alone, files handed over as their text.
import test from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { openAiProvider } from './model_provider.mjs';
import { sqlite, toolChat } from './notebook_tools_fixture.mjs';
import { linesPdf } from './pdf.mjs';

const AGENT = 'notebook-qa';

test('source notebook run outputs: the listing by run and reading each kind of result', async (t) => {
  const chat = await toolChat(t);
  const list = () => chat.run(AGENT, 'list_source_notebook_artifacts', {});
  const read = (input) => chat.run(AGENT, 'read_source_notebook_artifact', input);
  const none = 'No notebook selected yet — select one with select_source_notebook first.';
  assert.equal(await list(), none);
  assert.equal(await read({ artifactId: 'a1' }), none);

  const source = await chat.notebook('Loan 7');
  const save = async (id, type, mimeType, content, createdAt, refs = {}) => {
    const bytes = Buffer.isBuffer(content) ? content : Buffer.from(content, 'utf8');
    await chat.call('artifacts.save', {
      notebookId: source,
      input: { id, provenance: 'derived', type, mimeType, createdAt,
        refs: Object.entries(refs).map(([refKey, refValue]) => ({ refKey, refValue, refType: 'string' })) },
      contentBase64: bytes.toString('base64'),
    });
  };
  await chat.run(AGENT, 'select_source_notebook', { notebookId: source });
  await save('ocr', 'ocr-text', 'text/plain', 'ocr', '2024-01-01T09:00:00Z');
  assert.match(await list(), /^No results in "Loan 7" yet/);

  await save('a1', 'review', 'text/markdown', 'one\ntwo\nthree\n', '2024-01-01T10:00:00Z', { run_id: 'r1', name: 'Review' });
  await save('a2', 'findings', 'application/json', '{}', '2024-01-01T10:05:00Z', { run_id: 'r1' });
  await save('b1', 'report', 'application/pdf', Buffer.alloc(20_000_000, 0x25), '2024-01-01T10:06:00Z', { run_id: 'r2', display: 'full' });
  await save('a3', 'card', 'image/svg+xml', '<svg/>', '2024-01-01T10:07:00Z', { run_id: 'r1' });
  await save('b2', 'report', 'application/pdf', Buffer.alloc(20_000_001, 0x25), '2024-01-01T10:08:00Z', { run_id: 'r2' });
  await save('c1', 'sheet', 'application/vnd.ms-excel', 'x', '2024-01-01T09:30:00Z');
  await save('c2', 'photo', 'image/jpg', 'x', '2024-01-01T09:31:00Z');
  const lines = (await list()).split('\n');
  assert.deepEqual(lines.slice(0, 4), [
    '7 result(s) in "Loan 7" across 2 run(s), newest run first:',
    'Run r2 — 2024-01-01T10:08:00Z (latest)',
    '  - b1 | type: report | name: — | application/pdf | display: full | 2024-01-01T10:06:00Z',
    '  - b2 | type: report | name: — | application/pdf | display: — | 2024-01-01T10:08:00Z',
  ]);
  assert.equal(lines[4], 'Run r1 — 2024-01-01T10:07:00Z');
  assert.equal(lines[8], 'Not part of a run');

  const cases = [
    [{ artifactId: '  ' }, 'An artifactId is required — call list_source_notebook_artifacts to find it.'],
    [{ artifactId: 'zz' }, 'No result with id "zz" in "Loan 7" — call list_source_notebook_artifacts to see what exists.'],
    [{ artifactId: ' a1 ', offset: 0, limit: 0 }, '<result name="Review">\none\n</result>\n\n[lines 1–1 of 3; continue with offset=2]'],
    [{ artifactId: 'a1', offset: -3 }, '<result name="Review">\none\ntwo\nthree\n\n</result>'],
    [{ artifactId: 'a1', offset: 2.5 }, '<result name="Review">\none\ntwo\nthree\n\n</result>'],
    [{ artifactId: 'a3' }, '<result name="a3">\n<svg/>\n</result>'],
    [{ artifactId: 'ocr' }, '<result name="ocr">\nocr\n</result>'],
    [{ artifactId: 'b2' }, '"b2" is too large to read inline (20 MB). Ask for the text version of this result if the run produced one.'],
    [{ artifactId: 'c1' }, '"c1" (sheet) is a application/vnd.ms-excel file — its content can\'t be read inline here. It opens as a card in the notebook; if the same run produced a report or findings in text, read that instead.'],
    [{ artifactId: 'c2' }, '"c2" (photo) is a image/jpg file — its content can\'t be read inline here. It opens as a card in the notebook; if the same run produced a report or findings in text, read that instead.'],
  ];
  for (const [input, expected] of cases) assert.equal(await read(input), expected, JSON.stringify(input));
  assert.equal(await read({ artifactId: 'b1' }), 'Sent the PDF "b1" inline for direct reading.');
});

// A chat turn on a chat-completions provider, whose tool results carry text alone: a PDF result
// reaches the model as its text and an image as its transcription, each said to be taken from
// the file; a PDF with no text that can be read says so. Never a claim of an attachment.
test('a model that reads tool results as text is handed a PDF or image result as its text', async (t) => {
  const chat = await toolChat(t);
  const provider = await openAiProvider(t);
  const catalog = path.join(chat.configDir, 'catalog.norvadb');
  sqlite(path.join(chat.configDir, 'state.norvadb'), "INSERT OR REPLACE INTO runtime_state (key, value, updated_at) " +
    "VALUES ('cerebras_api_key', 'cb-tools-0123456789', 't');");
  const policy = JSON.stringify({ activeProvider: 'cerebras', providers: { cerebras: { baseURL: `${provider.base}/v1` } } });
  sqlite(catalog, `INSERT OR REPLACE INTO settings (key, value, updated_at, updated_by) VALUES ('inference_policy', '${policy}', 't', 'hq');`);
  sqlite(catalog, "INSERT INTO agents (agent_id, agent_key, label, system_prompt, updated_at) " +
    `VALUES ('q', '${AGENT}', 'Notebook Q&A', 'You answer from the notebook.', 't');`);
  const source = await chat.notebook('Loan 7');
  const save = (id, type, mimeType, bytes, refs = []) => chat.call('artifacts.save', {
    notebookId: source, input: { id, provenance: 'derived', type, mimeType, refs }, contentBase64: bytes.toString('base64') });
  await save('r1', 'review', 'application/pdf', linesPdf(['Review of loan 7: the income is verified.\nGross pay 2,536.50 a month.']),
    [{ refKey: 'name', refValue: 'Income review', refType: 'string' }]);
  await save('i1', 'photo', 'image/png', Buffer.from('89504e470d0a1a0a', 'hex'));
  await save('b1', 'report', 'application/pdf', Buffer.from('%PDF-1.4 no page here'));
  await chat.run(AGENT, 'select_source_notebook', { notebookId: source });

  provider.useTool('read_source_notebook_artifact', { artifactId: 'r1' });
  provider.useTool('read_source_notebook_artifact', { artifactId: 'i1' });
  // The host's transcription of the image, asked of the same server.
  provider.reply(['A receipt from Harbor View for $42.']);
  provider.useTool('read_source_notebook_artifact', { artifactId: 'b1' });
  provider.reply(['The income is verified.']);
  const outcome = JSON.parse(await chat.kit.callStreamJson('chat.run',
    JSON.stringify({ sessionId: chat.sessionId, agentKey: AGENT, content: 'What did the review find?' }), () => {}));
  assert.equal(outcome.reply, 'The income is verified.');
  const handed = provider.requests.at(-1).body.messages.filter((m) => m.role === 'tool').map((m) => m.content);
  assert.deepEqual(handed, [
    'Text taken from the PDF "Income review" (page 1). This model reads tool results as text, so the PDF itself is not ' +
      'attached.\n\nReview of loan 7: the income is verified.\r\nGross pay 2,536.50 a month.',
    'Text taken from the image "i1". This model reads tool results as text, so the image itself is not attached.\n\n' +
      '<!-- page 1 -->\n\nA receipt from Harbor View for $42.',
    '"b1" (report) has no text that can be read, and this model reads tool results as text, so the PDF itself cannot ' +
      'be shown to it. If the same run produced a report or findings in text, read that instead.',
  ]);
  // The transcription request carried the image; no tool result claimed an attachment.
  assert.match(JSON.stringify(provider.requests[2].body.messages), /data:image\/png;base64,iVBORw0KGgo=/);
  assert.ok(handed.every((text) => !/attached above|inline/.test(text)), handed.join('\n'));
});
