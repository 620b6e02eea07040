// The `proposals` family through callJson on real workspaces: proposals, chips and tallies are
// seeded into catalog.norvadb as earlier passes and chats would have left them; Recipe Authoring
// runs on the fresh workspace's default lane ("anthropic").
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fullMemory, localDay, openMemoryWorkspace } from './memory_fixture.mjs';

const requestEvidence = { days: 5, periodDays: 30, requests: 5, source: 'request' };

test('list shows open and accepted proposals with what can be done with them', async (t) => {
  const w = await openMemoryWorkspace(t, { settings: fullMemory });
  w.proposal({ id: 'prop-here', pattern: 'request:payoff-letter', evidence: requestEvidence, created: '2026-03-03T10:00:00.000Z' });
  w.proposal({ id: 'prop-local', pattern: 'tool:get_statement', provider: 'local', title: 'get statement',
    evidence: { days: 5, periodDays: 30, calls: 9, keysByTool: { get_statement: ['account'] }, source: 'tool', tools: ['get_statement'] },
    created: '2026-03-02T10:00:00.000Z' });
  w.proposal({ id: 'prop-chip', kind: 'quick_tool', pattern: 'pull_credit', title: 'Soft pull', evidence: { tool: 'pull_credit' },
    status: 'accepted', draft: 'Soft pull', created: '2026-03-01T10:00:00.000Z' });
  w.proposal({ id: 'prop-dismissed', pattern: 'request:gone', status: 'dismissed' });
  w.proposal({ id: 'prop-capped', pattern: null, status: 'proposed' });

  const list = await w.call('proposals.list');
  assert.deepEqual(list.map((p) => [p.id, p.kind, p.tool, p.status, p.draftable]), [
    ['prop-here', 'recipe', '', 'proposed', true],
    ['prop-local', 'recipe', 'get_statement', 'proposed', false],
    ['prop-chip', 'quick_tool', 'pull_credit', 'accepted', null],
  ]);
  assert.deepEqual(Object.keys(list[0]), ['id', 'agentKey', 'kind', 'tool', 'title', 'status', 'days', 'periodDays', 'choices',
    'chip', 'tools', 'source', 'brief', 'draftSession', 'draftable', 'snoozedUntil', 'createdAt']);
  assert.match(list[0].brief, /They asked for payoff letter on 5 of the last 30 days\./);
  assert.match(list[1].brief, /They called get_statement on 5 of the last 30 days\.\n\nThe inputs they gave each step:\n- get_statement: account/);
  assert.equal(list[2].chip, 'Soft pull');
  assert.deepEqual(list[2].choices, []);  // no tool of this addon offers quick tools
  assert.equal(list[2].brief, null);
});

test('draft hands the brief to Recipe Authoring where the proposal was counted', async (t) => {
  const w = await openMemoryWorkspace(t, { settings: fullMemory });
  w.proposal({ id: 'prop-1', pattern: 'request:payoff-letter', evidence: requestEvidence });
  w.proposal({ id: 'prop-local', pattern: 'request:rate-sheet', provider: 'local', evidence: requestEvidence });
  w.proposal({ id: 'prop-empty', pattern: 'request:x', evidence: {} });
  w.proposal({ id: 'prop-chip', kind: 'quick_tool', pattern: 'pull_credit', evidence: { tool: 'pull_credit' } });
  const brief = await w.call('proposals.draft', { id: 'prop-1' });
  assert.deepEqual(Object.keys(brief), ['agentKey', 'brief']);
  assert.equal(brief.agentKey, 'starlark-recipe-authoring');
  assert.match(brief.brief, /^Staff of this institution keep doing the same work by hand in chat\./);
  assert.equal(await w.fails('proposals.draft', { id: 'prop-local' }),
    'This was counted on local, and Recipe Authoring runs on anthropic here, so it cannot be drafted.');
  for (const id of ['prop-empty', 'prop-chip', 'nope']) {
    assert.equal(await w.fails('proposals.draft', { id }), `no remembered item '${id}'`);
  }
  assert.deepEqual(w.catalog("SELECT status FROM memory_proposals WHERE id = 'prop-1'"), [{ status: 'proposed' }]);
});

test('accept: a recipe proposal names its drafting chat, a quick tool needs a choice it still offers', async (t) => {
  const w = await openMemoryWorkspace(t, { settings: fullMemory });
  const chat = await w.call('chat.createSession', { title: 'Drafting' });
  w.proposal({ id: 'prop-1', pattern: 'request:payoff-letter', evidence: requestEvidence });
  w.proposal({ id: 'prop-local', pattern: 'request:rate-sheet', provider: 'local', evidence: requestEvidence });
  w.proposal({ id: 'prop-chip', kind: 'quick_tool', pattern: 'pull_credit', evidence: { tool: 'pull_credit' } });
  w.proposal({ id: 'prop-odd', kind: 'shortcut', pattern: 'x' });
  for (const [params, message] of [
    [{ id: 'prop-1' }, 'A recipe suggestion opens a drafting chat.'],
    [{ id: 'prop-1', session: 'chat-that-never-was' }, 'That drafting chat does not exist.'],
    [{ id: 'prop-local', session: chat.id }, 'This was counted on local, and Recipe Authoring runs on anthropic here, so it cannot be drafted.'],
    [{ id: 'prop-chip', chip: 'Soft pull' }, 'This tool no longer offers a quick tool to add.'],
    [{ id: 'prop-odd' }, "no remembered item 'prop-odd'"],
  ]) {
    assert.equal(await w.fails('proposals.accept', params), message);
  }
  assert.deepEqual(w.catalog("SELECT COUNT(*) AS n FROM memory_proposals WHERE status != 'proposed'"), [{ n: 0 }]);

  assert.equal(await w.raw('proposals.accept', { id: 'prop-1', session: chat.id }), 'null');
  assert.deepEqual(w.catalog("SELECT status, draft_ref FROM memory_proposals WHERE id = 'prop-1'"), [{ status: 'accepted', draft_ref: chat.id }]);
  const [accepted] = (await w.call('proposals.list')).filter((p) => p.id === 'prop-1');
  assert.equal(accepted.draftSession, chat.id);
  assert.equal(accepted.brief, null);
  assert.equal(await w.fails('proposals.accept', { id: 'prop-1', session: chat.id }), "no remembered item 'prop-1'");
});

test('snooze extends, dismiss ends an open proposal, removeChip takes an added chip away', async (t) => {
  const w = await openMemoryWorkspace(t, { settings: fullMemory });
  w.proposal({ id: 'prop-1', pattern: 'request:payoff-letter', evidence: requestEvidence });
  w.proposal({ id: 'prop-chip', kind: 'quick_tool', pattern: 'pull_credit', evidence: { tool: 'pull_credit' }, status: 'accepted', draft: 'Soft pull' });
  w.catalog('INSERT INTO memory_chip_overlay (owner, agent_key, tool, label, proposal_id, created_at) VALUES ' +
    `('${w.owner}', 'norva-guide', 'pull_credit', 'Soft pull', 'prop-chip', 't');`);
  const until = () => w.catalog("SELECT status, snoozed_until AS until FROM memory_proposals WHERE id = 'prop-1'")[0];

  const before = Date.now();
  assert.equal(await w.raw('proposals.snooze', { id: 'prop-1' }), 'null');
  const first = until();
  assert.equal(first.status, 'snoozed');
  const thirtyDays = 30 * 86400000;
  assert.ok(Date.parse(first.until) >= before + thirtyDays && Date.parse(first.until) <= Date.now() + thirtyDays);
  await new Promise((resolve) => setTimeout(resolve, 5));
  assert.equal(await w.raw('proposals.snooze', { id: 'prop-1' }), 'null');
  assert.ok(Date.parse(until().until) > Date.parse(first.until));

  assert.equal(await w.fails('proposals.dismiss', { id: 'prop-chip' }), "no remembered item 'prop-chip'");
  assert.equal(await w.raw('proposals.dismiss', { id: 'prop-1' }), 'null');
  assert.deepEqual(until(), { status: 'dismissed', until: null });
  assert.equal(await w.fails('proposals.snooze', { id: 'prop-1' }), "no remembered item 'prop-1'");

  assert.equal(await w.fails('proposals.removeChip', { id: 'prop-1' }), "no remembered item 'prop-1'");
  assert.equal(await w.raw('proposals.removeChip', { id: 'prop-chip' }), 'null');
  assert.deepEqual(w.catalog("SELECT status, draft_ref FROM memory_proposals WHERE id = 'prop-chip'"), [{ status: 'dismissed', draft_ref: null }]);
  assert.deepEqual(w.catalog('SELECT COUNT(*) AS n FROM memory_chip_overlay'), [{ n: 0 }]);
  assert.equal((await w.call('proposals.list')).length, 0);
});

test('mine proposes a request counted on five days, once a day unless forced', async (t) => {
  const w = await openMemoryWorkspace(t, { settings: fullMemory });
  for (let d = 0; d < 5; d += 1) w.tally({ slug: 'payoff-letter', label: 'payoff letter', day: localDay(d) });
  for (let d = 0; d < 4; d += 1) w.tally({ slug: 'rate-sheet', label: 'rates', day: localDay(d) });
  assert.equal(await w.raw('proposals.mine', {}), '{"skipped":null,"purged":0,"woken":0,"proposed":1}');
  assert.deepEqual(w.catalog('SELECT agent_key, kind, pattern_key, title, provider, evidence, status FROM memory_proposals'), [{
    agent_key: 'norva-guide', kind: 'recipe', pattern_key: 'request:payoff-letter', title: 'payoff letter', provider: 'anthropic',
    evidence: '{"days":5,"periodDays":30,"requests":5,"source":"request"}', status: 'proposed',
  }]);
  assert.equal(await w.raw('proposals.mine', {}), '{"skipped":"ran today","purged":0,"woken":0,"proposed":0}');
  assert.equal(await w.raw('proposals.mine', { force: true }), '{"skipped":null,"purged":0,"woken":0,"proposed":0}');
  w.setState('automationProposals', 'off');
  assert.equal(await w.raw('proposals.mine', { force: true }), '{"skipped":"proposals off","purged":0,"woken":0,"proposed":0}');
});
