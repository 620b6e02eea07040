// The loan-origination connectors through callJson on a real workspace, against fakes of
// LoansPQ and Sync1 (node http on 127.0.0.1; Sync1's web app over https with a test authority
// that NORVA_EXTRA_CA_FILE names). Their secrets and addresses come from their environment
// variables; the authority is made and named before the first connector call, since the process
// reads NORVA_EXTRA_CA_FILE once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { createServer as createHttpsServer } from 'node:https';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { addon } from './addon.mjs';
import { openNotebook } from './notebook_fixture.mjs';
import { useTestAuthority } from './test_authority.mjs';
import { recipeWorkspace, sealed } from './recipe_tools_chat_fixture.mjs';

// A test authority and a certificate for 127.0.0.1 that it signs.
const pkiDir = useTestAuthority('norva-loan-pki-', 'Norva loan test authority');

async function openWorkspace(t) {
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-loan-connectors-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const kit = await new addon.NorvaNodeBridge().openNorvaKit({
    configDir: path.join(dir, 'config'), notebooksDir: path.join(dir, 'notebooks'),
    keychainService: `norva-test-${process.pid}-none` });
  // The reply's own text, so numbers and member order are checked as written.
  return (method, params = {}) => kit.callJson(method, JSON.stringify(params));
}

// A LoansPQ that knows the password "secret", one loan 20417 and nothing else.
async function fakeLoansPq(t) {
  const requests = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      requests.push({ url: req.url, type: req.headers['content-type'], body });
      res.setHeader('Content-Type', 'text/xml');
      if (!body.includes('api_password="secret"')) {
        res.end('<OUTPUT><ERROR type="AUTH">Invalid login</ERROR></OUTPUT>');
      } else if (req.url === '/Services/SearchLoans/SearchLoans.aspx') {
        const rows = body.includes('borrower_lname="SMITH"')
          ? '<LOAN loan_id="L-1" loan_num="20417" borrower_fname="JANE" borrower_lname="SMITH" borrower_ssn4="6789"/>'
          : '';
        res.end(`<OUTPUT><LOANS>${rows}</LOANS></OUTPUT>`);
      } else if (req.url === '/Services/GetLoans/GetLoans.aspx') {
        res.end(body.includes('loan_id="L-1"')
          ? '<OUTPUT><LOAN_DATA loan_number="20417" loan_id="L-1"><LOAN_INFO amount_requested="25000" loan_term="60"/>' +
            '<TASKS><TASK category="STIP" description="Proof of income" completed="false"/></TASKS></LOAN_DATA></OUTPUT>'
          : '<OUTPUT/>');
      } else {
        res.statusCode = 404;
        res.end();
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => server.close(resolve)));
  return { url: `http://127.0.0.1:${server.address().port}`, requests };
}

test('meridianlink: the connection test, a search and a loan through callJson', async (t) => {
  const fake = await fakeLoansPq(t);
  process.env.LOANSPQ_API_USER_ID = 'api';
  process.env.LOANSPQ_API_PASSWORD = 'secret';
  process.env.LOANSPQ_BASE_URL = `${fake.url}/`;
  const call = await openWorkspace(t);

  assert.equal((await call('connectedSystems.test', { provider: 'meridianlink' })),
    `{"baseUrl":"${fake.url}/","loans":0,"ok":true}`);
  assert.equal(fake.requests[0].url, '/Services/SearchLoans/SearchLoans.aspx');
  assert.equal(fake.requests[0].type, 'text/xml');
  assert.equal(fake.requests[0].body,
    '<REQUEST><LOGIN api_user_id="api" api_password="secret"/><SEARCH_QUERY loan_number="0"/></REQUEST>');

  assert.equal((await call('connectedSystems.call',
    { provider: 'meridianlink', operation: 'search_loans', params: { borrower_last_name: ' SMITH ' } })),
  '[{"borrowerName":"JANE SMITH","borrowerSsn4":"6789","loanId":"L-1","loanNum":"20417"}]');
  assert.equal((await call('connectedSystems.call',
    { provider: 'meridianlink', operation: 'get_loan', params: { loan_id: 'L-1' } })),
  '{"amountRequested":25000.0,"loanId":"L-1","loanNumber":"20417","loanTermMonths":60,' +
    '"tasks":[{"category":"STIP","completed":false,"description":"Proof of income"}]}');
  assert.equal((await call('connectedSystems.call',
    { provider: 'meridianlink', operation: 'get_loan', params: { loan_number: 5 } })), 'null');

  process.env.LOANSPQ_API_PASSWORD = 'wrong';
  assert.equal((await call('connectedSystems.test', { provider: 'meridianlink' })),
    '{"error":"AUTH: Invalid login","ok":false}');
  delete process.env.LOANSPQ_API_PASSWORD;
  const sent = fake.requests.length;
  assert.equal((await call('connectedSystems.test', { provider: 'meridianlink' })),
    '{"error":"MeridianLink credentials are not configured (loanspq_api_user_id / loanspq_api_password). ' +
    'Provision them in the app\'s Connected systems settings.","ok":false}');
  assert.equal(fake.requests.length, sent);
});

// A Sync1 that signs in "ann" with the password "pw" and knows no application.
async function fakeSync1(t) {
  const requests = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      requests.push({ method: req.method, url: req.url, body, auth: req.headers.authorization });
      res.setHeader('Content-Type', 'application/json');
      if (req.url === '/api/login') {
        const login = JSON.parse(body);
        if (login.password !== 'pw') {
          res.statusCode = 401;
          res.end('{"title":"Invalid credentials"}');
        } else {
          res.end('{"access_token":"tok","expires_in":3600}');
        }
      } else if (req.headers.authorization !== 'Bearer tok') {
        res.statusCode = 401;
        res.end();
      } else if (req.url === '/api/branches') {
        res.end('[{"id":1},{"id":2}]');
      } else if (req.url === '/api/applications/search') {
        res.end(JSON.stringify({ echo: JSON.parse(body) }));
      } else if (req.method === 'POST' && req.url === '/api/applications') {
        res.statusCode = 201;
        res.end('{"id":501}');
      } else {
        res.statusCode = 404;
        res.end();
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => server.close(resolve)));
  return { url: `http://127.0.0.1:${server.address().port}`, requests };
}

test('sync1: the connection test, a read, and a change behind its grant through callJson', async (t) => {
  const fake = await fakeSync1(t);
  process.env.SYNC1_BASE_URL = `${fake.url}/`;
  process.env.SYNC1_USERNAME = 'ann';
  process.env.SYNC1_PASSWORD = 'pw';
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-sync1-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const configDir = path.join(dir, 'config');
  const kit = await new addon.NorvaNodeBridge().openNorvaKit({
    configDir, notebooksDir: path.join(dir, 'notebooks'), keychainService: `norva-test-${process.pid}-none` });
  const call = (method, params = {}) => kit.callJson(method, JSON.stringify(params));

  assert.equal(await call('connectedSystems.test', { provider: 'sync1' }),
    `{"baseUrl":"${fake.url}","branches":2,"ok":true}`);
  assert.equal(await call('connectedSystems.call',
    { provider: 'sync1', operation: 'get_application', params: { application_id: 404 } }), 'null');
  assert.equal(fake.requests.filter((r) => r.url === '/api/login').length, 1);
  const search = JSON.parse(await call('connectedSystems.call',
    { provider: 'sync1', operation: 'search_applications', params: { member_number: '12345', take: 5 } }));
  assert.deepEqual(search.echo.filter,
    { filters: [{ field: 'applicantMemberNumber', operator: 'Equal', value: '12345' }], logic: 'and' });
  assert.equal(search.echo.take, 5);
  await assert.rejects(call('connectedSystems.call',
    { provider: 'sync1', operation: 'download_file', params: { application_id: 1, file_id: 2 } }),
  { message: 'connect(download_file): needs a recipe run in a notebook to bring the file into.' });

  await assert.rejects(call('connectedSystems.call',
    { provider: 'sync1', operation: 'create_application', params: { application: { a: 1 } } }),
  { message: 'connect: mutating operation `sync1`/`create_application` is disabled: this install\'s ' +
    'Norva token does not grant `mutate-sync1`.' });
  assert.equal(fake.requests.filter((r) => r.method === 'POST' && r.url === '/api/applications').length, 0);
  const run = spawnSync('sqlite3', [path.join(configDir, 'state.norvadb'),
    'INSERT OR REPLACE INTO runtime_state (key, value, updated_at) VALUES ' +
    `('recipeGrants', '["mutate-sync1"]', '2024-01-01T00:00:00.000Z')`], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  assert.equal(await call('connectedSystems.call',
    { provider: 'sync1', operation: 'create_application', params: { application: { a: 1 } } }), '{"id":501}');
  const posted = fake.requests.filter((r) => r.method === 'POST' && r.url === '/api/applications');
  assert.deepEqual(posted.map((r) => r.body), ['{"a":1}']);

  process.env.SYNC1_USERNAME = 'bob';
  process.env.SYNC1_PASSWORD = 'wrong';
  assert.equal(await call('connectedSystems.test', { provider: 'sync1' }),
    '{"error":"Sync1 sign-in failed before the request was sent: Sync1 login failed: HTTP 401 — ' +
    'Invalid credentials","ok":false}');
});

// A refused sign-in says why, as the connection test and as test_connection: the status and what
// Sync1 said (its problem details, or its words), or what the answer lacked.
test('sync1: a refused sign-in names its status and cause', async (t) => {
  const refusals = {
    locked: [403, '{"title":"Forbidden","detail":"User ann is locked","errors":{"user":["locked","3 tries"]}}'],
    wrong: [401, '{"title":"Invalid credentials"}'],
    down: [500, 'upstream database unavailable\n'],
    tokenless: [200, '{"expires_in":3600}'],
  };
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      const [status, answer] = refusals[JSON.parse(body).username] ?? [404, ''];
      res.writeHead(status, { 'content-type': 'application/json' });
      res.end(answer);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => server.close(resolve)));
  process.env.SYNC1_BASE_URL = `http://127.0.0.1:${server.address().port}`;
  process.env.SYNC1_PASSWORD = 'pw-0417';
  const call = await openWorkspace(t);
  const failed = 'Sync1 sign-in failed before the request was sent: ';
  const expected = {
    locked: `${failed}Sync1 login failed: HTTP 403 — Forbidden | User ann is locked | user: locked; 3 tries`,
    wrong: `${failed}Sync1 login failed: HTTP 401 — Invalid credentials`,
    down: `${failed}Sync1 login failed: HTTP 500 — upstream database unavailable`,
    tokenless: `${failed}Sync1 login response had no access_token`,
  };
  for (const [user, text] of Object.entries(expected)) {
    process.env.SYNC1_USERNAME = user;
    assert.equal(await call('connectedSystems.test', { provider: 'sync1' }), JSON.stringify({ error: text, ok: false }));
    await assert.rejects(call('connectedSystems.call', { provider: 'sync1', operation: 'test_connection', params: {} }),
      { message: text });
  }
});

// A call by the host has no run, so no artifact of one: an `artifact` argument is not found
// (the notebook of an empty run id is not looked up). Each refusal comes before any request.
test('attaching a run artifact from a call without a run: not found in this run', async (t) => {
  Object.assign(process.env, {
    SYNC1_BASE_URL: 'http://127.0.0.1:9', SYNC1_USERNAME: 'ann', SYNC1_PASSWORD: 'pw',
    LOANSPQ_BASE_URL: 'http://127.0.0.1:9', LOANSPQ_API_USER_ID: 'api', LOANSPQ_API_PASSWORD: 'secret',
    MEMBERCLOSE_BASE_URL: 'http://127.0.0.1:9', MEMBERCLOSE_CLIENT_ID: 'id', MEMBERCLOSE_CLIENT_SECRET: 'secret',
  });
  t.after(() => { for (const name of ['MEMBERCLOSE_BASE_URL', 'MEMBERCLOSE_CLIENT_ID', 'MEMBERCLOSE_CLIENT_SECRET']) delete process.env[name]; });
  const call = await openWorkspace(t);
  const cases = [
    ['sync1', 'attach_document', { application_id: 42, file_name: 'a.pdf', artifact: 'art-1' },
      'connect(attach_document): artifact `art-1` not found in this run.'],
    ['meridianlink', 'attach_document', { loan_number: '1', artifact: 'art-1' },
      'connect(attach_document): artifact `art-1` not found in this run.'],
    ['memberclose', 'upload_documents', { order_id: 5, files: [{ filename: 'a.pdf', artifact: 'art-1' }] },
      'upload_documents: artifact `art-1` not found in this run.'],
  ];
  for (const [provider, operation, params, message] of cases) {
    await assert.rejects(call('connectedSystems.call', { provider, operation, params }), { message });
  }
});

// A PDF of one blank page, with its cross-reference table.
function onePagePdf() {
  const objects = ['<< /Type /Catalog /Pages 2 0 R >>', '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>'];
  let out = '%PDF-1.4\n';
  const offsets = objects.map((body, i) => {
    const at = out.length;
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
    return at;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const at of offsets) out += `${String(at).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return Buffer.from(out, 'latin1');
}

// Sync1's web app over https: file 7 of application 12345 is `pdf`; every request is kept in
// `requests`. Points SYNC1_BASE_URL at `api` and SYNC1_WEB_URL at the web app.
async function fakeSync1Web(t, api, pdf) {
  const requests = [];
  const web = createHttpsServer({ key: readFileSync(path.join(pkiDir, 'key.pem')), cert: readFileSync(path.join(pkiDir, 'cert.pem')) },
    (req, res) => {
      requests.push({ url: req.url, auth: req.headers.authorization });
      if (req.headers.authorization !== 'Bearer tok') {
        res.statusCode = 401;
        res.end();
      } else if (req.url === '/api/applications/12345/files/7?includeDeleted=false') {
        res.setHeader('Content-Type', 'application/pdf');
        res.end(pdf);
      } else {
        res.statusCode = 404;
        res.end();
      }
    });
  await new Promise((resolve) => web.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => web.close(resolve)));
  process.env.SYNC1_BASE_URL = api.url;
  process.env.SYNC1_WEB_URL = `https://127.0.0.1:${web.address().port}/`;
  process.env.SYNC1_USERNAME = 'ann';
  process.env.SYNC1_PASSWORD = 'pw';
  t.after(() => { delete process.env.SYNC1_WEB_URL; });
  return requests;
}

test('sync1: a recipe run downloads a file from the web app over https into its notebook', async (t) => {
  const api = await fakeSync1(t);
  const pdf = onePagePdf();
  const webRequests = await fakeSync1Web(t, api, pdf);

  const { kit, call, notebookId, rows } = await openNotebook(t, 'norva-sync1-download-');
  await call('catalog.publishRecipe', {
    bundleJson: JSON.stringify({
      name: 'fetch', mode: 'starlark',
      script: 'norva.connectors.sync1.download_file({"application_id": 12345, "file_id": "7", ' +
        '"file_name": "Pay stub.pdf"})\n',
    }),
    institutionId: '*ALL', productKey: '*ALL', recipeKey: 'fetch',
  });
  const reply = JSON.parse(await kit.callStreamJson('runs.executeRecipe',
    JSON.stringify({ runId: 'run-d', notebookId, recipeKey: 'fetch' }), () => {}));
  assert.equal(reply.result?.documentIds?.length, 1, JSON.stringify(reply));
  // The document's page PDF is stored under the document's id with a suffix.
  assert.deepEqual(rows("SELECT count(*) AS n FROM artifacts WHERE type = 'staged-pdf' AND " +
    `id LIKE '${reply.result.documentIds[0]}%'`), [{ n: 1 }]);
  assert.deepEqual(Object.keys(reply.result), ['applicationId', 'documentIds', 'file', 'fileName',
    'mimeType', 'sha256', 'sizeBytes', 'sync1FileId']);
  assert.equal(reply.result.fileName, 'Pay stub.pdf');
  assert.equal(reply.result.mimeType, 'application/pdf');
  assert.equal(reply.result.sizeBytes, pdf.length);
  assert.equal(reply.result.sha256, createHash('sha256').update(pdf).digest('hex'));
  assert.deepEqual(webRequests.map((r) => r.url), ['/api/applications/12345/files/7?includeDeleted=false']);
  assert.deepEqual(rows(`SELECT ref_value FROM artifact_refs WHERE artifact_id = '${reply.result.file}' ` +
    "AND ref_key = 'source_ref'"), [{ ref_value: 'sync1:application=12345/file=7' }]);
});

test('sync1: a chat\'s test run of a recipe downloads into the chat\'s own notebook, not its source notebook',
  async (t) => {
    const api = await fakeSync1(t);
    await fakeSync1Web(t, api, onePagePdf());
    const w = await recipeWorkspace(t, 'norva-sync1-chat-download-');
    const source = await w.call('notebooks.create', { name: 'Loan 7' });
    await w.run('starlark-recipe-authoring', 'select_source_notebook', { notebookId: source.id });
    await w.saveArtifact('recipe-bundle', 'application/json', JSON.stringify(sealed({ mode: 'starlark',
      script: 'norva.connectors.sync1.download_file({"application_id": 12345, "file_id": 7, "file_name": "Pay stub.pdf"})\n' })));
    const text = await w.run('starlark-recipe-authoring', 'run_starlark_bundle', {});
    assert.match(text, /^Ran the Starlark recipe against "Loan 7"\.\n {2}\u2022 result: \{"applicationId":"12345",/);
    const staged = async (notebookId) => (await w.call('stagedFiles.list', { notebookId })).map((f) => f.fileName);
    assert.deepEqual(await staged(w.sessionId), ['Pay stub.pdf']);
    assert.deepEqual(await staged(source.id), []);
  });
