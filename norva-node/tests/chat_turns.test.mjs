// Chat turns end to end through callJson and callStreamJson on a real workspace, against a fake
// Anthropic provider on 127.0.0.1 that streams scripted replies: the events and result of a typed
// turn, the rows it stores, chat.send, a burst of text handed over whole and in order before the
// reply, cancelling after and before the first text, a drain of
// queued messages, a second turn on a busy conversation, the refusals before anything is
// stored (the agent checked before the conversation), the tool calls a turn counts for proposals,
// a cancel while the conversation's fresh start is written, and the interaction log.
import test from 'node:test';
import assert from 'node:assert/strict';
import { streamingProvider as fakeProvider, xaiProvider } from './model_provider.mjs';
import { openChatSession, useFakeAnthropic, withEnv, workspaceSql } from './notebook_fixture.mjs';

async function workspace(t, { provider, state = {} } = {}) {
  const { kit, configDir, raw, call, sessionId } = await openChatSession(t, 'norva-turns-');
  const { sql, quote } = workspaceSql(configDir);
  const setState = (key, value) => sql('state.norvadb',
    `INSERT OR REPLACE INTO runtime_state (key, value, updated_at) VALUES (${quote(key)}, ${quote(value)}, '2026-01-02T03:04:05.006Z');`);
  if (provider) useFakeAnthropic(sql, provider.base);
  for (const [key, value] of Object.entries(state)) setState(key, value);
  // A streaming call: its reply and its events, parsed, in order.
  const stream = async (method, params, onEvent = () => {}) => {
    const events = [];
    const reply = await kit.callStreamJson(method, JSON.stringify({ sessionId, ...params }), (_e, text) => {
      const event = JSON.parse(text);
      events.push(event);
      onEvent(event);
    });
    for (let i = 0; i < 20; i += 1) await new Promise((resolve) => setImmediate(resolve));
    return { reply, result: JSON.parse(reply), events };
  };
  const history = async () => (await call('chat.history', { sessionId })).messages;
  return { kit, raw, call, sql, quote, setState, sessionId, stream, history };
}

const AGENT = 'norva-guide';

test('a typed turn streams its text, usage and done, answers its result and stores both rows', async (t) => {
  const provider = await fakeProvider(t);
  const w = await workspace(t, { provider, state: { interactionLog: 'on' } });
  provider.reply(['Hello', ' there'], { thinking: 'Let me think.', input: 20, output: 7, cacheRead: 5 });
  const { reply, result, events } = await w.stream('chat.run', { agentKey: AGENT, content: 'Hi' });

  assert.deepEqual(events.map((e) => e.type), ['chat:thinking-delta', 'chat:text-delta', 'chat:text-delta', 'chat:usage', 'chat:done']);
  assert.deepEqual(events.filter((e) => e.type === 'chat:text-delta').map((e) => e.text), ['Hello', ' there']);
  assert.equal(events.at(-1).reply, 'Hello there');
  assert.deepEqual(Object.keys(result), ['reply', 'value', 'model', 'usage', 'lastRoundUsage', 'contextWindow', 'maxTokens', 'cancelled', 'reasoning']);
  assert.equal(result.reply, 'Hello there');
  assert.equal(result.value, null);
  assert.equal(result.cancelled, false);
  assert.equal(result.reasoning.text, 'Let me think.');
  assert.match(reply, /^\{"reply":"Hello there","value":null,"model":/);

  const request = provider.requests[0];
  assert.equal(request.stream, true);
  assert.deepEqual(request.messages.at(-1).content.at(-1)?.text ?? request.messages.at(-1).content, 'Hi');

  const rows = await w.history();
  assert.deepEqual(rows.map((r) => [r.role, r.turn, r.text]), [['user', 0, 'Hi'], ['assistant', 1, 'Hello there']]);
  const assistant = rows[1];
  assert.deepEqual(assistant.usage, { input: 20, output: 7, contextTokens: 25, contextWindow: result.contextWindow });
  assert.equal(assistant.reasoning, 'Let me think.');
  assert.equal(typeof assistant.reasoningMs, 'number');

  // The turn's interaction-log entry.
  const log = await w.call('chat.interactionLog', { sessionId: w.sessionId });
  assert.equal(log.length, 1);
  assert.deepEqual(Object.keys(log[0]), ['agentKey', 'at', 'durationMs', 'interrupted', 'kind', 'lane', 'model',
    'personaFingerprint', 'provider', 'reply', 'schemaVersion', 'tools', 'usage', 'user']);
  assert.equal(log[0].kind, 'chat.turn');
  assert.equal(log[0].lane, 'typed');
  assert.equal(log[0].provider, 'anthropic');
  assert.match(log[0].personaFingerprint, /^[0-9a-f]{16}$/);
  assert.deepEqual([log[0].user, log[0].reply, log[0].interrupted, log[0].tools], ['Hi', 'Hello there', false, []]);
  assert.deepEqual(log[0].usage, { cacheCreateTokens: 0, cacheReadTokens: 5, inputTokens: 20, outputTokens: 7 });

  // chat.send runs the next turn to its end; the same prompt gives the same fingerprint.
  provider.reply(['Second answer']);
  const sent = JSON.parse(await w.raw('chat.send', { sessionId: w.sessionId, agentKey: AGENT, content: 'And now?' }));
  assert.equal(sent.reply, 'Second answer');
  assert.deepEqual((await w.history()).map((r) => [r.role, r.turn, r.text]).slice(2),
    [['user', 2, 'And now?'], ['assistant', 3, 'Second answer']]);
  const second = await w.call('chat.interactionLog', { sessionId: w.sessionId });
  assert.equal(second.length, 2);
  assert.equal(second[1].personaFingerprint, log[0].personaFingerprint);
  assert.equal(JSON.stringify(provider.requests[1].messages.slice(0, 2).map((m) => m.role)), '["user","assistant"]');
});

test('a burst of text reaches onEvent whole and in order, every event before the reply', async (t) => {
  const provider = await fakeProvider(t);
  const w = await workspace(t, { provider });
  const pieces = Array.from({ length: 40 }, (_, i) => `piece ${i}; `);
  provider.reply(pieces);
  const seen = [];
  const { reply, seenAtReply } = await w.kit.callStreamJson('chat.run',
    JSON.stringify({ sessionId: w.sessionId, agentKey: AGENT, content: 'Go' }),
    (_e, text) => { seen.push(JSON.parse(text)); }).then((text) => ({ reply: text, seenAtReply: seen.length }));
  for (let i = 0; i < 20; i += 1) await new Promise((resolve) => setImmediate(resolve));
  assert.equal(seenAtReply, seen.length);
  assert.deepEqual(seen.filter((e) => e.type === 'chat:text-delta').map((e) => e.text), pieces);
  assert.deepEqual(seen.slice(-2).map((e) => e.type), ['chat:usage', 'chat:done']);
  assert.equal(JSON.parse(reply).reply, pieces.join(''));
});

test('cancelling after the first text keeps the text with the stop note; before any text, the stop line', async (t) => {
  const provider = await fakeProvider(t);
  const w = await workspace(t, { provider });
  const release = provider.hold(['Partial', ' rest'], 3);
  const { result, events } = await w.stream('chat.run', { agentKey: AGENT, content: 'Go' }, (event) => {
    if (event.type === 'chat:text-delta') w.kit.cancelChat(w.sessionId);
  });
  release();
  assert.equal(result.cancelled, true);
  assert.equal(events.at(-1).type, 'chat:cancelled');
  assert.equal((await w.history())[1].text, 'Partial\n\n_[stopped by the user]_');

  const hold = provider.hold(['never'], 0);
  const arrived = provider.arrived();
  const running = w.stream('chat.run', { agentKey: AGENT, content: 'Again' });
  await arrived;
  assert.equal(await w.raw('chat.cancel', { sessionId: w.sessionId }), '{"cancelled":true}');
  const stopped = await running;
  hold();
  assert.equal(stopped.result.cancelled, true);
  assert.deepEqual((await w.history()).slice(2).map((r) => [r.role, r.turn, r.text]),
    [['user', 2, 'Again'], ['assistant', 3, '[stopped by the user before a response was produced]']]);
});

test('a drain sends chat:read before the loop; a second turn on a busy conversation is refused', async (t) => {
  const provider = await fakeProvider(t);
  const w = await workspace(t, { provider });
  const ids = [];
  for (const content of ['one', 'two']) ids.push((await w.call('chat.deliver', { sessionId: w.sessionId, content })).id);
  const release = provider.hold(['Both done'], 2);
  const arrived = provider.arrived();
  const draining = w.stream('chat.drain', { agentKey: AGENT });
  await arrived;
  await assert.rejects(w.raw('chat.send', { sessionId: w.sessionId, agentKey: AGENT, content: 'me too' }),
    { message: 'A reply is already being written in this conversation.' });
  release();
  const { reply, events } = await draining;
  assert.equal(reply, '{"turns":1,"failed":0,"alreadyDraining":false}');
  assert.deepEqual(events[0], { ids, type: 'chat:read' });
  assert.equal(events.at(-1).type, 'chat:done');
  assert.equal(provider.requests[0].messages.at(-1).content.at?.(-1)?.text ?? provider.requests[0].messages.at(-1).content, 'one\n\ntwo');
  const rows = await w.history();
  assert.deepEqual(rows.map((r) => [r.role, r.text, r.delivery ?? null]),
    [['user', 'one', 'read'], ['user', 'two', 'read'], ['assistant', 'Both done', null]]);
  assert.equal(rows.filter((r) => r.text === 'me too').length, 0);
});

test('turns that cannot start are refused with their texts and store nothing', async (t) => {
  const provider = await fakeProvider(t);
  const w = await workspace(t, { provider });
  w.sql('catalog.norvadb', "INSERT INTO agents (agent_id, agent_key, label, system_prompt, updated_at) VALUES ('i', 'image-studio', '  Image Studio ', 'p', 't');");
  const notSetUp = (name) => `workflow run failed: The ${name} assistant is not set up on this workstation yet. An administrator needs to add its model credentials before it can answer.`;
  const cases = [
    // [agent key, rejection message]
    ['image-studio', notSetUp('"Image Studio"')],
    ['general-assistant-fallback', notSetUp('selected')],
    ['ua-gone', "no user assistant 'ua-gone' \u2014 it may have been deleted"],
    ['nobody', "workflow run failed: no persona for agent 'nobody' in the catalog (seed it in HQ)"],
  ];
  for (const [agentKey, message] of cases) {
    await assert.rejects(w.raw('chat.send', { sessionId: w.sessionId, agentKey, content: 'hi' }), { message }, agentKey);
  }
  assert.deepEqual(await w.history(), []);
  assert.equal(provider.requests.length, 0);
  await assert.rejects(w.raw('chat.send', { sessionId: w.sessionId, agentKey: AGENT }),
    { message: /^missing field `content` at line 1 column / });

  // The agent is checked before the conversation is looked for: a conversation that is not there
  // (or a workspace notebook's id) is the answer only for an agent that could answer.
  const notebook = (await w.call('notebooks.create', { name: 'Loan' })).id;
  const cases2 = [
    // [conversation, agent key, rejection message]
    ['gone', 'nobody', cases[3][1]],
    [notebook, 'ua-gone', cases[2][1]],
    ['gone', AGENT, 'notebook lifecycle error: notebook "gone" not found'],
    [notebook, AGENT, `notebook lifecycle error: invalid .norvanb file: its notebook id ${notebook} is a notebook on this engine, not a conversation`],
  ];
  for (const [sessionId, agentKey, message] of cases2) {
    await assert.rejects(w.raw('chat.send', { sessionId, agentKey, content: 'hi' }), { message }, `${sessionId} ${agentKey}`);
  }
});

test('a turn counts its calls of the agent\'s own tools for proposals, never a typed-chat-only one', async (t) => {
  const provider = await fakeProvider(t);
  const w = await workspace(t, { provider, state: { automationProposals: 'on', allowChatMode: 'true' } });
  w.sql('catalog.norvadb', "INSERT INTO agents (agent_id, agent_key, label, system_prompt, updated_at) VALUES ('g', 'general-assistant', 'General', 'p', 't');");
  provider.useTool('import_context_source', { fileId: 'f1' });
  provider.useTool('list_context_sources', {});
  provider.useTool('invented_tool', { a: 1 });
  provider.useTool('query_context', { sql: 'SELECT 1 LIMIT 1' });
  provider.reply(['Done']);
  const agentKey = 'general-assistant';
  assert.equal(JSON.parse(await w.raw('chat.send', { sessionId: w.sessionId, agentKey, content: 'Count' })).reply, 'Done');
  assert.deepEqual(w.sql('catalog.norvadb', 'SELECT agent_key, provider, tool, shape, count FROM memory_tool_rollup ORDER BY tool;'), [
    { agent_key: agentKey, provider: 'anthropic', tool: 'list_context_sources', shape: 'list_context_sources', count: 1 },
    { agent_key: agentKey, provider: 'anthropic', tool: 'query_context', shape: 'query_context:sql', count: 1 },
  ]);
  assert.deepEqual(w.sql('catalog.norvadb', 'SELECT seq_key, count FROM memory_sequence_rollup;'),
    [{ seq_key: 'list_context_sources>query_context', count: 1 }]);
});

test('a cancel while the fresh start is being written ends the wait; the boundary follows the turn', async (t) => {
  const provider = await fakeProvider(t);
  const w = await workspace(t, { provider });
  // A context of 300,000 tokens: the next turn starts afresh first ("budget").
  provider.reply(['Long answer'], { input: 300000 });
  await w.stream('chat.run', { agentKey: AGENT, content: 'First' });
  w.sql(`chats/${w.sessionId}.norvanb`,
    `UPDATE notebook_meta SET metadata = json_set(metadata, '$."norva.chat.autoCompact"', 'true');`);
  // The note is answered only once the turn has ended; a turn that waited for it would go on
  // only when the note's limit passed, after the boundary had been written.
  withEnv(t, { NORVA_DEV_CARRY_NOTE_LIMIT_SECS: '5' });
  const release = provider.holdWhole('## Facts established\n- First');
  t.after(() => release());
  const asked = provider.arrived();
  const running = w.stream('chat.run', { agentKey: AGENT, content: 'Second' });
  await asked;
  assert.equal(w.kit.cancelChat(w.sessionId), true);
  const { result, events } = await running;
  assert.equal(result.cancelled, true);
  assert.deepEqual(events.map((e) => e.type), ['chat:cancelled']);
  const turn = [['user', 0, 'First'], ['assistant', 1, 'Long answer'], ['user', 2, 'Second'],
    ['assistant', 3, '[stopped by the user before a response was produced]']];
  assert.deepEqual((await w.history()).map((r) => [r.role, r.turn, r.text]), turn);

  release();
  let rows = await w.history();
  while (rows.length === turn.length) {
    await new Promise((resolve) => setTimeout(resolve, 20));
    rows = await w.history();
  }
  assert.deepEqual(rows.slice(0, turn.length).map((r) => [r.role, r.turn, r.text]), turn);
  assert.deepEqual(rows.slice(turn.length).map((r) => [r.role, r.turn, r.kind, r.reason]), [['system', 4, 'boundary', 'budget']]);
});

test('a fresh start before an xAI turn asks its note as one more turn of the conversation', async (t) => {
  const xai = await xaiProvider(t);
  const w = await workspace(t);
  w.setState('xai_api_key', 'xai-fake-0123456789');
  const policy = JSON.stringify({ activeProvider: 'xai', providers: { xai: { baseURL: `${xai.base}/v1` } } });
  w.sql('catalog.norvadb', 'INSERT OR REPLACE INTO settings (key, value, updated_at, updated_by) ' +
    `VALUES ('inference_policy', ${w.quote(policy)}, 't', 'hq');`);
  w.sql('catalog.norvadb', "INSERT INTO agents (agent_id, agent_key, label, system_prompt, updated_at) VALUES ('i', 'image-studio', 'Image Studio', 'You draw pictures.', 't');");
  // 300,000 tokens of a 500,000-token window: the next turn starts afresh first ("budget").
  xai.reply('A first picture', { input_tokens: 300000, output_tokens: 5 });
  await w.stream('chat.run', { agentKey: 'image-studio', content: 'Draw a bank' });
  w.sql(`chats/${w.sessionId}.norvanb`,
    `UPDATE notebook_meta SET metadata = json_set(metadata, '$."norva.chat.autoCompact"', 'true');`);
  xai.reply('Here is the note.\n## Facts established\n- A bank was drawn\n## User preferences\n- Wide shots\n## Open threads\n- A river');
  xai.reply('A second picture');
  const { result } = await w.stream('chat.run', { agentKey: 'image-studio', content: 'And a river' });
  assert.equal(result.reply, 'A second picture');

  // The note is asked of the turn's model with the conversation's own prompt, tools and messages.
  const [first, note, second] = xai.requests.map((r) => r.body);
  assert.deepEqual([first.stream, note.stream, second.stream], [true, false, true]);
  assert.equal(note.model, 'grok-4.7');
  assert.equal(note.prompt_cache_key, w.sessionId);
  assert.equal(note.instructions, first.instructions);
  assert.deepEqual(note.tools.map((tool) => tool.name), first.tools.map((tool) => tool.name));
  assert.ok(note.tools.length > 0);
  const texts = (item) => item.content.map((part) => part.text).join('');
  assert.deepEqual(note.input.slice(0, 2).map((item) => [item.role, texts(item)]),
    [['user', 'Draw a bank'], ['assistant', 'A first picture']]);
  const rows = await w.history();
  assert.deepEqual(rows.map((r) => [r.role, r.turn, r.kind ?? null, r.summaryKind ?? null]), [
    ['user', 0, null, null], ['assistant', 1, null, null], ['system', 2, 'boundary', 'model'],
    ['user', 3, null, null], ['assistant', 4, null, null]]);
});
