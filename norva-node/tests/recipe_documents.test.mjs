// A recipe's model question about a notebook document, over the starter catalog's
// chat-completions server: the PDF reaches the model in a form the provider takes under the
// workspace's inference policy (pictures of its pages where it takes images but no PDFs, its
// text where it takes neither), never as a file the request would lose on the way.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { openAiProvider } from './model_provider.mjs';
import { textPdf } from './pdf.mjs';
import { norva, starterWorkspace } from './cli_chat_fixture.mjs';

const SCRIPT = 'DALVO = 1\nnorva.thinking.ask({"prompt": "What does the statement say?", "documents": "package"})\n';

// Runs the one-page statement through a recipe that asks about every document; answers the
// run's reply and the request that asked the question.
async function askAboutStatement(t, sql) {
  const provider = await openAiProvider(t, { classification: () => ({ printed_title: 'Member statement',
    document_type: 'bank_statement', additional_types: [], description: 'Statement', keywords: [],
    category: 'assets', parties: [], confidence: 90 }) });
  const w = starterWorkspace(t, provider.base, {}, { sql });
  const notebookId = w.call('notebooks.create', { name: 'Loan 7' }).id;
  const file = path.join(w.dir, 'statement.pdf');
  fs.writeFileSync(file, textPdf(1));
  w.call('stagedFiles.create', { notebookId, fileName: 'statement.pdf', mimeType: 'application/pdf', contentPath: file });
  const pass = await norva(w.dir, w.ws, ['stream', 'processing.autoProcess', JSON.stringify({ notebookId })]);
  assert.equal(pass.status, 0, pass.stderr);
  w.call('catalog.publishRecipe', { bundleJson: JSON.stringify({ name: 'Ask', mode: 'starlark', script: SCRIPT }),
    institutionId: '*ALL', productKey: '*ALL', recipeKey: 'ask' });
  const before = provider.requests.length;
  provider.reply(['It is a member statement.']);
  const run = await norva(w.dir, w.ws, ['stream', 'runs.executeRecipe', JSON.stringify({ runId: 'r1', notebookId, recipeKey: 'ask' })]);
  assert.equal(run.status, 0, run.stderr);
  const asked = provider.requests.slice(before);
  assert.equal(asked.length, 1);
  const reply = JSON.parse(run.stdout.trim().split('\n').at(-1));
  return { reply, messages: asked[0].body.messages.filter((m) => m.role === 'user') };
}

// A message's parts as [type, text or the data URL's head].
const parts = (message) => (typeof message.content === 'string' ? [['text', message.content]]
  : message.content.map((p) => (p.type === 'text' ? ['text', p.text] : [p.type, p.image_url?.url.slice(0, 23) ?? null])));

test('a recipe question shows a chat-completions model the PDF as pictures of its pages', async (t) => {
  const { reply, messages } = await askAboutStatement(t, '');
  assert.equal(reply.result, 'It is a member statement.');
  assert.equal(messages.length, 2);
  assert.deepEqual(parts(messages[0]), [
    ['text', '\nDocument: statement.pdf'],
    ['text', 'The document is given as pictures of its pages, one picture per page, in order.'],
    ['image_url', 'data:image/jpeg;base64,'],
  ]);
  assert.deepEqual(parts(messages[1]), [['text', 'What does the statement say?']]);
});

test('where the policy allows neither PDFs nor images, the recipe question carries the document\'s text', async (t) => {
  const policy = `UPDATE settings SET value = json_set(value, '$.policy', json('{"allowImages":false}')) WHERE key = 'inference_policy';`;
  const { reply, messages } = await askAboutStatement(t, policy);
  assert.equal(reply.result, 'It is a member statement.');
  const [name, text] = parts(messages[0]);
  assert.deepEqual(name, ['text', '\nDocument: statement.pdf']);
  assert.equal(text[0], 'text');
  assert.match(text[1], /^Document (markdown|text):\n\n[^]*Page 1 of the loan file, member statement/);
});
