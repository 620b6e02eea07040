// The `catalog` family through callJson on real workspaces. Replicas are made with the sqlite3
// command-line program.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { addon, openBareKit } from './addon.mjs';
import { kReplicaTables, makeReplica } from './replica.mjs';

async function openWorkspace(t, prepare = () => {}) {
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-catalog-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const configDir = path.join(dir, 'config');
  mkdirSync(configDir);
  prepare(configDir);
  const kit = await new addon.NorvaNodeBridge().openNorvaKit({
    configDir, notebooksDir: path.join(dir, 'notebooks'),
  });
  return { dir, kit, call: (method, params = {}) => callJsonParsed(kit, method, params) };
}

const callJsonParsed = async (kit, method, params) =>
  kit.callJson(method, typeof params === 'string' ? params : JSON.stringify(params));


const T = '2026-01-02T03:04:05.006Z';
const kRows = `
INSERT INTO settings VALUES ('b', 'two', '${T}', 'hq'), ('a', 'one' || char(10) || 'line', '${T}', 'system');
INSERT INTO taxonomies VALUES ('tx', 'Documents', 'global', '1.0.0', 1, '${T}');
INSERT INTO taxonomy_terms VALUES ('t1', 'tx', 'Paystub', '["pay stub","stub"]', NULL, 'income', '', 1, 1);
INSERT INTO products VALUES ('p1', 'auto', 'Auto Loans', '["s1"]', '["r1"]', 1, '${T}');
INSERT INTO workflows VALUES ('w1', 'p1', 'intake', 'Intake', 0, 1, '1.0.0', '{"steps":[]}', '', '${T}');
INSERT INTO institution_product_configs VALUES ('cu1', 'p1', 'First CU', '{"k":true}', '1.0.0', 'h', 1, '${T}');
INSERT INTO extraction_schemas VALUES ('s1', 'income', 'Paystub', '', '{"type":"object"}', '', '', '1.0.0', 1, '${T}');
INSERT INTO report_templates VALUES ('r1', 'Summary', '', '# Hi', '1.0.0', 1, '${T}');
INSERT INTO agents VALUES ('a1', 'image-studio', 'Images', '', '', '1.0.0', 1, '${T}'),
  ('a2', 'helper', 'Helper', '', '', '1.0.0', 1, '${T}');
INSERT INTO institution_memory VALUES ('cu1', 'First CU', '{}', '1.0.0', 1, '${T}');
INSERT INTO recipes VALUES
  ('hq-any', '*ALL', '*ALL', 'income', 'Income', '1.0.0', '{"script":"any"}', 's-any', 1, '${T}'),
  ('hq-cu', 'cu1', '*ALL', 'income', 'Income', '1.0.0', '{"script":"cu","class":"extract"}', 's-cu', 1, '${T}'),
  ('hq-cu-2', 'cu1', '*ALL', 'income', 'Income', '2.0.0', '{"script":"cu2"}', 's-cu2', 0, '${T}');
`;

// Every read of the family with parameters that find something once the replica is installed.
const kReads = [
  ['catalog.listAgents'], ['catalog.getSetting', { key: 'a' }], ['catalog.listSettings'],
  ['catalog.getAllSettings'], ['catalog.listProducts'], ['catalog.getProductById', { productId: 'p1' }],
  ['catalog.getProductByKey', { productKey: 'auto' }], ['catalog.getProductKeyById', { productId: 'p1' }],
  ['catalog.listWorkflows'], ['catalog.getWorkflowById', { workflowId: 'w1' }],
  ['catalog.getWorkflowByKey', { productId: 'p1', workflowKey: 'intake' }], ['catalog.listTaxonomies'],
  ['catalog.getTaxonomyById', { id: 'tx' }], ['catalog.getTaxonomyByScope', { scope: 'global' }],
  ['catalog.listTaxonomyTerms', { taxonomyId: 'tx' }], ['catalog.listReportTemplates'],
  ['catalog.getReportTemplate', { templateId: 'r1' }], ['catalog.listExtractionSchemas', {}],
  ['catalog.getExtractionSchema', { schemaId: 's1' }], ['catalog.listInstitutionProductConfigs'],
  ['catalog.getInstitutionProductConfig', { institutionId: 'cu1', productId: 'p1' }],
  ['catalog.getInstitutionConfigAnyProduct', { institutionId: 'cu1' }], ['catalog.listRecipes'],
  ['catalog.readRecipeProgram', { recipeKey: 'income' }],
];

async function readAll(call) {
  const out = {};
  for (const [method, params] of kReads) out[method] = await call(method, params);
  return out;
}

test('a new workspace answers every read empty', async (t) => {
  const { call } = await openWorkspace(t);
  const replies = await readAll(call);
  for (const [method, reply] of Object.entries(replies)) {
    const expected = method === 'catalog.getAllSettings' ? '{}'
      : /\.list/.test(method) ? '[]' : 'null';
    assert.equal(reply, expected, method);
  }
  // Methods without parameters never read their text.
  for (const method of ['catalog.listAgents', 'catalog.listRecipes', 'catalog.getAllSettings']) {
    assert.ok(['[]', '{}'].includes(await call(method, 'not json at all')), method);
  }
  await assert.rejects(call('catalog.getProductById', {}), { message: /^missing field `productId`/ });
  await assert.rejects(call('catalog.getWorkflowByKey', { workflowKey: 'w' }),
    { message: /^missing field `productId`/ });
  for (const method of ['catalog.listagents', 'catalog.listAgents ', 'catalog.nope']) {
    await assert.rejects(call(method), { message: `unknown norva-sdk method: ${method}` });
  }
});

test('a replica installs with its counts and every read answers its exact JSON', async (t) => {
  const { dir, call } = await openWorkspace(t);
  const replica = makeReplica(dir, 'replica.db', kReplicaTables + kRows);
  assert.equal(await call('catalog.replaceFromReplica', { replicaPath: replica }),
    '{"settings":2,"taxonomies":1,"taxonomyTerms":1,"products":1,"workflows":1,' +
    '"institutionProductConfigs":1,"extractionSchemas":1,"reportTemplates":1,"agents":2,' +
    '"institutionMemory":1}');
  const tax = `{"id":"tx","name":"Documents","scope":"global","version":"1.0.0","active":true,"updatedAt":"${T}"}`;
  const term = (aliases) => `{"id":"t1","taxonomyId":"tx","label":"Paystub","aliases":${aliases},` +
    '"parentId":null,"category":"income","description":"","sortOrder":1,"active":true}';
  const product = '{"productId":"p1","productKey":"auto","label":"Auto Loans","extractionSchemaIds":"[\\"s1\\"]",' +
    '"reportTemplateIds":"[\\"r1\\"]","latestBundleVersion":null,"latestBundleHash":null,"active":true}';
  const workflow = '{"workflowId":"w1","workflowKey":"intake","productId":"p1","label":"Intake","sortOrder":0,' +
    `"active":true,"version":"1.0.0","config":"{\\"steps\\":[]}","outputContract":"","updatedAt":"${T}"}`;
  const config = '{"institutionId":"cu1","productId":"p1","institutionName":"First CU","config":"{\\"k\\":true}",' +
    `"configVersion":"1.0.0","configHash":"h","active":true,"updatedAt":"${T}"}`;
  const schema = '{"schemaId":"s1","category":"income","label":"Paystub","description":"",' +
    `"schemaJson":"{\\"type\\":\\"object\\"}","systemPrompt":"","guidance":"","version":"1.0.0","active":true,"updatedAt":"${T}"}`;
  const template = `{"templateId":"r1","label":"Summary","description":"","content":"# Hi","version":"1.0.0","active":true,"updatedAt":"${T}"}`;
  const agent = (id, key, label, voice) => `{"agentId":"${id}","agentKey":"${key}","label":"${label}",` +
    `"description":"","systemPrompt":"","version":"1.0.0","active":true,"updatedAt":"${T}","voiceCapable":${voice}}`;
  const settingA = `{"key":"a","value":"one\\nline","updatedAt":"${T}","updatedBy":"system"}`;
  assert.deepEqual(await readAll(call), {
    'catalog.listAgents': `[${agent('a2', 'helper', 'Helper', false)},${agent('a1', 'image-studio', 'Images', true)}]`,
    'catalog.getSetting': settingA,
    'catalog.listSettings': `[${settingA},{"key":"b","value":"two","updatedAt":"${T}","updatedBy":"hq"}]`,
    'catalog.getAllSettings': '{"a":"one\\nline","b":"two"}',
    'catalog.listProducts': `[${product}]`,
    'catalog.getProductById': product,
    'catalog.getProductByKey': product,
    'catalog.getProductKeyById': '"auto"',
    'catalog.listWorkflows': `[${workflow}]`,
    'catalog.getWorkflowById': workflow,
    'catalog.getWorkflowByKey': workflow,
    'catalog.listTaxonomies': `[${tax}]`,
    'catalog.getTaxonomyById': tax,
    'catalog.getTaxonomyByScope': `{"taxonomy":${tax},"terms":[${term('["pay stub","stub"]')}]}`,
    'catalog.listTaxonomyTerms': `[${term('"[\\"pay stub\\",\\"stub\\"]"')}]`,
    'catalog.listReportTemplates': `[${template}]`,
    'catalog.getReportTemplate': template,
    'catalog.listExtractionSchemas': `[${schema}]`,
    'catalog.getExtractionSchema': schema,
    'catalog.listInstitutionProductConfigs': `[${config}]`,
    'catalog.getInstitutionProductConfig': config,
    'catalog.getInstitutionConfigAnyProduct': config,
    // The named institution beats the wildcard.
    'catalog.listRecipes': '[{"recipeId":"hq-cu","institutionId":"cu1","productKey":"*ALL","recipeKey":"income",' +
      `"name":"Income","version":"1.0.0","sha256":"s-cu","active":true,"updatedAt":"${T}","source":"hq","class":"extract"}]`,
    'catalog.readRecipeProgram': '{"recipeKey":"income","name":"Income","version":"1.0.0","source":"hq","sha256":"s-cu","script":"cu"}',
  });
  assert.equal(await call('catalog.listExtractionSchemas', { category: 'other' }), '[]');
});

test('provider keys a replica carries are masked in every settings reply', async (t) => {
  const { dir, call } = await openWorkspace(t);
  const secrets = [['anthropic_api_key', 'sk-ant-replica'], ['xai_api_key', 'xai-replica'],
    ['baseten_api_key', 'bt-replica']];
  const rows = [...secrets, ['inference_policy', '{}'], ['xai_api_key_note', 'shown']]
    .map(([k, v]) => `INSERT INTO settings VALUES ('${k}', '${v}', '${T}', 'hq');`).join('\n');
  await call('catalog.replaceFromReplica', { replicaPath: makeReplica(dir, 'keys.db', kReplicaTables + rows) });
  const mask = '\u2022\u2022\u2022\u2022';
  const expected = { anthropic_api_key: mask, baseten_api_key: mask, inference_policy: '{}', xai_api_key: mask,
    xai_api_key_note: 'shown' };
  const listed = JSON.parse(await call('catalog.listSettings'));
  assert.deepEqual(Object.fromEntries(listed.map((s) => [s.key, s.value])), expected);
  assert.deepEqual(listed[0], { key: 'anthropic_api_key', value: mask, updatedAt: T, updatedBy: 'hq' });
  assert.deepEqual(JSON.parse(await call('catalog.getAllSettings')), expected);
  for (const [key] of secrets) {
    assert.equal(JSON.parse(await call('catalog.getSetting', { key })).value, mask, key);
  }
  for (const method of ['catalog.listSettings', 'catalog.getAllSettings']) {
    const text = await call(method);
    for (const [, value] of secrets) assert.ok(!text.includes(value), `${method} shows ${value}`);
  }
});

test('a failing replica leaves the catalog exactly as it was', async (t) => {
  const { dir, call } = await openWorkspace(t);
  await call('catalog.replaceFromReplica', { replicaPath: makeReplica(dir, 'good.db', kReplicaTables + kRows) });
  const before = await readAll(call);
  const failing = {
    'orphan term': `${kReplicaTables}${kRows} INSERT INTO taxonomy_terms VALUES ('t2', 'missing', 'X', '[]', NULL, '', '', 0, 1);`,
    'two active versions': `${kReplicaTables}${kRows} UPDATE recipes SET active = 1;`,
    'workflow of no product': `${kReplicaTables} INSERT INTO workflows VALUES ('w', 'none', 'k', 'K', 0, 1, '1', '{}', '', 't');`,
  };
  for (const [name, sql] of Object.entries(failing)) {
    const replica = makeReplica(dir, `${name.replaceAll(' ', '-')}.db`, sql);
    await assert.rejects(call('catalog.replaceFromReplica', { replicaPath: replica }),
      { message: /^catalog error: storage error: .*constraint failed/ }, name);
    assert.deepEqual(await readAll(call), before, name);
  }
  await assert.rejects(call('catalog.replaceFromReplica', { replicaPath: path.join(dir, 'nothing.db') }),
    { message: /^catalog error: storage error: the replica .* is not a readable file$/ });
  assert.deepEqual(await readAll(call), before);
});

const sealOf = (canonical) => createHash('sha256').update(canonical).digest('hex');
const publish = (call, bundle, recipeKey = 'income') => call('catalog.publishRecipe', {
  bundleJson: typeof bundle === 'string' ? bundle : JSON.stringify(bundle),
  institutionId: 'cu1', productKey: 'auto', recipeKey,
});
const program = async (call, params) => JSON.parse(await call('catalog.readRecipeProgram', params));

test('publishRecipe seals and stores versions; a local recipe hides the HQ one', async (t) => {
  const { dir, call } = await openWorkspace(t);
  await call('catalog.replaceFromReplica', { replicaPath: makeReplica(dir, 'good.db', kReplicaTables + kRows) });
  // HQ versions: an inactive version is found by its number.
  assert.equal((await program(call, { recipeKey: 'income', version: '2.0.0' })).script, 'cu2');
  assert.equal((await program(call, { recipeKey: 'income', version: null })).script, 'cu');

  // Members in any order, numbers as written: one seal over the canonical text.
  const text = '{"script":"local","name":"Local income","b":1.50,"a":1e3,"institutionId":"x","active":false}';
  const reordered = '{ "a": 1e3, "b": 1.50, "name": "Local income", "script": "local", "sha256": "stale" }';
  const canonical = '{"a":1e3,"active":true,"b":1.50,"institutionId":"cu1","name":"Local income",' +
    '"productKey":"auto","recipeKey":"income","script":"local"}';
  const first = JSON.parse(await publish(call, text));
  assert.deepEqual(first, {
    recipeId: 'cu1:auto:income:1.0.0', institutionId: 'cu1', productKey: 'auto', recipeKey: 'income',
    name: 'Local income', version: '1.0.0', sha256: sealOf(canonical),
  });
  assert.equal(JSON.parse(await publish(call, reordered)).sha256, first.sha256);

  const listed = JSON.parse(await call('catalog.listRecipes'));
  assert.deepEqual(listed.map((r) => [r.recipeId, r.source]), [['cu1:auto:income:1.0.0', 'local']]);
  assert.equal((await program(call, { recipeKey: 'income' })).script, 'local');

  // A new version becomes the active row; the old one stays findable by its number.
  await publish(call, { name: 'Local income', version: '2.0.0', script: 'local2' });
  assert.deepEqual(await program(call, { recipeKey: 'income' }), {
    recipeKey: 'income', name: 'Local income', version: '2.0.0', source: 'local',
    sha256: (await program(call, { recipeKey: 'income', version: '2.0.0' })).sha256, script: 'local2',
  });
  assert.equal((await program(call, { recipeKey: 'income', version: '1.0.0' })).script, 'local');

  await assert.rejects(publish(call, '[1]'),
    { message: 'workflow run failed: recipe bundle must be a JSON object' });
  await assert.rejects(publish(call, { mode: 'starlark', script: 'DALVO = 1\nx = now()' }), {
    message: 'workflow run failed: this script declares DALVO = 1, so it uses the Dalvo vocabulary ' +
      'only (a local variable with one of these names must be renamed):\nline 2: `now` is not a ' +
      'Dalvo name; write norva.time.now',
  });
  await assert.rejects(publish(call, '{"a":'), { message: /^workflow run failed: EOF while parsing/ });
  assert.equal((await program(call, { recipeKey: 'income' })).version, '2.0.0');
});

test('with the catalog switched off every method says so, after reading its parameters', async (t) => {
  const { kit, close } = await openBareKit();
  t.after(close);
  for (const [method, params] of [...kReads, ['catalog.replaceFromReplica', { replicaPath: '/x' }]]) {
    await assert.rejects(callJsonParsed(kit, method, params ?? {}), { message: 'catalog is disabled' }, method);
  }
  await assert.rejects(publish((m, p) => callJsonParsed(kit, m, p), { name: 'x' }),
    { message: 'catalog is disabled' });
  await assert.rejects(callJsonParsed(kit, 'catalog.getWorkflowByKey', { productId: 'p' }),
    { message: /^missing field `workflowKey`/ });
});

test('a local recipe store that did not open leaves the HQ reads working', async (t) => {
  const { call } = await openWorkspace(t, (configDir) => mkdirSync(path.join(configDir, 'local.norvadb')));
  assert.equal(await call('catalog.listRecipes'), '[]');
  assert.equal(await call('catalog.listAgents'), '[]');
  await assert.rejects(publish(call, { name: 'x' }), { message: 'catalog is disabled' });
});
