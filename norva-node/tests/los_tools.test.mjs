// The loan-origination application tools through callJson on a real workspace: pin_applications
// is offered once either credential set (LoansPQ or Sync1) is complete and the Sync1 tools once
// the Sync1 set is, a direct run saves the chat's pinned set, and against a node http fake Sync1
// a chat turn searches (its card and tool row stored) and a direct run reads a decision.
import test from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { spawnSync } from 'node:child_process';
import { streamingProvider } from './model_provider.mjs';
import { openChatSession, useFakeAnthropic, workspaceSql } from './notebook_fixture.mjs';

const LOANSPQ = { LOANSPQ_API_USER_ID: 'user', LOANSPQ_API_PASSWORD: 'secret' };
const SYNC1 = { SYNC1_USERNAME: 'user', SYNC1_PASSWORD: 'secret', SYNC1_BASE_URL: 'https://127.0.0.1:9' };
const ALL = [...Object.keys(LOANSPQ), ...Object.keys(SYNC1)];

// Runs `body` with exactly `vars` of the credential variables set.
async function withVariables(vars, body) {
  const saved = Object.fromEntries(ALL.map((k) => [k, process.env[k]]));
  for (const k of ALL) delete process.env[k];
  Object.assign(process.env, vars);
  try {
    return await body();
  } finally {
    for (const k of ALL) {
      if (saved[k] === undefined) delete process.env[k];
      else process.env[k] = saved[k];
    }
  }
}

test('pin_applications is offered with either credential set and saves the pinned set', async (t) => {
  const { raw, call, sessionId } = await openChatSession(t, 'norva-los-tools-');
  const offered = async () => (await call('chat.toolsForAgent', { agentKey: 'general-assistant' }))
    .includes('pin_applications');
  assert.equal(await withVariables({}, offered), false);
  assert.equal(await withVariables(LOANSPQ, offered), true);
  assert.equal(await withVariables(SYNC1, offered), true);
  assert.equal(await withVariables({ ...SYNC1, SYNC1_BASE_URL: ' ' }, offered), false);
  // The Sync1 tools want the whole Sync1 set.
  const sync1Tools = async () => (await call('chat.toolsForAgent', { agentKey: 'general-assistant' }))
    .filter((name) => name.startsWith('sync1_')).sort();
  assert.deepEqual(await withVariables(LOANSPQ, sync1Tools), []);
  assert.deepEqual(await withVariables({ ...SYNC1, SYNC1_PASSWORD: '' }, sync1Tools), []);
  assert.deepEqual(await withVariables(SYNC1, sync1Tools), ['sync1_get_application', 'sync1_get_credit',
    'sync1_get_crosssells', 'sync1_get_decision', 'sync1_get_files', 'sync1_get_funding_requirements',
    'sync1_search_applications', 'sync1_send_comment']);

  const input = {
    applications: [{ provider: 'sync1', id: '1042', name: 'Ada\tLovelace' }, { provider: 'meridianlink', id: 'L-7' }],
    label: 'Lovelace file',
  };
  const answer = await withVariables(SYNC1, async () => JSON.parse(await raw('chat.runTool',
    { sessionId, agentKey: 'general-assistant', toolName: 'pin_applications', input })));
  assert.match(answer, /^Pinned Lovelace file \u2014 2 applications in this chat's pinned set\. /);
  const pins = (await call('artifacts.list', { notebookId: sessionId })).filter((a) => a.type === 'los-pin');
  assert.equal(pins.length, 1);
  const content = await call('artifacts.text', { notebookId: sessionId, artifactId: pins[0].id });
  assert.match(content, /^\{"version":1,"pinnedAt":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ","label":"Lovelace file",/);
  assert.ok(content.endsWith('"source":{"kind":"manual"},"applications":[{"provider":"sync1","id":"1042",' +
    '"name":"Ada Lovelace"},{"provider":"meridianlink","id":"L-7"}]}'), content);
});

// A Sync1 that signs in with the password "secret" and answers a search, a latest decision and
// GraphQL (`graphql`, by default without the application; a function gives each answer afresh);
// `requests` holds "METHOD path" of each request after the sign-in.
async function fakeSync1(t, graphql = '{"data":{"applications":{"application":null}}}') {
  const requests = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      res.setHeader('Content-Type', 'application/json');
      if (req.url === '/api/login') {
        res.end(JSON.parse(body).password === 'secret' ? '{"access_token":"tok","expires_in":3600}' : '{}');
        return;
      }
      requests.push(`${req.method} ${req.url}`);
      if (req.headers.authorization !== 'Bearer tok') {
        res.statusCode = 401;
        res.end();
      } else if (req.url === '/api/applications/search') {
        res.end('{"results":[{"applicationId":1042,"applicantFirstName":"Ada","applicantLastName":"Lovelace",' +
          '"status":"Approved"},{"applicationId":1043,"applicantFirstName":"Byron"}],"totalResults":2}');
      } else if (req.url === '/api/applications/1042/decisions/latest') {
        res.end('{"decisionType":"Approved","approval":{"interestRate":6.25,"monthlyPayment":412.5,"term":60}}');
      } else if (req.url === '/graphql') {
        res.end(typeof graphql === 'function' ? graphql() : graphql);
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

test('sync1: a chat turn searches, and direct runs pin and read a decision', async (t) => {
  const fake = await fakeSync1(t);
  const provider = await streamingProvider(t);
  const { kit, call, raw, configDir, sessionId } = await openChatSession(t, 'norva-los-sync1-');
  const { sql } = workspaceSql(configDir);
  useFakeAnthropic(sql, provider.base);
  sql('catalog.norvadb', 'INSERT INTO agents (agent_id, agent_key, label, system_prompt, updated_at) ' +
    "VALUES ('g', 'general-assistant', 'Assistant', 'You help with loan files.', 't');");
  await withVariables({ ...SYNC1, SYNC1_BASE_URL: fake.url }, async () => {
    provider.useTool('sync1_search_applications', { last_name: 'Lovelace' });
    provider.reply(['Two found.']);
    const events = [];
    const reply = JSON.parse(await kit.callStreamJson('chat.run',
      JSON.stringify({ sessionId, agentKey: 'general-assistant', content: 'Find Lovelace' }),
      (_e, text) => events.push(JSON.parse(text))));
    assert.equal(reply.reply, 'Two found.');
    assert.deepEqual(fake.requests, ['POST /api/applications/search'], JSON.stringify(provider.requests[1]?.messages.at(-1)));
    // The model got the count sentence and the hits.
    const result = provider.requests[1].messages.at(-1).content[0];
    assert.equal(result.type, 'tool_result');
    assert.deepEqual(result.content.map((b) => b.text), ['Found 2 applications. See the application search card.',
      '[{"applicationId":1042,"applicantName":"Ada Lovelace","state":"Approved"},' +
      '{"applicationId":1043,"applicantName":"Byron"}]']);
    const cards = (await call('artifacts.list', { notebookId: sessionId })).filter((a) => a.type === 'loan-search');
    assert.equal(cards.length, 1);
    assert.match(await call('artifacts.text', { notebookId: sessionId, artifactId: cards[0].id }),
      /<title>Sync1 application search<\/title>/);
    const rows = (await call('chat.history', { sessionId })).messages;
    assert.deepEqual(rows.map((r) => [r.role, r.text]), [['user', 'Find Lovelace'], ['assistant', 'Two found.']]);
    // The turn's tool row, as the stream reports it.
    const used = events.find((e) => e.type === 'chat:tool-use');
    assert.equal(JSON.stringify(used).includes('sync1_search_applications'), true, JSON.stringify(used));
    assert.equal(events.filter((e) => e.type === 'chat:tool-result').length, 1);

    // Direct runs: a pin, then a decision of an application in the set.
    const pinned = JSON.parse(await raw('chat.runTool', { sessionId, agentKey: 'general-assistant',
      toolName: 'pin_applications', input: { applications: [{ provider: 'sync1', id: '1042' }] } }));
    assert.match(pinned, /^Pinned App #1042 \u00b7 Sync1 /);
    const decision = JSON.parse(await raw('chat.runTool', { sessionId, agentKey: 'general-assistant',
      toolName: 'sync1_get_decision', input: { application_id: 1042 } }));
    assert.match(JSON.stringify(decision), /Sync1 application 1042 latest decision: Approved \u2014 rate 6\.250%, \$412\.50\/mo, 60 mo term\./);
    assert.deepEqual(fake.requests.slice(1), ['GET /api/applications/1042/decisions/latest', 'POST /graphql']);
    assert.equal((await call('artifacts.list', { notebookId: sessionId })).filter((a) => a.type === 'loan-decision').length, 1);
  });
});

test('sync1: a read whose card cannot be saved still answers', async (t) => {
  const fake = await fakeSync1(t, '{"data":{"applications":{"application":{"applicationFiles":[]}}}}');
  const { call, raw, configDir, sessionId } = await openChatSession(t, 'norva-los-cards-');
  // The chat's store refuses the files card only.
  const chatDb = `${configDir}/chats/${sessionId}.norvanb`;
  const trigger = spawnSync('sqlite3', [chatDb, "CREATE TRIGGER no_files_card BEFORE INSERT ON artifacts " +
    "WHEN NEW.type = 'application-files' BEGIN SELECT RAISE(ABORT, 'store is full'); END;"]);
  assert.equal(trigger.status, 0, String(trigger.stderr));
  await withVariables({ ...SYNC1, SYNC1_BASE_URL: fake.url }, async () => {
    const answer = JSON.parse(await raw('chat.runTool', { sessionId, agentKey: 'general-assistant',
      toolName: 'sync1_get_files', input: { application_id: '1042' } }));
    assert.equal(answer,
      'Sync1 application 1042 has 0 uploaded files (metadata only \u2014 no download). See the files card.');
  });
  assert.equal((await call('artifacts.list', { notebookId: sessionId }))
    .filter((a) => a.type === 'application-files').length, 0);
});

test('sync1: a files card is replaced for its application, and saved anew when it cannot be', async (t) => {
  let files = [];
  const fake = await fakeSync1(t, () => JSON.stringify({ data: { applications: { application: { applicationFiles: files } } } }));
  const { call, raw, configDir, sessionId } = await openChatSession(t, 'norva-los-upsert-');
  const cards = async () => (await call('artifacts.list', { notebookId: sessionId })).filter((a) => a.type === 'application-files');
  const read = () => raw('chat.runTool', { sessionId, agentKey: 'general-assistant', toolName: 'sync1_get_files',
    input: { application_id: '1042' } });
  await withVariables({ ...SYNC1, SYNC1_BASE_URL: fake.url }, async () => {
    await read();
    files = [{ fileName: 'paystub.pdf' }];
    await read();
    const one = await cards();
    assert.equal(one.length, 1);
    assert.match(await call('artifacts.text', { notebookId: sessionId, artifactId: one[0].id }), /paystub\.pdf/);
    // The chat's store now refuses to rewrite a card's content: the new listing gets a card of its own.
    const trigger = spawnSync('sqlite3', [`${configDir}/chats/${sessionId}.norvanb`,
      "CREATE TRIGGER no_rewrite BEFORE UPDATE ON artifact_store BEGIN SELECT RAISE(ABORT, 'read only'); END;"]);
    assert.equal(trigger.status, 0, String(trigger.stderr));
    files = [{ fileName: 'paystub.pdf' }, { fileName: 'w2.pdf' }];
    assert.match(JSON.parse(await read()), /has 2 uploaded files/);
  });
  const two = await cards();
  assert.equal(two.length, 2);
  assert.match(await call('artifacts.text', { notebookId: sessionId, artifactId: two[0].id }), /paystub\.pdf/);
  assert.doesNotMatch(await call('artifacts.text', { notebookId: sessionId, artifactId: two[0].id }), /w2\.pdf/);
  assert.match(await call('artifacts.text', { notebookId: sessionId, artifactId: two[1].id }), /w2\.pdf/);
});
