// run_recipe_on_group through chat.runTool on a real workspace with real recipes and notebooks:
// the preview and its pending record, the Run form, the user's submission sent with chat.send
// and the confirmation it allows; the refusals (a typed yes, other values, a key matched only by
// case) and the fresh previews (a second press, an older form, a notebook added to the group, a
// used form when nothing is ready); a selection's batch and report; a bar in a notebook's name;
// and a report that cannot be saved.
import test from 'node:test';
import assert from 'node:assert/strict';
import { recipeWorkspace } from './recipe_tools_chat_fixture.mjs';

const AGENT = 'batch-lane';
const REFUSED = "Refused: nothing ran. A batch runs only from the user's own Run form message, with its values " +
  'unchanged; a typed yes is not enough. Call run_recipe_on_group WITHOUT confirm to draw the form, and let the user press Run.';
const FRESH = "Nothing ran: this Run form's recipe or notebooks no longer match its preview, or it was already used. A fresh preview follows.\n";
const SCRIPT = 'def outcome(name):\n    if name == "Broken":\n        fail("x|y")\n' +
  '    return {"status": "done", "headline": "Checked " + name, "counts": {"pages": 2, "flags": 0}}\n' +
  'outcome(norva.notebook.name())\n';

async function batchWorkspace(t) {
  const w = await recipeWorkspace(t, 'norva-recipe-batch-');
  await w.publishLocal('loan-review', { name: 'Loan review', version: '1', mode: 'starlark', script: SCRIPT });
  await w.publishLocal('loan-summary', { name: 'Loan summary', version: '2', mode: 'starlark', script: '"ok"\n' });
  const notebook = async (name, status = 'completed') => {
    const { id } = await w.call('notebooks.create', { name });
    if (status) await w.call('notebook.updateStatus', { notebookId: id, update: { status } });
    return { notebookId: id, notebookName: name };
  };
  const group = (notebooks) => w.saveArtifact('source-group', 'application/json',
    JSON.stringify({ folderId: 'f-q3', folderName: 'Q3', notebooks }));
  const batch = (input) => w.run(AGENT, 'run_recipe_on_group', input);
  const submit = (form, recipeKey, source = 'group') => w.send(
    `Run on 2 notebook(s)\n${JSON.stringify({ tool: 'run_recipe_on_group', input: { source, confirm: true, form, recipeKey } })}`);
  const formToken = async () => (await w.lastWidget()).data.schema.fixedInput.form;
  const pending = () => w.idsOf('group-run-pending');
  return { ...w, notebook, group, batch, submit, formToken, pending };
}

test('a batch runs only from the user\'s own Run form, once', async (t) => {
  const w = await batchWorkspace(t);
  const a = await w.notebook('Alpha');
  const b = await w.notebook('Broken');
  const c = await w.notebook('Gamma', null);  // still staging: importing
  await w.group([a, b, c]);

  await assert.rejects(w.batch({ recipeKey: '' }),
    { message: "workflow run failed: chat tool 'run_recipe_on_group' failed: recipeKey is required \u2014 resolve it with list_recipes first." });
  await assert.rejects(w.batch({ recipeKey: 'loan-review', source: 'Group' }),
    { message: 'workflow run failed: chat tool \'run_recipe_on_group\' failed: source must be group or selection, not "Group"' });
  await assert.rejects(w.batch({ recipeKey: 'loan' }),
    { message: 'workflow run failed: chat tool \'run_recipe_on_group\' failed: Multiple recipes match "loan"; use the exact recipe_key from list_recipes.' });

  // A key matched by case draws a preview, but its confirmation is refused.
  assert.equal(await w.batch({ recipeKey: 'LOAN-REVIEW' }), 'Batch preview: Loan review on group "Q3" (2 ready).');
  const loose = await w.formToken();
  await w.submit(loose, 'LOAN-REVIEW');
  assert.equal(await w.batch({ recipeKey: 'LOAN-REVIEW', confirm: true, form: loose }), REFUSED);

  assert.equal(await w.batch({ recipeKey: 'loan-review' }), 'Batch preview: Loan review on group "Q3" (2 ready).');
  const widget = await w.lastWidget();
  const form = widget.data.schema.fixedInput.form;
  assert.match(form, /^f\d+$/);
  assert.deepEqual(widget.data.schema.fixedInput, { confirm: true, form, source: 'group' });
  assert.deepEqual(widget.data.submit, { keys: { recipe: 'recipeKey' }, label: 'Run on 2 notebook(s)', lead: 'Run the chosen recipe on group "Q3".' });
  assert.deepEqual(widget.data.values, { recipe: 'loan-review' });
  assert.deepEqual(widget.data.schema.fields[0].choices,
    [{ label: 'Loan review v1', value: 'loan-review' }, { label: 'Loan summary v2', value: 'loan-summary' }]);
  assert.equal(widget.data.footnote, "Runs on Alpha, Broken. Skips 1 still importing. One notebook at a time; it can't be stopped mid-batch.");
  const ids = [a, b, c].map((n) => n.notebookId).sort();
  assert.equal(await w.textOf(w.pending().at(-1)),
    JSON.stringify({ consumed: false, folderId: 'f-q3', form, notebookIds: ids, recipeKey: 'loan-review', source: 'group' }));

  // A typed yes, or a submission with other values, is no confirmation.
  await w.send('yes, run it');
  assert.equal(await w.batch({ recipeKey: 'loan-review', confirm: true, form }), REFUSED);
  await w.submit(form, 'loan-review', 'selection');
  assert.equal(await w.batch({ recipeKey: 'loan-review', confirm: true, form }), REFUSED);
  await w.submit(form, 'loan-review');
  assert.equal(await w.batch({ recipeKey: 'loan-review', confirm: true, form: `${form}0` }), REFUSED);
  assert.equal(w.chatRows("SELECT count(*) AS n FROM artifacts WHERE type = 'group-run-report'")[0].n, 0);

  await w.submit(form, 'loan-review');
  const ran = await w.batch({ recipeKey: 'loan-review', confirm: true, form, source: 'group' });
  const lines = ran.split('\n');
  assert.equal(lines[0], 'Ran "Loan review" against group "Q3": 1 succeeded, 1 failed, 1 skipped of 3.');
  assert.equal(lines[1], 'Totals: flags 0 in 0 notebook(s); pages 2 in 1 notebook(s).');
  assert.match(lines[2], /^ {2}Alpha \| ok \| Checked Alpha \(flags 0, pages 2\) \| [0-9a-f-]{36}$/);
  assert.match(lines[3], /^ {2}Broken \| FAILED \| .*x\\\|y.* \| \u2014$/);
  assert.equal(lines[4], '  Gamma | skipped | still importing | \u2014');
  assert.ok(lines[5].endsWith(' An aggregate report artifact was saved to this session.'));
  const [report] = w.idsOf('group-run-report');
  assert.deepEqual(w.refsOf(report)[0], ['folderId', 'f-q3']);
  assert.match(await w.textOf(report), /^# Group run: Loan review on group "Q3"\n\n3 notebook\(s\) \u2014 1 succeeded, 1 failed, 1 skipped\.\n\nTotals: /);
  assert.equal(JSON.parse(await w.textOf(w.pending().at(-1))).consumed, true);

  // Pressing Run again on the used form: a fresh preview, nothing runs.
  await w.submit(form, 'loan-review');
  const again = await w.batch({ recipeKey: 'loan-review', confirm: true, form });
  assert.equal(again, 'Batch preview: Loan review on group "Q3" (2 ready).');
  const fresh = (await w.call('chat.history', { sessionId: w.sessionId })).messages.at(-1);
  assert.notEqual((await w.lastWidget()).data.schema.fixedInput.form, form);
  assert.equal(fresh.text, again);
  assert.equal(w.idsOf('group-run-report').length, 1);
});

test('an older form, or a notebook added since the preview, gets a fresh preview', async (t) => {
  const w = await batchWorkspace(t);
  const a = await w.notebook('Alpha');
  const b = await w.notebook('Beta');
  await w.group([a, b]);
  await w.batch({ recipeKey: 'loan-summary' });
  const older = await w.formToken();
  await w.batch({ recipeKey: 'loan-summary' });
  await w.submit(older, 'loan-summary');
  const text = await w.batch({ recipeKey: 'loan-summary', confirm: true, form: older });
  assert.equal(text, 'Batch preview: Loan summary on group "Q3" (2 ready).');
  const newest = await w.formToken();
  assert.notEqual(newest, older);

  await w.group([a, b, await w.notebook('Gamma')]);
  await w.submit(newest, 'loan-summary');
  assert.equal(await w.batch({ recipeKey: 'loan-summary', confirm: true, form: newest }),
    'Batch preview: Loan summary on group "Q3" (3 ready).');
  assert.equal(w.idsOf('group-run-report').length, 0);

  // Readiness may change after the preview: the form is used up, and nothing is ready to run.
  const last = await w.formToken();
  const all = JSON.parse(await w.textOf(w.idsOf('source-group').at(-1))).notebooks;
  for (const { notebookId } of all) await w.call('notebook.updateStatus', { notebookId, update: { status: 'processing' } });
  await w.submit(last, 'loan-summary');
  assert.equal(await w.batch({ recipeKey: 'loan-summary', confirm: true, form: last }),
    'Nothing ran: none of the 3 notebook(s) are ready (3 still importing, 0 in error, 0 missing, 0 in the trash). ' +
    'Re-run once the import finishes.');
  await w.submit(last, 'loan-summary');
  assert.equal(await w.batch({ recipeKey: 'loan-summary', confirm: true, form: last }), `${FRESH}PREVIEW \u2014 nothing has run yet.\n` +
    '  \u2022 recipe: "Loan summary" v2 (loan-summary)\n  \u2022 group "Q3" \u2014 0 notebook(s) ready to run\n' +
    '  \u2022 3 notebook(s) still importing \u2014 they will be SKIPPED (re-run after the import finishes to cover them)\n' +
    'None of these notebooks is ready, so there is nothing to run yet.');
});

test('a selection runs as a Batch; a bar in a name is escaped; a failed report save is said', async (t) => {
  const w = await batchWorkspace(t);
  const pipe = await w.notebook('North|South');
  const dup = await w.notebook('Delta');
  await w.saveArtifact('notebook-selection', 'application/json', JSON.stringify({
    described: 'loans of March', notebooks: [pipe, dup, dup, { notebookName: 'no id' }],
  }));
  assert.equal(await w.batch({ recipeKey: 'loan-summary', source: 'selection' }),
    'Batch preview: Loan summary on the selection (loans of March) (2 ready).');
  const form = await w.formToken();
  // The report cannot be stored.
  w.chatRows("CREATE TRIGGER no_reports BEFORE INSERT ON artifacts WHEN NEW.type = 'group-run-report' " +
    "BEGIN SELECT RAISE(ABORT, 'reports are refused here'); END;");
  await w.submit(form, 'loan-summary', 'selection');
  const ran = await w.batch({ recipeKey: 'loan-summary', source: 'selection', confirm: true, form });
  const lines = ran.split('\n');
  assert.equal(lines[0], 'Ran "Loan summary" against the selection (loans of March): 2 succeeded, 0 failed, 0 skipped of 2.');
  assert.match(lines[1], /^ {2}North\\\|South \| ok \| 0 step\(s\) \| [0-9a-f-]{36}$/);
  assert.ok(ran.endsWith(' The aggregate report artifact could NOT be saved; the outcomes above are the only record \u2014 relay them fully.'));

  w.chatRows('DROP TRIGGER no_reports;');
  await w.batch({ recipeKey: 'loan-summary', source: 'selection' });
  const second = await w.formToken();
  await w.submit(second, 'loan-summary', 'selection');
  await w.batch({ recipeKey: 'loan-summary', source: 'selection', confirm: true, form: second });
  const [report] = w.idsOf('group-run-report');
  assert.match(await w.textOf(report), /^# Batch run: Loan summary on the selection \(loans of March\)\n/);
  assert.deepEqual(w.refsOf(report).filter(([key]) => key === 'folderId'), []);
});
