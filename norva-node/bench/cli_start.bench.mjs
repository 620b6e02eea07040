// The cost of starting: `require()` of the addon and a whole `./norva call notebooks.list` on a
// workspace of 10 notebooks, each beside a bare `node -e ''` in the same run (interleaved, the
// best and the median of many runs), and the shared libraries the addon brings into a process.
//
//   node norva-node/bench/cli_start.bench.mjs [build-dir] [runs]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const buildDir = path.resolve(process.argv[2] ?? path.join(root, 'build'));
const runs = Number(process.argv[3] ?? 20);
const addon = path.join(buildDir, 'norva-node', 'libnorva_node.node');
const script = path.join(root, 'norva');

const ws = fs.mkdtempSync(path.join(os.tmpdir(), 'norva-bench-'));
const env = { ...process.env, NORVA_NODE_ADDON: addon };
const norva = (...args) => spawnSync(process.execPath, [script, '--workspace', ws, ...args], { env, encoding: 'utf8' });
for (let i = 0; i < 10; i += 1) {
  const r = norva('call', 'notebooks.create', JSON.stringify({ name: `Loan ${i}` }));
  if (r.status !== 0) throw new Error(r.stderr);
}

const cases = {
  'node -e \'\'': [process.execPath, ['-e', '']],
  'require(addon)': [process.execPath, ['-e', `require(${JSON.stringify(addon)})`]],
  './norva call notebooks.list': [process.execPath, [script, '--workspace', ws, 'call', 'notebooks.list']],
};
const times = Object.fromEntries(Object.keys(cases).map((k) => [k, []]));
for (let i = 0; i < runs; i += 1) {
  for (const [name, [command, args]] of Object.entries(cases)) {
    const start = process.hrtime.bigint();
    const r = spawnSync(command, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
    const ms = Number(process.hrtime.bigint() - start) / 1e6;
    if (r.status !== 0) throw new Error(`${name}: ${r.stderr}`);
    times[name].push(ms);
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const best = (xs) => Math.min(...xs);
const bare = median(times['node -e \'\'']);
console.log(`${runs} interleaved runs of each`);
for (const [name, xs] of Object.entries(times)) {
  console.log(`${name.padEnd(30)} best ${best(xs).toFixed(1).padStart(7)} ms  median ${median(xs).toFixed(1).padStart(7)} ms` +
    `  (${(median(xs) / bare).toFixed(2)} bare starts)`);
}
const load = median(times['require(addon)']) - bare;
console.log(`the addon's load costs ${load.toFixed(1)} ms, ${(load / bare).toFixed(2)} of a bare start`);

// The shared libraries a process maps once it has required the addon, beyond bare node's.
const maps = (code) => {
  const r = spawnSync(process.execPath, ['-e', `${code};process.stdout.write(require('fs').readFileSync('/proc/self/maps','utf8'))`],
    { env, encoding: 'utf8', maxBuffer: 1 << 26 });
  return new Set(r.stdout.split('\n').map((l) => l.split(/\s+/)[5]).filter((f) => f && f.includes('.so')));
};
const before = maps('');
const after = maps(`require(${JSON.stringify(addon)})`);
const added = [...after].filter((f) => !before.has(f));
const bytes = added.reduce((sum, f) => sum + (fs.existsSync(f) ? fs.statSync(f).size : 0), 0);
console.log(`require(addon) maps ${added.length} more shared libraries (${(bytes / 1e6).toFixed(1)} MB on disk)`);
fs.rmSync(ws, { recursive: true, force: true });
