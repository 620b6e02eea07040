// The plugins family through callJson on real workspaces: installs from a file, the listing and
// reading of installed plugins, removal beside bound user assistants, and the HQ catalog against
// a loopback HQ made with node's http module. Plugin files come from the test build's
// norva-make-plugin; the catalog file is read with the sqlite3 command-line program.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { addon, addonPath } from './addon.mjs';

const makePluginTool = path.join(path.dirname(addonPath), '../norva-plugins-service/norva-make-plugin');
const RECORD_KEYS = ['key', 'name', 'description', 'version', 'tint', 'icon', 'baseAgentKey', 'sha256', 'trust',
  'path', 'installedAt', 'grants', 'skills'];
const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// ---- the fake HQ ---------------------------------------------------------------------------

const hq = { requests: [], list: null, listBody: undefined, resolved: {}, objects: {} };
const server = http.createServer((req, res) => {
  hq.requests.push({ url: req.url, token: req.headers['x-norva-token'] });
  const json = (status, body) => {
    res.writeHead(status, { 'content-type': 'application/json' });
    res.end(JSON.stringify(body));
  };
  if (req.url === '/plugins' && hq.listBody !== undefined) {
    res.writeHead(200, { 'content-type': 'application/json' });
    return res.end(hq.listBody);
  }
  if (req.url === '/plugins') return hq.list ? json(200, { plugins: hq.list }) : json(404, {});
  if (req.url.startsWith('/plugins/')) {
    const entry = hq.resolved[decodeURIComponent(req.url.slice('/plugins/'.length))];
    return entry ? json(200, entry) : json(404, {});
  }
  if (req.url.startsWith('/objects/')) {
    const bytes = hq.objects[req.url.slice('/objects/'.length)];
    if (!bytes) return json(404, {});
    res.writeHead(200, { 'content-type': 'application/octet-stream' });
    return res.end(bytes);
  }
  return json(404, {});
});
let base;
before(async () => {
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${server.address().port}`;
});
after(() => server.close());

const entry = (key, version, extra = {}) => ({ key, name: key, description: 'd', version, baseAgentKey: 'general-assistant',
  sizeBytes: 1, minAppVersion: '1.0.0', signerKeyId: 'nv-1', publishedAt: '2026-01-01T00:00:00Z', ...extra });

// Serves `bytes` as the catalog object of `key`; `sha` overrides the hash HQ states.
function publish(key, version, bytes, sha = sha256(bytes)) {
  hq.objects[key] = bytes;
  hq.resolved[key] = { ...entry(key, version), downloadUrl: `${base}/objects/${key}`, sha256: sha, visibility: 'public' };
}

// ---- workspaces and plugin files -----------------------------------------------------------

async function workspace(t) {
  const dir = fs.mkdtempSync(path.join(tmpdir(), 'norva-plugins-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const configDir = path.join(dir, 'config');
  const kit = await new addon.NorvaNodeBridge().openNorvaKit({ configDir, notebooksDir: path.join(dir, 'notebooks') });
  const call = async (method, params = {}) => JSON.parse(await kit.callJson(method, JSON.stringify(params)));
  const sql = (statement) => {
    const run = spawnSync('sqlite3', ['-json', path.join(configDir, 'catalog.norvadb'), statement], { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
    return run.stdout.trim() ? JSON.parse(run.stdout) : [];
  };
  const pluginsDir = path.join(configDir, 'plugins');
  const hqParams = (extra = {}) => ({ proxyUrl: `${base}/`, norvaApiKey: 'tok-1', ...extra });
  // Writes a plugin file; `signKeyId` signs it with a key no build trusts.
  let made = 0;
  const plugin = (manifest, options = {}) => {
    const file = path.join(dir, `made-${made++}.norvapl`);
    const spec = { manifest: { name: manifest.key, description: `about ${manifest.key}`, ...manifest },
      grants: options.grants ?? [], skills: options.skills ?? [{ name: 'triage', description: 'sorts mail', body: 'b' }], signKeyId: options.signKeyId };
    const run = spawnSync(makePluginTool, [file, JSON.stringify(spec)], { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
    return file;
  };
  return { dir, configDir, pluginsDir, call, sql, plugin, hqParams };
}

const downloads = (w) => (fs.existsSync(w.pluginsDir) ? fs.readdirSync(w.pluginsDir).filter((f) => f.endsWith('.download')) : []);

// ---- installs from a file ------------------------------------------------------------------

test('plugins.install takes unsigned and unverified files and stores their rows', async (t) => {
  const w = await workspace(t);
  const cases = [
    { key: 'intake-helper', options: {}, trust: { kind: 'unsigned' }, row: ['unsigned', null] },
    { key: 'closer', options: { signKeyId: 'other-1' }, trust: { kind: 'unverified', key_id: 'other-1' }, row: ['unverified', 'other-1'] },
  ];
  for (const c of cases) {
    const file = w.plugin({ key: c.key, version: '1.2.0', tint: 'teal', icon: 'spark' },
      { ...c.options, grants: ['read_document'], skills: [{ name: 'triage', description: 'sorts mail', body: 'b' }] });
    const record = await w.call('plugins.install', { path: file });
    assert.deepEqual(Object.keys(record), RECORD_KEYS, c.key);
    const fileName = `${c.key}-${sha256(fs.readFileSync(file)).slice(0, 12)}.norvapl`;
    assert.equal(record.path, path.join(w.pluginsDir, fileName));
    assert.ok(fs.existsSync(record.path));
    assert.deepEqual(record.trust, c.trust);
    assert.deepEqual([record.name, record.description, record.version, record.tint, record.icon, record.baseAgentKey],
      [c.key, `about ${c.key}`, '1.2.0', 'teal', 'spark', 'general-assistant']);
    assert.deepEqual(record.grants, ['read_document']);
    assert.deepEqual(record.skills, [{ name: 'triage', description: 'sorts mail', featuredTools: [] }]);
    assert.match(record.installedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
    // The row keeps the seal's body digest (not the file's hash) and the file name alone.
    assert.deepEqual(w.sql(`SELECT key, name, version, sha256, path, trust, signer_key_id, installed_at FROM plugins WHERE key = '${c.key}';`),
      [{ key: c.key, name: c.key, version: '1.2.0', sha256: record.sha256, path: fileName, trust: c.row[0],
        signer_key_id: c.row[1], installed_at: record.installedAt }]);
    assert.notEqual(record.sha256, sha256(fs.readFileSync(file)));
  }
  assert.deepEqual(w.sql("SELECT plugin_key, detail_json FROM feedback_events WHERE kind = 'plugin.installed' ORDER BY id;"), [
    { plugin_key: 'intake-helper', detail_json: '{"fromCatalog":false,"upgraded":false,"version":"1.2.0"}' },
    { plugin_key: 'closer', detail_json: '{"fromCatalog":false,"upgraded":false,"version":"1.2.0"}' },
  ]);
  const missing = path.join(w.dir, 'missing.norvapl');
  await assert.rejects(w.call('plugins.install', { path: missing }), { message: `no plugin file at ${missing}` });
  await assert.rejects(w.call('plugins.install', { path: w.plugin({ key: 'lane', baseAgentKey: 'starlark-recipe-authoring' }) }),
    { message: "plugin 'lane': 'starlark-recipe-authoring' is a recipe-authoring lane; a named assistant or plugin cannot be based on it" });
});

test('plugins.list orders by name without case; get answers null, or fails where list skips', async (t) => {
  const w = await workspace(t);
  for (const [key, name] of [['p-gamma', 'gamma'], ['p-alpha', 'alpha'], ['p-beta', 'Beta'], ['p-beta-2', 'Beta']]) {
    await w.call('plugins.install', { path: w.plugin({ key, name }) });
  }
  assert.deepEqual((await w.call('plugins.list')).map((r) => r.key), ['p-alpha', 'p-beta', 'p-beta-2', 'p-gamma']);
  assert.equal(await w.call('plugins.get', { key: 'nobody' }), null);
  const beta = await w.call('plugins.get', { key: 'p-beta' });
  assert.equal(beta.name, 'Beta');

  fs.rmSync(beta.path);
  await assert.rejects(w.call('plugins.get', { key: 'p-beta' }), { message: `plugin 'p-beta' failed to open: no plugin file at ${beta.path}` });
  assert.deepEqual((await w.call('plugins.list')).map((r) => r.key), ['p-alpha', 'p-beta-2', 'p-gamma']);
});

test('installing one file twice copies it once; reinstalling the installed file copies nothing', async (t) => {
  const w = await workspace(t);
  const file = w.plugin({ key: 'twice', version: '1.0.0' });
  const first = await w.call('plugins.install', { path: file });
  const before = fs.statSync(first.path);
  const second = await w.call('plugins.install', { path: file });
  const itself = await w.call('plugins.install', { path: first.path });
  for (const record of [second, itself]) {
    assert.equal(record.path, first.path);
    const after = fs.statSync(record.path);
    assert.deepEqual([after.ino, after.mtimeMs], [before.ino, before.mtimeMs]);
  }
  assert.deepEqual(fs.readdirSync(w.pluginsDir), [path.basename(first.path)]);
  assert.deepEqual(w.sql("SELECT json_extract(detail_json, '$.upgraded') AS upgraded FROM feedback_events WHERE kind = 'plugin.installed' ORDER BY id;"),
    [{ upgraded: 0 }, { upgraded: 1 }, { upgraded: 1 }]);

  // Another build of the key gets another file name, and the previous file goes.
  const upgraded = await w.call('plugins.install', { path: w.plugin({ key: 'twice', version: '1.1.0' }) });
  assert.notEqual(upgraded.path, first.path);
  assert.deepEqual(fs.readdirSync(w.pluginsDir), [path.basename(upgraded.path)]);
});

test('plugins.remove is refused while assistants are bound, then removes row and file', async (t) => {
  const w = await workspace(t);
  const record = await w.call('plugins.install', { path: w.plugin({ key: 'desk', baseAgentKey: 'general-assistant' }) });
  const ids = [];
  for (const name of ['Intake', 'Closing']) ids.push((await w.call('userAssistants.create', { name, pluginKey: 'desk' })).id);
  await assert.rejects(w.call('plugins.remove', { key: 'desk' }), { message: "plugin 'desk' is in use by 2 assistant(s): Closing, Intake" });
  assert.ok(fs.existsSync(record.path));
  for (const id of ids) await w.call('userAssistants.delete', { id });
  assert.equal(await w.call('plugins.remove', { key: 'desk' }), null);
  assert.equal(fs.existsSync(record.path), false);
  assert.deepEqual(w.sql('SELECT key FROM plugins;'), []);
  await assert.rejects(w.call('plugins.remove', { key: 'desk' }), { message: "plugin 'desk' is not installed" });
});

// ---- the HQ catalog ------------------------------------------------------------------------

test('plugins.installFromCatalog refusals leave no download and no row', async (t) => {
  const w = await workspace(t);
  const unsigned = fs.readFileSync(w.plugin({ key: 'cat-unsigned', version: '1.0.0' }));
  const unverified = fs.readFileSync(w.plugin({ key: 'cat-unverified', version: '1.0.0' }, { signKeyId: 'other-1' }));
  const other = fs.readFileSync(w.plugin({ key: 'cat-version', version: '1.0.0' }));
  const upper = fs.readFileSync(w.plugin({ key: 'cat-upper', version: '1.0.0' }));
  publish('cat-unsigned', '1.0.0', unsigned);
  publish('cat-unverified', '1.0.0', unverified);
  publish('cat-version', '2.0.0', other);
  publish('cat-upper', '1.0.0', upper, sha256(upper).toUpperCase());
  publish('cat-size-max', '1.0.0', Buffer.alloc(33554432, 7));
  publish('cat-size-over', '1.0.0', Buffer.alloc(33554433, 7));
  const cases = [
    ['cat-unsigned', "plugin 'cat-unsigned' is not signed by a publisher this app trusts (unsigned)"],
    ['cat-unverified', "plugin 'cat-unverified' is not signed by a publisher this app trusts (signed by unknown key other-1)"],
    ['cat-version', 'catalog said cat-version 2.0.0, the file says cat-version 1.0.0'],
    ['cat-upper', `downloaded plugin 'cat-upper' does not match the catalog hash (expected ${sha256(upper).toUpperCase()}, got ${sha256(upper)})`],
    // Exactly 32 MiB is downloaded, and then fails as no plugin file; one byte more is refused.
    ['cat-size-max', /^.*cat-size-max-[0-9a-f]{12}-[0-9a-f]{32}\.download is not a Norva plugin file$/],
    ['cat-size-over', 'HQ sync error: GET <plugin object>: 33554433 bytes; refusing anything over 33554432'],
    ['nobody', "plugin 'nobody' is not in the catalog"],
  ];
  for (const [key, message] of cases) {
    await assert.rejects(w.call('plugins.installFromCatalog', { key, ...w.hqParams() }), { message }, key);
    assert.deepEqual(downloads(w), [], key);
  }
  assert.deepEqual(w.sql('SELECT key FROM plugins;'), []);
  const object = hq.requests.filter((r) => r.url === '/objects/cat-version');
  assert.deepEqual(object.map((r) => r.token), ['tok-1']);

  hq.requests.length = 0;
  await assert.rejects(w.call('plugins.installFromCatalog', { key: 'Not_Kebab', ...w.hqParams() }),
    { message: "plugin key 'Not_Kebab' must be kebab-case (a-z, 0-9, single hyphens), at most 64 characters" });
  assert.deepEqual(hq.requests, []);
});

test('a catalog install sweeps downloads left over for more than an hour', async (t) => {
  const w = await workspace(t);
  publish('sweep', '2.0.0', fs.readFileSync(w.plugin({ key: 'sweep', version: '1.0.0' })));
  fs.mkdirSync(w.pluginsDir, { recursive: true });
  // A minute either side of the hour, so that a slow machine's seconds do not move a file across.
  const now = Date.now() / 1000;
  for (const [name, age] of [['old.download', 3660], ['young.download', 3540], ['old.tmp', 7200]]) {
    const file = path.join(w.pluginsDir, name);
    fs.writeFileSync(file, 'x');
    fs.utimesSync(file, now - age, now - age);
  }
  await assert.rejects(w.call('plugins.installFromCatalog', { key: 'sweep', ...w.hqParams() }),
    { message: 'catalog said sweep 2.0.0, the file says sweep 1.0.0' });
  assert.deepEqual(fs.readdirSync(w.pluginsDir).sort(), ['old.tmp', 'young.download']);
});

test('plugins.catalog lists HQ entries beside the installed versions', async (t) => {
  const w = await workspace(t);
  hq.list = null;
  await assert.rejects(w.call('plugins.catalog', w.hqParams()),
    { message: 'HQ sync error: GET /plugins failed (404): plugin catalog not found on this HQ' });
  for (const [key, version] of [['same', '1.0.0'], ['short', '1.0']]) {
    await w.call('plugins.install', { path: w.plugin({ key, version }) });
  }
  hq.list = [entry('short', '1.0.0'), entry('absent', '3.0.0'), entry('same', '1.0.0')];
  const listing = await w.call('plugins.catalog', w.hqParams({ timeoutMs: 0 }));
  assert.deepEqual(Object.keys(listing[0]), ['key', 'name', 'description', 'version', 'baseAgentKey', 'sizeBytes',
    'minAppVersion', 'signerKeyId', 'publishedAt', 'installedVersion', 'updateAvailable']);
  assert.deepEqual(listing.map((l) => [l.key, l.installedVersion, l.updateAvailable]),
    [['short', '1.0', true], ['absent', null, false], ['same', '1.0.0', false]]);
});

// HQ's catalog answer: no list is an empty one; an entry needs only its key, name and version
// (the other texts are empty, the size 0), and its size is a signed 64-bit integer.
test('plugins.catalog reads a sparse answer with its defaults', async (t) => {
  const w = await workspace(t);
  t.after(() => { hq.listBody = undefined; });
  const bare = { key: 'k', name: 'Loans', version: '1.0.0' };
  const read = { key: 'k', name: 'Loans', description: '', version: '1.0.0', baseAgentKey: '', sizeBytes: 0,
    minAppVersion: '', signerKeyId: '', publishedAt: '', installedVersion: null, updateAvailable: false };
  const cases = [
    ['{}', []],
    ['{"plugins":[]}', []],
    [JSON.stringify({ plugins: [bare] }), [read]],
    [JSON.stringify({ plugins: [{ ...bare, sizeBytes: -5 }] }), [{ ...read, sizeBytes: -5 }]],
  ];
  for (const [body, expected] of cases) {
    hq.listBody = body;
    assert.deepEqual(await w.call('plugins.catalog', w.hqParams()), expected, body);
  }
  const refused = [
    [JSON.stringify({ plugins: [{ ...bare, sizeBytes: 1.5 }] }), /invalid type: floating point `1\.5`, expected i64/],
    ['{"plugins":null}', /invalid type: null, expected a sequence/],
    [JSON.stringify({ plugins: [{ key: 'k', name: 'Loans' }] }), /missing field `version`/],
  ];
  for (const [body, message] of refused) {
    hq.listBody = body;
    await assert.rejects(w.call('plugins.catalog', w.hqParams()), { message }, body);
  }
});
