// The tools a user assistant's turns carry, through callJson on a real workspace with an
// installed plugin: run_recipe over the plugin's recipes (its form, a real run with its outputs,
// a failed run), load_skill over the plugin's skills with the "skill.loaded" activity of a turn,
// and set_theme in the turns of a real assistant.
import test from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { addonPath } from './addon.mjs';
import { recipeWorkspace } from './recipe_tools_chat_fixture.mjs';

const makePluginTool = path.join(path.dirname(addonPath), '../norva-plugins-service/norva-make-plugin');

// A script that writes 20 artifacts: a 30,000-byte Markdown text, JSON of 24,568 bytes as
// stored (indented), a PDF, and seventeen small JSON outputs.
const OUTPUTS_SCRIPT = [
  'PARAMS = {"borrower": {"label": "Borrower", "default": "' + 'd'.repeat(501) + '"}, "note": {"label": "Note", "required": False}}',
  'norva.write.markdown("text", "t" * 30000)',
  'norva.write.json("facts", ["' + 'j'.repeat(24560) + '"])',
  'norva.write.pdf("Hello", {})',
  '[norva.write.json("small", {"i": i}) for i in range(17)]',
  '{"borrower": norva.run.param("borrower")}',
].join('\n') + '\n';

async function assistantWorkspace(t) {
  const w = await recipeWorkspace(t, 'norva-recipe-assistant-');
  w.sql('catalog.norvadb', "INSERT INTO agents (agent_id, agent_key, label, system_prompt, updated_at) VALUES ('g', 'general-assistant', 'Assistant', 'p', 't');");
  const file = path.join(w.dir, 'desk.norvapl');
  const spec = {
    manifest: { key: 'desk', name: 'Desk', description: 'the loan desk', recipeKeys: ['income-check', 'no-inputs', 'broken'] },
    skills: [
      { name: 'intake', description: 'taking loans in', body: 'How to take a loan in.', refs: [{ path: 'checklist.md', content: '1. ID\n' }] },
      { name: 'closing', description: 'closing loans', body: 'Close it.' },
    ],
  };
  const made = spawnSync(makePluginTool, [file, JSON.stringify(spec)], { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  await w.call('plugins.install', { path: file });
  const assistant = await w.call('userAssistants.create', { name: 'Desk', pluginKey: 'desk' });
  return { ...w, assistant: assistant.id };
}

test('run_recipe draws the form of a recipe of the plugin and runs it with the values', async (t) => {
  const w = await assistantWorkspace(t);
  await w.publishLocal('income-check', { name: 'Income check', mode: 'starlark', script: OUTPUTS_SCRIPT });
  await w.publishLocal('no-inputs', { name: 'No inputs', mode: 'starlark', script: '"done"\n' });
  await w.publishLocal('broken', { name: 'Broken', mode: 'starlark', script: 'fail("no income found")\n' });
  const run = (input) => w.run(w.assistant, 'run_recipe', input);
  assert.equal(await run({ recipeKey: 'Income-Check' }),
    '"Income-Check" is not one of this assistant\'s recipes: income-check, no-inputs, broken.');
  assert.equal(await run({ recipeKey: 'no-inputs', form: true }), 'No inputs takes no inputs: run it without a form.');

  assert.equal(await run({ recipeKey: 'income-check', form: true, values: { note: '  call back  ' } }),
    'Drew the Income check form in the chat.');
  const form = await w.lastWidget();
  assert.equal(form.primitive, 'form');
  assert.deepEqual(form.data.values, { note: 'call back' });  // the 501-character default is left out
  assert.deepEqual(form.data.submit, { inputKey: 'values', keys: { borrower: 'borrower', note: 'note' }, label: 'Run', lead: 'Run Income check with this form.' });
  const { fixedInput } = form.data.schema;
  assert.equal(fixedInput.recipeKey, 'income-check');
  assert.match(fixedInput.form, /^f\d{20,}$/);

  // The submission comes back as a run with the form's token and the values; the model reads
  // the first 16 outputs with the content one result carries.
  const model = await w.model();
  await w.send('Run it', {
    agentKey: w.assistant,
    script: (p) => {
      p.useTool('run_recipe', { recipeKey: 'income-check', form: fixedInput.form, values: { borrower: ' Ada ', note: 7 } });
      p.reply(['Ran it.']);
    },
  });
  const result = model.requests.at(-1).messages.at(-1).content.find((b) => b.type === 'tool_result');
  const [summary, content] = result.content.map((b) => b.text);
  assert.equal(summary, 'Ran Income check (16 outputs).');
  const report = JSON.parse(content);
  assert.deepEqual(Object.keys(report), ['name', 'note', 'outputs', 'recipeKey', 'runId']);
  assert.equal(report.outputs.length, 16);
  const [text, facts, pdf, ...small] = report.outputs;
  assert.equal(text.content, 't'.repeat(24576));
  assert.deepEqual(facts.content, ['j'.repeat(24560)]);  // embedded as JSON, 8 bytes left
  assert.match(pdf.content, /^\[A application\/pdf file of \d+ bytes, not shown here\. It is in the notebook under this id\.\]$/);
  assert.equal(small[0].content, '{\n  "i":');  // the rest of the budget, cut
  assert.equal(small.filter((o) => o.content === undefined).length, 12);
  assert.equal(report.note, "12 outputs are listed without content: the run's outputs filled what one result can carry. Read them from the notebook by id.");
  const card = await w.lastWidget();
  assert.equal(card.primitive, 'recipe-run');
  assert.deepEqual(card.data.outputs.slice(0, 3).map((o) => o.type), ['text', 'facts', 'report']);

  assert.equal(await run({ recipeKey: 'broken' }), 'The recipe failed: workflow run failed: no income found');
});

test('load_skill answers the plugin\'s skills; a turn records each body it loads', async (t) => {
  const w = await assistantWorkspace(t);
  const load = (input) => w.run(w.assistant, 'load_skill', input);
  assert.equal(await load({ name: ' intake ' }), 'How to take a loan in.');
  assert.equal(await load({ name: 'intake', reference: 'checklist.md' }), '1. ID\n');
  assert.equal(await load({ name: 'Intake' }), "No skill named 'Intake'. Available: closing, intake.");
  const loaded = () => w.sql('catalog.norvadb', "SELECT assistant_id, plugin_key, skill FROM feedback_events WHERE kind = 'skill.loaded' ORDER BY id");
  assert.deepEqual(loaded(), []);  // a direct run has no turn to record it

  await w.send('How do I take a loan in?', {
    agentKey: w.assistant,
    script: (p) => {
      p.useTool('load_skill', { name: 'intake' });
      p.useTool('load_skill', { name: 'intake', reference: 'checklist.md' });
      p.reply(['Like this.']);
    },
  });
  // The body is recorded once; the reference is no load.
  assert.deepEqual(loaded(), [{ assistant_id: w.assistant, plugin_key: 'desk', skill: 'intake' }]);
});

test('set_theme merges into the assistant\'s theme in its turns', async (t) => {
  const w = await assistantWorkspace(t);
  const model = await w.model();
  const theme = async (input) => {
    await w.send('Make it dark', { agentKey: w.assistant, script: (p) => { p.useTool('set_theme', input); p.reply(['Done.']); } });
    const result = model.requests.at(-1).messages.at(-1).content.find((b) => b.type === 'tool_result');
    return typeof result.content === 'string' ? result.content : result.content.map((b) => b.text).join('\n');
  };
  const stored = async () => (await w.call('userAssistants.get', { id: w.assistant })).theme ?? null;
  const cases = [
    // [input, answer, stored theme]
    [{ colors: { bg: '#0B1530', '--Text': '#e8ecf6' } },
      "Theme saved and showing now (colours: bg #0b1530, text #e8ecf6). The user can reset it from the assistant's settings.",
      { colors: { bg: '#0b1530', text: '#e8ecf6' } }],
    [{ scrim: 96 }, 'Not saved: scrim must be a whole number from 0 to 95.', { colors: { bg: '#0b1530', text: '#e8ecf6' } }],
    [{ colors: { text: '#0b1531' } },
      'Not saved: text on bg has contrast 1.0:1; it needs at least 4.5:1. Fix it and call set_theme again.',
      { colors: { bg: '#0b1530', text: '#e8ecf6' } }],
    [{ backdrop: `<svg>${' '.repeat(2036)}</svg>`, scrim: 40 },
      "Theme saved and showing now (colours: bg #0b1530, text #e8ecf6; backdrop: 2047 bytes, scrim 40%). The user can reset it from the assistant's settings.",
      { colors: { bg: '#0b1530', text: '#e8ecf6' }, backdrop: `<svg>${' '.repeat(2036)}</svg>`, scrim: 40 }],
    [{ reset: true, scrim: 20 }, "Theme cleared; the conversation is back to the app's own look.", null],
  ];
  for (const [input, answer, after] of cases) {
    assert.equal(await theme(input), answer, JSON.stringify(input).slice(0, 60));
    assert.deepEqual(await stored(), after, JSON.stringify(input).slice(0, 60));
  }
});
