// ./norva quiet by default and plain when it fails, on a machine without a keychain (no session
// bus), against fake OpenAI-compatible servers: every log line obeys --log, a notice repeated on
// every call is said once, the error texts read as a person's, a processing pass without the
// model says so, and doctor --workspace checks what a chat there needs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { root, setUp } from './cli.mjs';
import { openAiProvider } from './model_provider.mjs';
import { LOAN_FILE_SEGMENTS, norva, starterWorkspace } from './cli_chat_fixture.mjs';

const LOAN_FILE = fs.readFileSync(path.join(root, 'docs', 'sample-loan-file.pdf'));
const LOG_LINE = /^\[\d{4}-\d\d-\d\d [^\n]*$/gm;
const SEED = '(seed it in HQ; without HQ, install the starter catalog docs/starter-catalog.sql as the README\'s "Talk to the agent" shows)';

// No session bus, so no keychain: a server, CI or a container.
const noBus = (dir) => ({ DBUS_SESSION_BUS_ADDRESS: '', XDG_RUNTIME_DIR: path.join(dir, 'run') });

// A notebook with `count` staged copies of the sample loan file.
function stagedNotebook(w, count) {
  const notebookId = w.call('notebooks.create', { name: 'Loan 1042' }).id;
  const file = path.join(w.dir, 'loan-file.pdf');
  fs.writeFileSync(file, LOAN_FILE);
  for (let i = 1; i <= count; i += 1) {
    const params = JSON.stringify({ notebookId, fileName: `loan-file-${i}.pdf`, mimeType: 'application/pdf' });
    const r = w.run(['with-bytes', 'stagedFiles.create', params, file]);
    assert.equal(r.status, 0, r.stderr);
  }
  return notebookId;
}

// A server that answers every request with `status` and `body`.
async function answering(t, status, body) {
  const server = http.createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      res.writeHead(status, { 'content-type': 'application/json', connection: 'close' });
      res.end(body);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => { server.closeAllConnections?.(); server.close(); });
  return `http://127.0.0.1:${server.address().port}`;
}

// An address where nothing listens.
async function closedAddress() {
  const server = http.createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return `http://127.0.0.1:${port}`;
}

test('a processing pass says the gate\'s notice once and its own lines only when --log asks', async (t) => {
  const provider = await openAiProvider(t, { chunk: () => ({ segments: LOAN_FILE_SEGMENTS }) });
  const w = starterWorkspace(t, provider.base);
  const pass = (notebookId, ...log) => norva(w.dir, w.ws, [...log, 'stream', 'processing.autoProcess', JSON.stringify({ notebookId })]);

  // Two files, two segmentation calls, each stripped of the thinking setting the model's name asks for.
  const quiet = await pass(stagedNotebook(w, 2));
  assert.equal(quiet.status, 0, quiet.stderr);
  assert.equal(provider.requests.length, 2);
  const logged = quiet.stderr.match(LOG_LINE) ?? [];
  assert.deepEqual(logged.map((l) => l.replace(/^\[[^\]]*\] /, '')), ['[norva_inference] [warning] inference gate stripped thinking for cerebras']);
  assert.equal(quiet.stderr, `${logged[0]}\n`);

  const silent = await pass(stagedNotebook(w, 2), '--log', 'off');
  assert.equal(silent.status, 0, silent.stderr);
  assert.equal(silent.stderr, '');

  // At info the pass's own lines come, through the log.
  const loud = await pass(stagedNotebook(w, 1), '--log', 'info');
  assert.match(loud.stderr, /^\[[^\]]+\] \[norva_notebooks::processing\] \[info\] (?:\S+: )?\[auto-process\] segmentation mode payload=text /m);
  assert.doesNotMatch(loud.stderr, /^\[(?:auto-process|segment_inference|page-images)\]/m);
});

test('without a keychain the hidden tools are said once, at info, and a chat turn prints no log line by default', async (t) => {
  const provider = await openAiProvider(t);
  const w = starterWorkspace(t, provider.base);
  const env = noBus(w.dir);
  provider.reply(['One.']);
  provider.reply(['Two.']);
  const two = await norva(w.dir, w.ws, ['--log', 'info', 'chat'], { env, input: 'first\nsecond\n' });
  assert.equal(two.status, 0, two.stderr);
  assert.equal(two.stdout, 'One.\nTwo.\n');
  const hidden = two.stderr.split('\n').filter((l) => l.includes('the secret store cannot be read'));
  assert.equal(hidden.length, 1, two.stderr);
  assert.match(hidden[0], /^\[[^\]]+\] \[norva_chat_host::requirements\] \[info\] (?:\S+: )?the secret store cannot be read \(OS keychain error: [^)]+\); the tools that need a credential kept there are hidden: (?:\w+, )*cuanswers_get_member, /);
  assert.doesNotMatch(hidden[0], /search_documents/, 'a tool hidden for want of a product, not of a credential');
  assert.doesNotMatch(two.stderr, /requirement probe/);

  provider.reply(['Three.']);
  const one = await norva(w.dir, w.ws, ['chat', 'third'], { env });
  assert.equal(one.status, 0, one.stderr);
  assert.doesNotMatch(one.stderr, LOG_LINE);
  const off = await norva(w.dir, w.ws, ['--log', 'off', 'call', 'chat.toolsForAgent', '{"agentKey":"general-assistant"}'], { env });
  assert.equal(off.status, 0, off.stderr);
  assert.equal(off.stderr, '');
});

test('failures read as a person\'s: the method, the session, the assistants there are, the starter catalog', async (t) => {
  const provider = await openAiProvider(t);
  const w = starterWorkspace(t, provider.base);
  const bare = setUp(t);
  const hq = setUp(t);
  fs.mkdirSync(path.join(hq.dir, 'data'), { recursive: true });
  fs.writeFileSync(path.join(hq.dir, 'data', 'host-config.json'), '{"hqUrl":"https://hq.example"}');
  const assistants = 'the assistants there are general-assistant, lending-guide, member-guide, norva-guide';
  const cases = [
    // [workspace, arguments, standard error]
    [bare, ['call', 'notebooks.create', '{}'], 'norva: notebooks.create: missing field `name` at line 1 column 2\n'],
    [bare, ['call', 'notebooks.create', '{"name":'], 'norva: notebooks.create: EOF while parsing a value at line 1 column 8\n'],
    [w, ['chat', '--session', 'nosuchsession', 'Hi'], 'norva: no chat session nosuchsession (./norva call chat.listSessions lists them)\n'],
    [w, ['call', 'chat.history', '{"sessionId":"nosuchsession"}'], 'norva: no chat session nosuchsession (./norva call chat.listSessions lists them)\n'],
    [w, ['chat', '--agent', 'nosuch', 'Hi'], `norva: no assistant nosuch in this workspace's catalog; ${assistants} ${SEED}\n`],
    [bare, ['chat', 'Hi'], `norva: no assistant general-assistant in this workspace's catalog; it holds no assistants ${SEED}\n`],
    [hq, ['chat', 'Hi'], 'norva: no assistant general-assistant in this workspace\'s catalog; it holds no assistants (seed it in HQ)\n'],
  ];
  for (const [where, args, stderr] of cases) {
    const r = await norva(where.dir, where.ws, args, { env: noBus(where.dir) });
    assert.equal(r.stderr, stderr, args.join(' '));
    assert.equal(r.status, 1, args.join(' '));
    assert.equal(r.stdout, '', args.join(' '));
  }
  assert.equal(provider.requests.length, 0);
});

test('a provider error names the address behind the provider id, and a 404 where /v1 is missing says so', async (t) => {
  const notFound = await answering(t, 404, 'File Not Found');
  const refused = await answering(t, 400, '{"error":{"message":"no such model"}}');
  const cases = [
    // [server, standard error]
    [notFound, 'norva: workflow run failed: chat turn failed: cerebras inference request failed with HTTP 404: File Not Found ' +
      `(cerebras is the model server at ${notFound}); the address does not end in /v1, where OpenAI-compatible servers ` +
      `serve chat completions: try ${notFound}/v1\n`],
    [`${refused}/v1`, 'norva: workflow run failed: chat turn failed: cerebras inference request failed with HTTP 400: no such model ' +
      `(cerebras is the model server at ${refused}/v1)\n`],
  ];
  for (const [server, stderr] of cases) {
    const w = starterWorkspace(t, 'unused', { server });
    const r = await norva(w.dir, w.ws, ['chat', 'Hi'], { env: noBus(w.dir) });
    assert.equal(r.status, 1, r.stderr);
    assert.equal(r.stderr, stderr);
  }
});

test('a processing pass whose model calls fail ends saying how many files went without the model, and why', async (t) => {
  const server = await answering(t, 400, '{"error":{"message":"no such model"}}');
  const w = starterWorkspace(t, 'unused', { server: `${server}/v1` });
  const notebookId = stagedNotebook(w, 1);
  const r = await norva(w.dir, w.ws, ['stream', 'processing.autoProcess', JSON.stringify({ notebookId })]);
  assert.equal(r.status, 0, r.stderr);
  const reply = JSON.parse(r.stdout.trim().split('\n').at(-1));
  assert.deepEqual(reply.unclassifiedFiles.map((f) => f.fileName), ['loan-file-1.pdf']);
  assert.equal(r.stderr.split('\n').at(-2), 'norva: 1 of 1 file processed without the model, each as one unclassified document: ' +
    'boundary detection failed: segment inference: cerebras inference request failed with HTTP 400: no such model ' +
    '(./norva doctor --workspace DIR checks the model server)');
});

test('doctor --workspace checks the catalog, the provider\'s key and the model server; a missing session bus is a warning', async (t) => {
  const provider = await openAiProvider(t);
  const key = 'sk-doctor-0123456789abcdef';
  const dir = setUp(t).dir;
  const keyFile = path.join(dir, 'key');
  fs.writeFileSync(keyFile, `${key}\n`);
  const w = starterWorkspace(t, provider.base, { key_file: keyFile });
  const ready = await norva(w.dir, w.ws, ['doctor', '--workspace', w.ws], { env: noBus(w.dir) });
  assert.equal(ready.status, 0, ready.stderr);
  const report = JSON.parse(ready.stdout);
  assert.deepEqual(report.workspace, { configDir: path.join(w.ws, 'config'), notebooksDir: path.join(w.ws, 'notebooks'),
    assistants: ['general-assistant', 'lending-guide', 'member-guide', 'norva-guide'], provider: 'cerebras',
    modelServer: `${provider.base}/v1 answers (HTTP 400)`, providerKey: 'present' });
  assert.equal(provider.requests.length, 0, 'nothing but the model list is asked');
  assert.deepEqual(report.problems, []);
  assert.equal(report.warnings.length, 1);
  assert.match(report.warnings[0], /^no session bus \(DBUS_SESSION_BUS_ADDRESS is not set\): the keychain cannot be reached, so the Norva API key comes from NORVA_API_KEY, provider keys from the workspace's catalog, and the chat tools whose credentials the keychain keeps are hidden; /);
  assert.equal(ready.stderr, `norva: warning: ${report.warnings[0]}\n`);
  // The keychain out of reach is the report's warning, not an error of the whole setup.
  assert.equal(report.status, 'Warn');
  assert.deepEqual(report.diagnostics.map((d) => [d.code, d.status]), [['credentials.keychainUnavailable', 'Warn']]);
  assert.ok(!ready.stdout.includes(key) && !ready.stderr.includes(key), 'the key is never printed');

  // A workspace without a catalog, and one whose model server does not listen.
  const bare = setUp(t);
  const empty = await norva(bare.dir, bare.ws, ['doctor', '--workspace', bare.ws], { env: noBus(bare.dir) });
  assert.equal(empty.status, 1);
  const emptyReport = JSON.parse(empty.stdout);
  assert.equal(emptyReport.workspace.modelServer, "anthropic's own address (not checked)");
  assert.equal(emptyReport.workspace.providerKey, 'missing');
  assert.deepEqual(emptyReport.problems.map((p) => p.split(':')[0]), ["the workspace's catalog holds no assistants",
    "the workspace's catalog holds no inference policy", 'no API key for the provider anthropic']);
  assert.ok(empty.stderr.endsWith(`norva: ${emptyReport.problems.join('\n')}\n`), empty.stderr);

  const closed = await closedAddress();
  const down = starterWorkspace(t, closed);
  const unreachable = await norva(down.dir, down.ws, ['doctor', '--workspace', down.ws], { env: noBus(down.dir) });
  assert.equal(unreachable.status, 1);
  assert.deepEqual(JSON.parse(unreachable.stdout).problems,
    [`the model server at ${closed}/v1 does not answer (ECONNREFUSED: connect ECONNREFUSED ${closed.slice('http://'.length)}): ` +
      "start it, or point the catalog's inference policy at the address it listens on"]);
});
