import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Worker } from 'node:worker_threads';
import { addon, addonPath, openBareKit } from './addon.mjs';

test('200 concurrent callJson calls all settle', async (t) => {
  const { kit, close } = await openBareKit();
  t.after(close);
  const second = await openBareKit();
  t.after(second.close);
  const calls = Array.from({ length: 200 }, (_, i) =>
    (i % 2 ? kit : second.kit).callJson(`family${i}.op`, i % 3 ? '{}' : undefined));
  // Each call returned its promise at once; the work runs on the pools.
  assert.ok(calls.every((p) => p instanceof Promise));
  const results = await Promise.allSettled(calls);
  assert.equal(results.length, 200);
  results.forEach((r, i) => {
    assert.equal(r.status, 'rejected');
    assert.equal(r.reason.code, 'GenericFailure');
    assert.equal(r.reason.message, `unknown norva-sdk method: family${i}.op`);
  });
  // Blocking-pool methods too, mixed with the call pool.
  const bridge = new addon.NorvaNodeBridge();
  const mixed = await Promise.allSettled(Array.from({ length: 200 }, (_, i) =>
    i % 2 ? bridge.getSecret('svc', `n${i}`) : kit.callJson('x.y')));
  assert.equal(mixed.filter((r) => r.status === 'rejected').length, 200);
});

function runWorker(source) {
  return new Promise((resolve, reject) => {
    const w = new Worker(source, { eval: true, workerData: { addonPath } });
    const messages = [];
    w.on('message', (m) => messages.push(m));
    w.on('error', reject);
    w.on('exit', (code) => resolve({ code, messages }));
  });
}

test('the addon loads in worker threads; a worker ending keeps the run time for the others', async (t) => {
  const { kit, close } = await openBareKit();
  t.after(close);
  const { code, messages } = await runWorker(`
    const { workerData, parentPort } = require('node:worker_threads');
    const addon = require(workerData.addonPath);
    const os = require('node:os'), fs = require('node:fs'), path = require('node:path');
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'norva-node-worker-'));
    new addon.NorvaNodeBridge().openNorvaKit({ configDir: dir + '/c', notebooksDir: dir + '/n',
      disableNotebookIndex: true, disableContextStore: true, disableCatalog: true,
      disableRuntimeState: true })
      .then((kit) => kit.callJson('in.worker'))
      .catch((e) => parentPort.postMessage(e.message))
      .finally(() => fs.rmSync(dir, { recursive: true, force: true }));`);
  assert.equal(code, 0);
  assert.deepEqual(messages, ['unknown norva-sdk method: in.worker']);
  await assert.rejects(kit.callJson('after.worker'), { message: 'unknown norva-sdk method: after.worker' });

  // A worker torn down with calls in flight: their promises are dropped with it, and the
  // process and the other environment go on.
  const busy = new Worker(`
    const { workerData, parentPort } = require('node:worker_threads');
    const addon = require(workerData.addonPath);
    const os = require('node:os'), fs = require('node:fs'), path = require('node:path');
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'norva-node-worker-'));
    const bridge = new addon.NorvaNodeBridge();
    bridge.openNorvaKit({ configDir: dir + '/c', notebooksDir: dir + '/n',
      disableNotebookIndex: true, disableContextStore: true, disableCatalog: true,
      disableRuntimeState: true }).then((kit) => {
      for (let i = 0; i < 300; i++) {
        bridge.getSecret('svc', 'n' + i).catch(() => {});
        kit.callJson('busy.call').catch(() => {});
        kit.callStreamJson('chat.run', '{}', () => {}).catch(() => {});
      }
      fs.rmSync(dir, { recursive: true, force: true });
      parentPort.postMessage('started');
    });`, { eval: true, workerData: { addonPath } });
  await new Promise((resolve) => busy.once('message', resolve));
  await busy.terminate();
  await assert.rejects(kit.callJson('after.terminate'), { message: 'unknown norva-sdk method: after.terminate' });
});
