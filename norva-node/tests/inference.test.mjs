// Calling a model without a chat (completeInferenceJson, streamInferenceJson) and the `inference`
// family through callJson, against fake providers served by node's http module on 127.0.0.1.
// Retries wait their real 1 to 8 s here (the addon has no clock seam); the C++ tests of the
// inference components run the same calls and the 900 s budget on a manual clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createCipheriv, hkdfSync } from 'node:crypto';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { addon, runInChild } from './addon.mjs';

const bridge = new addon.NorvaNodeBridge();
const REQUEST = JSON.stringify({ model: 'm', maxTokens: 64, messages: [{ role: 'user', content: 'hi' }] });
const REPLY = JSON.stringify({
  model: 'served', content: [{ type: 'text', text: 'Hello' }], stop_reason: 'end_turn',
  usage: { input_tokens: 3, output_tokens: 1 },
});

// A fake provider: answers each request with the next queued reply ({status, body, type}).
async function fakeProvider(t) {
  const queue = [];
  const requests = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, headers: req.headers, body });
      const reply = queue.shift() ?? { status: 500, body: 'no reply queued' };
      res.writeHead(reply.status, { 'content-type': reply.type ?? 'application/json', connection: 'close' });
      res.end(reply.body);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => { server.closeAllConnections?.(); server.close(); });
  return { base: `http://127.0.0.1:${server.address().port}`, queue, requests };
}

const sse = (...events) => events.map((e) => `data: ${JSON.stringify(e)}\n\n`).join('');
const anthropic = (base, extra = {}) => JSON.stringify({ anthropic: { apiKey: 'sk-ant-node-0123456789', baseUrl: `${base}/v1`, ...extra } });

async function rejection(promise) {
  try {
    await promise;
  } catch (e) {
    assert.equal(e.code, 'GenericFailure');
    return e.message;
  }
  assert.fail('resolved');
}

test('completeInferenceJson answers the reply and retries 429 and 503 but not 400', async (t) => {
  const fake = await fakeProvider(t);
  fake.queue.push({ status: 200, body: REPLY });
  assert.deepEqual(JSON.parse(await bridge.completeInferenceJson(anthropic(fake.base), REQUEST)), {
    providerId: 'anthropic', model: 'served', content: [{ type: 'text', text: 'Hello' }],
    usage: { inputTokens: 3, outputTokens: 1, cacheReadTokens: 0, cacheCreateTokens: 0 }, stopReason: 'end_turn',
  });
  assert.equal(fake.requests[0].url, '/v1/messages');
  assert.equal(fake.requests[0].headers['x-api-key'], 'sk-ant-node-0123456789');

  fake.queue.push({ status: 429, body: '{"error":{"message":"slow down"}}' }, { status: 200, body: REPLY });
  assert.match(await bridge.completeInferenceJson(anthropic(fake.base), REQUEST), /"Hello"/);
  assert.equal(fake.requests.length, 3);

  fake.queue.push({ status: 503, body: 'unavailable' }, { status: 200, body: REPLY });
  assert.match(await bridge.completeInferenceJson(anthropic(fake.base), REQUEST), /"Hello"/);
  assert.equal(fake.requests.length, 5);

  fake.queue.push({ status: 400, body: '{"error":{"message":"bad request"}}' });
  assert.equal(await rejection(bridge.completeInferenceJson(anthropic(fake.base), REQUEST)),
    'anthropic inference request failed with HTTP 400: bad request');
  assert.equal(fake.requests.length, 6);
});

test('completeInferenceJson gives up after the fourth attempt', async (t) => {
  // Waits of 1-2, 2-4 and 4-8 s: the longest test of this file.
  const fake = await fakeProvider(t);
  for (let i = 0; i < 4; i += 1) fake.queue.push({ status: i % 2 ? 429 : 503, body: `{"error":{"message":"busy ${i}"}}` });
  fake.queue.push({ status: 200, body: REPLY });
  assert.equal(await rejection(bridge.completeInferenceJson(anthropic(fake.base), REQUEST)),
    'anthropic inference request failed with HTTP 429: busy 3');
  assert.equal(fake.requests.length, 4);
});

test('completeInferenceJson refuses what it cannot send', async () => {
  assert.equal(await rejection(bridge.completeInferenceJson('{}', REQUEST)),
    'inference provider "anthropic" is not configured');
  assert.equal(await rejection(bridge.completeInferenceJson('{}', JSON.stringify({ ...JSON.parse(REQUEST), provider: 'xai' }))),
    'inference provider "xai" is not configured');
  assert.equal(await rejection(bridge.completeInferenceJson('{"anthropic":{}}', REQUEST)),
    'missing field `apiKey` at line 1 column 15');
  assert.equal(await rejection(bridge.completeInferenceJson('{}', '{"model":"m"}')),
    'missing field `messages` at line 1 column 13');
  const pdfOnly = JSON.stringify({
    model: 'm', maxTokens: 9, provider: 'xai',
    messages: [{ role: 'user', content: [{ type: 'document', source: { type: 'base64', mediaType: 'application/pdf', data: 'QQ==' } }] }],
  });
  assert.equal(await rejection(bridge.completeInferenceJson('{"xai":{"apiKey":"k","baseURL":"https://x/v1"}}', pdfOnly)),
    'inference-gate: Capability gate removed all attachments from a user message (allowImages=true, allowPdf=false) and no text remained.');
  assert.throws(() => bridge.completeInferenceJson('{}'), { code: 'StringExpected' });
});

test('streamInferenceJson answers only the events of the attempt that succeeded', async (t) => {
  const fake = await fakeProvider(t);
  const start = { type: 'message_start', message: { model: 'served', usage: { input_tokens: 3 } } };
  const block = { type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } };
  const delta = (text) => ({ type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text } });
  fake.queue.push(
    { status: 200, type: 'text/event-stream', body: sse(start, block, delta('first try'), { type: 'error', error: { type: 'overloaded_error', message: 'busy' } }) },
    { status: 200, type: 'text/event-stream', body: sse(start, block, delta('Hello'), { type: 'message_delta', delta: { stop_reason: 'end_turn' }, usage: { output_tokens: 2 } }, { type: 'message_stop' }) });
  const result = JSON.parse(await bridge.streamInferenceJson(anthropic(fake.base), REQUEST));
  assert.equal(fake.requests.length, 2);
  assert.equal(JSON.parse(fake.requests[1].body).stream, true);
  assert.deepEqual(result.events.map((e) => e.type),
    ['message_start', 'content_block_start', 'content_block_delta', 'message_delta', 'message_stop']);
  assert.equal(JSON.stringify(result).includes('first try'), false);
  assert.deepEqual(result.finalResult.content, [{ type: 'text', text: 'Hello' }]);
  assert.equal(result.finalResult.stopReason, 'end_turn');
});

// ---- the inference family ------------------------------------------------------------------------

const TOKEN = 'norva-token-node-tests';

// A blob of `secrets` sealed for TOKEN as HQ seals it (sealed-v1), as the stored record's text.
function provisionedRecord(secrets, tokenId = 'tid-1') {
  const key = Buffer.from(hkdfSync('sha256', TOKEN, Buffer.alloc(0), 'hq-secrets/1', 32));
  const nonce = Buffer.alloc(12, 7);
  const cipher = createCipheriv('aes-256-gcm', key, nonce);
  cipher.setAAD(Buffer.from(`norva-token-secrets/v1:${tokenId}`));
  const body = Buffer.concat([cipher.update(JSON.stringify(secrets)), cipher.final(), cipher.getAuthTag()]);
  return JSON.stringify({ format: 1, tokenId, blob: Buffer.concat([Buffer.from([1]), nonce, body]).toString('base64') });
}

function sql(file, text) {
  const run = spawnSync('sqlite3', [file], { input: text, encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
}
const quote = (s) => `'${s.replaceAll("'", "''")}'`;

async function workspace(t, norvaToken = TOKEN) {
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-inference-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const configDir = path.join(dir, 'config');
  mkdirSync(configDir);
  const kit = await bridge.openNorvaKit({ configDir, notebooksDir: path.join(dir, 'notebooks'), norvaToken });
  const state = (key, value) => sql(path.join(configDir, 'state.norvadb'),
    `INSERT OR REPLACE INTO runtime_state (key, value, updated_at) VALUES (${quote(key)}, ${quote(value)}, '2026-01-02T03:04:05.006Z');`);
  const catalog = (key, value) => sql(path.join(configDir, 'catalog.norvadb'),
    `INSERT OR REPLACE INTO settings (key, value, updated_at, updated_by) VALUES (${quote(key)}, ${quote(value)}, 't', 'hq');`);
  const call = async (method, params = {}) => JSON.parse(await kit.callJson(method, JSON.stringify(params)));
  return { kit, state, catalog, call };
}

test('settings and keys: stored, provisioned over them, the policy from the catalog', async (t) => {
  const w = await workspace(t);
  w.state('xai_api_key', 'xai-stored');
  w.state('nebius_api_key', 'neb-stored');
  w.state('unrelated', 'x');
  w.state('provisioned_secrets_sealed', provisionedRecord({ nebius_api_key: 'neb-provisioned', crusoe_api_key: 'cru-provisioned' }));
  w.catalog('inference_policy', '{"activeProvider":"xai"}');

  assert.equal(await w.call('inference.getSetting', { key: 'xai_api_key' }), 'xai-stored');
  assert.equal(await w.call('inference.getSetting', { key: 'nebius_api_key' }), 'neb-provisioned');
  assert.equal(await w.call('inference.getSetting', { key: 'inference_policy' }), '{"activeProvider":"xai"}');
  assert.equal(await w.call('inference.getSetting', { key: 'anthropic_api_key' }), null);
  assert.equal(await rejection(w.kit.callJson('inference.getSetting', '{"key":"installId"}')),
    'inference error: unsupported inference setting key "installId"');
  assert.equal(await w.call('inference.getProviderApiKey', { provider: 'crusoe' }), 'cru-provisioned');
  assert.equal(await w.call('inference.getProviderApiKey', { provider: 'local' }), null);
  assert.equal(await rejection(w.kit.callJson('inference.getProviderApiKey', '{"provider":"Anthropic"}')),
    'invalid inference provider: unsupported inference provider: Anthropic');

  const listed = await w.call('inference.listSettings', 'not even JSON');
  assert.deepEqual(listed.map((s) => [s.key, s.value, s.updatedAt]), [
    ['nebius_api_key', 'neb-provisioned', '2026-01-02T03:04:05.006Z'],
    ['xai_api_key', 'xai-stored', '2026-01-02T03:04:05.006Z'],
    ['inference_policy', '{"activeProvider":"xai"}', ''],
    ['crusoe_api_key', 'cru-provisioned', ''],
  ]);
  assert.equal(await rejection(w.kit.callJson('inference.nope', '{}')), 'unknown norva-sdk method: inference.nope');

  // The token the kit opens with is trimmed of Unicode white space (a no-break space from a
  // pasted text) as of ASCII; one of white space alone is none.
  for (const [token, opened] of [[`\u00a0${TOKEN}\u2003\n`, 'cru-provisioned'], ['\u3000 \u00a0', null]]) {
    const padded = await workspace(t, token);
    padded.state('provisioned_secrets_sealed', provisionedRecord({ crusoe_api_key: 'cru-provisioned' }));
    assert.equal(await padded.call('inference.getProviderApiKey', { provider: 'crusoe' }), opened, JSON.stringify(token));
  }
});

test('policies: parse, merge, fallback, profile models and the gate', async (t) => {
  const w = await workspace(t);
  // Null only for a value that is no object; an object with nothing usable is the empty policy.
  const parses = [
    [[1], null], [null, null], ['{}', null], [7, null],
    [{}, {}], [{ inference: { activeProvider: 'XAI' } }, {}], [{ activeProvider: 'openai', x: 1 }, {}],
    [{ inference: { activeProvider: 'xai' } }, { activeProvider: 'xai' }],
    [{ inference: 3, activeProvider: 'nebius' }, { activeProvider: 'nebius' }],
  ];
  for (const [value, expected] of parses) {
    assert.deepEqual(await w.call('inference.parsePolicy', { value }), expected, JSON.stringify(value));
  }
  assert.deepEqual(await w.call('inference.parsePolicy', { value: { inference: { activeProvider: 'xai', policy: { transport: 'INLINE' } } } }),
    { activeProvider: 'xai', policy: {} });
  assert.equal(await w.call('inference.mergePolicies', { policies: [null, null] }), null);
  assert.deepEqual(await w.call('inference.mergePolicies', {
    policies: [{ activeProvider: 'xai', providers: { xai: { enabled: true, baseURL: 'a' } } }, null,
      { activeProvider: 'nebius', providers: { xai: { engine: 'e' } } }],
  }), { activeProvider: 'nebius', providers: { xai: { engine: 'e' } } });
  assert.equal(await rejection(w.kit.callJson('inference.mergePolicies', '{"policies":null}')),
    'invalid type: null, expected a sequence at line 1 column 16');
  assert.deepEqual(await w.call('inference.fallbackAnthropic', { enabled: true }), {
    activeProvider: 'anthropic',
    policy: { transport: 'inline-only', allowTools: true, allowImages: true, allowPdf: true, allowLocal: true },
    providers: { anthropic: { enabled: true, authMode: 'api-key' }, local: { enabled: true, engine: 'onnx' } },
  });
  const policy = { profiles: { fast: { xai: { model: ' grok ' }, nebius: { model: '  ' } } } };
  assert.equal(await w.call('inference.resolveProfileModel', { policy, provider: 'xai', profileId: 'fast' }), 'grok');
  assert.equal(await w.call('inference.resolveProfileModel', { policy, provider: 'nebius', profileId: 'fast' }), null);

  const request = {
    model: 'm', maxTokens: 9, thinking: { type: 'enabled', budgetTokens: 10 },
    tools: [{ name: 't', description: 'd', inputSchema: null }],
    messages: [{ role: 'user', content: 'hi' }],
  };
  const gated = await w.call('inference.applyGate', { request, provider: 'cerebras', policy: { allowTools: false } });
  assert.deepEqual(gated.decision, { allowed: true, stripped: { tools: true, images: false, pdf: false, thinking: true, structuredOutput: false } });
  assert.equal(gated.request.tools, undefined);
  assert.equal(gated.request.thinking, undefined);
  const refused = await w.call('inference.applyGate', {
    request: { model: 'm', maxTokens: 9, messages: [{ role: 'user', content: [{ type: 'document', source: { type: 'base64', mediaType: 'application/pdf', data: 'QQ==' } }] }] },
    provider: 'xai',
  });
  assert.equal(refused.decision.allowed, false);
  assert.match(refused.decision.reason, /^Capability gate removed all attachments/);
  assert.equal(refused.decision.stripped, undefined);
  assert.equal(refused.request.messages[0].content.length, 1);
});

test('probeAnthropic describes a 401 and a closed port without failing', async (t) => {
  const w = await workspace(t);
  const fake = await fakeProvider(t);
  fake.queue.push({ status: 401, body: '{"error":{"message":"invalid x-api-key"}}' });
  const answer = await w.call('inference.probeAnthropic', { baseUrl: `${fake.base}/v1///`, apiKey: ' sk-ant-probe-0123456789 ' });
  assert.deepEqual({ ...answer, latencyMs: 0 },
    { reachable: true, authorized: false, status: 401, message: 'Unauthorized', endpoint: `${fake.base}/v1/models`, latencyMs: 0 });
  assert.equal(fake.requests[0].headers['x-api-key'], 'sk-ant-probe-0123456789');
  assert.equal(fake.requests[0].headers['anthropic-version'], '2023-06-01');

  const closed = http.createServer();
  await new Promise((resolve) => closed.listen(0, '127.0.0.1', resolve));
  const port = closed.address().port;
  await new Promise((resolve) => closed.close(resolve));
  const refused = await w.call('inference.probeAnthropic', { baseUrl: `http://127.0.0.1:${port}`, timeoutMs: 5000 });
  assert.equal(refused.reachable, false);
  assert.equal(refused.authorized, false);
  assert.equal(refused.errorKind, 'connect');
  assert.equal(refused.status, undefined);
  assert.equal(refused.endpoint, `http://127.0.0.1:${port}/models`);
});

test('no provider key reaches a reply, a rejection or the log', () => {
  // In a child process: logging at debug level on standard output once a kit opened.
  const key = 'sk-ant-RECOGNISABLE-7f3a9c1e5b';
  const child = runInChild(`
    import http from 'node:http';
    import { mkdtempSync } from 'node:fs';
    import { tmpdir } from 'node:os';
    import path from 'node:path';
    process.env.SPDLOG_LEVEL = 'debug';
    process.env.NO_COLOR = '1';
    const key = ${JSON.stringify(key)};
    const replies = [
      [200, ${JSON.stringify(REPLY)}],
      [429, JSON.stringify({ error: { message: 'rate limited for key ' + key } })],
      [401, JSON.stringify({ error: { message: 'invalid x-api-key ' + key } })],
      [401, 'bad key ' + key],
      [401, '{"error":"nope ' + key + '"}'],
    ];
    const server = http.createServer((req, res) => {
      req.resume();
      req.on('end', () => {
        const [status, body] = replies.shift() ?? [401, key];
        res.writeHead(status, { 'content-type': 'application/json', connection: 'close' });
        res.end(body);
      });
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    const base = 'http://127.0.0.1:' + server.address().port;
    const dir = mkdtempSync(path.join(tmpdir(), 'norva-keys-'));
    const bridge = new addon.NorvaNodeBridge();
    const kit = await bridge.openNorvaKit({ configDir: path.join(dir, 'c'), notebooksDir: path.join(dir, 'n') });
    const options = JSON.stringify({ anthropic: { apiKey: key, baseUrl: base + '/v1' }, defaultProvider: 'anthropic' });
    const request = ${JSON.stringify(REQUEST)};
    const seen = [];
    const record = async (p) => { try { seen.push('ok ' + await p); } catch (e) { seen.push('error ' + e.message); } };
    await record(bridge.completeInferenceJson(options, request));   // succeeds
    await record(bridge.completeInferenceJson(options, request));   // 429, then 401
    await record(bridge.streamInferenceJson(options, request));     // 401
    await record(kit.callJson('inference.probeAnthropic', JSON.stringify({ baseUrl: base, apiKey: key })));
    await record(kit.callJson('inference.probeAnthropic', JSON.stringify({ baseUrl: 'http://192.0.2.1/v1', apiKey: key })));
    await record(kit.callJson('inference.applyGate', JSON.stringify({ request: JSON.parse(request), provider: 'anthropic' })));
    await record(bridge.completeInferenceJson(JSON.stringify({ anthropic: { apiKey: key, baseUrl: 'http://192.0.2.1/v1' } }), request));
    server.close();
    console.log(seen.join('\\n'));
  `);
  assert.equal(child.status, 0, child.stderr);
  const output = child.stdout + child.stderr;
  assert.match(output, /ok \{"providerId":"anthropic"/);
  assert.match(output, /retrying inference after transient error: anthropic inference request failed with HTTP 429: rate limited for key \[redacted\] provider=anthropic attempt=1 delay_ms=\d+/);
  assert.match(output, /error anthropic inference request failed with HTTP 401: invalid x-api-key \[redacted\]/);
  assert.match(output, /"errorKind":"other"/);
  assert.match(output, /refusing to send the provider key over plain http/);
  assert.equal(output.includes(key), false, output);
  assert.equal(output.includes('RECOGNISABLE'), false, output);
});

test('a bad item in a tool result\'s content fails the call as it fails in a message\'s content', () => {
  // In a child process: an exception that the unwinder cannot carry through the readers aborts
  // the process (the unwind search table once listed an empty entry in their place).
  const items = ['{"type":"image"}', '{}', '1', '{"type":"text"}', '["document"]', '{"type":"document"}', '[]'];
  const child = runInChild(`
    import { mkdtempSync } from 'node:fs';
    import { tmpdir } from 'node:os';
    import path from 'node:path';
    const dir = mkdtempSync(path.join(tmpdir(), 'norva-nested-'));
    const bridge = new addon.NorvaNodeBridge();
    const kit = await bridge.openNorvaKit({ configDir: path.join(dir, 'c'), notebooksDir: path.join(dir, 'n'),
      disableNotebookIndex: true, disableContextStore: true, disableCatalog: true, disableRuntimeState: true });
    const outcome = async (p) => { try { return 'ok ' + await p; } catch (e) { return e.message; } };
    const seen = [];
    for (const item of ${JSON.stringify(items)}) {
      for (const content of ['[{"type":"tool_result","toolUseId":"1","content":[' + item + ']}]', '[' + item + ']']) {
        const request = '{"model":"m","messages":[{"role":"user","content":' + content + '}],"maxTokens":5}';
        seen.push(await outcome(kit.callJson('inference.applyGate', '{"request":' + request + ',"provider":"anthropic"}')));
        if (content.includes('tool_result')) {
          seen.push(await outcome(bridge.completeInferenceJson('{"anthropic":{"apiKey":"k","baseUrl":"http://127.0.0.1:9/v1"}}', request)));
        }
      }
    }
    console.log(JSON.stringify(seen));
  `);
  assert.equal(child.signal, null, child.stderr);
  assert.equal(child.status, 0, child.stderr);
  const mismatch = (column) => `data did not match any variant of untagged enum InferenceMessageContent at line 1 column ${column}`;
  // Per item: applyGate with the item in a tool result, completeInferenceJson with the same
  // request, applyGate with the item directly in the message. Each error stands after the
  // message that holds the content.
  const expected = [
    [131, 120, 80], [117, 106, 66], [116, 105, 65], [130, 119, 79], [127, 116, 76], [134, 123, 83], [117, 106, 66],
  ].flat().map(mismatch);
  assert.deepEqual(JSON.parse(child.stdout), expected);
});

test('the gate logs what it stripped', () => {
  const child = runInChild(`
    import http from 'node:http';
    import { mkdtempSync } from 'node:fs';
    import { tmpdir } from 'node:os';
    import path from 'node:path';
    process.env.SPDLOG_LEVEL = 'info';
    process.env.NO_COLOR = '1';
    const server = http.createServer((req, res) => {
      req.resume();
      req.on('end', () => {
        res.writeHead(200, { 'content-type': 'application/json', connection: 'close' });
        res.end('{"model":"served","choices":[{"message":{"content":"ok"}}]}');
      });
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    const dir = mkdtempSync(path.join(tmpdir(), 'norva-gate-'));
    const bridge = new addon.NorvaNodeBridge();
    await bridge.openNorvaKit({ configDir: path.join(dir, 'c'), notebooksDir: path.join(dir, 'n'),
      disableNotebookIndex: true, disableContextStore: true, disableCatalog: true, disableRuntimeState: true });
    const options = JSON.stringify({ cerebras: { apiKey: 'cb-key-0123456789', baseURL: 'http://127.0.0.1:' + server.address().port + '/v1' } });
    await bridge.completeInferenceJson(options, JSON.stringify({
      model: 'm', maxTokens: 9, provider: 'cerebras', thinking: { type: 'enabled', budgetTokens: 10 },
      messages: [{ role: 'user', content: 'hi' }] }));
    server.close();
  `);
  assert.equal(child.status, 0, child.stderr);
  assert.match(child.stdout, /\[norva_inference\] \[warning\] completeInferenceJson: inference gate stripped thinking for cerebras/);
});
