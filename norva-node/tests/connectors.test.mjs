// The connectors through callJson: connectedSystems.test and connectedSystems.call on a real
// workspace (as the host, with the installation's "mutate-" grants from recipeGrants), and the
// connect tool of a recipe reaching the registered connectors' checks. The inbox test against a
// real Secret Service, with a stored key, is in secret_service_cases.mjs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import http from 'node:http';
import { addon } from './addon.mjs';
import { openNotebook } from './notebook_fixture.mjs';

async function openWorkspace(t) {
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-connectors-'));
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
  return { kit, call, grant };
}

const mutateRefusal = (id, op) => `connect: mutating operation \`${id}\`/\`${op}\` is disabled: ` +
  `this install's Norva token does not grant \`mutate-${id}\`.`;

test('connectedSystems.test: the first connector with a reading test_connection, as the host', async (t) => {
  const { call } = await openWorkspace(t);
  for (const provider of ['nope', 'Norva-inbox', 'norva-inbox ']) {
    await assert.rejects(call('connectedSystems.test', { provider }),
      { message: `${provider} has no connection test`, code: 'GenericFailure' });
  }
  await assert.rejects(call('connectedSystems.test', {}), { message: 'missing field `provider` at line 1 column 2' });
  // A host-only connector runs for the host: nothing stored, so the key is not set.
  assert.equal(JSON.stringify(await call('connectedSystems.test', { provider: 'norva-inbox' })),
    '{"error":"not set: norva_inbox_key","ok":false}');
  assert.equal(JSON.stringify(await call('connectedSystems.test', { provider: 'oidc-signin' })),
    '{"error":"`oidc_signin_issuer` is not set","ok":false}');
  // A failing test is answered with the failure object.
  assert.equal(JSON.stringify(await call('connectedSystems.test', { provider: 'sync1' })),
    '{"error":"Sync1 sign-in failed before the request was sent: Sync1 credentials are not configured. ' +
    'Set a user login (sync1_username / sync1_password) in the app\'s Connected systems settings.","ok":false}');
});

test('connectedSystems.call: the gate with the installation grants, and the forms of CallParams', async (t) => {
  const { call, grant } = await openWorkspace(t);
  const inbox = '{"error":"not set: norva_inbox_key","ok":false}';
  assert.equal(JSON.stringify(await call('connectedSystems.call', { provider: 'norva-inbox', operation: 'test_connection' })), inbox);
  assert.equal(JSON.stringify(await call('connectedSystems.call',
    { provider: 'norva-inbox', operation: 'test_connection', params: null })), inbox);
  assert.equal(JSON.stringify(await call('connectedSystems.call', ['norva-inbox', 'test_connection', {}])), inbox);
  await assert.rejects(call('connectedSystems.call', ['norva-inbox', 'test_connection']),
    { message: 'invalid length 2, expected struct CallParams with 3 elements at line 1 column 33' });

  const refusals = [
    [{ provider: 'nope', operation: 'list' }, 'connect: unsupported provider `nope`'],
    [{ provider: 'cloudflare', operation: 'purge' }, 'connect: `cloudflare` has no operation `purge`'],
    [{ provider: 'cloudflare', operation: 'ensure_route', params: { host: 'a.example.org' } },
      mutateRefusal('cloudflare', 'ensure_route')],
    [{ provider: 'postmark', operation: 'send' },
      'connect: sending through `postmark` is disabled: this install\'s Norva token does not grant `mutate-postmark`.'],
  ];
  for (const [params, message] of refusals) {
    await assert.rejects(call('connectedSystems.call', params), { message, code: 'GenericFailure' });
  }
  // "mutate-" alone and the bare id grant nothing; "mutate-{id}" lets the call reach the body.
  grant(['mutate-', 'cloudflare', 'payments']);
  await assert.rejects(call('connectedSystems.call', { provider: 'cloudflare', operation: 'ensure_route' }),
    { message: mutateRefusal('cloudflare', 'ensure_route') });
  grant(['mutate-cloudflare', 'mutate-postmark']);
  await assert.rejects(call('connectedSystems.call', { provider: 'cloudflare', operation: 'ensure_route' }),
    { message: 'Cloudflare is not set up: `cloudflare_host_suffix` is missing in Connected Systems.' });
  await assert.rejects(call('connectedSystems.call', { provider: 'postmark', operation: 'send' }),
    { message: 'Postmark is not set up: `postmark_sending_domain` is missing in Connected Systems.' });
  await assert.rejects(call('connectedSystems.call', { provider: 'sync1', operation: 'update_application' }),
    { message: mutateRefusal('sync1', 'update_application') });
});

test('podman: test_connection without a name prefix, and wait_live probing a local server', async (t) => {
  const { call } = await openWorkspace(t);
  const missing = '{"error":"Podman is not set up: `podman_name_prefix` is missing in Connected Systems.","ok":false}';
  assert.equal(JSON.stringify(await call('connectedSystems.test', { provider: 'podman' })), missing);
  await assert.rejects(call('connectedSystems.call', { provider: 'podman', operation: 'list' }),
    { message: 'Podman is not set up: `podman_name_prefix` is missing in Connected Systems.' });

  const seen = [];
  const server = http.createServer((req, res) => {
    seen.push(`${req.method} ${req.url}`);
    res.writeHead(200, { 'content-type': 'text/plain' });
    res.end(seen.length === 1 ? 'Degraded' : 'Healthy');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => server.close());
  const port = server.address().port;
  assert.equal(JSON.stringify(await call('connectedSystems.call',
    { provider: 'podman', operation: 'wait_live', params: { port, timeoutSecs: 30 } })),
  `{"live":true,"port":${port}}`);
  assert.deepEqual(seen, ['GET /health/live', 'GET /health/live']);
  await assert.rejects(call('connectedSystems.call',
    { provider: 'podman', operation: 'wait_live', params: { port: 80 } }), { message: '`port` must be 1024-65535' });
});

test('the connect tool of a recipe reaches the registered connectors and their checks', async (t) => {
  const { kit, call, notebookId } = await openNotebook(t, 'norva-connect-tool-');
  await call('catalog.publishRecipe', {
    bundleJson: JSON.stringify({
      name: 'connect', mode: 'starlark',
      script: 'a = norva.connectors.sync1.update_application({"id": "7"}, on_error = "return")\n' +
        'b = connect({"provider": "norva-inbox", "operation": "test_connection", "on_error": "return"})\n' +
        'c = norva.connectors.meridianlink.search_loans(on_error = "return")\n' +
        '{"mutate": a, "inbox": b, "read": c}\n',
    }),
    institutionId: '*ALL', productKey: '*ALL', recipeKey: 'connect',
  });
  const reply = JSON.parse(await kit.callStreamJson('runs.executeRecipe',
    JSON.stringify({ runId: 'run-c', notebookId, recipeKey: 'connect' }), () => {}));
  assert.deepEqual(reply.result, {
    inbox: { code: 'host-only', error: 'connect: `norva-inbox` is for its host only, not a recipe or a chat' },
    mutate: { code: 'not-granted', error: mutateRefusal('sync1', 'update_application') },
    read: { code: 'not-configured', error: 'MeridianLink credentials are not configured ' +
      '(loanspq_api_user_id / loanspq_api_password). Provision them in the app\'s Connected systems settings.' },
  });
});
