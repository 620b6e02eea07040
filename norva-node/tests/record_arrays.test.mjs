// Parameters given in the array form through callJson: an array must hold an element for every
// field without a default, and no more than the record has fields; a refused array changes
// nothing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { addon } from './addon.mjs';

async function openWorkspace(t) {
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-record-arrays-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const kit = await new addon.NorvaNodeBridge().openNorvaKit({
    configDir: path.join(dir, 'config'), notebooksDir: path.join(dir, 'notebooks'),
  });
  const raw = (method, text) => kit.callJson(method, text);
  const call = async (method, params) => JSON.parse(await raw(method, JSON.stringify(params)));
  return { raw, call };
}

// Runs each [params text, expected] case: 'ok' reads, anything else is the whole rejection text.
async function runCases(w, method, cases) {
  for (const [text, expected] of cases) {
    if (expected === 'ok') {
      await w.raw(method, text);
      continue;
    }
    await assert.rejects(w.raw(method, text), (e) => {
      assert.equal(e.message, expected, text);
      return true;
    });
  }
}

test('notebooks.updatePreference: the update array needs isStarred and sortOrder, and three elements at most', async (t) => {
  const w = await openWorkspace(t);
  const id = (await w.call('notebooks.create', { name: 'Auto loan' })).id;
  const params = (update) => `{"notebookId":${JSON.stringify(id)},"update":${update}}`;
  const column = (update) => params(update).indexOf(update) + update.length;
  const expecting = 'expected struct NotebookPreferenceUpdate with 3 elements';
  await runCases(w, 'notebooks.updatePreference', [
    [params('[true]'), `invalid length 2, ${expecting} at line 1 column ${column('[true]')}`],
    [params('[]'), `invalid length 0, ${expecting} at line 1 column ${column('[]')}`],
    [params('[true,"teal"]'), `invalid length 2, ${expecting} at line 1 column ${column('[true,"teal"]')}`],
    [params('[true,"teal",4,5]'), `trailing characters at line 1 column ${column('[true,"teal",4,5]') - 1}`],
  ]);
  assert.equal(await w.raw('notebooks.getPreference', JSON.stringify({ notebookId: id })), 'null');

  await runCases(w, 'notebooks.updatePreference', [[params('[true,"teal",4]'), 'ok']]);
  const stored = await w.call('notebooks.getPreference', { notebookId: id });
  assert.deepEqual([stored.isStarred, stored.colorAccent, stored.sortOrder], [true, 'teal', 4]);
  await runCases(w, 'notebooks.updatePreference', [[params('[null,null,null]'), 'ok']]);
  const cleared = await w.call('notebooks.getPreference', { notebookId: id });
  assert.deepEqual([cleared.isStarred, cleared.colorAccent, cleared.sortOrder], [true, null, 4]);
});

test('stagedFiles.updateStatus: the array needs all four elements, error included', async (t) => {
  const w = await openWorkspace(t);
  const notebookId = (await w.call('notebooks.create', { name: 'Mortgage' })).id;
  const file = await w.call('stagedFiles.create', { notebookId, fileName: 'stub.pdf', mimeType: 'application/pdf',
    contentBase64: Buffer.from('%PDF-1.7 stub').toString('base64') });
  const params = (...rest) => JSON.stringify([notebookId, file.id, ...rest]);
  const status = async () => {
    const f = await w.call('stagedFiles.get', { notebookId, fileId: file.id });
    return [f.processingStatus, f.processingError];
  };
  const short = params('error');
  const long = params('error', 'OCR timed out', 1);
  await runCases(w, 'stagedFiles.updateStatus', [
    [short, `invalid length 3, expected struct UpdateStagedFileStatusParams with 4 elements at line 1 column ${short.length}`],
    [long, `trailing characters at line 1 column ${long.length - 1}`],
  ]);
  assert.deepEqual(await status(), ['pending', '']);

  await runCases(w, 'stagedFiles.updateStatus', [[params('error', null), 'ok']]);
  assert.deepEqual((await status())[0], 'error');
  await runCases(w, 'stagedFiles.updateStatus', [[params('ready', 'none left'), 'ok']]);
  assert.deepEqual(await status(), ['ready', 'none left']);
});

// Per method: arrays that end before an element the record needs (an optional member's
// included), arrays that may leave trailing members off, sizes named "usize", and members with
// a default. Each case is [method, params text, 'ok' or the whole rejection text].
test('parameter records: array lengths, size kinds and defaults', async (t) => {
  const w = await openWorkspace(t);
  const notebookId = (await w.call('notebooks.create', { name: 'Auto loan' })).id;
  const within = (text, inner) => text.indexOf(inner) + inner.length;
  const query = (q) => JSON.stringify({ notebookId, query: q });
  const prepare = (request) => JSON.stringify({ notebookId, request });
  const cases = [
    ['lending.setSampleLosSetup', '[]', 'invalid length 0, expected struct SetupParams with 1 element at line 1 column 2'],
    ['lending.setPostedLosSetup', '[]', 'invalid length 0, expected struct SetupParams with 1 element at line 1 column 2'],
    ['lending.setSampleRates', '[]', 'invalid length 0, expected struct SampleRatesParams with 1 element at line 1 column 2'],
    ['config.setNorvaToken', '[]', 'invalid length 0, expected struct SetNorvaTokenParams with 1 element at line 1 column 2'],
    ['config.storageProbe', '[]', 'invalid length 0, expected struct StorageProbeParams with 1 element at line 1 column 2'],
    ['config.storageProbe', '{"samples":-1}', 'invalid value: integer `-1`, expected usize at line 1 column 13'],
    ['config.storageProbe', '{"samples":1.5}', 'invalid type: floating point `1.5`, expected usize at line 1 column 14'],
    ['importZones.setBatchSize', '{"size":-1}', 'invalid value: integer `-1`, expected usize at line 1 column 10'],
    // The mailbox may be left off, the message id may not.
    ['graph.getMessage', '["t"]', 'invalid length 2, expected struct GetOptions with 3 elements at line 1 column 5'],
    ['graph.getMessage', '["t","m"]', 'invalid length 2, expected struct GetOptions with 3 elements at line 1 column 9'],
    ['hqSync.health', '{"url":"http://127.0.0.1:9","timeoutMs":null}', 'invalid type: null, expected u64 at line 1 column 44'],
    ['chat.sessionForAgent', '["agent-a","Loans"]', 'invalid length 2, expected struct SessionForAgentParams with 3 elements at line 1 column 19'],
    ['context.updateSource', '{"id":"x","update":[null,null,null,null,null,null,null,null]}',
      'invalid length 8, expected struct ContextSourceUpdate with 9 elements at line 1 column 60'],
    ['context.importBlob', '["n",null,"f.csv","YQ=="]', 'invalid length 4, expected struct ImportBlobParams with 5 elements at line 1 column 25'],
    ['context.createSource', '{"input":["n","d","csv","f.csv",["k"],["k"],{}]}',
      'invalid length 7, expected struct ContextSourceCreateInput with 11 elements at line 1 column 47'],
    ['context.replaceSource', '{"id":"x","input":[[],["k"],"f.csv"]}',
      'invalid length 3, expected struct ContextSourceReplaceInput with 6 elements at line 1 column 36'],
    // ids, fileIds, status, page: the status is needed, the page may be left off.
    ['documents.query', query([[], []]),
      `invalid length 2, expected struct DocumentQuery with 4 elements at line 1 column ${within(query([[], []]), '[[],[]]')}`],
    ['documents.query', query([[], [], null]), 'ok'],
    // chunkPages, overlapPages, model.
    ['processing.prepareSegmentDetection', prepare({ model: 'm' }),
      `missing field \`chunkPages\` at line 1 column ${within(prepare({ model: 'm' }), '{"model":"m"}')}`],
    ['processing.prepareSegmentDetection', prepare(['m', 250, 2]),
      `invalid type: string "m", expected u32 at line 1 column ${within(prepare(['m', 250, 2]), '"m"')}`],
    ['processing.prepareSegmentDetection', prepare([250, 2]),
      `invalid length 2, expected struct SegmentDetectionPrepareRequest with 3 elements at line 1 column ${within(prepare([250, 2]), '[250,2]')}`],
  ];
  for (const [method, text, expected] of cases) {
    await runCases(w, method, [[text, expected]]);
  }
  // The value may be left off: the key is stored with no value.
  await runCases(w, 'runtimeState.setValue', [['["zz"]', 'ok']]);
  assert.equal(await w.raw('runtimeState.getValue', '{"key":"zz"}'), 'null');
  // The request's elements in their order reach the preparation.
  await assert.rejects(w.raw('processing.prepareSegmentDetection', prepare([250, 2, 'm'])),
    { message: 'processing error: No files staged for analysis' });
});

test('a locator holds two or three elements; a content block type may be its position', async (t) => {
  const w = await openWorkspace(t);
  const recording = (target) => JSON.stringify({ recording: { name: 'n', domains: ['a.example'], params: [], steps: [
    { action: { kind: 'open', url: 'https://a.example/' } }, { action: { kind: 'click', target } }],
    recordedOn: '2026-12-15' } });
  // A step's action is a tagged choice: errors inside it stand where its object ends.
  const end = (target) => {
    const action = JSON.stringify({ kind: 'click', target });
    return recording(target).indexOf(action) + action.length;
  };
  await runCases(w, 'browser.emitRecording', [
    [recording(['button', 'OK', 2, 3]), `invalid length 4, expected 3 elements in sequence at line 1 column ${end(['button', 'OK', 2, 3])}`],
    [recording(['button']), `invalid length 1, expected struct Locator with 3 elements at line 1 column ${end(['button'])}`],
  ]);
  const emitted = await w.call('browser.emitRecording', JSON.parse(recording(['button', 'OK', 2])));
  assert.match(emitted.script, /browser\.click\("button", "OK", nth = 2\)/);

  // A hand-off field is read as a value already parsed: past three elements it (and a locator
  // inside it) is refused with "fewer elements in array"; its other texts are the usual ones.
  const handOff = (fields) => JSON.stringify({ recording: { name: 'n', domains: ['a.example'], params: [], steps: [
    { action: { kind: 'open', url: 'https://a.example/' } }, { action: { kind: 'hand_off', prompt: 'p', fields } }],
    recordedOn: '2026-12-15' } });
  const handOffEnd = (fields) => {
    const action = JSON.stringify({ kind: 'hand_off', prompt: 'p', fields });
    return handOff(fields).indexOf(action) + action.length;
  };
  const textbox = { role: 'textbox', name: 'Name' };
  const fieldCases = [
    [[[textbox, 'Name', 'v', 1]], 'invalid length 4, expected fewer elements in array'],
    [[[['textbox', 'Name', 1, 2], 'Name', 'v']], 'invalid length 4, expected fewer elements in array'],
    [[[textbox, 'Name']], 'invalid length 2, expected struct HandOffField with 3 elements'],
    [[{ target: textbox, label: 'Name' }], 'missing field `value`'],
  ];
  await runCases(w, 'browser.emitRecording', fieldCases.map(([fields, message]) =>
    [handOff(fields), `${message} at line 1 column ${handOffEnd(fields)}`]));
  // The same action given as an array: its tag, then its members, whose texts stand where the
  // array ends.
  const asArray = (action) => handOff([]).replace(JSON.stringify({ kind: 'hand_off', prompt: 'p', fields: [] }),
    JSON.stringify(action));
  const arrayEnd = (action) => asArray(action).indexOf(JSON.stringify(action)) + JSON.stringify(action).length;
  const arrayCases = [
    [['click', 5], 'invalid type: integer `5`, expected struct Locator'],
    [['fill', ['button', 'OK'], 5], 'invalid type: integer `5`, expected a string'],
    [['hand_off', 'p', [[textbox, 'Name', 'v', 1]]], 'invalid length 4, expected fewer elements in array'],
    [['click'], 'invalid length 0, expected struct variant BrowserAction::Click with 1 element'],
  ];
  await runCases(w, 'browser.emitRecording', arrayCases.map(([action, message]) =>
    [asArray(action), `${message} at line 1 column ${arrayEnd(action)}`]));
  const handedOff = await w.call('browser.emitRecording', JSON.parse(handOff([[textbox, 'Name', 'v']])));
  assert.match(handedOff.script, /browser\.hand_off\("p", fill = \[\("textbox", "Name", "v"\)\]\)/);

  const content = [{ type: 0, text: 'hi' }, { type: 4, toolUseId: 't1', content: [{ type: 0, text: 'done' }] }];
  const gated = await w.call('inference.applyGate',
    { request: { model: 'm', messages: [{ role: 'user', content }], maxTokens: 5 }, provider: 'anthropic' });
  assert.deepEqual(gated.request.messages[0].content.map((b) => b.type), ['text', 'tool_result']);
  assert.equal(gated.request.messages[0].content[1].content[0].type, 'text');
});
