// Log spans: the work of a method runs inside a span named after it, which prefixes the lines
// logged there, once the log filter is installed and enables it.
import test from 'node:test';
import assert from 'node:assert/strict';
import { runInChild } from './addon.mjs';

test('lines logged by the opening carry the openNorvaKit span once logging is installed', () => {
  const child = runInChild(`
    import { mkdtempSync } from 'node:fs';
    import { tmpdir } from 'node:os';
    import path from 'node:path';
    process.env.SPDLOG_LEVEL = 'info';
    process.env.NO_COLOR = '1';
    const dir = mkdtempSync(path.join(tmpdir(), 'norva-spans-'));
    const config = {
      configDir: path.join(dir, 'config'), notebooksDir: path.join(dir, 'notebooks'),
      disableNotebookIndex: true, disableContextStore: true, disableCatalog: true, disableRuntimeState: true,
    };
    const bridge = new addon.NorvaNodeBridge();
    await bridge.openNorvaKit(config);  // installs the subscriber: its own span did not exist yet
    await bridge.openNorvaKit({ ...config, hostKind: 'Electron' });
  `);
  assert.equal(child.status, 0, child.stderr);
  const line = child.stdout.split('\n').find((l) => l.includes('unknown hostKind'));
  assert.ok(line, child.stdout);
  assert.match(line, /\[norva_sdk::kit\] \[warning\] openNorvaKit: openNorvaKit: unknown hostKind; the User-Agent says node/);
});
