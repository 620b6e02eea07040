// The account-opening send and the identity-check settings against the real Secret Service: the
// member's number kept sealed for staff, and the Connected Systems values of identity checks.
// Run by lending_opening.test.mjs inside a private session bus with a GNOME Keyring of its own
// (never on the user's own keyring); not a test file of its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { addon } from './addon.mjs';
import {
  completeApplication, consentAll, DEMO, fillOpening, openingWorkspace, withoutStamps,
} from './lending_opening_fixture.mjs';

const bridge = new addon.NorvaNodeBridge();
let services = 0;
const freshService = () => `norva-opening-${process.pid}-${++services}`;

async function vaultWorkspace(t, consumer) {
  const service = freshService();
  const w = await openingWorkspace(t, { consumer, options: { keychainService: service } });
  await bridge.createVault(service, w.configDir);
  return { ...w, service };
}

const rejectsWith = (promise, message) => assert.rejects(promise, (e) => {
  assert.equal(e.message, message);
  return true;
});

// The chat notebook's artifacts: type, references and content as text.
function artifacts(w) {
  const file = path.join(w.configDir, 'chats', `${w.sessionId}.norvanb`);
  const run = spawnSync('sqlite3', ['-json', file, 'SELECT a.id, a.type, CAST(s.content AS TEXT) AS content, '
    + "(SELECT json_group_array(json_array(ref_key, ref_value)) FROM artifact_refs r WHERE r.artifact_id = a.id) "
    + 'AS refs FROM artifacts a LEFT JOIN artifact_store s ON s.artifact_id = a.id ORDER BY a.created_at, a.rowid'],
  { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  return run.stdout.trim() ? JSON.parse(run.stdout) : [];
}

test('a reviewed opening is sent once, its number kept sealed for staff', async (t) => {
  const w = await vaultWorkspace(t, DEMO);
  const revision = await consentAll(w, await fillOpening(w));
  const review = await w.lending('prepareOpening');
  const sent = await w.raw('lending.submitOpening', { ...w.member, token: review.token, ssn: '123 45 6789',
    staffUser: 'pat' });
  const receipt = JSON.parse(sent);
  assert.deepEqual(Object.keys(receipt), ['reference', 'receivedAt', 'message']);
  assert.match(receipt.reference, /^[0-9A-F]{10}$/);
  assert.match(receipt.receivedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00$/);
  assert.equal(Buffer.byteLength(receipt.message), 140);

  // The saved opening records the request; the needed e-mail came from the loan application.
  const view = await w.lending('getOpening');
  assert.equal(view.revision, revision + 1);
  // The sent opening's submission in its record's order, as text.
  assert.equal(JSON.stringify(view.submission), JSON.stringify({ reference: receipt.reference,
    receivedAt: receipt.receivedAt, approvedRevision: revision, submittedBy: 'pat' }));
  const stored = artifacts(w);
  const opening = JSON.parse(stored.filter((a) => a.type === 'account-opening').at(-1).content);
  assert.equal(opening.fields.email, 'pat@example.com');
  const sealed = stored.filter((a) => a.type === 'sealed-value');
  assert.equal(sealed.length, 1);
  const kept = JSON.parse(sealed[0].content);
  assert.equal(kept.name, 'lending.opening.ssn');
  assert.deepEqual(kept.meta, { openingRevision: revision, reference: receipt.reference });
  for (const digits of ['123456789', '123-45-6789', '123 45 6789']) {
    assert.ok(!withoutStamps(stored, receipt.reference).includes(digits), digits);
  }
  const entries = (await w.call('chat.interactionLog', { sessionId: w.sessionId }))
    .filter((e) => e.kind === 'opening.result');
  assert.equal(entries.length, 1);
  assert.deepEqual(entries[0].by, { staff: 'pat' });
  assert.equal(JSON.stringify(entries[0].outcome), JSON.stringify({ message: receipt.message,
    receivedAt: receipt.receivedAt, reference: receipt.reference }));

  // The token is spent, and the sent opening takes no second review.
  await rejectsWith(w.lending('submitOpening', { token: review.token, ssn: '123456789' }),
    'This approval has expired or was already used. Review the request again.');
  await rejectsWith(w.lending('prepareOpening'), "This account request was already sent to the credit union's staff.");
  assert.equal(artifacts(w).filter((a) => a.type === 'sealed-value').length, 1);
  const log = await w.call('chat.interactionLog', { sessionId: w.sessionId });
  assert.ok(!withoutStamps(log, receipt.reference).includes('6789'), JSON.stringify(log));
});

test('the identity-check settings decide what idCheck and prepareSubmission answer', async (t) => {
  const w = await vaultWorkspace(t);
  const guide = { sessionId: w.sessionId, agentKey: 'lending-guide' };
  // The identity-check settings are fields of their own (not a connector's): the vault keeps them.
  const set = (key, value) => bridge.setSecret(w.service, key, value, w.configDir);
  await set('incode_api_key', 'key-1');
  await rejectsWith(w.call('lending.idCheck', guide),
    "The credit union's ID check is not fully set up; staff can finish the application.");
  await set('incode_api_url', 'https://demo-api.incodesmile.com/');
  await set('incode_client_id', 'client-1');
  await set('incode_flow_id', 'flow-1');
  assert.equal(await w.raw('lending.idCheck', guide), '{"required":true,"widget":null}');

  // A complete application on the staff queue: the check comes first (nothing is sent, since the
  // notebook has no check).
  await w.call('lending.setLosProvider', { provider: 'staff' });
  const lendingGuide = { ...w, lending: (method, params = {}) => w.call(`lending.${method}`, { ...guide, ...params }) };
  lendingGuide.update = (update) => lendingGuide.lending('updateApplication', { update });
  await completeApplication(lendingGuide);
  await rejectsWith(lendingGuide.lending('prepareSubmission'), 'an ID check comes first; ask the guide to start it.');
});
