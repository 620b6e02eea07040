// The recipe tools through chat.runTool on real workspaces: list_recipes over the local recipe
// store and HQ's catalog; export_recipe, publish_recipe, delete_recipe and unpublish_recipe on a
// real local.norvadb (the seal recomputed, one active row per slot, several slots of one key, a
// key only in HQ's catalog, and the refusal in a conversation that may not change recipes); and
// run_starlark_bundle's role bindings, bundle choice, result cut and artifacts.
import test from 'node:test';
import assert from 'node:assert/strict';
import { recipeWorkspace, bundleSeal, sealed } from './recipe_tools_chat_fixture.mjs';

const AUTHOR = 'starlark-recipe-authoring';
const NO_BUNDLE = 'No recipe bundle found \u2014 run build_starlark_bundle first to seal one.';
const failed = (tool, text) => ({ message: `workflow run failed: chat tool '${tool}' failed: ${text}` });

test('list_recipes lists one entry per recipe key, a local recipe before the catalog\'s', async (t) => {
  const w = await recipeWorkspace(t);
  assert.equal(await w.run('batch-lane', 'list_recipes'), 'No recipes are available on this install.');
  await w.publishLocal('income-check', { name: 'Income check', version: '2.0', steps: [] });
  assert.equal(await w.run(AUTHOR, 'list_recipes', { ignored: [1] }),
    '1 recipe(s) available:\n  \u2022 income-check \u2014 "Income check" v2.0 (product *ALL) \u2014 read: recipe://income-check\n');
  w.catalogRecipe('income-check', 'Income (HQ)', '1.0', { steps: [] }, 'cu1', 'auto');
  w.catalogRecipe('assets', 'Assets', '3', { steps: [] }, 'cu1', 'heloc');
  assert.equal(await w.run(AUTHOR, 'list_recipes'), '2 recipe(s) available:\n' +
    '  \u2022 assets \u2014 "Assets" v3 (product heloc) \u2014 read: recipe://assets\n' +
    '  \u2022 income-check \u2014 "Income check" v2.0 (product *ALL) \u2014 read: recipe://income-check\n');
});

test('export_recipe routes and seals the newest bundle into a recipe-export artifact', async (t) => {
  const w = await recipeWorkspace(t);
  assert.equal(await w.run(AUTHOR, 'export_recipe', {}), NO_BUNDLE);
  await w.saveArtifact('recipe-bundle', 'application/json', JSON.stringify(sealed({ name: 'Old', mode: 'starlark', script: 'x = 0\n' })));
  const bundle = sealed({ name: 'Income', mode: 'starlark', script: 'x = 1\n', requires: ['browser'] });
  await w.saveArtifact('recipe-bundle', 'application/json', JSON.stringify(bundle));
  assert.equal(await w.run(AUTHOR, 'export_recipe', { recipeKey: '  ' }),
    'A recipeKey is required to export (the key the recipe is routed to, e.g. "loan-disclosure-check").');
  assert.equal(await w.run(AUTHOR, 'export_recipe', { recipeKey: 'income-check' }),
    'No institution is bound to this workstation \u2014 pass institutionId, or sync a catalog first so the export can be routed to an institution.');

  // Another institution than a bound one needs none; a blank product is consumer-qc.
  const exports = [];
  for (let i = 0; i < 2; i += 1) {
    const text = await w.run(AUTHOR, 'export_recipe', { recipeKey: ' income-check ', productKey: ' ', institutionId: 'cu-other' });
    const id = w.idsOf('recipe-export').at(-1);
    exports.push({ text, refs: w.refsOf(id), content: await w.textOf(id) });
  }
  const routed = JSON.parse(exports[0].content);
  const seal = bundleSeal(routed);
  assert.equal(routed.sha256, seal);
  assert.deepEqual(Object.keys(routed), ['active', 'institutionId', 'mode', 'name', 'productKey', 'recipeKey', 'script', 'sha256']);
  assert.deepEqual([routed.active, routed.institutionId, routed.productKey, routed.recipeKey], [true, 'cu-other', 'consumer-qc', 'income-check']);
  assert.equal(exports[0].content, JSON.stringify(routed, null, 2));
  assert.equal(exports[0].text, `Routed + sealed recipe "Income" \u2192 cu-other/consumer-qc/income-check (v1.0.0).\n` +
    `sha256: ${seal.slice(0, 12)} \u00b7 verify_hash: OK\nThe sealed export is saved in this chat as a recipe-export ` +
    'artifact; it can be handed on from there, for example in a recipe submission to support.');
  assert.deepEqual(exports[0].refs.slice(0, 7), [['recipeId', 'cu-other:consumer-qc:income-check:1.0.0'],
    ['recipeKey', 'income-check'], ['institutionId', 'cu-other'], ['productKey', 'consumer-qc'],
    ['version', '1.0.0'], ['sha256', seal], ['sourceName', 'Income']]);
  assert.equal(exports[1].content, exports[0].content);
  assert.equal(w.chatRows("SELECT count(*) AS n FROM artifacts WHERE type = 'recipe-export'")[0].n, 2);
  assert.deepEqual(w.localRows(), []);

  // The bound institution routes an export that names none; a script the reach check refuses
  // fails the call.
  w.bindInstitution('cu1');
  assert.match(await w.run(AUTHOR, 'export_recipe', { recipeKey: 'income-check' }), /\u2192 cu1\/consumer-qc\/income-check \(v1\.0\.0\)/);
  await w.saveArtifact('recipe-bundle', 'application/json', JSON.stringify({ mode: 'starlark', script: 'DALVO = 1\nx = norva.connectors.sync1.get_loan({})\n' }));
  await assert.rejects(w.run(AUTHOR, 'export_recipe', { recipeKey: 'x' }),
    failed('export_recipe', 'failed to route + seal the bundle: this script declares DALVO = 1, so it declares exactly what it reaches:\n' +
      'line 2: norva.connectors.sync1 is reached here, but CONNECTORS does not declare "sync1"'));
});

test('publish_recipe keeps one active row per slot; a new version deactivates the old', async (t) => {
  const w = await recipeWorkspace(t);
  await w.saveArtifact('recipe-bundle', 'application/json', JSON.stringify(sealed({ name: 'Income', version: '1', mode: 'starlark', script: 'x = 1\n' })));
  assert.equal(await w.run(AUTHOR, 'publish_recipe', { recipeKey: 'income' }),
    'No institution is bound to this workstation \u2014 sync a catalog first so the recipe can be routed to an institution.');
  assert.deepEqual(w.localRows(), []);
  assert.equal(await w.run(AUTHOR, 'publish_recipe', {}), 'A recipeKey is required to publish (kebab-case, e.g. "loan-disclosure-check").');
  w.bindInstitution('cu1');
  const published = 'Published to cu1/consumer-qc/Income_Check as the active version. list_recipes now lists ' +
    "Income_Check from this install's local recipes, and runs use this version.";
  assert.equal(await w.run(AUTHOR, 'publish_recipe', { recipeKey: ' Income_Check ' }), published);
  await w.saveArtifact('recipe-bundle', 'application/json', JSON.stringify(sealed({ name: 'Income v1 again', version: '1', mode: 'starlark', script: 'x = 2\n' })));
  assert.equal(await w.run(AUTHOR, 'publish_recipe', { recipeKey: 'Income_Check' }), published);
  let rows = w.localRows();
  assert.deepEqual(rows.map((r) => [r.institution_id, r.product_key, r.recipe_key, r.version, r.name, r.active]),
    [['cu1', 'consumer-qc', 'Income_Check', '1', 'Income v1 again', 1]]);
  assert.equal(JSON.parse(rows[0].bundle_json).script, 'x = 2\n');
  assert.equal(rows[0].sha256, bundleSeal(JSON.parse(rows[0].bundle_json)));

  await w.saveArtifact('recipe-bundle', 'application/json', JSON.stringify(sealed({ name: 'Income', version: '2', mode: 'starlark', script: 'x = 3\n' })));
  await w.run(AUTHOR, 'publish_recipe', { recipeKey: 'Income_Check' });
  rows = w.localRows();
  assert.deepEqual(rows.map((r) => [r.version, r.active]), [['1', 0], ['2', 1]]);
  assert.match(await w.run(AUTHOR, 'list_recipes'), /Income_Check \u2014 "Income" v2 \(product consumer-qc\)/);

  // A bundle that is not a JSON object is refused by the host; nothing changes.
  await w.saveArtifact('recipe-bundle', 'application/json', '[1]');
  await assert.rejects(w.run(AUTHOR, 'publish_recipe', { recipeKey: 'Income_Check' }),
    failed('publish_recipe', 'workflow run failed: recipe bundle must be a JSON object'));
  assert.deepEqual(w.localRows(), rows);
});

test('delete_recipe and unpublish_recipe act on one slot of the local store', async (t) => {
  const w = await recipeWorkspace(t);
  for (const version of ['1', '2', '3']) {
    await w.publishLocal('income', { name: 'Income', version, steps: [] }, 'cu1', 'auto');
  }
  await w.publishLocal('assets', { name: 'Assets', steps: [] }, 'cu1', 'auto');
  await w.publishLocal('assets', { name: 'Assets', steps: [] }, 'cu2', 'auto');
  w.catalogRecipe('hq-only', 'HQ only', '1', { steps: [] });

  const ambiguous = 'workflow run failed: recipe key "assets" is ambiguous across slots \u2014 pass institution_id/product_key';
  for (const tool of ['delete_recipe', 'unpublish_recipe']) {
    await assert.rejects(w.run(AUTHOR, tool, { recipeKey: 'assets', productKey: '' }), failed(tool, ambiguous));
    await assert.rejects(w.run(AUTHOR, tool, { recipeKey: 'hq-only' }), failed(tool, 'recipe "hq-only" not found in catalog'));
  }
  assert.equal(await w.run(AUTHOR, 'delete_recipe', { recipeKey: '\t' }), 'A recipeKey is required to delete.');
  assert.equal(await w.run(AUTHOR, 'unpublish_recipe', { recipeKey: 7 }), 'A recipeKey is required to unpublish.');

  assert.equal(await w.run(AUTHOR, 'unpublish_recipe', { recipeKey: ' assets ', institutionId: 'cu2', productKey: 5 }),
    'Unpublished recipe "assets" \u2014 deactivated (rows kept). Re-publish to reactivate.');
  assert.equal(await w.run(AUTHOR, 'unpublish_recipe', { recipeKey: 'assets', institutionId: 'cu2' }),
    'No active recipe "assets" found to unpublish.');
  assert.equal(await w.run(AUTHOR, 'delete_recipe', { recipeKey: 'assets', institutionId: 'cu1' }),
    'Deleted recipe "assets" from the local catalog (1 version(s) removed).');
  assert.equal(await w.run(AUTHOR, 'delete_recipe', { recipeKey: 'income' }),
    'Deleted recipe "income" from the local catalog (3 version(s) removed).');
  assert.deepEqual(w.localRows().map((r) => [r.institution_id, r.recipe_key, r.active]), [['cu2', 'assets', 0]]);
  assert.equal(w.sql('catalog.norvadb', 'SELECT count(*) AS n FROM recipes')[0].n, 1);
});

test('a conversation that may not change recipes refuses publishing and removal', async (t) => {
  const w = await recipeWorkspace(t);
  w.bindInstitution('cu1');
  await w.publishLocal('income', { name: 'Income', steps: [] }, 'cu1', 'auto');
  await w.saveArtifact('recipe-bundle', 'application/json', JSON.stringify(sealed({ name: 'Income', mode: 'starlark', script: 'x = 1\n' })));
  const before = w.localRows();
  await w.call('chat.setNotebookScope', { sessionId: w.sessionId, notebookIds: [] });
  await assert.rejects(w.run(AUTHOR, 'publish_recipe', { recipeKey: 'income' }),
    failed('publish_recipe', 'Publishing a recipe is not available in this conversation.'));
  for (const tool of ['delete_recipe', 'unpublish_recipe']) {
    await assert.rejects(w.run(AUTHOR, tool, { recipeKey: 'income' }),
      failed(tool, 'Removing a recipe is not available in this conversation.'));
  }
  assert.deepEqual(w.localRows(), before);
});

test('run_starlark_bundle runs the newest bundle against the source notebook', async (t) => {
  const w = await recipeWorkspace(t);
  const run = (input) => w.run(AUTHOR, 'run_starlark_bundle', input);
  // Role bindings are checked first, in the order of their names.
  assert.equal(await run({ contextRoles: ['a'] }), 'contextRoles must be an object of role \u2192 sourceId.');
  assert.equal(await run({ contextRoles: { 'loan--new': 's', Loan: 's' } }),
    'Nothing ran: "Loan" is not a role name (lowercase letters, digits and -).');
  assert.equal(await run({ contextRoles: { 'core-file': '   ' } }),
    'Nothing ran: bind "core-file" to a sourceId string from list_context_sources.');
  assert.equal(await run({ contextRoles: {} }), NO_BUNDLE);
  const bundle = (script) => w.saveArtifact('recipe-bundle', 'application/json', JSON.stringify(sealed({ mode: 'starlark', script })));
  await bundle('"old"\n');
  assert.equal(await run({ contextRoles: null }),
    'No source notebook is selected: choose one with select_source_notebook, then run again.');
  const notebook = await w.call('notebooks.create', { name: 'Loan 7' });
  await w.run(AUTHOR, 'select_source_notebook', { notebookId: notebook.id });

  await bundle('"x" * 3998\n');
  assert.equal(await run({}), `Ran the Starlark recipe against "Loan 7".\n  \u2022 result: "${'x'.repeat(3998)}"\n  \u2022 artifacts: none persisted\n`);
  await bundle('"\u00e9" * 3999\n');
  assert.equal(await run({}), `Ran the Starlark recipe against "Loan 7".\n  \u2022 result (first 4000 of 4001 chars): "${'\u00e9'.repeat(3999)}\n  \u2022 artifacts: none persisted\n`);

  await bundle('id = norva.write.json("facts", {"a": 1}, name="Facts")\n{"id": id}\n');
  const text = await run({});
  const [facts] = (await w.call('artifacts.list', { notebookId: notebook.id })).filter((a) => a.type === 'facts');
  assert.equal(text, `Ran the Starlark recipe against "Loan 7".\n  \u2022 result: {"id":"${facts.id}"}\n  \u2022 artifacts (1):\n` +
    `      - facts (${facts.id})\nThese artifacts were saved in the source notebook by this test run; read them with ` +
    'read_source_notebook_artifact before you publish.\n');

  // The runner's refusals fail the call.
  await w.saveArtifact('recipe-bundle', 'application/json', JSON.stringify(sealed({ mode: 'declarative', steps: [] })));
  await assert.rejects(run({}), failed('run_starlark_bundle', 'not a starlark recipe bundle (mode = declarative)'));
  await bundle('CONTEXT = ["loan-new-report"]\nx = 1\n');
  await assert.rejects(run({ contextRoles: { 'core-file': 'src-1' } }), /failed: .*core-file/);
});
