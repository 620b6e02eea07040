// The closing-order tools through callJson on a real workspace, against a node http fake
// MemberClose on 127.0.0.1 whose settings come from the environment variables: the tools are
// offered only with the three settings, a chat.run turn's model calls memberclose_find_orders,
// memberclose_get_order runs through chat.runTool and stores the order, chat.views draws the
// stored order's card, and a downloaded PDF reaches a model whose tool results carry text alone
// as its text.
import test from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { openAiProvider, streamingProvider } from './model_provider.mjs';
import { openChatSession, useFakeAnthropic, workspaceSql } from './notebook_fixture.mjs';
import { linesPdf } from './pdf.mjs';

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
      // A Buffer is a file's bytes, as a download answers them.
      if (Buffer.isBuffer(body)) {
        res.writeHead(200, { 'Content-Type': 'application/pdf' });
        res.end(body);
        return;
      }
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

test('a downloaded PDF reaches a model that reads tool results as text as its text, and is saved', async (t) => {
  const pdf = linesPdf(['CLOSING DISCLOSURE\nLoan amount $25,000.00 at 6.49% for 60 months.']);
  const fake = await fakeMemberClose(t, {
    'GET /api/v1/orders/1042/documents': { data: [{ id: 42, filename: 'Closing Disclosure.pdf', mime_type: 'application/pdf' }] },
    'GET /api/v1/documents/42/download': pdf,
  });
  withEnv(t, { MEMBERCLOSE_CLIENT_ID: 'id-download', MEMBERCLOSE_CLIENT_SECRET: 'secret', MEMBERCLOSE_BASE_URL: fake.base });
  const model = await openAiProvider(t);
  model.useTool('memberclose_download_document', { order_id: '1042', document_id: '42' });
  model.reply(['The loan is $25,000.00.']);
  const { kit, call, configDir, sessionId } = await openChatSession(t, 'norva-closing-tools-');
  const { sql, quote } = workspaceSql(configDir);
  sql('state.norvadb', "INSERT OR REPLACE INTO runtime_state (key, value, updated_at) VALUES ('cerebras_api_key', " +
    "'cb-closing-0123456789', 't');");
  sql('catalog.norvadb', 'INSERT OR REPLACE INTO settings (key, value, updated_at, updated_by) VALUES (\'inference_policy\', ' +
    `${quote(JSON.stringify({ activeProvider: 'cerebras', providers: { cerebras: { baseURL: `${model.base}/v1` } } }))}, 't', 'hq');`);
  sql('catalog.norvadb', "INSERT INTO agents (agent_id, agent_key, label, system_prompt, updated_at) VALUES " +
    "('general-assistant', 'general-assistant', 'General', 'You help with closings.', '2026-01-02T03:04:05.006Z');");
  const outcome = JSON.parse(await kit.callStreamJson('chat.run',
    JSON.stringify({ sessionId, agentKey: AGENT, content: 'How large is the loan on order 1042?' }), () => {}));
  assert.equal(outcome.reply, 'The loan is $25,000.00.');
  assert.equal(model.requests[1].url, '/v1/chat/completions');
  const result = model.requests[1].body.messages.find((m) => m.role === 'tool').content;
  assert.equal(result, 'Downloaded Closing Disclosure.pdf (0 KB) from order #1042; saved to Outputs. These details come ' +
    'from MemberClose as of now. Show the user what matters; do not invent orders, statuses or dates, and ask again ' +
    'before trusting old ones.\n\nText taken from the PDF "Closing Disclosure.pdf" (page 1). This ' +
    'model reads tool results as text, so the PDF itself is not attached.\n\nCLOSING DISCLOSURE\r\nLoan amount ' +
    '$25,000.00 at 6.49% for 60 months.');
  // The file is kept in the chat's Outputs all the same.
  const saved = (await call('artifacts.list', { notebookId: sessionId })).filter((a) => a.type === 'report');
  assert.deepEqual(saved.map((a) => a.mimeType), ['application/pdf']);
});
