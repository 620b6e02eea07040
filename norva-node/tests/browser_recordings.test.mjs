// The recording records and the builder's pure methods through callJson: browser.emitRecording
// (a recording written as recipe text, or why it cannot be) and browser.scriptToRecording (recipe
// text read back), with the reading rules of recordings, steps, inputs and flags.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { addon, openBareKit } from './addon.mjs';

const rejection = (message) => ({ name: 'Error', code: 'GenericFailure', message });

const recording = {
  name: 'Member lookup',
  domains: ['bank.example'],
  params: [{ name: 'member', label: 'Member number' }],
  steps: [
    { action: { kind: 'open', url: 'https://bank.example/' } },
    { action: ['fill', ['textbox', 'Member number'], '12345'], param: 'member' },
    { action: { target: { role: 'button', name: 'Search', nth: 1 }, kind: 'click' },
      flags: [{ kind: 'ambiguous', count: 2 }] },
  ],
  recordedOn: '2026-12-15',
};

const script =
  '# Member lookup \u2014 recorded in Norva on 2026-12-15.\n' +
  '# Each browser step finds its element by role and name. DOMAINS is the only\n' +
  '# set of sites this recipe may visit.\n\n' +
  'DOMAINS = ["bank.example"]\n' +
  'PARAMS = {\n    "member": {"label": "Member number"},\n}\n' +
  'CHANGELOG = [{"version": "2026.12.15.1", "note": "Recorded 2026-12-15"}]\n\n' +
  'browser.open("https://bank.example/")\n' +
  'browser.fill("textbox", "Member number", param("member"))\n' +
  'browser.click("button", "Search", nth = 1)\n';

test('browser.emitRecording writes the recipe text, or says why it cannot', async (t) => {
  const { kit, close } = await openBareKit();
  t.after(close);
  const emitted = JSON.parse(await kit.callJson('browser.emitRecording', JSON.stringify({ recording })));
  assert.deepEqual(Object.keys(emitted), ['recording', 'script', 'problem']);
  assert.equal(emitted.script, script);
  assert.equal(emitted.problem, null);
  // Every key written, nulls included, in the records' order.
  assert.deepEqual(emitted.recording.params, [{ name: 'member', label: 'Member number', required: true, default: null }]);
  assert.deepEqual(Object.keys(emitted.recording), ['name', 'domains', 'params', 'steps', 'recordedOn', 'changelog']);
  assert.deepEqual(emitted.recording.changelog, []);
  assert.equal(JSON.stringify(emitted.recording.steps[0]),
    '{"action":{"kind":"open","url":"https://bank.example/"},"label":null,"param":null,"flags":[]}');
  assert.deepEqual(emitted.recording.steps[2].flags, [{ kind: 'ambiguous', count: 2 }]);

  const noOpen = { ...recording, steps: recording.steps.slice(1) };
  const refused = JSON.parse(await kit.callJson('browser.emitRecording', JSON.stringify({ recording: noOpen })));
  assert.equal(refused.script, null);
  assert.equal(refused.problem, 'a recording must start by opening a page');
});

test('browser.scriptToRecording reads the text back, and refuses custom code', async (t) => {
  const { kit, close } = await openBareKit();
  t.after(close);
  const back = JSON.parse(await kit.callJson('browser.scriptToRecording', JSON.stringify({ script, name: 'Copy' })));
  assert.equal(back.name, 'Copy');
  assert.match(back.recordedOn, /^\d{4}-\d{2}-\d{2}$/);
  assert.deepEqual(back.changelog, [{ note: 'Recorded 2026-12-15', version: '2026.12.15.1' }]);
  assert.deepEqual(back.steps.map((s) => [s.action.kind, s.param]), [['open', null], ['fill', 'member'], ['click', null]]);
  assert.equal(back.steps[1].action.value, '');
  await assert.rejects(kit.callJson('browser.scriptToRecording',
    JSON.stringify({ script: script + 'x = 1\n', name: 'n' })),
  rejection('line 14 is custom code; edit this recipe in Source'));
});

test('a recording comes back from the kit as it went in, byte for byte', async (t) => {
  const { kit, close } = await openBareKit();
  t.after(close);
  const call = async (method, params) => kit.callJson(method, JSON.stringify(params));
  // Every member written, in its order: a false prefix and a false require_note are left out,
  // as a missing subtitle and nth are; a true one and an nth of 0 are written.
  const steps = [
    { action: { kind: 'open', url: 'https://bank.example/' }, label: null, param: null, flags: [] },
    { action: { kind: 'text', target: { role: 'cell', name: 'Total' } }, label: null, param: null, flags: [] },
    { action: { kind: 'text', target: { role: 'cell', name: 'Due', nth: 0 }, prefix: true }, label: null, param: null, flags: [] },
    { action: { kind: 'review', title: 'Check' }, label: null, param: null, flags: [] },
    { action: { kind: 'review', title: 'Sign', subtitle: 'Co', require_note: true }, label: null, param: null, flags: [] },
  ];
  const sent = { name: 'Totals', domains: ['bank.example'], params: [], steps, recordedOn: '2026-12-15' };
  const emitted = await call('browser.emitRecording', { recording: sent });
  const stepsText = JSON.stringify(steps);
  assert.ok(emitted.includes(`"steps":${stepsText}`), emitted);
  // Given with the default spelled out, the same text comes back.
  const spelled = structuredClone(sent);
  spelled.steps[1].action.prefix = false;
  spelled.steps[3].action.require_note = false;
  assert.ok((await call('browser.emitRecording', { recording: spelled })).includes(`"steps":${stepsText}`));
  // Through recipe text and back (a review pauses for a person, so no recipe text holds one).
  const readable = { ...sent, steps: steps.slice(0, 3) };
  const { script } = JSON.parse(await call('browser.emitRecording', { recording: readable }));
  assert.match(script, /browser\.text\("cell", "Total"\)\n/);
  const back = await call('browser.scriptToRecording', { script, name: 'Totals' });
  assert.ok(back.includes(`"steps":${JSON.stringify(readable.steps)}`), back);
});

test('the recording records refuse what they do not hold', async (t) => {
  const { kit, close } = await openBareKit();
  t.after(close);
  const emit = (rec) => kit.callJson('browser.emitRecording', JSON.stringify({ recording: rec }));
  const cases = [
    [{ ...recording, recordedOn: undefined }, /missing field `recordedOn`/],
    [{ ...recording, steps: [{ action: { kind: 'zoom' } }] }, /unknown variant `zoom`, expected one of `open`, `goto`, `click`, `fill`, `select`, `press`, `wait_for`, `text`, `download`, `page_text`, `ask_person`, `hand_off`, `review`/],
    [{ ...recording, steps: [{ action: ['fill', ['textbox', 'x']] }] }, /expected struct variant BrowserAction::Fill with 2 elements/],
    [{ ...recording, steps: [{ action: { kind: 'wait_for', target: { role: 'a', name: 'b' }, timeoutMs: 5 } }] }, /missing field `timeout_ms`/],
    [{ ...recording, steps: [{ action: ['page_text', 1] }] }, /invalid length/],
    [{ ...recording, steps: [{ action: { kind: 'open', url: 'u' }, flags: [{ kind: 'ambiguous' }] }] }, /missing field `count`/],
  ];
  for (const [rec, message] of cases) await assert.rejects(emit(rec), { message }, JSON.stringify(rec));
  // A field-less flag skips its other keys; page_text takes none.
  const ok = JSON.parse(await emit({ ...recording, steps: [
    { action: { kind: 'open', url: 'https://bank.example/' }, flags: [{ kind: 'no_name', count: 2 }] },
    { action: { kind: 'page_text', url: 'ignored' } }] }));
  assert.equal(ok.problem, 'step 1 still needs attention: NoName');
  assert.deepEqual(ok.recording.steps[1].action, { kind: 'page_text' });
});

test('browser.scriptDeclarations writes the header in its key order', async (t) => {
  const { kit, close } = await openBareKit();
  t.after(close);
  const decl = (s) => kit.callJson('browser.scriptDeclarations', JSON.stringify({ script: s }));
  assert.equal(await decl(script),
    '{"domains":["bank.example"],"params":[{"name":"member","label":"Member number","required":true,"default":null}]}');
  assert.equal(await decl('CONTEXT = ["member"]\n'), '{"domains":null,"params":[],"context":["member"]}');
  await assert.rejects(decl('x = ('), { message: /^recipe\.star:1:/ });
});

test('browser.scriptDeclarations refuses DOMAINS entries that can never match a page', async (t) => {
  const { kit, close } = await openBareKit();
  t.after(close);
  const decl = (s) => kit.callJson('browser.scriptDeclarations', JSON.stringify({ script: s }));
  const never = (entry, why) => `DOMAINS entry ${JSON.stringify(entry)} can never match a page: ${why}`;
  const number = 'the host ends in a number but is no IPv4 address';
  const punycode = 'the international name is refused: an invalid Punycode label';
  for (const [entry, why] of [
    ['0x7f.1', 'a browser reads it as the address 127.0.0.1'],
    ['0x1.0x2.0x3.0x4', 'a browser reads it as the address 1.2.3.4'],
    ['a.1', number],
    [' Portal.0X1 ', number],
    ['*.a.1', number],
    ['*.0x7f.1', number],
    ['xn--a.com', punycode],
    ['*.xn--a.com', punycode],
    ['xn--ab-j1t.example', 'the international name is refused: a joiner where the joiner rule refuses one'],
  ]) {
    await assert.rejects(decl(`DOMAINS = ["bank.example", ${JSON.stringify(entry)}]\n`), { message: never(entry, why) }, entry);
  }
  // the browser's hosts under CONNECTORS are checked the same way
  await assert.rejects(decl('DALVO = 1\nCONNECTORS = {"browser": {"domains": ["a.1"]}}\n'), { message: never('a.1', number) });
  // what a browser reads back unchanged still passes, stored trimmed and in small letters
  const kept = ['bank.example', '*.example.com', ' XN--Bcher-KVA.Example ', '*.xn--bcher-kva.example', '0x1.com', '1a.example',
    'a.b1', 'a.0xg', '123.456.example', 'xn--strae-oqa.example', 'xn--ls8h.la'];
  assert.equal(await decl(`DOMAINS = ${JSON.stringify(kept)}\n`),
    '{"domains":["bank.example","*.example.com","xn--bcher-kva.example","*.xn--bcher-kva.example","0x1.com","1a.example",' +
    '"a.b1","a.0xg","123.456.example","xn--strae-oqa.example","xn--ls8h.la"],"params":[]}');
});

test("the builder's records, key rule and early refusals", async (t) => {
  const { kit, dir, close } = await openBareKit();
  t.after(close);
  const call = (method, params) => kit.callJson(method, JSON.stringify(params));
  const edit = { script: 's', name: 'n', recipeKey: 'k', institutionId: '*ALL', productKey: '*ALL' };
  const fix = { notebookId: 'nb', runId: 'r', script: 's' };
  for (const [method, params, message] of [
    ['browser.saveRecipeEdit', edit, /^missing field `baseVersion` at line 1 column \d+$/],
    ['browser.saveRecipeEdit', { name: 'n', recipeKey: 'k', institutionId: 'i', productKey: 'p' }, /^missing field `script` at line 1 column \d+$/],
    ['browser.saveRecipeEdit', [], /^invalid length 0, expected struct SaveEdit with 6 elements at line 1 column \d+$/],
    ['browser.testRun', { script: 's', params: [1] }, /^invalid type: sequence, expected a map/],
    ['browser.proposeBuilderFix', fix, /^missing field `name` at line 1 column \d+$/],
    ['browser.proposeBuilderFix', { script: 's' }, /^missing field `notebookId` at line 1 column \d+$/],
    ['browser.openRecipe', {}, /^missing field `recipeKey` at line 1 column \d+$/],
  ]) {
    await assert.rejects(call(method, params), { message }, `${method} ${JSON.stringify(params)}`);
  }

  const draft = 'DOMAINS = ["bank.example"]\n';
  const keyOf = async (recipeKey) => {
    try {
      await call('browser.saveRecipe', { script: draft, name: 'n', recipeKey });
    } catch (e) {
      return e.message;
    }
    return '(saved)';
  };
  const untested = 'run a passing test of this exact draft before saving it';
  const badKey = "a recipe key is lowercase letters, digits and '-'";
  for (const [key, message] of [[' member-lookup-2 ', untested], ['\tx\n', untested],
    ['Member', badKey], ['member_lookup', badKey], ['', badKey], ['   ', badKey], ['caf\u00e9', badKey]]) {
    assert.equal(await keyOf(key), message, JSON.stringify(key));
  }

  // No browser hosts: refused before any test notebook is made.
  const needs = 'a browser recipe needs DOMAINS (or CONNECTORS["browser"]["domains"])';
  await assert.rejects(call('browser.testRun', { script: 'x = 1\n' }), rejection(needs));
  await assert.rejects(call('browser.saveRecipe', { script: 'x = 1\n', name: 'n', recipeKey: 'k' }), rejection(needs));
  assert.deepEqual(readdirSync(path.join(dir, 'config', 'builder-runs')), []);
});

test('browser.recipeDeclarations answers null where browser.openRecipe refuses', async (t) => {
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-builder-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const kit = await new addon.NorvaNodeBridge().openNorvaKit({
    configDir: path.join(dir, 'config'), notebooksDir: path.join(dir, 'notebooks'),
  });
  const call = async (method, params) => JSON.parse(await kit.callJson(method, JSON.stringify(params)));
  await call('catalog.publishRecipe', { bundleJson: JSON.stringify({ name: 'Steps', version: '1' }),
    institutionId: '*ALL', productKey: '*ALL', recipeKey: 'steps-only' });
  assert.equal(await call('browser.recipeDeclarations', { recipeKey: 'steps-only' }), null);
  await assert.rejects(call('browser.openRecipe', { recipeKey: 'steps-only' }),
    rejection('steps-only is not a Starlark recipe, so the builder cannot open it'));
  await assert.rejects(call('browser.openRecipe', { recipeKey: 'nothing' }),
    rejection('recipe "nothing" not found in catalog'));

  // A recipe whose text is not plain steps opens with the reason instead of a recording.
  await call('catalog.publishRecipe', { bundleJson: JSON.stringify({ name: 'Custom', mode: 'starlark',
    script: 'DOMAINS = ["bank.example"]\nbrowser.open("https://bank.example/")\nx = 1\n' }),
  institutionId: '*ALL', productKey: '*ALL', recipeKey: 'custom' });
  const opened = await call('browser.openRecipe', { recipeKey: 'custom' });
  assert.equal(opened.recording, null);
  assert.equal(opened.stepsUnavailable, 'line 3 is custom code; edit this recipe in Source');
  assert.deepEqual(await call('browser.recipeDeclarations', { recipeKey: 'custom' }),
    { domains: ['bank.example'], params: [] });
});
