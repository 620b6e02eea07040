// Messages, attachments and direct tool runs delivered to one conversation at the same time,
// through callJson on a real workspace: each row takes a turn number of its own, and the outbox
// lists the queued messages in the order of their numbers, as the transcript does.
import test from 'node:test';
import assert from 'node:assert/strict';
import { openChatSession } from './notebook_fixture.mjs';

test('concurrent deliveries, attachments and tool runs take distinct turns and the outbox keeps their order', async (t) => {
  const { call, sessionId } = await openChatSession(t, 'norva-deliveries-');
  const files = [];
  for (let i = 0; i < 5; i++) {
    files.push((await call('stagedFiles.create', { notebookId: sessionId, fileName: `note-${i}.txt`,
      mimeType: 'text/plain', contentBase64: Buffer.from(`note ${i}`).toString('base64') })).id);
  }
  const delivered = Array.from({ length: 20 }, (_, i) => call('chat.deliver', { sessionId, content: `message ${i}` }));
  const attached = files.map((fileId) => call('chat.attach', { sessionId, agentKey: 'general-assistant', fileId }));
  // Each run stores two rows: what was asked, and the tool's answer.
  const runs = Array.from({ length: 3 }, (_, i) => call('chat.runTool', { sessionId, agentKey: 'norva-guide',
    toolName: 'highlight_ui', input: { anchor: 'chat', note: `run ${i}` } }));
  const messages = await Promise.all(delivered);
  const attachments = await Promise.all(attached);
  await Promise.all(runs);

  const turns = [...messages.map((m) => m.turn), ...attachments.map((a) => a.turn)];
  assert.equal(new Set(turns).size, 25);

  const byTurn = [...messages].sort((a, b) => a.turn - b.turn);
  const outbox = await call('chat.outbox', { sessionId });
  assert.deepEqual(outbox.messages.map((m) => [m.id, m.turn, m.text]), byTurn.map((m) => [m.id, m.turn, m.text]));
  const history = (await call('chat.history', { sessionId })).messages;
  assert.deepEqual(history.map((r) => r.turn), Array.from({ length: 31 }, (_, i) => i));
  const created = history.map((r) => r.createdAt);
  assert.deepEqual(created, [...created].sort());
});
