// The host-configuration methods of NorvaNodeBridge against a temporary user data folder. The
// addon reads the environment at every call, so each case sets process.env before its call
// (the calls are awaited one at a time, so no pool thread reads the environment meanwhile).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { execFileSync, spawn } from 'node:child_process';
import { addon, addonPath, throwsWith } from './addon.mjs';

const bridge = new addon.NorvaNodeBridge();
const APP = 'Norva';
const NOTEBOOKS = 'Norva Notebooks';

const RESOLUTION_ORDER = [
  'hostConfigPath', 'fileParseStatus', 'userDataDir', 'configDir', 'configDirSource',
  'configDirIsNetwork', 'notebooksDir', 'notebooksDirSource', 'defaultConfigDir',
  'defaultConfigDirIsNetwork', 'notebooksDirIsNetwork', 'configDirSyncedBy', 'notebooksDirSyncedBy',
  'hqUrl', 'hqUrlSource', 'catalogPath', 'notebookIndexPath', 'contextStorePath', 'runtimeStatePath',
  'apiKeySource', 'apiKeyPresent', 'keychainAvailable', 'norvaApiKeyActive', 'status', 'diagnostics'];
// The doctor report lists the default settings folder before the notebooks folder.
const DOCTOR_ORDER = [...RESOLUTION_ORDER.slice(0, 6), 'defaultConfigDir', 'defaultConfigDirIsNetwork',
  'notebooksDir', 'notebooksDirSource', ...RESOLUTION_ORDER.slice(10)];

const KEYCHAIN_UNAVAILABLE = {
  status: 'Error',
  code: 'credentials.keychainUnavailable',
  message: 'OS keychain is unavailable. Enable the system keychain / Secret Service, or set NORVA_API_KEY '
    + 'for this session. (no keychain backend is available on this platform)',
};

const VARIABLES = ['NORVA_USER_DATA_DIR', 'NORVA_CONFIG_DIR', 'NORVA_NOTEBOOKS_DIR', 'NORVA_API_KEY',
  'HOME', 'XDG_CONFIG_HOME', 'XDG_DOCUMENTS_DIR'];

// A fresh folder with a home, a configuration home and the user data folder, named by the
// environment; `env(vars)` sets more variables (undefined unsets one).
function workspace(t) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'norva-host-config-'));
  const saved = Object.fromEntries(VARIABLES.map((name) => [name, process.env[name]]));
  const env = (vars) => {
    for (const [name, value] of Object.entries(vars)) {
      if (value === undefined) delete process.env[name];
      else process.env[name] = value;
    }
  };
  t.after(() => {
    env(saved);
    fs.rmSync(root, { recursive: true, force: true });
  });
  const w = {
    root,
    home: path.join(root, 'home'),
    data: path.join(root, 'data'),
    file: path.join(root, 'data', 'host-config.json'),
    env,
  };
  fs.mkdirSync(w.home);
  fs.mkdirSync(w.data);
  env(Object.fromEntries(VARIABLES.map((name) => [name, undefined])));
  env({ HOME: w.home, XDG_CONFIG_HOME: path.join(root, 'xdg'), NORVA_USER_DATA_DIR: w.data });
  return w;
}

const resolve = async () => JSON.parse(await bridge.resolveHostConfigJson(APP, NOTEBOOKS));
const doctor = async () => JSON.parse(await bridge.doctorHostConfigJson(APP, NOTEBOOKS));

test('a missing file: an empty view, and a clean report with the key from the environment', async (t) => {
  const w = workspace(t);
  w.env({ NORVA_API_KEY: 'sk-test' });
  assert.equal(await bridge.loadHostConfigJson(APP), '{}');
  const text = await bridge.resolveHostConfigJson(APP, NOTEBOOKS);
  assert.ok(!text.includes('sk-test'));
  const settings = path.join(w.data, 'settings');
  assert.deepEqual(Object.entries(JSON.parse(text)), [
    ['hostConfigPath', w.file],
    ['fileParseStatus', 'Missing'],
    ['userDataDir', w.data],
    ['configDir', settings],
    ['configDirSource', 'Default'],
    ['configDirIsNetwork', false],
    ['notebooksDir', path.join(w.home, 'Documents', NOTEBOOKS)],
    ['notebooksDirSource', 'Default'],
    ['defaultConfigDir', settings],
    ['defaultConfigDirIsNetwork', false],
    ['notebooksDirIsNetwork', false],
    ['configDirSyncedBy', null],
    ['notebooksDirSyncedBy', null],
    ['hqUrl', null],
    ['hqUrlSource', 'None'],
    ['catalogPath', path.join(settings, 'catalog.norvadb')],
    ['notebookIndexPath', path.join(settings, 'notebooks.norvadb')],
    ['contextStorePath', path.join(settings, 'context.norvadb')],
    ['runtimeStatePath', path.join(settings, 'state.norvadb')],
    ['apiKeySource', 'Env'],
    ['apiKeyPresent', true],
    ['keychainAvailable', true],
    ['norvaApiKeyActive', true],
    ['status', 'Success'],
    ['diagnostics', []],
  ]);
  // Nothing was created by reading.
  assert.deepEqual(fs.readdirSync(w.data), []);
});

test('unreadable and malformed files give their status and diagnostic; load still gives {}', async (t) => {
  const w = workspace(t);
  w.env({ NORVA_API_KEY: 'sk-test' });
  const cases = [
    // A folder in the file's place can't be read, whoever runs the test (root reads any file).
    [() => fs.mkdirSync(w.file), 'Unreadable',
      { status: 'Error', code: 'hostConfig.unreadable', message: 'host-config.json could not be read: Is a directory' }],
    [() => fs.writeFileSync(w.file, '{"hqUrl": 5}'), 'Malformed',
      { status: 'Error', code: 'hostConfig.malformed',
        message: 'host-config.json is malformed: invalid type: integer `5`, expected a string at line 1 column 11' }],
    [() => fs.writeFileSync(w.file, '{"hqUrl": "https://hq.example"'), 'Malformed',
      { status: 'Error', code: 'hostConfig.malformed',
        message: 'host-config.json is malformed: EOF while parsing an object at line 1 column 30' }],
  ];
  if (process.getuid() !== 0) {
    cases.push([() => fs.writeFileSync(w.file, '{}', { mode: 0o000 }), 'Unreadable',
      { status: 'Error', code: 'hostConfig.unreadable', message: 'host-config.json could not be read: Permission denied' }]);
  }
  for (const [make, status, diagnostic] of cases) {
    fs.rmSync(w.file, { recursive: true, force: true });
    make();
    assert.equal(await bridge.loadHostConfigJson(APP), '{}');
    for (const report of [await resolve(), await doctor()]) {
      assert.equal(report.fileParseStatus, status);
      assert.equal(report.status, 'Error');
      assert.equal(report.hqUrl, null);  // the file's values count as absent
      assert.deepEqual(report.diagnostics, [diagnostic]);
    }
  }
  // An update replaces a malformed file with the patch applied to no values.
  assert.equal(await bridge.updateHostConfigJson(APP, '{"hqUrl":"https://hq.example"}'), '{"hqUrl":"https://hq.example"}');
  assert.equal(fs.readFileSync(w.file, 'utf8'), '{\n  "hqUrl": "https://hq.example"\n}\n');
});

test('updates write the pretty file through a new file and a rename', async (t) => {
  const w = workspace(t);
  const data = path.join(w.root, 'new', 'data');  // not there yet: the update creates it
  const file = path.join(data, 'host-config.json');
  w.env({ NORVA_USER_DATA_DIR: data });

  assert.equal(await bridge.updateHostConfigJson(APP, '{}'), '{}');
  assert.equal(fs.readFileSync(file, 'utf8'), '{}\n');

  const patch = '{"hqUrl":"https://hq.example","unknown":[1],"notebookDirectory":"/nb","settingsDirectory":"/s"}';
  assert.equal(await bridge.updateHostConfigJson(APP, patch),
    '{"settingsDirectory":"/s","notebookDirectory":"/nb","hqUrl":"https://hq.example"}');
  const written = '{\n  "settingsDirectory": "/s",\n  "notebookDirectory": "/nb",\n  "hqUrl": "https://hq.example"\n}\n';
  assert.equal(fs.readFileSync(file, 'utf8'), written);
  assert.equal(await bridge.loadHostConfigJson(APP),
    '{"settingsDirectory":"/s","notebookDirectory":"/nb","hqUrl":"https://hq.example"}');

  // The old file is replaced, not rewritten in place: a second link to it keeps the old text.
  const before = path.join(w.root, 'before.json');
  fs.linkSync(file, before);
  assert.equal(await bridge.updateHostConfigJson(APP, '{"hqUrl":null,"settingsDirectory":"  "}'),
    '{"settingsDirectory":"  ","notebookDirectory":"/nb"}');
  assert.equal(fs.readFileSync(before, 'utf8'), written);
  assert.notEqual(fs.statSync(file).ino, fs.statSync(before).ino);
  assert.equal(fs.readFileSync(file, 'utf8'), '{\n  "settingsDirectory": "  ",\n  "notebookDirectory": "/nb"\n}\n');
  // No temporary file left; the lock file that serialises updates across processes stays.
  assert.deepEqual(fs.readdirSync(data).sort(), ['host-config.json', 'host-config.json.lock']);

  // An array patch is read by position; a missing position keeps the value.
  assert.equal(await bridge.updateHostConfigJson(APP, '[null, ""]'), '{"notebookDirectory":""}');

  // The new file is host-config.json.tmp; one a killed update left (here a link to a file
  // elsewhere) is replaced, never written through.
  const elsewhere = path.join(w.root, 'elsewhere');
  fs.writeFileSync(elsewhere, 'keep');
  fs.symlinkSync(elsewhere, `${file}.tmp`);
  assert.equal(await bridge.updateHostConfigJson(APP, '{"hqUrl":"h"}'), '{"notebookDirectory":"","hqUrl":"h"}');
  assert.equal(fs.readFileSync(elsewhere, 'utf8'), 'keep');
  assert.deepEqual(fs.readdirSync(data).sort(), ['host-config.json', 'host-config.json.lock']);
  fs.rmSync(file);
  fs.mkdirSync(path.join(file, 'inside'), { recursive: true });
  await assert.rejects(bridge.updateHostConfigJson(APP, '{}'),
    { message: `renaming ${file}.tmp -> ${file}: Is a directory` });
});

test('updates running at once each write a whole file', async (t) => {
  const w = workspace(t);
  const urls = Array.from({ length: 24 }, (_, i) => `https://hq${i}.example`);
  const views = await Promise.all(urls.map((url) => bridge.updateHostConfigJson(APP, JSON.stringify({ hqUrl: url }))));
  assert.deepEqual(views, urls.map((url) => JSON.stringify({ hqUrl: url })));
  const final = JSON.parse(fs.readFileSync(w.file, 'utf8'));
  assert.ok(urls.includes(final.hqUrl));
  assert.deepEqual(fs.readdirSync(w.data).sort(), ['host-config.json', 'host-config.json.lock']);
});

test('processes updating different keys at the same instant keep every key', async (t) => {
  const w = workspace(t);
  const update = (key, value) => new Promise((resolve) => {
    const child = spawn(process.execPath, ['--input-type=module', '-e', `
      import { createRequire } from 'node:module';
      const addon = createRequire(import.meta.url)(${JSON.stringify(addonPath)});
      await new addon.NorvaNodeBridge().updateHostConfigJson('${APP}', ${JSON.stringify(JSON.stringify({ [key]: value }))});`],
    { env: process.env, stdio: ['ignore', 'ignore', 'inherit'] });
    child.on('exit', resolve);
  });
  for (let round = 0; round < 8; round++) {
    fs.rmSync(w.file, { force: true });
    const codes = await Promise.all([update('settingsDirectory', `/s${round}`),
      update('notebookDirectory', `/n${round}`), update('hqUrl', `https://hq${round}.example`)]);
    assert.deepEqual(codes, [0, 0, 0]);
    assert.deepEqual(JSON.parse(fs.readFileSync(w.file, 'utf8')),
      { settingsDirectory: `/s${round}`, notebookDirectory: `/n${round}`, hqUrl: `https://hq${round}.example` });
  }
});

test('a FIFO or a device in the place of the file is unreadable at once, never waited on', async (t) => {
  const w = workspace(t);
  const notRegular = [{ status: 'Error', code: 'hostConfig.unreadable',
    message: 'host-config.json could not be read: not a regular file' }];
  execFileSync('mkfifo', [w.file]);
  assert.equal(await bridge.loadHostConfigJson(APP), '{}');
  assert.deepEqual((await resolve()).diagnostics.filter((d) => d.code.startsWith('hostConfig')), notRegular);
  // An update replaces what stands there with a regular file.
  assert.equal(await bridge.updateHostConfigJson(APP, '{"hqUrl":"https://hq.example"}'), '{"hqUrl":"https://hq.example"}');
  assert.ok(fs.statSync(w.file).isFile());
  fs.rmSync(w.file);
  fs.symlinkSync('/dev/zero', w.file);
  assert.equal(await bridge.loadHostConfigJson(APP), '{}');
  assert.deepEqual((await resolve()).diagnostics.filter((d) => d.code.startsWith('hostConfig')), notRegular);
});

test('a patch that does not parse rejects and leaves the file untouched', async (t) => {
  const w = workspace(t);
  const original = '{\n  "hqUrl": "https://hq.example"\n}\n';
  fs.writeFileSync(w.file, original);
  const { ino } = fs.statSync(w.file);
  const cases = [
    ['{"hqUrl":"a","hqUrl":"b"}', 'duplicate field `hqUrl` at line 1 column 20'],
    ['{"hqUrl":1}', 'invalid type: integer `1`, expected a string at line 1 column 10'],
    ['{} x', 'trailing characters at line 1 column 4'],
    ['', 'EOF while parsing a value at line 1 column 0'],
  ];
  for (const [patch, message] of cases) {
    await assert.rejects(bridge.updateHostConfigJson(APP, patch), { code: 'GenericFailure', message });
  }
  assert.equal(fs.readFileSync(w.file, 'utf8'), original);
  assert.equal(fs.statSync(w.file).ino, ino);
  assert.deepEqual(fs.readdirSync(w.data).filter((n) => !n.endsWith('.lock')), ['host-config.json']);
  // A patch that is not a string is refused before any promise exists.
  throwsWith(assert, () => bridge.updateHostConfigJson(APP),
    'Failed to convert JavaScript value `undefined` into a string', 'StringExpected');
});

test('the two reports carry the same values in their two member orders', async (t) => {
  const w = workspace(t);
  fs.writeFileSync(w.file, JSON.stringify({ hqUrl: '  https://hq.example  ', notebookDirectory: path.join(w.root, 'Dropbox', 'nb') }));
  const resolution = await resolve();
  const report = await doctor();
  assert.deepEqual(Object.keys(resolution), RESOLUTION_ORDER);
  assert.deepEqual(Object.keys(report), DOCTOR_ORDER);
  assert.deepEqual(report, resolution);
  assert.equal(resolution.hqUrl, 'https://hq.example');
  assert.equal(resolution.hqUrlSource, 'HostConfig');
  assert.equal(resolution.notebooksDirSource, 'HostConfig');
  assert.equal(resolution.notebooksDirSyncedBy, 'Dropbox');
  // No key anywhere: the keychain is asked, and on this platform it is unavailable.
  assert.deepEqual([resolution.apiKeySource, resolution.apiKeyPresent, resolution.keychainAvailable,
    resolution.norvaApiKeyActive], ['None', false, false, false]);
  assert.equal(resolution.status, 'Error');
  assert.deepEqual(resolution.diagnostics.map((d) => [d.status, d.code]),
    [['Warn', 'notebooks.syncedFolder'], ['Error', 'credentials.keychainUnavailable']]);
  assert.deepEqual(Object.keys(resolution.diagnostics[0]), ['status', 'code', 'message']);
  assert.deepEqual(resolution.diagnostics[1], KEYCHAIN_UNAVAILABLE);
});

test('environment overrides beat the file; an empty variable counts as unset', async (t) => {
  const w = workspace(t);
  fs.writeFileSync(w.file, JSON.stringify({ settingsDirectory: '/from/file', notebookDirectory: '/nb/file', hqUrl: '' }));
  w.env({ NORVA_API_KEY: 'sk-test', NORVA_CONFIG_DIR: '/from/env', NORVA_NOTEBOOKS_DIR: '/nb/env' });
  let r = await resolve();
  assert.deepEqual([r.configDir, r.configDirSource, r.notebooksDir, r.notebooksDirSource],
    ['/from/env', 'Env', '/nb/env', 'Env']);
  assert.equal(r.catalogPath, '/from/env/catalog.norvadb');
  assert.equal(r.defaultConfigDir, path.join(w.data, 'settings'));
  assert.deepEqual([r.hqUrl, r.hqUrlSource], [null, 'None']);  // an empty hqUrl is blank

  w.env({ NORVA_CONFIG_DIR: '', NORVA_NOTEBOOKS_DIR: '' });
  r = await resolve();
  assert.deepEqual([r.configDir, r.configDirSource, r.notebooksDir, r.notebooksDirSource],
    ['/from/file', 'HostConfig', '/nb/file', 'HostConfig']);
  assert.equal(r.status, 'Success');

  // A key of spaces counts as unset: the keychain is asked.
  w.env({ NORVA_API_KEY: '   ' });
  r = await resolve();
  assert.deepEqual([r.apiKeySource, r.apiKeyPresent, r.keychainAvailable, r.norvaApiKeyActive],
    ['None', false, false, false]);
  assert.deepEqual(r.diagnostics, [KEYCHAIN_UNAVAILABLE]);

  // An empty NORVA_USER_DATA_DIR falls back to the application's folder in the configuration home.
  w.env({ NORVA_USER_DATA_DIR: '', NORVA_API_KEY: 'sk-test' });
  r = await resolve();
  assert.equal(r.userDataDir, path.join(w.root, 'xdg', APP));
  assert.deepEqual([r.fileParseStatus, r.configDirSource], ['Missing', 'Default']);
  assert.equal(await bridge.updateHostConfigJson(APP, '{"hqUrl":"https://hq.example"}'), '{"hqUrl":"https://hq.example"}');
  assert.ok(fs.existsSync(path.join(w.root, 'xdg', APP, 'host-config.json')));
});
