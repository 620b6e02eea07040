// The session's artifacts and recipes through chat.runTool on a real workspace: read_artifact
// (ids, windows, binary artifacts, recipe:// addresses of catalog recipes), list_artifacts,
// edit_artifact on drafts, chat bundles and catalog recipes, render_svg, the uploaded
// spreadsheets and the cheat sheet.
import test from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { toolChat, sqlite } from './notebook_tools_fixture.mjs';

const AUTHOR = 'starlark-recipe-authoring';

// A recipe in the local recipe store, as publishing would leave it.
function storeRecipe(chat, { key, version, active, bundle }) {
  const q = (s) => `'${String(s).replaceAll("'", "''")}'`;
  sqlite(path.join(chat.configDir, 'local.norvadb'),
    `INSERT INTO recipes (recipe_id, institution_id, product_key, recipe_key, name, version, bundle_json, sha256, active, updated_at)
     VALUES (${q(`*ALL:*ALL:${key}:${version}`)}, '*ALL', '*ALL', ${q(key)}, 'Loan summary', ${q(version)}, ${q(JSON.stringify(bundle))},
     '0123456789abcdef0123', ${active ? 1 : 0}, '2026-01-01T00:00:00.000Z');`);
}

test('read_artifact and list_artifacts: ids, windows, binary artifacts and catalog recipes', async (t) => {
  const chat = await toolChat(t);
  const read = (input) => chat.run(AUTHOR, 'read_artifact', input);
  assert.equal(await chat.run(AUTHOR, 'list_artifacts', { any: 1 }), 'No artifacts persisted in this session yet.');
  const lines = Array.from({ length: 5 }, (_, i) => `line ${i + 1}`).join('\n');
  const note = await chat.save('note', 'text/plain', lines, { name: 'Notes' });
  const png = await chat.save('chart', 'image/png', Buffer.from([0x89, 0x50, 0x4e, 0x47]), { label: 'Chart' });
  const svg = await chat.save('svg', 'image/svg+xml', '<svg/>');
  await chat.save('cel-source', 'application/json', '{}');
  const cases = [
    [{ artifactId: '   ' }, 'An artifactId is required — call list_artifacts to find it, or pass a recipe://<recipe_key> address.'],
    [{ artifactId: ` ${note} `, offset: 0, limit: 0 }, 'line 1\n\n[lines 1–1 of 5; continue with offset=2]'],
    [{ artifactId: note, offset: -3, limit: -1 }, lines],
    [{ artifactId: note, offset: 2.5 }, lines],
    [{ artifactId: note, offset: '4' }, lines],
    [{ artifactId: note, offset: 4 }, 'line 4\nline 5\n\n[lines 4–5 of 5; end of content]'],
    [{ artifactId: png }, '"Chart" (chart) is binary (image/png) — its content can\'t be read inline. It renders as a card in the app; verify it from the data the recipe passed in.'],
    [{ artifactId: svg }, '<svg/>'],
    [{ artifactId: 'Recipe://loan-summary' }, 'No artifact with id "Recipe://loan-summary" in this session (or it has no readable content) — call list_artifacts to see what exists.'],
    [{ artifactId: 'recipe://' }, '"recipe://" is not a recipe address — use recipe://<recipe_key> or recipe://<recipe_key>@<version>.'],
    [{ artifactId: 'recipe://@2.0.0' }, '"recipe://@2.0.0" is not a recipe address — use recipe://<recipe_key> or recipe://<recipe_key>@<version>.'],
    [{ artifactId: 'recipe://loan-summary@' }, '"recipe://loan-summary@" is not a recipe address — use recipe://<recipe_key> or recipe://<recipe_key>@<version>.'],
    [{ artifactId: 'recipe://nothing' }, 'No active recipe "nothing" in this install\'s catalog (local or HQ) — call list_recipes to see what exists.'],
    [{ artifactId: 'recipe://nothing@9' }, 'No version "9" of recipe "nothing" in this install\'s catalog (local or HQ). Drop the @version to read the one that runs here.'],
  ];
  for (const [input, expected] of cases) assert.equal(await read(input), expected, JSON.stringify(input));

  const listing = (await chat.run(AUTHOR, 'list_artifacts', {})).split('\n');
  assert.equal(listing[0], '3 artifact(s) in this session (oldest first):');
  assert.match(listing[1], new RegExp(`^ {2}- ${note} \\| type: note \\| name: Notes \\| text/plain \\| display: — \\| \\S+$`));
  assert.match(listing[3], new RegExp(`^ {2}- ${svg} \\| type: svg \\| name: — \\| image/svg\\+xml \\| display: — \\| `));

  storeRecipe(chat, { key: 'loan-summary', version: '1.0.0', active: false, bundle: { mode: 'starlark', script: 'DALVO = 1\nx = 1\n' } });
  storeRecipe(chat, { key: 'loan-summary', version: '2.0.0', active: true, bundle: { mode: 'declarative', steps: [] } });
  const older = await read({ artifactId: ' recipe:// loan-summary @ 1.0.0 ' });
  assert.equal(older, 'recipe://loan-summary@1.0.0 — "Loan summary"\nsource: local · tier: *ALL/*ALL · sha256 0123456789ab… · superseded (not the version that runs)\n' +
    'Starlark script: 2 lines. Read in place from the catalog — nothing was copied into this session.\n---\nDALVO = 1\nx = 1\n');
  const current = await read({ artifactId: 'recipe://loan-summary' });
  assert.ok(current.includes('· active\nbundle JSON (no Starlark script): 4 lines.'), current);
  assert.ok(current.endsWith('---\n{\n  "mode": "declarative",\n  "steps": []\n}'), current);
});

test('edit_artifact: a chat bundle edited twice, catalog drafts, versions, the checker and the counter', async (t) => {
  const chat = await toolChat(t);
  const edit = (input) => chat.run(AUTHOR, 'edit_artifact', input);
  const script = 'DALVO = 1\n\ndef main():\n    return 1\n';
  const bundle = await chat.save('recipe-bundle', 'application/json', JSON.stringify({
    mode: 'starlark', script, recipeKey: 'loan-summary', name: 'Loan summary', version: '1.0.0', institutionId: '*ALL', productKey: '*ALL', sha256: 'aabbccddeeff0011', specs: { b: 1 },
  }));

  const refusals = [
    [{ target: '   ' }, 'A target is required — a recipe-draft artifact id, or recipe://<recipe_key>.'],
    [{ target: 42, edits: [] }, 'A target is required — a recipe-draft artifact id, or recipe://<recipe_key>.'],
    [{ target: bundle }, '`edits` is required (an array of {oldText, newText}).'],
    [{ target: bundle, edits: '5' }, '`edits` must be an array of {oldText, newText}.'],
    [{ target: 'recipe://@1', edits: [{ oldText: 'a', newText: 'b' }] }, '"recipe://@1" is not a usable recipe address — write recipe://<recipe_key> or recipe://<recipe_key>@<version>.'],
  ];
  for (const [input, expected] of refusals) assert.equal(await edit(input), expected, JSON.stringify(input));

  const first = await edit({ target: bundle, edits: [{ oldText: 'return 1', newText: 'return 2' }] });
  const draft = (await chat.artifacts('recipe-draft')).at(-1).id;
  assert.equal(first.split('\n').slice(0, 2).join('\n'),
    `Created draft ${draft} from session bundle "Loan summary" v1.0.0 (sha aabbccddeeff…) — the sealed bundle is untouched. 1 edit(s) applied; 4 → 4 lines; parses.\n  1. line 4: -return 1 / +return 2`);
  const refsOf = (id) => sqlite(chat.chatDb, `SELECT ref_key AS k, ref_value AS v FROM artifact_refs WHERE artifact_id = '${id}' ORDER BY id;`).map((r) => [r.k, r.v]);
  const pairs = refsOf(draft);
  assert.deepEqual(pairs.slice(0, 13).map(([k]) => k), ['construct', 'name', 'recipeKey', 'productKey', 'institutionId', 'specs',
    'parentSha256', 'parentSource', 'parentVersion', 'parentInstitutionId', 'parentName', 'edits', 'parentArtifactId']);
  assert.deepEqual(pairs.find(([k]) => k === 'edits'), ['edits', '1']);

  const second = await edit({ target: bundle, edits: [{ oldText: 'return 2', newText: 'return 3' }, { oldText: 'def main():', newText: 'def main():\n    pass' }] });
  assert.ok(second.startsWith(`Updated draft ${draft}. 2 edit(s) applied; 4 → 5 lines; parses.\n  1. line 5: -return 2 / +return 3\n  2. line 3: -def main(): / +def main():⏎    pass\n`), second);
  assert.equal(await chat.text(draft), 'DALVO = 1\n\ndef main():\n    pass\n    return 3\n');
  assert.equal(JSON.parse(await chat.text(bundle)).script, script);
  assert.equal((await chat.artifacts('recipe-draft')).length, 1);
  assert.deepEqual(refsOf(draft).find(([k]) => k === 'edits'), ['edits', '3']);

  // A missing oldText, and a script the checker refuses, leave the draft as it was.
  assert.ok((await edit({ target: draft, edits: [{ oldText: 'nowhere', newText: '' }] })).startsWith(`No changes made to draft ${draft}: edit 1: the text "nowhere" is not in the draft`));
  assert.match(await edit({ target: draft, edits: [{ oldText: 'return 3', newText: 'return (' }] }), new RegExp(`^No changes made to draft ${draft}: the edited script does not pass the check: `));
  assert.equal(await chat.text(draft), 'DALVO = 1\n\ndef main():\n    pass\n    return 3\n');
  // A recipe export carrying the recipe key, newer than the draft, is not taken for the draft:
  // the draft is found by recipe:// and its version checked.
  await chat.save('recipe-export', 'text/x-starlark', 'EXPORT', { recipeKey: 'loan-summary' });
  assert.match(await edit({ target: 'recipe://loan-summary@9.9.9', edits: [{ oldText: 'pass', newText: 'x = 1' }] }),
    new RegExp(`^This chat already has draft ${draft} of recipe://loan-summary, made from version 1.0.0, not 9.9.9\\.`));
  const deleted = await edit({ target: 'recipe://loan-summary@1.0.0', edits: [{ oldText: '    pass\n', newText: '' }] });
  assert.ok(deleted.includes('  1. line 4: -    pass⏎ / +\n'), deleted);
  assert.equal(await chat.text(draft), 'DALVO = 1\n\ndef main():\n    return 3\n');
  assert.equal(await edit({ target: 'recipe://other@2.0.0', edits: [{ oldText: 'a', newText: 'b' }] }), 'No version "2.0.0" of recipe "other" in this install\'s catalog.');

  // The catalog moves on: the next edit of the draft notes it after the per-edit lines.
  storeRecipe(chat, { key: 'loan-summary', version: '2.0.0', active: true, bundle: { mode: 'starlark', script: 'DALVO = 1\n' } });
  const stale = await edit({ target: draft, edits: [{ oldText: 'return 3', newText: 'return 4' }] });
  assert.ok(stale.includes('  1. line 4: -return 3 / +return 4\nNote: the catalog now serves recipe://loan-summary at version 2.0.0, but this draft was made from version 1.0.0; compare before publishing.\n'), stale);
  // A catalog recipe without a draft in the chat gets a new one.
  storeRecipe(chat, { key: 'fresh', version: '3.1.0', active: true, bundle: { mode: 'starlark', script: 'DALVO = 1\ny = 1\n' } });
  const fresh = await edit({ target: 'recipe://fresh', edits: [{ oldText: 'y = 1', newText: 'y = 2' }] });
  assert.match(fresh, /^Created draft \S+ from the local recipe fresh v3\.1\.0 \(sha 0123456789ab…\) — the catalog recipe is untouched\. 1 edit\(s\) applied; 2 → 2 lines; parses\.\n/);
  assert.equal((await chat.artifacts('recipe-draft')).length, 2);
});

test('render_svg: fences, the content check, title escaping and the saved card', async (t) => {
  const chat = await toolChat(t);
  const render = (input) => chat.run('general-assistant', 'render_svg', input);
  const noSvg = 'Error: `svg` must be a complete <svg>…</svg> element.';
  const cases = [
    [{ svg: '<SVG></SVG>' }, noSvg],
    [{ svg: 7 }, noSvg],
    [{ svg: '<svg onload="alert(1)"></svg>' }, /^Error: the backdrop may only be inline SVG and CSS: remove `onload`/],
    [{ svg: '<svg><script>alert(1)</script></svg>' }, /remove `<script`/],
    [{ svg: '<svg><foreignObject><div/></foreignObject></svg>' }, /remove `<foreignobject`/],
    [{ svg: '<svg><image href="https://example.test/a.png"/></svg>' }, /remove `https:\/\/`/],
    [{ svg: 'a mention of <svg without a close' }, 'Rendered "Image" as an SVG card, attached to the chat.'],
  ];
  for (const [input, expected] of cases) {
    const answer = await render(input);
    if (expected instanceof RegExp) assert.match(answer, expected); else assert.equal(answer, expected);
  }
  assert.equal((await chat.artifacts('svg')).length, 1);
  const markup = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10"/></svg>';
  assert.equal(await render({ svg: '```svg\n' + markup + '\n```', title: ' A & <B> ' }), 'Rendered "A & <B>" as an SVG card, attached to the chat.');
  const card = (await chat.artifacts('svg')).at(-1);
  const page = await chat.text(card.id);
  assert.ok(page.startsWith('<!doctype html><html><head><meta charset="utf-8"><title>A &amp; &lt;B&gt;</title></head>'), page);
  assert.ok(page.endsWith(`;">${markup}</div></div></body></html>`));
  assert.equal(card.mimeType, 'text/html');
});

test('list_sheets and read_sheet over the artifacts of an uploaded workbook', async (t) => {
  const chat = await toolChat(t);
  const list = (input) => chat.run('general-assistant', 'list_sheets', input);
  const read = (input) => chat.run('general-assistant', 'read_sheet', input);
  assert.equal(await list({}), 'No spreadsheets have been uploaded to this chat yet.');
  const pdf = await chat.stage('scan.pdf', 'application/pdf', Buffer.from('%PDF-1.4\n%%EOF\n'));
  const file = await chat.stage('book.xlsx', 'application/octet-stream', Buffer.from('stands for a workbook'));
  const derived = async (id, type, mimeType, content) =>
    chat.save(type, mimeType, content, {}, { id, provenance: 'derived' });
  const rows = (n) => ['h1,h2', ...Array.from({ length: n }, (_, i) => `${i},x`)].join('\n') + '\n';
  await derived(`${file}:xlsx-manifest`, 'xlsx-manifest', 'application/json', JSON.stringify({ sheets: [
    { index: 0, name: 'Summary', rows: 501, cols: 2 }, { index: 1, name: 'Data', rows: 502, cols: 2 }, { index: 2, name: '1', rows: 1, cols: 1 }, { index: 3, name: 'Empty', rows: 0, cols: 0 }] }));
  await derived(`${file}:xlsx-sheet:0`, 'xlsx-sheet', 'text/csv', rows(500));
  await derived(`${file}:xlsx-sheet:1`, 'xlsx-sheet', 'text/csv', rows(501));
  await derived(`${file}:xlsx-sheet:2`, 'xlsx-sheet', 'text/csv', 'only,header\n');

  assert.equal(await list({}), `"book.xlsx" (fileId: ${file})\n  - [0] Summary — 501 rows × 2 cols\n  - [1] Data — 502 rows × 2 cols\n  - [2] 1 — 1 rows × 1 cols\n  - [3] Empty — 0 rows × 0 cols\n`);
  assert.equal(await list({ fileId: pdf }), 'That file isn\'t a readable spreadsheet in this chat.');
  const head = (name) => `Sheet "${name}" from workbook ${file} (CSV, header row first):\n\n`;
  const cases = [
    [{ sheet: 'x' }, 'A fileId is required — call list_sheets to find it.'],
    [{ fileId: file, sheet: 1 }, 'A sheet (name or index) is required — call list_sheets to see the sheets.'],
    [{ fileId: pdf, sheet: '0' }, `"${pdf}" isn't a readable spreadsheet in this chat — call list_sheets.`],
    [{ fileId: file, sheet: 'summary' }, head('Summary') + rows(500)],
    [{ fileId: file, sheet: '1' }, head('1') + 'only,header\n'],
    [{ fileId: file, sheet: '01' }, 'Sheet "01" not found — available: [0] Summary, [1] Data, [2] 1, [3] Empty.'],
    [{ fileId: file, sheet: 'empty' }, 'Sheet "Empty" has no stored rows.'],
  ];
  for (const [input, expected] of cases) assert.equal(await read(input), expected, JSON.stringify(input));
  const cut = await read({ fileId: file, sheet: 'DATA' });
  assert.ok(cut.startsWith(head('Data') + 'h1,h2\n0,x\n'));
  assert.ok(cut.endsWith('\n499,x\n\n[truncated — showing 500 of 501 data rows]'), cut.slice(-80));
});

test('create_cheat_sheet renders once per chat', async (t) => {
  const chat = await toolChat(t);
  const first = await chat.run('norva-guide', 'create_cheat_sheet', {});
  assert.equal(first, '"Norva Quick Reference" is attached to the chat as a two-page PDF — open it to view, print or download it.');
  const [report] = await chat.artifacts('report');
  assert.equal(report.mimeType, 'application/pdf');
  const marker = (await chat.artifacts('cheat-sheet-marker'))[0];
  assert.match(await chat.text(marker.id), /^\{"fingerprint":"[0-9a-f]{16}"\}$/);
  assert.match(await chat.run('norva-guide', 'create_cheat_sheet', {}), /^"Norva Quick Reference" is already attached to this chat/);
  assert.equal((await chat.artifacts('report')).length, 1);
  assert.equal((await chat.artifacts('cheat-sheet-marker')).length, 1);
});
