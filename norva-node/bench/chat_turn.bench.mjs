// `./norva chat` of a one-round turn beside a JavaScript script that makes the same chat.run
// through the addon (lock, open the kit, callStreamJson, print the reply), each a process of its
// own started the same way, against a local OpenAI-compatible server that streams a short reply.
// Every run takes a fresh conversation of the same workspace, so each turn does the same work;
// the two are interleaved, pinned to one CPU when `taskset` is there, and compared by medians.
//
//   node norva-node/bench/chat_turn.bench.mjs [build-dir] [runs] [cpu]
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const buildDir = path.resolve(process.argv[2] ?? path.join(root, 'build'));
const runs = Number(process.argv[3] ?? 20);
const cpu = process.argv[4] ?? '2';
const addon = path.join(buildDir, 'norva-node', 'libnorva_node.node');
const norva = path.join(root, 'norva');

// The server: every request gets the same streamed reply of a few pieces.
const chunk = (delta, extra = {}) => `data: ${JSON.stringify({ object: 'chat.completion.chunk', model: 'bench-model',
  choices: delta === null ? [] : [{ index: 0, delta, ...extra }] })}\n\n`;
const reply = [chunk({ role: 'assistant', content: '' }), ...['The gross', ' pay is', ' $2,536.50.'].map((content) => chunk({ content })),
  chunk({}, { finish_reason: 'stop' }),
  `data: ${JSON.stringify({ choices: [], usage: { prompt_tokens: 900, completion_tokens: 9 } })}\n\n`, 'data: [DONE]\n\n'].join('');
const server = http.createServer((req, res) => {
  req.resume();
  req.on('end', () => {
    res.writeHead(200, { 'content-type': 'text/event-stream' });
    res.end(reply);
  });
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const base = `http://127.0.0.1:${server.address().port}/v1`;

// The workspace, with the starter catalog pointed at the server and one conversation per turn.
const ws = fs.mkdtempSync(path.join(os.tmpdir(), 'norva-bench-chat-'));
const env = { ...process.env, NORVA_NODE_ADDON: addon };
delete env.SPDLOG_LEVEL;
const cli = (args, input) => {
  const r = spawnSync(process.execPath, [norva, '--workspace', ws, ...args], { env, input, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(r.stderr);
  return r.stdout;
};
const replica = path.join(ws, 'starter.norvadb');
const made = spawnSync('sqlite3', ['-cmd', `.parameter set :server ${base}`, replica],
  { input: fs.readFileSync(path.join(root, 'docs', 'starter-catalog.sql')), encoding: 'utf8' });
if (made.status !== 0) throw new Error(made.stderr);
cli(['call', 'catalog.replaceFromReplica', JSON.stringify({ replicaPath: replica })]);
const sessions = () => Array.from({ length: runs }, (_, i) => JSON.parse(cli(['call', 'chat.createSession', JSON.stringify({ title: `Run ${i}` })])).id);
const cliSessions = sessions();
const scriptSessions = sessions();

// The script: what ./norva chat does for one turn, written directly against the addon.
const scriptFile = path.join(ws, 'turn.cjs');
fs.writeFileSync(scriptFile, `'use strict';
const path = require('node:path');
const [ws, sessionId] = process.argv.slice(2);
const addon = require(${JSON.stringify(addon)});
const configDir = path.join(ws, 'config');
const lock = addon.lockWorkspace(configDir);
(async () => {
  const kit = await new addon.NorvaNodeBridge().openNorvaKit({ configDir, notebooksDir: path.join(ws, 'notebooks'),
    keychainService: 'Norva', hostKind: 'cli' });
  const reply = await kit.callStreamJson('chat.run', JSON.stringify({ sessionId, agentKey: 'general-assistant',
    content: 'What is the gross pay?' }), (_e, text) => {
    const event = JSON.parse(text);
    if (event.type === 'chat:text-delta') process.stdout.write(event.text);
  });
  process.stdout.write('\\n');
  process.stderr.write(JSON.parse(reply).model + '\\n');
  lock.release();
})();
`);

const pinned = spawnSync('taskset', ['-c', cpu, 'true']).status === 0;
const start = (args) => (pinned ? ['taskset', ['-c', cpu, process.execPath, ...args]] : [process.execPath, args]);
const timed = (args) => new Promise((resolve, reject) => {
  const [command, argv] = start(args);
  const begin = process.hrtime.bigint();
  const child = spawn(command, argv, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  child.stdout.on('data', (c) => { out += c; });
  child.stderr.on('data', (c) => { err += c; });
  child.on('close', (status) => {
    const ms = Number(process.hrtime.bigint() - begin) / 1e6;
    if (status !== 0 || out !== 'The gross pay is $2,536.50.\n') reject(new Error(`${args.join(' ')}: ${status}\n${out}\n${err}`));
    else resolve(ms);
  });
});

const times = { './norva chat': [], 'script: chat.run': [] };
for (let i = 0; i < runs; i += 1) {
  const pair = [
    ['./norva chat', [norva, '--workspace', ws, 'chat', '--session', cliSessions[i], 'What is the gross pay?']],
    ['script: chat.run', [scriptFile, ws, scriptSessions[i]]],
  ];
  if (i % 2 === 1) pair.reverse();
  for (const [name, args] of pair) times[name].push(await timed(args));
}
server.close();
fs.rmSync(ws, { recursive: true, force: true });

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const best = (xs) => Math.min(...xs);
console.log(`${runs} interleaved runs of each${pinned ? ` on CPU ${cpu}` : ''}; load average ` +
  `${os.loadavg().map((l) => l.toFixed(1)).join(' ')} on ${os.cpus().length} cores`);
for (const [name, xs] of Object.entries(times)) {
  console.log(`${name.padEnd(18)} best ${best(xs).toFixed(1).padStart(7)} ms  median ${median(xs).toFixed(1).padStart(7)} ms`);
}
const ratio = median(times['./norva chat']) / median(times['script: chat.run']);
console.log(`./norva chat / script: ${ratio.toFixed(2)}x (the command line's own cost: ` +
  `${(median(times['./norva chat']) - median(times['script: chat.run'])).toFixed(1)} ms)`);
