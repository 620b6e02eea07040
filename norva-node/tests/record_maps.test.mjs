// Members that are maps (JSON objects) through callJson and callStreamJson: anything but an
// object is refused with the reader's invalid-type text expecting "a map", null included unless
// the member may hold null; the refusal names where the value stood.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { addon } from './addon.mjs';

test('every map member refuses what is no object, and takes an object', async (t) => {
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-record-maps-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const kit = await new addon.NorvaNodeBridge().openNorvaKit({
    configDir: path.join(dir, 'config'), notebooksDir: path.join(dir, 'notebooks'),
  });
  const call = (method, text) => kit.callJson(method, text);
  const stream = (method, text) => kit.callStreamJson(method, text, () => {});
  const run = (params) => `{"runId":"r","notebookId":"n","recipeKey":"k",${params}}`;
  const policy = (policyText) => `{"policy":${policyText},"provider":"xai","profileId":"p"}`;
  const notFound = 'recipe "k" not found in catalog';

  // [method, route, parameter text, the refused value as it stands in the text, what was found]
  const refused = [
    ['runs.executeRecipe', stream, run('"params":null'), 'null', 'null'],
    ['runs.executeRecipe', stream, run('"params":5'), '5', 'integer `5`'],
    ['runs.executeRecipe', stream, run('"params":[]'), '[', 'sequence'],
    ['runs.executeRecipe', stream, run('"params":"a=1"'), '"a=1"', 'string "a=1"'],
    ['runs.executeRecipe', stream, '["r","n","k",null,null,null]', 'null]', 'null'],
    ['userAssistants.setTheme', call, '{"id":"ua","theme":{"colors":null}}', 'null', 'null'],
    ['userAssistants.setTheme', call, '{"id":"ua","theme":{"colors":[]}}', '[', 'sequence'],
    ['notebook.setMetadataEntries', call, '{"notebookId":"n","entries":null}', 'null', 'null'],
    ['context.updateSource', call, '{"id":"s","update":{"columnMap":5}}', '5', 'integer `5`'],
    ['context.createSource', call, '{"input":{"name":"a","type":"t","fileName":"f","keyColumns":[],'
      + '"columnNames":[],"columnMap":null}}', 'null', 'null'],
    ['feedback.record', call, '{"kind":"k","detail":null}', 'null', 'null'],
    ['feedback.record', call, '{"kind":"k","detail":[1]}', '[', 'sequence'],
    ['inference.resolveProfileModel', call, policy('{"providers":[]}'), '[', 'sequence'],
    ['inference.resolveProfileModel', call, policy('{"profiles":{"p":5}}'), '5', 'integer `5`'],
    ['inference.mergePolicies', call, '{"policies":[{"profiles":"x"}]}', '"x"', 'string "x"'],
  ];
  for (const [method, route, text, value, found] of refused) {
    // The column of the value's last character; of a container, the one before its bracket.
    const at = text.lastIndexOf(value) + (value.startsWith('[') ? 0 : value.replace(/\]$/, '').length);
    await assert.rejects(route(method, text), (e) => {
      assert.equal(e.message, `invalid type: ${found}, expected a map at line 1 column ${at}`, text);
      return true;
    });
  }

  // An object, an absent member, or a null where the member may hold one, reads; the run's
  // parameters are the last element of its array form.
  for (const text of [run('"params":{"b":1,"a":{"c":[]}}'), run('"institutionId":"cu1"'),
    '["r","n","k","cu1","auto",{"a":1}]', '["r","n","k"]']) {
    await assert.rejects(stream('runs.executeRecipe', text), { message: notFound }, text);
  }
  assert.equal(await call('context.updateSource', '{"id":"s","update":{"columnMap":null}}'), 'null');
  assert.equal(await call('inference.resolveProfileModel', policy('{"providers":null,"profiles":{}}')), 'null');
});
