// The `memory` family through callJson on real workspaces: the owner is the OS login, HQ's
// allowChatMode is written into state.norvadb with sqlite3, and observations, topics, pins and
// tallies are seeded into catalog.norvadb as earlier chats and passes would have left them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fullMemory, localDay, ago, openMemoryWorkspace, quote, sqlite } from './memory_fixture.mjs';

test('status and the two switches', async (t) => {
  const w = await openMemoryWorkspace(t);
  const status = (capture, proposals) =>
    `{"available":true,"capture":${capture},"proposals":${proposals},"owner":${JSON.stringify(w.owner)}}`;
  assert.equal(await w.raw('memory.status'), status(false, false));
  // Capture on does not make it true while HQ has not allowed chat mode.
  assert.equal(await w.raw('memory.setCapture', { on: true }), status(false, false));
  w.setState('allowChatMode', 'true');
  assert.equal(await w.raw('memory.status'), status(true, false));
  assert.equal(await w.raw('memory.setProposals', '[true]'), status(true, true));
  assert.equal(await w.raw('memory.setCapture', { on: false }), status(false, true));
  assert.deepEqual(w.state("SELECT value IS NULL AS cleared FROM runtime_state WHERE key = 'memoryCapture'"), [{ cleared: 1 }]);
  assert.equal(await w.fails('memory.setCapture', {}), 'missing field `on` at line 1 column 2');
  w.setState('allowChatMode', 'True');
  assert.equal(await w.raw('memory.status'), status(false, false));
});

test('list shows each source chat while it opens, and confirm acts on live rows only', async (t) => {
  const w = await openMemoryWorkspace(t, { settings: fullMemory });
  const chat = await w.call('chat.createSession', { title: 'Rates' });
  w.observation({ id: 'obs-a', statement: 'Branches open at nine', keywords: ['hours'], session: chat.id, created: '2026-03-02T10:00:00.000Z' });
  w.observation({ id: 'obs-b', type: 'user_preference', key: 'verbosity', value: 'terse', session: 'chat-gone', created: '2026-03-01T10:00:00.000Z' });
  w.observation({ id: 'obs-c', statement: null, state: 'deleted' });
  assert.equal(await w.raw('memory.list'),
    '[{"id":"obs-a","type":"institution_fact","prefKey":null,"prefValue":null,"statement":"Branches open at nine",' +
    `"keywords":["hours"],"topicHint":null,"provider":"anthropic","sourceSession":${JSON.stringify(chat.id)},` +
    '"sourceDeleted":false,"createdAt":"2026-03-02T10:00:00.000Z","updatedAt":"2026-03-02T10:00:00.000Z",' +
    '"state":"inbox","userConfirmed":false},' +
    '{"id":"obs-b","type":"user_preference","prefKey":"verbosity","prefValue":"terse","statement":null,' +
    '"keywords":[],"topicHint":null,"provider":"anthropic","sourceSession":null,"sourceDeleted":true,' +
    '"createdAt":"2026-03-01T10:00:00.000Z","updatedAt":"2026-03-01T10:00:00.000Z","state":"inbox","userConfirmed":false}]');

  assert.equal(await w.fails('memory.confirm', { id: 'obs-c' }), "no remembered item 'obs-c'");
  assert.deepEqual(w.catalog("SELECT revision FROM memory_observations WHERE id = 'obs-c'"), [{ revision: 1 }]);
  assert.equal(await w.raw('memory.confirm', ['obs-a']), 'null');
  assert.deepEqual(w.catalog("SELECT user_confirmed, revision FROM memory_observations WHERE id = 'obs-a'"),
    [{ user_confirmed: 1, revision: 2 }]);
  assert.deepEqual(w.catalog('SELECT index_epoch FROM memory_owner_state'), [{ index_epoch: 1 }]);
});

test('edit screens the new text, records the old one as suppressed, and rewrites its topic line', async (t) => {
  const w = await openMemoryWorkspace(t, { settings: fullMemory });
  w.topic({ id: 'topic-1', slug: 'branch-hours', lines: [['Branches open at nine', ['obs-f']]] });
  w.observation({ id: 'obs-f', statement: 'Branches open at nine', state: 'folded', topic: 'topic-1' });
  w.observation({ id: 'obs-p', type: 'user_preference', key: 'verbosity', value: 'terse' });
  const row = (id) => w.catalog(`SELECT statement, pref_value, user_confirmed, revision FROM memory_observations WHERE id = ${quote(id)}`)[0];
  const suppressions = () => w.catalog('SELECT COUNT(*) AS n FROM memory_suppressions')[0].n;

  for (const [id, value, message] of [
    ['obs-f', 'The fee is $35', 'Not saved: it has a dollar amount.'],
    ['obs-f', 'Call us at 555-123-4567', 'Not saved: it has a long run of digits, like an account or loan number.'],
    ['obs-f', '   ', 'Not saved: it is empty.'],
    ['obs-p', 'chatty', "Not saved: value outside the key's vocabulary."],
    ['nope', 'x', "no remembered item 'nope'"],
  ]) {
    assert.equal(await w.fails('memory.edit', { id, value }), message);
  }
  assert.deepEqual(row('obs-f'), { statement: 'Branches open at nine', pref_value: null, user_confirmed: 0, revision: 1 });
  assert.equal(suppressions(), 0);

  // The same value again: nothing to suppress, but the row is confirmed.
  assert.equal(await w.raw('memory.edit', { id: 'obs-p', value: ' Terse ' }), 'null');
  assert.deepEqual(row('obs-p'), { statement: null, pref_value: 'terse', user_confirmed: 1, revision: 2 });
  assert.equal(suppressions(), 0);

  assert.equal(await w.raw('memory.edit', { id: 'obs-f', value: 'Branches open at ten' }), 'null');
  assert.deepEqual(row('obs-f'), { statement: 'Branches open at ten', pref_value: null, user_confirmed: 1, revision: 2 });
  assert.equal(suppressions(), 1);
  const [shown] = await w.call('memory.topics');
  assert.deepEqual(shown.lines, ['Branches open at ten']);
  assert.equal(shown.confirmed, true);
});

test('forget with privacy removes the row and the chat\'s carry note; obsolete leaves a blank row', async (t) => {
  const w = await openMemoryWorkspace(t, { settings: fullMemory });
  const chat = await w.call('chat.createSession', { title: 'Rates' });
  for (const [turn, role, text] of [[1, 'user', 'Branches open at nine'], [1, 'assistant', 'Noted.']]) {
    const id = `row-${turn}-${role}`;
    sqlite(chat.dbPath, 'INSERT INTO artifacts (id, notebook_id, provenance, type, mime_type, created_at) ' +
      `VALUES (${quote(id)}, ${quote(chat.id)}, 'authored', 'chat-message', 'text/plain', '2026-03-01T10:00:0${turn}.000Z'); ` +
      `INSERT INTO artifact_refs (artifact_id, ref_key, ref_value) VALUES (${quote(id)}, 'role', ${quote(role)}), (${quote(id)}, 'turn', '${turn}'); ` +
      `INSERT INTO artifact_store (artifact_id, content) VALUES (${quote(id)}, CAST(${quote(text)} AS BLOB));`);
  }
  const boundary = await w.call('chat.startFresh', { sessionId: chat.id });
  assert.equal(boundary.summaryKind, 'clipped');
  w.observation({ id: 'obs-private', statement: 'Branches open at nine', session: chat.id });
  w.observation({ id: 'obs-old', statement: 'Branches close at five', session: chat.id });

  assert.match(await w.fails('memory.forget', { id: 'obs-old', reason: 'later' }), /^unknown variant `later`/);
  assert.equal(await w.raw('memory.forget', { id: 'obs-old', reason: 'obsolete' }), 'null');
  assert.deepEqual(w.catalog("SELECT state, statement, keywords, source_session FROM memory_observations WHERE id = 'obs-old'"),
    [{ state: 'deleted', statement: null, keywords: '[]', source_session: null }]);
  const note = async () => (await w.call('chat.history', { sessionId: chat.id })).messages.find((m) => m.kind === 'boundary');
  assert.equal((await note()).summaryKind, 'clipped');

  assert.equal(await w.raw('memory.forget', { id: 'obs-private', reason: { privacy: null } }), 'null');
  assert.deepEqual(w.catalog("SELECT COUNT(*) AS n FROM memory_observations WHERE id = 'obs-private'"), [{ n: 0 }]);
  assert.deepEqual(w.catalog('SELECT privacy_bit, source_session FROM memory_suppressions ORDER BY privacy_bit'),
    [{ privacy_bit: 0, source_session: null }, { privacy_bit: 1, source_session: chat.id }]);
  const cleared = await note();
  assert.equal(cleared.summary, undefined);
  assert.equal(cleared.summaryKind, undefined);
  assert.equal(await w.fails('memory.forget', { id: 'obs-private', reason: 'privacy' }), "no remembered item 'obs-private'");
});

test('topics, undo and forget of a topic', async (t) => {
  const w = await openMemoryWorkspace(t, { settings: fullMemory });
  w.topic({ id: 'topic-kept', slug: 'branch-hours', lines: [['Branches open at nine', ['obs-1']]], keywords: ['hours', 'branches'], updated: '2026-03-02T10:00:00.000Z' });
  w.observation({ id: 'obs-1', statement: 'Branches open at nine', state: 'folded', topic: 'topic-kept', confirmed: 1 });
  w.topic({ id: 'topic-new', slug: 'fees', title: 'Fees', description: 'What accounts cost', lines: [['No monthly fee', ['obs-2']]] });
  w.observation({ id: 'obs-2', statement: 'No monthly fee', state: 'folded', topic: 'topic-new' });
  w.observation({ id: 'obs-3', statement: 'Fees change in May', topic: 'topic-new', confirmed: 1 });
  assert.equal(await w.raw('memory.topics'),
    '[{"id":"topic-kept","type":"institution_fact","title":"Branch hours","description":"When branches open",' +
    '"lines":["Branches open at nine"],"keywords":["hours","branches"],"confirmed":true,"updatedAt":"2026-03-02T10:00:00.000Z"},' +
    '{"id":"topic-new","type":"institution_fact","title":"Fees","description":"What accounts cost",' +
    '"lines":["No monthly fee"],"keywords":[],"confirmed":true,"updatedAt":"2026-03-01T10:00:00.000Z"}]');

  assert.equal(await w.fails('memory.undoTopic', { id: 'topic-kept' }),
    'This topic holds notes you confirmed, so Undo leaves it. Delete it under Settings \u203a Assistants if you mean to.');
  // Only folded confirmed notes hold a topic: obs-3 is still in the inbox.
  assert.equal(await w.raw('memory.undoTopic', { id: 'topic-new' }), 'null');
  assert.deepEqual(w.catalog("SELECT state, slug, title FROM memory_topics WHERE id = 'topic-new'"), [{ state: 'deleted', slug: 'topic-new', title: '' }]);
  assert.deepEqual(w.catalog("SELECT id, state FROM memory_observations WHERE topic_id = 'topic-new' ORDER BY id"),
    [{ id: 'obs-2', state: 'deleted' }, { id: 'obs-3', state: 'deleted' }]);
  assert.equal(w.catalog('SELECT COUNT(*) AS n FROM memory_suppressions')[0].n, 2);

  assert.equal(await w.raw('memory.forgetTopic', { id: 'topic-kept' }), 'null');
  assert.equal(await w.raw('memory.topics'), '[]');
  assert.equal(w.catalog('SELECT COUNT(*) AS n FROM memory_suppressions')[0].n, 4);
  assert.equal(await w.fails('memory.forgetTopic', { id: 'topic-kept' }), "no remembered item 'topic-kept'");
});

test('notices come once, requests by the day last seen', async (t) => {
  const w = await openMemoryWorkspace(t, { settings: fullMemory });
  w.catalog('INSERT INTO memory_pins (owner, session_id, epoch, text, notices) VALUES ' +
    `(${quote(w.owner)}, 'chat-1', 0, 'x', '[["topic-1","Branch hours","When branches open"]]');`);
  assert.equal(await w.raw('memory.notices', { sessionId: 'chat-1' }),
    '[{"topicId":"topic-1","title":"Branch hours","description":"When branches open"}]');
  assert.equal(await w.raw('memory.notices', { sessionId: 'chat-1' }), '[]');
  assert.equal(await w.raw('memory.notices', { sessionId: 'chat-none' }), '[]');

  w.tally({ slug: 'rate-sheet', label: 'rates', day: localDay(1) });
  w.tally({ slug: 'payoff-letter', label: 'payoff', day: localDay(1) });
  w.tally({ slug: 'payoff-letter', label: 'payoff letter', day: localDay(0) });
  w.tally({ slug: 'payoff-letter', label: 'payoff, local', day: localDay(0), provider: 'local' });
  w.tally({ slug: 'apply-now', label: 'apply', day: localDay(0), agent: 'lending-guide' });
  w.tally({ slug: 'ancient', label: 'old', day: localDay(91) });
  assert.equal(await w.raw('memory.requests'),
    `[{"agentKey":"lending-guide","slug":"apply-now","words":"apply now","label":"apply","days":1,"lastSeen":"${localDay(0)}"},` +
    `{"agentKey":"norva-guide","slug":"payoff-letter","words":"payoff letter","label":"payoff, local","days":2,"lastSeen":"${localDay(0)}"},` +
    `{"agentKey":"norva-guide","slug":"rate-sheet","words":"rate sheet","label":"rates","days":1,"lastSeen":"${localDay(1)}"}]`);
});

test('purge deletes by age and answers what it removed', async (t) => {
  const w = await openMemoryWorkspace(t, { settings: fullMemory });
  assert.equal(await w.raw('memory.purge'), '0');
  w.observation({ id: 'gone', state: 'deleted' });                                             // A
  w.observation({ id: 'local-old', statement: 'From another model', provider: 'local', created: ago(31) }); // A
  w.observation({ id: 'anthropic-old', statement: 'Kept', created: ago(31) });
  w.catalog('INSERT INTO memory_suppressions (owner, hmac, privacy_bit, source_session, created_at) VALUES ' +
    `(${quote(w.owner)}, 'h-old', 0, NULL, ${quote(ago(181))}), (${quote(w.owner)}, 'h-new', 0, NULL, ${quote(ago(1))});`); // A
  w.topic({ id: 'topic-stale', slug: 'stale', lines: [['Old', ['stale-note']]], updated: ago(181) });                 // B
  w.observation({ id: 'stale-note', statement: 'Old', state: 'folded', topic: 'topic-stale', created: ago(200) });
  w.topic({ id: 'topic-fresh', slug: 'fresh', lines: [['Aging fact', ['aging']], ['New fact', ['newer']]], updated: ago(1) });
  w.observation({ id: 'aging', statement: 'Aging fact', state: 'folded', topic: 'topic-fresh', created: ago(91) }); // C, not counted
  w.observation({ id: 'newer', statement: 'New fact', state: 'folded', topic: 'topic-fresh', created: ago(1) });
  w.tally({ slug: 'ancient', label: 'old', day: localDay(91) });
  assert.equal(await w.raw('memory.purge'), '4');
  assert.deepEqual(w.catalog("SELECT id, state, statement FROM memory_observations ORDER BY id"), [
    { id: 'aging', state: 'folded', statement: null },
    { id: 'anthropic-old', state: 'inbox', statement: 'Kept' },
    { id: 'newer', state: 'folded', statement: 'New fact' },
    { id: 'stale-note', state: 'deleted', statement: null },
  ]);
  assert.deepEqual(w.catalog('SELECT hmac FROM memory_suppressions'), [{ hmac: 'h-new' }]);
  assert.deepEqual(w.catalog('SELECT COUNT(*) AS n FROM memory_pattern_tally'), [{ n: 0 }]);
  assert.equal(await w.raw('memory.purge'), '1');  // the deleted stale note
  assert.equal(await w.raw('memory.purge'), '0');
});

test('forgetAll answers every row it removed', async (t) => {
  const w = await openMemoryWorkspace(t, { settings: fullMemory });
  w.observation({ id: 'obs-1', statement: 'One', state: 'folded', topic: 'topic-1' });
  w.observation({ id: 'obs-2', statement: 'Two' });
  w.observation({ id: 'someone-else', statement: 'Not mine', of: 'another-owner' });
  w.topic({ id: 'topic-1', lines: [['One', ['obs-1']]] });
  w.catalog(`INSERT INTO memory_pins (owner, session_id, epoch, text) VALUES (${quote(w.owner)}, 'chat-1', 0, 'x');`);
  w.tally({ slug: 'payoff-letter', label: 'payoff', day: localDay(0) });
  w.proposal({ id: 'prop-open', pattern: 'request:payoff-letter' });
  w.proposal({ id: 'prop-dismissed', pattern: 'tool:x', status: 'dismissed' });
  assert.equal(await w.raw('memory.forgetAll'), '6');  // 2 observations, topic and pin, tally and open proposal
  assert.deepEqual(w.catalog('SELECT id FROM memory_observations'), [{ id: 'someone-else' }]);
  assert.deepEqual(w.catalog('SELECT id, pattern_key, title FROM memory_proposals'), [{ id: 'prop-dismissed', pattern_key: null, title: '' }]);
  assert.equal(await w.raw('memory.forgetAll'), '0');
});

test('consolidate runs the gate, forced or not, and reads its parameters first', async (t) => {
  const w = await openMemoryWorkspace(t, { settings: fullMemory });
  const report = (skipped, batches = 0) =>
    `{"skipped":${skipped === null ? 'null' : JSON.stringify(skipped)},"batches":${batches},"rejections":0,"topicOps":0,"droppedOps":0,"folded":0,"deferred":0}`;
  assert.equal(await w.raw('memory.consolidate', {}), report('inbox below the gate'));
  assert.equal(await w.raw('memory.consolidate', { force: true }), report(null));
  assert.deepEqual(w.catalog("SELECT lease_owner, consecutive_rejections FROM memory_leases WHERE pass_kind = 'consolidate'"),
    [{ lease_owner: null, consecutive_rejections: 0 }]);
  assert.match(await w.fails('memory.consolidate', ''), /^EOF while parsing/);
  w.setState('memoryCapture', null);
  assert.equal(await w.raw('memory.consolidate', { force: true }), report('capture off'));
});

test('a closing episode\'s carry note hands its observations to capture and its requests to the tallies', async (t) => {
  const { pickingProvider, textReply } = await import('./model_provider.mjs');
  const note = [
    '## Facts established', '- The payoff letter goes out the same day', '## User preferences', '- Brief answers',
    '## Open threads', '- None',
    '## Memory observations',
    '- {"type":"institution_fact","statement":"Payoff letters go out the same day","keywords":["payoff"],"turns":[1,1]}',
    '- {"type":"institution_fact","statement":"Call 555-123-4567 for payoffs","turns":[1,1]}',
    // Entries that do not read: a key given twice, no type, three cited turns.
    '- {"type":"institution_fact","statement":"Payoffs wait a day","statement":"Payoffs go out at noon","turns":[1,1]}',
    '- {"statement":"Payoffs need a manager","turns":[1,1]}',
    '- {"type":"institution_fact","statement":"Payoffs are faxed","turns":[1,1,2]}',
    '## Recurring requests',
    '- {"slug":"payoff-letter","label":"payoff letter","turns":[1,2]}',
    '- {"slug":"Bad_Slug","label":"bad","turns":[1,1]}',
  ].join('\n');
  const provider = await pickingProvider(t, { other: () => textReply(note) });
  const w = await openMemoryWorkspace(t, { settings: fullMemory, provider });
  const chat = await w.call('chat.createSession', { title: 'Payoffs' });
  sqlite(chat.dbPath, 'UPDATE notebook_meta SET metadata = json_set(json_set(metadata, \'$."norva.chat.vendor"\', \'default\'), ' +
    '\'$."norva.chat.agentKey"\', \'norva-guide\');');
  const rows = [
    [1, 'user', 'Send the payoff letter for the Ruiz loan', []],
    [1, 'assistant', 'Sent.', [['usageInput', '10'], ['usageOutput', '5'], ['provider', 'anthropic']]],
    [2, 'user', 'And the same for the Chen loan', []],
    [2, 'assistant', 'Sent as well.', [['usageInput', '10'], ['usageOutput', '5'], ['provider', 'anthropic']]],
  ];
  for (const [turn, role, text, extra] of rows) {
    const id = `row-${turn}-${role}`;
    const refs = [['role', role], ['turn', String(turn)], ...extra];
    sqlite(chat.dbPath, 'INSERT INTO artifacts (id, notebook_id, provenance, type, mime_type, created_at) ' +
      `VALUES (${quote(id)}, ${quote(chat.id)}, 'authored', 'chat-message', 'text/plain', '2026-03-01T10:00:0${turn}.000Z'); ` +
      `INSERT INTO artifact_refs (artifact_id, ref_key, ref_value) VALUES ${refs.map(([k, v]) => `(${quote(id)}, ${quote(k)}, ${quote(v)})`).join(', ')}; ` +
      `INSERT INTO artifact_store (artifact_id, content) VALUES (${quote(id)}, CAST(${quote(text)} AS BLOB));`);
  }
  const boundary = await w.call('chat.startFresh', { sessionId: chat.id });
  assert.equal(boundary.summaryKind, 'model');
  assert.equal(provider.requests.length, 1);
  const system = provider.requests[0].body.system;
  const instructions = typeof system === 'string' ? system : system.map((b) => b.text).join('\n');
  assert.match(instructions, /## Memory observations/);
  assert.match(instructions, /## Recurring requests/);

  const listed = await w.call('memory.list');
  assert.deepEqual(listed.map((o) => [o.statement, o.sourceSession, o.provider]),
    [['Payoff letters go out the same day', chat.id, 'anthropic']]);
  assert.deepEqual(w.catalog('SELECT agent_key, provider, slug, label, count FROM memory_pattern_tally'),
    [{ agent_key: 'norva-guide', provider: 'anthropic', slug: 'payoff-letter', label: 'payoff letter', count: 1 }]);
  assert.deepEqual((await w.call('memory.requests')).map((r) => [r.slug, r.days]), [['payoff-letter', 1]]);
});
