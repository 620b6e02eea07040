// Error texts on real workspaces: a store failure under each tool family says its text once
// through chat.runTool, and so does the tool result a model receives inside a turn (against a
// fake provider on 127.0.0.1); a NUL character from outside (a tool argument, a notebook id, SQL
// text) is shown as "\0" and never cuts the text short.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { streamingProvider } from './model_provider.mjs';
import { openChatSession, useFakeAnthropic, workspaceSql } from './notebook_fixture.mjs';

const AGENT = 'general-assistant';
const failed = (tool, text) => `rejected: workflow run failed: chat tool '${tool}' failed: ${text}`;
const NOT_A_DATABASE = 'notebook store error: migration error: storage error during migration: file is not a database';

async function workspace(t) {
  const { kit, dir, configDir, raw, call, sessionId } = await openChatSession(t, 'norva-error-texts-');
  const { sql } = workspaceSql(configDir);
  const run = (toolName, input, agentKey = AGENT) => raw('chat.runTool', { sessionId, agentKey, toolName, input })
    .then(JSON.parse, (e) => `rejected: ${e.message}`);
  // The chat's source notebook, whose file is then overwritten with text.
  const damagedSource = async () => {
    const notebook = await call('notebooks.create', { name: 'Loan' });
    await run('select_source_notebook', { notebookId: notebook.id });
    fs.writeFileSync(notebook.dbPath, 'not a database, only text '.repeat(8));
  };
  return { kit, dir, sql, raw, call, sessionId, run, damagedSource };
}

test('a store failure under each tool family fails the tool call with its text once', async (t) => {
  const tape = (w) => w.call('context.createSourceWithRows', { input: { name: 'Loan tape', type: 'csv', fileName: 'tape.csv',
    keyColumns: ['n'], columnNames: ['n'] }, rows: Array.from({ length: 250 }, (_, i) => ({ n: `L${i}` })) });
  const cases = [
    // [family, tool, agent, what goes wrong first, input, the failure's text]
    ['document tools', 'list_documents', AGENT, (w) => w.damagedSource(), {}, NOT_A_DATABASE],
    ['notebook tools', 'list_source_notebook_artifacts', AGENT, (w) => w.damagedSource(), {}, NOT_A_DATABASE],
    ['notebook tools', 'query_source_notebook', 'profile:read-only-sql-v1', async (w) => {
      await w.run('select_source_notebook', { notebookId: (await w.call('notebooks.create', { name: 'Loan' })).id });
    }, { sql: 'SELECT fts5_source_id() LIMIT 1' }, 'storage error: not authorized to use function: fts5_source_id'],
    ['recipe tools', 'list_recipes', 'starlark-recipe-authoring', (w) => w.sql('catalog.norvadb', 'DROP TABLE recipes;'), {},
      'catalog error: storage error: no such table: recipes'],
    ['context tools', 'query_context', AGENT, () => {}, { sql: 'SELECT * FROM v_nope LIMIT 1' },
      'storage error: no such table: v_nope'],
    ['context tools', 'query_context', AGENT, tape, { sql: 'SELECT n FROM v_loan_tape LIMIT 1, 201' },
      'query returned more than 200 rows; narrow it with a WHERE clause or aggregate'],
    ['context tools', 'query_context', AGENT, () => {}, { sql: 'SELECT * FROM context_source_versions LIMIT 5' },
      'storage error: access to context_source_versions.id is prohibited'],
    ['import-zone tools', 'preview_import', 'profile:group-recipe-v2', (w) => w.sql('state.norvadb', 'DROP TABLE runtime_state;'), {},
      'storage error: no such table: runtime_state'],
  ];
  const outcomes = [];
  for (const [family, tool, agent, breakIt, input] of cases) {
    const w = await workspace(t);
    await breakIt(w);
    outcomes.push([family, await w.run(tool, input, agent)]);
  }
  assert.deepEqual(outcomes, cases.map(([family, tool, , , , text]) => [family, failed(tool, text)]));
});

test('the tool result a model receives for a failed call says the failure once', async (t) => {
  const provider = await streamingProvider(t);
  const w = await workspace(t);
  useFakeAnthropic(w.sql, provider.base);
  w.sql('catalog.norvadb', 'INSERT INTO agents (agent_id, agent_key, label, system_prompt, updated_at) ' +
    "VALUES ('ga', 'general-assistant', 'Assistant', 'You help.', 't');");
  await w.damagedSource();
  provider.useTool('list_documents', {});
  provider.useTool('query_context', { sql: 'SELECT * FROM v_nope LIMIT 1' });
  provider.reply(['Done.']);
  await w.kit.callStreamJson('chat.run', JSON.stringify({ sessionId: w.sessionId, agentKey: AGENT, content: 'Go.' }), () => {});
  const results = provider.requests.slice(1).map((request) => {
    const result = request.messages.at(-1).content.find((b) => b.type === 'tool_result').content;
    return typeof result === 'string' ? result : result.map((b) => b.text).join('\n');
  });
  assert.deepEqual(results, [`Error: ${NOT_A_DATABASE}`, 'Error: storage error: no such table: v_nope']);
});

test('a NUL character from outside is shown as \\0 in error texts, never cutting them', async (t) => {
  const w = await workspace(t);
  await assert.rejects(w.call('notebook.metadata', { notebookId: 'x\u0000y' }),
    { message: 'notebook lifecycle error: notebook "x\\0y" not found' });
  assert.equal(await w.run('preview_context_import', { fileId: 'file\u0000one' }),
    'Could not preview that file: no file with id file\\0one is attached in this chat');
  // SQLite reads SQL only up to a NUL: the text is refused before it gets there.
  assert.equal(await w.run('query_context', { sql: 'SELECT * FROM "v_a\u0000b" LIMIT 1' }),
    failed('query_context', 'storage error: SQL text holds a NUL character'));
});
