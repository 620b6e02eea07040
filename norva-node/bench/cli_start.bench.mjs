// The cost of starting: `require()` of the addon and a whole `./norva call notebooks.list` on a
// workspace of 10 notebooks, each beside a bare `node -e ''` in the same run (interleaved, the
// best and the median of many runs), and the shared libraries the addon brings into a process.
//
//   node norva-node/bench/cli_start.bench.mjs [build-dir] [runs] [other-checkout]
//
// With another checkout (one with its own build/, main's say), its addon and its ./norva run
// interleaved beside these, each on a workspace of its own: before-and-after figures from one
// run.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const buildDir = path.resolve(process.argv[2] ?? path.join(root, 'build'));
const runs = Number(process.argv[3] ?? 20);
const other = process.argv[4] === undefined ? undefined : path.resolve(process.argv[4]);

// The checkouts compared: this one, and the other one when named.
const checkouts = [{ label: '', addon: path.join(buildDir, 'norva-node', 'libnorva_node.node'), script: path.join(root, 'norva') }];
if (other !== undefined) {
  checkouts.push({ label: ` [${other}]`, addon: path.join(other, 'build', 'norva-node', 'libnorva_node.node'), script: path.join(other, 'norva') });
}

const workspaces = [];
const cases = { 'node -e \'\'': { args: ['-e', ''], env: process.env } };
for (const c of checkouts) {
  const ws = fs.mkdtempSync(path.join(os.tmpdir(), 'norva-bench-'));
  workspaces.push(ws);
  const env = { ...process.env, NORVA_NODE_ADDON: c.addon };
  for (let i = 0; i < 10; i += 1) {
    const r = spawnSync(process.execPath, [c.script, '--workspace', ws, 'call', 'notebooks.create', JSON.stringify({ name: `Loan ${i}` })],
      { env, encoding: 'utf8' });
    if (r.status !== 0) throw new Error(r.stderr);
  }
  cases[`require(addon)${c.label}`] = { args: ['-e', `require(${JSON.stringify(c.addon)})`], env };
  cases[`./norva call notebooks.list${c.label}`] = { args: [c.script, '--workspace', ws, 'call', 'notebooks.list'], env };
}

const times = Object.fromEntries(Object.keys(cases).map((k) => [k, []]));
for (let i = 0; i < runs; i += 1) {
  for (const [name, { args, env }] of Object.entries(cases)) {
    const start = process.hrtime.bigint();
    const r = spawnSync(process.execPath, args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
    const ms = Number(process.hrtime.bigint() - start) / 1e6;
    if (r.status !== 0) throw new Error(`${name}: ${r.stderr}`);
    times[name].push(ms);
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const best = (xs) => Math.min(...xs);
const bare = median(times['node -e \'\'']);
console.log(`${runs} interleaved runs of each; load average ${os.loadavg().map((l) => l.toFixed(1)).join(' ')} on ${os.cpus().length} cores`);
const width = Math.max(...Object.keys(times).map((k) => k.length)) + 2;
for (const [name, xs] of Object.entries(times)) {
  console.log(`${name.padEnd(width)} best ${best(xs).toFixed(1).padStart(7)} ms  median ${median(xs).toFixed(1).padStart(7)} ms` +
    `  (${(median(xs) / bare).toFixed(2)} bare starts)`);
}

// The shared libraries a process maps once it has required the addon, beyond bare node's.
const maps = (code) => {
  const r = spawnSync(process.execPath, ['-e', `${code};process.stdout.write(require('fs').readFileSync('/proc/self/maps','utf8'))`],
    { encoding: 'utf8', maxBuffer: 1 << 26 });
  return new Set(r.stdout.split('\n').map((l) => l.split(/\s+/)[5]).filter((f) => f && f.includes('.so')));
};
const before = maps('');
for (const c of checkouts) {
  const load = median(times[`require(addon)${c.label}`]) - bare;
  console.log(`the addon's load${c.label} costs ${load.toFixed(1)} ms, ${(load / bare).toFixed(2)} of a bare start`);
  const added = [...maps(`require(${JSON.stringify(c.addon)})`)].filter((f) => !before.has(f));
  const bytes = added.reduce((sum, f) => sum + (fs.existsSync(f) ? fs.statSync(f).size : 0), 0);
  console.log(`require(addon)${c.label} maps ${added.length} more shared libraries (${(bytes / 1e6).toFixed(1)} MB on disk)`);
}
for (const ws of workspaces) fs.rmSync(ws, { recursive: true, force: true });
