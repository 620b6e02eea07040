// organize_notebooks inside chat turns, against a fake Anthropic provider on 127.0.0.1: the
// model previews and confirms in one turn, and the confirmation is refused, since the user has
// not answered the preview; after the user's own "yes" in the next turn it is applied.
import test from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { toolChat, sqlite, scriptedAnthropic, toolCallReply as toolCall, textReply as text, toolResultText as toolResult } from './notebook_tools_fixture.mjs';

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
  const fake = await scriptedAnthropic(t, replies);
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
