// One browser step through the addon beside the bare DevTools protocol on the same Chromium, in
// the same run:
//
//   testRun  `browser.testRun` of a recipe that opens a loopback page and reads one text from
//            it (`browser.open`, then `browser.text` of the page's heading), through the test
//            browser host of norva-node/tests/browser_host.mjs over --remote-debugging-pipe,
//            as the desktop drives its own: every host op, reply and DevTools event crosses the
//            JavaScript thread
//   bare     a raw DevTools client of this script over a WebSocket (no library): a fresh browser
//            context and target, attach, navigate to the same page, wait for its load,
//            Accessibility.getFullAXTree, close the target and dispose of the context
//   convo    the same client making every DevTools command the run itself makes for those two
//            steps (the session's domains, the frame tree, the navigation with the host's request
//            check, a screenshot and a tree after each step, the tree the text is found in)
//            and the host's own (download behaviour, request interception), without the addon
//
// The page is served over https from a child process (so its TLS work is on no one's JavaScript
// thread); the run goes through the session's local proxy under the name bank.example, the two
// floors to 127.0.0.1 directly. Costs are the wall time and the CPU time of this process's
// JavaScript thread (its schedstat, in nanoseconds), with the CPU of the whole process beside
// them (the addon's threads for the run). The three alternate round by round, in turns; each
// round gives testRun's ratios to both floors, and the medians are reported with the load.
//
//   node norva-node/bench/browser_step.bench.mjs [build-dir] [rounds] [cpu]
//   (rounds 30; this process and its threads on `cpu`, 2 by default, when taskset is there, and
//   Chromium and the page's server on the other processors; WORKSPACE_DIR=/dev/shm puts the
//   workspace on tmpfs, the system's temporary folder holds it otherwise)
import { spawn, spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import net from 'node:net';
import { cpus, loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startBrowser, registerHost } from '../tests/browser_host.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const build = path.resolve(process.argv[2] ?? path.join(here, '../../build'));
const rounds = Number(process.argv[3] ?? 30);
const cpu = process.argv[4] ?? '2';

// Pinned: run again under taskset, once.
const canPin = spawnSync('taskset', ['-c', cpu, 'true']).status === 0;
if (canPin && process.env.NORVA_BENCH_PINNED !== cpu) {
  const child = spawnSync('taskset', ['-c', cpu, process.execPath, ...process.execArgv,
    fileURLToPath(import.meta.url), ...process.argv.slice(2)],
  { stdio: 'inherit', env: { ...process.env, NORVA_BENCH_PINNED: cpu } });
  process.exit(child.status ?? 1);
}
const others = canPin
  ? cpus().map((_, i) => i).filter((i) => String(i) !== cpu).join(',')
  : undefined;

process.env.NORVA_BROWSER_TEST_HOSTS = 'bank.example';
const addon = createRequire(import.meta.url)(path.join(build, 'norva-node/libnorva_node_dev.node'));

// ---- the page, served by a child process ------------------------------------------------------

const PAGE = '<!doctype html><html><head><meta charset="utf-8"><title>Rates</title></head>' +
  '<body><h1>Rates</h1><p>36 months 6.5%, 60 months 7.25%</p></body></html>';
const siteCommand = [process.execPath, '--input-type=module', '-e', `
  import { startSite } from ${JSON.stringify(path.join(here, '../tests/browser_site.mjs'))};
  const site = await startSite({ '/rates': ${JSON.stringify(PAGE)} });
  process.stdout.write(site.origin + '\\n');
  process.stdin.on('end', () => site.stop());
  process.stdin.resume();`];
const siteChild = spawn(...(others ? ['taskset', ['-c', others, ...siteCommand]]
  : [siteCommand[0], siteCommand.slice(1)]), { stdio: ['pipe', 'pipe', 'inherit'] });
const origin = await new Promise((resolve, reject) => {
  let out = '';
  siteChild.stdout.on('data', (d) => {
    out += d;
    if (out.includes('\n')) resolve(out.trim());
  });
  siteChild.on('exit', (code) => reject(new Error(`the page's server ended with ${code}`)));
});
const port = new URL(origin).port;

// ---- the browser, its pipe for the host and a DevTools port for the raw client ----------------

const browser = await startBrowser({ args: ['--remote-debugging-port=0'], cpus: others });
const activePort = readFileSync(path.join(browser.dir, 'profile', 'DevToolsActivePort'), 'utf8')
  .split('\n');

// A DevTools client over one WebSocket (RFC 6455: masked text frames out, plain frames in).
async function connectDevTools(wsPort, wsPath) {
  const socket = net.connect(Number(wsPort), '127.0.0.1');
  await new Promise((resolve, reject) => { socket.once('connect', resolve); socket.once('error', reject); });
  socket.setNoDelay(true);
  const key = randomBytes(16).toString('base64');
  socket.write(`GET ${wsPath} HTTP/1.1\r\nHost: 127.0.0.1:${wsPort}\r\nUpgrade: websocket\r\n` +
    `Connection: Upgrade\r\nSec-WebSocket-Key: ${key}\r\nSec-WebSocket-Version: 13\r\n\r\n`);
  let buffer = Buffer.alloc(0);
  await new Promise((resolve, reject) => {
    const onData = (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      const end = buffer.indexOf('\r\n\r\n');
      if (end < 0) return;
      socket.off('data', onData);
      const head = buffer.subarray(0, end).toString('latin1');
      buffer = buffer.subarray(end + 4);
      if (!head.startsWith('HTTP/1.1 101')) reject(new Error(head.split('\r\n')[0]));
      else resolve();
    };
    socket.on('data', onData);
  });

  const pending = new Map();
  const waiters = [];
  let nextId = 1;
  let pieces = [];
  const deliver = (text) => {
    const message = JSON.parse(text);
    if (message.id !== undefined) {
      const { resolve, reject } = pending.get(message.id);
      pending.delete(message.id);
      if (message.error) reject(new Error(message.error.message)); else resolve(message.result);
      return;
    }
    for (let i = 0; i < waiters.length; i++) {
      if (waiters[i].test(message)) {
        waiters[i].resolve(message);
        waiters.splice(i, 1);
        break;
      }
    }
  };
  const onFrames = () => {
    for (;;) {
      if (buffer.length < 2) return;
      const opcode = buffer[0] & 0x0f;
      const fin = (buffer[0] & 0x80) !== 0;
      let length = buffer[1] & 0x7f;
      let at = 2;
      if (length === 126) {
        if (buffer.length < 4) return;
        length = buffer.readUInt16BE(2);
        at = 4;
      } else if (length === 127) {
        if (buffer.length < 10) return;
        length = Number(buffer.readBigUInt64BE(2));
        at = 10;
      }
      if (buffer.length < at + length) return;
      const payload = buffer.subarray(at, at + length);
      buffer = buffer.subarray(at + length);
      if (opcode === 0x9) { sendFrame(payload, 0xa); continue; }  // ping: pong
      if (opcode === 0x8) { socket.end(); return; }
      if (opcode !== 0x1 && opcode !== 0x0) continue;
      pieces.push(payload);
      if (!fin) continue;
      const text = pieces.length === 1 ? pieces[0].toString('utf8') : Buffer.concat(pieces).toString('utf8');
      pieces = [];
      deliver(text);
    }
  };
  socket.on('data', (chunk) => {
    buffer = buffer.length === 0 ? chunk : Buffer.concat([buffer, chunk]);
    onFrames();
  });
  onFrames();
  function sendFrame(payload, opcode = 0x1) {
    const length = payload.length;
    const head = Buffer.alloc(length < 126 ? 6 : length < 65536 ? 8 : 14);
    head[0] = 0x80 | opcode;
    let at = 2;
    if (length < 126) {
      head[1] = 0x80 | length;
    } else if (length < 65536) {
      head[1] = 0x80 | 126;
      head.writeUInt16BE(length, 2);
      at = 4;
    } else {
      head[1] = 0x80 | 127;
      head.writeBigUInt64BE(BigInt(length), 2);
      at = 10;
    }
    const mask = randomBytes(4);
    mask.copy(head, at);
    const masked = Buffer.allocUnsafe(length);
    for (let i = 0; i < length; i++) masked[i] = payload[i] ^ mask[i & 3];
    socket.write(Buffer.concat([head, masked]));
  }
  return {
    send: (method, params = {}, sessionId) => new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      const message = { id, method, params };
      if (sessionId) message.sessionId = sessionId;
      sendFrame(Buffer.from(JSON.stringify(message)));
    }),
    // The next event that passes `test`, listened for from now on.
    next: (test) => new Promise((resolve) => waiters.push({ test, resolve })),
    close: () => socket.destroy(),
  };
}
const raw = await connectDevTools(activePort[0], activePort[1]);
const floorUrl = `https://127.0.0.1:${port}/rates`;

// The issue's floor: a fresh context and target, navigate, load, the tree, dispose.
async function bareStep() {
  const { browserContextId } = await raw.send('Target.createBrowserContext', { disposeOnDetach: false });
  const { targetId } = await raw.send('Target.createTarget', { url: 'about:blank', browserContextId });
  const { sessionId } = await raw.send('Target.attachToTarget', { targetId, flatten: true });
  await raw.send('Page.enable', {}, sessionId);
  const loaded = raw.next((m) => m.sessionId === sessionId && m.method === 'Page.loadEventFired');
  await raw.send('Page.navigate', { url: floorUrl }, sessionId);
  await loaded;
  const { nodes } = await raw.send('Accessibility.getFullAXTree', {}, sessionId);
  const heading = nodes.find((n) => n.role?.value === 'heading' && n.name?.value === 'Rates');
  await raw.send('Target.closeTarget', { targetId });
  await raw.send('Target.disposeBrowserContext', { browserContextId });
  if (!heading) throw new Error('the bare client found no heading');
}

// The run's own DevTools conversation, with the host's, made directly.
async function convoStep() {
  const { browserContextId } = await raw.send('Target.createBrowserContext', { disposeOnDetach: false });
  const downloads = mkdtempSync(path.join(browser.dir, 'downloads-'));
  await raw.send('Browser.setDownloadBehavior', {
    behavior: 'allowAndName', browserContextId, downloadPath: downloads, eventsEnabled: true,
  });
  const { targetId } = await raw.send('Target.createTarget', { url: 'about:blank', browserContextId });
  const { sessionId } = await raw.send('Target.attachToTarget', { targetId, flatten: true });
  const send = (method, params = {}) => raw.send(method, params, sessionId);
  await send('Fetch.enable', { patterns: [{ resourceType: 'Document', requestStage: 'Request' }] });
  for (const method of ['Page.enable', 'DOM.enable', 'Accessibility.enable', 'Page.getFrameTree']) {
    await send(method);
  }
  const paused = raw.next((m) => m.sessionId === sessionId && m.method === 'Fetch.requestPaused');
  const stopped = raw.next((m) => m.sessionId === sessionId && m.method === 'Page.loadEventFired');
  const navigated = send('Page.navigate', { url: floorUrl });
  await send('Fetch.continueRequest', { requestId: (await paused).params.requestId });
  await navigated;
  await stopped;
  await send('Page.captureScreenshot', { format: 'png' });
  await send('Accessibility.getFullAXTree');
  const { nodes } = await send('Accessibility.getFullAXTree');
  const heading = nodes.find((n) => n.role?.value === 'heading' && n.name?.value === 'Rates');
  await send('Page.captureScreenshot', { format: 'png' });
  await send('Accessibility.getFullAXTree');
  await raw.send('Target.closeTarget', { targetId });
  await raw.send('Target.disposeBrowserContext', { browserContextId });
  rmSync(downloads, { recursive: true, force: true });
  if (!heading) throw new Error('the conversation found no heading');
}

// ---- the run through the addon ----------------------------------------------------------------

const dir = mkdtempSync(path.join(process.env.WORKSPACE_DIR ?? tmpdir(), 'norva-bench-browser-'));
const configDir = path.join(dir, 'config');
const kit = await new addon.NorvaNodeBridge().openNorvaKit({
  configDir, notebooksDir: path.join(dir, 'notebooks'),
});
await kit.callJson('notebooks.list', '{}');  // the state file exists from here
const granted = spawnSync('sqlite3', [path.join(configDir, 'state.norvadb'),
  `INSERT OR REPLACE INTO runtime_state (key, value, updated_at) VALUES ('recipeGrants', '["browser"]', '2024-01-01T00:00:00.000Z')`],
{ encoding: 'utf8' });
if (granted.status !== 0) throw new Error(granted.stderr);
const host = registerHost(kit, browser);
const script = ['DOMAINS = ["bank.example"]', `browser.open("${origin}/rates")`,
  'browser.text(role = "heading", name = "Rates")', ''].join('\n');
async function testRun() {
  const reply = JSON.parse(await kit.callJson('browser.testRun', JSON.stringify({ script })));
  if (!reply.passed || reply.steps.length !== 2) throw new Error(JSON.stringify(reply));
}

// ---- the rounds -------------------------------------------------------------------------------

const threadCpu = () => Number(readFileSync(`/proc/self/task/${process.pid}/schedstat`, 'utf8')
  .split(' ')[0]);
const processCpu = () => {
  const { user, system } = process.cpuUsage();
  return (user + system) * 1000;
};
async function measure(fn) {
  const cpu0 = threadCpu();
  const all0 = processCpu();
  const t0 = process.hrtime.bigint();
  await fn();
  const wall = Number(process.hrtime.bigint() - t0);
  return { wall: wall / 1e6, js: (threadCpu() - cpu0) / 1e6, all: (processCpu() - all0) / 1e6 };
}

const ways = { testRun, bare: bareStep, convo: convoStep };
for (let i = 0; i < 3; i++) for (const fn of Object.values(ways)) await fn();  // warm up
const samples = Object.fromEntries(Object.keys(ways).map((name) => [name, []]));
const loads = [loadavg()[0]];
for (let r = 0; r < rounds; r++) {
  const order = Object.keys(ways);
  for (let k = 0; k < r % order.length; k++) order.push(order.shift());
  for (const name of order) samples[name].push(await measure(ways[name]));
  loads.push(loadavg()[0]);
}

host.stop();
raw.close();
await browser.stop();
siteChild.stdin.end();
rmSync(dir, { recursive: true, force: true });

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const best = (xs) => Math.min(...xs);
const pick = (name, key) => samples[name].map((s) => s[key]);
console.log(`${rounds} rounds, each way once a round in turn${canPin ? `, on CPU ${cpu} (Chromium and the page's server on the others)` : ''}; ` +
  `load average ${Math.min(...loads).toFixed(1)}-${Math.max(...loads).toFixed(1)} (1 min) on ${cpus().length} cores; ` +
  `workspace in ${path.dirname(dir)}`);
console.log('             wall ms (best, median)  JS-thread CPU ms (best, median)  process CPU ms (median)');
for (const name of Object.keys(ways)) {
  const wall = pick(name, 'wall');
  const js = pick(name, 'js');
  console.log(`${name.padEnd(12)} ${best(wall).toFixed(1).padStart(9)} ${median(wall).toFixed(1).padStart(9)}  ` +
    `${best(js).toFixed(2).padStart(19)} ${median(js).toFixed(2).padStart(9)}  ${median(pick(name, 'all')).toFixed(2).padStart(14)}`);
}
// Each round's ratio, then their median: a change of load between rounds falls on both sides.
const ratio = (floor, key) => median(samples.testRun.map((s, i) => s[key] / samples[floor][i][key]));
for (const floor of ['bare', 'convo']) {
  console.log(`testRun / ${floor.padEnd(5)}  wall ${ratio(floor, 'wall').toFixed(2)}x  ` +
    `JS-thread CPU ${ratio(floor, 'js').toFixed(2)}x  process CPU ${ratio(floor, 'all').toFixed(2)}x  ` +
    `(medians of the rounds' ratios)`);
}
process.exit(0);
