// The recipe tools that need no model, through runs.executeRecipe: assemble folds fact results
// into the package, derive_extraction without rules asks nothing, and connect answers an
// operation that the connector does not offer as a value or as the run's failure.
import test from 'node:test';
import assert from 'node:assert/strict';
import { openNotebook } from './notebook_fixture.mjs';

async function execute(kit, params) {
  const events = [];
  const reply = kit.callStreamJson('runs.executeRecipe', JSON.stringify(params), (err, text) => {
    events.push(text);
  });
  return reply.then((text) => ({ text }), (error) => ({ error }));
}

test('assemble, derive_extraction and connect run as recipe steps', async (t) => {
  const { kit, call, notebookId, rows } = await openNotebook(t, 'norva-recipe-tools-');
  const publish = (recipeKey, steps) => call('catalog.publishRecipe', {
    bundleJson: JSON.stringify({ id: recipeKey, steps }),
    institutionId: '*ALL', productKey: '*ALL', recipeKey,
  });
  await publish('package', [
    { id: 'pkg', tool: 'assemble', output: 'package', input: { results: [
      { found: true, path: 'pkg.applicant.name', value: 'Ada' },
      { found: true, path: 'pkg.items[1].amount', value: 1250 },
      { found: false, path: 'pkg.applicant.ssn', value: '000' },
    ] } },
    { id: 'facts', tool: 'derive_extraction', input: { decisionRules: [] }, output: 'facts' },
    { id: 'lookup', tool: 'connect', output: 'lookup',
      input: { provider: 'sync1', operation: 'loans', params: null, on_error: 'return' } },
  ]);
  const ran = await execute(kit, { runId: 'run-1', notebookId, recipeKey: 'package' });
  assert.equal(ran.error, undefined);
  const text = async (type) => {
    const [{ id }] = rows(`SELECT id FROM artifacts WHERE type = '${type}'`);
    // Stored indented; written back compact, in the stored key order.
    return JSON.stringify(JSON.parse(await call('artifacts.text', { notebookId, artifactId: id })));
  };
  assert.equal(await text('package'), '{"applicant":{"name":"Ada"},"items":[null,{"amount":1250}]}');
  assert.equal(await text('facts'), '{"facts":[],"rules":[]}');
  assert.equal(await text('lookup'), '{"code":"unknown-operation","error":"connect: `sync1` has no operation `loans`"}');

  await publish('strict', [
    { id: 'lookup', tool: 'connect', input: { provider: 'sync1', operation: 'loans' }, output: 'x' },
  ]);
  const failed = await execute(kit, { runId: 'run-2', notebookId, recipeKey: 'strict' });
  assert.equal(failed.error.message, 'workflow run failed: connect: `sync1` has no operation `loans`');
});
