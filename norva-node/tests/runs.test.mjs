// The `runs` family's bookkeeping through callJson on real workspaces: a notebook's workflow runs
// created, updated, queried and listed, their steps moved through their states, token usage
// added and model calls recorded and listed, with the exact texts of the replies and of the
// refusals; and a run that runs.executeRecipe made, read back the same way.
import test from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { openNotebook, useFakeAnthropic, workspaceSql } from './notebook_fixture.mjs';
import { pickingProvider, textReply } from './model_provider.mjs';

const STAMP = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/;
const RUN_KEYS = ['id', 'workflowId', 'status', 'currentStepId', 'error', 'createdAt', 'updatedAt',
  'totalInputTokens', 'totalOutputTokens', 'totalCacheReadTokens', 'totalCacheWriteTokens', 'provenance'];
const NO_PROVENANCE = {
  productId: null, productKey: null, workflowId: null, workflowKey: null, bundleVersion: null, bundleHash: null,
  workflowSnapshotId: null, institutionId: null, institutionConfigVersion: null, institutionConfigHash: null,
};

const rejectsWith = (promise, message) => assert.rejects(promise, (e) => {
  assert.equal(e.message, message);
  return true;
});

// A model call as runs.recordStepLlmCall takes it.
const llmCall = (id, fields = {}) => ({ id, runId: 'run-1', stepId: 'extract', provider: 'anthropic',
  model: 'claude', callKind: 'extract', inputTokens: 100, outputTokens: 20, startedAt: '2026-03-01T10:00:01.000Z',
  createdAt: '2026-03-01T10:00:03.000Z', ...fields });

test('a run created, its steps started, completed and failed, its usage added and its model calls listed', async (t) => {
  const { raw, call, notebookId: nb, rows } = await openNotebook(t, 'norva-runs-life-');

  const created = await call('runs.create', { notebookId: nb, input: { id: 'run-1', workflowId: 'intake' } });
  assert.deepEqual(Object.keys(created), RUN_KEYS);
  assert.match(created.createdAt, STAMP);
  assert.deepEqual(created, { id: 'run-1', workflowId: 'intake', status: 'pending', currentStepId: null, error: null,
    createdAt: created.createdAt, updatedAt: created.createdAt, totalInputTokens: 0, totalOutputTokens: 0,
    totalCacheReadTokens: 0, totalCacheWriteTokens: 0, provenance: NO_PROVENANCE });
  const provenance = { ...NO_PROVENANCE, productId: 'p-1', productKey: 'auto', bundleHash: 'ab12', institutionId: 'cu-9' };
  assert.deepEqual(await call('runs.create', [nb, ['run-2', 'intake', provenance, '2026-03-01T09:00:00.000Z']]),
    { ...created, id: 'run-2', createdAt: '2026-03-01T09:00:00.000Z', updatedAt: '2026-03-01T09:00:00.000Z', provenance });
  await rejectsWith(call('runs.create', [nb, ['run-2', 'other']]),
    'notebook store error: storage error: UNIQUE constraint failed: workflow_runs.id');

  // Steps: created on first touch, in that order; a second start keeps the first start time;
  // a time left out (or null) is now.
  assert.equal(await raw('runs.startStep', { notebookId: nb, runId: 'run-1', stepId: 'extract', at: '2026-03-01T10:00:00.000Z' }), 'null');
  await call('runs.startStep', [nb, 'run-1', 'extract', null]);
  await call('runs.completeStep', [nb, 'run-1', 'extract', '2026-03-01T10:00:05.000Z']);
  await call('runs.completeStep', { notebookId: nb, runId: 'run-1', stepId: 'review' });
  await call('runs.failStep', { notebookId: nb, runId: 'run-1', stepId: 'sign', error: 'no signature' });
  await call('runs.failStep', [nb, 'run-1', 'file', 'disk full', null]);
  await call('runs.failStep', [nb, 'run-1', 'mail', 'bounced', '2026-03-01T10:00:09.000Z']);
  const steps = rows('SELECT step_id, sequence_index, status, error, started_at, completed_at FROM workflow_run_steps ' +
    "WHERE workflow_run_id = 'run-1' ORDER BY sequence_index");
  assert.deepEqual(steps.map((s) => [s.step_id, s.sequence_index, s.status, s.error, s.started_at]), [
    ['extract', 0, 'completed', null, '2026-03-01T10:00:00.000Z'],
    ['review', 1, 'completed', null, null],
    ['sign', 2, 'error', 'no signature', null],
    ['file', 3, 'error', 'disk full', null],
    ['mail', 4, 'error', 'bounced', null],
  ]);
  assert.equal(steps[0].completed_at, '2026-03-01T10:00:05.000Z');
  assert.equal(steps[4].completed_at, '2026-03-01T10:00:09.000Z');
  for (const step of steps.slice(1, 4)) assert.match(step.completed_at, STAMP);

  // Token usage and model calls add to the run's totals.
  await call('runs.addTokenUsage', { notebookId: nb, runId: 'run-1', usage: { inputTokens: 10, outputTokens: 4 } });
  await call('runs.addTokenUsage', [nb, 'run-1', [1, 2, 3, 4]]);
  await call('runs.recordStepLlmCall', { notebookId: nb, runId: 'run-1', call: llmCall('call-1', {
    messageId: 'm-1', cacheReadTokens: 7, cacheWriteTokens: 5, latencyMs: 2000, completedAt: '2026-03-01T10:00:03.000Z' }) });
  await call('runs.recordStepLlmCall', [nb, 'run-1', ['call-2', 'run-1', 'review', null, 'xai', 'grok', 'review',
    50, 10, 0, 0, null, 'overloaded', '2026-03-01T10:00:00.500Z', null, '2026-03-01T10:00:04.000Z']]);
  await rejectsWith(call('runs.recordStepLlmCall', [nb, 'run-1', llmCall('call-3', { runId: 'run-2' })]),
    'workflow run failed: runs.recordStepLlmCall: the call names run `run-2`, not run `run-1`');

  assert.equal(await raw('runs.llmCalls', [nb, 'run-1']), '[' +
    '{"id":"call-2","runId":"run-1","workflowRunStepId":"run-1:review:1","messageId":null,"provider":"xai",' +
    '"model":"grok","callKind":"review","inputTokens":50,"outputTokens":10,"cacheReadTokens":0,"cacheWriteTokens":0,' +
    '"latencyMs":null,"error":"overloaded","startedAt":"2026-03-01T10:00:00.500Z","completedAt":null,' +
    '"createdAt":"2026-03-01T10:00:04.000Z"},' +
    '{"id":"call-1","runId":"run-1","workflowRunStepId":"run-1:extract:1","messageId":"m-1","provider":"anthropic",' +
    '"model":"claude","callKind":"extract","inputTokens":100,"outputTokens":20,"cacheReadTokens":7,"cacheWriteTokens":5,' +
    '"latencyMs":2000,"error":null,"startedAt":"2026-03-01T10:00:01.000Z","completedAt":"2026-03-01T10:00:03.000Z",' +
    '"createdAt":"2026-03-01T10:00:03.000Z"}]');
  assert.deepEqual(rows("SELECT step_id, llm_call_count, total_input_tokens FROM workflow_run_steps WHERE llm_call_count > 0 ORDER BY step_id"),
    [{ step_id: 'extract', llm_call_count: 1, total_input_tokens: 100 }, { step_id: 'review', llm_call_count: 1, total_input_tokens: 50 }]);
  assert.deepEqual(rows('SELECT lifetime_input_tokens AS input FROM notebook_meta'), [{ input: 150 }]);

  // Updates set what they name: a status, then the current step, the end and its result.
  await call('runs.update', { notebookId: nb, runId: 'run-1', update: { status: 'running', currentStepId: 'extract' } });
  await call('runs.update', [nb, 'run-1', [{ paused: null }]]);
  assert.deepEqual((await call('runs.get', [nb, 'run-1'])).status, 'paused');
  await call('runs.update', [nb, 'run-1', ['completed', null, null, '{"approved":true,"rate":6.1}']]);
  const run = await call('runs.get', { notebookId: nb, runId: 'run-1' });
  assert.deepEqual(Object.keys(run), [...RUN_KEYS, 'result']);
  assert.deepEqual([run.status, run.currentStepId, run.error, run.result], ['completed', 'extract', null, { approved: true, rate: 6.1 }]);
  assert.deepEqual([run.totalInputTokens, run.totalOutputTokens, run.totalCacheReadTokens, run.totalCacheWriteTokens],
    [161, 36, 10, 9]);
  assert.ok(run.updatedAt > created.updatedAt);
  // An empty update changes nothing but the time of change; a result that is not JSON stays text.
  await call('runs.update', [nb, 'run-1', {}]);
  await call('runs.update', [nb, 'run-2', { status: 'error', error: 'stopped', result: 'gave up' }]);
  assert.deepEqual((await call('runs.get', [nb, 'run-1'])).result, { approved: true, rate: 6.1 });
  const two = await call('runs.get', [nb, 'run-2']);
  assert.deepEqual([two.status, two.error, two.result], ['error', 'stopped', 'gave up']);
});

test('runs.query filters by notebook, workflow and status, newest first, and pages; runs.list lists them all', async (t) => {
  const { call, notebookId: nb } = await openNotebook(t, 'norva-runs-query-');
  const made = [['a', 'intake', 'completed'], ['b', 'review', 'completed'], ['c', 'intake', 'error'], ['d', 'intake', 'completed']];
  for (const [i, [id, workflowId, status]] of made.entries()) {
    await call('runs.create', [nb, [id, workflowId, null, `2026-03-0${i + 1}T00:00:00.000Z`]]);
    await call('runs.update', [nb, id, [status]]);
  }
  const ids = async (query) => (await call('runs.query', { notebookId: nb, query })).map((r) => r.id);
  assert.deepEqual((await call('runs.list', { notebookId: nb })).map((r) => r.id), ['d', 'c', 'b', 'a']);
  const cases = [
    [{}, ['d', 'c', 'b', 'a']],
    [{ workflowId: 'intake' }, ['d', 'c', 'a']],
    [{ status: 'completed' }, ['d', 'b', 'a']],
    [{ workflowId: 'intake', status: 'completed' }, ['d', 'a']],
    [[null, 'intake', { completed: null }], ['d', 'a']],
    [{ workflowId: 'intake', status: 'completed', page: { offset: 1, limit: 1 } }, ['a']],
    [{ page: [1] }, ['c', 'b', 'a']],
    [{ page: { limit: 2 } }, ['d', 'c']],
    [{ page: { offset: 9 } }, []],
    [{ status: 'cancelled' }, []],
    [{ notebookId: nb, status: null }, ['d', 'c', 'b', 'a']],
    [{ notebookId: 'another-notebook' }, []],
  ];
  for (const [query, expected] of cases) assert.deepEqual(await ids(query), expected, JSON.stringify(query));
});

test('an unknown notebook fails and an unknown run reads as none; steps of an unknown run fail; so does a stored status outside the six', async (t) => {
  const { call, notebookId: nb, rows } = await openNotebook(t, 'norva-runs-unknown-');
  assert.equal(await call('runs.get', [nb, 'nope']), null);
  assert.deepEqual(await call('runs.llmCalls', [nb, 'nope']), []);
  assert.deepEqual(await call('runs.list', [nb]), []);
  for (const [method, params] of [['runs.get', ['missing', 'r']], ['runs.list', ['missing']],
    ['runs.create', ['missing', ['r', 'wf']]], ['runs.update', ['missing', 'r', {}]],
    ['runs.startStep', ['missing', 'r', 's', null]]]) {
    await rejectsWith(call(method, params), 'notebook lifecycle error: notebook "missing" not found');
  }
  for (const [method, params] of [['runs.startStep', [nb, 'nope', 's', null]],
    ['runs.completeStep', [nb, 'nope', 's', null]], ['runs.failStep', [nb, 'nope', 's', 'e', null]],
    ['runs.recordStepLlmCall', [nb, 'nope', llmCall('c', { runId: 'nope' })]]]) {
    await rejectsWith(call(method, params), 'notebook store error: workflow run nope not found');
  }
  assert.deepEqual(rows('SELECT count(*) AS n FROM workflow_run_steps'), [{ n: 0 }]);
  assert.deepEqual(rows('SELECT count(*) AS n FROM workflow_run_step_llm_calls'), [{ n: 0 }]);

  // A status that another program stored outside the six fails the replies that carry the run.
  await call('runs.create', [nb, ['r', 'wf']]);
  rows("UPDATE workflow_runs SET status = 'done' WHERE id = 'r'");
  for (const [method, params] of [['runs.get', [nb, 'r']], ['runs.list', [nb]], ['runs.query', [nb, { workflowId: 'x' }]]]) {
    await rejectsWith(call(method, params), 'contract error types.invalidWorkflowRunStatus: invalid workflow run status: done');
  }
});

test('the parameter records of runs: array forms, defaults and errors by record name', async (t) => {
  const { call, notebookId: nb } = await openNotebook(t, 'norva-runs-params-');
  await call('runs.create', [nb, ['r', 'wf']]);
  const cases = [
    ['runs.get', '["nb"]', 'invalid length 1, expected struct RunIdParams with 2 elements at line 1 column 6'],
    ['runs.list', '{}', 'missing field `notebookId` at line 1 column 2'],
    ['runs.create', `{"notebookId":"${nb}","input":{"id":"r2"}}`, 'missing field `workflowId` at line 1 column 72'],
    ['runs.create', `["${nb}",["r2"]]`, 'invalid length 1, expected struct CreateWorkflowRunInput with 4 elements at line 1 column 46'],
    ['runs.create', `["${nb}",["r2","wf",[null,null,null,null,null,null,null,null,null]]]`,
      'invalid length 9, expected struct WorkflowRunProvenance with 10 elements at line 1 column 97'],
    ['runs.create', `["${nb}",["r2","wf",null,null],1]`, 'trailing characters at line 1 column 63'],
    ['runs.query', `["${nb}",[null,null]]`, 'invalid length 2, expected struct WorkflowRunQuery with 4 elements at line 1 column 51'],
    ['runs.query', `["${nb}",{"status":"done"}]`,
      'unknown variant `done`, expected one of `pending`, `running`, `paused`, `completed`, `error`, `cancelled` at line 1 column 56'],
    ['runs.query', `["${nb}",{"page":{"offset":-1}}]`, 'invalid value: integer `-1`, expected u64 at line 1 column 60'],
    ['runs.query', `["${nb}",{"page":"x"}]`, 'invalid type: string "x", expected struct Page at line 1 column 51'],
    ['runs.update', `["${nb}","r",[]]`, 'invalid length 0, expected struct WorkflowRunStatusUpdate with 4 elements at line 1 column 46'],
    ['runs.update', `["${nb}","r",{"status":{"paused":1}}]`, 'invalid type: integer `1`, expected unit at line 1 column 65'],
    ['runs.update', `["${nb}","r"]`, 'invalid length 2, expected struct UpdateWorkflowRunParams with 3 elements at line 1 column 44'],
    ['runs.startStep', `["${nb}","r","s"]`, 'invalid length 3, expected struct RunStepParams with 4 elements at line 1 column 48'],
    ['runs.failStep', `["${nb}","r","s","e"]`, 'invalid length 4, expected struct FailRunStepParams with 5 elements at line 1 column 52'],
    ['runs.failStep', `{"notebookId":"${nb}","runId":"r","stepId":"s"}`, 'missing field `error` at line 1 column 78'],
    ['runs.addTokenUsage', `["${nb}","r",[10]]`, 'invalid length 1, expected struct WorkflowRunTokenUsage with 4 elements at line 1 column 48'],
    ['runs.addTokenUsage', `["${nb}","r",{"inputTokens":1,"outputTokens":2,"cacheReadTokens":null}]`,
      'invalid type: null, expected i64 at line 1 column 100'],
    ['runs.addTokenUsage', `["${nb}","r",{"inputTokens":5.0,"outputTokens":2}]`,
      'invalid type: floating point `5.0`, expected i64 at line 1 column 62'],
    ['runs.recordStepLlmCall', JSON.stringify([nb, 'r', ['c', 'r', 's', null, 'anthropic', 'claude', 'extract', 1, 2, 0, 0,
      null, null, '2026-03-01T10:00:01.000Z', null]]),
    'invalid length 15, expected struct WorkflowRunStepLlmCallRecord with 16 elements at line 1 column 143'],
    ['runs.recordStepLlmCall', JSON.stringify([nb, 'r', { ...llmCall('c', { runId: 'r' }), createdAt: undefined }]),
      'missing field `createdAt` at line 1 column 221'],
    ['runs.llmCalls', '"x"', 'invalid type: string "x", expected struct RunIdParams at line 1 column 3'],
  ];
  for (const [method, text, message] of cases) await rejectsWith(call(method, text), message);

  // What reads: an update with everything null changes nothing; a negative count is a count.
  await call('runs.update', [nb, 'r', { status: null, currentStepId: null, error: null, result: null }]);
  await call('runs.update', [nb, 'r', [null]]);
  await call('runs.addTokenUsage', [nb, 'r', [-5, 4]]);
  const run = await call('runs.get', [nb, 'r']);
  assert.deepEqual([run.status, run.error, run.totalInputTokens, run.totalOutputTokens], ['pending', null, -5, 4]);
});

test('a run that runs.executeRecipe made reads back through runs.get, runs.list and runs.llmCalls', async (t) => {
  const { kit, dir, call, notebookId: nb } = await openNotebook(t, 'norva-runs-recipe-');
  const provider = await pickingProvider(t, { other: () => textReply('The rate is 6.1%.') });
  useFakeAnthropic(workspaceSql(path.join(dir, 'config')).sql, provider.base);
  await call('catalog.publishRecipe', {
    bundleJson: JSON.stringify({ id: 'rate', name: 'Rate', steps: [{ id: 'ask', tool: 'llm', input: { prompt: 'What rate?' }, output: 'answer' }] }),
    institutionId: '*ALL', productKey: '*ALL', recipeKey: 'rate',
  });
  await kit.callStreamJson('runs.executeRecipe', JSON.stringify({ runId: 'run-7', notebookId: nb, recipeKey: 'rate' }), () => {});

  const run = await call('runs.get', [nb, 'run-7']);
  assert.deepEqual(Object.keys(run), RUN_KEYS);
  assert.deepEqual([run.workflowId, run.status, run.error, run.totalInputTokens, run.totalOutputTokens, run.provenance],
    ['rate', 'completed', null, 10, 5, NO_PROVENANCE]);
  assert.deepEqual((await call('runs.list', [nb])).map((r) => r.id), ['run-7']);
  const calls = await call('runs.llmCalls', [nb, 'run-7']);
  assert.equal(calls.length, 1);
  assert.deepEqual(Object.keys(calls[0]), ['id', 'runId', 'workflowRunStepId', 'messageId', 'provider', 'model', 'callKind',
    'inputTokens', 'outputTokens', 'cacheReadTokens', 'cacheWriteTokens', 'latencyMs', 'error', 'startedAt', 'completedAt',
    'createdAt']);
  assert.deepEqual([calls[0].runId, calls[0].workflowRunStepId, calls[0].provider, calls[0].model, calls[0].callKind,
    calls[0].inputTokens, calls[0].outputTokens, calls[0].error],
  ['run-7', 'run-7:recipe-llm:1', 'anthropic', 'fake-model', 'recipe.llm', 10, 5, null]);
});
