// A typed chat turn through the addon beside its floor, in one run, with the workspace on disk
// and on tmpfs.
//
// A fake Anthropic provider on 127.0.0.1 (in this process) answers every request at once with a
// short streamed reply. Two workspaces are made, one in a folder on disk (the system's temporary
// folder, or NORVA_BENCH_DISK_DIR) and one on tmpfs (/dev/shm, or NORVA_BENCH_TMPFS_DIR); the
// file system type of each is printed, and a "disk" folder on tmpfs is refused (PLACES=disk or
// PLACES=tmpfs makes only one). In each, `chat.run` runs a turn of the built-in guide in a
// conversation that holds ten earlier turns (the session file is put back to them before each
// turn, untimed). Beside it, in the same workspace:
// - direct: the request body and headers of the addon's request in that workspace sent again
//   with node:http, on a fresh connection as the addon's client makes one, the streamed reply
//   read to its end;
// - floor: the direct request, then the session file's floor of the same turn in bare SQLite on
//   the host's worker pool (bench/addon/bare_session.cpp: the file opened, the same reads in one
//   transaction, and the same rows, contents, references and usage records written in the
//   turn's two commits, with the file's DELETE journal and full sync), the least a turn costs
//   through the addon.
// The workspaces are measured one after the other (a disk's syncs sleep, and what the machine
// runs on the CPU meanwhile leaves its caches cold for the next call, which would weigh on the
// tmpfs sides beside them). In each, the three sides alternate call by call, their order turned
// each call; each round gives the ratios of the medians of its calls, and the median of the
// rounds' ratios is reported with their range, for the wall time and for the CPU time of the
// whole process (all threads; the fake provider's share is the same on every side). On a disk
// whose syncs are slow the floor's commits weigh heavily on both measures; on tmpfs a sync
// costs next to nothing and what the service does besides its commits shows. chat.run against
// the floor is the ratio to watch. The run pins itself to one CPU (taskset -c $CPU, CPU=2 by
// default) unless it already runs on one, and prints the machine's load average at the start
// and after each workspace.
//
//   node norva-node/bench/chat_run.bench.mjs [build-dir]      (ROUNDS=9, CALLS=15, CPU=2)
//
// For a profiler, ONLY=<side>:<disk|tmpfs> (chatRun, direct or floor) runs only that side CALLS
// times after the warm-up, untimed, and ONLY=none runs nothing after it; the difference of two
// such runs under `valgrind --tool=callgrind`, divided by CALLS, is the instructions of one call
// of the side. Valgrind reads no split debug information: NORVA_BENCH_ADDON_DIR then names a
// folder with copies of build/norva-node/libnorva_node.node and bare_session.node made with
// `strip -g`, which the run loads instead (and any other build's addon can be measured so, beside
// this build's bare_session.node).
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, renameSync, rmSync, statfsSync } from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import { cpus, loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const build = path.resolve(process.argv[2] ?? path.join(here, '../../build'));

// ---- one CPU

const affinity = spawnSync('taskset', ['-cp', String(process.pid)], { encoding: 'utf8' });
const onOneCpu = affinity.status === 0 && /:\s*\d+\s*$/.test(affinity.stdout);
if (affinity.status === 0 && !onOneCpu) {
  const cpu = process.env.CPU ?? '2';
  const pinned = spawnSync('taskset', ['-c', cpu, process.execPath, ...process.argv.slice(1)], { stdio: 'inherit' });
  process.exit(pinned.status ?? 1);
}

const require = createRequire(import.meta.url);
const addons = process.env.NORVA_BENCH_ADDON_DIR ?? path.join(build, 'norva-node');
const addon = require(path.join(addons, 'libnorva_node.node'));
const bare = require(path.join(addons, 'bare_session.node'));
const sqlite = (file, statement) => {
  const run = spawnSync('sqlite3', [file, statement], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(run.stderr);
};

const rounds = Number(process.env.ROUNDS ?? 9);
const calls = Number(process.env.CALLS ?? 15);
const only = process.env.ONLY;
const AGENT = 'norva-guide';
const load = () => loadavg().map((l) => l.toFixed(1)).join(' ');
const loadBefore = load();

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

// ---- the workspaces

const TMPFS_MAGIC = 0x01021994;
const places = [
  ['disk', process.env.NORVA_BENCH_DISK_DIR ?? tmpdir()],
  ['tmpfs', process.env.NORVA_BENCH_TMPFS_DIR ?? '/dev/shm'],
].filter(([place]) => (process.env.PLACES ?? 'disk,tmpfs').split(',').includes(place));
const fsType = (dir) => (statfsSync(dir).type === TMPFS_MAGIC ? 'tmpfs' : `type 0x${statfsSync(dir).type.toString(16)}`);
for (const [place, dir] of places) {
  if (place === 'disk' && fsType(dir) === 'tmpfs') {
    throw new Error(`${dir} is on tmpfs: name a folder on disk with NORVA_BENCH_DISK_DIR`);
  }
}

async function workspace(place, parent) {
  const dir = mkdtempSync(path.join(parent, 'norva-bench-chat-'));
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
  const request = last;
  const done = path.join(dir, 'done.norvanb');
  copyFileSync(sessionPath, done);
  const plan = bare.prepareFloor(template, done, sessionId);
  const direct = () => new Promise((resolve, reject) => {
    const headers = { ...request.headers, 'x-norva-bench': 'direct' };
    delete headers.host;
    const req = http.request({ host: '127.0.0.1', port, path: '/v1/messages', method: 'POST', headers, agent: false }, (res) => {
      res.on('data', () => {});
      res.on('end', resolve);
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end(request.body);
  });
  const reset = () => copyFileSync(template, sessionPath);
  const floor = async () => { await direct(); await bare.runFloor(plan, sessionPath); };
  return {
    place, dir, kit, type: fsType(parent), rows: `${plan.userRows} + ${plan.afterRows}`, calls: plan.calls,
    sides: [[`chatRun:${place}`, chatRun, reset], [`direct:${place}`, direct], [`floor:${place}`, floor, reset]],
  };
}
const spaces = [];
for (const [place, parent] of places) spaces.push(await workspace(place, parent));
const sides = spaces.flatMap((s) => s.sides);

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

const warmUp = async (list) => { for (let i = 0; i < 5; i++) for (const [, fn, before] of list) await measure(fn, before); };

if (only) {
  await warmUp(sides);
  const side = sides.find(([name]) => name === only);
  if (!side && only !== 'none') throw new Error(`ONLY names none of ${sides.map(([name]) => name).join(', ')}`);
  if (side) for (let i = 0; i < calls; i++) await measure(side[1], side[2]);
  console.log(`ran ${side ? calls : 0} calls of ${only}`);
} else {
  const ms = (ns) => (ns / 1e6).toFixed(3);
  const range = (xs) => `${median(xs).toFixed(2)} (rounds ${Math.min(...xs).toFixed(2)}-${Math.max(...xs).toFixed(2)})`;
  console.log(`node ${process.version}, ${rounds} rounds of ${calls} calls of each side, medians, on one CPU ` +
    `of ${cpus().length}; load average ${loadBefore} at the start`);
  // One workspace after the other: a disk's sync sleeps, and what runs on the CPU meanwhile
  // leaves it cold for the call after, which would weigh on the tmpfs sides beside it.
  for (const s of spaces) {
    await warmUp(s.sides);
    const pairs = [['chatRun', 'floor'], ['floor', 'direct'], ['chatRun', 'direct']]
      .map(([a, b]) => [`${a}:${s.place}`, `${b}:${s.place}`]);
    const ratios = Object.fromEntries(pairs.map(([a, b]) => [`${a}/${b}`, { wall: [], cpu: [] }]));
    const all = Object.fromEntries(s.sides.map(([name]) => [name, { wall: [], cpu: [] }]));
    for (let r = 0; r < rounds; r++) {
      const round = Object.fromEntries(s.sides.map(([name]) => [name, { wall: [], cpu: [] }]));
      for (let i = 0; i < calls; i++) {
        const turn = (r * calls + i) % s.sides.length;
        for (const [name, fn, before] of [...s.sides.slice(turn), ...s.sides.slice(0, turn)]) {
          const m = await measure(fn, before);
          for (const k of ['wall', 'cpu']) { round[name][k].push(m[k]); all[name][k].push(m[k]); }
        }
      }
      for (const [a, b] of pairs) {
        for (const k of ['wall', 'cpu']) ratios[`${a}/${b}`][k].push(median(round[a][k]) / median(round[b][k]));
      }
    }
    console.log(`${s.place}: ${s.dir} (${s.type}); the floor writes ${s.rows} artifacts and ${s.calls} ` +
      `usage records; load average ${load()} after it`);
    for (const [name, m] of Object.entries(all)) {
      console.log(`  ${name.padEnd(14)} wall ${ms(median(m.wall)).padStart(8)} ms   cpu ${ms(median(m.cpu)).padStart(7)} ms`);
    }
    for (const [name, r] of Object.entries(ratios)) {
      console.log(`  ratio ${name.padEnd(28)} wall ${range(r.wall)}, cpu ${range(r.cpu)}`);
    }
  }
}
server.close();
for (const s of spaces) rmSync(s.dir, { recursive: true, force: true });
