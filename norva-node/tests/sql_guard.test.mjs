// SQL from outside the program (a user's, a model's, a script's) on a real workspace, through
// each entry point that runs it: notebookDb.rawQuery, the chat tools query_source_notebook and
// query_context (chat.runTool), and a recipe script's norva.context.query (runs.executeRecipe).
// Each gets the same guard: SQLite's core functions only, no value past the result cap, a time
// limit, and a lane of its own, so 40 endless query_context calls at once leave other calls
// answered.
import test from 'node:test';
import assert from 'node:assert/strict';
import { openChatSession } from './notebook_fixture.mjs';

const ENDLESS = 'WITH RECURSIVE r(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM r) SELECT x FROM r WHERE x < 0 LIMIT 1';
const STOPPED = 'query stopped after running longer than 10000 ms';
const CHAT_LANE_FULL = 'too many SQL queries at once: 4 are running and 4 are waiting; try again when one has finished';

async function workspace(t) {
  const { kit, raw, call, sessionId } = await openChatSession(t, 'norva-sql-guard-');
  const outcome = (promise) => promise.then((reply) => reply, (e) => `rejected: ${e.message}`);
  const run = (toolName, input, agentKey = 'general-assistant') =>
    outcome(raw('chat.runTool', { sessionId, agentKey, toolName, input }).then(JSON.parse));
  const notebookId = (await call('notebooks.create', { name: 'Loan' })).id;
  assert.match(await run('select_source_notebook', { notebookId }), /^Selected source notebook "Loan"/);
  let recipes = 0;
  // One recipe published and run in the notebook: its result, or the run's failure.
  const script = async (body) => {
    const recipeKey = `query-${recipes += 1}`;
    await call('catalog.publishRecipe', {
      bundleJson: JSON.stringify({ name: recipeKey, mode: 'starlark', script: `DALVO = 1\nCONTEXT = []\n${body}\n` }),
      institutionId: '*ALL', productKey: '*ALL', recipeKey,
    });
    return outcome(kit.callStreamJson('runs.executeRecipe', JSON.stringify({ runId: recipeKey, notebookId, recipeKey }),
      () => {}).then((reply) => JSON.parse(reply).result));
  };
  const entries = {
    'notebookDb.rawQuery': (sql) => outcome(raw('notebookDb.rawQuery', { notebookId, sql }).then(JSON.parse)),
    query_source_notebook: (sql) => run('query_source_notebook', { sql }, 'profile:read-only-sql-v1'),
    query_context: (sql) => run('query_context', { sql }),
    'norva.context.query': (sql) => script(`norva.context.query(${JSON.stringify(sql)})`),
  };
  return { raw, call, run, script, entries, notebookId };
}

test('every entry point refuses foreign functions, values past its cap and queries past the time limit', async (t) => {
  const w = await workspace(t);
  const escapes = [
    "SELECT hex(fts3_tokenizer('simple')) AS a LIMIT 1",
    "SELECT length(printf('%.*c', 300000000, 'x')) AS n LIMIT 1",
    `SELECT ${['a', 'b', 'c'].map((c) => `length(hex(zeroblob(400000000))) AS ${c}`).join(', ')} LIMIT 1`,
    ENDLESS,
    // A ";" inside a literal, an identifier or a comment ends no statement.
    'SELECT \';\' AS "a;b" /* ; */ LIMIT 1',
  ];
  const tool = (name) => (text) => `rejected: workflow run failed: chat tool '${name}' failed: ${text}`;
  const traceback = (text) => 'rejected: workflow run failed: Traceback (most recent call last):\n' +
    `  norva.dalvo:3:20: in <toplevel>\nError: ${text}`;
  const notebook = (text) => `rejected: notebook store error: ${text}`;
  const expected = {
    // [foreign function, printf, zeroblob, endless, quoted ";"]
    'notebookDb.rawQuery': [
      notebook('storage error: not authorized to use function: fts3_tokenizer'),
      notebook('raw query error: query has a value larger than 67108864 bytes'),
      notebook('raw query error: query has a value larger than 67108864 bytes'),
      notebook(`raw query error: ${STOPPED}`),
      { columns: ['a;b'], rows: [[';']] },
    ],
    query_source_notebook: [
      tool('query_source_notebook')('storage error: not authorized to use function: fts3_tokenizer'),
      tool('query_source_notebook')('raw query error: query has a value larger than 67108864 bytes'),
      tool('query_source_notebook')('raw query error: query has a value larger than 67108864 bytes'),
      tool('query_source_notebook')(`raw query error: ${STOPPED}`),
      '{"columns":["a;b"],"rows":[[";"]]}',
    ],
    query_context: [
      tool('query_context')('storage error: not authorized to use function: fts3_tokenizer'),
      tool('query_context')('query has a value larger than 33554432 bytes'),
      tool('query_context')('query has a value larger than 33554432 bytes'),
      tool('query_context')(STOPPED),
      '[{"a;b":";"}]',
    ],
    'norva.context.query': [
      traceback('storage error: not authorized to use function: fts3_tokenizer'),
      traceback('query has a value larger than 33554432 bytes'),
      traceback('query has a value larger than 33554432 bytes'),
      traceback(STOPPED),
      [{ 'a;b': ';' }],
    ],
  };
  // The entry points at once (each in its own lane), each one's queries in turn.
  const got = await Promise.all(Object.entries(w.entries).map(async ([entry, query]) => {
    const outcomes = [];
    for (const sql of escapes) outcomes.push(await query(sql));
    return [entry, outcomes];
  }));
  for (const [entry, outcomes] of got) assert.deepEqual(outcomes, expected[entry], entry);
});

test('a query with the wrong number of parameters, or a second statement, is refused in the library\'s words',
  async (t) => {
    const w = await workspace(t);
    const rawQuery = (sql, params) => w.raw('notebookDb.rawQuery', { notebookId: w.notebookId, sql, params })
      .then(JSON.parse, (e) => `rejected: ${e.message}`);
    const store = (text) => `rejected: notebook store error: storage error: ${text}`;
    assert.equal(await rawQuery('SELECT ?1 AS a', []),
      store('Wrong number of parameters passed to query. Got 0, needed 1'));
    assert.equal(await rawQuery('SELECT ?1 AS a', [1, 2]),
      store('Wrong number of parameters passed to query. Got 2, needed 1'));
    assert.equal(await rawQuery('SELECT 1 AS a; SELECT 2 AS b', []), store('Multiple statements provided'));
    assert.deepEqual(await rawQuery('SELECT ?1 AS a', [7]), { columns: ['a'], rows: [[7]] });
    assert.equal(await w.script('norva.context.query("SELECT ?1 AS a LIMIT 1", [1, 2])'),
      'rejected: workflow run failed: Traceback (most recent call last):\n  norva.dalvo:3:20: in <toplevel>\n' +
      'Error: storage error: Wrong number of parameters passed to query. Got 2, needed 1');
  });

test('40 endless query_context calls at once wait in the chat tools\' lane; other calls and lanes go on', async (t) => {
  const w = await workspace(t);
  const settled = [];
  const endless = Array.from({ length: 40 }, () => w.entries.query_context(ENDLESS)
    .then((outcome) => { settled.push(outcome); return outcome; }));
  const refused = `rejected: workflow run failed: chat tool 'query_context' failed: ${CHAT_LANE_FULL}`;

  // Each answers while the admitted queries still run (they end only at their time limit).
  assert.deepEqual((await w.call('notebooks.list')).map((n) => n.name), ['Loan']);
  assert.deepEqual(await w.entries['notebookDb.rawQuery']('SELECT 1 AS one'), { columns: ['one'], rows: [[1]] });
  assert.deepEqual(await w.entries['norva.context.query']('SELECT 2 AS two'), [{ two: 2 }]);
  assert.deepEqual(settled.filter((outcome) => outcome !== refused), []);

  const outcomes = await Promise.all(endless);
  const count = (text) => outcomes.filter((outcome) => outcome === text).length;
  assert.deepEqual([count(`rejected: workflow run failed: chat tool 'query_context' failed: ${STOPPED}`), count(refused)],
    [8, 32]);
  // The lane is free again.
  assert.equal(await w.entries.query_context('SELECT 3 AS three LIMIT 1'), '[{"three":3}]');
});
