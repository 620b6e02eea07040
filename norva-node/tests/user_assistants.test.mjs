// The userAssistants family through callJson on real workspaces: the draft rules, the listing
// order, reading, deleting, themes, icons and plugin keys. The catalog file is read and changed
// with the sqlite3 command-line program.
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { addon, addonPath } from './addon.mjs';

const RECORD_KEYS = ['id', 'name', 'icon', 'tint', 'instructions', 'baseAgentKey', 'pinnedNotebookId',
  'pluginKey', 'revision', 'createdAt', 'updatedAt'];
const ENTRY_KEYS = [...RECORD_KEYS, 'voiceCapable'];
const makePluginTool = path.join(path.dirname(addonPath), '../norva-plugins-service/norva-make-plugin');
const noAssistant = (id) => ({ message: `no user assistant '${id}'` });
// A 1 × 1 PNG.
const PIXEL_PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==';

async function workspace(t) {
  const dir = fs.mkdtempSync(path.join(tmpdir(), 'norva-assistants-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const configDir = path.join(dir, 'config');
  const kit = await new addon.NorvaNodeBridge().openNorvaKit({ configDir, notebooksDir: path.join(dir, 'notebooks') });
  const call = async (method, params = {}) => JSON.parse(await kit.callJson(method, JSON.stringify(params)));
  const sql = (statement) => {
    const run = spawnSync('sqlite3', ['-json', path.join(configDir, 'catalog.norvadb'), statement], { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
    return run.stdout.trim() ? JSON.parse(run.stdout) : [];
  };
  const events = (kind) => sql(`SELECT kind, assistant_id, plugin_key, detail_json FROM feedback_events WHERE kind = '${kind}' ORDER BY id;`);
  // Writes and installs a plugin of this manifest.
  let made = 0;
  const install = async (manifest) => {
    const file = path.join(dir, `made-${made++}.norvapl`);
    const spec = { manifest: { name: manifest.key, description: 'd', ...manifest },
      skills: [{ name: 'triage', description: 'sorts mail', body: 'b' }] };
    const run = spawnSync(makePluginTool, [file, JSON.stringify(spec)], { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
    return call('plugins.install', { path: file });
  };
  return { call, sql, events, install };
}

test('drafts are checked and trimmed before anything is stored', async (t) => {
  const w = await workspace(t);
  const refusals = [
    [{ name: '   ' }, 'an assistant needs a name'],
    [{ name: 'é'.repeat(61) }, 'assistant name is over 60 characters'],
    [{ name: 'n', instructions: 'x'.repeat(4001) }, 'instructions are over 4000 characters'],
    [{ name: 'n', baseAgentKey: 'ua-other' }, 'an assistant must be based on a catalog agent, not another assistant'],
    [{ name: 'n', baseAgentKey: ' starlark-recipe-authoring ' },
      "'starlark-recipe-authoring' is a recipe-authoring lane; a named assistant or plugin cannot be based on it"],
    [{ icon: 'x' }, 'missing field `name` at line 1 column 12'],
  ];
  for (const [draft, message] of refusals) {
    await assert.rejects(w.call('userAssistants.create', draft), { message }, JSON.stringify(draft).slice(0, 60));
  }
  assert.deepEqual(w.sql('SELECT id FROM user_assistants;'), []);

  const made = await w.call('userAssistants.create', {
    name: ` ${'é'.repeat(60)} `, icon: ' spark ', tint: ' teal ', instructions: 'x'.repeat(4000),
    baseAgentKey: '  ', pinnedNotebookId: '   ',
  });
  assert.deepEqual(Object.keys(made), RECORD_KEYS);
  assert.match(made.id, /^ua-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.equal(made.name, 'é'.repeat(60));
  assert.equal(made.icon, 'spark');
  assert.equal(made.tint, 'teal');
  assert.equal(made.baseAgentKey, 'general-assistant');
  assert.equal(made.pinnedNotebookId, null);
  assert.equal(made.pluginKey, null);
  assert.equal(made.revision, 1);
  assert.equal(made.createdAt, made.updatedAt);
  assert.match(made.createdAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  assert.deepEqual(w.events('assistant.created'), [{ kind: 'assistant.created', assistant_id: made.id, plugin_key: null,
    detail_json: '{"hasInstructions":true,"source":"scratch"}' }]);

  const entry = await w.call('userAssistants.get', { id: made.id });
  assert.deepEqual(Object.keys(entry), ENTRY_KEYS);
  assert.deepEqual(entry, { ...made, voiceCapable: false });
});

test('the list orders names without regard to case, then by id; get and delete of unknown ids', async (t) => {
  const w = await workspace(t);
  const made = [];
  for (const name of ['b', 'A', 'a', 'B', 'a']) made.push(await w.call('userAssistants.create', { name }));
  const expected = [...made].sort((x, y) => {
    const byName = x.name.toLowerCase().localeCompare(y.name.toLowerCase());
    return byName !== 0 ? byName : (x.id < y.id ? -1 : 1);
  });
  const listed = await w.call('userAssistants.list');
  assert.deepEqual(listed.map((a) => a.id), expected.map((a) => a.id));
  assert.deepEqual(Object.keys(listed[0]), ENTRY_KEYS);

  assert.equal(await w.call('userAssistants.get', { id: 'ua-unknown' }), null);
  assert.equal(await w.call('userAssistants.get', { id: ` ${made[0].id}` }), null, 'ids are not trimmed');
  await assert.rejects(w.call('userAssistants.delete', { id: 'ua-unknown' }), noAssistant('ua-unknown'));
  await assert.rejects(w.call('userAssistants.frobnicate'), { message: 'unknown norva-sdk method: userAssistants.frobnicate' });
});

test('deleting twice fails the second time and records one event; updated_at stays', async (t) => {
  const w = await workspace(t);
  const made = await w.call('userAssistants.create', { name: 'Teller' });
  assert.equal(await w.call('userAssistants.delete', { id: made.id }), null);
  await assert.rejects(w.call('userAssistants.delete', { id: made.id }), noAssistant(made.id));
  const [row] = w.sql(`SELECT revision, updated_at, deleted_at FROM user_assistants WHERE id = '${made.id}';`);
  assert.equal(row.revision, 2);
  assert.equal(row.updated_at, made.updatedAt);
  assert.notEqual(row.deleted_at, null);
  assert.deepEqual(w.events('assistant.deleted'), [{ kind: 'assistant.deleted', assistant_id: made.id, plugin_key: null,
    detail_json: '{}' }]);
  assert.equal(await w.call('userAssistants.get', { id: made.id }), null);
  assert.deepEqual(await w.call('userAssistants.list'), []);
  await assert.rejects(w.call('userAssistants.update', { id: made.id, name: 'x' }), noAssistant(made.id));
  await assert.rejects(w.call('userAssistants.setTheme', { id: made.id }), noAssistant(made.id));
});

test('themes are checked, normalised, and cleared by none or an empty theme', async (t) => {
  const w = await workspace(t);
  const made = await w.call('userAssistants.create', { name: 'Teller' });
  await assert.rejects(w.call('userAssistants.setTheme', { id: made.id, theme: { colors: { bg: '#fff' } } }),
    { message: 'setting bg needs text too, so the words stay readable' });
  await assert.rejects(w.call('userAssistants.setTheme', { id: 'ua-unknown', theme: { colors: { bg: 'red' } } }),
    { message: "'red' for bg is not a colour; use #rgb, #rrggbb, #rrggbbaa, rgb(), rgba(), hsl() or hsla()" });

  const themed = await w.call('userAssistants.setTheme',
    { id: made.id, theme: { colors: { '--BG': ' #FFF ', text: '#000' }, backdrop: ' <svg/> ', scrim: 40 } });
  assert.deepEqual(themed.theme, { colors: { bg: '#fff', text: '#000' }, backdrop: '<svg/>', scrim: 40 });
  assert.deepEqual(Object.keys(themed), [...RECORD_KEYS.slice(0, 8), 'theme', ...RECORD_KEYS.slice(8), 'voiceCapable']);
  assert.equal(themed.revision, 2);
  assert.deepEqual(w.sql(`SELECT theme_json FROM user_assistants WHERE id = '${made.id}';`),
    [{ theme_json: '{"colors":{"bg":"#fff","text":"#000"},"backdrop":"<svg/>","scrim":40}' }]);

  const emptied = await w.call('userAssistants.setTheme', { id: made.id, theme: { scrim: 10 } });
  assert.equal('theme' in emptied, false);
  assert.equal(emptied.revision, 3);
  const cleared = await w.call('userAssistants.setTheme', { id: made.id });
  assert.equal('theme' in cleared, false);
  assert.equal(cleared.revision, 4);
  assert.deepEqual(w.sql(`SELECT theme_json FROM user_assistants WHERE id = '${made.id}';`), [{ theme_json: null }]);
});

test('icons are stored as 128 × 128 PNG and cleared by a blank image', async (t) => {
  const w = await workspace(t);
  const made = await w.call('userAssistants.create', { name: 'Teller' });
  await assert.rejects(w.call('userAssistants.setIconImage', { id: made.id, image: 'data:image/png,AAAA' }),
    { message: 'the icon must be a PNG, JPEG, WebP or GIF image' });
  await assert.rejects(w.call('userAssistants.setIconImage', { id: 'ua-unknown', image: `data:image/png;base64,${PIXEL_PNG}` }),
    noAssistant('ua-unknown'));

  const iconed = await w.call('userAssistants.setIconImage', { id: made.id, image: ` data:image/png;base64,${PIXEL_PNG} ` });
  assert.deepEqual(Object.keys(iconed), [...RECORD_KEYS.slice(0, 8), 'iconImage', ...RECORD_KEYS.slice(8), 'voiceCapable']);
  const png = Buffer.from(iconed.iconImage.slice('data:image/png;base64,'.length), 'base64');
  assert.equal(png.subarray(1, 4).toString(), 'PNG');
  assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20)], [128, 128]);
  assert.equal(iconed.revision, 2);

  const cleared = await w.call('userAssistants.setIconImage', { id: made.id, image: '   ' });
  assert.equal('iconImage' in cleared, false);
  assert.equal(cleared.revision, 3);
  assert.deepEqual(w.sql(`SELECT icon_png FROM user_assistants WHERE id = '${made.id}';`), [{ icon_png: null }]);
});

test('a plugin key that is not installed stores nothing', async (t) => {
  const w = await workspace(t);
  await assert.rejects(w.call('userAssistants.create', { name: 'Closer', pluginKey: ' acme ' }),
    { message: "plugin 'acme' is not installed" });
  assert.deepEqual(w.sql('SELECT id FROM user_assistants;'), []);
  assert.deepEqual(w.events('assistant.created'), []);
});

test('an update without pluginKey keeps a curated assistant; only an empty one detaches it', async (t) => {
  const w = await workspace(t);
  const made = await w.call('userAssistants.create', { name: 'Closer', baseAgentKey: 'image-studio' });
  // Curated by a plugin installed earlier (no plugin can be installed by this build).
  w.sql(`UPDATE user_assistants SET plugin_key = 'acme' WHERE id = '${made.id}';`);

  for (const pluginKey of [undefined, null]) {
    const kept = await w.call('userAssistants.update',
      { id: made.id, name: ' Closer 2 ', baseAgentKey: 'general-assistant', pluginKey });
    assert.equal(kept.name, 'Closer 2');
    assert.equal(kept.pluginKey, 'acme');
    assert.equal(kept.baseAgentKey, 'image-studio');
  }
  assert.deepEqual(w.events('assistant.detached'), []);

  await assert.rejects(w.call('userAssistants.update', { id: made.id, name: 'x', pluginKey: 'acme' }),
    { message: "plugin 'acme' is not installed" });
  assert.equal((await w.call('userAssistants.get', { id: made.id })).name, 'Closer 2');

  const detached = await w.call('userAssistants.update',
    { id: made.id, name: 'Closer', baseAgentKey: 'general-assistant', pluginKey: '  ' });
  assert.equal(detached.pluginKey, null);
  assert.equal(detached.baseAgentKey, 'general-assistant');
  assert.equal(detached.revision, 4);
  assert.deepEqual(w.events('assistant.detached'), [{ kind: 'assistant.detached', assistant_id: made.id, plugin_key: 'acme',
    detail_json: '{}' }]);

  const scratch = await w.call('userAssistants.update', { id: made.id, name: 'Closer', baseAgentKey: 'image-studio' });
  assert.equal(scratch.pluginKey, null);
  assert.equal(scratch.baseAgentKey, 'image-studio');
  await assert.rejects(w.call('userAssistants.update', { id: 'ua-unknown', name: 'x', pluginKey: '' }), noAssistant('ua-unknown'));
});

test('a plugin gives a new assistant its base and theme; an update with its key keeps the own theme', async (t) => {
  const w = await workspace(t);
  await w.install({ key: 'desk', baseAgentKey: 'image-studio',
    theme: { colors: { '--BG': ' #FFF ', text: '#000' }, backdrop: ' <svg/> ', scrim: 40 } });
  await w.install({ key: 'plain', baseAgentKey: 'image-studio' });

  const curated = await w.call('userAssistants.create', { name: 'Closer', baseAgentKey: 'general-assistant', pluginKey: 'desk' });
  assert.equal(curated.baseAgentKey, 'image-studio');
  assert.deepEqual(curated.theme, { colors: { bg: '#fff', text: '#000' }, backdrop: '<svg/>', scrim: 40 });
  assert.deepEqual(Object.keys(curated), [...RECORD_KEYS.slice(0, 8), 'theme', ...RECORD_KEYS.slice(8)]);
  assert.deepEqual(w.sql(`SELECT theme_json FROM user_assistants WHERE id = '${curated.id}';`),
    [{ theme_json: '{"colors":{"bg":"#fff","text":"#000"},"backdrop":"<svg/>","scrim":40}' }]);

  const plain = await w.call('userAssistants.create', { name: 'Teller', pluginKey: 'plain' });
  assert.equal(plain.baseAgentKey, 'image-studio');
  assert.deepEqual(Object.keys(plain), RECORD_KEYS);
  assert.deepEqual(w.sql(`SELECT theme_json FROM user_assistants WHERE id = '${plain.id}';`), [{ theme_json: null }]);

  const own = { colors: { bg: '#000', text: '#fff' } };
  await w.call('userAssistants.setTheme', { id: curated.id, theme: own });
  const updated = await w.call('userAssistants.update', { id: curated.id, name: 'Closer 2', pluginKey: 'desk' });
  assert.deepEqual(updated.theme, own);
  assert.equal(updated.pluginKey, 'desk');
  // The plugin's theme is not taken into an assistant made from scratch either.
  const moved = await w.call('userAssistants.update', { id: plain.id, name: 'Teller', pluginKey: 'desk' });
  assert.equal('theme' in moved, false);
  assert.equal(moved.pluginKey, 'desk');
});
