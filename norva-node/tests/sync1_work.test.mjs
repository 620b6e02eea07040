// The poll-sync1 job and the Sync1 intake through callJson on a real workspace: the institution's
// intake routing installed from a fake HQ, a fake Sync1 (node http on 127.0.0.1: sign-in, paged
// search, the GraphQL file listing) and its web app over https (a certificate made at the start
// by the openssl command, trusted through NORVA_EXTRA_CA_FILE) serving the file downloads.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import https from 'node:https';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { addon } from './addon.mjs';
import { fakeHq, institutionConfig } from './replica.mjs';
import { textPdf } from './pdf.mjs';

const ITEM_KEYS = ['id', 'source', 'externalRef', 'dedupKey', 'kind', 'payload', 'queueName', 'productKey',
  'recipeKey', 'status', 'notebookId', 'runId', 'error', 'attempts', 'nextAttemptAt', 'startedAt', 'result',
  'outcome', 'firstSeenAt', 'updatedAt'];

// ---- the fakes ---------------------------------------------------------------------------------

const hq = fakeHq();
const hqServer = hq.server;

// Sync1: applications by id, each {time, files: [[id, name]]}; every search answers the
// applications of status NEW, in time order, paged by its take and skip.
const sync1 = { applications: new Map(), searches: [], downloads: [] };
const sync1Server = http.createServer((req, res) => {
  let body = '';
  req.on('data', (chunk) => { body += chunk; });
  req.on('end', () => {
    res.setHeader('Content-Type', 'application/json');
    if (req.url === '/api/login') return res.end('{"access_token":"tok","expires_in":3600}');
    if (req.headers.authorization !== 'Bearer tok') {
      res.statusCode = 401;
      return res.end();
    }
    if (req.url === '/api/applications/search') {
      const search = JSON.parse(body);
      sync1.searches.push(search);
      const all = [...sync1.applications.entries()].map(([id, a]) => ({ applicationId: Number(id), status: 'NEW',
        lastUpdatedTime: a.time }));
      return res.end(JSON.stringify({ results: all.slice(search.skip, search.skip + search.take) }));
    }
    if (req.url === '/graphql') {
      const { variables } = JSON.parse(body);
      const app = sync1.applications.get(String(variables.id));
      const application = app
        ? { applicationFiles: app.files.map(([id, fileName]) => ({ id, fileName, name: fileName })) } : null;
      return res.end(JSON.stringify({ data: { applications: { application } } }));
    }
    res.statusCode = 404;
    res.end();
  });
});

let certDir;
let webServer;
const pdfBytes = (n) => Buffer.from(textPdf(n));
before(async () => {
  certDir = mkdtempSync(path.join(tmpdir(), 'norva-sync1-cert-'));
  const made = spawnSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1',
    '-nodes', '-days', '2', '-subj', '/CN=127.0.0.1', '-addext', 'subjectAltName=IP:127.0.0.1',
    '-keyout', path.join(certDir, 'key.pem'), '-out', path.join(certDir, 'cert.pem')], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  webServer = https.createServer({ key: readFileSync(path.join(certDir, 'key.pem')),
    cert: readFileSync(path.join(certDir, 'cert.pem')) }, (req, res) => {
    const m = /^\/api\/applications\/(\d+)\/files\/(\d+)\?includeDeleted=false$/.exec(req.url);
    if (!m || req.headers.authorization !== 'Bearer tok') {
      res.statusCode = 404;
      return res.end();
    }
    sync1.downloads.push(`${m[1]}/${m[2]}`);
    res.setHeader('Content-Type', 'application/pdf');
    res.end(pdfBytes(Number(m[2]) % 3 + 1));
  });
  for (const server of [hqServer, sync1Server, webServer]) {
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  }
  process.env.NORVA_EXTRA_CA_FILE = path.join(certDir, 'cert.pem');
  process.env.SYNC1_BASE_URL = `http://127.0.0.1:${sync1Server.address().port}`;
  process.env.SYNC1_WEB_URL = `https://127.0.0.1:${webServer.address().port}`;
  process.env.SYNC1_USERNAME = 'ann';
  process.env.SYNC1_PASSWORD = 'pw';
});
after(() => {
  for (const server of [hqServer, sync1Server, webServer]) server.close();
  rmSync(certDir, { recursive: true, force: true });
});

// An HQ configuration whose replica holds the product "auto" and the institution's routing.

async function workspace(t) {
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-sync1-work-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const kit = await new addon.NorvaNodeBridge().openNorvaKit({ configDir: path.join(dir, 'config'),
    notebooksDir: path.join(dir, 'notebooks'), keychainService: `norva-test-${process.pid}-none` });
  const call = async (method, params = {}) => JSON.parse(await kit.callJson(method, JSON.stringify(params)));
  hq.config = institutionConfig(dir, [
    { queue: 'Auto Loans', source: 'sync1', productKey: 'auto', recipeKey: 'auto-review',
      filter: { field: 'status', operator: 'Equal', value: 'NEW' } },
    { queue: 'Mail', productKey: 'auto', recipeKey: 'mail-review', params: { tier: 'A' } }]);
  const synced = await call('hqSync.syncNow', { request: { proxyUrl: `http://127.0.0.1:${hqServer.address().port}`,
    norvaApiKey: 'tok-1', tempRootDir: path.join(dir, 'tmp') }, catalogBootstrapIfEmpty: true });
  assert.equal(synced.result.error, null);
  return { dir, kit, call };
}

const rejectsWith = (promise, message) => assert.rejects(promise, (e) => {
  assert.equal(e.message, message);
  return true;
});

// ---- tests -------------------------------------------------------------------------------------

test('poll-sync1: a check files the new applications, the next files nothing, an item runs its intake',
  async (t) => {
    const w = await workspace(t);
    sync1.applications = new Map([
      ['501', { time: '2024-05-01T10:00:00Z', files: [['11', 'Pay stub.pdf'], ['12', '../../id card.pdf']] }],
      ['502', { time: '2024-05-01T10:05:00Z', files: [['21', 'a.pdf']] }],
      ['503', { time: '2024-05-01T10:06:00Z', files: [] }]]);
    const job = await w.call('jobs.create', { name: 'Sync1', kind: 'poll-sync1', intervalMinutes: 15,
      config: { queues: ['auto-loans'] } });
    const first = await w.call('jobs.runNow', { id: job.id });
    assert.deepEqual([first.status, first.detail], ['done', 'checked 3 application(s), 2 filed']);
    assert.deepEqual([first.job.lastStatus, first.job.lastDetail], ['done', first.detail]);
    assert.deepEqual(sync1.searches[0], { filter: { field: 'status', operator: 'Equal', value: 'NEW' },
      columns: ['applicationId', 'status', 'lastUpdatedTime'],
      sort: [{ field: 'lastUpdatedTime', dir: 'Asc' }, { field: 'applicationId', dir: 'Asc' }], take: 50, skip: 0 });

    const items = await w.call('workQueue.list', {});
    assert.equal(items.length, 2);
    for (const item of items) assert.deepEqual(Object.keys(item), ITEM_KEYS);
    const item = items.find((i) => i.externalRef === '501');
    assert.deepEqual([item.source, item.kind, item.dedupKey, item.queueName, item.productKey, item.recipeKey,
      item.status, item.outcome], ['sync1', 'sync1_application', 'sync1:501:11,12', 'Auto Loans', 'auto',
      'auto-review', 'queued', 'queued']);
    assert.deepEqual(item.payload, { applicationId: '501', fileIds: ['11', '12'], queue: 'Auto Loans' });

    const second = await w.call('jobs.runNow', [job.id]);
    assert.deepEqual([second.status, second.detail], ['done', 'checked 3 application(s)']);
    assert.equal(sync1.searches[1].filter.logic, 'and');
    assert.deepEqual(sync1.searches[1].filter.filters[1],
      { field: 'lastUpdatedTime', operator: 'GreaterThanOrEqual', value: '2024-05-01T10:01:00Z' });
    assert.equal((await w.call('workQueue.list', {})).length, 2);

    // The intake: the notebook with the two files staged and its flags; the recipe that does
    // not exist is the result's recipe error.
    const ran = await w.call('workQueue.run', { id: item.id });
    assert.deepEqual(Object.keys(ran), ['item', 'intake', 'started']);
    assert.equal(ran.started, true);
    assert.deepEqual(Object.keys(ran.intake), ['status', 'notebookId', 'documentsFetched', 'documentsStaged',
      'runId', 'recipeError']);
    assert.deepEqual([ran.intake.status, ran.intake.documentsFetched, ran.intake.documentsStaged, ran.intake.runId],
      ['ingested', 2, 2, null]);
    assert.equal(typeof ran.intake.recipeError, 'string');
    assert.deepEqual([ran.item.status, ran.item.notebookId, ran.item.result.documentsStaged],
      ['done', ran.intake.notebookId, 2]);
    assert.deepEqual(sync1.downloads, ['501/11', '501/12']);
    const nb = ran.intake.notebookId;
    const notebooks = await w.call('notebooks.list', {});
    assert.equal(notebooks.find((n) => n.id === nb).name, 'Sync1 application 501');
    const staged = await w.call('stagedFiles.list', { notebookId: nb });
    assert.deepEqual(staged.map((f) => f.fileName).sort(), ['Pay stub.pdf', 'id card.pdf']);
    const flags = await w.call('artifacts.list', { notebookId: nb });
    const flag = (name) => flags.find((a) => a.id === `flag-${name}`);
    for (const name of ['application_id', 'connector_op', 'pii', 'sync1_file_ids', 'last_fetched_at']) {
      assert.deepEqual([flag(name)?.type, flag(name)?.mimeType], ['flag', 'application/json'], name);
    }
    assert.equal(flag('sync1_reviewed_file_ids'), undefined);
    const events = await w.call('workQueue.events', { id: item.id });
    assert.deepEqual(events.map((e) => e.kind).sort(),
      ['fetched', 'ingesting', 'loan_checked', 'notebook_created', 'recipe_started']);
    assert.deepEqual(events.find((e) => e.kind === 'fetched').data, { count: 2 });
  });

test('workQueue.enqueueSync1 outcomes, the route and the job kinds not built', async (t) => {
  const w = await workspace(t);
  sync1.applications = new Map([['601', { time: '2024-05-01T10:00:00Z', files: [['1', 'a.pdf']] }],
    ['602', { time: '2024-05-01T10:00:00Z', files: [] }],
    ['603', { time: '2024-05-01T10:00:00Z', files: [['3', 'c.pdf']] }]]);
  const enqueued = await w.call('workQueue.enqueueSync1', { queue: 'Auto Loans', applicationId: '601' });
  assert.deepEqual([enqueued.outcome, enqueued.item.dedupKey], ['enqueued', 'sync1:601:1']);
  assert.deepEqual(Object.keys(enqueued), ['outcome', 'item']);
  assert.equal((await w.call('workQueue.enqueueSync1', ['auto-loans', '601'])).outcome, 'duplicate');
  const unroutable = await w.call('workQueue.enqueueSync1', { queue: 'Boats', applicationId: '603' });
  assert.deepEqual(Object.keys(unroutable), ['outcome', 'item', 'reason']);
  assert.deepEqual([unroutable.outcome, unroutable.item.status, unroutable.reason],
    ['unroutable', 'unroutable', 'Sync1 queue `Boats` is not mapped for this institution']);
  assert.deepEqual(await w.call('workQueue.enqueueSync1', { queue: 'Auto Loans', applicationId: '602' }),
    { outcome: 'ignored' });
  await rejectsWith(w.call('workQueue.enqueueSync1', { queue: 'Auto Loans', applicationId: '404' }),
    'workflow run failed: Sync1 has no application 404');
  await rejectsWith(w.call('workQueue.enqueueSync1', { queue: 'Auto Loans', applicationId: '12A' }),
    'workflow run failed: Sync1 application ids are numeric (got `12A`)');
  assert.deepEqual(await w.call('workQueue.resolveRoute', { queue: 'mail' }),
    { productKey: 'auto', recipeKey: 'mail-review', matchedQueue: 'Mail', params: { tier: 'A' } });
  const folder = await w.call('jobs.create', { name: 'Folder', kind: 'watch-folder', intervalMinutes: 60 });
  const status = await w.call('jobs.runNow', { id: folder.id });
  assert.deepEqual([status.status, status.detail],
    ['failed', 'workflow run failed: invalid job config: invalid type: null, expected struct WatchFolderConfig']);
});
