// 10 MiB of content stored in a notebook and read back through the addon, beside two peers in the
// same run: the same commits made on bare SQLite from C (the floor) and the same bytes written
// to a plain file, fsynced, and read back:
//   base64   callJson artifacts.save with contentBase64, then callBytesJson artifacts.bytes
//   update   callJsonWithBytes artifacts.updateContent with a Buffer, then artifacts.bytes; the
//            rounds alternate between two contents that differ in every byte, so that every
//            round rewrites every page (SQLite leaves pages whose bytes are unchanged alone)
//   staged   callJsonWithBytes stagedFiles.create with a Buffer, then artifacts.bytes of it
//   floor:*  each route's floor (bench/addon/sqlite_floor.cpp): its writes made with its own
//            statements on bare SQLite, in the same notebook file with the store's pragmas
//            (DELETE journal, the library's full sync and secure delete), on the worker pool,
//            then the content read back into a new Buffer
//   file     the open, write, fsync, close of the bytes, then the file read back whole
// Rounds run each route once, in turn, so that a change of machine load falls on all of them;
// each round gives a route's wall and CPU ratios to its floor and to the file of that round, and
// the medians of those ratios are reported with the median wall time and the median CPU time of
// the process. The ratio to the floor is the one to watch: a route above it pays for something
// beside its commits. The ratio to the file is information: the file makes one sync where a
// commit in the rollback journal makes four. Two syncs are reported beside them, as what a sync
// costs here: the peer's fsync of the content alone, and (untimed for every route) an fsync of
// one 4 KiB write. Each notebook route commits one transaction, which syncs four times: the
// rollback journal, its folder (the journal is created anew by each transaction), the journal
// again (its header), the notebook file. What a route leaves behind (the saved artifact, the
// staged file, the plain file) is removed outside the timing, and garbage (the Buffers of earlier
// replies) is collected there too, so that no route pays for another's.
//
//   taskset -c 3 node norva-node/bench/bytes.bench.mjs [build-dir]        (ROUNDS=15, MIB=10)
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
import { open, readFile, unlink } from 'node:fs/promises';
import { loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import v8 from 'node:v8';
import vm from 'node:vm';

const here = path.dirname(fileURLToPath(import.meta.url));
const build = path.resolve(process.argv[2] ?? path.join(here, '../../build'));
const require = createRequire(import.meta.url);
const addon = require(path.join(build, 'norva-node/libnorva_node.node'));
const { sqliteFloor } = require(path.join(build, 'norva-node/sqlite_floor.node'));

const size = Number(process.env.MIB ?? 10) * 1024 * 1024;
const dir = mkdtempSync(path.join(tmpdir(), 'norva-bench-'));
const kit = await new addon.NorvaNodeBridge().openNorvaKit({
  configDir: path.join(dir, 'config'), notebooksDir: path.join(dir, 'notebooks'),
  disableContextStore: true, disableCatalog: true, disableRuntimeState: true,
});
const call = async (method, params) => JSON.parse(await kit.callJson(method, JSON.stringify(params)));
const { id: notebookId, dbPath } = await call('notebooks.create', { name: 'Bench' });

const bytes = Buffer.allocUnsafe(size);
let x = 12345;
for (let i = 0; i < size; i++) {
  x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
  bytes[i] = x >>> 24;
}
const otherBytes = Buffer.from(bytes.map((b) => b ^ 0xff));
let updates = 0;
const input = { id: 'saved', provenance: 'source', type: 'upload', mimeType: 'application/octet-stream' };
const saveParams = JSON.stringify({ notebookId, input, contentBase64: bytes.toString('base64') });
const idParams = (artifactId) => JSON.stringify({ notebookId, artifactId });
await call('artifacts.save', { notebookId, input: { ...input, id: 'updated' }, contentBase64: '' });
await call('artifacts.save', { notebookId, input: { ...input, id: 'floor-updated' }, contentBase64: '' });
let floorUpdates = 0;
const plain = path.join(dir, 'plain.bin');

const readBack = async (artifactId) => {
  const reply = await kit.callBytesJson('artifacts.bytes', idParams(artifactId));
  if (reply.bytes.length !== size) throw new Error(`read ${reply.bytes.length} bytes`);
};

const floorRead = (read) => {
  if (read.length !== size) throw new Error(`the floor read ${read.length} bytes`);
};

// Each route: the timed part, then what is cleared away untimed.
const syncs = [];
const smallSyncs = [];
const small = path.join(dir, 'small.bin');
async function smallSync() {
  const handle = await open(small, 'w');
  await handle.write(bytes.subarray(0, 4096));
  const synced = process.hrtime.bigint();
  await handle.sync();
  smallSyncs.push(Number(process.hrtime.bigint() - synced) / 1e6);
  await handle.close();
}
const routes = {
  file: [async () => {
    const handle = await open(plain, 'w');
    await handle.write(bytes);
    const synced = process.hrtime.bigint();
    await handle.sync();
    syncs.push(Number(process.hrtime.bigint() - synced) / 1e6);
    await handle.close();
    if ((await readFile(plain)).length !== size) throw new Error('short read');
  }, () => unlink(plain)],
  base64: [async () => {
    await kit.callJson('artifacts.save', saveParams);
    await readBack('saved');
  }, () => kit.callJson('artifacts.delete', idParams('saved'))],
  update: [async () => {
    const content = updates++ % 2 === 0 ? bytes : otherBytes;
    await kit.callJsonWithBytes('artifacts.updateContent', idParams('updated'), content);
    await readBack('updated');
  }, () => {}],
  staged: [async () => {
    const file = JSON.parse(await kit.callJsonWithBytes('stagedFiles.create',
      JSON.stringify({ notebookId, fileName: 'upload.bin', mimeType: 'application/octet-stream' }), bytes));
    await readBack(file.id);
    return file.id;
  }, (id) => kit.callJson('stagedFiles.delete', JSON.stringify({ notebookId, fileId: id }))],
  'floor:base64': [async () => {
    floorRead(await sqliteFloor('save', dbPath, notebookId, 'floor-saved', bytes));
  }, () => kit.callJson('artifacts.delete', idParams('floor-saved'))],
  'floor:update': [async () => {
    const content = floorUpdates++ % 2 === 0 ? bytes : otherBytes;
    floorRead(await sqliteFloor('update', dbPath, notebookId, 'floor-updated', content));
  }, () => {}],
  'floor:staged': [async () => {
    floorRead(await sqliteFloor('stage', dbPath, notebookId, 'floor-staged', bytes));
  }, () => kit.callJson('artifacts.delete', idParams('floor-staged'))],
};

async function measure([run, clear]) {
  const cpu = process.cpuUsage();
  const start = process.hrtime.bigint();
  const left = await run();
  const wall = Number(process.hrtime.bigint() - start) / 1e6;
  const used = process.cpuUsage(cpu);
  await clear(left);
  collectGarbage();
  await new Promise((resolve) => setImmediate(resolve));  // finalizers the collection deferred
  return { wall, cpu: (used.user + used.system) / 1000 };
}

v8.setFlagsFromString('--expose-gc');
const collectGarbage = vm.runInNewContext('gc');
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const rounds = Number(process.env.ROUNDS ?? 15);
for (const route of Object.values(routes)) await measure(route);  // warm up
syncs.length = 0;
const samples = Object.fromEntries(Object.keys(routes).map((name) => [name, []]));
for (let r = 0; r < rounds; r++) {
  for (const [name, route] of Object.entries(routes)) samples[name].push(await measure(route));
  await smallSync();
}

const ratio = (s, to, key) => median(s.map((v, i) => v[key] / samples[to][i][key]));
const ms = (s, key) => median(s.map((v) => v[key])).toFixed(1).padStart(6);
console.log(`node ${process.version}, ${size / 1024 / 1024} MiB, ${rounds} rounds, medians; ` +
  `load ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
for (const [name, s] of Object.entries(samples)) {
  const floor = samples[`floor:${name}`] ? `to floor: wall ${ratio(s, `floor:${name}`, 'wall').toFixed(2)} ` +
    `cpu ${ratio(s, `floor:${name}`, 'cpu').toFixed(2)}   ` : '';
  const file = name === 'file' ? '' : `to file: wall ${ratio(s, 'file', 'wall').toFixed(2)} ` +
    `cpu ${ratio(s, 'file', 'cpu').toFixed(2)}`;
  console.log(`${name.padEnd(12)} wall ${ms(s, 'wall')} ms cpu ${ms(s, 'cpu')} ms   ${floor}${file}`);
}
console.log(`one fsync: of the file's content ${median(syncs).toFixed(1)} ms, ` +
  `of a 4 KiB write ${median(smallSyncs).toFixed(1)} ms`);
rmSync(dir, { recursive: true, force: true });
