// The closing, core-banking and mail connectors through callJson on a real workspace, against
// node http fakes on 127.0.0.1; their settings come from the environment variables.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import http from 'node:http';
import { spawnSync } from 'node:child_process';
import { addon } from './addon.mjs';
import { withEnv } from './notebook_fixture.mjs';

async function openWorkspace(t) {
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-closing-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const configDir = path.join(dir, 'config');
  const kit = await new addon.NorvaNodeBridge().openNorvaKit({
    configDir, notebooksDir: path.join(dir, 'notebooks'), keychainService: `norva-test-${process.pid}-none` });
  const call = async (method, params = {}) => JSON.parse(await kit.callJson(method, JSON.stringify(params)));
  const grant = (grants) => {
    const run = spawnSync('sqlite3', [path.join(configDir, 'state.norvadb'),
      `INSERT OR REPLACE INTO runtime_state (key, value, updated_at) VALUES ('recipeGrants', '${JSON.stringify(grants)}', '2024-01-01T00:00:00.000Z')`],
    { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
  };
  return { call, grant };
}

// A fake service: `handle(req, body, res)` answers; every request is recorded.
async function fakeServer(t, handle) {
  const seen = [];
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks).toString('utf8');
      seen.push({ method: req.method, url: req.url, headers: req.headers, body });
      handle(req, body, res);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => server.close(resolve)));
  return { seen, url: `http://127.0.0.1:${server.address().port}` };
}

const mutateRefusal = (id, op) => `connect: mutating operation \`${id}\`/\`${op}\` is disabled: ` +
  `this install's Norva token does not grant \`mutate-${id}\`.`;

const json = (res, status, value) => {
  res.writeHead(status, { 'Content-Type': 'application/json' });
  res.end(typeof value === 'string' ? value : JSON.stringify(value));
};

test('memberclose: one sign-in for two calls, a write posted once, and a dropped write left open', async (t) => {
  let dropOrders = false;
  const fake = await fakeServer(t, (req, body, res) => {
    if (req.url === '/api/auth/token') return json(res, 200, { access_token: 'tok', expires_in: 3600, abilities: ['orders:write', 7], sandbox: true });
    if (req.method === 'POST' && req.url === '/api/orders') {
      if (dropOrders) return req.socket.destroy();
      return json(res, 201, { data: { id: 31, status: 'new' } });
    }
    if (req.url.startsWith('/api/orders?')) return json(res, 200, { data: [{ id: 31 }], meta: { page: 1 } });
    json(res, 404, { message: 'no route' });
  });
  // A second kit in this process may have signed in to another fake: the secret is this test's.
  withEnv(t, { MEMBERCLOSE_BASE_URL: `${fake.url}/api/`, MEMBERCLOSE_CLIENT_ID: 'node-client',
    MEMBERCLOSE_CLIENT_SECRET: `secret-${process.pid}` });
  const { call } = await openWorkspace(t);
  const mc = (operation, params = {}) => call('connectedSystems.call', { provider: 'memberclose', operation, params });

  for (let i = 0; i < 2; i++) {
    assert.equal(JSON.stringify(await mc('session_info')), '{"abilities":["orders:write"],"sandbox":true}');
  }
  assert.equal(fake.seen.length, 1);
  assert.equal(fake.seen[0].body, `{"client_id":"node-client","client_secret":"secret-${process.pid}"}`);

  const order = { product_id: '12', system_id: 'LN-7', status: 'new', properties: { borrower: 'Ana' } };
  assert.equal(JSON.stringify(await mc('create_order', order)), '{"id":31,"sandbox":true,"status":"new"}');
  const posts = () => fake.seen.filter((r) => r.method === 'POST' && r.url === '/api/orders');
  assert.equal(posts().length, 1);
  assert.equal(posts()[0].body, '{"product_id":12,"properties":{"borrower":"Ana"},"status":"new","system_id":"LN-7"}');
  assert.equal(posts()[0].headers.authorization, 'Bearer tok');

  dropOrders = true;
  await assert.rejects(mc('create_order', order),
    { message: 'the connection to MemberClose dropped, so it is not known whether it went through' });
  assert.equal(posts().length, 2);

  assert.equal(JSON.stringify(await mc('list_orders', { system_id: 'LN 7/a', limit: 500 })),
    '{"data":[{"id":31}],"meta":{"page":1}}');
  assert.equal(fake.seen.at(-1).url, '/api/orders?system_id=LN%207%2Fa&limit=100');
  assert.equal(fake.seen.filter((r) => r.url === '/api/auth/token').length, 1);
});

test('cuanswers: a member with masked numbers and the enrolment flag, and the connection test', async (t) => {
  const fake = await fakeServer(t, (req, body, res) => {
    if (req.url === '/v3/trustedsource/tokens') return json(res, 200, { SessionToken: 'st', UserToken: 'ut' });
    if (req.url === '/v3/members') return json(res, 200, { Name: 'Ann', SSN: '123-45-6789', Cards: [{ CardNumber: 4111111111111111 }] });
    if (req.url === '/v3/members/username') return json(res, 200, { Username: 'ann' });
    if (req.url === '/v3/trustedsource/membersearch') return json(res, 200, { MemberInfos: [] });
    json(res, 404, {});
  });
  withEnv(t, { CUANSWERS_BASE_URL: `${fake.url}/v3/`, CUANSWERS_APP_KEY: `app-${process.pid}`, CUANSWERS_CREDIT_UNION_ID: '024' });
  const { call } = await openWorkspace(t);
  assert.equal(JSON.stringify(await call('connectedSystems.call',
    { provider: 'cuanswers', operation: 'get_member', params: { account_base: '1234' } })),
  '{"AccountBase":1234,"Cards":[{"CardNumber":"••••1111"}],"Name":"Ann","SSN":"***-**-6789","online_banking_enrolled":true}');
  const member = fake.seen.find((r) => r.url === '/v3/members');
  assert.equal(member.headers['cu*answers-token'], 'st');
  assert.equal(member.headers['cu*answers-cuid'], '024');
  assert.equal(fake.seen.find((r) => r.url === '/v3/trustedsource/tokens').body, '{"AccountBase":1234}');

  assert.equal(JSON.stringify(await call('connectedSystems.test', { provider: 'cuanswers' })),
    `{"baseUrl":"${fake.url}/v3","creditUnion":"024","ok":true}`);
  process.env.CUANSWERS_CREDIT_UNION_ID = '0-2';
  assert.equal(JSON.stringify(await call('connectedSystems.test', { provider: 'cuanswers' })),
    '{"error":"CU*Answers credit union ID must be at least 3 letters or digits, like 024 (got 0-2).","ok":false}');
});

test('fineract: a client found by external id, and a client made only with the grant, once', async (t) => {
  const fake = await fakeServer(t, (req, body, res) => {
    if (req.method === 'GET' && req.url.startsWith('/api/v1/clients?')) return json(res, 200, { totalFilteredRecords: 1, pageItems: [{ id: 5 }] });
    if (req.method === 'POST' && req.url === '/api/v1/clients') return json(res, 200, { clientId: 6, resourceId: 6 });
    json(res, 404, {});
  });
  withEnv(t, { FINERACT_BASE_URL: `${fake.url}/api/v1`, FINERACT_USERNAME: 'mifos', FINERACT_PASSWORD: 'password' });
  const { call, grant } = await openWorkspace(t);
  const fineract = (operation, params) => call('connectedSystems.call', { provider: 'fineract', operation, params });
  assert.equal(JSON.stringify(await fineract('find_clients', { external_id: 'LN 7' })),
    '{"pageItems":[{"id":5}],"totalFilteredRecords":1}');
  assert.equal(fake.seen[0].url, '/api/v1/clients?externalId=LN%207');
  assert.equal(fake.seen[0].headers.authorization, 'Basic bWlmb3M6cGFzc3dvcmQ=');
  assert.equal(fake.seen[0].headers['fineract-platform-tenantid'], 'default');

  const client = { client: { firstname: 'Ann', externalId: 'LN 7' } };
  await assert.rejects(fineract('create_client', client), { message: mutateRefusal('fineract', 'create_client') });
  assert.equal(fake.seen.length, 1);
  grant(['mutate-fineract']);
  assert.equal(JSON.stringify(await fineract('create_client', client)), '{"clientId":6,"resourceId":6}');
  assert.equal(fake.seen.length, 2);
  assert.equal(fake.seen[1].body, '{"externalId":"LN 7","firstname":"Ann"}');
});

test('the mail connectors: sending needs the grant, and a test without a sending domain', async (t) => {
  const { call } = await openWorkspace(t);
  await assert.rejects(call('connectedSystems.call', { provider: 'postmark', operation: 'send', params: {} }),
    { message: 'connect: sending through `postmark` is disabled: this install\'s Norva token does not grant `mutate-postmark`.' });
  assert.equal(JSON.stringify(await call('connectedSystems.test', { provider: 'sendgrid' })),
    '{"error":"SendGrid (Twilio) is not set up: `sendgrid_sending_domain` is missing in Connected Systems.","ok":false}');
});
