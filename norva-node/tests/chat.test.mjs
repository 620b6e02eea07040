// The chat family through callJson and callStreamJson on a real workspace: the outbox methods,
// the streaming chat.run and chat.drain with their argument rules, cancellation, and the
// notebook scope of a conversation. A conversation here is a notebook file moved into the
// workspace's chats folder, which is where the sessions family keeps them.
import test from 'node:test';
import assert from 'node:assert/strict';
import { throwsWith } from './addon.mjs';
import { openChatSession } from './notebook_fixture.mjs';

const noPersona = (key) => `workflow run failed: no persona for agent '${key}' in the catalog (seed it in HQ)`;
const unknown = (method) => ({ message: `unknown norva-sdk method: ${method}` });

// Runs a streaming call; answers its reply text and each call of the callback ({self, args}).
async function stream(kit, method, params) {
  const calls = [];
  const reply = await kit.callStreamJson(method, JSON.stringify(params), function onEvent(...args) {
    calls.push({ self: this, args });
  });
  // Events may arrive after the promise settles: give queued ones their turn.
  for (let i = 0; i < 20; i += 1) await new Promise((resolve) => setImmediate(resolve));
  return { reply, calls };
}

test('callStreamJson checks its arguments at once and streams only chat.run and chat.drain', async (t) => {
  const { kit, sessionId } = await openChatSession(t, 'norva-chat-');
  throwsWith(assert, () => kit.callStreamJson('chat.drain'),
    'Failed to convert JavaScript value `undefined` into a string', 'StringExpected');
  for (const callback of ['not a function', undefined]) {
    throwsWith(assert, () => kit.callStreamJson('chat.drain', JSON.stringify({ sessionId, agentKey: 'a' }), callback),
      'Failed to create a thread-safe function from the callback', 'InvalidArg');
  }
  for (const method of ['chat.send', 'chat.deliver', 'chat.outbox', 'chat.Run']) {
    let events = 0;
    await assert.rejects(kit.callStreamJson(method, JSON.stringify({ sessionId, agentKey: 'a', content: 'x' }),
      () => { events += 1; }), unknown(method));
    assert.equal(events, 0, method);
  }
  await assert.rejects(kit.callStreamJson('chat.drain', '{"sessionId":"s"}', () => {}),
    { message: 'missing field `agentKey` at line 1 column 17' });
});

test('a drain with nothing queued answers zero counts and sends nothing', async (t) => {
  const { kit, sessionId } = await openChatSession(t, 'norva-chat-');
  const { reply, calls } = await stream(kit, 'chat.drain', { sessionId, agentKey: 'general-assistant' });
  assert.equal(reply, '{"turns":0,"failed":0,"alreadyDraining":false}');
  assert.deepEqual(calls, []);
});

test('three queued messages fail as one turn, are marked failed, and one is requeued', async (t) => {
  const { kit, raw, call, sessionId } = await openChatSession(t, 'norva-chat-');
  const ids = [];
  for (const content of ['first', '  second  ', 'third']) {
    const text = await raw('chat.deliver', { sessionId, content });
    const message = JSON.parse(text);
    assert.deepEqual(Object.keys(message), ['id', 'turn', 'text', 'createdAt', 'delivery']);
    assert.equal(message.delivery, 'queued');
    ids.push(message.id);
  }
  const outbox = await call('chat.outbox', { sessionId });
  assert.deepEqual(Object.keys(outbox), ['draining', 'messages']);
  assert.equal(outbox.draining, false);
  assert.deepEqual(outbox.messages.map((m) => Object.keys(m)),
    Array(3).fill(['createdAt', 'delivery', 'id', 'text', 'turn']));
  assert.deepEqual(outbox.messages.map((m) => [m.id, m.text, m.turn]),
    [[ids[0], 'first', 0], [ids[1], 'second', 1], [ids[2], 'third', 2]]);

  const { reply, calls } = await stream(kit, 'chat.drain', { sessionId, agentKey: 'general-assistant' });
  assert.equal(reply, '{"turns":1,"failed":1,"alreadyDraining":false}');
  assert.equal(calls.length, 1);
  assert.equal(calls[0].self, undefined);
  assert.equal(calls[0].args.length, 2);
  assert.equal(calls[0].args[0], null);
  assert.equal(calls[0].args[1], JSON.stringify({ error: noPersona('general-assistant'), ids, type: 'chat:failed' }));

  const refs = await call('artifacts.allRefs', { notebookId: sessionId });
  assert.deepEqual(ids.map((id) => refs[id].delivery), [['failed'], ['failed'], ['failed']]);
  assert.equal(await raw('chat.outbox', { sessionId }), '{"draining":false,"messages":[]}');

  assert.equal(await raw('chat.requeue', { sessionId, messageId: ids[1] }), '{"queued":true}');
  assert.equal(await raw('chat.requeue', { sessionId, messageId: ids[1] }), '{"queued":false}');
  assert.deepEqual((await call('chat.outbox', { sessionId })).messages.map((m) => [m.id, m.delivery]),
    [[ids[1], 'queued']]);
  assert.equal(await raw('chat.unsend', { sessionId, messageId: ids[0] }), '{"removed":false}');
  assert.equal(await raw('chat.unsend', { sessionId, messageId: ids[1] }), '{"removed":true}');
  assert.equal(await raw('chat.outbox', { sessionId }), '{"draining":false,"messages":[]}');
});

test('chat.run answers the turn error and sends nothing; nothing is left to cancel', async (t) => {
  const { kit, raw, sessionId } = await openChatSession(t, 'norva-chat-');
  const calls = [];
  await assert.rejects(
    kit.callStreamJson('chat.run', JSON.stringify({ sessionId, agentKey: 'a', content: 'hi' }),
      (...args) => calls.push(args)),
    { message: noPersona('a') });
  assert.deepEqual(calls, []);
  assert.equal(await raw('chat.cancel', { sessionId }), '{"cancelled":false}');
  assert.equal(kit.cancelChat(sessionId), false);
  await assert.rejects(raw('chat.deliver', { sessionId, content: ' \n ' }),
    { message: 'workflow run failed: A message is required' });
  await assert.rejects(raw('chat.deliver', { sessionId }),
    { message: /^missing field `content` at line 1 column / });
});

test('the methods of later parts and wrongly written names are unknown', async (t) => {
  const { raw, sessionId } = await openChatSession(t, 'norva-chat-');
  for (const method of ['chat.RunTool', 'chat.Views', 'chat.Send',
    'chat.ToolsForAgent', 'chat.Deliver', 'chat.run', 'chat.nope']) {
    await assert.rejects(raw(method, { sessionId, agentKey: 'a', content: 'x' }), unknown(method));
  }
});

test('the notebook scope of a conversation is set, cleared and refused with its texts', async (t) => {
  const { raw, sessionId } = await openChatSession(t, 'norva-chat-');
  const scope = (params) => raw('chat.setNotebookScope', { sessionId, ...params });
  const scopeError = (message) => ({ message });
  assert.equal(await raw('chat.notebookScope', { sessionId }),
    JSON.stringify({ sessionId, notebookIds: null, pinned: null }));
  const cases = [
    // [parameters, rejection message]
    [{}, 'notebookIds is required: a list, or null to clear the scope'],
    // The one record of the chat service that refuses a key it does not know.
    [{ scope: [] }, 'unknown field `scope`, expected one of `sessionId`, `notebookIds`, `pinned` at line 1 column ' +
      `${23 + sessionId.length}`],
    [{ sessionId: 'nobody', notebookIds: [] }, 'no chat session "nobody"'],
    [{ notebookIds: ['a', '  '] }, 'notebookIds holds a blank id'],
    [{ notebookIds: ['a'], pinned: 'b' }, 'pinned notebook "b" is not in notebookIds'],
    [{ notebookIds: [], pinned: 'b' }, 'pinned notebook "b" is not in notebookIds'],
    [{ notebookIds: ['a'], pinned: ' a' }, 'pinned notebook " a" is not in notebookIds'],
    // The pin runs select_source_notebook, which knows no notebook "a" or "b".
    [{ notebookIds: ['a'], pinned: 'a' }, 'No matching notebook. Provide a valid notebookId or notebookName.'],
    [{ notebookIds: null, pinned: 'b' }, 'No matching notebook. Provide a valid notebookId or notebookName.'],
  ];
  for (const [params, message] of cases) {
    await assert.rejects(scope(params), scopeError(message), JSON.stringify(params));
  }
  assert.equal(await raw('chat.notebookScope', { sessionId }),
    JSON.stringify({ sessionId, notebookIds: null, pinned: null }), 'a refused call writes nothing');
  assert.equal(await scope({ notebookIds: ['  a ', 'a', 'b'] }),
    JSON.stringify({ sessionId, notebookIds: ['a', 'b'], pinned: null }));
  assert.equal(await raw('chat.notebookScope', { sessionId }),
    JSON.stringify({ sessionId, notebookIds: ['a', 'b'], pinned: null }));
  assert.equal(await scope({ notebookIds: null }), JSON.stringify({ sessionId, notebookIds: null, pinned: null }));
  await assert.rejects(raw('chat.notebookScope', { sessionId: 'nobody' }), scopeError('no chat session "nobody"'));
});

test('pinning a notebook selects it as the source within the new scope, or with the scope cleared', async (t) => {
  const { raw, call, sessionId } = await openChatSession(t, 'norva-chat-');
  const scope = (params) => raw('chat.setNotebookScope', { sessionId, ...params });
  const loan = (await call('notebooks.create', { name: 'Loan 1042' })).id;
  const other = (await call('notebooks.create', { name: 'Loan 2001' })).id;
  assert.equal(await scope({ notebookIds: [loan, other], pinned: loan }),
    JSON.stringify({ sessionId, notebookIds: [loan, other], pinned: loan }));
  assert.equal(await scope({ notebookIds: null, pinned: other }),
    JSON.stringify({ sessionId, notebookIds: null, pinned: other }));
  // A scope that leaves the selected notebook out shows no pin; the selection stays stored.
  assert.equal(await scope({ notebookIds: [loan] }), JSON.stringify({ sessionId, notebookIds: [loan], pinned: null }));
  assert.equal(await scope({ notebookIds: null }), JSON.stringify({ sessionId, notebookIds: null, pinned: other }));
});
