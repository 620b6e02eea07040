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

function withEnv(t, vars) {
  const saved = Object.fromEntries(Object.keys(vars).map((name) => [name, process.env[name]]));
  Object.assign(process.env, vars);
  t.after(() => {
    for (const [name, value] of Object.entries(saved)) {
      if (value === undefined) delete process.env[name];
      else process.env[name] = value;
    }
  });
}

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
