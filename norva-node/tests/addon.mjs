// Loads the built addon named by NORVA_NODE_ADDON (set by ctest), or the default build path.
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
export const addonPath =
  process.env.NORVA_NODE_ADDON ?? path.join(here, '../../build/norva-node/libnorva_node.node');
export const addon = createRequire(import.meta.url)(addonPath);

// Asserts that `fn` throws synchronously an Error with this message and code (undefined: none).
export function throwsWith(assert, fn, message, code) {
  let error;
  try {
    fn();
  } catch (e) {
    error = e;
  }
  assert.ok(error instanceof Error, `expected a synchronous throw of "${message}"`);
  assert.equal(error.message, message);
  assert.equal(error.code, code);
}

import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';

// A kit opened with every store left out, in a fresh temporary folder; `close()` removes it.
export async function openBareKit() {
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-node-test-'));
  const kit = await new addon.NorvaNodeBridge().openNorvaKit({
    configDir: path.join(dir, 'config'),
    notebooksDir: path.join(dir, 'notebooks'),
    disableNotebookIndex: true,
    disableContextStore: true,
    disableCatalog: true,
    disableRuntimeState: true,
  });
  return { kit, dir, close: () => rmSync(dir, { recursive: true, force: true }) };
}

import { spawnSync } from 'node:child_process';

// Runs `body` as an ES module in a child Node process in which `addon` is the addon, and answers
// spawnSync's result (status, stdout and stderr as text). For what is per process: the workspace
// lock held by another process, the standard streams, the kit opening's standard-error lines.
export function runInChild(body) {
  return spawnSync(process.execPath, ['--input-type=module', '-e', `
    import { createRequire } from 'node:module';
    const addon = createRequire(import.meta.url)(${JSON.stringify(addonPath)});
    ${body}`], { encoding: 'utf8', timeout: 20000 });
}
