// The hqSync and runtimeState status methods and runtime.readiness against a loopback HQ made
// with node's http module: /healthz, /manifest, /config (a tar holding one catalog replica the
// test makes) and /api-key.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { addon } from './addon.mjs';
import { kReplicaTables, makeReplica } from './replica.mjs';

// ---- the fake HQ ---------------------------------------------------------------------------

const hq = { requests: [], health: 200, config: null, manifestStatus: 200, manifestBody: null, apiKey: null,
  apiKeyStatus: 200 };
const server = http.createServer((req, res) => {
  hq.requests.push({ url: req.url, token: req.headers['x-norva-token'] });
  const json = (status, body) => {
    res.writeHead(status, { 'content-type': 'application/json' });
    res.end(JSON.stringify(body));
  };
  // /hops/N/... redirects N times before it reaches /...; /moved/... once; /away/... to `hq.away`.
  const hops = /^\/hops\/(\d+)(\/.*)$/.exec(req.url);
  if (hops) {
    const left = Number(hops[1]) - 1;
    res.writeHead(302, { location: left > 0 ? `/hops/${left}${hops[2]}` : hops[2] });
    return res.end();
  }
  if (req.url.startsWith('/moved/')) {
    res.writeHead(307, { location: `${base}${req.url.slice('/moved'.length)}` });
    return res.end();
  }
  if (req.url.startsWith('/away/')) {
    res.writeHead(301, { location: `${hq.away}${req.url.slice('/away'.length)}` });
    return res.end();
  }
  if (req.url === '/healthz') return json(hq.health, {});
  if (req.url === '/manifest') {
    if (!hq.config) return json(404, { error: 'none' });
    if (hq.manifestStatus !== 200) return json(hq.manifestStatus, { error: 'manifest unavailable' });
    if (hq.manifestBody !== null) {
      res.writeHead(200, { 'content-type': 'application/json' });
      return res.end(hq.manifestBody);
    }
    return json(200, { version: hq.config.version, sha256: hq.config.sha256, size_bytes: hq.config.bytes.length });
  }
  if (req.url === '/config') {
    res.writeHead(200, { 'content-type': 'application/x-tar' });
    return res.end(hq.config.bytes);
  }
  if (req.url === '/api-key') return json(hq.apiKeyStatus, hq.apiKey ?? {});
  return json(404, {});
});
let base;
before(async () => {
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${server.address().port}`;
});
after(() => server.close());

// A config artifact: a tar holding one replica whose settings table has `settings` rows (and
// whatever `extra` inserts).
function makeConfig(dir, version, settings, extra = '') {
  const folder = mkdtempSync(path.join(dir, 'artifact-'));
  const rows = settings.map(([k, v]) => `INSERT INTO settings VALUES ('${k}', '${v}', '2026-01-01T00:00:00.000Z', 'hq');`).join('\n');
  makeReplica(folder, 'catalog.norvadb', kReplicaTables + rows + extra);
  const tarFile = path.join(dir, `config-${version}.tar`);
  const tar = spawnSync('tar', ['-cf', tarFile, '-C', folder, 'catalog.norvadb'], { encoding: 'utf8' });
  assert.equal(tar.status, 0, tar.stderr);
  const bytes = readFileSync(tarFile);
  return { version, bytes, sha256: createHash('sha256').update(bytes).digest('hex') };
}

async function openWorkspace(t, options = {}) {
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-hq-sync-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const configDir = path.join(dir, 'config');
  const kit = await new addon.NorvaNodeBridge().openNorvaKit({ configDir, notebooksDir: path.join(dir, 'notebooks'), ...options });
  const call = async (method, params = {}) => JSON.parse(await kit.callJson(method, JSON.stringify(params)));
  const state = (sql) => {
    const run = spawnSync('sqlite3', ['-json', path.join(configDir, 'state.norvadb'), sql], { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
    return run.stdout.trim() === '' ? [] : JSON.parse(run.stdout);
  };
  return { dir, configDir, kit, call, state };
}

const request = (dir, extra = {}) => ({ proxyUrl: base, norvaApiKey: 'tok-1', tempRootDir: path.join(dir, 'tmp'), ...extra });

// ---- tests ---------------------------------------------------------------------------------

test('hqSync.health and hqSync.checkCatalogUrl', async (t) => {
  const { call } = await openWorkspace(t);
  hq.requests.length = 0;
  hq.health = 200;
  assert.equal(await call('hqSync.health', { url: `${base}//` }), true);
  // The address is trimmed of white space, as every HQ address is, before the path goes on.
  assert.equal(await call('hqSync.health', { url: ` \u00a0${base}/// \n` }), true);
  assert.deepEqual(hq.requests.map((r) => r.url), ['/healthz', '/healthz']);
  hq.health = 503;
  assert.equal(await call('hqSync.health', { url: base, timeoutMs: 0 }), false);
  await assert.rejects(call('hqSync.health', { url: 'http://127.0.0.1:1' }), { message: /^HQ sync error: / });
  await assert.rejects(call('hqSync.health', { url: 'http://hq.example.com' }),
    { message: /^HQ sync error: refused the catalog address: / });

  assert.equal(await call('hqSync.checkCatalogUrl', { url: base }), null);
  assert.match(await call('hqSync.checkCatalogUrl', { url: 'http://hq.example.com' }), /^refused the catalog address: /);
  assert.match(await call('hqSync.checkCatalogUrl', { url: `http://user:pw@127.0.0.1:1` }), /^refused the catalog address: /);
});

test('hqSync.health follows redirects to the same scheme or to https; the token follows none', async (t) => {
  const { dir, call } = await openWorkspace(t);
  hq.health = 200;
  const cases = [
    [`${base}/moved`, ['/moved/healthz', '/healthz'], true],
    [`${base}/hops/5/`, ['/hops/5/healthz', '/hops/4/healthz', '/hops/3/healthz', '/hops/2/healthz', '/hops/1/healthz', '/healthz'], true],
    [`${base}/hops/6`, ['/hops/6/healthz', '/hops/5/healthz', '/hops/4/healthz', '/hops/3/healthz', '/hops/2/healthz', '/hops/1/healthz'],
      'HQ sync error: redirected more than 5 times'],
    // Only to http(s): a redirect elsewhere is the answer itself, which is no success.
    [`${base}/away`, ['/away/healthz'], false, 'ftp://127.0.0.1'],
    // To https: followed (this fake speaks no TLS, so the request then fails).
    [`${base}/away`, ['/away/healthz'], /^HQ sync error: /, `https://127.0.0.1:${new URL(base).port}`],
  ];
  for (const [url, seen, expected, away] of cases) {
    hq.away = away;
    hq.requests.length = 0;
    const outcome = await call('hqSync.health', { url, timeoutMs: 5000 }).then((v) => v, (e) => e.message);
    if (expected instanceof RegExp) assert.match(String(outcome), expected, url);
    else assert.equal(outcome, expected, url);
    assert.deepEqual(hq.requests, seen.map((u) => ({ url: u, token: undefined })), url);
  }
  hq.health = 503;
  assert.equal(await call('hqSync.health', { url: `${base}/moved` }), false);
  hq.health = 200;

  // Requests that carry the token are never redirected.
  hq.config = makeConfig(dir, '6.0.0', []);
  hq.apiKey = { key: 'sk-exec', institutionId: 'cu-6', institutionName: 'Sixth CU', capabilities: {}, secrets: {} };
  hq.apiKeyStatus = 200;
  hq.requests.length = 0;
  const result = await call('hqSync.syncConfig', { request: { ...request(dir), proxyUrl: `${base}/moved` } });
  assert.match(result.error, /redirected; the Norva token does not follow redirects/);
  assert.equal(result.apiKeyProvisioned, false);
  assert.deepEqual(hq.requests, [{ url: '/moved/manifest', token: 'tok-1' }, { url: '/moved/api-key', token: 'tok-1' }]);
});

test('runtimeState.setState refuses HQ-granted fields and writes the rest', async (t) => {
  const { call, state } = await openWorkspace(t);
  const granted = (k) => `workflow run failed: '${k}' is granted by Norva HQ and arrives with a sync; it cannot be set here`;
  const cases = [
    [{ allowVoiceMode: true, recipeGrants: ['x'] }, 'allowVoiceMode'],
    [{ recipeGrants: [], lastSyncError: 'x' }, 'recipeGrants'],
    [{ deauthorizedAt: null }, 'deauthorizedAt'],
    [{ authorizationValidUntil: '2099-01-01T00:00:00.000Z' }, 'authorizationValidUntil'],
    [{ lastSuccessfulAuthAt: null }, 'lastSuccessfulAuthAt'],
    [{ hasExecutionKey: true }, 'hasExecutionKey'],
    [{ institutionId: 'cu-9' }, 'institutionId'],
  ];
  for (const [patch, field] of cases) {
    await assert.rejects(call('runtimeState.setState', { patch }), { message: granted(field) }, field);
  }
  assert.deepEqual(state("SELECT key FROM runtime_state WHERE key != 'installId'"), []);
  // Null booleans are no grant: they keep the stored value.
  assert.equal(await call('runtimeState.setState', { patch: { lastSyncError: 'offline', allowChatMode: null } }), null);
  assert.deepEqual(state("SELECT key, value FROM runtime_state WHERE key != 'installId'"), [{ key: 'lastSyncError', value: 'offline' }]);
  const status = await call('runtimeState.getState');
  assert.deepEqual(Object.keys(status), ['lastSyncAt', 'lastSuccessfulAuthAt', 'authorizationValidUntil', 'configSha256',
    'configVersion', 'institutionId', 'institutionName', 'lastSyncError', 'deauthorizedAt', 'hasExecutionKey',
    'allowChatMode', 'allowDiagnosticRecipes', 'allowVoiceMode', 'allowRecipeAuthoring', 'recipeGrants']);
  assert.equal(status.lastSyncError, 'offline');
  assert.equal(status.hasExecutionKey, false);
  const settings = await call('runtimeState.pipelineSettings', 'x');
  assert.equal(settings.length, 13);
  assert.deepEqual(settings[0], { key: 'segmentation_payload', effective: null, local: null, catalog: null });
});

test('runtime.institution answers nulls until a sync names the institution', async (t) => {
  const { dir, kit, call } = await openWorkspace(t);
  for (const params of ['{}', 'not json', '']) {
    assert.equal(await kit.callJson('runtime.institution', params), '{"institutionId":null,"institutionName":null}', params);
  }
  hq.config = makeConfig(dir, '3.1.0', [['a', 'one']]);
  hq.apiKey = { key: 'sk-exec', institutionId: 'cu-7', institutionName: 'Seventh "CU"', capabilities: {}, secrets: {} };
  hq.apiKeyStatus = 200;
  assert.equal((await call('hqSync.syncNow', { request: request(dir) })).result.error, null);
  assert.equal(await kit.callJson('runtime.institution', '[1'), '{"institutionId":"cu-7","institutionName":"Seventh \\"CU\\""}');
});

test('runtime.readiness without an install token is ready and asks HQ nothing', async (t) => {
  const { kit, call } = await openWorkspace(t);
  hq.requests.length = 0;
  assert.deepEqual(await call('runtime.readiness', {}), { ready: true, syncOk: true, voice: false });
  assert.deepEqual(await call('runtime.readiness', { refresh: true }), { ready: true, syncOk: true, voice: false });
  assert.equal(hq.requests.length, 0);
  await assert.rejects(call('runtime.readiness', { refresh: true, extra: 1 }), /unknown field `extra`/);
  await assert.rejects(kit.callJson('runtime.readiness', '{"refresh":true,"refresh":false}'),
    { message: 'duplicate field `refresh` at line 1 column 25' });
  // Agent readiness asks HQ nothing either.
  assert.equal((await call('runtime.agentReadiness', { agentKey: 'x' })).error.code, 'unknown_assistant');
  assert.equal(hq.requests.length, 0);
});

test('hqSync.syncConfig provisions the key sealed and reports the sync', async (t) => {
  const { dir, call, state } = await openWorkspace(t);
  hq.config = makeConfig(dir, '3.1.0', [['a', 'one']]);
  hq.apiKey = { key: 'sk-exec', institutionId: 'cu-1', institutionName: 'First CU',
    capabilities: { allowChatMode: true, recipeGrants: ['payments'] }, secrets: { xai_api_key: 'xk' } };
  hq.apiKeyStatus = 200;
  hq.requests.length = 0;
  const result = await call('hqSync.syncConfig', { request: request(dir) });
  assert.deepEqual(Object.keys(result), ['configUpdated', 'replicaDbPath', 'apiKeyProvisioned', 'institutionId',
    'institutionName', 'error', 'configSha256', 'configVersion', 'allowChatMode', 'allowDiagnosticRecipes',
    'allowVoiceMode', 'allowRecipeAuthoring', 'recipeGrants']);
  assert.equal(result.error, null);
  assert.equal(result.configUpdated, true);
  assert.ok(existsSync(result.replicaDbPath), result.replicaDbPath);
  assert.equal(result.apiKeyProvisioned, true);
  assert.equal(result.institutionId, 'cu-1');
  assert.equal(result.configSha256, hq.config.sha256);
  assert.equal(result.configVersion, '3.1.0');
  assert.deepEqual(result.recipeGrants, ['payments']);
  assert.deepEqual(hq.requests, ['/manifest', '/config', '/api-key'].map((url) => ({ url, token: 'tok-1' })));
  // Provider keys are kept sealed, never as plain rows.
  const keys = state('SELECT key FROM runtime_state').map((r) => r.key);
  assert.ok(keys.includes('provisioned_secrets_sealed'), keys.join());
  assert.ok(!keys.includes('anthropic_api_key') && !keys.includes('xai_api_key'), keys.join());

  // A matching configuration is not downloaded again.
  hq.requests.length = 0;
  const again = await call('hqSync.syncConfig', { request: request(dir, { localConfigSha256: hq.config.sha256 }) });
  assert.equal(again.configUpdated, false);
  assert.deepEqual(hq.requests.map((r) => r.url), ['/manifest', '/api-key']);

  // Secrets that are no map are a refused answer, not an empty map.
  hq.apiKey = { key: 'sk-exec', institutionId: 'cu-1', institutionName: 'First CU', secrets: null };
  const unreadable = await call('hqSync.syncConfig', { request: request(dir, { localConfigSha256: hq.config.sha256 }) });
  assert.equal(unreadable.error, 'API key fetch failed (LLM calls will not work): invalid HQ JSON response: /api-key Data error at line 1 column '
    + `${JSON.stringify(hq.apiKey).indexOf('null') + 4}`);
  assert.equal(unreadable.apiKeyProvisioned, false);

  // A refused key is the result's error, not the call's.
  hq.apiKeyStatus = 401;
  const refused = await call('hqSync.syncConfig', { request: request(dir, { localConfigSha256: hq.config.sha256 }) });
  assert.match(refused.error, /\(401\)/);
  assert.equal(refused.apiKeyProvisioned, false);
  hq.apiKeyStatus = 200;
});

// The manifest must give the package's size_bytes; a time limit as long as a u64 can say is a long
// limit, not one that has passed.
test('hqSync.syncConfig needs the manifest\'s size_bytes; the longest time limits still wait', async (t) => {
  const { dir, kit, call } = await openWorkspace(t);
  t.after(() => { hq.manifestBody = null; });
  hq.config = makeConfig(dir, '3.3.0', [['a', 'one']]);
  hq.apiKey = { key: 'sk-exec', institutionId: 'cu-1', institutionName: 'First CU', secrets: {} };
  hq.apiKeyStatus = 200;
  const refused = 'Config sync failed: invalid HQ JSON response: ';
  const cases = [
    ['{"version":"v","sha256":"s"}', `${refused}missing field \`size_bytes\` at line 1 column 28`],
    ['{"version":"v","sha256":"s","sizeBytes":5}', `${refused}missing field \`size_bytes\` at line 1 column 42`],
    ['{"version":"v","sha256":"s","size_bytes":null}', `${refused}invalid type: null, expected u64 at line 1 column 45`],
    ['["v","s"]', `${refused}invalid length 2, expected struct HqManifest with 3 elements at line 1 column 9`],
    ['["v","s",5]', null],
  ];
  for (const [body, error] of cases) {
    hq.manifestBody = body;
    const result = await call('hqSync.syncConfig', { request: request(dir, { localConfigSha256: 's' }) });
    assert.equal(result.error, error, body);
    assert.equal(result.apiKeyProvisioned, true, body);
  }
  hq.manifestBody = null;
  const longest = 18446744073709551615n;
  const sync = JSON.parse(await kit.callJson('hqSync.syncConfig', `{"request":${JSON.stringify(request(dir))
    .replace(/}$/, `,"timeoutMs":${longest},"deadlineMs":${longest}}`)}}`));
  assert.equal(sync.error, null);
  assert.equal(sync.configUpdated, true);
  hq.health = 200;
  assert.equal(await kit.callJson('hqSync.health', `{"url":"${base}","timeoutMs":${longest}}`), 'true');
});

// HQ's capabilities: the grants are read leniently (the texts of a list, anything else none), so
// an odd grants value never costs the workstation its key; the array form goes chat, diagnostic
// recipes, voice, recipe authoring, demo, grants.
test('hqSync.syncConfig reads the capabilities leniently and in their order', async (t) => {
  const { dir, call } = await openWorkspace(t);
  hq.config = makeConfig(dir, '3.2.0', [['a', 'one']]);
  hq.apiKeyStatus = 200;
  const cases = [
    [{ recipeGrants: ['a', 1, null, 'b'] }, { grants: ['a', 'b'] }],
    [{ recipeGrants: 'a' }, { grants: [] }],
    [{ recipeGrants: null }, { grants: [] }],
    [{ recipeGrants: { a: 'b' } }, { grants: [] }],
    [[false, false, true], { grants: [], voice: true, authoring: false }],
    [[true, false, null, true, false, ['g', 2]], { grants: ['g'], chat: true, voice: true, authoring: true }],
  ];
  for (const [capabilities, want] of cases) {
    hq.apiKey = { key: 'sk-exec', institutionId: 'cu-1', institutionName: 'First CU', capabilities, secrets: {} };
    const result = await call('hqSync.syncConfig', { request: request(dir) });
    const label = JSON.stringify(capabilities);
    assert.equal(result.error, null, label);
    assert.equal(result.apiKeyProvisioned, true, label);
    assert.deepEqual(result.recipeGrants, want.grants, label);
    assert.equal(result.allowChatMode, want.chat ?? false, label);
    assert.equal(result.allowVoiceMode, want.voice ?? false, label);
    assert.equal(result.allowRecipeAuthoring, want.authoring ?? false, label);
  }
});

test('runtime.readiness syncs the configured HQ once in its window, and again for a new token', async (t) => {
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-hq-ready-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const configDir = path.join(dir, 'config');
  mkdirSync(configDir, { recursive: true });
  writeFileSync(path.join(configDir, 'host-config.json'), JSON.stringify({ hqUrl: ` ${base}/ ` }));
  hq.config = makeConfig(dir, '4.0.0', [['b', 'two']]);
  hq.apiKey = { key: 'sk-exec', institutionId: 'cu-2', institutionName: 'Second CU', capabilities: {}, secrets: {} };
  hq.apiKeyStatus = 200;
  const kit = await new addon.NorvaNodeBridge().openNorvaKit({ configDir, notebooksDir: path.join(dir, 'notebooks'), norvaToken: 'tok-r' });
  const call = async (method, params = {}) => JSON.parse(await kit.callJson(method, JSON.stringify(params)));

  hq.requests.length = 0;
  assert.deepEqual(await call('runtime.readiness'), { ready: true, syncOk: true, voice: false });
  assert.ok(hq.requests.length > 0);
  assert.ok(hq.requests.every((r) => r.token === 'tok-r'));
  assert.ok(existsSync(path.join(configDir, 'sync-temp')));
  assert.equal((await call('runtimeState.getState')).institutionId, 'cu-2');

  hq.requests.length = 0;
  await call('runtime.readiness');
  assert.equal(hq.requests.length, 0);
  await call('config.setNorvaToken', { token: ' tok-s ' });
  hq.apiKeyStatus = 401;
  const rejected = await call('runtime.readiness');
  assert.deepEqual(rejected, { ready: false, syncOk: false,
    error: { code: 'hq_rejected', message: "Norva HQ did not accept this installation's key." }, voice: false });
  assert.ok(hq.requests.length > 0 && hq.requests.every((r) => r.token === 'tok-s'));
  hq.requests.length = 0;
  assert.deepEqual(await call('runtime.readiness'), rejected);
  assert.equal(hq.requests.length, 0);
  hq.apiKeyStatus = 200;
});

test('runtime.readiness keeps one state per folder however its path is spelt', async (t) => {
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-hq-ready-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const configDir = path.join(dir, 'config');
  mkdirSync(configDir, { recursive: true });
  writeFileSync(path.join(configDir, 'host-config.json'), JSON.stringify({ hqUrl: base }));
  hq.apiKeyStatus = 401;
  t.after(() => { hq.apiKeyStatus = 200; });
  const spellings = [configDir, `${configDir}/`, `${dir}/./config/.`, `${dir}//config//`];
  let first;
  for (const spelt of spellings) {
    const kit = await new addon.NorvaNodeBridge().openNorvaKit({ configDir: spelt, notebooksDir: path.join(dir, 'notebooks'), norvaToken: 'tok-p' });
    hq.requests.length = 0;
    const report = JSON.parse(await kit.callJson('runtime.readiness', '{}'));
    first ??= report;
    assert.equal(report.syncOk, false, spelt);
    assert.deepEqual(report, first, spelt);
    // The failure of the first call answers the others from the cache: no request.
    assert.equal(hq.requests.length > 0, spelt === configDir, spelt);
  }
});

test('hqSync.syncNow installs the replica HQ serves, and only an install moves the configuration', async (t) => {
  const { dir, call } = await openWorkspace(t);
  hq.apiKey = { key: 'sk-exec', institutionId: 'cu-1', institutionName: 'First CU', capabilities: {}, secrets: {} };
  hq.apiKeyStatus = 200;

  // An empty catalog is filled even when the caller says it holds this configuration already.
  hq.config = makeConfig(dir, '1.0.0', [['a', 'one'], ['b', 'two']],
    "INSERT INTO recipes VALUES ('r1', '*ALL', '*ALL', 'intake', 'Intake', '1.0.0', '{}', 'x', 1, 'now');");
  hq.requests.length = 0;
  const first = await call('hqSync.syncNow', { request: request(dir, { localConfigSha256: hq.config.sha256 }),
    catalogBootstrapIfEmpty: true });
  assert.deepEqual(Object.keys(first), ['result', 'install']);
  assert.ok(hq.requests.some((r) => r.url === '/config'), JSON.stringify(hq.requests));
  // The install counts: the catalog's ten, then the recipes.
  assert.deepEqual(Object.entries(first.install.counts), [['settings', 2], ['taxonomies', 0], ['taxonomyTerms', 0],
    ['products', 0], ['workflows', 0], ['institutionProductConfigs', 0], ['extractionSchemas', 0],
    ['reportTemplates', 0], ['agents', 0], ['institutionMemory', 0], ['recipes', 1]]);
  assert.equal((await call('catalog.getSetting', { key: 'a' })).value, 'one');
  let status = await call('runtimeState.getState');
  assert.equal(status.configSha256, hq.config.sha256);
  assert.equal(status.configVersion, '1.0.0');
  assert.equal(status.institutionId, 'cu-1');
  assert.equal(status.hasExecutionKey, true);

  // Nothing new: no install, and the reply has no install member.
  const same = await call('hqSync.syncNow', { request: request(dir, { localConfigSha256: hq.config.sha256 }) });
  assert.deepEqual(Object.keys(same), ['result']);

  // A replica that cannot be installed keeps the installed configuration.
  const installed = hq.config;
  const folder = mkdtempSync(path.join(dir, 'broken-'));
  writeFileSync(path.join(folder, 'catalog.norvadb'), 'this is not a SQLite database '.repeat(200));
  assert.equal(spawnSync('tar', ['-cf', path.join(dir, 'broken.tar'), '-C', folder, 'catalog.norvadb']).status, 0);
  const broken = readFileSync(path.join(dir, 'broken.tar'));
  hq.config = { version: '2.0.0', bytes: broken, sha256: createHash('sha256').update(broken).digest('hex') };
  const failed = await call('hqSync.syncNow', { request: request(dir, { localConfigSha256: installed.sha256 }) });
  assert.ok(failed.result.error || failed.install?.error, JSON.stringify(failed));
  status = await call('runtimeState.getState');
  assert.equal(status.configSha256, installed.sha256);
  assert.equal((await call('catalog.getSetting', { key: 'a' })).value, 'one');

  // A withdrawn institution leaves the catalog as it is.
  hq.config = makeConfig(dir, '3.0.0', [['a', 'three']]);
  hq.apiKeyStatus = 503;
  const withdrawn = await call('hqSync.syncNow', { request: request(dir, { localConfigSha256: installed.sha256 }) });
  assert.ok(withdrawn.result.error, JSON.stringify(withdrawn));
  assert.match(withdrawn.result.error, /\(503\)/);
  assert.equal(withdrawn.result.configUpdated, true);
  assert.ok(!existsSync(path.dirname(withdrawn.result.replicaDbPath)), withdrawn.result.replicaDbPath);
  assert.equal(withdrawn.install, undefined);
  assert.equal((await call('catalog.getSetting', { key: 'a' })).value, 'one');
  status = await call('runtimeState.getState');
  assert.equal(status.configSha256, installed.sha256);
  assert.ok(status.deauthorizedAt);
  hq.apiKeyStatus = 200;
});

test('a sync that succeeds again clears the error and the withdrawal an earlier one recorded', async (t) => {
  const { dir, call } = await openWorkspace(t);
  hq.config = makeConfig(dir, '5.0.0', [['a', 'five']]);
  hq.apiKey = { key: 'sk-exec', institutionId: 'cu-5', institutionName: 'Fifth CU', capabilities: {}, secrets: {} };
  hq.apiKeyStatus = 200;
  hq.manifestStatus = 200;
  // A short deadline leaves no time for retries of a 500.
  const sync = () => call('hqSync.syncNow', { request: request(dir, { localConfigSha256: hq.config.sha256, deadlineMs: 1000 }) });
  const host = { appVersion: '1.2.3', variant: 'stable', os: 'macOS 15' };
  const bundle = 'not a bundle';
  const { problem } = await call('support.inspectRecipe', { bundle });
  const submission = () => call('support.submitRecipe', { summary: 's', detail: '', bundle, ...host }).then(
    () => 'sent', (e) => e.message);
  const withdrawnText = "This workstation's access has been withdrawn, so it can't submit recipes.";
  assert.equal((await sync()).result.error, null);

  const failures = [
    ['503 on /api-key', () => { hq.apiKeyStatus = 503; }, /^API key fetch failed .*deprovisioned \(503 on \/api-key\)/, true],
    ['401 on /api-key', () => { hq.apiKeyStatus = 401; }, /^API key fetch failed .*rejected \(401 on \/api-key\)/, true],
    ['500 on /manifest', () => { hq.manifestStatus = 500; }, /^Config sync failed: .*manifest unavailable/, false],
  ];
  for (const [name, fail, error, withdraws] of failures) {
    fail();
    const failed = await sync();
    assert.match(failed.result.error, error, name);
    let status = await call('runtimeState.getState');
    assert.match(status.lastSyncError, error, name);
    assert.equal(status.deauthorizedAt !== null, withdraws, name);
    assert.equal((await call('support.ticketContext')).allowRecipeSubmission, !withdraws, name);
    assert.equal(await submission(), withdraws ? withdrawnText : problem, name);

    hq.apiKeyStatus = 200;
    hq.manifestStatus = 200;
    const clean = await sync();
    assert.equal(clean.result.error, null, name);
    status = await call('runtimeState.getState');
    assert.deepEqual([status.lastSyncError, status.deauthorizedAt, status.hasExecutionKey, status.institutionId],
      [null, null, true, 'cu-5'], name);
    assert.ok(status.lastSuccessfulAuthAt && status.authorizationValidUntil > status.lastSyncAt, name);
    assert.equal((await call('support.ticketContext')).allowRecipeSubmission, true, name);
    assert.equal(await submission(), problem, name);
  }
});
