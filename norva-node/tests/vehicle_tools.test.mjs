// lookup_vin through callJson on a real workspace: offered to the agent only once the MarketCheck
// key is a runtime-state value, and run in a chat.run turn against a node https fake of
// MarketCheck (a test authority that NORVA_EXTRA_CA_FILE names) whose listing photos point at
// 127.0.0.1: the host's checked fetch refuses those, so the card comes without photos and the
// answer still comes. This file sets NORVA_EXTRA_CA_FILE before the kit first reads it.
import test, { after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer as createHttpsServer } from 'node:https';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { streamingProvider } from './model_provider.mjs';
import { openChatSession, useFakeAnthropic, workspaceSql } from './notebook_fixture.mjs';

const pkiDir = mkdtempSync(path.join(tmpdir(), 'norva-vehicle-pki-'));
after(() => rmSync(pkiDir, { recursive: true, force: true }));
const openssl = (...args) => {
  const run = spawnSync('openssl', args, { cwd: pkiDir, encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
};
writeFileSync(path.join(pkiDir, 'leaf.ext'), 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n');
openssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-sha256', '-keyout', 'ca-key.pem', '-out', 'ca.pem',
  '-days', '2', '-subj', '/CN=Norva vehicle test authority');
openssl('req', '-newkey', 'rsa:2048', '-nodes', '-sha256', '-keyout', 'key.pem', '-out', 'leaf.csr', '-subj', '/CN=127.0.0.1');
openssl('x509', '-req', '-in', 'leaf.csr', '-CA', 'ca.pem', '-CAkey', 'ca-key.pem', '-set_serial', '9',
  '-out', 'cert.pem', '-days', '2', '-extfile', 'leaf.ext');
process.env.NORVA_EXTRA_CA_FILE = path.join(pkiDir, 'ca.pem');

const AGENT = 'general-assistant';
const VIN = '1HGCM82633A004352';

// A MarketCheck fake over https on 127.0.0.1: the four answers by path, photos under /photos/;
// records each request's path and query.
async function fakeMarketCheck(t) {
  const seen = [];
  let base = '';
  const server = createHttpsServer({ key: readFileSync(path.join(pkiDir, 'key.pem')),
    cert: readFileSync(path.join(pkiDir, 'cert.pem')) }, (req, res) => {
    seen.push(req.url);
    const json = (body) => { res.writeHead(200, { 'content-type': 'application/json' }); res.end(JSON.stringify(body)); };
    const { pathname } = new URL(req.url, 'https://127.0.0.1');
    if (pathname === `/v2/decode/car/neovin/${VIN}/specs`) json({ year: 2019, make: 'Honda', model: 'Accord', trim: 'EX' });
    else if (pathname === '/v2/predict/car/price') json({ predicted_price: 21000.4, price_range: { low: 19000, high: 23000 } });
    else if (pathname === `/v2/history/car/${VIN}`) json([{ price: 18900, miles: 45678, city: 'Austin', state: 'TX' }]);
    else if (pathname === '/v2/search/car/active') {
      json({ listings: [{ media: { photo_links_cached: [`${base}/photos/1.jpg`, 'https://127.0.0.1/photos/2.jpg'] } }] });
    } else { res.writeHead(404); res.end(); }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => { server.closeAllConnections?.(); server.close(); });
  base = `https://127.0.0.1:${server.address().port}`;
  return { base, seen };
}

async function vehicleWorkspace(t) {
  const provider = await streamingProvider(t);
  const { kit, configDir, call, sessionId } = await openChatSession(t, 'norva-vehicle-tools-');
  const { sql, quote } = workspaceSql(configDir);
  useFakeAnthropic(sql, provider.base);
  sql('catalog.norvadb', 'INSERT INTO agents (agent_id, agent_key, label, system_prompt, updated_at) ' +
    "VALUES ('ga', 'general-assistant', 'Assistant', 'You help.', 't');");
  // A value of the runtime state, as the fixtures write the provider keys.
  const setState = (key, value) => sql('state.norvadb', 'INSERT OR REPLACE INTO runtime_state (key, value, updated_at) ' +
    `VALUES (${quote(key)}, ${quote(value)}, '2026-01-02T03:04:05.006Z');`);
  const offered = async () => (await call('chat.toolsForAgent', { agentKey: AGENT })).includes('lookup_vin');
  return { provider, kit, call, sessionId, setState, offered };
}

test('lookup_vin is offered only once its MarketCheck key is there', async (t) => {
  const w = await vehicleWorkspace(t);
  assert.equal(await w.offered(), false);
  w.setState('marketcheck_api_key', 'mc-key-1');
  assert.equal(await w.offered(), true);
});

test('a chat.run turn calling lookup_vin answers with the card, whose loopback photos are dropped', async (t) => {
  const w = await vehicleWorkspace(t);
  const marketcheck = await fakeMarketCheck(t);
  w.setState('marketcheck_api_key', 'mc key&1');
  w.setState('marketcheck_base_url', `${marketcheck.base}/v2`);
  w.provider.useTool('lookup_vin', { vin: '1hgcm8-2633a 004352', miles: 45000, zip: '02134' });
  w.provider.reply(['Done.']);
  const result = JSON.parse(await w.kit.callStreamJson('chat.run',
    JSON.stringify({ sessionId: w.sessionId, agentKey: AGENT, content: 'Value this car.' }), () => {}));
  assert.equal(result.reply, 'Done.');

  const toolResult = w.provider.requests.at(-1).messages.at(-1).content.find((b) => b.type === 'tool_result').content;
  const texts = typeof toolResult === 'string' ? [toolResult] : toolResult.map((b) => b.text);
  assert.equal(texts[0], '2019 Honda Accord EX \u2014 estimated market value $21,000. See the vehicle card.');
  assert.deepEqual(JSON.parse(texts[1]), {
    vin: VIN, year: 2019, make: 'Honda', model: 'Accord', trim: 'EX', predictedPrice: 21000.4,
    priceLow: 19000, priceHigh: 23000, listings: [{ price: 18900, miles: 45678, location: 'Austin, TX' }],
  });
  const key = 'api_key=mc%20key%261';
  assert.deepEqual(marketcheck.seen, [
    `/v2/decode/car/neovin/${VIN}/specs?${key}`,
    `/v2/predict/car/price?${key}&car_type=used&vin=${VIN}&miles=45000&zip=02134`,
    `/v2/history/car/${VIN}?${key}&sort_order=desc&rows=10`,
    `/v2/search/car/active?${key}&car_type=used&vin=${VIN}&rows=5`,
  ]);

  const widgets = (await w.call('chat.history', { sessionId: w.sessionId })).messages.at(-1).widgets ?? [];
  assert.equal(widgets.length, 1);
  assert.equal(widgets[0].primitive, 'record-card');
  assert.equal(widgets[0].data.title, '2019 Honda Accord');
  assert.equal(widgets[0].data.images, undefined);
  assert.deepEqual(widgets[0].data.figure, { label: 'Estimated market value', value: '$21,000', note: 'Low $19,000 \u00b7 High $23,000' });
});
