// The customer look-up against the real Secret Service: the DCI key is a sealed Connected Systems
// field, so it lives in the vault. Run by loan_tools.test.mjs inside a private session bus with a
// GNOME Keyring of its own (never on the user's own keyring); not a test file of its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { addon } from './addon.mjs';
import { streamingProvider } from './model_provider.mjs';
import { openChatSession, useFakeAnthropic, workspaceSql } from './notebook_fixture.mjs';

const bridge = new addon.NorvaNodeBridge();

// A DCI answering the customer and account lists; `requests` holds "METHOD path" of each.
async function fakeDci(t) {
  const requests = [];
  const server = http.createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      requests.push(`${req.method} ${req.url}`);
      res.setHeader('Content-Type', 'application/json');
      if (req.url === '/CustAcct/Customer/List') {
        res.end('{"data":{"customers":[{"custNum":"C1","name":"Ann Lee","identification":'
          + '{"taxId":{"type":"S","num":"123-45-6789"},"mothersMaidenName":"Smith"}}]}}');
      } else if (req.url === '/CustAcct/Account/List') {
        res.end('{"data":{"accounts":[{"acctNum":"0001","balance":{"current":5}}]}}');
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

test('lookup_customer is offered once the DCI key is in the vault, and a turn leaves its card', async (t) => {
  const service = `norva-loan-tools-${process.pid}`;
  const { kit, call, configDir, sessionId } = await openChatSession(t, 'norva-dci-', { keychainService: service });
  await bridge.createVault(service, configDir);
  const offered = async () => (await call('chat.toolsForAgent', { agentKey: 'general-assistant' }))
    .includes('lookup_customer');
  assert.equal(await offered(), false);

  const dci = await fakeDci(t);
  await bridge.setSecret(service, 'dci_api_key', 'k-1', configDir);
  await bridge.setSecret(service, 'dci_base_url', dci.url, configDir);
  assert.equal(await offered(), true);

  const provider = await streamingProvider(t);
  const { sql } = workspaceSql(configDir);
  useFakeAnthropic(sql, provider.base);
  sql('catalog.norvadb', 'INSERT INTO agents (agent_id, agent_key, label, system_prompt, updated_at) '
    + "VALUES ('g', 'general-assistant', 'Assistant', 'You help with loan files.', 't');");
  provider.useTool('lookup_customer', { name: 'Lee' });
  provider.reply(['Found her.']);
  const reply = JSON.parse(await kit.callStreamJson('chat.run',
    JSON.stringify({ sessionId, agentKey: 'general-assistant', content: 'Find Ann Lee' }), () => {}));
  assert.equal(reply.reply, 'Found her.');
  assert.deepEqual(dci.requests, ['POST /CustAcct/Customer/List', 'POST /CustAcct/Account/List']);
  const result = JSON.stringify(provider.requests[1].messages.at(-1).content);
  assert.match(result, /Found Ann Lee\. See the customer card\./);
  assert.ok(!result.includes('123-45') && !result.includes('Smith'), result);
  const cards = (await call('artifacts.list', { notebookId: sessionId })).filter((a) => a.type === 'customer');
  assert.equal(cards.length, 1);
});
