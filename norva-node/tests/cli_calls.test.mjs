// ./norva call, bytes and with-bytes: how parameters come in and replies and bytes go out.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawn } from 'node:child_process';
import { setTimeout as sleep } from 'node:timers/promises';
import { childEnv, script, setUp } from './cli.mjs';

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

  // An artifact without content: the reply is null, nothing is written, and the command says so
  // and fails, with --out and without.
  call('artifacts.save', { notebookId, input: { id: 'empty', provenance: 'source', type: 't', mimeType: 'm' } });
  const none = path.join(dir, 'none.bin');
  for (const out of [['--out', none], []]) {
    r = run(['bytes', 'artifacts.bytes', JSON.stringify({ notebookId, artifactId: 'empty' }), ...out]);
    assert.equal(r.stderr, 'norva: artifacts.bytes found nothing: no bytes were written\n');
    assert.equal(r.status, 1);
    assert.equal(r.stdout, '');
    assert.ok(!fs.existsSync(none));
  }

  // The reply is indented as the addon wrote it: members stay in its order (a JavaScript object
  // would move the key "2" before "10"), and numbers keep every digit.
  call('artifacts.setRawRefs', { notebookId, artifactId: 'scan',
    refs: [{ refKey: '2', value: 'b' }, { refKey: '10', value: 'a' }] });
  r = run(['call', 'artifacts.refs', JSON.stringify(artifact)]);
  assert.equal(r.stdout, '{\n  "10": [\n    "a"\n  ],\n  "2": [\n    "b"\n  ]\n}\n');
});

test('log lines go to standard error, so standard output holds the reply alone', async (t) => {
  const { run, call } = setUp(t);
  const { id: notebookId } = call('notebooks.create', { name: 'Loan' });
  // The snapshot logs each section at info level.
  const r = run(['--log', 'info', 'call', 'notebook.snapshot', JSON.stringify({ notebookId })]);
  assert.equal(r.status, 0, r.stderr);
  assert.equal(JSON.parse(r.stdout).meta.id, notebookId);
  assert.match(r.stderr, /\[snapshot\] section=meta/);
});

test('bytes reaches a reader on a non-blocking pipe whole, however slowly it reads', async (t) => {
  const { dir, ws, run, call } = setUp(t);
  const { id: notebookId } = call('notebooks.create', { name: 'Loan' });
  const artifact = { notebookId, artifactId: 'scan' };
  call('artifacts.save', { notebookId, contentBase64: 'AA==',
    input: { id: 'scan', provenance: 'source', type: 't', mimeType: 'm' } });
  // Far more than a pipe holds, so that writes to the pipe would block.
  const content = Buffer.alloc(4 << 20, 'loan file ');
  const file = path.join(dir, 'content.bin');
  fs.writeFileSync(file, content);
  assert.equal(run(['with-bytes', 'artifacts.updateContent', JSON.stringify(artifact), file]).status, 0);

  // Node.js makes a child's standard output blocking; python3 makes it non-blocking again (as a
  // parent that shares the pipe may) before it becomes the command.
  const args = [script, '--workspace', ws, 'bytes', 'artifacts.bytes', JSON.stringify(artifact)];
  const child = spawn('python3', ['-c', 'import fcntl, os, sys\n' +
    'fcntl.fcntl(1, fcntl.F_SETFL, fcntl.fcntl(1, fcntl.F_GETFL) | os.O_NONBLOCK)\n' +
    'os.execv(sys.argv[1], sys.argv[1:])', process.execPath, ...args],
  { cwd: dir, env: childEnv(dir), stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });
  const exited = new Promise((resolve) => child.on('exit', (status) => resolve(status)));
  child.stdout.pause();
  await sleep(300);  // the pipe fills while nothing reads
  const received = [];
  for await (const chunk of child.stdout) received.push(chunk);
  assert.equal(await exited, 0, stderr);
  assert.equal(stderr, '');
  assert.ok(Buffer.concat(received).equals(content));
});
