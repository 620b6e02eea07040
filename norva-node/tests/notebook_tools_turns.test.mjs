// organize_notebooks inside chat turns, against a fake Anthropic provider on 127.0.0.1: the
// model previews and confirms in one turn, and the confirmation is refused, since the user has
// not answered the preview; after the user's own "yes" in the next turn it is applied.
import test from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import path from 'node:path';
import { toolChat, sqlite } from './notebook_tools_fixture.mjs';

const sse = (events) => events.map((e) => `event: ${e.type}\ndata: ${JSON.stringify(e)}\n\n`).join('');
const start = { type: 'message_start', message: { model: 'served-model', usage: { input_tokens: 10 } } };
const end = (reason) => [{ type: 'message_delta', delta: { stop_reason: reason }, usage: { output_tokens: 3 } }, { type: 'message_stop' }];
const toolCall = (id, name, input) => sse([start,
  { type: 'content_block_start', index: 0, content_block: { type: 'tool_use', id, name, input: {} } },
  { type: 'content_block_delta', index: 0, delta: { type: 'input_json_delta', partial_json: JSON.stringify(input) } },
  { type: 'content_block_stop', index: 0 }, ...end('tool_use')]);
const text = (words) => sse([start,
  { type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } },
  { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: words } },
  { type: 'content_block_stop', index: 0 }, ...end('end_turn')]);

async function provider(t, replies) {
  const requests = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      requests.push(JSON.parse(body));
      res.writeHead(200, { 'content-type': 'text/event-stream', connection: 'close' });
      res.end(replies.shift() ?? text('no script'));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => { server.closeAllConnections?.(); server.close(); });
  return { base: `http://127.0.0.1:${server.address().port}`, requests };
}

// The text of the tool result that answers `id` in the requests sent.
function toolResult(requests, id) {
  for (const request of requests) {
    for (const message of request.messages) {
      if (!Array.isArray(message.content)) continue;
      for (const block of message.content) {
        if (block.type === 'tool_result' && block.tool_use_id === id) {
          return typeof block.content === 'string' ? block.content : block.content.map((b) => b.text).join('');
        }
      }
    }
  }
  return undefined;
}

test('a confirmation on the model\'s word alone is refused; the user\'s own answer lets it through', async (t) => {
  const chat = await toolChat(t);
  const replies = [
    toolCall('find', 'find_notebooks', {}),
    toolCall('preview', 'organize_notebooks', { newFolderName: 'Closed' }),
    toolCall('early', 'organize_notebooks', { newFolderName: 'Closed', confirm: true }),
    text('Shall I file them?'),
    toolCall('answered', 'organize_notebooks', { newFolderName: 'Closed', confirm: true }),
    text('Filed.'),
  ];
  const fake = await provider(t, replies);
  const q = (s) => `'${String(s).replaceAll("'", "''")}'`;
  sqlite(path.join(chat.configDir, 'state.norvadb'),
    `INSERT OR REPLACE INTO runtime_state (key, value, updated_at) VALUES ('anthropic_api_key', 'sk-ant-tools-0123456789', '2026-01-02T03:04:05.006Z');`);
  const policy = JSON.stringify({ activeProvider: 'anthropic', providers: { anthropic: { baseURL: `${fake.base}/v1` } } });
  sqlite(path.join(chat.configDir, 'catalog.norvadb'),
    `INSERT OR REPLACE INTO settings (key, value, updated_at, updated_by) VALUES ('inference_policy', ${q(policy)}, 't', 'hq');`);
  // The library agent's persona, as HQ seeds it.
  sqlite(path.join(chat.configDir, 'catalog.norvadb'),
    "INSERT INTO agents (agent_id, agent_key, label, system_prompt, updated_at) VALUES ('l', 'library', 'Library', 'You keep the notebook library tidy.', 't');");
  await chat.notebook('Closed loan 1');
  await chat.notebook('Closed loan 2');
  const turn = (content) => chat.kit.callStreamJson('chat.run',
    JSON.stringify({ sessionId: chat.sessionId, agentKey: 'library', content }), () => {});

  await turn('File all my notebooks into a folder called Closed.');
  assert.match(toolResult(fake.requests, 'preview'), /^PREVIEW — nothing has changed yet\. File 2 notebook\(s\):/);
  assert.match(toolResult(fake.requests, 'early'), /^Refused: no matching un-consumed preview/);
  assert.equal((await chat.call('notebooks.listFolders', {})).length, 0);

  await turn('Yes, go ahead.');
  assert.equal(toolResult(fake.requests, 'answered'), 'Done: 2 membership(s) added across 1 folder(s) (1 created).\n  • "Closed": 2 filed');
  const folders = await chat.call('notebooks.listFolders', {});
  assert.deepEqual(folders.map((f) => f.name), ['Closed']);
});
