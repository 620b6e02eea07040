// The outbound clients through callJson on a real workspace, each against the one recording peer
// of outbound_fixture.mjs: behind an HTTPS proxy (a CONNECT proxy that inspects TLS, as corporate
// networks run) every client reads the status its peer really answered, exactly as it does
// without one.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { addon } from './addon.mjs';
import { useTestAuthority } from './test_authority.mjs';
import { endless, outcome, startPeer, startTlsProxy } from './outbound_fixture.mjs';
import { SPELLINGS } from './outbound_spellings.mjs';

const bridge = new addon.NorvaNodeBridge();
const here = path.dirname(fileURLToPath(import.meta.url));

// The authority is named before the first outside request: the process reads it once.
const pkiDir = useTestAuthority('norva-outbound-pki-', 'Norva outbound test authority');
const NAMES = ['loanspq.test', 'graph.test', 'salesforce.test', 'blob.test'];

let dir;
let kit;
before(async () => {
  dir = mkdtempSync(path.join(tmpdir(), 'norva-outbound-'));
  kit = await new addon.NorvaNodeBridge().openNorvaKit({
    configDir: path.join(dir, 'config'), notebooksDir: path.join(dir, 'notebooks'),
    keychainService: `norva-test-${process.pid}-none` });
  // A notebook for the archive job to upload.
  await kit.callJson('notebooks.create', JSON.stringify({ name: 'Loan 1042' }));
});
after(() => rmSync(dir, { recursive: true, force: true }));
const raw = (method, params) => kit.callJson(method, JSON.stringify(params));

const LOAN_ROWS = '<OUTPUT><LOANS><LOAN loan_id="L-1" loan_num="20417" borrower_fname="JANE" ' +
  'borrower_lname="SMITH"/></LOANS></OUTPUT>';

// The outbound clients that callJson reaches with an address the test chooses: for each, the
// proxy name of its peer, the call made against a base address, and the body its peer answers
// (the same for every status, so that a status read wrongly shows in the outcome).
const CLIENTS = [
  {
    name: 'connector (LoansPQ search_loans)', host: 'loanspq.test', body: LOAN_ROWS,
    call: (base) => {
      Object.assign(process.env, { LOANSPQ_API_USER_ID: 'api', LOANSPQ_API_PASSWORD: 'lpq-password-0417',
        LOANSPQ_BASE_URL: base });
      return raw('connectedSystems.call',
        { provider: 'meridianlink', operation: 'search_loans', params: { borrower_last_name: 'SMITH' } });
    },
  },
  {
    name: 'Microsoft Graph (graph.listMessages)', host: 'graph.test',
    body: JSON.stringify({ value: [{ id: 'm1', subject: 'Loan 1042' }], error: { message: 'Token expired.' } }),
    call: (base) => {
      process.env.NORVA_GRAPH_URL = `${base}/graph/v1.0/`;
      return raw('graph.listMessages', { accessToken: 'graph-access-token-0417', limit: 5 });
    },
  },
  {
    name: 'Salesforce (salesforce.listDocuments)', host: 'salesforce.test',
    body: JSON.stringify({ records: [{ Id: '068A', Title: 'Deed' }] }),
    call: (base) => raw('salesforce.listDocuments', { accessToken: 'sf-access-token-0417', instanceUrl: base }),
  },
  {
    name: 'notebook archive (jobs.runNow)', host: 'blob.test', body: '',
    call: async (base) => {
      const job = JSON.parse(await raw('jobs.create', { name: 'Archive', kind: 'archive-notebooks', intervalMinutes: 60,
        config: { accountUrl: `${base}/devstore`, container: 'notebooks', quietMinutes: 0 } }));
      const run = JSON.parse(await raw('jobs.runNow', { id: job.id, storageAccessToken: 'storage-token-0417',
        storageExpiresAt: Date.now() + 3600 * 1000 }));
      return `${run.status}: ${run.detail}`;
    },
  },
];

test('behind an HTTPS proxy every client reads the status its peer answered, as it does directly', async (t) => {
  const peer = await startPeer(t);
  const proxy = await startTlsProxy(t, pkiDir, NAMES);
  process.env.HTTPS_PROXY = proxy.url;
  t.after(() => { delete process.env.HTTPS_PROXY; });
  const direct = [];
  const proxied = [];
  for (const client of CLIENTS) {
    for (const status of [200, 401, 404, 500, 302]) {
      peer.answer = () => ({ status, body: client.body, headers: status === 302 ? { location: '/moved' } : {} });
      direct.push(`${client.name} ${status}: ${await outcome(client.call(peer.base), peer.base)}`);
      const connects = proxy.connects.length;
      proxied.push(`${client.name} ${status}: ${await outcome(client.call(peer.via(client.host)), peer.via(client.host))}`);
      assert.equal(proxy.connects.length, connects + 1, `${client.name} ${status} went through the proxy`);
    }
  }
  assert.deepEqual(proxied, direct);
});

// Peers that answer without end: each client reads to its limit and fails naming the service,
// having read no more than the limit; an announced length over it is refused before reading.
const LOAN_ROW = '<LOAN loan_id="L-1" loan_num="20417" borrower_fname="JANE" borrower_lname="SMITH"/>';
const MIB = 1024 * 1024;
// What the loopback connection itself can hold past what the client read: the largest receive
// and send buffers TCP may grow to here (Linux's tcp_rmem and tcp_wmem, 32 MiB and 4 MiB on a
// machine that raises the receive maximum), and 1 MiB of the peer's own buffering.
const tcpMax = (name, fallback) => {
  try {
    return Number(readFileSync(`/proc/sys/net/ipv4/${name}`, 'utf8').trim().split(/\s+/)[2]);
  } catch {
    return fallback;
  }
};
const SOCKET_SLACK = tcpMax('tcp_rmem', 6 * MIB) + tcpMax('tcp_wmem', 4 * MIB) + MIB;

test('a reply without end is read to the client\'s limit and fails naming its service', async (t) => {
  const peer = await startPeer(t);
  const loanspq = (base) => {
    Object.assign(process.env, { LOANSPQ_API_USER_ID: 'api', LOANSPQ_API_PASSWORD: 'lpq-password-0417',
      LOANSPQ_BASE_URL: base });
    return raw('connectedSystems.call',
      { provider: 'meridianlink', operation: 'search_loans', params: { borrower_last_name: 'SMITH' } });
  };
  const sync1 = (base) => {
    Object.assign(process.env, { SYNC1_BASE_URL: base, SYNC1_USERNAME: 'ann', SYNC1_PASSWORD: 'sync1-password-0417' });
    return raw('connectedSystems.call',
      { provider: 'sync1', operation: 'search_applications', params: { member_number: '12345', take: 5 } });
  };
  const rows = [
    { name: 'LoansPQ search_loans', limit: 128 * MIB, call: loanspq,
      answer: (r) => endless(peer, r, { type: 'text/xml', head: '<OUTPUT><LOANS>', row: LOAN_ROW }),
      expected: 'error: MeridianLink answered more than 134217728 bytes, the most a connector reads' },
    { name: 'LoansPQ search_loans, announcing 10 GiB', limit: 0, call: loanspq,
      answer: (r) => endless(peer, r, { type: 'text/xml', row: LOAN_ROW, announce: 10 * 1024 * MIB }),
      expected: 'error: MeridianLink answered more than 134217728 bytes, the most a connector reads' },
    { name: 'Sync1 sign-in', limit: 128 * MIB, call: sync1,
      answer: (r) => endless(peer, r, { type: 'application/json', head: '{"access_token":"', row: 'x' }),
      // A sign-in that brings no token fails as every such sign-in does, the size its cause.
      expected: 'error: Sync1 sign-in failed before the request was sent: Sync1 answered more than 134217728 bytes, ' +
        'the most a connector reads: the answer from 127.0.0.1 is larger than 134217728 bytes, the most a connector reads' },
    { name: 'Sync1 search_applications', limit: 128 * MIB, call: sync1,
      answer: (r) => (r.url === '/api/login'
        ? { status: 200, body: '{"access_token":"tok","expires_in":3600}' }
        : endless(peer, r, { type: 'application/json', head: '{"results":[', row: '{"applicationId":1},' })),
      expected: 'error: Sync1 answered more than 134217728 bytes, the most a connector reads' },
    { name: 'Graph listMessages', limit: 64 * MIB,
      call: (base) => {
        process.env.NORVA_GRAPH_URL = `${base}/graph/v1.0/`;
        return raw('graph.listMessages', { accessToken: 'graph-access-token-0417', limit: 5 });
      },
      answer: (r) => endless(peer, r, { type: 'application/json', head: '{"value":[', row: '{"id":"m1","subject":"Loan"},' }),
      expected: 'error: Microsoft Graph message list failed: the answer is larger than 67108864 bytes' },
    { name: 'completeInferenceJson', limit: 64 * MIB,
      call: (base) => bridge.completeInferenceJson(
        JSON.stringify({ anthropic: { apiKey: 'sk-ant-node-0123456789', baseUrl: `${base}/v1` } }),
        JSON.stringify({ model: 'm', maxTokens: 64, messages: [{ role: 'user', content: 'hi' }] })),
      answer: (r) => endless(peer, r, { type: 'application/json', head: '{"content":[', row: '{"type":"text","text":"x"},' }),
      expected: 'error: inference response decode failed: the reply from BASE/v1/messages is larger than 67108864 bytes' },
  ];
  for (const row of rows) {
    peer.answer = row.answer;
    assert.equal(await outcome(row.call(peer.base), peer.base), row.expected, row.name);
    // The transfer was abandoned at the limit (beside what the sockets held): nothing ran on.
    assert.ok(peer.sent <= row.limit + SOCKET_SLACK, `${row.name}: the peer wrote ${peer.sent} bytes`);
  }
});

// A peer that repeats everything it received (headers, request line, body) in its error: what
// reaches the caller carries none of the secrets the call sent, only "[redacted]" in their place.
const echoOf = (r) => [...Object.entries(r.headers).map(([k, v]) => `${k}: ${v}`), `${r.method} ${r.url}`, r.body].join('\n');
const xmlText = (s) => s.replaceAll('&', '&amp;').replaceAll('<', '&lt;').replaceAll('>', '&gt;').replaceAll('"', '&quot;');
const SECRETS = {
  loanspq: 'lpq-password-0417', fineract: 'fineract-password-0417', sync1Password: 'sync1-password-0417',
  sync1Token: 'sync1-session-token-0417', graph: 'graph-access-token-0417', salesforce: 'sf-access-token-0417',
  anthropic: 'sk-ant-node-0123456789', hq: 'hq-install-token-0417', storage: 'storage-token-0417',
  cuanswersAppKey: 'cua-app-key-0417', cuanswersSession: 'cua-session-token-0417', cuanswersUser: 'cua-user-token-0417',
};

test('a peer that repeats the request carries none of its secrets to the caller', async (t) => {
  const peer = await startPeer(t);
  const inference = (base) => JSON.stringify({ anthropic: { apiKey: SECRETS.anthropic, baseUrl: `${base}/v1` } });
  const REQUEST = JSON.stringify({ model: 'm', maxTokens: 64, messages: [{ role: 'user', content: 'hi' }] });
  const providerError = (r) => ({ status: 400, body: JSON.stringify({ error: { type: 'invalid_request_error', message: echoOf(r) } }) });
  const rows = [
    { name: 'connector: LoansPQ search_loans (the password in the XML body)',
      answer: (r) => ({ status: 200, headers: { 'content-type': 'text/xml' },
        body: `<OUTPUT><ERROR type="VALIDATION">${xmlText(echoOf(r))}</ERROR></OUTPUT>` }),
      call: (base) => {
        Object.assign(process.env, { LOANSPQ_API_USER_ID: 'api', LOANSPQ_API_PASSWORD: SECRETS.loanspq, LOANSPQ_BASE_URL: base });
        return raw('connectedSystems.call',
          { provider: 'meridianlink', operation: 'search_loans', params: { borrower_last_name: 'SMITH' } });
      } },
    { name: 'connector: Fineract get_offices (the password in a Basic header)',
      answer: (r) => ({ status: 401, body: JSON.stringify({ defaultUserMessage: echoOf(r) }) }),
      call: (base) => {
        Object.assign(process.env, { FINERACT_BASE_URL: base, FINERACT_USERNAME: 'mifos', FINERACT_PASSWORD: SECRETS.fineract });
        return raw('connectedSystems.call', { provider: 'fineract', operation: 'get_offices', params: {} });
      } },
    { name: 'connector: Sync1 search_applications (the session token)',
      answer: (r) => (r.url === '/api/login'
        ? { status: 200, body: JSON.stringify({ access_token: SECRETS.sync1Token, expires_in: 3600 }) }
        : { status: 400, body: JSON.stringify({ title: echoOf(r) }) }),
      call: (base) => {
        Object.assign(process.env, { SYNC1_BASE_URL: base, SYNC1_USERNAME: 'bob', SYNC1_PASSWORD: SECRETS.sync1Password });
        return raw('connectedSystems.call',
          { provider: 'sync1', operation: 'search_applications', params: { member_number: '12345', take: 5 } });
      } },
    { name: 'connector: CU*Answers get_member (the member session\'s user token, under a name of its own)',
      answer: (r) => (r.url === '/trustedsource/tokens'
        ? { status: 200, body: JSON.stringify({ SessionToken: SECRETS.cuanswersSession, UserToken: SECRETS.cuanswersUser }) }
        : { status: 400, body: JSON.stringify({ Message: echoOf(r) }) }),
      call: (base) => {
        Object.assign(process.env, { CUANSWERS_BASE_URL: base, CUANSWERS_APP_KEY: SECRETS.cuanswersAppKey,
          CUANSWERS_CREDIT_UNION_ID: '024' });
        return raw('connectedSystems.call', { provider: 'cuanswers', operation: 'get_member', params: { account_base: '1234' } });
      } },
    { name: 'Microsoft Graph listMessages (the access token)',
      answer: (r) => ({ status: 401, body: JSON.stringify({ error: { code: 'InvalidAuthenticationToken', message: echoOf(r) } }) }),
      call: (base) => {
        process.env.NORVA_GRAPH_URL = `${base}/graph/v1.0/`;
        return raw('graph.listMessages', { accessToken: SECRETS.graph, limit: 5 });
      } },
    { name: 'Salesforce listDocuments (the access token)',
      answer: (r) => ({ status: 401, body: echoOf(r) }),
      call: (base) => raw('salesforce.listDocuments', { accessToken: SECRETS.salesforce, instanceUrl: base }) },
    { name: 'completeInferenceJson (the API key)', answer: providerError,
      call: (base) => bridge.completeInferenceJson(inference(base), REQUEST) },
    { name: 'streamInferenceJson (the API key)', answer: providerError,
      call: (base) => bridge.streamInferenceJson(inference(base), REQUEST) },
    { name: 'HQ featureNotebooks.catalog (the install token)',
      answer: (r) => ({ status: 500, body: echoOf(r).split('\n').filter((l) => l.startsWith('x-norva-token')).join('\n') + '\n' + echoOf(r) }),
      call: (base) => raw('featureNotebooks.catalog', { proxyUrl: base, norvaApiKey: SECRETS.hq }) },
    { name: 'notebook archive (the storage token, in the error code header)',
      answer: (r) => ({ status: 403, headers: { 'x-ms-error-code': `AuthenticationFailed ${r.headers.authorization}` } }),
      call: async (base) => {
        const job = JSON.parse(await raw('jobs.create', { name: 'Archive', kind: 'archive-notebooks', intervalMinutes: 60,
          config: { accountUrl: `${base}/devstore`, container: 'notebooks', quietMinutes: 0 } }));
        const run = JSON.parse(await raw('jobs.runNow', { id: job.id, storageAccessToken: SECRETS.storage,
          storageExpiresAt: Date.now() + 3600 * 1000 }));
        return `${run.status}: ${run.detail}`;
      } },
  ];
  const leaks = [];
  for (const row of rows) {
    peer.answer = row.answer;
    const seen = await outcome(row.call(peer.base), peer.base);
    // The peer did repeat the request, and the caller got its words.
    assert.ok(peer.requests.at(-1), row.name);
    assert.ok(seen.includes('[redacted]'), `${row.name}: ${seen}`);
    for (const secret of [...Object.values(SECRETS), Buffer.from(`mifos:${SECRETS.fineract}`).toString('base64')]) {
      if (seen.includes(secret)) leaks.push(`${row.name}: ${seen}`);
    }
  }
  assert.deepEqual(leaks, []);
});

// HQ reads an error's body to its first 8,192 bytes: a secret that the cut splits leaves no piece
// of itself in the excerpt, where the redaction, which matches whole secrets, cannot see it.
test('an HQ error excerpt cut short keeps no piece of a secret that the cut splits', async (t) => {
  const peer = await startPeer(t);
  const token = SECRETS.hq;
  const failed = 'HQ sync error: GET /feature-notebooks failed (500): ';
  const cases = [
    // Blanks that the excerpt trims, then the token's first 12 bytes before the cut.
    [`${' '.repeat(8192 - 12)}${token} repeated`, `${failed}<empty>`],
    // The token whole, then again across the cut.
    [`${' '.repeat(8192 - token.length - 10)}${token}, ${token}`, `${failed}[redacted],`],
  ];
  for (const [body, expected] of cases) {
    peer.answer = () => ({ status: 500, body });
    assert.equal(await outcome(raw('featureNotebooks.catalog', { proxyUrl: peer.base, norvaApiKey: token }), peer.base),
      `error: ${expected}`);
  }
});

test('a realtime voice service that repeats the request headers never hears its key again', async () => {
  const KEY = 'xai-voice-key-0417';
  const child = spawn(process.execPath, [path.join(here, 'outbound_voice_echo.mjs')], {
    env: { ...process.env, OUTBOUND_VOICE_KEY: KEY, SPDLOG_LEVEL: 'warn', NO_COLOR: '1', NODE_TEST_CONTEXT: '' } });
  let stdout = '';
  child.stdout.on('data', (chunk) => { stdout += chunk; });
  child.stderr.on('data', (chunk) => { stdout += chunk; });
  assert.equal(await new Promise((resolve) => child.on('close', resolve)), 0, stdout);
  const events = JSON.parse(stdout.split('\n').find((l) => l.startsWith('EVENTS ')).slice(7));
  const error = events.map((e) => JSON.parse(e)).find((e) => e.type === 'voice:error');
  assert.match(error.error, /\nauthorization: \[redacted\]$/);
  // The warning quotes the service's words as the event does, on one line: the line breaks it
  // quotes are written escaped.
  const logged = stdout.slice(0, stdout.indexOf('EVENTS '));
  assert.match(logged, /\[warning\] voice: server error session=[^\n]* error=invalid_request_error: refused a request with these headers:\\n[^\n]*\\nauthorization: \[redacted\]\n/);
  assert.ok(!stdout.includes(KEY), stdout);
});

// Peers that repeat the request with its secrets written as their encoders write them (a JSON
// escape for a character, "\/", an XML reference, percent-encoding): what reaches the caller,
// the stored conversation and the log holds none of the secrets in any spelling.
test('a peer that spells the request\'s secrets in any encoding carries none of them onward', async () => {
  const KEYS = { completions: 'csk-chat/key+0417&<x>', anthropic: 'sk-ant-spell/0123+4567&<x>',
    fineract: 'fin/eract+päss-0417?&<>', voice: 'xai-voice/key+0417&<x>' };
  const child = spawn(process.execPath, [path.join(here, 'outbound_spelled_peers.mjs')], {
    env: { ...process.env, OUTBOUND_SPELLED_KEYS: JSON.stringify(KEYS), SPDLOG_LEVEL: 'info', NO_COLOR: '1', NODE_TEST_CONTEXT: '' } });
  let output = '';
  child.stdout.on('data', (chunk) => { output += chunk; });
  child.stderr.on('data', (chunk) => { output += chunk; });
  assert.equal(await new Promise((resolve) => child.on('close', resolve)), 0, output);
  const resultLine = output.split('\n').find((l) => l.startsWith('RESULTS '));
  const { results, dumps } = JSON.parse(resultLine.slice(8));
  const logged = output.replace(resultLine, '');
  // Every secret the calls sent, and the forms a request carries them in.
  const secrets = [...Object.values(KEYS), `mifos:${KEYS.fineract}`, Buffer.from(`mifos:${KEYS.fineract}`).toString('base64')];
  // Each spelling of each, as the peer's encoder writes it and as a JSON reader decodes it.
  const forms = secrets.flatMap((s) => SPELLINGS.flatMap(({ spell }) => [spell(s), JSON.parse(`"${spell(s)}"`)]));
  const leaks = [];
  for (const r of results) {
    assert.ok(r.text.includes('[redacted]'), `${r.peer}, ${r.spelling}: the caller got the peer's words: ${r.text}`);
    for (const text of [r.text, ...(r.events ?? [])]) {
      if (forms.some((f) => text.includes(f))) leaks.push(`${r.peer}, ${r.spelling}: ${text}`);
    }
  }
  for (const [i, dump] of dumps.entries()) {
    if (forms.some((f) => dump.includes(f))) leaks.push(`stored conversation ${i}: ${dump}`);
  }
  for (const line of logged.split('\n')) {
    if (forms.some((f) => line.includes(f))) leaks.push(`log: ${line}`);
  }
  assert.deepEqual(leaks, []);
  assert.equal(results.length, 5 * SPELLINGS.length);
  // The voice warning quotes the service as the event does, once for each spelling.
  const warnings = logged.match(/\[warning\] [^\n]*voice: server error session=[^\n]* error=invalid_request_error: refused a request with authorization[^\n]*\[redacted\]\n/g);
  assert.equal(warnings?.length, SPELLINGS.length, logged);
});
