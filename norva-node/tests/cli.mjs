// What the tests of the command-line host ./norva share. They run it as a child process against
// the command line's build of the addon (the script honours NORVA_NODE_ADDON) under the Node.js
// that runs the tests; each file runs in a process of its own, so the files run side by side.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { addonPath } from './addon.mjs';

export const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const script = path.join(root, 'norva');
// The command line's build of the addon (ctest names it; else the one beside this addon).
export const cliAddonPath =
  process.env.NORVA_NODE_ADDON_CLI ?? path.join(path.dirname(addonPath), 'libnorva_node_cli.node');

// The environment of every child: this addon, this Node.js first on the path (for the script's
// own `#!/usr/bin/env node`), and a home and user data folder of the test's own, so that nothing
// reaches the folders of the person running the tests.
export function childEnv(dir, extra = {}) {
  const env = { ...process.env, NORVA_NODE_ADDON: cliAddonPath, HOME: path.join(dir, 'home'),
    XDG_CONFIG_HOME: path.join(dir, 'xdg'), NORVA_USER_DATA_DIR: path.join(dir, 'data'),
    PATH: `${path.dirname(process.execPath)}${path.delimiter}${process.env.PATH}`, ...extra };
  for (const name of ['NORVA_CONFIG_DIR', 'NORVA_NOTEBOOKS_DIR', 'NORVA_API_KEY', 'SPDLOG_LEVEL']) {
    if (!(name in extra)) delete env[name];
  }
  return env;
}

export function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'norva-cli-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// A scratch folder DIR with `run(args, {input, env, bare, encoding})`, which runs ./norva in DIR
// on the workspace DIR/ws (a folder made here) (on the resolved folders when `bare` is set) and answers spawnSync's
// result, and `call(method, params)`, the parsed reply of a call that must succeed.
export function setUp(t) {
  const dir = tempDir(t);
  const ws = path.join(dir, 'ws');
  fs.mkdirSync(ws);
  const run = (args, { input, env = {}, bare = false, encoding = 'utf8' } = {}) => spawnSync(
    process.execPath, [script, ...(bare ? [] : ['--workspace', ws]), ...args],
    { cwd: dir, input, env: childEnv(dir, env), encoding, timeout: 60000 });
  const call = (method, params) => {
    const r = run(['call', method, JSON.stringify(params)]);
    assert.equal(r.status, 0, r.stderr);
    return JSON.parse(r.stdout);
  };
  return { dir, ws, run, call };
}

// Starts `./norva --workspace WS call notebooks.list -`, which holds the workspace lock while
// it waits for its parameters on standard input, and answers once the kernel's lock table
// shows the lock (a probe that took the lock itself could make the command find it held).
// The command collects garbage all the while, so a lock handle it let go of would be released.
export async function holdWorkspace(ws, extraArgs = []) {
  const collect = path.join(path.dirname(ws), 'collect.cjs');
  fs.writeFileSync(collect, 'setInterval(() => globalThis.gc(), 5).unref();\n');
  const child = spawn(process.execPath,
    ['--expose-gc', '-r', collect, script, '--workspace', ws, ...extraArgs, 'call', 'notebooks.list', '-'],
    { env: childEnv(path.dirname(ws)) });
  let stdout = '';
  let stderr = '';
  child.stdout.on('data', (chunk) => { stdout += chunk; });
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.on('exit', (status, signal) => resolve({ status, signal })));
  let done = false;
  exited.then(() => { done = true; });
  await waitForLock(ws, child.pid, () => assert.ok(!done, `the command ended early: ${stderr}`));
  return { child, exited, output: () => ({ stdout, stderr }) };
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits until process `pid` holds the workspace's lock in the kernel's lock table.
export async function waitForLock(ws, pid, check = () => {}) {
  const lockFile = path.join(ws, 'config', '.norva-workspace.lock');
  for (;;) {
    check();
    if (fs.existsSync(lockFile)) {
      const { ino } = fs.statSync(lockFile);
      const held = fs.readFileSync('/proc/locks', 'utf8').split('\n').some((line) => {
        const f = line.trim().split(/\s+/);
        const at = f.indexOf('FLOCK');
        return at >= 0 && f[at + 3] === String(pid) && f[at + 4].endsWith(`:${ino}`);
      });
      if (held) return;
    }
    await sleep(20);
  }
}
