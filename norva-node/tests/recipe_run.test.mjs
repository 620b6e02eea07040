// runs.executeRecipe: a recipe published with catalog.publishRecipe runs in a notebook, streams its
// workflow events and answers its RecipeRunResult.
import test from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { streamingProvider } from './model_provider.mjs';
import { openNotebook, useFakeAnthropic, workspaceSql } from './notebook_fixture.mjs';

// Runs the recipe; resolves with the reply text and the event texts once the run's last event
// (Complete, Error or Cancelled) has arrived as well.
async function execute(kit, params) {
  const events = [];
  let ended;
  const last = new Promise((resolve) => { ended = resolve; });
  const reply = kit.callStreamJson('runs.executeRecipe', JSON.stringify(params), (err, text) => {
    events.push(text);
    if (/"type":"workflow:(complete|error|cancelled)"/.test(text)) ended();
  });
  const outcome = await reply.then((text) => ({ text }), (error) => ({ error }));
  if (!outcome.error || events.length) await last;
  return { ...outcome, events };
}

// Publishes a script recipe under `recipeKey` for any institution and product.
function publishScript(call, recipeKey, script) {
  return call('catalog.publishRecipe', {
    bundleJson: JSON.stringify({ name: recipeKey, mode: 'starlark', script }),
    institutionId: '*ALL', productKey: '*ALL', recipeKey,
  });
}

test('a published recipe runs in a notebook, streaming its events', async (t) => {
  const { kit, call, notebookId, stage, rows } = await openNotebook(t, 'norva-recipe-run-');
  await stage('application.json', 'application/json',
    Buffer.from(JSON.stringify({ applicationId: 'A-7', productKey: 'auto' })));
  await call('catalog.publishRecipe', {
    bundleJson: JSON.stringify({
      id: 'intake', name: 'Intake', specs: { source: 'application.json' },
      steps: [
        { id: 'request', tool: 'read_payload', input: {}, output: 'loan-request' },
        { id: 'again', tool: 'read_payload', input: { sourceName: { $artifact: 'source' } }, output: 'copy' },
      ],
    }),
    institutionId: '*ALL', productKey: '*ALL', recipeKey: 'intake',
  });

  const { text, events } = await execute(kit, { runId: 'run-7', notebookId, recipeKey: 'intake' });
  const ids = rows("SELECT id, type FROM artifacts WHERE type IN ('loan-request', 'copy') ORDER BY rowid");
  assert.deepEqual(ids.map((r) => r.type), ['loan-request', 'copy']);
  const [first, second] = ids.map((r) => r.id);
  assert.equal(text,
    '{"runId":"run-7","recipeKey":"intake","completedSteps":2,' +
    '"usage":{"llmCalls":0,"inputTokens":0,"outputTokens":0,"cacheReadTokens":0,"cacheCreateTokens":0,"calls":[]},' +
    '"cancelled":false,"outputs":[' +
    `{"stepId":"request","artifactId":"${first}","artifactType":"loan-request"},` +
    `{"stepId":"again","artifactId":"${second}","artifactType":"copy"}]}`);
  assert.deepEqual(events, [
    '{"currentStepId":null,"runId":"run-7","status":"running","stepLabel":null,"type":"workflow:status"}',
    `{"artifactId":"${first}","artifactType":"loan-request","label":"loan-request","runId":"run-7","stepId":"request","type":"workflow:artifact"}`,
    '{"runId":"run-7","stepId":"request","stepLabel":"request","type":"workflow:step-complete"}',
    `{"artifactId":"${second}","artifactType":"copy","label":"copy","runId":"run-7","stepId":"again","type":"workflow:artifact"}`,
    '{"runId":"run-7","stepId":"again","stepLabel":"again","type":"workflow:step-complete"}',
    '{"runId":"run-7","type":"workflow:complete"}',
  ]);
  assert.deepEqual(rows("SELECT workflow_id, status, error FROM workflow_runs WHERE id = 'run-7'"),
    [{ workflow_id: 'intake', status: 'completed', error: null }]);
});

test('a run that fails streams Status and Error; one that cannot start streams nothing', async (t) => {
  const { kit, call, notebookId, rows } = await openNotebook(t, 'norva-recipe-fail-');
  await call('catalog.publishRecipe', {
    bundleJson: JSON.stringify({ steps: [{ id: 'request', tool: 'read_payload', input: {}, output: 'x' }] }),
    institutionId: '*ALL', productKey: '*ALL', recipeKey: 'needs-payload',
  });
  const failed = await execute(kit, { runId: 'run-8', notebookId, recipeKey: 'needs-payload' });
  assert.equal(failed.error.message, "workflow run failed: no uploaded payload named 'application.json'");
  assert.deepEqual(failed.events, [
    '{"currentStepId":null,"runId":"run-8","status":"running","stepLabel":null,"type":"workflow:status"}',
    `{"error":"no uploaded payload named 'application.json'","runId":"run-8","type":"workflow:error"}`,
  ]);
  assert.deepEqual(rows("SELECT status FROM workflow_runs WHERE id = 'run-8'"), [{ status: 'error' }]);

  const missing = await execute(kit, { runId: 'run-9', notebookId, recipeKey: 'nope' });
  assert.equal(missing.error.message, 'recipe "nope" not found in catalog');
  assert.deepEqual(missing.events, []);
  assert.deepEqual(rows("SELECT id FROM workflow_runs WHERE id = 'run-9'"), []);
});

test('a script recipe runs through the script run and answers its value', async (t) => {
  const { kit, call, notebookId, rows } = await openNotebook(t, 'norva-recipe-script-');
  const publish = (recipeKey, script) => publishScript(call, recipeKey, script);
  await publish('screen', 'def total(xs):\n    return xs[0] + xs[1]\n{"ok": True, "n": total([1, 2])}\n');
  await publish('refuse', 'x = 1\nfail("  no loan on file ")\n');
  await publish('echo', 'PARAMS = {"loan": {"required": False}}\n{"loan": norva.run.param("loan")}\n');

  const { text, events } = await execute(kit, { runId: 'run-10', notebookId, recipeKey: 'screen' });
  assert.equal(text,
    '{"runId":"run-10","recipeKey":"screen","completedSteps":0,' +
    '"usage":{"llmCalls":0,"inputTokens":0,"outputTokens":0,"cacheReadTokens":0,"cacheCreateTokens":0,"calls":[]},' +
    '"cancelled":false,"outputs":[],"result":{"n":3,"ok":true}}');
  assert.deepEqual(events, [
    '{"currentStepId":null,"runId":"run-10","status":"running","stepLabel":null,"type":"workflow:status"}',
    '{"runId":"run-10","type":"workflow:complete"}',
  ]);

  // The caller's parameters reach the script.
  const echoed = await execute(kit, { runId: 'run-12', notebookId, recipeKey: 'echo', params: { loan: 'L-7' } });
  assert.match(echoed.text, /"result":\{"loan":"L-7"\}\}$/);
  assert.match((await execute(kit, { runId: 'run-13', notebookId, recipeKey: 'echo' })).text, /"result":\{"loan":null\}\}$/);

  const failed = await execute(kit, { runId: 'run-11', notebookId, recipeKey: 'refuse' });
  assert.equal(failed.error.message, 'workflow run failed: no loan on file');
  assert.deepEqual(rows("SELECT id, status, error, result FROM workflow_runs WHERE id IN ('run-10', 'run-11') ORDER BY id"), [
    { id: 'run-10', status: 'completed', error: null, result: '{"n":3,"ok":true}' },
    { id: 'run-11', status: 'error', error: 'no loan on file', result: null },
  ]);
});

test('a script is stopped by its step budget inside a built-in, and a long fail text is cut', async (t) => {
  const { kit, call, notebookId, rows } = await openNotebook(t, 'norva-recipe-limits-');
  const publish = (recipeKey, script) => publishScript(call, recipeKey, script);
  // each search reads 100 MB in one step of the loop
  await publish('search', 's = "a" * 100000000\ndef scan():\n    for i in range(100):\n        s.find("b")\nscan()\n');
  await publish('shout', 'fail("x" * 1000000)\n');

  const searched = await execute(kit, { runId: 'run-12', notebookId, recipeKey: 'search' });
  const budget = 'Traceback (most recent call last):\n  recipe.star:5:5: in <toplevel>\n  recipe.star:4:15: in scan\n' +
    'Error: step budget of 100000000 steps exhausted';
  assert.equal(searched.error.message, `workflow run failed: ${budget}`);

  const shouted = await execute(kit, { runId: 'run-13', notebookId, recipeKey: 'shout' });
  const cut = `${'x'.repeat(16384)} [… 983616 more bytes cut]`;
  assert.equal(shouted.error.message, `workflow run failed: ${cut}`);
  assert.deepEqual(shouted.events.slice(1), [JSON.stringify({ error: cut, runId: 'run-13', type: 'workflow:error' })]);
  assert.deepEqual(rows("SELECT id, error FROM workflow_runs WHERE id IN ('run-12', 'run-13') ORDER BY id"), [
    { id: 'run-12', error: budget },
    { id: 'run-13', error: cut },
  ]);
});

test('a recipe that repeats a text no times ends, and a huge repetition is stopped by the step budget', async (t) => {
  const { kit, call, notebookId, rows } = await openNotebook(t, 'norva-recipe-repeat-');
  const publish = (recipeKey, script) => publishScript(call, recipeKey, script);
  await publish('indent', 'def line(indent, text):\n    return " " * indent + text\n' +
    'def rule():\n    r = "-"\n    r *= 0\n    return r\n' +
    '{"lines": [line(0, "Borrower"), line(2, "name")], "empty": ["ab" * 0, "" * 3, "ab" * -2, 0 * "ab", rule()]}\n');
  // 100 MB a repetition: the budget of 100,000,000 steps runs out at the sixteenth
  await publish('pad', 'def pad():\n    for i in range(1000):\n        s = " " * 100000000\npad()\n');

  const indented = await execute(kit, { runId: 'run-14', notebookId, recipeKey: 'indent' });
  assert.match(indented.text, /"result":\{"empty":\["","","","",""\],"lines":\["Borrower","  name"\]\}\}$/);
  assert.deepEqual(indented.events.slice(1), ['{"runId":"run-14","type":"workflow:complete"}']);

  const padded = await execute(kit, { runId: 'run-15', notebookId, recipeKey: 'pad' });
  const budget = 'Traceback (most recent call last):\n  recipe.star:4:4: in <toplevel>\n  recipe.star:3:17: in pad\n' +
    'Error: step budget of 100000000 steps exhausted';
  assert.equal(padded.error.message, `workflow run failed: ${budget}`);
  assert.deepEqual(rows("SELECT id, status, error FROM workflow_runs WHERE id IN ('run-14', 'run-15') ORDER BY id"), [
    { id: 'run-14', status: 'completed', error: null },
    { id: 'run-15', status: 'error', error: budget },
  ]);
});

test("a recipe's agent step offers its agent's tools and runs the one the model calls", async (t) => {
  const { kit, dir, call, notebookId } = await openNotebook(t, 'norva-recipe-agent-');
  const provider = await streamingProvider(t);
  useFakeAnthropic(workspaceSql(path.join(dir, 'config')).sql, provider.base);
  provider.useTool('list_documents', {});
  for (let i = 0; i < 3; i += 1) provider.reply(['No documents yet.']);
  await publishScript(call, 'ask-agent',
    'norva.thinking.agent({"instruction": "How many documents?", "agentKey": "notebook-agent"})\n');

  const run = await execute(kit, { runId: 'run-16', notebookId, recipeKey: 'ask-agent' });
  assert.equal(run.error, undefined);
  const offered = (request) => (request.tools ?? []).map((tool) => tool.name);
  assert.ok(offered(provider.requests[0]).includes('list_documents'), JSON.stringify(provider.requests[0].tools));
  assert.ok(offered(provider.requests[0]).includes('read_document'));
  // The tool ran, and its answer went back to the model in the next round.
  const answered = provider.requests[1].messages.at(-1).content.find((block) => block.type === 'tool_result');
  assert.equal(answered.tool_use_id, 'toolu_1');
  assert.notEqual(answered.is_error, true);
  assert.ok(JSON.stringify(answered.content).length > 2);
});
