// The feedback family through callJson on real workspaces.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { addon, openBareKit } from './addon.mjs';

async function openWorkspace(t) {
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-hq-feedback-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const kit = await new addon.NorvaNodeBridge().openNorvaKit({
    configDir: path.join(dir, 'config'), notebooksDir: path.join(dir, 'notebooks'),
  });
  return async (method, params = {}) =>
    JSON.parse(await kit.callJson(method, typeof params === 'string' ? params : JSON.stringify(params)));
}

test('feedback.record checks each event before it is stored', async (t) => {
  const call = await openWorkspace(t);
  const refused = [
    [{ kind: 'Plugin.installed' }, "feedback kind 'Plugin.installed' must be a short dotted lowercase identifier"],
    [{ kind: ' a b ' }, "feedback kind 'a b' must be a short dotted lowercase identifier"],
    [{ kind: 'k'.repeat(65) }, `feedback kind '${'k'.repeat(65)}' must be a short dotted lowercase identifier`],
    [{ kind: 'x', assistantId: '' }, "feedback assistantId '' must be a short identifier"],
    [{ kind: 'x', pluginKey: 'a/b' }, "feedback pluginKey 'a/b' must be a short identifier"],
    [{ kind: 'x', skill: 's'.repeat(65) }, `feedback skill '${'s'.repeat(65)}' must be a short identifier`],
    [{ kind: 'x', detail: Object.fromEntries([...'abcdefghi'].map((k) => [k, { nested: true }])) },
      'feedback detail has 9 keys; the limit is 8'],
    [{ kind: 'x', detail: { list: [1] } }, "feedback detail 'list' must be a boolean, a number, or a short single-line string"],
    [{ kind: 'x', detail: { b: 'ok', a: 'two\nlines' } }, "feedback detail 'a' must be a boolean, a number, or a short single-line string"],
    [{ kind: 'x', detail: { long: 'v'.repeat(65) } }, "feedback detail 'long' must be a boolean, a number, or a short single-line string"],
  ];
  for (const [event, message] of refused) {
    await assert.rejects(call('feedback.record', event), { message }, message);
  }
  assert.equal((await call('feedback.summary')).events, 0);

  assert.equal(await call('feedback.record', { kind: '  plugin.installed  ', assistantId: 'Ab-1.x:y_z', pluginKey: 'kit', detail: { version: '1.0', upgraded: false, n: 3, none: null } }), null);
  assert.equal(await call('feedback.record', { kind: 'k' }), null);
  await assert.rejects(call('feedback.record', {}), /missing field `kind`/);
});

test('feedback.summary, export and clear', async (t) => {
  const call = await openWorkspace(t);
  assert.deepEqual(await call('feedback.summary', 'not json'), {
    events: 0, firstAt: null, lastAt: null, byKind: {}, byPlugin: {}, skillLoads: {},
  });
  await call('feedback.record', { kind: 'skill.loaded', pluginKey: 'kit', skill: 'summarise' });
  await call('feedback.record', { kind: 'skill.loaded', pluginKey: 'kit' });
  await call('feedback.record', { kind: 'assistant.created', detail: { source: 'scratch', hasInstructions: true } });
  const summary = await call('feedback.summary');
  assert.deepEqual(Object.keys(summary), ['events', 'firstAt', 'lastAt', 'byKind', 'byPlugin', 'skillLoads']);
  assert.equal(summary.events, 3);
  assert.match(summary.firstAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  assert.deepEqual(summary.byKind, { 'assistant.created': 1, 'skill.loaded': 2 });
  assert.deepEqual(summary.byPlugin, { kit: 2 });
  assert.deepEqual(summary.skillLoads, { 'kit/summarise': 1 });

  const text = await call('feedback.export', '[]');
  assert.equal(typeof text, 'string');
  assert.ok(text.startsWith('{\n  "events": [\n    {\n      "assistantId": null,'), text.slice(0, 80));
  const doc = JSON.parse(text);
  assert.deepEqual(Object.keys(doc), ['events', 'exportedAt', 'schema', 'summary']);
  assert.equal(doc.schema, 'norva.feedback/1');
  assert.match(doc.exportedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
  assert.deepEqual(Object.keys(doc.events[0]), ['assistantId', 'at', 'detailJson', 'id', 'kind', 'pluginKey', 'skill']);
  assert.equal(doc.events[2].detailJson, '{"hasInstructions":true,"source":"scratch"}');
  assert.equal(doc.events[1].detailJson, '{}');
  assert.deepEqual(Object.keys(doc.summary), ['byKind', 'byPlugin', 'events', 'firstAt', 'lastAt', 'skillLoads']);

  assert.equal(await call('feedback.clear'), 3);
  assert.equal(await call('feedback.clear'), 0);
  await call('feedback.record', { kind: 'after.clear' });
  const after = JSON.parse(await call('feedback.export'));
  assert.equal(after.events[0].id, 4);
});

test('feedback on a kit without a catalog', async (t) => {
  const { kit, close } = await openBareKit();
  t.after(close);
  for (const method of ['feedback.record', 'feedback.summary', 'feedback.export', 'feedback.clear']) {
    await assert.rejects(kit.callJson(method, '{"kind":"x"}'), { message: 'catalog is disabled' }, method);
  }
});
