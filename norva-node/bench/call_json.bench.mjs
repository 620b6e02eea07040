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

function best(samples) { return Math.min(...samples); }

const rounds = 7;
const results = {};
for (const [name, fn] of Object.entries(calls)) {
  await sequential(fn, 2000);  // warm up
  const seq = [];
  const par = [];
  for (let r = 0; r < rounds; r++) {
    seq.push(await sequential(fn, 10000));
    par.push(await batched(fn, 20000, 200));
  }
  results[name] = { sequential: best(seq), batched: best(par) };
}

const us = (ns) => (ns / 1000).toFixed(2);
console.log(`node ${process.version}, best of ${rounds} rounds`);
for (const [name, r] of Object.entries(results)) {
  console.log(`${name.padEnd(10)} sequential ${us(r.sequential)} us/call   batched(200) ${us(r.batched)} us/call`);
}
console.log(`ratio callJson / bareAsync: sequential ${(results.callJson.sequential / results.bareAsync.sequential).toFixed(2)}, ` +
  `batched ${(results.callJson.batched / results.bareAsync.batched).toFixed(2)}`);
rmSync(dir, { recursive: true, force: true });
