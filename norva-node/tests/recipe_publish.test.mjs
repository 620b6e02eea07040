// catalog.publishRecipe of "starlark" bundles: the Dalvo reach check decides the bundle's
// `requires` before the seal, or refuses the bundle. The stored row is read back from the local
// recipe store with the sqlite3 command-line program.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { addon } from './addon.mjs';

async function openWorkspace(t) {
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-recipe-publish-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const configDir = path.join(dir, 'config');
  mkdirSync(configDir);
  const kit = await new addon.NorvaNodeBridge().openNorvaKit({
    configDir, notebooksDir: path.join(dir, 'notebooks'),
  });
  const publish = (script, recipeKey) => kit.callJson('catalog.publishRecipe', JSON.stringify({
    bundleJson: JSON.stringify({ name: recipeKey, mode: 'starlark', script, requires: ['browser'] }),
    institutionId: 'cu1', productKey: 'auto', recipeKey,
  }));
  // The active stored bundles by recipe key.
  const stored = () => {
    const run = spawnSync('sqlite3', ['-json', path.join(configDir, 'local.norvadb'),
      'SELECT recipe_key, bundle_json, sha256 FROM recipes WHERE active = 1 ORDER BY recipe_key'],
    { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
    return Object.fromEntries(JSON.parse(run.stdout || '[]').map((r) => [r.recipe_key, r]));
  };
  return { publish, stored };
}

// The seal: SHA-256 of the bundle's compact JSON with its members sorted, without `sha256`.
function canonical(value) {
  if (Array.isArray(value)) return `[${value.map(canonical).join(',')}]`;
  if (value && typeof value === 'object') {
    return `{${Object.keys(value).sort().map((k) => `${JSON.stringify(k)}:${canonical(value[k])}`).join(',')}}`;
  }
  return JSON.stringify(value);
}
function sealVerifies(bundleJson) {
  const { sha256, ...rest } = JSON.parse(bundleJson);
  return sha256 === createHash('sha256').update(canonical(rest)).digest('hex');
}

test('a starlark bundle is stored with the requires its script reaches, then sealed', async (t) => {
  const { publish, stored } = await openWorkspace(t);
  const strict = JSON.parse(await publish(
    'DALVO = 1\nCONNECTORS = {"sync1": {}}\nloan = norva.connectors.sync1.get_loan({"id": "7"})\n',
    'strict'));
  await publish('page = fetch("https://rates.example.com")\n', 'legacy');

  const rows = stored();
  const bundle = JSON.parse(rows.strict.bundle_json);
  assert.deepEqual(bundle.requires, ['connectors.sync1']);
  assert.equal(bundle.sha256, strict.sha256);
  assert.equal(rows.strict.sha256, strict.sha256);
  assert.ok(sealVerifies(rows.strict.bundle_json));
  assert.deepEqual(JSON.parse(rows.legacy.bundle_json).requires, ['connectors.web']);
  assert.ok(sealVerifies(rows.legacy.bundle_json));
});

test('a refused or unparsable script stores nothing and answers the check\'s text', async (t) => {
  const { publish, stored } = await openWorkspace(t);
  await publish('x = 1\n', 'income');
  const before = stored();
  assert.equal(JSON.parse(before.income.bundle_json).requires, undefined);

  await assert.rejects(publish('DALVO = 1\nloan = norva.connectors.sync1.get_loan({})\n', 'income'), {
    message: 'workflow run failed: this script declares DALVO = 1, so it declares exactly what it ' +
      'reaches:\nline 2: norva.connectors.sync1 is reached here, but CONNECTORS does not declare "sync1"',
  });
  await assert.rejects(publish('def f(:\n  pass\n', 'income'), {
    message: 'workflow run failed: recipe.star:1:7: got :, want identifier',
  });
  assert.deepEqual(stored(), before);
});
