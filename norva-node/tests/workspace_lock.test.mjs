import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { addon, runInChild, throwsWith } from './addon.mjs';

function tempDir(t) {
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-lock-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}

// What lockWorkspace gives in another process: "locked", or the error's code and message.
function lockFromAnotherProcess(dir) {
  const child = runInChild(`
    try {
      addon.lockWorkspace(${JSON.stringify(dir)});
      console.log('locked');
    } catch (e) {
      console.log(e.code + ': ' + e.message);
    }`);
  assert.equal(child.status, 0, child.stderr);
  return child.stdout.trimEnd();
}

test('a held workspace refuses another process until it is released', (t) => {
  const dir = path.join(tempDir(t), 'nested', 'workspace');
  const handle = addon.lockWorkspace(dir);
  assert.ok(handle instanceof addon.WorkspaceLockHandle);
  assert.ok(existsSync(path.join(dir, '.norva-workspace.lock')));

  const held = `WORKSPACE_HELD: another Norva process is using the workspace at ${dir}`;
  assert.equal(lockFromAnotherProcess(dir), `GenericFailure: ${held}`);
  // The lock belongs to each opening of the file, so this process is refused as well.
  throwsWith(assert, () => addon.lockWorkspace(dir), held, 'GenericFailure');

  assert.equal(handle.release(), undefined);
  assert.equal(handle.release(), undefined);
  assert.ok(existsSync(path.join(dir, '.norva-workspace.lock')));
  assert.equal(lockFromAnotherProcess(dir), 'locked');
});

test('a FIFO in the place of the lock file is refused at once', (t) => {
  const dir = tempDir(t);
  execFileSync('mkfifo', [path.join(dir, '.norva-workspace.lock')]);
  throwsWith(assert, () => addon.lockWorkspace(dir),
    `could not lock the workspace at ${dir}: Invalid argument`, 'GenericFailure');
});

test('a workspace that cannot be locked fails without the held prefix', (t) => {
  const file = path.join(tempDir(t), 'plain-file');
  writeFileSync(file, 'x');
  const dir = path.join(file, 'workspace');
  throwsWith(assert, () => addon.lockWorkspace(dir),
    `could not lock the workspace at ${dir}: Not a directory`, 'GenericFailure');
});

// Runs the redirection in a child process, so that the test runner's own output stays put.
test('standard output and error go to the file once per process', (t) => {
  const dir = tempDir(t);
  const log = path.join(dir, 'norva.log');
  const other = path.join(dir, 'other.log');
  writeFileSync(log, 'earlier\n');
  const child = runInChild(`
    const missing = ${JSON.stringify(path.join(dir, 'missing', 'x.log'))};
    try { addon.redirectStdioToFile(missing); } catch (e) { console.log(e.code + ': ' + e.message); }
    console.log('returned ' + addon.redirectStdioToFile(${JSON.stringify(log)}));
    process.stderr.write('to standard error\\n');
    try {
      addon.redirectStdioToFile(${JSON.stringify(other)});
    } catch (e) {
      console.log(e.code + ': ' + e.message);
    }`);
  assert.equal(child.status, 0, child.stderr);
  // Only the failed first attempt reached the real standard output.
  assert.equal(child.stdout,
    `GenericFailure: ${path.join(dir, 'missing', 'x.log')}: No such file or directory\n`);
  assert.equal(child.stderr, '');
  assert.equal(readFileSync(log, 'utf8'), `earlier\nreturned ${log}\nto standard error\n`
    + `GenericFailure: ${other}: stdio has already been redirected\n`);
  assert.ok(!existsSync(other));
});
