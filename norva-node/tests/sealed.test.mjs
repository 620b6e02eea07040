// The sealed family through callJson. Its key lives in the vault, which needs the login
// keychain: the cases run in a child process with the real Secret Service on a private session
// bus (sealed_cases.mjs), from a working directory of their own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { accessSync, chmodSync, constants, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { spawnSync } from 'node:child_process';
import { addonPath } from './addon.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

const onPath = (program) => (process.env.PATH ?? '/usr/bin:/bin').split(':').some((dir) => {
  try {
    accessSync(path.join(dir, program), constants.X_OK);
    return true;
  } catch {
    return false;
  }
});

test('sealed.* with the real Secret Service, from a working directory holding a decoy', (t) => {
  if (!onPath('dbus-run-session') || !onPath('gnome-keyring-daemon')) {
    t.skip('dbus-run-session or gnome-keyring-daemon is not installed');
    return;
  }
  const root = mkdtempSync(path.join(tmpdir(), 'norva-sealed-keyring-'));
  t.after(() => rmSync(root, { recursive: true, force: true }));
  const runtime = path.join(root, 'run');
  const cwd = path.join(root, 'cwd');
  mkdirSync(runtime);
  chmodSync(runtime, 0o700);
  mkdirSync(cwd);
  const env = { ...process.env, NORVA_NODE_ADDON: addonPath, HOME: root, XDG_RUNTIME_DIR: runtime,
    XDG_DATA_HOME: path.join(root, 'data'), XDG_CONFIG_HOME: path.join(root, 'config') };
  for (const name of ['DBUS_SESSION_BUS_ADDRESS', 'DISPLAY', 'NODE_TEST_CONTEXT']) delete env[name];
  // The shell unlocks a new keyring (its password on standard input), then runs the cases.
  const script = "printf '%s' norva-test-keyring | gnome-keyring-daemon --unlock "
    + "--components=secrets >/dev/null || exit 90; exec \"$@\"";
  const run = spawnSync('dbus-run-session',
    ['--', 'sh', '-c', script, 'sh', process.execPath, path.join(here, 'sealed_cases.mjs')],
    { env, cwd, encoding: 'utf8', timeout: 120000 });
  assert.notEqual(run.status, 90, `gnome-keyring-daemon did not start:\n${run.stderr}`);
  assert.equal(run.status, 0, `${run.stdout}\n${run.stderr}`);
  assert.match(run.stdout, /# pass [1-9]/);
});
