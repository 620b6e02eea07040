// ./norva stream: callStreamJson's events one JSON line each as they arrive and the final reply
// last; a reader that stops early; Ctrl-C (SIGINT) during a chat turn and during a stream without
// a cancel operation; route hints; refused turns. Against a fake OpenAI-compatible server.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { childEnv, root, script } from './cli.mjs';
import { openAiProvider } from './model_provider.mjs';
import { LOAN_FILE_SEGMENTS, alive, newSession, norva, run, starterWorkspace, startNorva } from './cli_chat_fixture.mjs';

// Standard error without log lines (a requirement probe warns on a machine without a keychain),
// which are not the command's own output.
const withoutLogLines = (text) => text.replace(/^\[\d{4}-[^\n]*\n/gm, '');

const LOAN_FILE = fs.readFileSync(path.join(root, 'docs', 'sample-loan-file.pdf'));

// A notebook holding the staged loan file.
function stagedNotebook(w) {
  const notebookId = w.call('notebooks.create', { name: 'Loan 1042' }).id;
  const file = path.join(w.dir, 'loan-file.pdf');
  fs.writeFileSync(file, LOAN_FILE);
  const r = w.run(['with-bytes', 'stagedFiles.create', JSON.stringify({ notebookId, fileName: 'loan-file.pdf', mimeType: 'application/pdf' }), file]);
  assert.equal(r.status, 0, r.stderr);
  return notebookId;
}

const lines = (text) => text.split('\n').filter((l) => l !== '').map((l) => JSON.parse(l));

// A processing pass started on the staged loan file, whose segmentation waits for `answer()`.
async function gatedPass(t) {
  let answer;
  const gate = new Promise((resolve) => { answer = resolve; });
  const provider = await openAiProvider(t, { chunk: async () => { await gate; return { segments: LOAN_FILE_SEGMENTS }; } });
  const w = starterWorkspace(t, provider.base);
  const notebookId = stagedNotebook(w);
  const pass = startNorva(w.dir, w.ws, ['stream', 'processing.autoProcess', JSON.stringify({ notebookId })]);
  return { provider, w, notebookId, pass, answer };
}

test('stream writes each event as one line of JSON in order and the final reply last', async (t) => {
  const { provider, w, pass, answer } = await gatedPass(t);
  // The first event is on standard output while the pass still waits for the model.
  await pass.until(/"status":"processing"[^\n]*\n[^\n]*"step_start"[^\n]*\n/);
  answer();
  const { status, stdout, stderr } = await pass.exited;
  assert.equal(status, 0, stderr);
  const events = lines(stdout);
  assert.deepEqual(events.map((e) => e.type ?? 'reply'), ['file:status', 'preprocessing:telemetry', 'file:status',
    'file:processing-complete', 'preprocessing:telemetry', 'reply']);
  assert.deepEqual(events.filter((e) => e.type === 'file:status').map((e) => e.status), ['processing', 'ready']);
  assert.deepEqual(events.at(-1), { processed: true, remainingPendingCount: 0, pendingFileCount: 1, totalDocuments: 2,
    markdownConverted: 0, pdfReady: 2, failedFileCount: 0, unclassifiedFiles: [] });
  // Exactly the addon's texts: compact, member order kept.
  assert.match(stdout.split('\n')[0], /^\{"error":null,"fileId":"[^"]+","fileName":"loan-file.pdf","status":"processing","type":"file:status"\}$/);
  assert.equal(stderr.includes('\r'), false, 'no progress line in a pipe');

  // A chat turn: its events, then the turn's result.
  provider.reply(['Hello', ' there']);
  const sessionId = newSession(w);
  const turn = await norva(w.dir, w.ws, ['stream', 'chat.run', JSON.stringify({ sessionId, agentKey: 'general-assistant', content: 'Hi' })]);
  assert.equal(turn.status, 0, turn.stderr);
  const chat = lines(turn.stdout);
  assert.deepEqual(chat.map((e) => e.type ?? 'reply'), ['chat:text-delta', 'chat:text-delta', 'chat:usage', 'chat:done', 'reply']);
  assert.deepEqual(chat.at(-1).reply, 'Hello there');
  assert.equal(chat.at(-1).cancelled, false);
});

test('a chat turn whose reader stops early, or that gets Ctrl-C, is cancelled and stored as the desktop stores it', async (t) => {
  const provider = await openAiProvider(t);
  const w = starterWorkspace(t, provider.base);
  const sessionId = newSession(w);
  const params = (content) => JSON.stringify({ sessionId, agentKey: 'general-assistant', content });

  // | head -n 1: the pipeline ends cleanly with the first event, and the turn that streams on
  // without end is cancelled once its next event finds no reader.
  provider.trickle('more ');
  const head = await run('bash', ['-c', `set -o pipefail; "${process.execPath}" "${script}" --workspace "$WS" stream chat.run "$PARAMS" | head -n 1`],
    { cwd: w.dir, env: childEnv(w.dir, { WS: w.ws, PARAMS: params('Go on') }) });
  assert.equal(head.status, 0, head.stderr);
  assert.equal(JSON.parse(head.stdout).type, 'chat:text-delta');
  assert.equal(withoutLogLines(head.stderr), `norva: standard output was closed: cancelling the turn of session ${sessionId}\n`);

  // Ctrl-C while the model is still answering.
  const release = provider.hold(['Partial', ' rest'], 2);
  const turn = startNorva(w.dir, w.ws, ['stream', 'chat.run', params('Again')]);
  await turn.until(/"chat:text-delta"/);
  turn.child.kill('SIGINT');
  const ended = await turn.exited;
  release();
  assert.equal(ended.status, 130, ended.stderr);
  assert.equal(withoutLogLines(ended.stderr), `norva: cancelling the turn of session ${sessionId} (Ctrl-C again ends at once)\n` +
    `norva: cancelled the turn of session ${sessionId}\n`);
  const events = lines(ended.stdout);
  assert.deepEqual(events.slice(-2).map((e) => e.type ?? 'reply'), ['chat:cancelled', 'reply']);
  assert.equal(events.at(-1).cancelled, true);
  assert.equal(alive(turn.child.pid), false);

  // The next command gets the lock at once, and the history holds both stopped replies.
  const rows = w.call('chat.history', { sessionId }).messages.map((m) => [m.role, m.text]);
  assert.equal(rows.length, 4);
  assert.match(rows[1][1], /^(more )+\n\n_\[stopped by the user\]_$/);
  assert.deepEqual(rows.slice(2), [['user', 'Again'], ['assistant', 'Partial\n\n_[stopped by the user]_']]);
});

test('Ctrl-C ends a stream that has no cancel operation at once; the next pass takes its file up again', async (t) => {
  const { w, notebookId, pass, answer } = await gatedPass(t);
  await pass.until(/"step_start"/);
  pass.child.kill('SIGINT');
  const ended = await pass.exited;
  assert.equal(ended.signal, 'SIGINT');
  assert.equal(ended.stderr.endsWith('norva: processing.autoProcess has no cancel operation: ending the process\n'), true, ended.stderr);
  answer();

  const again = await norva(w.dir, w.ws, ['stream', 'processing.autoProcess', JSON.stringify({ notebookId })]);
  assert.equal(again.status, 0, again.stderr);
  assert.equal(lines(again.stdout).at(-1).totalDocuments, 2);
});

test('call and stream name each other for a method of the other route; refused turns fail with their own text', async (t) => {
  const provider = await openAiProvider(t);
  const w = starterWorkspace(t, provider.base);
  const sessionId = newSession(w);
  const turn = (agentKey) => JSON.stringify({ sessionId, agentKey, content: 'Hi' });

  const cases = [
    // [arguments, exit status, standard error]
    [['call', 'chat.run', turn('general-assistant')], 3,
      'norva: unknown norva-sdk method: chat.run (chat.run is not a call method: use ./norva stream chat.run)\n'],
    [['call', 'processing.autoProcess', '{}'], 3,
      'norva: unknown norva-sdk method: processing.autoProcess (processing.autoProcess is not a call method: use ./norva stream processing.autoProcess)\n'],
    [['stream', 'notebooks.list'], 3,
      'norva: unknown norva-sdk method: notebooks.list (notebooks.list is not a stream method: use ./norva call notebooks.list)\n'],
    [['stream', 'chat.send', turn('general-assistant')], 3,
      'norva: unknown norva-sdk method: chat.send (chat.send is not a stream method: use ./norva call chat.send)\n'],
    [['stream', 'voice.zzz', '{}'], 3, 'norva: unknown norva-sdk method: voice.zzz\n'],
    [['stream'], 2, 'norva: wrong number of arguments for stream\n(./norva --help lists the commands)\n'],
    // Refused turns: an agent the catalog does not know, a provider without a key on this
    // workstation. (A busy conversation cannot be met here: the workspace lock lets one process
    // at a time run turns.)
    [['stream', 'chat.run', turn('loan-wizard')], 1,
      "norva: no assistant loan-wizard in this workspace's catalog; the assistants there are general-assistant, lending-guide, " +
      'member-guide, norva-guide (seed it in HQ; without HQ, install the starter catalog docs/starter-catalog.sql as the ' +
      'README\'s "Talk to the agent" shows)\n'],
    [['stream', 'chat.run', turn('image-studio')], 1,
      'norva: workflow run failed: The selected assistant is not set up on this workstation yet. An administrator needs to add its model ' +
      'credentials before it can answer.\n'],
  ];
  for (const [args, status, stderr] of cases) {
    const r = w.run(args);
    // The log's warning lines (the refusal of a turn without credentials writes one) aside.
    assert.equal(r.stderr.replace(/^\[\d{4}-[^\n]*\n/gm, ''), stderr, args.join(' '));
    assert.equal(r.status, status, args.join(' '));
    assert.equal(r.stdout, '', args.join(' '));
  }
  assert.equal(provider.requests.length, 0);
});
