// Which workspace ./norva opens, and its lock held for the length of a command.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { holdWorkspace, setUp } from './cli.mjs';

test('a second command on a held workspace reports it as held', async (t) => {
  const { ws, run } = setUp(t);
  const config = path.join(ws, 'config');
  assert.equal(run(['call', 'notebooks.list']).status, 0);
  // The first command holds the lock while it waits for its parameters on standard input.
  const first = await holdWorkspace(ws);
  try {
    const second = run(['call', 'notebooks.list']);
    assert.equal(second.stderr, 'norva: WORKSPACE_HELD: another Norva process is using the workspace at ' +
      `${config} (held by process ${first.child.pid})\n`);
    assert.equal(second.status, 4);
    assert.equal(second.stdout, '');
  } finally {
    first.child.stdin.end('{}');
  }
  const { status } = await first.exited;
  const { stdout, stderr } = first.output();
  assert.equal(status, 0, stderr);
  assert.equal(stdout, '[]\n');
  assert.equal(run(['call', 'notebooks.list']).status, 0);
});

test('without --workspace the resolved folders are used; host-config and doctor report them', async (t) => {
  const { dir, run } = setUp(t);
  const env = { NORVA_CONFIG_DIR: path.join(dir, 'cfg'), NORVA_NOTEBOOKS_DIR: path.join(dir, 'books') };
  for (const command of ['host-config', 'doctor']) {
    const r = run([command], { env, bare: true });
    // The tests run without a session bus, which the doctor reports as a warning.
    assert.equal(r.status, 0, r.stderr);
    const report = JSON.parse(r.stdout);
    assert.equal(report.configDir, env.NORVA_CONFIG_DIR, command);
    assert.equal(report.notebooksDir, env.NORVA_NOTEBOOKS_DIR, command);
  }
  const r = run(['call', 'notebooks.create', '{"name":"Resolved"}'], { env, bare: true });
  assert.equal(r.status, 0, r.stderr);
  assert.ok(JSON.parse(r.stdout).dbPath.startsWith(env.NORVA_NOTEBOOKS_DIR + path.sep));
  for (const file of ['.norva-workspace.lock', 'notebooks.norvadb']) {
    assert.ok(fs.existsSync(path.join(env.NORVA_CONFIG_DIR, file)), file);
  }
  // Given a workspace, doctor reports on it too.
  assert.equal(JSON.parse(run(['--workspace', dir, 'doctor'], { bare: true }).stdout).workspace.configDir, path.join(dir, 'config'));
});
