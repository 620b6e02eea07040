// The child of the spelled-secrets case of outbound_clients.test.mjs (not a test file of its
// own): peers that repeat the request they received, its secrets in it, each written in one of
// the spellings of outbound_spellings.mjs, and the calls that meet them. Logs go to this
// process's standard output; then one line "RESULTS {json}": for each peer and spelling what the
// caller got, and the stored conversation of the chat turns (its sqlite3 dump).
import http from 'node:http';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { WebSocketServer } from 'ws';
import { addon } from './addon.mjs';
import { openChatSession, workspaceSql } from './notebook_fixture.mjs';
import { SPELLINGS } from './outbound_spellings.mjs';

const KEYS = JSON.parse(process.env.OUTBOUND_SPELLED_KEYS);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const t = { after: (fn) => process.on('exit', fn) };

// What each peer answers, given the request and the spelling its path names
// ("/{peer}/{spelling index}/...").
const said = (what, spelling) => `refused a request with ${spelling.spell(what)}`;
const basicLogin = (header) => Buffer.from(header.replace(/^Basic /, ''), 'base64').toString('utf8');
const PEERS = {
  completions: (r, s) => ({ status: 200, type: 'text/event-stream',
    body: `data: {"error":{"type":"invalid_request_error","message":"${said(`authorization: ${r.headers.authorization}`, s)}"}}\n\n` }),
  'anthropic-stream': (r, s) => ({ status: 200, type: 'text/event-stream',
    body: `event: error\ndata: {"type":"error","error":{"type":"api_error","message":"${said(`x-api-key: ${r.headers['x-api-key']}`, s)}"}}\n\n` }),
  // A gateway's 500 before the provider, in a shape of its own.
  'anthropic-500': (r, s) => ({ status: 500, body: `{"detail":"${said(`x-api-key: ${r.headers['x-api-key']}`, s)}"}` }),
  fineract: (r, s) => ({ status: 401,
    body: `{"defaultUserMessage":"${said(`${basicLogin(r.headers.authorization)} (authorization: ${r.headers.authorization})`, s)}"}` }),
};
const server = http.createServer((req, res) => {
  req.resume();
  req.on('end', () => {
    const [, peer, index] = req.url.split('/');
    const reply = PEERS[peer]?.(req, SPELLINGS[Number(index)]) ?? { status: 404, body: 'no such peer' };
    res.writeHead(reply.status, { 'content-type': reply.type ?? 'application/json', connection: 'close' });
    res.end(reply.body);
  });
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const base = `http://127.0.0.1:${server.address().port}`;

const outcome = async (promise) => {
  try {
    return `ok: ${await promise}`;
  } catch (e) {
    return `error: ${e.message}`;
  }
};
const results = [];
const bridge = new addon.NorvaNodeBridge();
const REQUEST = JSON.stringify({ model: 'm', maxTokens: 64, messages: [{ role: 'user', content: 'hi' }] });
const anthropic = (peer, i) => JSON.stringify({ anthropic: { apiKey: KEYS.anthropic, baseUrl: `${base}/${peer}/${i}/v1` } });

// The Anthropic calls are retried after a transient failure (seconds apart): they run side by side.
await Promise.all(SPELLINGS.flatMap((spelling, i) => [
  outcome(bridge.streamInferenceJson(anthropic('anthropic-stream', i), REQUEST))
    .then((text) => results.push({ peer: 'streamInferenceJson, Anthropic error event', spelling: spelling.name, text })),
  outcome(bridge.completeInferenceJson(anthropic('anthropic-500', i), REQUEST))
    .then((text) => results.push({ peer: 'completeInferenceJson, Anthropic 500', spelling: spelling.name, text })),
]));

// A chat turn on the starter catalog's chat-completions provider, one conversation per spelling.
const dir = mkdtempSync(path.join(tmpdir(), 'norva-spelled-'));
process.on('exit', () => rmSync(dir, { recursive: true, force: true }));
const chat = await openChatSession(t, 'norva-spelled-chat-');
writeFileSync(path.join(dir, 'key'), `${KEYS.completions}\n`);
for (const [i, spelling] of SPELLINGS.entries()) {
  const replica = path.join(dir, `starter-${i}.norvadb`);
  const made = spawnSync('sqlite3', ['-cmd', `.parameter set :server ${base}/completions/${i}/v1`, '-cmd',
    `.parameter set :key_file ${path.join(dir, 'key')}`, replica], { input: readFileSync(path.join(root, 'docs', 'starter-catalog.sql')) });
  if (made.status !== 0) throw new Error(made.stderr.toString());
  await chat.call('catalog.replaceFromReplica', { replicaPath: replica });
  const { id } = await chat.call('chat.createSession', { title: `Spelled ${i}` });
  const events = [];
  const text = await outcome(chat.kit.callStreamJson('chat.run', JSON.stringify({ sessionId: id, agentKey: 'general-assistant',
    content: 'Hi' }), (_e, event) => events.push(event)));
  results.push({ peer: 'chat.run, chat-completions error event', spelling: spelling.name, text,
    events: events.filter((e) => e.includes('error')) });
}
const dumps = readdirSync(path.join(chat.configDir, 'chats')).map((file) =>
  spawnSync('sqlite3', [path.join(chat.configDir, 'chats', file), '.dump'], { encoding: 'utf8' }).stdout);

// The Fineract connector, whose settings are this process's environment.
for (const [i, spelling] of SPELLINGS.entries()) {
  Object.assign(process.env, { FINERACT_BASE_URL: `${base}/fineract/${i}`, FINERACT_USERNAME: 'mifos',
    FINERACT_PASSWORD: KEYS.fineract });
  const text = await outcome(chat.raw('connectedSystems.call', { provider: 'fineract', operation: 'get_offices', params: {} }));
  results.push({ peer: 'connectedSystems.call, Fineract 401', spelling: spelling.name, text });
}

// The realtime voice service, whose error event repeats the headers of the connection.
const voice = new WebSocketServer({ host: '127.0.0.1', port: 0 });
await new Promise((resolve) => voice.once('listening', resolve));
let voiceSpelling;
voice.on('connection', (socket, request) => {
  socket.send(JSON.stringify({ type: 'session.created', session: { id: 'rt-1' } }));
  socket.on('message', (data) => {
    if (JSON.parse(data.toString()).type !== 'session.update') return;
    socket.send(`{"type":"error","error":{"type":"invalid_request_error","message":"${said(`authorization: ${request.headers.authorization}`, voiceSpelling)}"}}`);
  });
});
// A workspace of its own, whose assistants run on the voice model's provider.
const call = await openChatSession(t, 'norva-spelled-voice-');
const { sql, quote } = workspaceSql(call.configDir);
sql('state.norvadb', `INSERT OR REPLACE INTO runtime_state (key, value, updated_at) VALUES ('xai_api_key', ${quote(KEYS.voice)}, 't');`);
sql('catalog.norvadb', 'INSERT OR REPLACE INTO settings (key, value, updated_at, updated_by) VALUES (\'inference_policy\', '
  + `${quote(JSON.stringify({ providers: { xai: { baseURL: `http://127.0.0.1:${voice.address().port}/v1` } } }))}, 't', 'hq');`);
const assistant = await call.call('userAssistants.create', { name: 'Caller', baseAgentKey: 'general-assistant-fallback' });
for (const spelling of SPELLINGS) {
  voiceSpelling = spelling;
  const events = [];
  const done = call.kit.callStreamJson('voice.run', JSON.stringify({ sessionId: call.sessionId, agentKey: assistant.id,
    noiseFilter: false, hostIdleMs: 90000 }), (error, text) => events.push(error ? `error ${error}` : text));
  for (let i = 0; !events.some((e) => e.includes('voice:error')) && i < 4000; i += 1) {
    await new Promise((r) => setTimeout(r, 5));
  }
  await call.call('voice.stop', { sessionId: call.sessionId });
  await done.catch((e) => events.push(`rejected ${e.message}`));
  const error = events.map((e) => { try { return JSON.parse(e); } catch { return { type: e }; } }).find((e) => e.type === 'voice:error');
  results.push({ peer: 'voice.run, realtime error frame', spelling: spelling.name, text: error?.error ?? `no voice:error in ${events}` });
}
for (const client of voice.clients) client.terminate();
voice.close();
server.close();
console.log(`RESULTS ${JSON.stringify({ results, dumps })}`);

