// The memory pass's lease across processes: two node processes open one workspace and call
// memory.consolidate {"force":true} while the fake model provider holds its answer; one runs the
// pass, the other answers that the lease is held. A pass that fails gives its lease back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { addonPath } from './addon.mjs';
import { pickingProvider, textReply } from './model_provider.mjs';
import { fullMemory, openMemoryWorkspace } from './memory_fixture.mjs';

// Runs memory.consolidate {"force":true} in a node process of its own on the workspace; answers
// its reply (or refusal) text, which follows the child's log lines after a marker.
function consolidateInChild(configDir, notebooksDir) {
  const body = `
    import { createRequire } from 'node:module';
    const addon = createRequire(import.meta.url)(${JSON.stringify(addonPath)});
    const kit = await new addon.NorvaNodeBridge().openNorvaKit(${JSON.stringify({ configDir, notebooksDir })});
    try {
      process.stdout.write('\\nREPLY ' + await kit.callJson('memory.consolidate', '{"force":true}'));
    } catch (e) {
      process.stdout.write('\\nREPLY refused: ' + e.message);
    }`;
  const child = spawn(process.execPath, ['--input-type=module', '-e', body], { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  child.stdout.on('data', (piece) => { out += piece; });
  child.stderr.on('data', (piece) => { err += piece; });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => { child.kill(); reject(new Error(`child timed out: ${err}`)); }, 60000);
    child.on('exit', (code) => {
      clearTimeout(timer);
      if (code === 0) resolve(out.slice(out.lastIndexOf('\nREPLY ') + 7)); else reject(new Error(`child exited ${code}: ${err}`));
    });
  });
}

async function until(condition) {
  const deadline = Date.now() + 30000;
  while (!condition()) {
    if (Date.now() > deadline) throw new Error('timed out waiting');
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

const emptyPlan = () => textReply('{"topics":[],"outcomes":[]}');

test('two processes: one runs the pass, the other finds the lease held', async (t) => {
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  let answered = 0;
  const provider = await pickingProvider(t, {
    other: async () => {
      answered += 1;
      if (answered === 1) await held;
      return emptyPlan();
    },
  });
  const w = await openMemoryWorkspace(t, { settings: fullMemory, provider });
  w.observation({ id: 'obs-1', statement: 'Branches open at nine' });
  w.observation({ id: 'obs-2', statement: 'Branches close at five' });
  const notebooksDir = `${w.dir}/notebooks`;

  const first = consolidateInChild(w.configDir, notebooksDir);
  await until(() => provider.requests.length === 1);
  const second = await consolidateInChild(w.configDir, notebooksDir);
  assert.equal(second, '{"skipped":"lease held","batches":0,"rejections":0,"topicOps":0,"droppedOps":0,"folded":0,"deferred":0}');
  release();
  assert.equal(await first, '{"skipped":null,"batches":1,"rejections":0,"topicOps":0,"droppedOps":0,"folded":0,"deferred":2}');
  assert.equal(provider.requests.length, 1);
  assert.deepEqual(w.catalog("SELECT lease_owner, consecutive_rejections FROM memory_leases WHERE pass_kind = 'consolidate'"),
    [{ lease_owner: null, consecutive_rejections: 0 }]);

  // A pass that fails on the store gives the lease back as a rejection: a forced call right after
  // it runs.
  w.catalog('CREATE TRIGGER no_defer BEFORE UPDATE OF defer_count ON memory_observations ' +
    "BEGIN SELECT RAISE(ABORT, 'refused by a test'); END;");
  assert.match(await w.fails('memory.consolidate', { force: true }), /^catalog error: .*refused by a test/);
  assert.deepEqual(w.catalog("SELECT lease_owner, consecutive_rejections FROM memory_leases WHERE pass_kind = 'consolidate'"),
    [{ lease_owner: null, consecutive_rejections: 1 }]);
  w.catalog('DROP TRIGGER no_defer;');
  const again = await w.call('memory.consolidate', { force: true });
  assert.equal(again.skipped, null);
  assert.equal(again.batches, 1);
});
