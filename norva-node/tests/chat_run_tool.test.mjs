// chat.runTool and chat.views through callJson on a real workspace: a run of a tool the agent is
// not granted (or this addon lacks) is refused and writes nothing, and a conversation without
// stored records has no views (the order card's views are in closing_tools.test.mjs). The runs of the document and notebook tools are in
// document_tools.test.mjs; the views over renderers are shown by the chat service's own tests.
import test from 'node:test';
import assert from 'node:assert/strict';
import { openChatSession } from './notebook_fixture.mjs';

test('chat.runTool refuses a tool the agent is not granted and writes nothing', async (t) => {
  const { raw, call, sessionId } = await openChatSession(t, 'norva-chat-run-tool-');
  const cases = [
    // [agentKey, toolName]
    ['general-assistant', 'lookup_vin'],
    ['consumer-lending-poc', 'memberclose_products'],
    ['notebook-agent', 'find_notebooks'],
    ['lending-guide', 'search_loans'],
    ['general-assistant', 'no such tool'],
  ];
  for (const [agentKey, toolName] of cases) {
    await assert.rejects(
      raw('chat.runTool', { sessionId, agentKey, toolName, input: { ssn: '123-45-6789' }, label: 'Check' }),
      { message: `workflow run failed: chat tool '${toolName}' is not granted to agent '${agentKey}'` });
  }
  assert.deepEqual(await call('chat.history', { sessionId }), { messages: [], nextTurn: 0 });
});

test('chat.runTool reads its parameters by the record rules and answers the session and agent errors', async (t) => {
  const { raw, call, sessionId } = await openChatSession(t, 'norva-chat-run-tool-');
  await assert.rejects(raw('chat.runTool', { sessionId, agentKey: 'general-assistant' }),
    { message: /^missing field `toolName` at line 1 column / });
  await assert.rejects(raw('chat.runTool', { sessionId, agentKey: 'a', toolName: 't', label: 7 }),
    { message: /^invalid type: integer `7`, expected a string at line 1 column / });
  await assert.rejects(raw('chat.runTool', { sessionId: 'nobody', agentKey: 'general-assistant', toolName: 't' }),
    { message: 'notebook lifecycle error: notebook "nobody" not found' });
  // A workspace notebook is not a conversation.
  const workspaceNotebook = await call('notebooks.create', { name: 'Loan file' });
  await assert.rejects(raw('chat.runTool', { sessionId: workspaceNotebook.id, agentKey: 'general-assistant', toolName: 't' }),
    { message: `notebook lifecycle error: invalid .norvanb file: its notebook id ${workspaceNotebook.id} is a notebook ` +
      'on this engine, not a conversation' });
});

test('chat.views answers the views of a conversation, here none', async (t) => {
  const { raw, sessionId } = await openChatSession(t, 'norva-chat-run-tool-');
  assert.equal(await raw('chat.views', { sessionId }), '[]');
  assert.equal(await raw('chat.views', { sessionId, artifactId: 'a1' }), '[]');
  assert.equal(await raw('chat.views', { sessionId, artifactId: null }), '[]');
  await assert.rejects(raw('chat.views', { sessionId: 'nobody' }),
    { message: 'notebook lifecycle error: notebook "nobody" not found' });
  await assert.rejects(raw('chat.views', {}), { message: 'missing field `sessionId` at line 1 column 2' });
});
