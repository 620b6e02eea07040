// The `lending` family's account-opening and ID-check methods through callJson on real
// workspaces: a member-guide chat session, the institution's configuration installed from a
// catalog replica (replica.mjs) with the workstation enrolled in it, the opening filled through
// chat.runTool of the member guide's tools. The sends that keep the member's number run against
// the real Secret Service in lending_opening_cases.mjs (started by the last test here).
import test from 'node:test';
import assert from 'node:assert/strict';
import { runWithSecretService, secretServiceInstalled } from './keyring.mjs';
import {
  consentAll, DEMO, fillOpening, openingWorkspace, withoutStamps,
} from './lending_opening_fixture.mjs';

// No Secret Service answers in this process.
process.env.DBUS_SESSION_BUS_ADDRESS = 'unix:path=/nonexistent/norva-opening-bus';

const rejectsWith = (promise, message) => assert.rejects(promise, (e) => {
  assert.equal(e.message, message);
  return true;
});

test('getOpening without a catalog, and on a demo tenant with the sample catalog', async (t) => {
  const none = await openingWorkspace(t);
  assert.equal(await none.raw('lending.getOpening', none.member),
    '{"offered":false,"note":"This credit union does not open accounts through the assistant; staff can open one."}');
  await rejectsWith(none.lending('prepareOpening'),
    'This credit union does not open accounts through the assistant; staff can open one.');
  // The opening methods are the member guide's only.
  await rejectsWith(none.call('lending.getOpening', { sessionId: none.sessionId, agentKey: 'lending-guide' }),
    `${none.sessionId} is not a member guide session for lending-guide`);

  const w = await openingWorkspace(t, { consumer: DEMO });
  const fresh = await w.lending('getOpening');
  assert.deepEqual(Object.keys(fresh), ['offered', 'revision', 'membership', 'membershipEligibility', 'products',
    'offeredProducts', 'fields', 'fromLoanApplication', 'consents', 'consentsToAsk', 'missingFields',
    'readyForReview', 'submission']);
  assert.equal(fresh.offered, true);
  assert.equal(fresh.membership, 'unknown');
  assert.deepEqual(fresh.offeredProducts.map((p) => p.key), ['share', 'checking', 'debitCard', 'estatements']);
  assert.deepEqual(Object.keys(fresh.offeredProducts[0]), ['key', 'label', 'summary']);
  assert.equal(fresh.submission, null);
  assert.equal(fresh.readyForReview, false);
  await rejectsWith(w.lending('prepareOpening'), 'No account is picked yet.');

  const revision = await fillOpening(w);
  const filled = await w.lending('getOpening');
  assert.equal(filled.revision, revision);
  assert.deepEqual(filled.products, ['checking']);
  assert.deepEqual(filled.fromLoanApplication, ['email']);
  assert.deepEqual(filled.fields, { address: '1 Main St', dateOfBirth: '1980-04-02', legalName: 'Pat Lee',
    phone: '5551234567' });
  assert.deepEqual(filled.consents.map((c) => [c.key, c.decision]), [['esign', null], ['accountAgreement', null]]);
  assert.deepEqual(filled.consentsToAsk, ['esign', 'accountAgreement']);
  assert.deepEqual(filled.missingFields, ['consent:esign', 'consent:accountAgreement']);
  await rejectsWith(w.lending('prepareOpening'), 'Still missing: consent:esign, consent:accountAgreement');
});

test('a ready opening\'s review, and the refusals that come before the number is kept', async (t) => {
  const w = await openingWorkspace(t, { consumer: DEMO });
  const revision = await consentAll(w, await fillOpening(w));
  const view = await w.lending('getOpening');
  assert.equal(view.readyForReview, true);
  assert.deepEqual(view.missingFields, []);
  const review = await w.lending('prepareOpening');
  assert.deepEqual(Object.keys(review), ['token', 'revision', 'summary', 'expiresInSeconds']);
  assert.match(review.token, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.equal(review.revision, revision);
  assert.equal(review.expiresInSeconds, 600);
  assert.equal(JSON.stringify(review.summary), JSON.stringify({
    membership: 'existing',
    products: [{ key: 'checking', label: 'Checking' }],
    fields: [{ key: 'address', label: 'Home address', value: '1 Main St' },
      { key: 'dateOfBirth', label: 'Date of birth', value: '1980-04-02' },
      { key: 'email', label: 'Email', value: 'pat@example.com' },
      { key: 'legalName', label: 'Legal name', value: 'Pat Lee' },
      { key: 'phone', label: 'Phone', value: '5551234567' }],
    consents: [{ key: 'esign', label: 'Electronic records', value: 'Yes' },
      { key: 'accountAgreement', label: 'Account agreement', value: 'Yes' }],
  }));

  const submit = (params) => w.lending('submitOpening', { token: review.token, ssn: '123-45-6789', ...params });
  await rejectsWith(submit({ ssn: '000000000' }), 'Enter a nine-digit Social Security number.');
  await rejectsWith(submit({ token: 'not-a-token' }),
    'This approval has expired or was already used. Review the request again.');
  await rejectsWith(submit({ staffUser: ' ' }), "A staff update needs the staff user's identity");
  await rejectsWith(submit({ agentKey: 'lending-guide' }),
    `${w.sessionId} is not a member guide session for lending-guide`);
  // Without a keychain the number cannot be kept: nothing is sent and the approval stays.
  await rejectsWith(submit({}), 'This app cannot keep a Social Security number for staff. Nothing was sent.');
  // A field changed after the review.
  await w.tool('update_opening', { expectedRevision: revision, fields: { phone: '5550000000' } });
  await rejectsWith(submit({}), 'The request changed after it was reviewed. Review it again.');
  assert.equal((await w.lending('getOpening')).submission, null);
  const entries = (await w.call('chat.interactionLog', { sessionId: w.sessionId }))
    .filter((e) => e.kind === 'opening.result');
  // Every refusal after the staff check leaves its entry.
  assert.equal(entries.length, 4);
  assert.deepEqual(Object.keys(entries[0]).filter((k) => ['by', 'error', 'outcome'].includes(k)), ['by', 'error']);
  assert.ok(!withoutStamps(entries).includes('6789'), JSON.stringify(entries));
});

test('idCheck and devCompleteIdCheck without identity-check settings', async (t) => {
  const w = await openingWorkspace(t);
  for (const agentKey of ['member-guide', 'lending-guide']) {
    assert.equal(await w.raw('lending.idCheck', { sessionId: w.sessionId, agentKey }),
      '{"required":false,"widget":null}');
  }
  for (const passed of [true, false]) {
    await rejectsWith(w.call('lending.devCompleteIdCheck', { reference: 'abc', passed }), 'The dev ID check is not on');
  }
  await assert.rejects(w.call('lending.devCompleteIdCheck', { reference: 'abc' }), { message: /^missing field `passed`/ });
});

test('the sends that keep the number, and the ID-check settings, with the real Secret Service', (t) => {
  if (!secretServiceInstalled()) {
    t.skip('dbus-run-session or gnome-keyring-daemon is not installed');
    return;
  }
  const run = runWithSecretService(t, 'lending_opening_cases.mjs');
  assert.notEqual(run.status, 90, `gnome-keyring-daemon did not start:\n${run.stderr}`);
  assert.equal(run.status, 0, `${run.stdout}\n${run.stderr}`);
  assert.match(run.stdout, /# pass 2\b/);
});
