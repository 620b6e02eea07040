// The process ends cleanly whatever the addon is doing: loaded only by a worker, or in the
// middle of kit openings when the process exits.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { addonPath } from './addon.mjs';

// Runs `body` as an ES module in a child Node process; resolves with its exit status and signal.
function child(body) {
  return new Promise((resolve) => {
    const p = spawn(process.execPath, ['--input-type=module', '-e', body],
      { stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    p.stderr.on('data', (d) => { stderr += d; });
    p.on('exit', (status, signal) => resolve({ status, signal, stderr }));
  });
}

function workspace(t) {
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-lifetime-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

test('a process whose only user of the addon was a worker that opened a kit exits with 0', async (t) => {
  const dir = workspace(t);
  const body = `
    import { Worker } from 'node:worker_threads';
    // Dynamic imports only, so the worker's code runs as a module or as a script alike.
    const w = new Worker(\`(async () => {
      const { workerData } = await import('node:worker_threads');
      const { createRequire } = await import('node:module');
      const addon = createRequire(workerData.addon)(workerData.addon);
      await new addon.NorvaNodeBridge().openNorvaKit({
        configDir: workerData.dir + '/c', notebooksDir: workerData.dir + '/n' });
    })();\`, { eval: true, workerData: { addon: ${JSON.stringify(addonPath)},
                                   dir: ${JSON.stringify(dir)} } });
    w.on('exit', (code) => { if (code !== 0) process.exitCode = 3; });`;
  const runs = await Promise.all([1, 2, 3, 4].map(() => child(body)));
  for (const run of runs) assert.deepEqual([run.status, run.signal], [0, null], run.stderr);
});

test('process.exit during kit openings exits with the status asked for', async (t) => {
  const dir = workspace(t);
  const body = `
    import { createRequire } from 'node:module';
    const addon = createRequire(import.meta.url)(${JSON.stringify(addonPath)});
    const bridge = new addon.NorvaNodeBridge();
    for (let i = 0; i < 40; i++) {
      bridge.openNorvaKit({ configDir: ${JSON.stringify(dir)} + '/c' + (i % 4),
        notebooksDir: ${JSON.stringify(dir)} + '/n' }).catch(() => {});
    }
    setTimeout(() => process.exit(7), 50);`;
  const runs = [];
  for (let batch = 0; batch < 10; batch++) {
    runs.push(...await Promise.all([1, 2, 3, 4].map(() => child(body))));
  }
  for (const run of runs) assert.deepEqual([run.status, run.signal], [7, null], run.stderr);
});
