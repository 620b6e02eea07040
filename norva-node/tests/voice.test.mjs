// The voice family through callJson, callJsonWithBytes and callStreamJson on real workspaces:
// availability and readiness, options and personas, the command methods and their records, and
// a dictation against a fake of the speech-to-text service (ws, on 127.0.0.1) fed a sentence that
// espeak-ng speaks and sox turns into the application's audio.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { WebSocketServer } from 'ws';
import { addon } from './addon.mjs';
import { spokenSentence } from './voice_fixture.mjs';

const KEY = 'xai-node-MARKER-8c21';
const NEEDS_XAI = "workflow run failed: Voice needs xAI, which is not available on this workstation: either the xAI key has not arrived with the Norva HQ sync yet, or the institution's inference policy turns xAI off.";

async function openWorkspace(t) {
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-voice-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const configDir = path.join(dir, 'config');
  const kit = await new addon.NorvaNodeBridge().openNorvaKit({ configDir, notebooksDir: path.join(dir, 'notebooks') });
  const call = async (method, params = {}) =>
    JSON.parse(await kit.callJson(method, typeof params === 'string' ? params : JSON.stringify(params)));
  const sql = (file, statement) => {
    const run = spawnSync('sqlite3', [path.join(configDir, file), statement], { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
  };
  const quote = (s) => `'${s.replaceAll("'", "''")}'`;
  const setState = (key, value) => sql('state.norvadb',
    `INSERT OR REPLACE INTO runtime_state (key, value, updated_at) VALUES (${quote(key)}, ${quote(value)}, 't');`);
  const setPolicy = (policy) => sql('catalog.norvadb',
    `INSERT OR REPLACE INTO settings (key, value, updated_at, updated_by) VALUES ('inference_policy', ${quote(JSON.stringify(policy))}, 't', 'hq');`);
  return { dir, kit, call, setState, setPolicy };
}

test('voice.status and readiness follow the xAI key and the policy', async (t) => {
  const { call, setState, setPolicy } = await openWorkspace(t);
  assert.deepEqual(await call('voice.status'), { available: false, reason: NEEDS_XAI });
  assert.equal((await call('runtime.readiness')).voice, false);
  setState('xai_api_key', KEY);
  assert.equal(JSON.stringify(await call('voice.status')), '{"available":true}');
  assert.deepEqual(await call('runtime.readiness'), { ready: true, syncOk: true, voice: true });
  setPolicy({ providers: { xai: { enabled: false } } });
  assert.deepEqual(await call('voice.status'), { available: false, reason: NEEDS_XAI });
  assert.equal((await call('runtime.readiness')).voice, false);
});

test('voice.options, voice.personas and choosing a persona', async (t) => {
  const { kit, call, setState } = await openWorkspace(t);
  const options = await kit.callJson('voice.options', '{}');
  assert.deepEqual(Object.keys(JSON.parse(options)), ['options', 'persona', 'saved', 'tiers', 'voices']);
  assert.equal(options,
    '{"options":{"language":"en","prefixPaddingMs":333,"reasoningEffort":null,"silenceDurationMs":600,"speed":1.0,' +
    '"vadThreshold":0.85,"voice":"carina"},"persona":null,"saved":false,"tiers":{"language":"en","noise":"normal",' +
    '"pace":"normal","voice":"carina","waits":"normal"},"voices":[{"category":"warm","id":"carina","note":"soft, ' +
    'empathetic, and patient"},{"category":"calm","id":"rigel","note":"precise, professional, and calmly confident"},' +
    '{"category":"bright","id":"cosmo","note":"bright, curious, and easy to follow"},{"category":"steady","id":' +
    '"celeste","note":"compassionate, confident, and reassuring"}]}');
  assert.equal(await kit.callJson('voice.personas', '{}'), '{"active":null,"personas":[]}');

  setState('voice_personas', JSON.stringify({
    active: null,
    personas: [{ name: 'Anna', tiers: { voice: 'rigel', pace: 'quicker', waits: 'patient', noise: 'low', language: 'de' },
      createdAt: 'c1', updatedAt: 'u1' }, { name: 'Ben' }],
  }));
  assert.equal(await kit.callJson('voice.usePersona', '{"name":" anna "}'),
    '{"name":"Anna","tiers":{"voice":"rigel","pace":"quicker","waits":"patient","noise":"low","language":"de"},' +
    '"createdAt":"c1","updatedAt":"u1"}');
  const active = await call('voice.options');
  assert.deepEqual(active.options, { language: 'de', prefixPaddingMs: 333, reasoningEffort: 'high', silenceDurationMs: 800,
    speed: 1.15, vadThreshold: 0.7, voice: 'rigel' });
  assert.equal(active.persona, 'Anna');
  assert.equal(active.saved, true);
  assert.deepEqual(active.tiers, { language: 'de', noise: 'low', pace: 'quicker', voice: 'rigel', waits: 'patient' });
  const personas = await call('voice.personas');
  assert.equal(personas.active, 'Anna');
  assert.deepEqual(personas.personas.map((p) => p.name), ['Anna', 'Ben']);
  assert.deepEqual(Object.keys(personas.personas[1]), ['name', 'tiers', 'createdAt', 'updatedAt']);

  await assert.rejects(kit.callJson('voice.usePersona', '{"name":"x"}'),
    { message: "workflow run failed: no voice persona named 'x'" });
  assert.equal(await kit.callJson('voice.usePersona', '{"name":"   "}'), '{"active":null}');
  assert.equal((await call('voice.personas')).active, null);
  assert.equal(await kit.callJson('voice.deletePersona', '{}'), 'false');
  assert.equal(await kit.callJson('voice.deletePersona', '{"name":"BEN"}'), 'true');
  assert.deepEqual((await call('voice.personas')).personas.map((p) => p.name), ['Anna']);
});

test('the command methods without a lane, and the records they read', async (t) => {
  const { kit, call } = await openWorkspace(t);
  for (const [method, params] of [['voice.startTurn', { sessionId: 's1' }], ['voice.endTurn', ['s1']],
    ['voice.setTurns', { sessionId: 's1', turns: { manual: null } }], ['voice.sendText', { sessionId: 's1', text: 'hi' }],
    ['voice.stop', ['s1']], ['voice.stop', { sessionId: 's1', lane: 'dictation' }],
    ['voice.playbackStats', { sessionId: 's1', underruns: 0, gapMs: 12 }]]) {
    assert.equal(await call(method, params), false, method);
  }
  assert.equal(await kit.callJsonWithBytes('voice.appendAudio', '{"sessionId":"s1"}', Buffer.from([1, 2])), 'false');
  const refusals = [
    ['voice.run', '{"sessionId":"s1"}', 'unknown norva-sdk method: voice.run'],
    ['voice.settings', '{"sessionId":"s1"}', 'unknown norva-sdk method: voice.settings'],
    ['voice.appendAudio', '{"sessionId":"s1"}', 'unknown norva-sdk method: voice.appendAudio'],
    ['voice.stop', '[]', 'invalid length 0, expected struct LaneParams with 2 elements at line 1 column 2'],
    ['voice.stop', '{"sessionId":"s1","lane":"Dictation"}', "unknown voice lane 'Dictation' (expected 'voice' or 'dictation')"],
    ['voice.setTurns', '{"sessionId":"s1","turns":"push"}',
      'unknown variant `push`, expected `detected` or `manual` at line 1 column 32'],
    ['voice.setTurns', '{"sessionId":"s1","turns":null}', 'expected value at line 1 column 27'],
    ['voice.setTurns', '{"sessionId":"s1"}', 'missing field `turns` at line 1 column 18'],
    ['voice.playbackStats', '{"sessionId":"s1","underruns":3}', 'missing field `gapMs` at line 1 column 32'],
    ['voice.playbackStats', '{"gapMs":1}', 'missing field `sessionId` at line 1 column 11'],
    ['voice.playbackStats', '["s1",1,2]', 'invalid type: sequence, expected struct PlaybackParams at line 1 column 0'],
    ['voice.usePersona', '{"name":5}', 'invalid type: integer `5`, expected a string at line 1 column 9'],
  ];
  for (const [method, params, message] of refusals) {
    await assert.rejects(kit.callJson(method, params), { message }, `${method} ${params}`);
  }
  await assert.rejects(kit.callJsonWithBytes('voice.appendAudio', '{"sessionId":"s1","lane":"Voice"}', Buffer.from([1])),
    { message: "unknown voice lane 'Voice' (expected 'voice' or 'dictation')" });
  await assert.rejects(kit.callJsonWithBytes('voice.appendAudio', null, Buffer.from([1])),
    { message: 'missing field `sessionId` at line 1 column 2' });
  assert.equal(await kit.callJson('voice.usePersona', '[]'), '{"active":null}');
  assert.equal(await kit.callJson('voice.usePersona', '{"name":null}'), '{"active":null}');
});

// A fake of the speech-to-text service: partials as the audio arrives, the final transcript when
// the audio is done.
async function fakeSpeechService(t) {
  const service = { connections: [], audioBytes: 0, frames: 0 };
  const server = new WebSocketServer({ host: '127.0.0.1', port: 0 });
  await new Promise((resolve) => server.once('listening', resolve));
  t.after(() => new Promise((resolve) => {
    for (const client of server.clients) client.terminate();
    server.close(resolve);
  }));
  server.on('connection', (socket, request) => {
    service.connections.push({ url: request.url, authorization: request.headers.authorization, texts: [] });
    const seen = service.connections.at(-1);
    socket.send(JSON.stringify({ type: 'transcript.created' }));
    let frames = 0;
    socket.on('message', (data, isBinary) => {
      if (isBinary) {
        frames += 1;
        service.frames += 1;
        service.audioBytes += data.length;
        if (frames === 20) socket.send(JSON.stringify({ type: 'transcript.partial', text: 'the loan', is_final: false }));
        if (frames === 40) socket.send(JSON.stringify({ type: 'transcript.partial', text: 'the loan amount', is_final: true }));
        return;
      }
      seen.texts.push(data.toString());
      socket.send(JSON.stringify({ type: 'transcript.done', text: 'The loan amount is twenty thousand dollars.' }));
    });
  });
  service.base = `http://127.0.0.1:${server.address().port}/v1`;
  return service;
}

async function until(check) {
  for (let i = 0; i < 2000 && !(await check()); i += 1) await new Promise((r) => setTimeout(r, 5));
}

test('voice.dictate relays spoken audio and answers the merged transcript', async (t) => {
  const { dir, kit, call, setState, setPolicy } = await openWorkspace(t);
  const service = await fakeSpeechService(t);
  setState('xai_api_key', KEY);
  setPolicy({ providers: { xai: { baseURL: service.base } } });
  const audio = spokenSentence(dir, 'The loan amount is twenty thousand dollars.');

  const events = [];
  const dictation = kit.callStreamJson('voice.dictate', '{"sessionId":"d1"}', (error, text) => {
    assert.equal(error, null);
    events.push(text);
  });
  await until(() => events.length > 0);
  assert.equal(events[0], '{"type":"voice:dictation-ready"}');
  await assert.rejects(kit.callStreamJson('voice.dictate', '{"sessionId":"d1"}', () => {}),
    { message: 'A call is already running in this conversation.' });

  // The lane holds at most 50 waiting chunks and drops the next (answering true all the same),
  // so the test keeps fewer than that on their way, as a microphone's pace would on a busy
  // machine: every chunk must reach the service.
  for (let at = 0, sent = 0; at < audio.length; at += 960) {
    assert.equal(await kit.callJsonWithBytes('voice.appendAudio', '{"sessionId":"d1","lane":"dictation"}',
      audio.subarray(at, at + 960)), 'true');
    sent += 1;
    await until(() => sent - service.frames < 40);
  }
  assert.equal(await call('voice.stop', { sessionId: 'd1', lane: 'voice' }), false);
  assert.equal(await call('voice.stop', { sessionId: 'd1', lane: 'dictation' }), true);
  assert.equal(await dictation, '"The loan amount is twenty thousand dollars."');

  assert.deepEqual(events, [
    '{"type":"voice:dictation-ready"}',
    '{"committed":"","isFinal":false,"text":"the loan","type":"voice:dictation-partial"}',
    '{"committed":"the loan amount","isFinal":true,"text":"","type":"voice:dictation-partial"}',
    '{"text":"The loan amount is twenty thousand dollars.","type":"voice:dictation-done"}',
  ]);
  const [seen] = service.connections;
  assert.match(seen.url, /^\/v1\/stt\?encoding=pcm&sample_rate=24000&interim_results=true&endpointing=400&language=en&keyterm=Sync1&/);
  assert.equal(seen.authorization, `Bearer ${KEY}`);
  assert.deepEqual(seen.texts, ['{"type":"audio.done"}']);
  assert.equal(service.audioBytes, audio.length);
  assert.equal(service.frames, Math.ceil(audio.length / 960));
  assert.ok(events.every((e) => !e.includes(KEY)));

  // Once it has ended, the conversation may dictate again.
  const again = kit.callStreamJson('voice.dictate', '["d1"]', () => {});
  await until(async () => (await call('voice.stop', { sessionId: 'd1', lane: 'dictation' })) === true);
  assert.equal(await again, '"The loan amount is twenty thousand dollars."');
  assert.equal(service.connections.length, 2);
});
