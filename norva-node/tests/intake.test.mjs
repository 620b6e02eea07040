// Document intake through callJson on real workspaces: the institution's routing and catalog
// from a fake HQ's replica, and node http fakes on 127.0.0.1 of LoansPQ, of Microsoft Graph
// (NORVA_GRAPH_URL) and of the model provider.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { addon } from './addon.mjs';
import { fakeHq, institutionConfig } from './replica.mjs';
import { pickingProvider, textReply } from './model_provider.mjs';

// ---- the fakes ---------------------------------------------------------------------------------

function serve(handler) {
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => handler(req, res, body));
  });
  return server;
}

const hq = fakeHq();
const hqServer = hq.server;

// LoansPQ: the loan numbers it has, each with its documents' XML; every request body is kept.
const loanspq = { loans: new Map(), bodies: [] };
const loanspqServer = serve((req, res, body) => {
  loanspq.bodies.push(`${req.url} ${body}`);
  res.setHeader('content-type', 'text/xml');
  const number = /(?:loan_number|app_num)="(\d+)"/.exec(body)?.[1];
  const loan = loanspq.loans.get(number);
  if (req.url === '/Services/GetLoans/GetLoans.aspx') {
    return res.end(loan === undefined ? '<OUTPUT><RESPONSE/></OUTPUT>'
      : `<OUTPUT><RESPONSE><LOAN_DATA loan_number="${number}" loan_type="VL" status_code="SUCCESS"/></RESPONSE></OUTPUT>`);
  }
  if (req.url === '/services/docs/GetAppDocs/GetAppDocs.aspx') {
    return res.end(`<OUTPUT><UPLOADED_DOCUMENT_GROUP>${loan ?? ''}</UPLOADED_DOCUMENT_GROUP></OUTPUT>`);
  }
  res.statusCode = 404;
  res.end();
});

// Graph: the inbox's messages; each listing request is kept.
const graph = { messages: [], listings: [] };
const graphServer = serve((req, res) => {
  res.setHeader('content-type', 'application/json');
  const url = new URL(req.url, 'http://x');
  if (url.pathname === '/v1.0/users/ops@cu.org/mailFolders/inbox/messages') {
    graph.listings.push(url.searchParams);
    return res.end(JSON.stringify({ value: graph.messages.map(({ id, subject, receivedDateTime }) => ({ id, subject, receivedDateTime })) }));
  }
  const m = /^\/v1\.0\/users\/ops@cu\.org\/messages\/([^/]+)$/.exec(url.pathname);
  const message = m && graph.messages.find((x) => x.id === m[1]);
  if (message) {
    return res.end(JSON.stringify({ id: message.id, subject: message.subject, receivedDateTime: message.receivedDateTime,
      body: { contentType: 'text', content: message.text } }));
  }
  res.statusCode = 404;
  res.end('{}');
});

before(async () => {
  for (const server of [hqServer, loanspqServer, graphServer]) {
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  }
  process.env.LOANSPQ_API_USER_ID = 'api';
  process.env.LOANSPQ_API_PASSWORD = 'secret';
  process.env.LOANSPQ_BASE_URL = `http://127.0.0.1:${loanspqServer.address().port}`;
  process.env.NORVA_GRAPH_URL = `http://127.0.0.1:${graphServer.address().port}/v1.0`;
});
after(() => {
  for (const server of [hqServer, loanspqServer, graphServer]) server.close();
});

// An HQ configuration whose replica holds the product "auto", the routing and, unless left out,
// a document-type taxonomy of two terms.
function makeConfig(dir, { documentTypes = true } = {}) {
  const taxonomy = documentTypes
    ? "INSERT INTO taxonomies VALUES ('t1', 'Types', 'document_type', '1', 1, 't');" +
      "INSERT INTO taxonomy_terms VALUES ('d1', 't1', 'paystub', '[]', NULL, 'income', '', 0, 1), " +
      "('d2', 't1', 'bank_statement', '[]', NULL, 'income', '', 1, 1);"
    : '';
  return institutionConfig(dir, [
    { queue: 'Sync Queue', source: 'sync1', productKey: 'auto', recipeKey: 'sync-review',
      filter: { field: 'status', operator: 'Equal', value: 'NEW' } },
    { queue: 'Auto Review', productKey: 'auto', recipeKey: 'auto-review', params: { tier: 'A' } }], taxonomy);
}

async function workspace(t, { sync = true, documentTypes = true } = {}) {
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-intake-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const kit = await new addon.NorvaNodeBridge().openNorvaKit({ configDir: path.join(dir, 'config'),
    notebooksDir: path.join(dir, 'notebooks'), keychainService: `norva-test-${process.pid}-none` });
  const call = async (method, params = {}) => JSON.parse(await kit.callJson(method, JSON.stringify(params)));
  const sql = (file, statement) => {
    const run = spawnSync('sqlite3', [path.join(dir, 'config', file), statement], { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
  };
  if (sync) {
    hq.config = makeConfig(dir, { documentTypes });
    const synced = await call('hqSync.syncNow', { request: { proxyUrl: `http://127.0.0.1:${hqServer.address().port}`,
      norvaApiKey: 'tok-1', tempRootDir: path.join(dir, 'tmp') }, catalogBootstrapIfEmpty: true });
    assert.equal(synced.result.error, null);
    assert.equal(synced.install?.error ?? null, null);
  }
  // Processing that needs no model for these files.
  for (const [key, value] of [['segmentation_payload', 'pdf'], ['segmentation_ladder', 'extracted']]) {
    sql('state.norvadb', `INSERT OR REPLACE INTO runtime_state (key, value, updated_at) VALUES ('${key}', '${value}', 't');`);
  }
  return { dir, kit, call, sql };
}

const rejectsWith = (promise, message) => assert.rejects(promise, (e) => {
  assert.equal(e.message, message);
  return true;
});

const ROUTED = 'App Num: 501\nApp Type: VL\nQueue: auto review';
const DOCS = '<DOCUMENT title="Pay stub.pdf"><FILE_CONTENT>JVBERi0xLjQK</FILE_CONTENT></DOCUMENT>' +
  '<DOCUMENT title="Letter"><FILE_CONTENT>aGVsbG8=</FILE_CONTENT></DOCUMENT>';

// ---- tests -------------------------------------------------------------------------------------

test('notebooks.scanFolders classifies the folders through the model and replies in key order', async (t) => {
  const provider = await pickingProvider(t, {
    other: (view) => textReply(`Sure: [{"index":1,"classification":"loan_notebook","confidence":"high",` +
      `"suggestedName":"Smith auto loan","borrowerName":null,"loanNumber":"L-9","possibleDuplicate":null,` +
      `"notes":"pay stubs and an application"}] -- ${view.model}`),
  });
  const w = await workspace(t, { sync: false });
  const policy = JSON.stringify({ activeProvider: 'anthropic', providers: { anthropic: { baseURL: `${provider.base}/v1` } } });
  w.sql('catalog.norvadb', `INSERT OR REPLACE INTO settings (key, value, updated_at, updated_by) VALUES ('inference_policy', '${policy}', 't', 'hq');`);
  w.sql('state.norvadb', "INSERT OR REPLACE INTO runtime_state (key, value, updated_at) VALUES ('anthropic_api_key', 'sk-ant-scan-0123', 't');");

  const text = await w.kit.callJson('notebooks.scanFolders', JSON.stringify({ input: {
    folders: [{ folderName: 'Smith', folderPath: '/scans/Smith', files: [{ name: 'app.pdf', ext: 'pdf', sizeBytes: 2560 }] },
      { folderName: 'Misc', files: [] }],
    existingNotebookNames: ['Jones HELOC'] } }));
  assert.equal(text, '{"results":[{"folderName":"Smith","folderPath":"/scans/Smith","files":[{"name":"app.pdf",' +
    '"ext":"pdf","sizeBytes":2560}],"classification":"loan_notebook","confidence":"high","suggestedName":' +
    '"Smith auto loan","loanNumber":"L-9","notes":"pay stubs and an application"},{"folderName":"Misc","files":[],' +
    '"classification":"unknown","confidence":"","suggestedName":"Misc","notes":""}],' +
    '"usage":{"inputTokens":10,"outputTokens":5,"provider":"anthropic"}}');
  assert.equal(provider.requests.length, 1);
  assert.equal(provider.requests[0].model, 'claude-haiku-4-5-20251001');
  assert.ok(provider.requests[0].text.startsWith('[1] Folder: "Smith"\n  app.pdf (2KB)\n\n[2] Folder: "Misc"\n'));

  await rejectsWith(w.call('notebooks.scanFolders', { input: {} }), 'missing field `folders` at line 1 column 11');
  await rejectsWith(w.call('notebooks.scanFolders', { input: { folders: [['Scans']] } }),
    'invalid length 2, expected struct ScanFolderInput with 3 elements at line 1 column 30');
  await rejectsWith(w.call('notebooks.scanFolders', { input: { folders: [{ folderName: 'A', files: [{ name: 'a', ext: '', sizeBytes: -1 }] }] } }),
    'invalid value: integer `-1`, expected u64 at line 1 column 83');
  assert.equal(provider.requests.length, 1);
});

test('intake.parseNotification and workQueue.enqueueNotification read and file notices', async (t) => {
  const w = await workspace(t);
  assert.deepEqual(await w.call('intake.parseNotification', { subject: '', body: '' }), { kind: 'notARequest' });
  assert.equal(await w.kit.callJson('intake.parseNotification', JSON.stringify(['Review', 'App Num: 12\nApp Type: he'])),
    '{"kind":"request","appNum":"12","appType":"he","queue":null,"applicationStatus":null,"originatingBranch":null,' +
    '"fundingBranch":null,"source":null}');

  const enqueue = (body, externalRef) => w.call('workQueue.enqueueNotification', { subject: 'Notice', body, externalRef });
  const routed = await enqueue(ROUTED, 'mail-1');
  assert.deepEqual(Object.keys(routed), ['outcome', 'item']);
  assert.deepEqual([routed.outcome, routed.item.status, routed.item.kind, routed.item.source, routed.item.dedupKey,
    routed.item.productKey, routed.item.recipeKey, routed.item.queueName],
  ['enqueued', 'queued', 'review_request', 'email', 'review:VL:501:mail-1', 'auto', 'auto-review', 'auto review']);
  assert.equal((await enqueue(ROUTED, 'mail-1')).outcome, 'duplicate');
  const unroutable = await enqueue('App Num: 9\nApp Type: VL\nQueue: Sync Queue', 'mail-2');
  assert.deepEqual([unroutable.outcome, unroutable.reason], ['unroutable', 'e-mail queue `Sync Queue` is not mapped for this institution']);
  const unreadable = await enqueue('App Num: 9\nApp Type: XX', 'mail-3');
  assert.deepEqual([unreadable.outcome, unreadable.item.dedupKey], ['unreadable', 'review:unreadable:mail-3']);
  assert.deepEqual(await enqueue('hello', null), { outcome: 'ignored' });
});

test('intake.meridianlink takes one loan in, and a queued notice runs the same intake', async (t) => {
  const w = await workspace(t);
  loanspq.loans = new Map([['501', DOCS], ['502', '']]);
  loanspq.bodies = [];
  const first = await w.call('intake.meridianlink', { loanNumber: '501', appType: 'vl', productKey: 'auto' });
  assert.deepEqual(Object.keys(first), ['status', 'notebookId', 'documentsFetched', 'documentsStaged', 'runId', 'recipeError']);
  assert.deepEqual([first.status, first.documentsFetched, first.documentsStaged, first.runId, first.recipeError],
    ['ingested', 2, 2, null, null]);
  assert.match(loanspq.bodies.at(-1), /document_types="UPLOADED"/);
  const staged = await w.call('stagedFiles.list', { notebookId: first.notebookId });
  assert.deepEqual(staged.map((f) => f.fileName), ['Pay stub.pdf', 'Letter.txt']);
  const notebooks = await w.call('notebooks.list', {});
  assert.equal(notebooks.find((n) => n.id === first.notebookId).name, 'MeridianLink loan 501');

  await w.call('intake.meridianlink', { loanNumber: '502', appType: 'VL', documentTypes: ['INCOMPLETE'], productKey: 'auto' });
  assert.match(loanspq.bodies.at(-1), /document_types="INCOMPLETE"/);
  assert.deepEqual(await w.call('intake.meridianlink', { loanNumber: '999', appType: 'VL', productKey: 'auto' }), {
    status: 'loanNotFound', notebookId: null, documentsFetched: 0, documentsStaged: 0, runId: null, recipeError: null });
  await rejectsWith(w.call('intake.meridianlink', ['501', 'VL', null, null, 'boats', null]),
    'workflow run failed: no product `boats` in this install\'s catalog (have: auto). Sync the catalog from HQ, ' +
    'or pass a product that exists here.');

  const item = (await w.call('workQueue.enqueueNotification', { subject: 'N', body: ROUTED, externalRef: 'm9' })).item;
  const ran = await w.call('workQueue.run', { id: item.id });
  assert.deepEqual(Object.keys(ran), ['item', 'intake', 'started']);
  assert.deepEqual([ran.item.status, ran.intake.status, ran.intake.documentsStaged, ran.item.result.documentsFetched],
    ['done', 'ingested', 2, 2]);
  assert.equal(typeof ran.intake.recipeError, 'string');
});

test('intake.meridianlink on a catalog it cannot read: the product list, then the look-up', async (t) => {
  const w = await workspace(t, { sync: false });
  const intake = () => w.call('intake.meridianlink', { loanNumber: '501', appType: 'VL', productKey: 'boats' });
  w.sql('catalog.norvadb', 'DROP TABLE workflows');
  await rejectsWith(intake(), 'workflow run failed: no product `boats` in this install\'s catalog ' +
    '(have: <catalog unavailable>). Sync the catalog from HQ, or pass a product that exists here.');
  w.sql('catalog.norvadb', 'DROP TABLE institution_product_configs; DROP TABLE products');
  await rejectsWith(intake(), 'catalog error: storage error: no such table: products');
});

test('poll-inbox: without a source it is skipped; with a mailbox it reads from the last message on', async (t) => {
  const w = await workspace(t);
  const job = await w.call('jobs.create', { name: 'Inbox', kind: 'poll-inbox', intervalMinutes: 15, config: {} });
  const skipped = await w.call('jobs.runNow', { id: job.id });
  assert.deepEqual([skipped.status, skipped.detail], ['skipped',
    'no inbox to read: set up the Norva Inbox in Connected systems, or sign in to Microsoft 365']);

  graph.messages = [
    { id: 'g1', subject: 'Review', text: ROUTED, receivedDateTime: '2024-05-01T10:00:00Z' },
    { id: 'g2', subject: 'Lunch', text: 'see you', receivedDateTime: '2024-05-01T10:05:00Z' }];
  const first = await w.call('jobs.runNow', { id: job.id, accessToken: 'graph-token', mailbox: 'ops@cu.org' });
  assert.deepEqual([first.status, first.detail],
    ['done', 'read 2 notices: 1 queued, 0 duplicate, 1 ignored, 0 unroutable, 0 unreadable']);
  assert.equal(graph.listings[0].get('$filter'), null);
  const second = await w.call('jobs.runNow', { id: job.id, accessToken: 'graph-token', mailbox: 'ops@cu.org' });
  assert.equal(second.detail, 'read 2 notices: 0 queued, 1 duplicate, 1 ignored, 0 unroutable, 0 unreadable');
  assert.equal(graph.listings[1].get('$filter'), 'receivedDateTime ge 2024-05-01T10:05:00Z');
  const items = await w.call('workQueue.list', {});
  assert.deepEqual(items.map((i) => [i.externalRef, i.source]), [['graph:g1', 'email']]);
});

test('runtime.intakeReadiness before and after a sync, and with a catalog without document types', async (t) => {
  const fresh = await workspace(t, { sync: false });
  const never = await fresh.call('runtime.intakeReadiness', {});
  assert.deepEqual(Object.keys(never), ['ready', 'reason', 'warning', 'lastSuccessfulSyncAt', 'authorizedUntil', 'documentTypeCount']);
  assert.deepEqual([never.ready, never.reason, never.documentTypeCount],
    [false, 'this workstation has not synced with Norva HQ yet', 0]);

  const synced = await (await workspace(t)).call('runtime.intakeReadiness', 'not json');
  assert.deepEqual([synced.ready, synced.reason, synced.warning, synced.documentTypeCount], [true, null, null, 2]);
  assert.equal(typeof synced.lastSuccessfulSyncAt, 'string');
  assert.equal(typeof synced.authorizedUntil, 'string');

  const bare = await (await workspace(t, { documentTypes: false })).call('runtime.intakeReadiness', {});
  assert.deepEqual([bare.ready, bare.reason, bare.documentTypeCount],
    [false, 'the catalog has no document types; sync the catalog from HQ', 0]);
});
