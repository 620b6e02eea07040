// The featureNotebooks family on real workspaces: installing from a file, adopting, listing and
// removing, and HQ's catalog, resolve and download against a loopback HQ.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import http from 'node:http';
import { addon } from './addon.mjs';

async function openWorkspace(t, name) {
  const dir = mkdtempSync(path.join(tmpdir(), `norva-hq-${name}-`));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const kit = await new addon.NorvaNodeBridge().openNorvaKit({
    configDir: path.join(dir, 'config'), notebooksDir: path.join(dir, 'notebooks'),
  });
  const call = async (method, params = {}) =>
    JSON.parse(await kit.callJson(method, typeof params === 'string' ? params : JSON.stringify(params)));
  return { dir, kit, call };
}

// A notebook file as HQ publishes it: made in a workspace of its own, with these metadata.
async function publish(publisher, name, metadata) {
  const notebook = await publisher.call('notebooks.create', { name });
  await publisher.call('notebook.setMetadataEntries', { notebookId: notebook.id, entries: metadata });
  return notebook.dbPath;
}

const memo = (extra = {}) => ({
  'norva.feature.kind': 'credit-memo', 'norva.feature.schemaVersion': '2',
  'norva.feature.requiredToolProfile': 'briefing-v2', ...extra,
});

test('importing feature notebooks replaces the installed one of the same kind', async (t) => {
  const publisher = await openWorkspace(t, 'publisher');
  const { call } = await openWorkspace(t, 'features');
  assert.deepEqual(await call('featureNotebooks.list', 'x'), []);

  const first = await call('featureNotebooks.import', { filePath: await publish(publisher, 'Memo one',
    memo({ 'norva.feature.displayName': '  Credit memo  ', 'norva.feature.revision': 'r1' })) });
  assert.deepEqual(Object.keys(first), ['notebook', 'feature', 'replaced']);
  assert.equal(first.replaced, false);
  assert.deepEqual(first.feature, { kind: 'credit-memo', name: 'Credit memo', description: '', coverage: '',
    revision: 'r1', schemaVersion: '2', requiredToolProfile: 'briefing-v2' });
  assert.equal(first.notebook.metadata['norva.visibility'], 'feature');
  assert.match(first.notebook.metadata['norva.feature.importedAt'], /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);

  const other = await call('featureNotebooks.import', { filePath: await publish(publisher, 'Rates',
    { ...memo({ 'norva.feature.kind': 'rate-sheet', 'norva.feature.schemaVersion': '1' }) }) });
  assert.equal(other.replaced, false);
  assert.equal(other.feature.name, 'Rates');

  const second = await call('featureNotebooks.import', { filePath: await publish(publisher, 'Memo two', memo()) });
  assert.equal(second.replaced, true);
  const listed = await call('featureNotebooks.list');
  assert.deepEqual(listed.map((f) => [f.kind, f.name, f.active]).sort(),
    [['credit-memo', 'Memo two', true], ['rate-sheet', 'Rates', false]]);
  assert.deepEqual(Object.keys(listed[0]), ['id', 'kind', 'name', 'description', 'coverage', 'revision',
    'schemaVersion', 'requiredToolProfile', 'importedAt', 'active']);
  const ids = (await call('notebooks.list')).map((n) => n.id);
  assert.ok(!ids.includes(first.notebook.id));
  assert.ok(ids.includes(second.notebook.id));

  // A file that is no feature notebook leaves nothing behind.
  const before = (await call('notebooks.list')).length;
  await assert.rejects(call('featureNotebooks.import', { filePath: await publish(publisher, 'Plain',
    memo({ 'norva.feature.kind': '   ' })) }), {
    message: 'This notebook is not a feature notebook. It must declare norva.feature.kind, norva.feature.displayName, norva.feature.schemaVersion, and norva.feature.requiredToolProfile.',
  });
  assert.equal((await call('notebooks.list')).length, before);

  // A conversation of this workstation is refused before anything is copied.
  const session = await call('chat.createSession', { title: 'Talk' });
  await assert.rejects(call('featureNotebooks.import', { filePath: session.dbPath }), {
    message: `notebook lifecycle error: invalid .norvanb file: its notebook id "${session.id}" is a conversation on this engine`,
  });
  assert.equal((await call('notebooks.list')).length, before);
});

test('adopting, listing and removing feature notebooks', async (t) => {
  const { call } = await openWorkspace(t, 'adopt');
  const plain = await call('notebooks.create', { name: 'Plain' });
  assert.equal(await call('featureNotebooks.adopt', { notebookId: plain.id }), null);
  assert.deepEqual((await call('notebooks.get', { notebookId: plain.id })).metadata, {});
  await assert.rejects(call('featureNotebooks.remove', { id: plain.id }),
    { message: `Feature notebook '${plain.id}' is not installed.` });
  await assert.rejects(call('featureNotebooks.adopt', { notebookId: 'no-such-id' }),
    { message: "Notebook 'no-such-id' not found after import." });

  const a = await call('notebooks.create', { name: 'A' });
  await call('notebook.setMetadataEntries', { notebookId: a.id, entries: memo() });
  const adopted = await call('featureNotebooks.adopt', { notebookId: a.id });
  assert.equal(adopted.replaced, false);
  assert.equal(adopted.feature.name, 'A');
  const b = await call('notebooks.create', { name: 'B' });
  await call('notebook.setMetadataEntries', { notebookId: b.id, entries: memo() });
  assert.equal((await call('featureNotebooks.adopt', { notebookId: b.id })).replaced, true);
  assert.deepEqual((await call('featureNotebooks.list')).map((f) => f.id), [b.id]);

  assert.equal(await call('featureNotebooks.remove', { id: b.id }), null);
  assert.deepEqual(await call('featureNotebooks.list'), []);
  assert.ok(!(await call('notebooks.list')).some((n) => n.id === b.id));
});

// ---- HQ's feature-notebook catalog -----------------------------------------------------------


function fakeHq(t, routes) {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push({ url: req.url, token: req.headers['x-norva-token'] });
    const route = routes[req.url];
    if (!route) {
      res.writeHead(404);
      return res.end('{"error":"no such thing"}');
    }
    res.writeHead(route.status ?? 200, { 'content-type': route.type ?? 'application/json' });
    res.end(typeof route.body === 'string' || Buffer.isBuffer(route.body) ? route.body : JSON.stringify(route.body));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => {
    t.after(() => server.close());
    resolve({ base: `http://127.0.0.1:${server.address().port}`, requests, routes });
  }));
}

const entry = {
  kind: 'credit-memo', accessKey: 'memo/v 2~.x', name: 'Credit memo', description: 'd', revision: 'r3',
  schemaVersion: '2', requiredToolProfile: 'briefing-v2', sizeBytes: 4096, minAppVersion: '1.0.0',
  publishedAt: '2026-01-01T00:00:00Z',
};

test('featureNotebooks.catalog and resolve ask HQ with the token', async (t) => {
  const { call } = await openWorkspace(t, 'catalog');
  const resolved = { ...entry, visibility: 'institution', downloadUrl: '/objects/memo.norvanb', sha256: 'aa',
    plaintextSha256: 'bb', signature: 'sig', signerKeyId: 'k1', contentKey: 'ck' };
  const hq = await fakeHq(t, {
    '/feature-notebooks': { body: { features: [entry] } },
    '/feature-notebooks/memo%2Fv%202~.x': { body: resolved },
  });
  const conn = { proxyUrl: `${hq.base}/`, norvaApiKey: 'tok-9' };
  assert.deepEqual(await call('featureNotebooks.catalog', conn), [entry]);
  assert.deepEqual(await call('featureNotebooks.resolve', { ...conn, accessKey: entry.accessKey }), resolved);
  assert.deepEqual(hq.requests, [
    { url: '/feature-notebooks', token: 'tok-9' },
    { url: '/feature-notebooks/memo%2Fv%202~.x', token: 'tok-9' },
  ]);
  assert.equal(await call('featureNotebooks.resolve', { ...conn, accessKey: 'gone' }), null);

  // The listing's features; {} has none, and a bare list of entries is read as the list.
  for (const [body, listed] of [[{}, []], [[entry], [entry]], [[], []]]) {
    hq.routes['/feature-notebooks'] = { body };
    assert.deepEqual(await call('featureNotebooks.catalog', conn), listed, JSON.stringify(body));
  }
  for (const [body, message] of [
    [{ features: 'not a list' }, 'invalid type: string "not a list", expected a sequence at line 1 column 24'],
    [{ features: null }, 'invalid type: null, expected a sequence at line 1 column 16'],
    [[1], 'invalid type: integer `1`, expected a sequence at line 1 column 2'],
  ]) {
    hq.routes['/feature-notebooks'] = { body };
    await assert.rejects(call('featureNotebooks.catalog', conn), { message: `HQ sync error: invalid HQ JSON response: ${message}` });
  }
  delete hq.routes['/feature-notebooks'];
  await assert.rejects(call('featureNotebooks.catalog', conn),
    { message: 'HQ sync error: GET /feature-notebooks failed (404): feature-notebook catalog not found on this HQ' });
  hq.routes['/feature-notebooks'] = { status: 500, body: 'x'.repeat(300), type: 'text/plain' };
  await assert.rejects(call('featureNotebooks.catalog', conn),
    { message: `HQ sync error: GET /feature-notebooks failed (500): ${'x'.repeat(200)}` });
  await assert.rejects(call('featureNotebooks.catalog', { proxyUrl: 'http://hq.example.com', norvaApiKey: 't' }),
    { message: /^HQ sync error: refused the catalog address: / });
});

test('featureNotebooks.download fetches from HQ, with the token only on HQ\'s own origin', async (t) => {
  const { kit } = await openWorkspace(t, 'download');
  const content = Buffer.from('SQLite format 3\0 pretend notebook bytes');
  const hq = await fakeHq(t, { '/objects/memo.norvanb': { body: content, type: 'application/octet-stream' } });
  const elsewhere = await fakeHq(t, { '/memo.norvanb': { body: content } });
  const download = (downloadUrl, proxyUrl = hq.base) =>
    kit.callBytesJson('featureNotebooks.download', JSON.stringify({ downloadUrl, proxyUrl, norvaApiKey: 'tok-d' }));

  for (const url of ['/objects/memo.norvanb', 'objects/memo.norvanb', `${hq.base}/objects/memo.norvanb`]) {
    const reply = await download(url, `${hq.base}///`);
    assert.equal(reply.metaJson, '{}');
    assert.deepEqual(reply.bytes, content);
  }
  assert.deepEqual(hq.requests.map((r) => r.token), ['tok-d', 'tok-d', 'tok-d']);

  // Another origin gets no token and must be https: a plain address is refused unsent.
  await assert.rejects(download(`${elsewhere.base}/memo.norvanb`),
    { message: 'HQ sync error: refusing to download a feature notebook over http://' });
  assert.equal(elsewhere.requests.length, 0);

  await assert.rejects(download('/objects/missing'),
    { message: 'HQ sync error: GET <feature notebook object> failed (404): {"error":"no such thing"}' });
  await assert.rejects(download('/x', 'http://hq.example.com'), { message: /^HQ sync error: refused the catalog address: / });
  await assert.rejects(kit.callJson('featureNotebooks.download', '{}'), { message: 'unknown norva-sdk method: featureNotebooks.download' });
});
