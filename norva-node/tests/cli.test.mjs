// The command-line host ./norva, run as a child process against the built addon (the script
// honours NORVA_NODE_ADDON, which ctest sets) under the Node.js that runs these tests.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { addonPath } from './addon.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const script = path.join(root, 'norva');

// The environment of every child: this addon, this Node.js first on the path (for the script's
// own `#!/usr/bin/env node`), and a home and user data folder of the test's own, so that nothing
// reaches the folders of the person running the tests.
function childEnv(dir, extra = {}) {
  const env = { ...process.env, NORVA_NODE_ADDON: addonPath, HOME: path.join(dir, 'home'),
    XDG_CONFIG_HOME: path.join(dir, 'xdg'), NORVA_USER_DATA_DIR: path.join(dir, 'data'),
    PATH: `${path.dirname(process.execPath)}${path.delimiter}${process.env.PATH}`, ...extra };
  for (const name of ['NORVA_CONFIG_DIR', 'NORVA_NOTEBOOKS_DIR', 'NORVA_API_KEY', 'SPDLOG_LEVEL']) {
    if (!(name in extra)) delete env[name];
  }
  return env;
}

function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'norva-cli-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// A scratch folder with `run(args, {input, env})`, which runs ./norva on the workspace DIR/ws
// unless the arguments name a command that takes none (or `bare` is set).
function setUp(t) {
  const dir = tempDir(t);
  const ws = path.join(dir, 'ws');
  const run = (args, { input, env = {}, bare = false, encoding = 'utf8' } = {}) => spawnSync(
    process.execPath, [script, ...(bare ? [] : ['--workspace', ws]), ...args],
    { cwd: dir, input, env: childEnv(dir, env), encoding, timeout: 60000 });
  // The reply of a call that must succeed, parsed.
  const call = (method, params) => {
    const r = run(['call', method, JSON.stringify(params)]);
    assert.equal(r.status, 0, r.stderr);
    return JSON.parse(r.stdout);
  };
  return { dir, ws, run, call };
}

test('call reads its parameters inline, from a file and from standard input', async (t) => {
  const { dir, run, call } = setUp(t);
  const created = call('notebooks.create', { name: 'Loan 1042' });
  assert.equal(created.name, 'Loan 1042');

  const params = path.join(dir, 'params.json');
  fs.writeFileSync(params, JSON.stringify({ notebookId: created.id }));
  for (const [how, args, input] of [
    ['inline', ['call', 'notebooks.get', JSON.stringify({ notebookId: created.id })]],
    ['@file', ['call', 'notebooks.get', `@${params}`]],
    ['standard input', ['call', 'notebooks.get', '-'], JSON.stringify({ notebookId: created.id })],
  ]) {
    const r = run(args, { input });
    assert.equal(r.status, 0, `${how}: ${r.stderr}`);
    assert.equal(r.stderr, '', how);
    assert.equal(JSON.parse(r.stdout).id, created.id, how);
    assert.match(r.stdout, /^\{\n {2}"id": /, how);
  }
  // Without parameters the call gets {}.
  assert.deepEqual(JSON.parse(run(['call', 'notebooks.list']).stdout).map((n) => n.id), [created.id]);
});

test('failures print the message and code on standard error and exit non-zero', async (t) => {
  const { dir, run } = setUp(t);
  const fifo = path.join(dir, 'fifo');
  execFileSync('mkfifo', [fifo]);
  fs.mkdirSync(path.join(dir, 'folder'));
  const latin1 = path.join(dir, 'latin1.json');
  fs.writeFileSync(latin1, Buffer.from('{"name":"Caf\xe9"}', 'latin1'));
  const cases = [
    // [what, arguments, exit status, standard error]
    ['unknown method', ['call', 'nope.x', '{}'], 1, 'norva: unknown norva-sdk method: nope.x (GenericFailure)\n'],
    ['JSON error', ['call', 'notebooks.create', '{"name":'], 1,
      'norva: EOF while parsing a value at line 1 column 8 (GenericFailure)\n'],
    ['missing parameter file', ['call', 'notebooks.list', '@missing.json'], 1,
      `norva: cannot open parameter file missing.json: ENOENT: no such file or directory, open 'missing.json'\n`],
    ['FIFO as parameter file', ['call', 'notebooks.list', `@${fifo}`], 1,
      `norva: parameter file ${fifo} is not a regular file\n`],
    ['parameters not UTF-8', ['call', 'notebooks.list', `@${latin1}`], 1,
      `norva: parameter file ${latin1} is not valid UTF-8\n`],
    ['folder as content', ['with-bytes', 'artifacts.updateContent', '{}', 'folder'], 1,
      'norva: file folder is not a regular file\n'],
    ['unknown command', ['frob'], 2, 'norva: unknown command: frob\n(./norva --help lists the commands)\n'],
    ['missing method', ['call'], 2, 'norva: wrong number of arguments for call\n(./norva --help lists the commands)\n'],
    ['--out without bytes', ['call', 'notebooks.list', '--out', 'x'], 2,
      'norva: --out goes with bytes only\n(./norva --help lists the commands)\n'],
  ];
  for (const [what, args, status, stderr] of cases) {
    const r = run(args);
    assert.equal(r.stderr.split('\n').filter((l) => !l.startsWith('[norva-node]')).join('\n'), stderr, what);
    assert.equal(r.status, status, what);
    assert.equal(r.stdout, '', what);
  }
});

test('bytes writes an artifact\'s content to a file or standard output; with-bytes replaces it', async (t) => {
  const { dir, run, call } = setUp(t);
  const { id: notebookId } = call('notebooks.create', { name: 'Loan' });
  const content = Buffer.from([0, 0xff, 0x0a, 0x80, 0x41]);
  const artifact = { notebookId, artifactId: 'scan' };
  call('artifacts.save', { notebookId, contentBase64: content.toString('base64'),
    input: { id: 'scan', provenance: 'source', type: 'document', mimeType: 'application/octet-stream' } });

  const out = path.join(dir, 'out.bin');
  let r = run(['bytes', 'artifacts.bytes', JSON.stringify(artifact), '--out', out]);
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stdout, '{}\n');  // the reply's metadata
  assert.deepEqual(fs.readFileSync(out), content);

  const replacement = path.join(dir, 'replacement.bin');
  fs.writeFileSync(replacement, Buffer.from('new content\n'));
  r = run(['with-bytes', 'artifacts.updateContent', JSON.stringify(artifact), replacement]);
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stdout, 'null\n');
  r = run(['bytes', 'artifacts.bytes', JSON.stringify(artifact)], { encoding: 'buffer' });
  assert.equal(r.status, 0, r.stderr.toString());
  assert.deepEqual(r.stdout, Buffer.from('new content\n'));

  // An artifact without content: the reply is null and no file is written.
  call('artifacts.save', { notebookId, input: { id: 'empty', provenance: 'source', type: 't', mimeType: 'm' } });
  const none = path.join(dir, 'none.bin');
  r = run(['bytes', 'artifacts.bytes', JSON.stringify({ notebookId, artifactId: 'empty' }), '--out', none]);
  assert.equal(r.status, 0, r.stderr);
  assert.equal(r.stdout, 'null\n');
  assert.ok(!fs.existsSync(none));

  // The reply is indented as the addon wrote it: members stay in its order (a JavaScript object
  // would move the key "2" before "10"), and numbers keep every digit.
  call('artifacts.setRawRefs', { notebookId, artifactId: 'scan',
    refs: [{ refKey: '2', value: 'b' }, { refKey: '10', value: 'a' }] });
  r = run(['call', 'artifacts.refs', JSON.stringify(artifact)]);
  assert.equal(r.stdout, '{\n  "10": [\n    "a"\n  ],\n  "2": [\n    "b"\n  ]\n}\n');
});

test('a second command on a held workspace reports it as held', async (t) => {
  const { ws, run } = setUp(t);
  assert.equal(run(['call', 'notebooks.list']).status, 0);
  // The first command holds the lock while it waits for its parameters on standard input.
  const first = spawn(process.execPath, [script, '--workspace', ws, 'call', 'notebooks.list', '-'],
    { env: childEnv(path.dirname(ws)) });
  let stdout = '';
  first.stdout.on('data', (chunk) => { stdout += chunk; });
  let firstDone = false;
  const exited = new Promise((resolve) => first.on('exit', (status) => {
    firstDone = true;
    resolve(status);
  }));
  try {
    let second;
    for (let attempt = 0; attempt < 200 && !firstDone; attempt += 1) {
      second = run(['call', 'notebooks.list']);
      if (second.status !== 0) break;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    const config = path.join(ws, 'config');
    assert.equal(second.stderr,
      `norva: WORKSPACE_HELD: another Norva process is using the workspace at ${config} (GenericFailure)\n`);
    assert.equal(second.status, 1);
  } finally {
    first.stdin.end('{}');
  }
  assert.equal(await exited, 0);
  assert.equal(stdout, '[]\n');
  assert.equal(run(['call', 'notebooks.list']).status, 0);
});

test('without --workspace the resolved folders are used; host-config and doctor report them', async (t) => {
  const { dir, run } = setUp(t);
  const env = { NORVA_CONFIG_DIR: path.join(dir, 'cfg'), NORVA_NOTEBOOKS_DIR: path.join(dir, 'books') };
  for (const command of ['host-config', 'doctor']) {
    const r = run([command], { env, bare: true });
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
  assert.equal(run(['--workspace', dir, 'doctor'], { bare: true }).status, 2);
});

// The indented lines of the README's "Try it" section, run as one shell script exactly as
// written, from the repository root; mktemp's scratch workspace lands in the test's folder.
test('the README\'s Try it runs as written', async (t) => {
  const dir = tempDir(t);
  const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
  const section = readme.split(/^## /m).find((s) => s.startsWith('Try it\n'));
  assert.ok(section, 'README.md has a "Try it" section');
  const lines = section.split('\n').filter((l) => l.startsWith('    ')).map((l) => l.slice(4));
  assert.ok(lines.some((l) => l.startsWith('./norva ')), lines.join('\n'));

  const tmp = path.join(dir, 'tmp');
  fs.mkdirSync(tmp);
  const r = spawnSync('bash', ['-c', `set -euo pipefail\n${lines.join('\n')}\n`],
    { cwd: root, env: childEnv(dir, { TMPDIR: tmp }), encoding: 'utf8', timeout: 120000 });
  assert.equal(r.status, 0, `${r.stdout}\n${r.stderr}`);

  // One scratch workspace, with one notebook whose one artifact is the staged README.
  const [ws] = fs.readdirSync(tmp);
  const norva = (...args) => JSON.parse(execFileSync(process.execPath,
    [path.join(root, 'norva'), '--workspace', path.join(tmp, ws), ...args], { env: childEnv(dir), encoding: 'utf8' }));
  const [notebook] = norva('call', 'notebooks.list');
  const artifacts = norva('call', 'artifacts.list', JSON.stringify({ notebookId: notebook.id }));
  assert.deepEqual(artifacts.map((a) => [a.type, a.mimeType]), [['uploaded-file', 'text/markdown']]);
  assert.ok(r.stdout.endsWith(`${JSON.stringify(artifacts, null, 2)}\n`), r.stdout);
  assert.equal(norva('call', 'artifacts.text', JSON.stringify({ notebookId: notebook.id, artifactId: artifacts[0].id })),
    readme);
});
