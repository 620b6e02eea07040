// Round trip of a trivial callJson (an unknown method, answered by the router without reading
// parameters) against a bare Node-API async call that settles the same way, and the ratio.
//
//   node norva-node/bench/call_json.bench.mjs [build-dir]
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const build = path.resolve(process.argv[2] ?? path.join(here, '../../build'));
const require = createRequire(import.meta.url);
const addon = require(path.join(build, 'norva-node/libnorva_node.node'));
const bare = require(path.join(build, 'norva-node/bare_async.node'));

const dir = mkdtempSync(path.join(tmpdir(), 'norva-bench-'));
const kit = await new addon.NorvaNodeBridge().openNorvaKit({
  configDir: path.join(dir, 'config'), notebooksDir: path.join(dir, 'notebooks'),
  disableNotebookIndex: true, disableContextStore: true, disableCatalog: true,
  disableRuntimeState: true,
});

const calls = {
  callJson: () => kit.callJson('nope.x', '{}').catch((e) => e),
  bareAsync: () => bare.bareAsyncReject('nope.x').catch((e) => e),
};

// Sequential: one call in flight, so each sample is a full round trip.
async function sequential(fn, n) {
  const start = process.hrtime.bigint();
  for (let i = 0; i < n; i++) await fn();
  return Number(process.hrtime.bigint() - start) / n;  // ns per call
}

// Batches of concurrent calls: throughput with the pools busy.
async function batched(fn, n, width) {
  const start = process.hrtime.bigint();
  for (let done = 0; done < n; done += width) {
    await Promise.all(Array.from({ length: width }, fn));
  }
  return Number(process.hrtime.bigint() - start) / n;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// The two calls are measured in alternation, round by round, so that a change of machine load
// falls on both; each round gives a ratio, and the median ratio is reported.
const rounds = Number(process.env.ROUNDS ?? 15);
for (const fn of Object.values(calls)) await sequential(fn, 3000);  // warm up
const samples = { callJson: { sequential: [], batched: [] }, bareAsync: { sequential: [], batched: [] } };
for (let r = 0; r < rounds; r++) {
  for (const [name, fn] of Object.entries(calls)) {
    samples[name].sequential.push(await sequential(fn, 5000));
    samples[name].batched.push(await batched(fn, 20000, 200));
  }
}
const ratio = (kind) => median(samples.callJson[kind].map((v, i) => v / samples.bareAsync[kind][i]));

const us = (ns) => (ns / 1000).toFixed(2);
console.log(`node ${process.version}, ${rounds} rounds, medians`);
for (const [name, s] of Object.entries(samples)) {
  console.log(`${name.padEnd(10)} sequential ${us(median(s.sequential))} us/call   ` +
    `batched(200) ${us(median(s.batched))} us/call`);
}
console.log(`ratio callJson / bareAsync: sequential ${ratio('sequential').toFixed(2)}, ` +
  `batched ${ratio('batched').toFixed(2)}`);
rmSync(dir, { recursive: true, force: true });
