// The closing-order tools through callJson on a real workspace, against a node http fake
// MemberClose on 127.0.0.1 whose settings come from the environment variables: the tools are
// offered only with the three settings, a chat.run turn's model calls memberclose_find_orders,
// memberclose_get_order runs through chat.runTool and stores the order, and chat.views draws the
// stored order's card.
import test from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { streamingProvider } from './model_provider.mjs';
import { openChatSession, useFakeAnthropic, workspaceSql } from './notebook_fixture.mjs';

const SETTINGS = ['MEMBERCLOSE_CLIENT_ID', 'MEMBERCLOSE_CLIENT_SECRET', 'MEMBERCLOSE_BASE_URL'];

function withEnv(t, vars) {
  const saved = Object.fromEntries(SETTINGS.map((name) => [name, process.env[name]]));
  for (const name of SETTINGS) delete process.env[name];
  Object.assign(process.env, vars);
  t.after(() => {
    for (const [name, value] of Object.entries(saved)) {
      if (value === undefined) delete process.env[name];
      else process.env[name] = value;
    }
  });
}

async function fakeMemberClose(t, answers) {
  const seen = [];
  const server = http.createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      seen.push(`${req.method} ${req.url}`);
      const body = req.url === '/api/v1/auth/token'
        ? { access_token: 'tok', expires_in: 3600, sandbox: false, abilities: [] }
        : answers[`${req.method} ${req.url}`];
      res.writeHead(body === undefined ? 404 : 200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(body ?? { message: 'no such path' }));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => server.close(resolve)));
  return { seen, base: `http://127.0.0.1:${server.address().port}/api/v1` };
}

const AGENT = 'consumer-lending-poc';
const TOOLS = ['memberclose_products', 'memberclose_find_orders', 'memberclose_get_order',
  'memberclose_place_order', 'memberclose_send_message', 'memberclose_upload_documents',
  'memberclose_raise_dispute', 'memberclose_download_document'];

test('the closing tools are offered only with the three MemberClose settings', async (t) => {
  withEnv(t, { MEMBERCLOSE_CLIENT_ID: 'id', MEMBERCLOSE_CLIENT_SECRET: 'secret' });
  const { call } = await openChatSession(t, 'norva-closing-tools-');
  const offered = async () => (await call('chat.toolsForAgent', { agentKey: AGENT }))
    .filter((name) => name.startsWith('memberclose_'));
  assert.deepEqual(await offered(), []);
  process.env.MEMBERCLOSE_BASE_URL = 'http://127.0.0.1:9/api/v1';
  assert.deepEqual(await offered(), TOOLS);
});

test('a chat.run turn whose model calls memberclose_find_orders answers from the listing', async (t) => {
  const fake = await fakeMemberClose(t, {
    'GET /api/v1/orders?limit=100': { data: [
      { id: 1042, status: 'awaiting_documents', product: 'title-search', system_id: '981-title-search',
        updated_at: '2025-03-05T23:30:00-05:00', properties: { borrower: { last_name: 'Smith' } } },
      { id: 1043, status: 'open', system_id: '982-title-search', properties: { borrower: { last_name: 'Jones' } } }] },
  });
  withEnv(t, { MEMBERCLOSE_CLIENT_ID: 'id', MEMBERCLOSE_CLIENT_SECRET: 'secret', MEMBERCLOSE_BASE_URL: fake.base });
  const model = await streamingProvider(t);
  model.useTool('memberclose_find_orders', { search: 'smith' });
  model.reply(['Order 1042 is waiting for documents.']);
  const { kit, configDir, sessionId } = await openChatSession(t, 'norva-closing-tools-');
  const { sql } = workspaceSql(configDir);
  useFakeAnthropic(sql, model.base);
  // The assistant's persona, as HQ seeds it.
  sql('catalog.norvadb', "INSERT INTO agents (agent_id, agent_key, label, system_prompt, updated_at) VALUES " +
    "('general-assistant', 'general-assistant', 'General', 'You help with closings.', '2026-01-02T03:04:05.006Z');");
  const outcome = JSON.parse(await kit.callStreamJson('chat.run',
    JSON.stringify({ sessionId, agentKey: AGENT, content: 'Which closing orders does Smith have?' }), () => {}));
  assert.equal(outcome.reply, 'Order 1042 is waiting for documents.');
  assert.ok(model.requests[0].tools.some((tool) => tool.name === 'memberclose_find_orders'));
  assert.deepEqual(fake.seen, ['POST /api/v1/auth/token', 'GET /api/v1/orders?limit=100']);
  const result = model.requests[1].messages.at(-1).content.find((block) => block.type === 'tool_result');
  const text = typeof result.content === 'string' ? result.content : result.content.map((b) => b.text).join('\n');
  assert.ok(text.includes('"total_found":1'), text);
  assert.ok(text.includes('981-title-search'), text);
  assert.equal(text.includes('982-title-search'), false, text);
});

test('memberclose_get_order through chat.runTool stores the order, and chat.views draws its card', async (t) => {
  const fake = await fakeMemberClose(t, {
    'GET /api/v1/orders/1042': { data: { id: 1042, status: 'awaiting_documents', product: 'title-search',
      system_id: '981-title-search', updated_at: '2025-03-05T23:30:00-05:00' } },
    'GET /api/v1/orders/1042/messages': { data: [] },
    'GET /api/v1/orders/1042/documents': { data: [] },
    'GET /api/v1/orders/1042/disputes': { data: [] },
    'GET /api/v1/orders/1042/signings': { data: [] },
  });
  // A client of its own: the process keeps MemberClose sessions by address and client, and the
  // fake of the test before may have had the same port.
  withEnv(t, { MEMBERCLOSE_CLIENT_ID: 'id-get', MEMBERCLOSE_CLIENT_SECRET: 'secret', MEMBERCLOSE_BASE_URL: fake.base });
  const { call, raw, sessionId } = await openChatSession(t, 'norva-closing-tools-');
  const result = await raw('chat.runTool', { sessionId, agentKey: AGENT, toolName: 'memberclose_get_order',
    input: { order: '#1042' }, label: 'Closing order status' });
  assert.ok(result.includes('MemberClose order #1042: awaiting documents.'), result);
  assert.deepEqual(fake.seen, ['POST /api/v1/auth/token', 'GET /api/v1/orders/1042',
    'GET /api/v1/orders/1042/messages', 'GET /api/v1/orders/1042/documents',
    'GET /api/v1/orders/1042/disputes', 'GET /api/v1/orders/1042/signings']);

  const views = await call('chat.views', { sessionId });
  const orders = views.filter((view) => JSON.stringify(view).includes('Order #1042'));
  assert.equal(orders.length, 1, JSON.stringify(views));
  const card = JSON.stringify(orders[0]);
  for (const part of ['"title":"Title search"', 'Awaiting documents', 'Updated Mar 5, 2025', '981-title-search']) {
    assert.ok(card.includes(part), `${part} in ${card}`);
  }
});
