// A typed chat turn through the addon beside the same model request made directly from
// JavaScript, and beside the floor of that turn, in one run.
//
// A fake Anthropic provider on 127.0.0.1 (in this process) answers every request at once with a
// short streamed reply. `chat.run` runs a turn of the built-in guide in a conversation that holds
// ten earlier turns (the session file is put back to them before each turn, untimed). The peers:
// - direct: the request body and headers of the addon's last request sent again with
//   node:http, on a fresh connection as the addon's client makes one, the streamed reply read to
//   its end;
// - floor: the direct request, then the session file's floor of the same turn in bare SQLite on
//   the host's worker pool (bench/addon/bare_session.cpp: the same reads in one transaction and
//   the same rows, contents, references and usage records written in the turn's two commits,
//   with the file's DELETE journal and full sync), the least a turn can cost through the addon.
// The three alternate call by call; each round gives the ratios of the medians of its calls, and
// the median of the rounds' ratios is reported, for the wall time and for the CPU time of the
// whole process (all threads; the fake provider's share is the same on every side). On a machine
// whose disk syncs slowly the floor's commits weigh heavily on both measures: chat.run against
// the floor says what the service adds.
//
//   node norva-node/bench/chat_run.bench.mjs [build-dir]
//   (ROUNDS and CALLS set the repetitions)
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, renameSync, rmSync } from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const build = path.resolve(process.argv[2] ?? path.join(here, '../../build'));
const require = createRequire(import.meta.url);
const addon = require(path.join(build, 'norva-node/libnorva_node.node'));
const bare = require(path.join(build, 'norva-node/bare_session.node'));
const sqlite = (file, statement) => {
  const run = spawnSync('sqlite3', [file, statement], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(run.stderr);
};

const rounds = Number(process.env.ROUNDS ?? 9);
const calls = Number(process.env.CALLS ?? 15);
const AGENT = 'norva-guide';

// ---- the provider

const sse = (events) => events.map((e) => `event: ${e.type}\ndata: ${JSON.stringify(e)}\n\n`).join('');
const reply = sse([
  { type: 'message_start', message: { model: 'served-model', usage: { input_tokens: 1200, cache_read_input_tokens: 1000 } } },
  { type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } },
  ...['The income ', 'figures match ', 'the pay stubs.'].map((text) => ({ type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text } })),
  { type: 'content_block_stop', index: 0 },
  { type: 'message_delta', delta: { stop_reason: 'end_turn' }, usage: { output_tokens: 80 } },
  { type: 'message_stop' },
]);
let last = null;  // the addon's latest request: { headers, body }
const server = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    if (req.headers['x-norva-bench'] !== 'direct') last = { headers: { ...req.headers }, body: Buffer.concat(chunks) };
    res.writeHead(200, { 'content-type': 'text/event-stream', connection: 'close' });
    res.end(reply);
  });
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const port = server.address().port;

// ---- the workspace

const dir = mkdtempSync(path.join(tmpdir(), 'norva-bench-chat-'));
const configDir = path.join(dir, 'config');
const kit = await new addon.NorvaNodeBridge().openNorvaKit({ configDir, notebooksDir: path.join(dir, 'notebooks') });
const call = async (method, params) => JSON.parse(await kit.callJson(method, JSON.stringify(params)));
const created = await call('notebooks.create', { name: 'Chat' });
mkdirSync(path.join(configDir, 'chats'), { recursive: true });
const sessionPath = path.join(configDir, 'chats', `${created.id}.norvanb`);
renameSync(created.dbPath, sessionPath);
const sessionId = created.id;
sqlite(path.join(configDir, 'state.norvadb'), "INSERT OR REPLACE INTO runtime_state (key, value, updated_at) VALUES ('anthropic_api_key', 'sk-ant-bench-0123456789', 't');");
const policy = JSON.stringify({ activeProvider: 'anthropic', providers: { anthropic: { baseURL: `http://127.0.0.1:${port}/v1` } } });
sqlite(path.join(configDir, 'catalog.norvadb'), `INSERT OR REPLACE INTO settings (key, value, updated_at, updated_by) VALUES ('inference_policy', '${policy}', 't', 'hq');`);
for (let turn = 0; turn < 10; turn++) {
  await call('chat.send', { sessionId, agentKey: AGENT, content: `Question ${turn} about the loan file?` });
}
const template = path.join(dir, 'template.norvanb');
copyFileSync(sessionPath, template);

const params = JSON.stringify({ sessionId, agentKey: AGENT, content: 'Check every income figure of this loan file against its pay stubs.' });
const chatRun = () => kit.callStreamJson('chat.run', params, () => {});
await chatRun();  // the request the peer sends again, and the rows the floor writes again
const done = path.join(dir, 'done.norvanb');
copyFileSync(sessionPath, done);
const planned = bare.prepareFloor(template, done, sessionId);
const direct = () => new Promise((resolve, reject) => {
  const headers = { ...last.headers, 'x-norva-bench': 'direct' };
  delete headers.host;
  const req = http.request({ host: '127.0.0.1', port, path: '/v1/messages', method: 'POST', headers, agent: false }, (res) => {
    res.on('data', () => {});
    res.on('end', resolve);
    res.on('error', reject);
  });
  req.on('error', reject);
  req.end(last.body);
});

// ---- the measurement

const cpuNs = () => { const u = process.cpuUsage(); return (u.user + u.system) * 1000; };
async function measure(fn, before) {
  if (before) before();
  const wall = process.hrtime.bigint();
  const cpu = cpuNs();
  await fn();
  return { wall: Number(process.hrtime.bigint() - wall), cpu: cpuNs() - cpu };
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const reset = () => copyFileSync(template, sessionPath);

const floor = async () => { await direct(); await bare.runFloor(sessionPath); };

const sides = [['chatRun', chatRun, reset], ['direct', direct], ['floor', floor, reset]];
for (let i = 0; i < 5; i++) for (const [, fn, before] of sides) await measure(fn, before);  // warm up
const pairs = [['chatRun', 'direct'], ['floor', 'direct'], ['chatRun', 'floor']];
const ratios = Object.fromEntries(pairs.map(([a, b]) => [`${a}/${b}`, { wall: [], cpu: [] }]));
const all = Object.fromEntries(sides.map(([name]) => [name, { wall: [], cpu: [] }]));
for (let r = 0; r < rounds; r++) {
  const round = Object.fromEntries(sides.map(([name]) => [name, { wall: [], cpu: [] }]));
  for (let i = 0; i < calls; i++) {
    for (const [name, fn, before] of sides) {
      const m = await measure(fn, before);
      for (const k of ['wall', 'cpu']) { round[name][k].push(m[k]); all[name][k].push(m[k]); }
    }
  }
  for (const [a, b] of pairs) {
    for (const k of ['wall', 'cpu']) ratios[`${a}/${b}`][k].push(median(round[a][k]) / median(round[b][k]));
  }
}

const ms = (ns) => (ns / 1e6).toFixed(3);
const range = (xs) => `${median(xs).toFixed(2)} (rounds ${Math.min(...xs).toFixed(2)}-${Math.max(...xs).toFixed(2)})`;
console.log(`node ${process.version}, ${rounds} rounds of ${calls} calls each, medians; the floor ` +
  `writes ${planned.userRows} + ${planned.afterRows} artifacts and ${planned.calls} usage records`);
for (const [name, s] of Object.entries(all)) {
  console.log(`${name.padEnd(8)} wall ${ms(median(s.wall))} ms   cpu ${ms(median(s.cpu))} ms`);
}
for (const [name, r] of Object.entries(ratios)) {
  console.log(`ratio ${name.padEnd(15)} wall ${range(r.wall)}, cpu ${range(r.cpu)}`);
}
server.close();
rmSync(dir, { recursive: true, force: true });
