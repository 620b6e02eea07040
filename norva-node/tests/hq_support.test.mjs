// The support family against a loopback support service named by NORVA_SUPPORT_URL.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { addon } from './addon.mjs';

// The fake service: answers with `next` and records every request.
const requests = [];
let next = { status: 200, body: '{"ref":"SUP-1"}', headers: {} };
const server = http.createServer((req, res) => {
  let body = '';
  req.on('data', (c) => { body += c; });
  req.on('end', () => {
    requests.push({ method: req.method, url: req.url, headers: req.headers, body });
    res.writeHead(next.status, next.headers);
    res.end(next.body);
  });
});

before(async () => {
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  process.env.NORVA_SUPPORT_URL = `http://127.0.0.1:${server.address().port}///`;
});
after(() => server.close());

async function openWorkspace(t, status = {}, options = {}) {
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-hq-support-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const configDir = path.join(dir, 'config');
  const kit = await new addon.NorvaNodeBridge().openNorvaKit({ configDir, notebooksDir: path.join(dir, 'notebooks'), ...options });
  for (const [key, value] of Object.entries(status)) {
    const run = spawnSync('sqlite3', [path.join(configDir, 'state.norvadb'),
      `INSERT OR REPLACE INTO runtime_state (key, value, updated_at) VALUES ('${key}', '${value}', '2026-01-01T00:00:00Z')`],
    { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
  }
  const call = async (method, params = {}) => JSON.parse(await kit.callJson(method, JSON.stringify(params)));
  const catalog = (sql) => {
    const run = spawnSync('sqlite3', [path.join(configDir, 'catalog.norvadb'), sql], { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
  };
  return { call, catalog };
}

const host = { appVersion: '1.2.3', variant: 'stable', os: 'macOS 15' };
const ticket = (extra = {}) => ({ area: 'chat', severity: 'blocked', summary: 'It broke', detail: 'Details here', ...host, ...extra });

test('support.ticketContext gives the form what it needs', async (t) => {
  const { call } = await openWorkspace(t);
  const context = await call('support.ticketContext', 'anything');
  assert.deepEqual(Object.keys(context), ['ticketId', 'areas', 'severities', 'limits', 'institutionId',
    'configVersion', 'allowRecipeSubmission']);
  assert.match(context.ticketId, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.deepEqual(context.areas.map((a) => a.id), ['ingest', 'notebooks', 'chat', 'recipes',
    'integrations', 'reports', 'settings', 'updates', 'performance', 'other']);
  assert.deepEqual(context.areas[0], { id: 'ingest', description: 'uploading, scanning, OCR, document processing, stuck Processing' });
  assert.deepEqual(context.severities[2], { id: 'question', description: 'not broken — needs an answer or guidance' });
  assert.deepEqual(context.limits, { summary: 120, detail: 4000, recipeBody: 2097152 });
  assert.equal(context.institutionId, null);
  assert.equal(context.allowRecipeSubmission, false);
  assert.deepEqual(await call('support.savedRecipe', { recipeKey: 'r', version: '1' }), { bundle: null });

  const synced = await openWorkspace(t, { institutionId: 'cu-1', configVersion: '7' });
  const c2 = await synced.call('support.ticketContext');
  assert.equal(c2.institutionId, 'cu-1');
  assert.equal(c2.configVersion, '7');
  assert.equal(c2.allowRecipeSubmission, true);
  const withdrawn = await openWorkspace(t, { institutionId: 'cu-1', deauthorizedAt: '2026-01-01T00:00:00.000Z' });
  assert.equal((await withdrawn.call('support.ticketContext')).allowRecipeSubmission, false);
});

test('support.submitTicket checks the draft before anything is sent', async (t) => {
  const { call } = await openWorkspace(t);
  requests.length = 0;
  const cases = [
    [{ area: 'Chat' }, "'Chat' is not a support area"],
    [{ area: ' chat' }, "' chat' is not a support area"],
    [{ severity: 'urgent' }, "'urgent' is not a severity"],
    [{ detail: '' }, 'A summary and a description are both required.'],
    [{ summary: ' \ufeff ' }, 'A summary and a description are both required.'],
    [{ summary: 'x'.repeat(121) }, 'The summary is too long — please shorten it to 120 characters.'],
    [{ summary: '😀'.repeat(61) }, 'The summary is too long — please shorten it to 120 characters.'],
    [{ summary: '\u0085' + 'x'.repeat(119) + '\u0085' }, 'The summary is too long — please shorten it to 120 characters.'],
    [{ detail: 'd'.repeat(4001) }, 'The description is too long — please shorten it to 4000 characters.'],
  ];
  for (const [extra, message] of cases) {
    await assert.rejects(call('support.submitTicket', ticket(extra)), { message }, JSON.stringify(extra).slice(0, 40));
  }
  assert.equal(requests.length, 0);
  await assert.rejects(call('support.submitTicket', { area: 'chat' }), /missing field `severity`/);
});

test('support.submitTicket posts the body and reads the answer', async (t) => {
  const { call } = await openWorkspace(t, { institutionId: 'cu-1' });
  requests.length = 0;
  next = { status: 200, body: '{"ref":"SUP-9","duplicate":true,"appended":"yes"}', headers: {} };
  const filing = await call('support.submitTicket', ticket({ summary: '😀'.repeat(60), detail: '  Details  ', ticketId: 'T-1', norvaApiKey: ' tok ' }));
  assert.deepEqual(filing, { reference: 'SUP-9', duplicate: true, appended: false });
  const [req] = requests;
  assert.equal(req.method, 'POST');
  assert.equal(req.url, '/ticket');
  assert.equal(req.headers['content-type'], 'application/json');
  assert.equal(req.headers['x-norva-token'], 'tok');
  assert.match(req.headers['user-agent'], /.+/);
  assert.equal(req.body, JSON.stringify({ ticketId: 'T-1', area: 'chat', severity: 'blocked',
    summary: '😀'.repeat(60), detail: 'Details', ...host, institutionId: 'cu-1', configVersion: null }));

  requests.length = 0;
  await call('support.submitTicket', ticket({ norvaApiKey: '   ' }));
  assert.equal(requests[0].headers['x-norva-token'], undefined);
  assert.match(JSON.parse(requests[0].body).ticketId, /^[0-9a-f-]{36}$/);

  const answers = [
    [200, '{"ref":12}', 'The support service answered but did not confirm the report.'],
    [200, 'not json', 'The support service answered but did not confirm the report.'],
    [401, '{}', 'The support service refused the report.'],
    [400, '{"error":"bad area"}', 'bad area'],
    [400, '{"error":""}', ''],
    [429, '{"error":"x"}', 'Too many reports were sent from here just now. Please wait a minute and try again.'],
    [503, '', 'Support is unavailable right now. Please try again in a few minutes.'],
    [302, '', "Couldn't reach support directly: something on this network redirected the request. Check the connection, then try again."],
  ];
  for (const [status, body, message] of answers) {
    next = { status, body, headers: status === 302 ? { location: 'http://127.0.0.1:1/elsewhere' } : {} };
    requests.length = 0;
    await assert.rejects(call('support.submitTicket', ticket()), { message }, `${status} ${body}`);
    assert.equal(requests.length, 1);
  }
  next = { status: 200, body: '{"ref":"SUP-1"}', headers: {} };
});

test('the support address must be https or this computer, and an unreachable one is named', async (t) => {
  const { call } = await openWorkspace(t);
  const saved = process.env.NORVA_SUPPORT_URL;
  t.after(() => { process.env.NORVA_SUPPORT_URL = saved; });
  process.env.NORVA_SUPPORT_URL = 'http://support.example.test';
  await assert.rejects(call('support.submitTicket', ticket({ norvaApiKey: 'tok' })),
    { message: 'Could not reach support: the support address must be https, or http on this computer' });
  process.env.NORVA_SUPPORT_URL = 'http://127.0.0.1:1';
  await assert.rejects(call('support.submitTicket', ticket()), { message: /^Could not reach support: error sending request to http:\/\/127.0.0.1:1\/ticket/ });
});

test('support recipes: inspect, saved bundles and submissions', async (t) => {
  const none = await openWorkspace(t);
  const inspected = await none.call('support.inspectRecipe', { bundle: 'not a bundle' });
  assert.deepEqual(Object.keys(inspected), ['ok', 'problem', 'name', 'recipeKey', 'version', 'institutionId', 'productKey', 'sha256']);
  assert.equal(inspected.ok, false);
  requests.length = 0;
  await assert.rejects(none.call('support.submitRecipe', { summary: 's', detail: '', bundle: 'not a bundle', ...host }),
    { message: inspected.problem });
  const withdrawn = await openWorkspace(t, { institutionId: 'cu-1', deauthorizedAt: 'x' });
  await assert.rejects(withdrawn.call('support.submitRecipe', { summary: '', detail: '', bundle: '', ...host }),
    { message: "This workstation's access has been withdrawn, so it can't submit recipes." });
  // A withdrawn workstation still files tickets.
  assert.equal((await withdrawn.call('support.submitTicket', ticket())).reference, 'SUP-1');
  assert.equal(requests.filter((r) => r.url === '/recipe').length, 0);
});

// A sealed recipe export: the seal is the SHA-256 of the bundle written with sorted keys.
function sorted(value) {
  if (Array.isArray(value)) return value.map(sorted);
  if (value && typeof value === 'object') {
    return Object.fromEntries(Object.keys(value).sort().map((k) => [k, sorted(value[k])]));
  }
  return value;
}
function sealedExport(extra = {}) {
  const bundle = { name: 'Income check', recipeKey: 'income', version: '1.0.0', institutionId: 'cu-1',
    productKey: 'auto_loan', mode: 'declarative', steps: [], specs: { 'rules.v1': {} }, ...extra };
  const sha256 = createHash('sha256').update(JSON.stringify(sorted(bundle))).digest('hex');
  return JSON.stringify({ ...bundle, sha256 });
}

test('support.submitRecipe files a checked export', async (t) => {
  const { call, catalog } = await openWorkspace(t, { institutionId: 'cu-1', configVersion: '7' });
  const bundle = sealedExport();
  const check = await call('support.inspectRecipe', { bundle });
  assert.equal(check.ok, true, JSON.stringify(check));
  assert.equal(check.institutionId, 'cu-1');

  requests.length = 0;
  next = { status: 200, body: '{"ref":"REC-1","appended":true}', headers: {} };
  const filing = await call('support.submitRecipe', { summary: ' New rule ', detail: ' \ufeff ', bundle: `\n${bundle}\n`,
    ticketId: 'T-9', norvaApiKey: 'tok', ...host });
  assert.deepEqual(filing, { reference: 'REC-1', duplicate: false, appended: true });
  assert.equal(requests[0].url, '/recipe');
  assert.equal(requests[0].body, JSON.stringify({ ticketId: 'T-9', summary: 'New rule', bundle, ...host,
    institutionId: 'cu-1', configVersion: '7' }));
  // No detail is an empty one.
  requests.length = 0;
  next = { status: 200, body: '{"ref":"REC-2"}', headers: {} };
  assert.equal((await call('support.submitRecipe', { summary: 'No note', bundle, norvaApiKey: 'tok', ...host })).reference, 'REC-2');
  const { ticketId, ...sent } = JSON.parse(requests[0].body);
  assert.ok(ticketId);
  assert.deepEqual(sent, { summary: 'No note', bundle, ...host, institutionId: 'cu-1', configVersion: '7' });

  const refusals = [
    [{ summary: ' ' }, 'A summary of what changed is required.'],
    [{ detail: 'n'.repeat(4001) }, 'The note is too long — please shorten it to 4000 characters.'],
  ];
  for (const [extra, message] of refusals) {
    await assert.rejects(call('support.submitRecipe', { summary: 's', detail: '', bundle, ...host, ...extra }), { message });
  }
  const big = sealedExport({ notes: 'x'.repeat(2 * 1024 * 1024) });
  const size = Math.floor((JSON.stringify({ ticketId: 'T', summary: 's', bundle: big, ...host, institutionId: 'cu-1', configVersion: '7' }).length) / 1024);
  await assert.rejects(call('support.submitRecipe', { summary: 's', detail: '', bundle: big, ticketId: 'T', ...host }),
    { message: `This recipe is too large to submit (${size} KB; the limit is 2048 KB).` });

  next = { status: 401, body: '{"error":"no"}', headers: {} };
  await assert.rejects(call('support.submitRecipe', { summary: 's', detail: '', bundle, ...host }),
    { message: "This workstation isn't connected to Norva HQ, or its access was withdrawn, so it can't submit recipes. Reconnect it in Settings, then try again." });
  next = { status: 200, body: '{"ref":"SUP-1"}', headers: {} };

  catalog(`INSERT INTO recipes (recipe_id, institution_id, product_key, recipe_key, version, bundle_json, updated_at) VALUES
    ('r1', 'cu-0', 'auto_loan', 'income', '1.0.0', '{"from":"other"}', 'x'),
    ('r2', 'cu-1', 'auto_loan', 'income', '1.0.0', '{"from":"auto"}', 'x'),
    ('r3', 'cu-1', 'boat_loan', 'income', '1.0.0', '{"from":"boat"}', 'x')`);
  assert.deepEqual(await call('support.savedRecipe', { recipeKey: 'income', version: '1.0.0' }), { bundle: '{"from":"auto"}' });
  assert.deepEqual(await call('support.savedRecipe', { recipeKey: 'income', version: '1.0.0', productKey: 'boat_loan' }), { bundle: '{"from":"boat"}' });
  assert.deepEqual(await call('support.savedRecipe', { recipeKey: 'income', version: '2.0.0' }), { bundle: null });

  // A kit opened without its catalog has no saved recipe: null, as for an unsynced workstation.
  const bare = await openWorkspace(t, { institutionId: 'cu-1' }, { disableCatalog: true });
  assert.deepEqual(await bare.call('support.savedRecipe', { recipeKey: 'income', version: '1.0.0' }), { bundle: null });
});
