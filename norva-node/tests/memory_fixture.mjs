// A workspace for the tests of the `memory` and `proposals` families: the kit, callJson as text
// (`raw`) and parsed (`call`), its refusal message (`fails`), the memory owner (the OS login, as
// the addon resolves it), the workspace databases read and written with the sqlite3 program as
// HQ and earlier chats would have left them, and rows seeded into the memory tables.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { addon } from './addon.mjs';

export const quote = (value) => (value === null || value === undefined
  ? 'NULL' : `'${String(value).replaceAll("'", "''")}'`);

export function sqlite(file, statement) {
  const run = spawnSync('sqlite3', ['-json', file, statement], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  return run.stdout.trim() ? JSON.parse(run.stdout) : [];
}

// The local calendar date `days` days back, as the tallies and rollups key their rows.
export function localDay(days = 0) {
  const d = new Date(Date.now() - days * 86400000);
  const pad = (n) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

// A time `days` days before now, as the memory tables store it.
export const ago = (days) => new Date(Date.now() - days * 86400000).toISOString();

// `settings` go into state.norvadb as HQ and the memory switches leave them ({allowChatMode:
// 'true', memoryCapture: 'on', automationProposals: 'on'}); `provider` (a fake model server)
// becomes the workspace's Anthropic lane.
export async function openMemoryWorkspace(t, { settings = {}, provider, dir: given } = {}) {
  const dir = given ?? mkdtempSync(path.join(os.tmpdir(), 'norva-memory-'));
  if (!given) t.after(() => rmSync(dir, { recursive: true, force: true }));
  const configDir = path.join(dir, 'config');
  const kit = await new addon.NorvaNodeBridge().openNorvaKit({ configDir, notebooksDir: path.join(dir, 'notebooks') });
  const raw = (method, params = {}) => kit.callJson(method, typeof params === 'string' ? params : JSON.stringify(params));
  const call = async (method, params) => JSON.parse(await raw(method, params));
  const fails = async (method, params) => {
    try {
      await raw(method, params);
    } catch (e) {
      return e.message;
    }
    return 'no failure';
  };
  const catalog = (sql) => sqlite(path.join(configDir, 'catalog.norvadb'), sql);
  const state = (sql) => sqlite(path.join(configDir, 'state.norvadb'), sql);
  const setState = (key, value) => state('INSERT OR REPLACE INTO runtime_state (key, value, updated_at) ' +
    `VALUES (${quote(key)}, ${quote(value)}, '2026-01-02T03:04:05.006Z');`);
  for (const [key, value] of Object.entries(settings)) setState(key, value);
  if (provider) {
    setState('anthropic_api_key', 'sk-ant-memory-0123');
    const policy = JSON.stringify({ activeProvider: 'anthropic', providers: { anthropic: { baseURL: `${provider.base}/v1` } } });
    catalog('INSERT OR REPLACE INTO settings (key, value, updated_at, updated_by) ' +
      `VALUES ('inference_policy', ${quote(policy)}, 't', 'hq');`);
  }
  const owner = os.userInfo().username.trim();

  // One observation row; the defaults make an unconfirmed inbox fact from Anthropic.
  const observation = ({ id, type = 'institution_fact', statement = null, key = null, value = null,
    keywords = [], hint = null, provider: from = 'anthropic', session = null, state: rowState = 'inbox',
    confirmed = 0, topic = null, created = '2026-03-01T10:00:00.000Z', of = owner } = {}) =>
    catalog('INSERT INTO memory_observations (id, owner, type, pref_key, pref_value, statement, keywords, ' +
      'topic_hint, provider, source_session, source_turn_from, source_turn_through, created_at, updated_at, ' +
      `revision, state, user_confirmed, topic_id) VALUES (${quote(id)}, ${quote(of)}, ${quote(type)}, ` +
      `${quote(key)}, ${quote(value)}, ${quote(statement)}, ${quote(JSON.stringify(keywords))}, ${quote(hint)}, ` +
      `${quote(from)}, ${quote(session)}, 1, 2, ${quote(created)}, ${quote(created)}, 1, ${quote(rowState)}, ` +
      `${confirmed}, ${quote(topic)});`);
  // One live topic; `lines` as [text, [evidence ids]].
  const topic = ({ id, type = 'institution_fact', slug, title = 'Branch hours', description = 'When branches open',
    lines = [], keywords = [], updated = '2026-03-01T10:00:00.000Z' } = {}) =>
    catalog('INSERT INTO memory_topics (id, owner, type, slug, title, description, body, keywords, provider, ' +
      `created_at, updated_at) VALUES (${quote(id)}, ${quote(owner)}, ${quote(type)}, ${quote(slug ?? id)}, ` +
      `${quote(title)}, ${quote(description)}, ` +
      `${quote(JSON.stringify(lines.map(([text, evidence]) => ({ text, evidence }))))}, ` +
      `${quote(JSON.stringify(keywords))}, 'anthropic', ${quote(updated)}, ${quote(updated)});`);
  // One proposal row.
  const proposal = ({ id, agent = 'norva-guide', provider: counted = 'anthropic', kind = 'recipe', pattern,
    title = 'Payoff letter', evidence = {}, status = 'proposed', draft = null, created = '2026-03-01T10:00:00.000Z' } = {}) =>
    catalog('INSERT INTO memory_proposals (id, owner, agent_key, provider, kind, pattern_key, pattern_hmac, ' +
      'title, evidence, draft_ref, status, created_at, updated_at) VALUES ' +
      `(${quote(id)}, ${quote(owner)}, ${quote(agent)}, ${quote(counted)}, ${quote(kind)}, ${quote(pattern)}, ` +
      `${quote(`hmac-${id}`)}, ${quote(title)}, ${quote(JSON.stringify(evidence))}, ${quote(draft)}, ` +
      `${quote(status)}, ${quote(created)}, ${quote(created)});`);
  // One request tally of the last days.
  const tally = ({ agent = 'norva-guide', provider: counted = 'anthropic', slug, label, day, count = 1 }) =>
    catalog('INSERT INTO memory_pattern_tally (owner, agent_key, provider, slug, label, day, count) VALUES ' +
      `(${quote(owner)}, ${quote(agent)}, ${quote(counted)}, ${quote(slug)}, ${quote(label)}, ${quote(day)}, ${count});`);

  return { dir, configDir, kit, raw, call, fails, catalog, state, setState, owner, observation, topic, proposal, tally };
}

export const fullMemory = { allowChatMode: 'true', memoryCapture: 'on', automationProposals: 'on' };
