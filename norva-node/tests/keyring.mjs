// Running a cases file (a node:test file that is not a test file of its own) in a child process
// against the real Secret Service on a private session bus, with a GNOME Keyring of its own
// (never the user's own keyring), or with no session bus at all.
import { accessSync, chmodSync, constants, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { spawnSync } from 'node:child_process';
import { addonPath } from './addon.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));

export function onPath(program) {
  return (process.env.PATH ?? '/usr/bin:/bin').split(':').some((dir) => {
    try {
      accessSync(path.join(dir, program), constants.X_OK);
      return true;
    } catch {
      return false;
    }
  });
}

// Whether the private Secret Service can be started here.
export const secretServiceInstalled = () => onPath('dbus-run-session') && onPath('gnome-keyring-daemon');

// Runs the cases file (node:test reports as TAP on standard output) with `env` (the parent's
// environment without its session bus and test-runner settings, plus `extra`), through `wrapper`
// when given. Answers spawnSync's result.
export function runCases(cases, extra, wrapper = []) {
  const env = { ...process.env, ...extra, NORVA_NODE_ADDON: addonPath };
  for (const name of ['DBUS_SESSION_BUS_ADDRESS', 'DISPLAY', 'NODE_TEST_CONTEXT', 'NORVA_API_KEY']) {
    delete env[name];
  }
  const command = [...wrapper, process.execPath, path.join(here, cases)];
  return spawnSync(command[0], command.slice(1), { env, encoding: 'utf8', timeout: 240000 });
}

// A home, runtime and data folders of the child's own, gone when the test ends.
export function privateFolders(t) {
  const root = mkdtempSync(path.join(tmpdir(), 'norva-keyring-'));
  t.after(() => rmSync(root, { recursive: true, force: true }));
  const runtime = path.join(root, 'run');
  mkdirSync(runtime);
  chmodSync(runtime, 0o700);
  return { HOME: root, XDG_RUNTIME_DIR: runtime, XDG_DATA_HOME: path.join(root, 'data'),
    XDG_CONFIG_HOME: path.join(root, 'config') };
}

// Runs the cases file under a private session bus whose shell unlocks a new keyring (its password
// on standard input) first; the exit status 90 says the keyring did not start.
export function runWithSecretService(t, cases) {
  const script = "printf '%s' norva-test-keyring | gnome-keyring-daemon --unlock "
    + "--components=secrets >/dev/null || exit 90; exec \"$@\"";
  return runCases(cases, privateFolders(t), ['dbus-run-session', '--', 'sh', '-c', script, 'sh']);
}
