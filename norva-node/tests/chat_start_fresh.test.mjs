// chat.startFresh through callJson on a real workspace: the boundary row that closes an episode
// and the carry note it files, asked of the shared fake model provider (or clipped from the last
// messages when no model note can be had), and two closers of one episode at once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { addon } from './addon.mjs';
import { pickingProvider, textReply } from './model_provider.mjs';

const LIMIT_VARIABLE = 'NORVA_DEV_CARRY_NOTE_LIMIT_SECS';
const quote = (s) => `'${String(s).replaceAll("'", "''")}'`;

function sqlite(file, statement, json = false) {
  const run = spawnSync('sqlite3', [...(json ? ['-json'] : []), file, statement], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  return json ? (run.stdout.trim() ? JSON.parse(run.stdout) : []) : run.stdout;
}

// A workspace with one conversation; `vendor` goes into its metadata, and the provider (when
// given) is the workspace's Anthropic lane.
async function conversation(t, { vendor, provider } = {}) {
  const dir = fs.mkdtempSync(path.join(tmpdir(), 'norva-start-fresh-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const configDir = path.join(dir, 'config');
  const kit = await new addon.NorvaNodeBridge().openNorvaKit({ configDir, notebooksDir: path.join(dir, 'notebooks') });
  const call = async (method, params) => JSON.parse(await kit.callJson(method, JSON.stringify(params)));
  if (provider) {
    sqlite(path.join(configDir, 'state.norvadb'), 'INSERT OR REPLACE INTO runtime_state (key, value, updated_at) ' +
      "VALUES ('anthropic_api_key', 'sk-ant-start-fresh-0123', '2026-01-02T03:04:05.006Z');");
    const policy = JSON.stringify({ activeProvider: 'anthropic', providers: { anthropic: { baseURL: `${provider.base}/v1` } } });
    sqlite(path.join(configDir, 'catalog.norvadb'), 'INSERT OR REPLACE INTO settings (key, value, updated_at, updated_by) ' +
      `VALUES ('inference_policy', ${quote(policy)}, 't', 'hq');`);
  }
  const session = await call('chat.createSession', { title: 'Rates' });
  const file = session.dbPath;
  if (vendor) {
    sqlite(file, `UPDATE notebook_meta SET metadata = json_set(metadata, '$."norva.chat.vendor"', ${quote(vendor)});`);
  }
  let rows = 0;
  // A transcript row as the chat service stores it: text content, role, turn and mode refs.
  const say = (role, text, mode) => {
    rows += 1;
    const id = `row-${rows}`;
    const refs = [['role', role], ['turn', String(rows)], ...(mode ? [['mode', mode]] : [])];
    sqlite(file, 'INSERT INTO artifacts (id, notebook_id, provenance, type, mime_type, created_at) ' +
      `VALUES (${quote(id)}, ${quote(session.id)}, 'authored', 'chat-message', 'text/plain', '2026-03-01T10:00:0${rows}.000Z'); ` +
      `INSERT INTO artifact_refs (artifact_id, ref_key, ref_value) VALUES ${refs.map(([k, v]) => `(${quote(id)}, ${quote(k)}, ${quote(v)})`).join(', ')}; ` +
      `INSERT INTO artifact_store (artifact_id, content) VALUES (${quote(id)}, CAST(${quote(text)} AS BLOB));`);
  };
  const startFresh = (mode) => call('chat.startFresh', mode ? { sessionId: session.id, mode } : { sessionId: session.id });
  const boundaries = async () =>
    (await call('chat.history', { sessionId: session.id })).messages.filter((m) => m.kind === 'boundary');
  const llmCalls = () => sqlite(file, 'SELECT source, error, latency_ms AS latencyMs FROM workflow_run_step_llm_calls;', true);
  return { kit, call, session, say, startFresh, boundaries, llmCalls };
}

const note = (facts) => `Here is the note.\n## Facts established\n- ${facts}\n## User preferences\n- Brief answers\n## Open threads\n- Appraisal`;

test('vendor "default" files the model note of the default lane', async (t) => {
  const provider = await pickingProvider(t, { other: () => textReply(note('6.1% &lt; 6.4% &amp; fixed')) });
  const c = await conversation(t, { vendor: 'default', provider });
  c.say('user', 'Which rate is lower?');
  c.say('assistant', '6.1% is lower than 6.4%.');

  const boundary = await c.startFresh();
  assert.equal(boundary.kind, 'boundary');
  assert.equal(boundary.reason, 'user');
  assert.equal(boundary.mode, undefined);
  assert.equal(boundary.summaryKind, 'model');
  assert.equal(boundary.summary, '## Facts established\n- 6.1% < 6.4% & fixed\n## User preferences\n- Brief answers\n## Open threads\n- Appraisal');
  assert.equal(provider.requests.length, 1);
  assert.equal(provider.requests[0].model, 'claude-haiku-5-5');
  assert.match(provider.requests[0].text, /<turn role="user">Which rate is lower\?<\/turn>\n<turn role="assistant">6\.1% is lower than 6\.4%\.<\/turn>$/);
  assert.deepEqual((await c.boundaries()).map((b) => [b.id, b.summaryKind]), [[boundary.id, 'model']]);
  assert.deepEqual(c.llmCalls().map((call) => [call.source, call.error]), [['chat', null]]);
});

test('a reply that is no note files the clip', async (t) => {
  const heading = '## Facts established\n- ';
  const tail = '\n## User preferences\n- x\n## Open threads\n- y';
  const cases = [
    ['a missing heading', textReply('## Facts established\n- a\n## Open threads\n- b')],
    ['6001 characters', textReply(heading + 'z'.repeat(6001 - heading.length - tail.length) + tail)],
    ['stop "max_tokens"', textReply(note('cut off'), 'max_tokens')],
  ];
  for (const [name, reply] of cases) {
    const provider = await pickingProvider(t, { other: () => reply });
    const c = await conversation(t, { vendor: 'default', provider });
    c.say('user', 'Hello there');
    const boundary = await c.startFresh('chat');
    assert.equal(provider.requests.length, 1, name);
    assert.equal(boundary.summaryKind, 'clipped', name);
    assert.equal(boundary.summary, '- User: Hello there', name);
    assert.equal(boundary.mode, 'chat', name);
  }
});

test('without a vendor the clip is filed and no model is asked', async (t) => {
  const provider = await pickingProvider(t, { other: () => textReply(note('unused')) });
  const c = await conversation(t, { provider });
  c.say('user', 'Hello');
  c.say('assistant', 'Hi, how can I help?');
  const boundary = await c.startFresh();
  assert.equal(boundary.summaryKind, 'clipped');
  assert.equal(boundary.summary, '- User: Hello\n- Assistant: Hi, how can I help?');
  assert.equal(provider.requests.length, 0);
});

test('a reply held past the limit files the clip and is metered as failed', async (t) => {
  let release;
  const held = new Promise((resolve) => { release = resolve; });
  let threads = [];
  const provider = await pickingProvider(t, {
    other: async () => {
      // The call waits on the note's own thread.
      threads = fs.readdirSync('/proc/self/task').map((task) =>
        fs.readFileSync(`/proc/self/task/${task}/comm`, 'utf8').trim());
      await held;
      return textReply(note('too late'));
    },
  });
  t.after(() => release());
  const c = await conversation(t, { vendor: 'default', provider });
  c.say('user', 'Still there?');
  process.env[LIMIT_VARIABLE] = '1';
  t.after(() => { delete process.env[LIMIT_VARIABLE]; });

  const boundary = await c.startFresh();
  assert.ok(threads.includes('chat-carry-note'), threads.join(','));
  assert.equal(boundary.summaryKind, 'clipped');
  assert.equal(boundary.summary, '- User: Still there?');
  assert.deepEqual(c.llmCalls(), [{ source: 'chat', error: 'no reply within 1s', latencyMs: 1000 }]);
});

test('two voice fresh starts at once leave one boundary', async (t) => {
  const c = await conversation(t, { vendor: 'default' });
  c.say('user', 'Typed');
  c.say('user', 'Spoken one', 'voice');
  c.say('assistant', 'Spoken two', 'voice');
  const [first, second] = await Promise.all([c.startFresh('voice'), c.startFresh('voice')]);
  assert.equal(first.id, second.id);
  assert.equal(first.mode, 'voice');
  assert.equal(first.summaryKind, 'clipped');
  assert.equal(first.summary, '- User: Spoken one\n- Assistant: Spoken two');
  assert.deepEqual((await c.boundaries()).map((b) => b.id), [first.id]);
});
