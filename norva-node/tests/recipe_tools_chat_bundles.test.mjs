// build_starlark_bundle through chat.runTool on a real workspace: the version rules, the
// arguments, the saved bundle's fixed members and seal, the CHANGELOG rule that binds drafts only,
// a draft made by edit_artifact from a local recipe (found by its recipe:// address, never by a
// recipe export carrying the same key), its version rules and its seal stamps.
import test from 'node:test';
import assert from 'node:assert/strict';
import { recipeWorkspace, bundleSeal } from './recipe_tools_chat_fixture.mjs';

const AUTHOR = 'starlark-recipe-authoring';

async function bundleWorkspace(t) {
  const w = await recipeWorkspace(t, 'norva-recipe-bundles-');
  const build = (input) => w.run(AUTHOR, 'build_starlark_bundle', input);
  const newestBundle = async () => JSON.parse(await w.textOf(w.idsOf('recipe-bundle').at(-1)));
  return { ...w, build, newestBundle };
}

test('an inline script seals into an unrouted bundle; the version and arguments are checked first', async (t) => {
  const w = await bundleWorkspace(t);
  const refusals = [
    [{ script: 'x = 1\n', specs: [] }, '`specs` must be an object of named policy documents (or omitted).'],
    [{ script: 'x = 1\n', specs: 'x', version: 'a'.repeat(65) }, '`specs` must be an object of named policy documents (or omitted).'],
    [{ script: 'x = 1\n', version: 'a'.repeat(65) }, 'Not sealed: a bundle version has at most 64 characters.'],
    [{ script: 'x = 1\n', version: '1.0\t2' }, 'Not sealed: a bundle version holds no white space or control characters.'],
    [{ script: 'x = 1\n', version: '1.0\u00a02' }, 'Not sealed: a bundle version holds no white space or control characters.'],
    [{ script: '   ', version: 7 }, 'Nothing to seal: pass the recipe script as `script`, or a recipe draft of this chat as `draftId`.'],
    [{ script: 'x = 1\n', draftId: 'd' }, 'Pass either `script` or `draftId`, not both.'],
    [{ draftId: 'd', specs: {} }, 'A draft carries its own specs: pass `draftId` without `specs`.'],
    [{ script: 'def f(:\n' }, 'Not sealed: the script is not a recipe Norva can run.\nrecipe.star:1:7: got :, want identifier'],
  ];
  for (const [input, answer] of refusals) assert.equal(await w.build(input), answer, JSON.stringify(input).slice(0, 60));
  assert.deepEqual(w.idsOf('recipe-bundle'), []);

  // A CHANGELOG version that differs from the bundle's binds drafts only.
  const script = 'CHANGELOG = [{"version": "9"}]\nx = norva.connectors.web.get("https://rates.example.com")\n';
  const answer = await w.build({ script, version: 'a'.repeat(64), name: ' Rates ', specs: { b: {}, a: { x: 1 } } });
  const bundle = await w.newestBundle();
  assert.equal(answer, `Sealed "Rates" v${'a'.repeat(64)}: 2 line(s), specs: a, b, sha256 ${bundle.sha256.slice(0, 12)}. ` +
    'The bundle is saved in this chat; test it with run_starlark_bundle, then publish or export it.');
  assert.deepEqual(Object.keys(bundle), ['active', 'construct', 'createdAt', 'id', 'institutionId', 'mode', 'name',
    'productKey', 'recipeKey', 'requires', 'script', 'sha256', 'specs', 'version']);
  assert.deepEqual([bundle.active, bundle.construct, bundle.id, bundle.institutionId, bundle.productKey, bundle.recipeKey, bundle.mode],
    [false, 'recipe-bundle', 'composed', null, null, null, 'starlark']);
  assert.deepEqual(bundle.requires, ['connectors.web']);
  assert.deepEqual(bundle.specs, { a: { x: 1 }, b: {} });
  assert.equal(bundle.sha256, bundleSeal(bundle));
  assert.match(bundle.createdAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$/);
  const [id] = w.idsOf('recipe-bundle');
  assert.equal(await w.textOf(id), JSON.stringify(bundle, null, 2));
  assert.deepEqual(w.refsOf(id)[0], ['construct', 'recipe-bundle']);

  // Without a version the bundle is versioned with the UTC day; null specs are none.
  await w.build({ script: 'x = 1', specs: null });
  const plain = await w.newestBundle();
  assert.equal(plain.version, `${plain.createdAt.slice(0, 10).replaceAll('-', '.')}.1`);
  assert.equal(plain.requires, undefined);
  assert.deepEqual(plain.specs, {});
  assert.equal(plain.name, 'Starlark recipe');
});

test('a draft seals under a new version, with its lineage and one set of seal stamps', async (t) => {
  const w = await bundleWorkspace(t);
  await w.publishLocal('income', { name: 'Income', version: '1', mode: 'starlark', specs: { policy: { max: 5 } },
    script: 'CHANGELOG = [{"version": "2"}]\nx = 1\n' });
  await w.run(AUTHOR, 'edit_artifact', { target: 'recipe://income', edits: [{ oldText: 'x = 1', newText: 'x = 2' }] });
  const [draft] = w.idsOf('recipe-draft');
  // A recipe export carries the same recipe key and is newer: the address still finds the draft.
  await w.build({ script: 'y = 1\n', version: '1' });
  await w.run(AUTHOR, 'export_recipe', { recipeKey: 'income', institutionId: 'cu1' });

  const cases = [
    [{ draftId: 'recipe://' }, '"recipe://" is not a recipe address.'],
    [{ draftId: 'recipe:// @2' }, '"recipe:// @2" is not a recipe address.'],
    [{ draftId: 'recipe://assets' }, 'No recipe draft of this chat carries the recipe key assets: edit recipe://assets ' +
      "with edit_artifact first to make one, or pass the draft's artifact id."],
    [{ draftId: 'recipe://income@9' }, 'The draft of recipe://income comes from version 1, not 9: pass its artifact id, or the address without a version.'],
    [{ draftId: 'nope' }, 'No artifact with id "nope" in this session \u2014 call list_artifacts.'],
    [{ draftId: w.idsOf('recipe-export')[0] }, `"${w.idsOf('recipe-export')[0]}" is a recipe-export artifact, not a recipe-draft.`],
    [{ draftId: ' recipe://income @ 1 ', version: '1' }, `Not sealed: draft ${draft} derives from version 1, and a draft is never sealed ` +
      `under its parent's version 1. Seal it as ${new Date().toISOString().slice(0, 10).replaceAll('-', '.')}.1 instead.`],
    [{ draftId: 'recipe://income', version: '3' }, 'Not sealed: the script\'s CHANGELOG names version 2, but the bundle would be version 3. Make the two agree.'],
  ];
  for (const [input, answer] of cases) assert.equal(await w.build(input), answer, JSON.stringify(input));

  const sealedText = (sha) => `Sealed "Income" v2 from draft ${draft} (derived from local income@1, sha256 ${w.refsOf(draft)
    .find(([k]) => k === 'parentSha256')[1].slice(0, 12)}, 1 edit(s)): 2 line(s), specs: policy, CHANGELOG version 2, sha256 ` +
    `${sha.slice(0, 12)}. The bundle is saved in this chat; test it with run_starlark_bundle. Publish or export it with ` +
    'recipeKey income and productKey *ALL to replace the recipe it came from.';
  for (let i = 0; i < 2; i += 1) {
    const answer = await w.build({ draftId: 'recipe://income', version: '2' });
    const bundle = await w.newestBundle();
    assert.equal(answer, sealedText(bundle.sha256));
    assert.equal(bundle.sha256, bundleSeal(bundle));
    assert.deepEqual(bundle.specs, { policy: { max: 5 } });
    assert.deepEqual(bundle.derivedFrom, { draftId: draft, edits: '1', institutionId: '*ALL', productKey: '*ALL',
      recipeKey: 'income', sha256: w.refsOf(draft).find(([k]) => k === 'parentSha256')[1], source: 'local', version: '1' });
    const stamps = w.refsOf(draft).filter(([k]) => k.startsWith('sealed'));
    assert.deepEqual(stamps.map(([k]) => k), ['sealedVersion', 'sealedScriptSha256', 'sealedSha256']);
    assert.deepEqual(stamps.map(([, v]) => v).filter((v, j) => j !== 1), ['2', bundle.sha256]);
  }
  assert.equal(await w.textOf(draft), 'CHANGELOG = [{"version": "2"}]\nx = 2\n');

  // A changed script under the version it was sealed with needs a new one.
  await w.run(AUTHOR, 'edit_artifact', { target: draft, edits: [{ oldText: 'x = 2', newText: 'x = 3' }] });
  const day = new Date().toISOString().slice(0, 10).replaceAll('-', '.');
  assert.equal(await w.build({ draftId: draft, version: '2' }),
    `Not sealed: draft ${draft} was sealed as version 2 with another script, and a changed script needs a new version, such as ${day}.1.`);

  // A draft of a bundle sealed in this chat names it as a session bundle, and has no recipe key.
  await w.run(AUTHOR, 'edit_artifact', { target: w.idsOf('recipe-bundle')[0], edits: [{ oldText: 'y = 1', newText: 'y = 2' }] });
  const session = w.idsOf('recipe-draft').at(-1);
  assert.match(await w.build({ draftId: session, version: '2' }),
    new RegExp(`^Sealed "Starlark recipe" v2 from draft ${session} \\(derived from session bundle v1, sha256 [0-9a-f]{12}, 1 edit\\(s\\)\\): ` +
      '1 line\\(s\\), specs: none, CHANGELOG version none, sha256 [0-9a-f]{12}\\. .* It has no recipe key yet: pass one when publishing or exporting it\\.$'));
});
