// runtime.agentReadiness through callJson on a real workspace: the assistant, its model key and,
// for the guides, the rate sheet and loan-origination setup in force; members in their order,
// absent ones left out.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { addon } from './addon.mjs';

const RATES = {
  effectiveDate: '2026-03-01',
  tiers: [{ label: 'Tier A', minScore: 720 }],
  unscoredTier: 'Tier A',
  collateral: [{ collateral: 'auto', label: 'Auto', bands: [{ maxTerm: 60, aprs: [5.99] }] }],
  note: 'Sample.',
};

test('runtime.agentReadiness: guides, other assistants and unknown keys', async (t) => {
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-agent-readiness-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const kit = await new addon.NorvaNodeBridge().openNorvaKit({ configDir: path.join(dir, 'config'),
    notebooksDir: path.join(dir, 'notebooks'), keychainService: `norva-test-${process.pid}-none` });
  const raw = (method, params) => kit.callJson(method, JSON.stringify(params));
  const readiness = async (agentKey) => raw('runtime.agentReadiness', { agentKey });

  const guide = JSON.parse(await readiness('lending-guide'));
  assert.deepEqual(Object.keys(guide), ['ready', 'error', 'provider', 'model', 'rates', 'los']);
  assert.deepEqual([guide.ready, guide.error, guide.rates, guide.los], [false,
    { code: 'no_model', message: 'No model is set up for this assistant yet.' }, 'none', 'none']);
  assert.equal(typeof guide.provider, 'string');
  assert.equal(typeof guide.model, 'string');

  assert.equal(await raw('lending.setPostedRates', { sheet: RATES }), 'null');
  assert.equal(await raw('lending.setLosProvider', { provider: 'staff' }), 'null');
  const set = JSON.parse(await readiness('member-guide'));
  assert.deepEqual([set.rates, set.los], ['posted', 'staff']);

  assert.equal(await readiness('no-such-assistant'),
    '{"ready":false,"error":{"code":"unknown_assistant","message":"This assistant is not installed here."}}');
  const other = JSON.parse(await readiness('norva-guide'));
  assert.deepEqual(Object.keys(other), ['ready', 'error', 'provider', 'model']);
  await assert.rejects(raw('runtime.agentReadiness', {}), { message: 'missing field `agentKey` at line 1 column 2' });
});
