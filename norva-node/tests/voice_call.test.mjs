// voice.run through callStreamJson on a real workspace: a chat opened under a user assistant
// based on general-assistant-fallback calls a fake of the realtime voice service (ws, on
// 127.0.0.1) that checks the bearer key and plays a conversation with one tool call; the events,
// the summary, the thread's voice rows and the interaction log; a typed turn refused during an
// exclusive call; the refusals, each leaving the conversation free for the next call; and the
// spoken settings session (voice.settings) in two rounds against the same kind of fake; and a
// service that floods one reply's transcript and never answers the close.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import net from 'node:net';
import { WebSocketServer } from 'ws';
import { streamingProvider } from './model_provider.mjs';
import { openChatSession, workspaceSql } from './notebook_fixture.mjs';
import { spokenSentence } from './voice_fixture.mjs';

const KEY = 'xai-call-MARKER-41f7';

async function until(check) {
  for (let i = 0; !(await check()); i += 1) {
    if (i === 4000) assert.fail(`still waiting for ${check}`);
    await new Promise((r) => setTimeout(r, 5));
  }
}

// A fake of the realtime service on 127.0.0.1: it refuses a connection without the bearer key,
// greets with "session.created", answers "session.update" with "session.updated" and hands
// every other client event to `react(seen, event, send)`, `seen` being the connection's record.
async function realtimeServer(t, react) {
  const service = { connections: [] };
  const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  await new Promise((resolve) => server.once('listening', resolve));
  t.after(() => new Promise((resolve) => {
    for (const client of server.clients) client.terminate();
    server.close(resolve);
  }));
  server.on('connection', (socket, request) => {
    const seen = { url: request.url, authorization: request.headers.authorization, events: [], audioBytes: 0,
      index: service.connections.length };
    service.connections.push(seen);
    if (request.headers.authorization !== `Bearer ${KEY}`) {
      socket.close(4001, 'bad key');
      return;
    }
    const send = (event) => socket.send(JSON.stringify(event));
    send({ type: 'session.created', session: { id: `rt-${seen.index}` } });
    socket.on('message', (data) => {
      const event = JSON.parse(data.toString());
      seen.events.push(event);
      if (event.type === 'session.update') {
        seen.tools = event.session.tools.map((tool) => tool.name);
        seen.instructions = event.session.instructions;
        send({ type: 'session.updated' });
        return;
      }
      if (event.type === 'input_audio_buffer.append') seen.audioBytes += Buffer.from(event.audio, 'base64').length;
      if (event.type === 'conversation.item.create' && event.item.type === 'function_call_output') seen.output = event.item.output;
      react(seen, event, send);
    });
  });
  service.base = `http://127.0.0.1:${server.address().port}/v1`;
  return service;
}

// A reply: its audio transcript, and then what `more` adds before "response.done".
function reply(send, transcript, more = () => {}) {
  send({ type: 'response.created' });
  send({ type: 'response.output_audio_transcript.delta', delta: transcript });
  send({ type: 'response.output_audio_transcript.done' });
  more();
  send({ type: 'response.done', response: { status: 'completed' } });
}

// A call's conversation: once `heardAfter` bytes of audio arrived, the user's transcript and a
// reply with audio, its transcript and a call of the chat tool `list_sheets`; the call's output
// is answered, after the follow-up's "response.create", by a short reply.
function fakeRealtime(t, { audio, heardAfter = 48000 }) {
  return realtimeServer(t, (seen, event, send) => {
    if (event.type === 'input_audio_buffer.append' && !seen.heard && seen.audioBytes >= heardAfter) {
      seen.heard = true;
      seen.tool = 'list_sheets';
      send({ type: 'conversation.item.input_audio_transcription.completed', item_id: 'item-1',
        transcript: 'Which notebooks can you read?' });
      send({ type: 'response.created' });
      send({ type: 'response.output_audio.delta', delta: audio.subarray(0, 4800).toString('base64') });
      send({ type: 'response.output_audio_transcript.delta', delta: 'Let me look.' });
      send({ type: 'response.output_audio_transcript.done' });
      send({ type: 'response.function_call_arguments.done', call_id: 'call-1', name: seen.tool, arguments: '{}' });
      send({ type: 'response.done', response: { status: 'completed' } });
    } else if (event.type === 'response.create' && seen.output !== undefined) {
      reply(send, 'Here they are.');
    }
  });
}

// A realtime service that speaks the WebSocket handshake and frames itself (RFC 6455), so that
// no library answers anything for it (a close frame least of all): it greets, and once the
// session's settings arrive it answers "session.updated", starts a response and hands the socket
// to `afterSettings(socket, frame, service)`, which may give what to do when the client's close
// frame arrives (nothing, unless it does). It counts the bytes it could still send after that.
async function rawRealtimeService(t, afterSettings) {
  const service = { closeSeen: false, bytesAfterClose: 0 };
  const frame = (text) => {
    const payload = Buffer.from(text);
    const head = payload.length < 126 ? Buffer.from([0x81, payload.length])
      : Buffer.from([0x81, 126, payload.length >> 8, payload.length & 0xff]);
    return Buffer.concat([head, payload]);
  };
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on('error', () => {});
    let pending = Buffer.alloc(0);
    let open = false;
    let settled = false;
    let onClose = () => {};
    const write = (bytes) => {
      if (service.closeSeen) service.bytesAfterClose += bytes.length;
      return socket.write(bytes);
    };
    socket.on('data', (data) => {
      pending = Buffer.concat([pending, data]);
      if (!open) {
        const end = pending.indexOf('\r\n\r\n');
        if (end < 0) return;
        const key = /sec-websocket-key: *(\S+)/i.exec(pending.subarray(0, end).toString())[1];
        const accept = createHash('sha1').update(`${key}258EAFA5-E914-47DA-95CA-C5AB0DC85B11`).digest('base64');
        socket.write('HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
          `Sec-WebSocket-Accept: ${accept}\r\n\r\n`);
        socket.write(frame(JSON.stringify({ type: 'session.created', session: { id: 'rt-raw' } })));
        pending = pending.subarray(end + 4);
        open = true;
      }
      // The client's frames, masked: the first is the session's settings.
      while (pending.length >= 2) {
        const short = pending[1] & 0x7f;
        const at = short === 126 ? 4 : short === 127 ? 10 : 2;
        if (pending.length < at + 4) return;
        const length = short === 126 ? pending.readUInt16BE(2) : short === 127 ? Number(pending.readBigUInt64BE(2)) : short;
        if (pending.length < at + 4 + length) return;
        const head = pending[0];
        const opcode = head & 0x0f;
        pending = pending.subarray(at + 4 + length);
        if (opcode === 0x8) {
          service.closeSeen = true;
          onClose();
        } else if (opcode === 0x1 && !settled) {
          settled = true;
          service.settingsInOneFrame = (head & 0x80) !== 0 && length > 4096;
          socket.write(frame(JSON.stringify({ type: 'session.updated' })));
          socket.write(frame(JSON.stringify({ type: 'response.created' })));
          onClose = afterSettings({ socket, write }, frame, service) ?? onClose;
        }
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => {
    for (const socket of sockets) socket.destroy();
    server.close(resolve);
  }));
  service.base = `http://127.0.0.1:${server.address().port}/v1`;
  return service;
}

// Transcript deltas of 1000 characters, as fast as the connection takes them, until it goes.
const FLOOD_DELTA = 'word '.repeat(200);
function flood({ socket, write }, frame) {
  const delta = frame(JSON.stringify({ type: 'response.output_audio_transcript.delta', delta: FLOOD_DELTA }));
  const pump = () => {
    while (!socket.destroyed) {
      if (!write(delta)) {
        socket.once('drain', pump);
        return;
      }
    }
  };
  pump();
}

async function workspace(t, { anthropicBase } = {}) {
  const w = await openChatSession(t, 'norva-voice-call-');
  const { sql, quote } = workspaceSql(w.configDir);
  const setState = (key, value) => sql('state.norvadb',
    `INSERT OR REPLACE INTO runtime_state (key, value, updated_at) VALUES (${quote(key)}, ${quote(value)}, 't');`);
  const setPolicy = (policy) => sql('catalog.norvadb',
    `INSERT OR REPLACE INTO settings (key, value, updated_at, updated_by) VALUES ('inference_policy', ${quote(JSON.stringify(policy))}, 't', 'hq');`);
  setState('interactionLog', 'on');
  const assistant = await w.call('userAssistants.create', { name: 'Caller', baseAgentKey: 'general-assistant-fallback' });
  // A call: its events as texts, and the promise of its summary.
  const start = (params) => {
    const events = [];
    const done = w.kit.callStreamJson('voice.run', JSON.stringify({ sessionId: w.sessionId, ...params }),
      (error, text) => { assert.equal(error, null); events.push(text); });
    return { events, done, types: () => events.map((e) => JSON.parse(e).type) };
  };
  const stop = () => w.call('voice.stop', { sessionId: w.sessionId });
  return { ...w, sql, setState, setPolicy, assistant, start, stop, anthropicBase };
}

test('a call relays the audio, runs the tool, saves the turns and answers its summary', async (t) => {
  const w = await workspace(t);
  const audio = spokenSentence(w.dir, 'Which notebooks can you read?');
  const service = await fakeRealtime(t, { audio, heardAfter: Math.min(48000, audio.length) });
  w.setState('xai_api_key', KEY);
  w.setPolicy({ providers: { xai: { baseURL: service.base } } });

  const call = w.start({ agentKey: w.assistant.id, noiseFilter: false, hostIdleMs: 90000 });
  await until(() => call.events.length > 0);
  assert.equal(call.events[0], `{"sessionId":"${w.sessionId}","type":"voice:ready"}`);
  // The lane holds at most 50 waiting chunks: keep fewer on their way, as a microphone would.
  for (let at = 0; at < audio.length; at += 960) {
    assert.equal(await w.kit.callJsonWithBytes('voice.appendAudio', JSON.stringify({ sessionId: w.sessionId }),
      audio.subarray(at, at + 960)), 'true');
    const sent = at / 960 + 1;
    await until(() => sent * 960 - service.connections[0].audioBytes < 40 * 960);
  }
  await until(() => call.types().filter((type) => type === 'voice:assistant-done').length === 2);
  // A stop is taken beside the audio still waiting in the lane, which it drops: let it all go out.
  await until(() => service.connections[0].audioBytes === audio.length);
  assert.equal(await w.stop(), true);
  const summary = await call.done;
  assert.equal(summary, `{"sessionId":"${w.sessionId}","turns":3,"toolCalls":1,"stoppedByHost":true,"endedIdle":false,"echoTurns":0}`);

  const [seen] = service.connections;
  assert.equal(seen.url, '/v1/realtime?model=grok-voice-latest');
  assert.equal(seen.authorization, `Bearer ${KEY}`);
  assert.equal(seen.audioBytes, audio.length);
  assert.ok(!seen.tools.includes('generate_image'));
  assert.ok(seen.instructions.includes('You are speaking with the user on a live voice call'));
  assert.equal(seen.output.split('\n</tool-data>\n')[0], '<tool-data>\nNo spreadsheets have been uploaded to this chat yet.');
  // The follow-up comes after the tool's output.
  const types = seen.events.map((e) => (e.type === 'conversation.item.create' ? e.item.type : e.type));
  assert.deepEqual(types.filter((type) => type !== 'input_audio_buffer.append'),
    ['session.update', 'function_call_output', 'response.create']);

  const events = call.events.map((e) => JSON.parse(e));
  const audioEvent = events.find((e) => e.type === 'voice:audio');
  assert.equal(audioEvent.audio, audio.subarray(0, 4800).toString('base64'));
  assert.deepEqual(events.find((e) => e.type === 'voice:user-transcript').text, 'Which notebooks can you read?');
  assert.deepEqual(events.filter((e) => e.type === 'voice:assistant-delta').map((e) => e.text), ['Let me look.', 'Here they are.']);
  assert.deepEqual(events.find((e) => e.type === 'voice:tool-use'), { id: 'call-1', input: {}, name: 'list_sheets', type: 'voice:tool-use' });
  const toolResult = events.find((e) => e.type === 'voice:tool-result');
  assert.deepEqual([toolResult.toolUseId, toolResult.summary], ['call-1', 'No spreadsheets have been uploaded to this chat yet.']);
  assert.equal(events.at(-1).type, 'voice:ended');
  assert.ok(call.events.every((e) => !e.includes(KEY)));

  const rows = (await w.call('chat.history', { sessionId: w.sessionId })).messages;
  assert.deepEqual(rows.map((r) => [r.role, r.text, r.mode]), [
    ['user', 'Which notebooks can you read?', 'voice'],
    ['assistant', 'Let me look.', 'voice'],
    ['assistant', 'Here they are.', 'voice'],
  ]);
  const log = await w.call('chat.interactionLog', { sessionId: w.sessionId });
  assert.deepEqual(log.map((e) => e.kind), ['voice.call.started', 'voice.turn', 'voice.turn', 'voice.call.ended']);
  const [started, , , ended] = log;
  assert.deepEqual([started.agentKey, started.model, started.noiseFilter, started.turns, started.hostIdleMs, started.exclusive, started.lane],
    [w.assistant.id, 'grok-voice-latest', false, 'detected', 90000, false, 'voice']);
  assert.equal(typeof ended.durationMs, 'number');
  assert.deepEqual([ended.turns, ended.toolCalls, ended.stoppedByHost, ended.endedIdle, ended.echoTurns, ended.playback],
    [3, 1, true, false, 0, null]);
  assert.ok(!JSON.stringify(log).includes(KEY));
});

test('a typed turn waits out an exclusive call; a call waits out a typed reply', async (t) => {
  const provider = await streamingProvider(t);
  const w = await workspace(t);
  const audio = spokenSentence(w.dir, 'Hello.');
  const service = await fakeRealtime(t, { audio, heardAfter: Number.MAX_SAFE_INTEGER });
  w.setState('xai_api_key', KEY);
  w.setState('anthropic_api_key', 'sk-ant-fake-0123456789');
  w.setPolicy({ activeProvider: 'anthropic',
    providers: { anthropic: { baseURL: `${provider.base}/v1` }, xai: { baseURL: service.base } } });

  const call = w.start({ agentKey: w.assistant.id, exclusive: true });
  await until(() => call.events.length > 0);
  await assert.rejects(w.raw('chat.send', { sessionId: w.sessionId, agentKey: 'norva-guide', content: 'hi' }),
    { message: 'The assistant is on a call in this conversation; end the call to type.' });
  assert.equal(await w.stop(), true);
  await call.done;

  const release = provider.hold(['Typed answer'], 1);
  const arrived = provider.arrived();
  const typed = w.raw('chat.send', { sessionId: w.sessionId, agentKey: 'norva-guide', content: 'hi' });
  await arrived;
  await assert.rejects(w.start({ agentKey: w.assistant.id, exclusive: true }).done,
    { message: 'A reply is being written in this conversation; try the call again in a moment.' });
  // A call that leaves typing allowed may start beside the reply.
  const beside = w.start({ agentKey: w.assistant.id });
  await until(() => beside.events.length > 0);
  assert.equal(await w.stop(), true);
  await beside.done;
  release();
  await typed;
});

test('calls that cannot start are refused with their texts and leave the conversation free', async (t) => {
  const w = await workspace(t);
  const audio = spokenSentence(w.dir, 'Hello.');
  const service = await fakeRealtime(t, { audio, heardAfter: Number.MAX_SAFE_INTEGER });
  const cases = [
    // [parameters, rejection message, workspace change before]
    [{ agentKey: '  ' }, 'workflow run failed: This chat has no assistant pinned, so voice mode cannot tell who should ' +
      'answer. Start voice from a chat opened under an assistant.'],
    [{ agentKey: 'norva-guide' }, "workflow run failed: This assistant can't take a call: its typed chat runs on a " +
      'different model than voice, so a call would change who answers mid-conversation. Use an assistant set up for voice.'],
    [{ agentKey: w.assistant.id }, "workflow run failed: Voice needs xAI, which is not available on this workstation: either the xAI key has not arrived with the Norva HQ sync yet, or the institution's inference policy turns xAI off."],
    [{ agentKey: w.assistant.id, voice: ' Orion ' }, "unknown voice ' Orion ': choose one of carina, rigel, cosmo, celeste"],
  ];
  for (const [params, message] of cases) {
    const refused = w.start(params);
    await assert.rejects(refused.done, { message }, JSON.stringify(params));
    assert.deepEqual(refused.events, []);
  }
  assert.deepEqual(await w.call('chat.interactionLog', { sessionId: w.sessionId }), []);

  // A conversation that a second call holds.
  w.setState('xai_api_key', KEY);
  w.setPolicy({ providers: { xai: { baseURL: service.base } } });
  const first = w.start({ agentKey: w.assistant.id, voice: ' RIGEL ' });
  await until(() => first.events.length > 0);
  await assert.rejects(w.start({ agentKey: w.assistant.id }).done, { message: 'A call is already running in this conversation.' });
  assert.equal(await w.stop(), true);
  await first.done;
  assert.equal(service.connections[0].events[0].session.voice, 'rigel');

  // A session that cannot connect still ends its entry in the log, and lets the conversation go.
  const closed = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  await new Promise((resolve) => closed.once('listening', resolve));
  const closedPort = closed.address().port;
  await new Promise((resolve) => closed.close(resolve));
  w.setPolicy({ providers: { xai: { baseURL: `http://127.0.0.1:${closedPort}/v1` } } });
  const failing = w.start({ agentKey: w.assistant.id });
  await assert.rejects(failing.done, { message: /^workflow run failed: voice session could not connect: / });
  assert.deepEqual(failing.events, []);
  const log = await w.call('chat.interactionLog', { sessionId: w.sessionId });
  const ended = log.at(-1);
  assert.deepEqual([log.at(-2).kind, ended.kind, typeof ended.durationMs], ['voice.call.started', 'voice.call.ended', 'number']);
  assert.match(ended.error, /^workflow run failed: voice session could not connect: /);
  assert.equal(ended.turns, undefined);
  w.setPolicy({ providers: { xai: { baseURL: service.base } } });

  // After every refusal, a call starts.
  const next = w.start({ agentKey: w.assistant.id });
  await until(() => next.events.length > 0);
  assert.equal(JSON.parse(next.events[0]).type, 'voice:ready');
  assert.equal(await w.stop(), true);
  await next.done;
});

test('a reply flooded with transcript is kept to its bound, and a stop ends the call without reading on', async (t) => {
  const w = await workspace(t);
  const service = await rawRealtimeService(t, flood);
  w.setState('xai_api_key', KEY);
  w.setPolicy({ providers: { xai: { baseURL: service.base } } });
  const call = w.start({ agentKey: w.assistant.id });
  const deltas = () => call.events.map((e) => JSON.parse(e)).filter((e) => e.type === 'voice:assistant-delta');
  const cutText = "The assistant's reply passed 16000 characters; the rest of its text is not shown or kept.";
  // The flood goes on; the call is stopped once the bound was passed (or once far more came).
  await until(() => call.events.some((e) => e.includes(cutText)) ||
    deltas().reduce((n, e) => n + e.text.length, 0) > 64000);
  assert.equal(await w.stop(), true);
  const summary = JSON.parse(await call.done);
  assert.deepEqual([summary.turns, summary.stoppedByHost], [1, true]);
  // The session's settings (tens of kilobytes with the tools) went out as one final frame.
  assert.equal(service.settingsInOneFrame, true);

  // The application was sent the first 16000 characters, once told of the cut, and the turn.
  assert.deepEqual(deltas().map((e) => e.text), Array(16).fill(FLOOD_DELTA));
  const kept = `${FLOOD_DELTA.repeat(16).trimEnd()}\n\n_[the rest of this reply was not kept]_`;
  const events = call.events.map((e) => JSON.parse(e));
  assert.deepEqual(events.filter((e) => e.type === 'voice:error').map((e) => e.error), [cutText]);
  assert.deepEqual(events.filter((e) => e.type === 'voice:assistant-done').map((e) => [e.text, e.interrupted]),
    [[kept, true]]);
  assert.equal(events.at(-1).type, 'voice:ended');
  const rows = (await w.call('chat.history', { sessionId: w.sessionId })).messages;
  assert.deepEqual(rows.map((r) => [r.role, r.text]), [['assistant', `${kept}\n\n_[interrupted]_`]]);

  // The close frame went out and nothing more was read: what the service could still send is
  // what the two ends' socket buffers hold, not what it pushes in the seconds a drain would take.
  // The service reads the close frame on this thread, which the call's end may come before.
  await until(() => service.closeSeen);
  assert.ok(service.bytesAfterClose < 32 * 1024 * 1024, `${service.bytesAfterClose} bytes sent after the close`);
});

test('a frame the client cannot read ends the call once, not in a stream of errors', async (t) => {
  const w = await workspace(t);
  // A short text frame with its length in the 16-bit form, which a WebSocket peer must refuse;
  // the client's close frame that follows is answered by the end of the connection.
  const service = await rawRealtimeService(t, ({ socket, write }) => {
    write(Buffer.from([0x81, 126, 0, 2, 0x7b, 0x7d]));
    return () => socket.end();
  });
  w.setState('xai_api_key', KEY);
  w.setPolicy({ providers: { xai: { baseURL: service.base } } });
  const call = w.start({ agentKey: w.assistant.id });
  await until(() => call.events.length >= 4);
  // A call that did not end by itself (reading the failed stream again and again) is stopped.
  if (!call.types().includes('voice:ended')) await w.stop();
  const summary = JSON.parse(await call.done);
  assert.deepEqual([summary.turns, summary.stoppedByHost], [0, false]);
  assert.deepEqual(call.events.map((e) => JSON.parse(e)).map((e) => [e.type, e.error]), [
    ['voice:ready', undefined],
    ['voice:error', 'The WebSocket frame size was not canonical'],
    ['voice:error', 'The voice connection was closed by the server.'],
    ['voice:ended', undefined],
  ]);
});

test('voice.settings opens a new round on a change and answers the saved persona', async (t) => {
  const w = await workspace(t);
  const service = await realtimeServer(t, (seen, event, send) => {
    if (event.type !== 'response.create') return;
    if (seen.index === 0 && seen.output === undefined) {
      reply(send, 'Let me change that.', () => send({ type: 'response.function_call_arguments.done', call_id: 'set-1',
        name: 'set_voice_settings', arguments: JSON.stringify({ voice: 'rigel', pace: 'quicker' }) }));
    } else if (seen.index === 0) {
      reply(send, 'Is this better?');
    } else {
      reply(send, 'Here I am again.');
    }
  });
  w.setState('xai_api_key', KEY);
  w.setPolicy({ providers: { xai: { baseURL: service.base } } });

  const events = [];
  const done = w.kit.callStreamJson('voice.settings', JSON.stringify({ sessionId: w.sessionId, noiseFilter: false,
    config: { name: 'Aria' } }), (error, text) => {
    assert.equal(error, null);
    events.push(JSON.parse(text));
    if (text.includes('Here I am again.') && text.includes('voice:assistant-done')) {
      w.call('voice.stop', { sessionId: w.sessionId });
    }
  });
  const result = JSON.parse(await done);

  assert.deepEqual(Object.keys(result), ['persona', 'sessions', 'lastSession']);
  assert.equal(result.sessions, 2);
  assert.deepEqual(Object.keys(result.persona), ['name', 'tiers', 'createdAt', 'updatedAt']);
  assert.match(result.persona.name, /^Voice, [A-Z][a-z]{2} \d{1,2} \d{1,2}:\d\d (AM|PM)$/);
  assert.deepEqual(result.persona.tiers, { voice: 'rigel', pace: 'quicker', waits: 'normal', noise: 'normal', language: 'en' });
  assert.deepEqual(result.lastSession, { sessionId: 'norva-voice-settings', turns: 0, toolCalls: 0, stoppedByHost: true,
    endedIdle: false, echoTurns: 0 });

  const changes = events.filter((e) => e.type === 'voice:options-changed');
  assert.deepEqual(changes.map((e) => [e.options.voice, e.options.speed, e.persona, e.saved]),
    [['carina', 1, null, false], ['rigel', 1.15, result.persona.name, true]]);
  assert.equal(events.at(-1).type, 'voice:ended');
  assert.equal(service.connections.length, 2);
  assert.ok(service.connections[0].output.includes('"applied":["voice=rigel","pace=quicker"]'));
  assert.ok(service.connections[1].instructions.includes('- you: Is this better?'));
  assert.ok(service.connections.every((c) => c.url === '/v1/realtime?model=grok-voice-latest'));
  assert.ok(events.every((e) => !JSON.stringify(e).includes(KEY)));

  const personas = await w.call('voice.personas');
  assert.equal(personas.active, result.persona.name);
  assert.deepEqual(personas.personas, [result.persona]);
});
