// The keychain, vault and API-key methods and the connectedSystems family against the real
// Secret Service. Run by credentials.test.mjs inside a private session bus with a GNOME Keyring
// of its own (never on the user's own keyring); not a test file of its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import http from 'node:http';
import { addon } from './addon.mjs';

const bridge = new addon.NorvaNodeBridge();
let services = 0;
const freshService = () => `norva-test-${process.pid}-${++services}`;
function freshDir(t) {
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-vault-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  return dir;
}
const VAULT_REQUIRED = 'Create the Norva vault first. Connector credentials are stored only in the vault.';

test('the API key is kept exactly as given, per service, whatever NORVA_API_KEY says', async () => {
  process.env.NORVA_API_KEY = 'from-the-environment';
  const service = freshService();
  const other = freshService();
  assert.equal(await bridge.norvaApiKeychainAvailable(service), true);
  assert.equal(await bridge.getNorvaApiKey(service), null);
  assert.equal(await bridge.clearNorvaApiKey(service), undefined);
  assert.equal(await bridge.setNorvaApiKey(service, '  sk-live 1  '), undefined);
  assert.equal(await bridge.getNorvaApiKey(service), '  sk-live 1  ');
  assert.equal(await bridge.getNorvaApiKey(other), null);
  // The key is the secret "norva-api-key" of the service's credential store.
  assert.equal(await bridge.getSecret(service, 'norva-api-key'), '  sk-live 1  ');
  // Host configuration finds it there once the environment holds none.
  const source = async () => JSON.parse(await bridge.resolveHostConfigJson(service, 'Notebooks')).apiKeySource;
  assert.equal(await source(), 'Env');
  delete process.env.NORVA_API_KEY;
  assert.equal(await source(), 'Keychain');
  assert.equal(JSON.parse(await bridge.doctorHostConfigJson(service, 'Notebooks')).apiKeyPresent, true);
  await bridge.clearNorvaApiKey(service);
  assert.equal(await bridge.getNorvaApiKey(service), null);
  assert.equal(await source(), 'None');
});

test('secrets follow the vault: fields move into it, other names stay in the keychain', async (t) => {
  const service = freshService();
  const dir = freshDir(t);
  const status = async () => JSON.parse(await bridge.vaultStatus(service, dir));

  assert.equal(await bridge.getSecret(service, 'never-stored'), null);
  // Before the vault: a field is read from the keychain, never written to it.
  await bridge.setSecret(service, 'dci_api_key', 'kept-before');  // no directory: the keychain
  assert.equal(await bridge.getSecret(service, 'dci_api_key', dir), 'kept-before');
  await assert.rejects(bridge.setSecret(service, 'dci_api_key', 'new', dir),
    { message: VAULT_REQUIRED, code: 'GenericFailure' });
  await bridge.setSecret(service, 'my-own-name', 'mine', dir);
  assert.equal(await bridge.getSecret(service, 'my-own-name'), 'mine');
  assert.equal(await bridge.connectedStoreAvailable(service, dir), true);
  assert.deepEqual(Object.entries(await status()), [
    ['supported', true], ['exists', false], ['path', path.join(dir, 'state.norvadb')],
    ['tpm', { state: 'usable' }], ['hardware', 'login keychain'], ['keychainHasConnectorValues', true]]);

  assert.equal(await bridge.createVault(service, dir), JSON.stringify({
    path: path.join(dir, 'state.norvadb'), migratedSecrets: ['dci_api_key'], migratedPlain: [],
    leftInKeychain: [] }));
  assert.deepEqual(await status(), {
    supported: true, exists: true, path: path.join(dir, 'state.norvadb'), tpm: { state: 'usable' },
    wrapper: 'login-keychain', hardware: 'login keychain', keychainHasConnectorValues: false });
  assert.equal(await bridge.getSecret(service, 'dci_api_key'), null);  // gone from the keychain
  assert.equal(await bridge.getSecret(service, 'dci_api_key', dir), 'kept-before');
  await bridge.setSecret(service, 'dci_base_url', 'https://dci.example', dir);
  assert.equal(await bridge.getSecret(service, 'dci_base_url', dir), 'https://dci.example');
  assert.equal(await bridge.getSecret(service, 'dci_base_url'), null);
  await bridge.setSecret(service, 'my-own-name', 'still mine', dir);
  assert.equal(await bridge.getSecret(service, 'my-own-name'), 'still mine');
  await bridge.clearSecret(service, 'dci_base_url', dir);
  assert.equal(await bridge.getSecret(service, 'dci_base_url', dir), null);

  // Convert again on the existing vault: nothing left to move.
  assert.equal(await bridge.createVault(service, dir), JSON.stringify({
    path: path.join(dir, 'state.norvadb'), migratedSecrets: [], migratedPlain: [], leftInKeychain: [] }));
  assert.equal(await bridge.deleteVault(service, dir), undefined);
  assert.equal((await status()).exists, false);
  assert.equal(await bridge.getSecret(service, 'dci_api_key', dir), null);

  const empty = freshDir(t);
  assert.equal(await bridge.deleteVault(service, empty), undefined);
  assert.equal(existsSync(path.join(empty, 'state.norvadb')), false);
});

test('connectedSystems: a field needs the vault; listing, prerequisites, dependents and reset', async (t) => {
  const service = freshService();
  const dir = freshDir(t);
  const configDir = path.join(dir, 'config');
  const kit = await bridge.openNorvaKit({
    configDir, notebooksDir: path.join(dir, 'notebooks'), keychainService: service });
  const call = async (method, params = {}) => JSON.parse(await kit.callJson(method, JSON.stringify(params)));
  const set = (key, value) => call('connectedSystems.set', { key, value });
  const field = async (key) => (await call('connectedSystems.list')).connectors
    .flatMap((c) => c.fields).find((f) => f.key === key);

  await assert.rejects(set('cuanswers_app_key', 'app-secret'), { message: VAULT_REQUIRED });
  await assert.rejects(set('dci_api_key', 'x'),
    { message: 'dci_api_key is not a Connected Systems field on this host' });
  assert.equal(await call('connectedSystems.reset'), false);

  await bridge.createVault(service, configDir);
  assert.equal(await set('cuanswers_app_key', 'app-secret'), null);
  await set('cuanswers_credit_union_id', '024');
  await set('cuanswers_base_url', '   ');
  const listing = await kit.callJson('connectedSystems.list', '{}');
  assert.ok(!listing.includes('app-secret'));
  const parsed = JSON.parse(listing);
  assert.equal(parsed.available, true);
  assert.deepEqual(parsed.connectors.map((c) => c.provider).slice(0, 3), ['meridianlink', 'sync1', 'fineract']);
  assert.deepEqual(await field('cuanswers_app_key'), {
    key: 'cuanswers_app_key', label: 'AppKey (TrustedSource)', secret: true,
    placeholder: 'Issued per vendor by CU*Answers', configured: true });
  assert.equal((await field('cuanswers_credit_union_id')).value, '024');
  assert.equal((await field('cuanswers_base_url')).configured, false);

  await assert.rejects(set('postmark_server_token', 'pm'), { message: 'Set the Sending domain first.' });
  await set('postmark_sending_domain', 'mail.a.org');
  await set('postmark_server_token', 'pm');
  await set('postmark_sending_domain', ' mail.a.org ');
  assert.equal((await field('postmark_server_token')).configured, true);
  await set('postmark_sending_domain', 'mail.b.org');
  assert.equal((await field('postmark_server_token')).configured, false);

  await set('oidc_signin_issuer', 'https://id.example');
  await set('oidc_signin_client_secret', 'oidc');
  assert.equal(await call('connectedSystems.clear', { key: 'oidc_signin_issuer' }), null);
  assert.equal((await field('oidc_signin_client_secret')).configured, false);
  await assert.rejects(call('connectedSystems.clear', { key: 'openai_api_key' }),
    { message: 'openai_api_key is not a Connected Systems account' });

  assert.equal(await call('connectedSystems.reset'), true);
  assert.equal((await field('cuanswers_app_key')).configured, false);
  assert.equal(await call('connectedSystems.reset'), false);
});

// A kit with a vault whose Norva Inbox is a loopback server answering with `answer` (request,
// response); its key is stored as `key`, as given.
async function inboxKit(t, answer, key) {
  const server = http.createServer(answer);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => server.close());
  const service = freshService();
  const dir = freshDir(t);
  const configDir = path.join(dir, 'config');
  const kit = await bridge.openNorvaKit({
    configDir, notebooksDir: path.join(dir, 'notebooks'), keychainService: service });
  const call = async (method, params = {}) => JSON.parse(await kit.callJson(method, JSON.stringify(params)));
  await bridge.createVault(service, configDir);
  await call('connectedSystems.set', { key: 'norva_inbox_url', value: `http://127.0.0.1:${server.address().port}/` });
  await call('connectedSystems.set', { key: 'norva_inbox_key', value: key });
  return call;
}

test('connectedSystems.test of norva-inbox reads its key from the vault and calls the inbox', async (t) => {
  const seen = [];
  const key = 'nik_live_0123456789abcdef';
  const call = await inboxKit(t, (req, res) => {
    seen.push([req.method, req.url, req.headers.authorization, req.headers.accept]);
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify({ institution: { id: 'cu-1' }, addresses: ['q@in.norva.app'], pending: 2 }));
  }, ` ${key} `);
  const answer = '{"addresses":["q@in.norva.app"],"institution":{"id":"cu-1"},"ok":true,"pending":2}';
  assert.equal(JSON.stringify(await call('connectedSystems.test', { provider: 'norva-inbox' })), answer);
  assert.equal(JSON.stringify(await call('connectedSystems.call',
    { provider: 'norva-inbox', operation: 'test_connection' })), answer);
  assert.deepEqual(seen, [['GET', '/v1/status', `Bearer ${key}`, 'application/json'],
    ['GET', '/v1/status', `Bearer ${key}`, 'application/json']]);
});

// The inbox's answers are read as bytes: a page holding text that is no UTF-8 fails whole, and
// none of its messages is queued or acknowledged (they stay in the inbox for the next poll).
test('poll-inbox over the Norva Inbox: a page with bytes that are no UTF-8 takes and acknowledges nothing', async (t) => {
  const seen = [];
  let page = Buffer.from('{"messages":[{"id":"m1","text":"bad \xff\xfe"}]}', 'latin1');
  const call = await inboxKit(t, (req, res) => {
    seen.push(`${req.method} ${req.url}`);
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(req.url.startsWith('/v1/ack') ? '{"acked":1}' : page);
  }, 'nik_live_0123456789abcdef');
  const job = await call('jobs.create', { name: 'Inbox', kind: 'poll-inbox', intervalMinutes: 15, config: {} });
  // The string is checked once it is read whole: the position is past its closing quote.
  const column = page.indexOf('"}]') + 1;
  const failed = await call('jobs.runNow', { id: job.id });
  assert.deepEqual([failed.status, failed.detail], ['failed',
    `workflow run failed: the inbox answered something unreadable: invalid unicode code point at line 1 column ${column}`]);
  assert.deepEqual(seen, ['GET /v1/messages?limit=50']);
  assert.deepEqual(await call('workQueue.list', {}), []);

  // The same page in UTF-8 is taken and acknowledged.
  page = '{"messages":[{"id":"m1","text":"bad \u00ff\u00fe"}]}';
  assert.equal((await call('jobs.runNow', { id: job.id })).status, 'done');
  assert.deepEqual(seen.slice(1), ['GET /v1/messages?limit=50', 'POST /v1/ack']);
});

test('companions: the five methods, their replies as text, and the vault they need', async (t) => {
  const service = freshService();
  const dir = freshDir(t);
  const companions = path.join(dir, 'app', 'companions');
  const file = path.join(companions, 'companions.json');
  const add = (value) => bridge.companionsAdd(service, dir, companions,
    typeof value === 'string' ? value : JSON.stringify(value));
  const refused = (promise, message) => assert.rejects(promise, { code: 'GenericFailure', message });
  const EMPTY = '{"active":null,"companions":[]}';

  // A missing file lists nothing; nothing is active.
  assert.equal(await bridge.companionsList(companions), EMPTY);
  assert.equal(await bridge.companionsActive(service, dir, companions), null);

  // Without a vault, add and remove fail (with the line on standard error); list and set active
  // still work, and clearing on a missing file creates it.
  await refused(add({ name: 'A', url: 'https://a.example' }), VAULT_REQUIRED);
  assert.equal(existsSync(file), false);
  assert.equal(await bridge.companionsSetActive(companions, null), undefined);
  assert.equal(readFileSync(file, 'utf8'), '{\n  "active": null,\n  "companions": []\n}');
  writeFileSync(file, '{"active":null,"companions":[{"id":"x","name":"X","origin":"https://x.example"}]}');
  await refused(bridge.companionsRemove(service, dir, companions, 'x'), VAULT_REQUIRED);
  await bridge.companionsSetActive(companions, 'x');
  assert.equal(await bridge.companionsList(companions),
    '{"active":"x","companions":[{"id":"x","name":"X","origin":"https://x.example"}]}');
  await bridge.companionsSetActive(companions, undefined);
  assert.equal(await bridge.companionsList(companions),
    '{"active":null,"companions":[{"id":"x","name":"X","origin":"https://x.example"}]}');

  await bridge.createVault(service, dir);
  await bridge.companionsRemove(service, dir, companions, 'x');
  assert.equal(await bridge.companionsList(companions), EMPTY);

  // A companionJson that does not read is refused before anything is read.
  const NEEDS = 'A companion needs a name and an address';
  await refused(add({ name: 'A', url: 'https://a.example', colour: 'red' }), NEEDS);
  await refused(add('not json'), NEEDS);
  await refused(add({ name: 'A' }), NEEDS);
  await refused(add({ name: '   ', url: 'https://a.example' }), 'A companion needs a name');
  await refused(add({ name: 'A', url: 'http://example.com' }),
    'A companion address must start with https://');

  const added = await add({ name: ' Desk ', url: 'https://Desk.example:443/app?x#y', key: 'k',
    accessId: 'id', accessSecret: 's' });
  const { id } = JSON.parse(added);
  assert.match(id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  const desk = `{"id":"${id}","name":"Desk","origin":"https://desk.example"}`;
  assert.equal(added, desk);
  assert.equal(await bridge.companionsList(companions), `{"active":null,"companions":[${desk}]}`);
  assert.equal(await bridge.getSecret(service, 'norva.companions', dir),
    `{"${id}":{"accessId":"id","accessSecret":"s","key":"k","origin":"https://desk.example"}}`);
  assert.equal(readFileSync(file, 'utf8').includes('"s"'), false);

  await refused(bridge.companionsSetActive(companions, 'nope'), 'No such companion');
  await bridge.companionsSetActive(companions, id);
  assert.equal(await bridge.companionsActive(service, dir, companions),
    `{"companion":${desk},"credentials":{"accessId":"id","accessSecret":"s","key":"k","origin":"https://desk.example"}}`);

  // Unreadable credentials change nothing; a mismatched origin is never handed back.
  const before = readFileSync(file, 'utf8');
  await bridge.setSecret(service, 'norva.companions', '[1]', dir);
  const UNREADABLE = 'The stored companion credentials are unreadable; nothing was changed';
  await refused(add({ name: 'B', url: 'https://b.example' }), UNREADABLE);
  await refused(bridge.companionsRemove(service, dir, companions, id), UNREADABLE);
  await refused(bridge.companionsActive(service, dir, companions), UNREADABLE);
  assert.equal(readFileSync(file, 'utf8'), before);
  assert.equal(await bridge.getSecret(service, 'norva.companions', dir), '[1]');
  await bridge.setSecret(service, 'norva.companions', `{"${id}":{"origin":"https://other.example"}}`, dir);
  await refused(bridge.companionsActive(service, dir, companions),
    'The address of Desk does not match what was saved; remove it and add it again');

  await refused(bridge.companionsRemove(service, dir, companions, 'nope'), 'No such companion');
  await bridge.companionsRemove(service, dir, companions, id);
  assert.equal(await bridge.companionsList(companions), EMPTY);
  assert.equal(await bridge.getSecret(service, 'norva.companions', dir), '{}');
});

test('connectedSystems.test of cloudflare with a host suffix and no token', async (t) => {
  const service = freshService();
  const dir = freshDir(t);
  const configDir = path.join(dir, 'config');
  const kit = await bridge.openNorvaKit({
    configDir, notebooksDir: path.join(dir, 'notebooks'), keychainService: service });
  const call = async (method, params = {}) => JSON.parse(await kit.callJson(method, JSON.stringify(params)));
  await bridge.createVault(service, configDir);
  await call('connectedSystems.set', { key: 'cloudflare_host_suffix', value: 'Guide.Example.org' });
  assert.equal(JSON.stringify(await call('connectedSystems.test', { provider: 'cloudflare' })),
    '{"error":"Cloudflare is not set up: `cloudflare_api_token` is missing in Connected Systems.","ok":false}');
  await call('connectedSystems.set', { key: 'cloudflare_host_suffix', value: 'guide..example.org' });
  assert.equal(JSON.stringify(await call('connectedSystems.test', { provider: 'cloudflare' })),
    '{"error":"Cloudflare: `cloudflare_host_suffix` is not a host name.","ok":false}');
});

test('a postmark preview reads its stored sending domain and needs no key', async (t) => {
  const service = freshService();
  const dir = freshDir(t);
  const configDir = path.join(dir, 'config');
  const kit = await bridge.openNorvaKit({
    configDir, notebooksDir: path.join(dir, 'notebooks'), keychainService: service });
  const call = async (method, params = {}) => JSON.parse(await kit.callJson(method, JSON.stringify(params)));
  await bridge.createVault(service, configDir);
  await call('connectedSystems.set', { key: 'postmark_sending_domain', value: ' Mail.Example.org. ' });
  const preview = await call('connectedSystems.call', { provider: 'postmark', operation: 'preview',
    params: { to: ['a@b.org', 'A@B.org.'], from: 'news@mail.example.org', subject: 'Hi', text: 'Body', key: 'k-1' } });
  assert.equal(JSON.stringify(preview),
    '{"body":{"From":"news@mail.example.org","MessageStream":"outbound","Metadata":{"key":"k-1"},' +
    '"Subject":"Hi","TextBody":"Body","To":"a@b.org, A@b.org","TrackLinks":"None","TrackOpens":false},' +
    '"key":"k-1","provider":"postmark","recipients":2,"sent":false,"url":"https://api.postmarkapp.com/email"}');
});
