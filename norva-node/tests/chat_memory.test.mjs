// Institution memory in chat turns, through callStreamJson on a real workspace: the owner's memory
// index and a live fact topic, the capture switch and the institution's chat grant are written
// with sqlite3 before the kit opens (the grant as HQ writes it). A fake provider on 127.0.0.1
// answers the turns, as Anthropic and as an OpenAI-compatible provider, and keeps each request.
import test from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { addon } from './addon.mjs';
import { openChatSession, useFakeAnthropic, workspaceSql } from './notebook_fixture.mjs';

const AGENT = 'norva-guide';
const INDEX = '- Branch hours: when the branches open';

const data = (events) => events.map((e) => `data: ${JSON.stringify(e)}\n\n`).join('');

// A streamed reply of one text, in the wire form of the path the request came on.
function reply(url, text) {
  if (url.endsWith('/chat/completions')) {
    return `${data([
      { choices: [{ index: 0, delta: { role: 'assistant', content: text } }] },
      { choices: [{ index: 0, delta: {}, finish_reason: 'stop' }] },
      { choices: [], usage: { prompt_tokens: 9, completion_tokens: 2 } },
    ])}data: [DONE]\n\n`;
  }
  return data([
    { type: 'message_start', message: { model: 'served', usage: { input_tokens: 9 } } },
    { type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } },
    { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text } },
    { type: 'content_block_stop', index: 0 },
    { type: 'message_delta', delta: { stop_reason: 'end_turn' }, usage: { output_tokens: 2 } },
    { type: 'message_stop' },
  ]);
}

async function fakeProvider(t) {
  const requests = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      requests.push({ url: req.url, body });
      res.writeHead(200, { 'content-type': 'text/event-stream', connection: 'close' });
      res.end(reply(req.url, `answer ${requests.length}`));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => { server.closeAllConnections?.(); server.close(); });
  return { base: `http://127.0.0.1:${server.address().port}`, requests };
}

// The id of the memory block that a request carries, or null.
const blockId = (request) => /<memory-([0-9a-f]{12})>/.exec(request.body)?.[1] ?? null;

async function memoryWorkspace(t, provider) {
  // A first kit makes the workspace's databases and the conversation.
  const { configDir, dir, sessionId } = await openChatSession(t, 'norva-chat-memory-');
  const { sql, quote } = workspaceSql(configDir);
  useFakeAnthropic(sql, provider.base);
  const policy = (active) => sql('catalog.norvadb', 'INSERT OR REPLACE INTO settings (key, value, updated_at, updated_by) '
    + `VALUES ('inference_policy', ${quote(JSON.stringify({ activeProvider: active, providers: { [active]: { baseURL: `${provider.base}/v1` } } }))}, 't', 'hq');`);

  // The memory belongs to the login this process runs as, the addon's memory owner.
  const owner = quote(os.userInfo().username);
  for (const [key, value] of [['cerebras_api_key', 'cb-memory-0123456789'], ['memoryCapture', 'on'], ['allowChatMode', 'true']]) {
    sql('state.norvadb', `INSERT OR REPLACE INTO runtime_state (key, value, updated_at) VALUES (${quote(key)}, ${quote(value)}, '2026-01-02T03:04:05.006Z');`);
  }
  sql('catalog.norvadb', `INSERT INTO memory_owner_state (owner, index_epoch, index_text, index_provider) VALUES (${owner}, 2, ${quote(INDEX)}, 'anthropic');
    INSERT INTO memory_topics (id, owner, type, slug, title, description, body, provider, created_at, updated_at)
    VALUES ('topic-1', ${owner}, 'institution_fact', 'hours', 'Branch hours', 'When the branches open',
      '[{"evidence":["obs-1"],"text":"Main opens at nine"}]', 'anthropic', '2026-01-02T03:04:05.006Z', '2026-01-02T03:04:05.006Z');`);

  const kit = await new addon.NorvaNodeBridge().openNorvaKit({ configDir, notebooksDir: path.join(dir, 'notebooks') });
  const run = async (content) => JSON.parse(await kit.callStreamJson('chat.run',
    JSON.stringify({ sessionId, agentKey: AGENT, content }), () => {}));
  return { run, policy };
}

test('a turn carries the pinned memory block, the next turn the same block, a turn of another provider none', async (t) => {
  const provider = await fakeProvider(t);
  const w = await memoryWorkspace(t, provider);

  assert.equal((await w.run('When does Main open?')).reply, 'answer 1');
  const [first] = provider.requests;
  assert.equal(first.url, '/v1/messages');
  const id = blockId(first);
  assert.notEqual(id, null, first.body);
  assert.ok(JSON.stringify(JSON.parse(first.body).system).includes(INDEX));

  assert.equal((await w.run('And on Saturday?')).reply, 'answer 2');
  assert.equal(blockId(provider.requests[1]), id);

  // The institution's policy moves chat to another provider: its turn carries no memory.
  w.policy('cerebras');
  assert.equal((await w.run('Thanks')).reply, 'answer 3');
  assert.equal(provider.requests.length, 3);
  assert.equal(provider.requests[2].url, '/v1/chat/completions');
  assert.equal(blockId(provider.requests[2]), null);
  assert.equal(provider.requests[2].body.includes(INDEX), false);
});
