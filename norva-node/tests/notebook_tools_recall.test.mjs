// recall_memory in chat turns on a real workspace: a turn whose memory serves its provider offers
// the tool, the model's call answers the remembered detail of that title, and the stored
// exchange keeps only the note in its place, so the next turn's request does not carry it.
import test from 'node:test';
import assert from 'node:assert/strict';
import os from 'node:os';
import path from 'node:path';
import { addon } from './addon.mjs';
import { openChatSession, useFakeAnthropic, workspaceSql } from './notebook_fixture.mjs';
import { scriptedAnthropic, textReply as text, toolCallReply } from './notebook_tools_fixture.mjs';

const recall = (title) => toolCallReply('recall-1', 'recall_memory', { title });

test('recall_memory answers the remembered detail in its turn and only a note afterwards', async (t) => {
  // The title as a model may write it: other letter case, and no-break and ideographic spaces
  // around it.
  const replies = [recall('\u00a0branch HOURS\u3000'), text('Main opens at nine.'), text('You are welcome.')];
  const { base, requests } = await scriptedAnthropic(t, replies);

  const { configDir, dir, sessionId } = await openChatSession(t, 'norva-recall-');
  const { sql, quote } = workspaceSql(configDir);
  useFakeAnthropic(sql, base);
  const owner = quote(os.userInfo().username);
  sql('state.norvadb', "INSERT OR REPLACE INTO runtime_state (key, value, updated_at) VALUES ('allowChatMode', 'true', '2026-01-02T03:04:05.006Z'), ('memoryCapture', 'on', '2026-01-02T03:04:05.006Z');");
  sql('catalog.norvadb', `INSERT INTO memory_owner_state (owner, index_epoch, index_text, index_provider) VALUES (${owner}, 2, '- Branch hours: when the branches open', 'anthropic');
    INSERT INTO memory_topics (id, owner, type, slug, title, description, body, provider, created_at, updated_at)
    VALUES ('topic-1', ${owner}, 'institution_fact', 'hours', 'Branch hours', 'When the branches open',
      '[{"evidence":["obs-1"],"text":"Main opens at nine"}]', 'anthropic', '2026-01-02T03:04:05.006Z', '2026-01-02T03:04:05.006Z');`);
  const kit = await new addon.NorvaNodeBridge().openNorvaKit({ configDir, notebooksDir: path.join(dir, 'notebooks') });
  const run = async (content) => JSON.parse(await kit.callStreamJson('chat.run',
    JSON.stringify({ sessionId, agentKey: 'norva-guide', content }), () => {}));

  assert.equal((await run('When does Main open?')).reply, 'Main opens at nine.');
  assert.ok(requests[0].tools.some((tool) => tool.name === 'recall_memory'), JSON.stringify(requests[0].tools.map((x) => x.name)));
  const answered = requests[1].messages.flatMap((m) => (Array.isArray(m.content) ? m.content : []))
    .find((b) => b.type === 'tool_result' && b.tool_use_id === 'recall-1');
  const detail = typeof answered.content === 'string' ? answered.content : answered.content.map((b) => b.text).join('');
  assert.ok(detail.includes('Main opens at nine'), detail);

  await run('Thanks');
  const later = JSON.stringify(requests[2].messages);
  assert.ok(later.includes('returned the remembered detail for this title (shown then, not kept in the transcript)'), later);
  assert.equal(later.includes('Main opens at nine"'), false);
});
