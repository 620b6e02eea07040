// norva-node/README.md's JavaScript quick start, run as written: its code blocks, in order, as
// one script, inside a private session bus with a GNOME Keyring of its own (for the vault and
// secret calls), checked against the outputs its comments promise.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { addonPath } from './addon.mjs';
import { root, tempDir } from './cli.mjs';

const onPath = (program) => (process.env.PATH ?? '/usr/bin:/bin').split(':')
  .some((dir) => fs.existsSync(path.join(dir, program)));

test('the README\'s JavaScript quick start runs as written and prints what it says', (t) => {
  if (!onPath('dbus-run-session') || !onPath('gnome-keyring-daemon')) {
    t.skip('dbus-run-session or gnome-keyring-daemon is not installed');
    return;
  }
  const readme = fs.readFileSync(path.join(root, 'norva-node', 'README.md'), 'utf8');
  const section = readme.split(/^## /m).find((s) => s.startsWith('JavaScript quick start\n'));
  assert.ok(section, 'norva-node/README.md has a "JavaScript quick start" section');
  const blocks = [...section.matchAll(/^```js\n([^]*?)^```$/gm)].map((m) => m[1]);
  assert.ok(blocks.length >= 6, `${blocks.length} blocks`);
  const code = blocks.join('');
  const addonLine = "require('./build/norva-node/libnorva_node.node')";
  assert.ok(code.includes(addonLine));

  const dir = tempDir(t);
  const scriptFile = path.join(dir, 'quick_start.cjs');
  fs.writeFileSync(scriptFile, code.replace(addonLine, `require(${JSON.stringify(addonPath)})`));
  const home = path.join(dir, 'home');
  const runtime = path.join(dir, 'run');
  fs.mkdirSync(runtime, { mode: 0o700 });
  const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: runtime, XDG_DATA_HOME: path.join(home, 'data'),
    XDG_CONFIG_HOME: path.join(home, 'config'), TMPDIR: dir };
  for (const name of ['DBUS_SESSION_BUS_ADDRESS', 'NODE_TEST_CONTEXT', 'NORVA_API_KEY', 'SPDLOG_LEVEL']) delete env[name];
  const shell = "printf '%s' norva-test-keyring | gnome-keyring-daemon --unlock "
    + "--components=secrets >/dev/null || exit 90; exec \"$@\"";
  const r = spawnSync('dbus-run-session', ['--', 'sh', '-c', shell, 'sh', process.execPath, scriptFile],
    { cwd: root, env, encoding: 'utf8', timeout: 120000 });
  assert.notEqual(r.status, 90, `gnome-keyring-daemon did not start:\n${r.stderr}`);
  assert.equal(r.status, 0, `${r.stdout}\n${r.stderr}`);

  // Each `console.log(...); // TEXT` prints TEXT, in order.
  const promised = [...code.matchAll(/console\.log\(.*\);? \/\/ (.*)$/gm)].map((m) => m[1]);
  assert.ok(promised.length >= 5);
  let at = 0;
  for (const text of promised) {
    const found = r.stdout.indexOf(`${text}\n`, at);
    assert.ok(found >= 0, `"${text}" is not printed (after offset ${at}) in:\n${r.stdout}`);
    at = found + text.length;
  }
  // The workspace was removed at the end, and nothing else is left in the temporary folder.
  assert.deepEqual(fs.readdirSync(dir).filter((f) => f.startsWith('norva-quick-')), []);
});
