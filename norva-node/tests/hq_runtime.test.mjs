// The runtimeState, config, importZones and updater families through callJson on real
// workspaces.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { addon, openBareKit } from './addon.mjs';

async function openWorkspace(t) {
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-hq-runtime-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const configDir = path.join(dir, 'config');
  const notebooksDir = path.join(dir, 'notebooks');
  const kit = await new addon.NorvaNodeBridge().openNorvaKit({ configDir, notebooksDir });
  const call = async (method, params = {}) =>
    JSON.parse(await kit.callJson(method, typeof params === 'string' ? params : JSON.stringify(params)));
  const state = (sql) => {
    const run = spawnSync('sqlite3', ['-json', path.join(configDir, 'state.norvadb'), sql], { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
    return run.stdout.trim() === '' ? [] : JSON.parse(run.stdout);
  };
  return { dir, configDir, notebooksDir, kit, call, state };
}

test('runtimeState.setValue refuses the guarded keys byte for byte and stores the rest', async (t) => {
  const { call, state } = await openWorkspace(t);
  const granted = (k) => `workflow run failed: '${k}' is granted by Norva HQ and arrives with a sync; it cannot be set here`;
  const provisioned = (k) => `workflow run failed: '${k}' is provisioned by Norva HQ and arrives with a sync; it cannot be set here`;
  const refused = [
    ['installId', "workflow run failed: 'installId' is generated on first run and cannot be set here"],
    ['importZones', "workflow run failed: 'importZones' is written only through importZones.add and importZones.remove"],
    ['importZones.unreadable', "workflow run failed: 'importZones.unreadable' is written only through importZones.add and importZones.remove"],
    ['importZones.batchSize', "workflow run failed: 'importZones.batchSize' is written only through importZones.setBatchSize"],
    ...['recipeGrants', 'allowChatMode', 'allowVoiceMode', 'allowRecipeAuthoring', 'allowDiagnosticRecipes',
      'deauthorizedAt', 'authorizationValidUntil', 'lastSuccessfulAuthAt', 'hasExecutionKey', 'institutionId']
      .map((k) => [k, granted(k)]),
    ...['anthropic_api_key', 'azure_foundry_api_key', 'cerebras_api_key', 'xai_api_key', 'crusoe_api_key',
      'nebius_api_key', 'baseten_api_key', 'inference_policy', 'provisioned_secrets_sealed']
      .map((k) => [k, provisioned(k)]),
  ];
  for (const [key, message] of refused) {
    await assert.rejects(call('runtimeState.setValue', { key, value: 'x' }), { message }, key);
  }
  assert.deepEqual(state("SELECT key FROM runtime_state WHERE value = 'x'"), []);

  for (const key of ['InstallId', ' installId', 'deauthorizedat', 'Inference_policy']) {
    assert.equal(await call('runtimeState.setValue', { key, value: 'stored' }), null);
    assert.equal(await call('runtimeState.getValue', { key }), 'stored');
  }
  // A null value stores a null, read back as null like a missing key.
  assert.equal(await call('runtimeState.setValue', { key: 'note', value: null }), null);
  assert.deepEqual(state("SELECT value FROM runtime_state WHERE key = 'note'"), [{ value: null }]);
  assert.match(state("SELECT updated_at FROM runtime_state WHERE key = 'note'")[0].updated_at,
    /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$/);
  assert.equal(await call('runtimeState.getValue', { key: 'note' }), null);
  assert.equal(await call('runtimeState.getValue', { key: 'never-set' }), null);
  for (const method of ['runtimeState.get', 'runtimeState.set', 'importZones.unreadable', 'hqSync.nothing']) {
    await assert.rejects(call(method), { message: `unknown norva-sdk method: ${method}` });
  }
});

test('the runtime families on a kit without its runtime state', async (t) => {
  const { kit, close } = await openBareKit();
  t.after(close);
  const call = async (method, params = {}) => JSON.parse(await kit.callJson(method, JSON.stringify(params)));
  for (const [method, params] of [
    ['runtimeState.getValue', { key: 'a' }], ['runtimeState.setValue', { key: 'a', value: 'b' }],
    ['importZones.setBatchSize', { size: 20 }], ['importZones.remove', { id: 'z' }], ['runtime.institution', {}],
  ]) {
    await assert.rejects(call(method, params), { message: 'runtime state is disabled' }, method);
  }
  assert.equal(await call('importZones.batchSize'), 50);
  assert.deepEqual(await call('importZones.list'), []);
  const snapshot = await call('config.snapshot', 'ignored');
  assert.deepEqual(Object.keys(snapshot), ['configDir', 'notebooksDir', 'notebookIndexPath',
    'contextStorePath', 'catalogPath', 'runtimeStatePath']);
  assert.equal(snapshot.runtimeStatePath, null);
  assert.equal(snapshot.catalogPath, null);
});

test('config.snapshot names the directories and store files', async (t) => {
  const { configDir, notebooksDir, call } = await openWorkspace(t);
  assert.deepEqual(await call('config.snapshot'), {
    configDir, notebooksDir,
    notebookIndexPath: path.join(configDir, 'notebooks.norvadb'),
    contextStorePath: path.join(configDir, 'context.norvadb'),
    catalogPath: path.join(configDir, 'catalog.norvadb'),
    runtimeStatePath: path.join(configDir, 'state.norvadb'),
  });
});

test('config.storageProbe checks both folders and times the listings', async (t) => {
  const { configDir, notebooksDir, call } = await openWorkspace(t);
  await call('notebooks.create', { name: 'Probe me' });
  const probe = await call('config.storageProbe', { samples: 5 });
  assert.deepEqual(Object.keys(probe), ['notebooks', 'settings', 'notebookCount', 'notebookListUs',
    'notebookOpened', 'listingVerdict', 'coldListUs', 'coldListingVerdict', 'lock', 'lockVerdict']);
  assert.equal(probe.notebooks.directory, notebooksDir);
  assert.equal(probe.settings.directory, configDir);
  for (const check of [probe.notebooks, probe.settings]) {
    assert.deepEqual(Object.keys(check), ['directory', 'isNetwork', 'syncedBy', 'write', 'verdict', 'error']);
    assert.equal(check.isNetwork, false);
    assert.equal(check.error, null);
    assert.equal(check.write.samples, 5);
    assert.ok(['fast', 'acceptable', 'slow', 'verySlow'].includes(check.verdict));
  }
  assert.equal(probe.notebookCount, 1);
  assert.deepEqual(Object.keys(probe.lock), ['acquisitions', 'contended', 'waitTotalUs', 'waitMaxUs']);
  for (const v of [probe.listingVerdict, probe.coldListingVerdict, probe.lockVerdict]) {
    assert.ok(['fast', 'acceptable', 'slow', 'verySlow'].includes(v));
  }
  await assert.rejects(call('config.storageProbe', { samples: -1 }), { message: 'invalid value: integer `-1`, expected usize at line 1 column 13' });
});

test('config.setNorvaToken replaces the token in memory only', async (t) => {
  const { call, state } = await openWorkspace(t);
  const before = state('SELECT key FROM runtime_state ORDER BY key');
  for (const params of [{ token: '  tok-1  ' }, { token: '   ' }, {}, { token: null }]) {
    assert.equal(await call('config.setNorvaToken', params), null);
  }
  assert.deepEqual(state('SELECT key FROM runtime_state ORDER BY key'), before);
});

test('import zones: add, list, remove, the batch size and the refusals', async (t) => {
  const { dir, call, state } = await openWorkspace(t);
  const root = path.join(dir, 'Zone A');
  mkdirSync(root);
  writeFileSync(path.join(dir, 'a-file'), 'x');

  const zone = await call('importZones.add', { name: '  Branch One ', root: `  ${root}  ` });
  assert.match(zone.id, /^[0-9a-f]{32}$/);
  assert.deepEqual(zone, { id: zone.id, name: 'Branch One', root });
  assert.deepEqual(await call('importZones.list'), [zone]);

  const refusals = [
    [{ name: 'x'.repeat(61), root }, 'A zone needs a name of 1 to 60 characters.'],
    [{ name: '   ', root }, 'A zone needs a name of 1 to 60 characters.'],
    [{ name: 'Tab\there', root }, 'A zone needs a name of 1 to 60 characters.'],
    [{ name: 'Zero\u200bwidth', root }, 'A zone needs a name of 1 to 60 characters.'],
    [{ name: 'Relative', root: 'relative/path' }, 'A zone must be a full folder path, as the folder picker returns it.'],
    [{ name: 'Missing', root: path.join(dir, 'missing') },
      `"${path.join(dir, 'missing')}" isn't reachable from this computer. Check the drive is connected, or use its network path.`],
    [{ name: 'A file', root: path.join(dir, 'a-file') },
      `"${path.join(dir, 'a-file')}" isn't reachable from this computer. Check the drive is connected, or use its network path.`],
    [{ name: 'BRANCH one', root }, 'There is already a zone named "BRANCH one".'],
  ];
  for (const [params, message] of refusals) {
    await assert.rejects(call('importZones.add', params), { message }, params.name);
  }
  assert.equal((await call('importZones.list')).length, 1);
  assert.ok(await call('importZones.add', { name: 'x'.repeat(60), root }));

  for (let i = 2; i < 50; i += 1) await call('importZones.add', { name: `Zone ${i}`, root });
  await assert.rejects(call('importZones.add', { name: 'One too many', root }),
    { message: 'There are already 50 import zones; remove one first.' });

  assert.equal(await call('importZones.remove', { id: zone.id }), true);
  assert.equal(await call('importZones.remove', { id: zone.id }), false);
  assert.equal((await call('importZones.list')).length, 49);

  // Nothing imports zones in this build: the activity is empty and nothing can be cancelled.
  assert.deepEqual(await call('importZones.activity'), []);
  assert.equal(await call('importZones.cancel', { id: 'any' }), false);

  for (const size of [9, 501]) {
    await assert.rejects(call('importZones.setBatchSize', { size }), { message: 'An import batch is 10 to 500 accounts.' });
  }
  assert.equal(await call('importZones.setBatchSize', { size: 120 }), 120);
  assert.equal(await call('importZones.batchSize'), 120);
  assert.equal(await call('importZones.setBatchSize', { size: 50 }), 50);
  assert.deepEqual(state("SELECT value FROM runtime_state WHERE key = 'importZones.batchSize'"), [{ value: null }]);
  assert.equal(await call('importZones.batchSize'), 50);
  state("UPDATE runtime_state SET value = 'many' WHERE key = 'importZones.batchSize'");
  assert.equal(await call('importZones.batchSize'), 50);

  // A saved list that does not parse is set aside and read as empty.
  state("UPDATE runtime_state SET value = '[{\"id\":' WHERE key = 'importZones'");
  assert.deepEqual(await call('importZones.list'), []);
  assert.deepEqual(state("SELECT value FROM runtime_state WHERE key = 'importZones.unreadable'"), [{ value: '[{"id":' }]);
});

test('updater.verifyAuthenticode always answers unsupported here', async (t) => {
  const { call } = await openWorkspace(t);
  const unsupported = { ok: false, reason: 'Authenticode verification is only available on Windows', stage: 'unsupported' };
  assert.deepEqual(await call('updater.verifyAuthenticode', { path: '/no/such/installer.exe' }), unsupported);
  assert.deepEqual(await call('updater.verifyAuthenticode', { path: process.execPath, extra: 1 }), unsupported);
  await assert.rejects(call('updater.verifyAuthenticode', {}), /missing field `path`/);
});
