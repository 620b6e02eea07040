import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { addon, addonPath, openBareKit, throwsWith } from './addon.mjs';

const unknown = (method) => ({
  name: 'Error', code: 'GenericFailure', message: `unknown norva-sdk method: ${method}`,
});

test('openNorvaKit with every store left out resolves a NorvaKitHandle', async () => {
  const { kit, dir, close } = await openBareKit();
  try {
    assert.ok(kit instanceof addon.NorvaKitHandle);
    for (const d of ['config', 'config/chats', 'config/builder-runs', 'notebooks']) {
      assert.ok(existsSync(path.join(dir, d)), d);
    }
  } finally {
    close();
  }
});

test('callJson of a method nothing serves rejects with the unknown-method text', async (t) => {
  const { kit, close } = await openBareKit();
  t.after(close);
  const pending = kit.callJson('nope.x', '{}');
  assert.ok(pending instanceof Promise);
  await assert.rejects(pending, (e) => {
    assert.ok(e instanceof Error);
    assert.equal(e.code, 'GenericFailure');
    assert.equal(e.message, 'unknown norva-sdk method: nope.x');
    return true;
  });
  // Router edge cases: the name is reported exactly as given.
  for (const method of ['', 'Notebooks.list', 'documents', 'stagedFiles.rename', 'a.b.c', '.x',
    'processing.autoProcess']) {
    await assert.rejects(kit.callJson(method, '{}'), unknown(method));
  }
  // The handle stays usable after a failed call.
  await assert.rejects(kit.callJson('still.here'), unknown('still.here'));
});

test('absent and null parameters are accepted as no parameters; others must be strings', async (t) => {
  const { kit, close } = await openBareKit();
  t.after(close);
  await assert.rejects(kit.callJson('nope.x'), unknown('nope.x'));
  await assert.rejects(kit.callJson('nope.x', undefined), unknown('nope.x'));
  await assert.rejects(kit.callJson('nope.x', null), unknown('nope.x'));
  await assert.rejects(kit.callJson('nope.x', ''), unknown('nope.x'));
  throwsWith(assert, () => kit.callJson('nope.x', {}),
    'Failed to convert JavaScript value `object` into a string', 'StringExpected');
  throwsWith(assert, () => kit.callJson(7),
    'Failed to convert JavaScript value `number 7` into a string', 'StringExpected');
  throwsWith(assert, () => kit.callJson(),
    'Failed to convert JavaScript value `undefined` into a string', 'StringExpected');
});

test('the other kit methods check their arguments and this, then reach their subsystem', async (t) => {
  const { kit, close } = await openBareKit();
  t.after(close);
  await assert.rejects(kit.callBytesJson('nope.bytes', null), unknown('nope.bytes'));
  await assert.rejects(kit.callJsonWithBytes('nope.append', '{}', Buffer.from('a')),
    unknown('nope.append'));
  throwsWith(assert, () => kit.callJsonWithBytes('x', '{}', 'not bytes'),
    'Failed to create reference from Buffer', 'InvalidArg');
  let events = 0;
  await assert.rejects(kit.callStreamJson('nope.run', '{}', () => { events += 1; }),
    unknown('nope.run'));
  assert.equal(events, 0);
  throwsWith(assert, () => kit.callStreamJson('chat.run', undefined, () => {}),
    'Failed to convert JavaScript value `undefined` into a string', 'StringExpected');
  assert.equal(kit.cancelChat('session-1'), false);
  throwsWith(assert, () => kit.registerBrowserTransport(() => {}),
    'the browser service is not built into this addon yet', 'GenericFailure');
  throwsWith(assert, () => addon.NorvaKitHandle.prototype.cancelChat.call(new addon.NorvaNodeBridge(), 's'),
    'Value is not an instance of class `NorvaKitHandle`', 'InvalidArg');
});

test('a pending call keeps the process alive; an idle addon does not', () => {
  const script = (body) => spawnSync(process.execPath, ['--input-type=module', '-e', `
    import { createRequire } from 'node:module';
    import { mkdtempSync } from 'node:fs';
    import { tmpdir } from 'node:os';
    const addon = createRequire(import.meta.url)(${JSON.stringify(addonPath)});
    const dir = mkdtempSync(tmpdir() + '/norva-node-child-');
    const kit = await new addon.NorvaNodeBridge().openNorvaKit({ configDir: dir + '/c',
      notebooksDir: dir + '/n', disableNotebookIndex: true, disableContextStore: true,
      disableCatalog: true, disableRuntimeState: true });
    ${body}`], { encoding: 'utf8', timeout: 20000 });
  const pending = script(`kit.callJson('late.call').catch((e) => console.log(e.message));`);
  assert.equal(pending.status, 0, pending.stderr);
  assert.equal(pending.stdout, 'unknown norva-sdk method: late.call\n');
  const idle = script(`console.log('opened');`);
  assert.equal(idle.status, 0, idle.stderr);
  assert.equal(idle.stdout, 'opened\n');
});

test('a NUL character in a method name or a path is shown as \\0 in the error and never cuts the path', async (t) => {
  const { kit, close } = await openBareKit();
  t.after(close);
  await assert.rejects(kit.callJson('nope\u0000x', '{}'), unknown('nope\\0x'));

  const dir = mkdtempSync(path.join(tmpdir(), 'norva-nul-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  await assert.rejects(new addon.NorvaNodeBridge().openNorvaKit({
    configDir: path.join(dir, 'settings\u0000elsewhere'), notebooksDir: path.join(dir, 'notebooks'),
  }), { code: 'GenericFailure', message: 'norva-sdk I/O error: a workspace path holds a NUL character' });
  const locked = path.join(dir, 'lock\u0000elsewhere');
  throwsWith(assert, () => addon.lockWorkspace(locked),
    `could not lock the workspace at ${locked.replace('\u0000', '\\0')}: Invalid argument`, 'GenericFailure');
  // Nothing was made at the paths cut at the NUL.
  assert.deepEqual(readdirSync(dir), []);
});
