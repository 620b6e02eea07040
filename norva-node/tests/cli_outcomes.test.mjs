// What ./norva leaves behind and tells: exit statuses, a killed command, waiting for a held
// workspace, log lines, the doctor's causes, and the vault, secret and completion commands.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { childEnv, holdWorkspace, script, setUp } from './cli.mjs';

// The processes whose parent is `pid`.
function childrenOf(pid) {
  return fs.readdirSync('/proc').filter((name) => /^\d+$/.test(name)).filter((name) => {
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      return stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1] === String(pid);
    } catch {
      return false;
    }
  });
}

test('exit statuses tell usage errors, unknown methods, a held workspace and failures apart', async (t) => {
  const { ws, run } = setUp(t);
  assert.equal(run(['call', 'notebooks.list']).status, 0);
  const holder = await holdWorkspace(ws);
  try {
    const cases = [
      // [arguments, exit status]
      [['call', 'notebooks.list'], 0, false],
      [['frob'], 2, false],
      [['call', 'notebooks.list', '{}', 'extra'], 2, false],
      [['--wait=soon', 'call', 'notebooks.list'], 2, false],
      [['call', 'nope.list'], 3, false],
      [['call', 'notebooks.create', '{"name":'], 1, false],
      [['call', 'notebooks.list'], 4, true],
    ];
    for (const [args, status, held] of cases) {
      const other = path.join(ws, `other${status}`);
      fs.mkdirSync(other, { recursive: true });
      const r = held ? run(args) : run(['--workspace', other, ...args], { bare: true });
      assert.equal(r.status, status, `${args.join(' ')}: ${r.stderr}`);
    }
    assert.match(USAGE_TEXT(run), /\n {2}0 {2}success\n {2}1 .*\n[^]*\n {2}2 {2}usage error[^]*\n {2}3 {2}unknown method[^]*\n {2}4 {2}the workspace is held/);
  } finally {
    holder.child.stdin.end('{}');
  }
  assert.equal((await holder.exited).status, 0);
});

const USAGE_TEXT = (run) => run(['--help'], { bare: true }).stdout;

test('a killed command leaves no process behind and the next command gets the lock', async (t) => {
  const { ws, run } = setUp(t);
  for (const signal of ['SIGTERM', 'SIGINT']) {
    const holder = await holdWorkspace(ws);
    assert.deepEqual(childrenOf(holder.child.pid), [], 'the command runs in one process');
    holder.child.kill(signal);
    assert.equal((await holder.exited).signal, signal);
    const next = run(['call', 'notebooks.list']);
    assert.equal(next.status, 0, `${signal}: ${next.stderr}`);
    assert.equal(next.stdout, '[]\n');
  }
});

test('--wait waits for a held workspace; --wait=SECONDS gives up and names the holder', async (t) => {
  const { ws, run } = setUp(t);
  assert.equal(run(['call', 'notebooks.list']).status, 0);
  const holder = await holdWorkspace(ws);
  const config = path.join(ws, 'config');
  const gaveUp = run(['--wait=0.2', 'call', 'notebooks.list']);
  assert.equal(gaveUp.stderr, `norva: WORKSPACE_HELD: another Norva process is using the workspace at ${config} ` +
    `(held by process ${holder.child.pid}); gave up waiting\n`);
  assert.equal(gaveUp.status, 4);

  // The waiting command is started while the lock is held, and finishes once it is released.
  const waiter = spawn(process.execPath, [script, '--workspace', ws, '--wait', 'call', 'notebooks.create', '{"name":"After"}'],
    { env: childEnv(path.dirname(ws)) });
  let out = '';
  waiter.stdout.on('data', (chunk) => { out += chunk; });
  const waited = new Promise((resolve) => waiter.on('exit', resolve));
  holder.child.stdin.end('{}');
  assert.equal((await holder.exited).status, 0);
  assert.equal(holder.output().stdout, '[]\n', 'the holder ran before the waiter');
  assert.equal(await waited, 0);
  assert.equal(JSON.parse(out).name, 'After');
});

test('log lines: warnings and errors by default, --log raises the level, no colour when piped', async (t) => {
  const { run, call } = setUp(t);
  const { id: notebookId } = call('notebooks.create', { name: 'Loan' });
  const params = JSON.stringify({ notebookId });
  const quiet = run(['call', 'notebook.snapshot', params]);
  assert.equal(quiet.status, 0, quiet.stderr);
  assert.equal(quiet.stderr, '');
  const loud = run(['--log', 'info', 'call', 'notebook.snapshot', params]);
  assert.match(loud.stderr, /\[info\] .*\[snapshot\] section=meta/);
  assert.ok(!loud.stderr.includes('\x1b['), 'no colour escapes on a pipe');
  assert.equal(JSON.parse(loud.stdout).meta.id, notebookId);
  // A directive of SPDLOG_LEVEL that does not read is skipped with a note; the others hold.
  const odd = run(['call', 'notebook.snapshot', params], { env: { SPDLOG_LEVEL: 'loud,info,x=\nloud' } });
  assert.equal(odd.status, 0, odd.stderr);
  assert.deepEqual(odd.stderr.split('\n').filter((line) => line.startsWith('ignoring ')), [
    'ignoring `loud`: expected a level or target=level', 'ignoring `x=\\nloud`: expected a level or target=level']);
  assert.match(odd.stderr, /\[info\] .*\[snapshot\] section=meta/);
});

test('doctor warns and names the cause without a session bus, and reports PDFium, keychain and Node', (t) => {
  const { dir, run } = setUp(t);
  const env = { NORVA_CONFIG_DIR: path.join(dir, 'cfg'), NORVA_NOTEBOOKS_DIR: path.join(dir, 'books'),
    DBUS_SESSION_BUS_ADDRESS: '', XDG_RUNTIME_DIR: path.join(dir, 'run') };
  const r = run(['doctor'], { env, bare: true });
  const report = JSON.parse(r.stdout);
  assert.equal(report.node, process.version);
  assert.equal(report.keychain, 'no session bus');
  // Found where the build placed it, unless the environment names another library.
  const named = process.env.NORVA_PDFIUM_LIB_PATH ? 'NORVA_PDFIUM_LIB_PATH' : 'beside the addon';
  assert.equal(report.pdfium.endsWith(`libpdfium.so (${named})`), true, report.pdfium);
  assert.match(r.stderr, /^norva: warning: no session bus \(DBUS_SESSION_BUS_ADDRESS is not set\): the keychain cannot be reached, /);
  assert.deepEqual(report.warnings, [r.stderr.slice('norva: warning: '.length, -1)]);
  assert.deepEqual(report.problems, []);
  assert.equal(r.status, 0);

  // A folder that cannot be written is named too.
  fs.mkdirSync(path.join(dir, 'locked'), { mode: 0o500 });
  const locked = run(['doctor'], { env: { ...env, NORVA_NOTEBOOKS_DIR: path.join(dir, 'locked', 'books') }, bare: true });
  if (process.getuid() !== 0) {  // root may write anywhere
    assert.match(locked.stderr, new RegExp(`the folder ${path.join(dir, 'locked', 'books')} is not writable`));
  }
  assert.equal(locked.status, process.getuid() !== 0 ? 1 : 0);
});

test('complete makes one model completion against a provider', async (t) => {
  const { dir } = setUp(t);
  const requests = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      requests.push({ url: req.url, body: JSON.parse(body) });
      res.writeHead(200, { 'content-type': 'application/json', connection: 'close' });
      res.end(JSON.stringify({ model: 'served', content: [{ type: 'text', text: 'Hello' }], stop_reason: 'end_turn',
        usage: { input_tokens: 3, output_tokens: 1 } }));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => server.close());
  const providers = { anthropic: { apiKey: 'sk-ant-cli-0123456789', baseUrl: `http://127.0.0.1:${server.address().port}/v1` } };
  const request = { model: 'm', maxTokens: 64, messages: [{ role: 'user', content: 'hi' }] };
  const r = await new Promise((resolve) => {
    const child = spawn(process.execPath, [script, 'complete', JSON.stringify(providers), '-'], { env: childEnv(dir) });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (c) => { stdout += c; });
    child.stderr.on('data', (c) => { stderr += c; });
    child.on('exit', (status) => resolve({ status, stdout, stderr }));
    child.stdin.end(JSON.stringify(request));
  });
  assert.equal(r.status, 0, r.stderr);
  assert.match(r.stdout, /"Hello"/);
  assert.equal(requests.length, 1);
  assert.equal(requests[0].url, '/v1/messages');
  assert.equal(requests[0].body.model, 'm');
});

test('vault and secret commands reach the vault of the workspace, in a keyring of their own', (t) => {
  const onPath = (program) => (process.env.PATH ?? '/usr/bin:/bin').split(':')
    .some((d) => fs.existsSync(path.join(d, program)));
  if (!onPath('dbus-run-session') || !onPath('gnome-keyring-daemon')) {
    t.skip('dbus-run-session or gnome-keyring-daemon is not installed');
    return;
  }
  const { dir, ws } = setUp(t);
  const runtime = path.join(dir, 'run');
  fs.mkdirSync(runtime, { mode: 0o700 });
  // One shell in one private session bus: a keyring is unlocked, then the commands run in turn,
  // each line of output prefixed with its exit status.
  const norva = `${JSON.stringify(process.execPath)} ${JSON.stringify(script)} --workspace ${JSON.stringify(ws)}`;
  const steps = ['vault create', 'secret set core-token s3cret', 'secret get core-token', 'secret clear core-token',
    'secret get core-token', 'vault status'];
  const shell = "printf '%s' norva-test-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 90\n" +
    steps.map((s) => `${norva} ${s}; echo "status $?"`).join('\n');
  const env = childEnv(dir, { XDG_RUNTIME_DIR: runtime });
  delete env.DBUS_SESSION_BUS_ADDRESS;
  const r = spawnSync('dbus-run-session', ['--', 'sh', '-c', shell], { env, encoding: 'utf8', timeout: 120000 });
  assert.notEqual(r.status, 90, `gnome-keyring-daemon did not start:\n${r.stderr}`);
  const parts = r.stdout.split(/^status (\d+)\n/m);
  const outcomes = [];
  for (let i = 0; i + 1 < parts.length; i += 2) outcomes.push([parts[i], Number(parts[i + 1])]);
  assert.equal(outcomes.length, steps.length, `${r.stdout}\n${r.stderr}`);
  for (const [i, [, status]] of outcomes.entries()) assert.equal(status, 0, `${steps[i]}: ${r.stderr}`);
  assert.equal(outcomes[1][0], '');
  assert.equal(outcomes[2][0], '"s3cret"\n');
  assert.equal(outcomes[4][0], 'null\n');
  assert.ok(fs.existsSync(path.join(ws, 'config', 'state.norvadb')));
});
