// The child of the voice case of outbound_clients.test.mjs (not a test file of its own): a
// voice call against a realtime service (ws on 127.0.0.1) whose error event quotes the request
// headers it received, the bearer key among them. Logs go to this process's standard output;
// the call's events follow as one line "EVENTS {json}" when the call has ended.
import { WebSocketServer } from 'ws';
import { openChatSession, workspaceSql } from './notebook_fixture.mjs';

const KEY = process.env.OUTBOUND_VOICE_KEY;
const t = { after: (fn) => process.on('exit', fn) };

const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
await new Promise((resolve) => server.once('listening', resolve));
server.on('connection', (socket, request) => {
  const heard = Object.entries(request.headers).map(([k, v]) => `${k}: ${v}`).join('\n');
  socket.send(JSON.stringify({ type: 'session.created', session: { id: 'rt-1' } }));
  socket.on('message', (data) => {
    if (JSON.parse(data.toString()).type !== 'session.update') return;
    socket.send(JSON.stringify({ type: 'error',
      error: { type: 'invalid_request_error', message: `refused a request with these headers:\n${heard}` } }));
  });
});

const w = await openChatSession(t, 'norva-voice-echo-');
const { sql, quote } = workspaceSql(w.configDir);
sql('state.norvadb', `INSERT OR REPLACE INTO runtime_state (key, value, updated_at) VALUES ('xai_api_key', ${quote(KEY)}, 't');`);
sql('catalog.norvadb', 'INSERT OR REPLACE INTO settings (key, value, updated_at, updated_by) VALUES (\'inference_policy\', '
  + `${quote(JSON.stringify({ providers: { xai: { baseURL: `http://127.0.0.1:${server.address().port}/v1` } } }))}, 't', 'hq');`);
const assistant = await w.call('userAssistants.create', { name: 'Caller', baseAgentKey: 'general-assistant-fallback' });
const events = [];
const done = w.kit.callStreamJson('voice.run', JSON.stringify({ sessionId: w.sessionId, agentKey: assistant.id,
  noiseFilter: false, hostIdleMs: 90000 }), (error, text) => events.push(error ? `error ${error}` : text));
for (let i = 0; !events.some((e) => e.includes('voice:error')); i += 1) {
  if (i === 4000) break;
  await new Promise((r) => setTimeout(r, 5));
}
await w.call('voice.stop', { sessionId: w.sessionId });
await done.catch((e) => events.push(`rejected ${e.message}`));
for (const client of server.clients) client.terminate();
server.close();
console.log(`EVENTS ${JSON.stringify(events)}`);
