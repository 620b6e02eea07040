// The `lending` family through callJson on real workspaces: a lending-guide chat session's loan
// application (lending.notebook, getApplication, updateApplication with its "form.edit" log
// entries, prepareSubmission to the staff queue), and the loan-origination setup and rate
// methods that keep the desktop application's values in the kit.
import test from 'node:test';
import assert from 'node:assert/strict';
import { statSync } from 'node:fs';
import path from 'node:path';
import { completeApplication } from './lending_opening_fixture.mjs';
import { openChatSession, workspaceSql } from './notebook_fixture.mjs';

const RATES = {
  effectiveDate: '2026-03-01',
  tiers: [{ label: 'Tier A', minScore: 720 }, { label: 'Tier B', minScore: 680 }, { label: 'Tier C', minScore: 620 }],
  unscoredTier: 'Tier C',
  collateral: [{ collateral: 'auto', label: 'Auto', bands: [{ maxTerm: 36, aprs: [5.49, 6.49, 8.99] },
    { maxTerm: 60, aprs: [5.99, 6.5, 9.49] }, { maxTerm: 84, aprs: [6.49, 7, 9.99] }] }],
  note: 'Rates include a 0.25% autopay discount.',
};

async function workspace(t) {
  const w = await openChatSession(t, 'norva-lending-');
  const { sql } = workspaceSql(w.configDir);
  sql('state.norvadb', "INSERT OR REPLACE INTO runtime_state (key, value, updated_at) VALUES ('interactionLog', 'on', " +
    "'2026-01-02T03:04:05.006Z');");
  const session = { sessionId: w.sessionId, agentKey: 'lending-guide' };
  const lending = (method, params = {}) => w.call(`lending.${method}`, { ...session, ...params });
  const update = (update, extra = {}) => lending('updateApplication', { update, ...extra });
  const log = async () => (await w.call('chat.interactionLog', { sessionId: w.sessionId }))
    .filter((entry) => entry.kind === 'form.edit');
  return { ...w, session, lending, update, log };
}

const rejectsWith = (promise, message) => assert.rejects(promise, (e) => {
  assert.equal(e.message, message);
  return true;
});

test('an empty application: its progress, its readiness and no submission set up', async (t) => {
  const w = await workspace(t);
  const progress = await w.lending('notebook');
  assert.deepEqual(Object.keys(progress), ['groups', 'required', 'missing', 'toConfirm', 'revision']);
  assert.equal(progress.revision, 0);
  const readiness = await w.lending('getApplication');
  assert.deepEqual(Object.keys(readiness), ['application', 'missingFields', 'requiredFields', 'readyForReview',
    'paymentQuote', 'submissionMissing']);
  assert.equal(readiness.application.revision, 0);
  assert.deepEqual(readiness.missingFields, ['intent']);
  assert.equal(readiness.readyForReview, false);
  assert.equal(readiness.paymentQuote, null);
  assert.equal(readiness.submissionMissing, null);

  // A staff setup: what the apply mode needs beyond the missing intent.
  assert.equal(await w.call('lending.setLosProvider', { provider: 'staff' }), null);
  const staff = await w.lending('getApplication');
  assert.ok(staff.submissionMissing.includes('amount'), JSON.stringify(staff.submissionMissing));
  assert.ok(!staff.submissionMissing.includes('intent'));

  // Sessions the check refuses, all with one message.
  for (const [sessionId, agentKey, label] of [['no-such-session', 'lending-guide', 'a lending guide'],
    [w.sessionId.toUpperCase(), 'lending-guide', 'a lending guide'], [w.sessionId, 'norva-guide', 'a lending guide'],
    [w.sessionId, 'not-an-agent', 'a lending guide']]) {
    await rejectsWith(w.call('lending.notebook', { sessionId, agentKey }), `${sessionId} is not ${label} session for ${agentKey}`);
  }
  assert.equal((await w.call('lending.notebook', { sessionId: w.sessionId, agentKey: 'member-guide' })).revision, 0);
  for (const name of ['lending.Notebook', 'lending.notebook ', 'lending.Catalog']) {
    await rejectsWith(w.raw(name, w.session), `unknown norva-sdk method: ${name}`);
  }
});

test('updates by the member and by staff, their refusals and the form.edit entries', async (t) => {
  const w = await workspace(t);
  const first = await w.update({ expectedRevision: 0, fields: { intent: 'apply', dateOfBirth: '1980-04-02' } });
  assert.deepEqual(Object.keys(first), ['revision', 'missingFields']);
  assert.equal(first.revision, 1);
  const second = await w.update({ expectedRevision: 1, fields: { amount: '25000' } }, { staffUser: ' pat ' });
  assert.equal(second.revision, 2);
  const saved = (await w.lending('getApplication')).application.fields;
  assert.equal(saved.amount.source, 'staff');
  assert.equal(saved.amount.confirmedBy, 'pat');
  assert.equal(saved.intent.source, 'applicant');

  // A document value fills nothing that is there: a different one waits as the candidate.
  await w.update({ expectedRevision: 2, fields: { employer: 'Acme' }, source: 'document', sourceDocument: 'paystub.pdf' });
  await w.update({ expectedRevision: 3, fields: { employer: 'Acme Corp' }, source: 'document', sourceDocument: 'w2.pdf' });
  const employer = (await w.lending('getApplication')).application.fields.employer;
  assert.equal(employer.value, 'Acme');
  assert.deepEqual(employer.candidate, { value: 'Acme Corp', sourceDocument: 'w2.pdf' });

  const refusals = [
    [{ expectedRevision: 1, fields: { amount: '1' } }, {}, /Application changed|revision/],
    [{ expectedRevision: 4, fields: { nickname: 'x' } }, {}, /nickname/],
    [{ expectedRevision: 4, fields: { creditTier: 'Tier A' } }, {}, /^creditTier: no rates are posted, so none can be saved$/],
  ];
  for (const [u, extra, message] of refusals) {
    await assert.rejects(w.update(u, extra), (e) => message.test(e.message), JSON.stringify(u));
  }
  const logged = (await w.log()).length;
  // Refused before anything runs, with no entry: blanks as the staff user, an update that does not read.
  await rejectsWith(w.update({ expectedRevision: 4, fields: {} }, { staffUser: '   ' }),
    "A staff update needs the staff user's identity");
  await assert.rejects(w.update({ expectedRevision: 'four' }));
  assert.equal((await w.log()).length, logged);

  // With rates posted, a tier label passes and another fails with the labels; an APR must be posted.
  assert.equal(await w.call('lending.setPostedRates', { sheet: RATES }), null);
  await rejectsWith(w.update({ expectedRevision: 4, fields: { creditTier: 'Tier Z' } }),
    'creditTier: use one of Tier A, Tier B, Tier C');
  assert.equal((await w.update({ expectedRevision: 4, fields: { creditTier: 'Tier A', collateral: 'auto',
    termMonths: '36' } })).revision, 5);
  assert.equal((await w.update({ expectedRevision: 5, fields: { apr: '5.49' } })).revision, 6);
  await assert.rejects(w.update({ expectedRevision: 6, fields: { apr: '8.99' } }), (e) => /^apr: /.test(e.message));
  // The staff queue takes every collateral kind.
  await w.call('lending.setLosProvider', { provider: 'staff' });
  assert.equal((await w.update({ expectedRevision: 6, fields: { collateral: 'boat' } })).revision, 7);

  const entries = await w.log();
  assert.deepEqual(Object.keys(entries[0]).filter((k) => !['schemaVersion', 'at', 'kind', 'lane', 'id'].includes(k)),
    ['acceptCandidates', 'by', 'confirm', 'dismissCandidates', 'expectedRevision', 'fields', 'revision', 'source']);
  assert.equal(entries[0].by, 'member');
  assert.equal(entries[0].lane, 'host');
  assert.equal(entries[0].fields.dateOfBirth, '\u2022\u2022\u2022\u2022');
  assert.equal(entries[0].fields.intent, 'apply');
  assert.deepEqual(entries[1].by, { staff: 'pat' });
  const tierRefusal = entries.find((e) => e.error === 'creditTier: no rates are posted, so none can be saved');
  assert.ok(tierRefusal);
  assert.equal(tierRefusal.revision, undefined);
  assert.ok(!JSON.stringify(entries).includes('1980-04-02'));
});

test('a refused update is logged with its texts cut, and a NUL in a value is refused', async (t) => {
  const w = await workspace(t);
  const file = path.join(w.configDir, 'chats', `${w.sessionId}.norvanb`);
  const long = 'x'.repeat(2 * 1024 * 1024);
  const cut = `${'x'.repeat(8000)}\u2026`;
  // A refusal quotes a key it was given as its first 256 characters.
  const quoted = `${'x'.repeat(256)}\u2026`;
  const before = statSync(file).size;
  // [update, the refusal, what the entry holds of the refused text]
  const cases = [
    [{ fields: { employer: long } }, 'employer: enter a value up to 500 characters',
      (e) => assert.equal(e.fields.employer, cut)],
    [{ fields: { [long]: 'a' } }, `Unsupported application field: ${quoted}`, (e) => {
      assert.deepEqual(Object.keys(e.fields), [cut]);
    }],
    [{ fields: { employer: 'Acme' }, source: long }, 'Invalid field source', (e) => assert.equal(e.source, cut)],
    [{ confirm: [long], acceptCandidates: [], dismissCandidates: [long] }, `Missing field: ${quoted}`, (e) => {
      assert.deepEqual([e.confirm, e.dismissCandidates], [[cut], [cut]]);
    }],
    [{ fields: { employer: 'Ac\u0000me' } }, 'employer: the value holds a NUL character',
      (e) => assert.equal(e.fields.employer, 'Ac\u0000me')],
  ];
  for (const [update, message] of cases) {
    await rejectsWith(w.update({ expectedRevision: 0, ...update }), message);
  }
  const entries = await w.log();
  assert.equal(entries.length, cases.length);
  cases.forEach(([, message, holds], i) => {
    assert.equal(entries[i].error, message);
    holds(entries[i]);
  });
  // Nothing was saved, and the log grew by its short entries, not by the refused texts.
  assert.equal((await w.lending('getApplication')).application.revision, 0);
  assert.ok(JSON.stringify(entries).length < 64 * 1024);
  assert.ok(statSync(file).size - before < 1024 * 1024, `the conversation grew by ${statSync(file).size - before} bytes`);
});

// A name the caller gave that names nothing (a member, a field key, a variant, a loan system) is
// quoted whole up to 256 characters, four times the longest key a form may define, and cut past
// them, so that a rejection, and the addon's line about it, stays small whatever it was given.
test('a refusal quotes a name it was given whole up to 256 characters, and cut past them', async (t) => {
  const w = await workspace(t);
  const name = (n) => 'k'.repeat(n);
  const long = name(1_000_000);
  const cut = `${name(256)}\u2026`;
  const update = (u) => () => w.update({ expectedRevision: 0, ...u });
  const cases = [
    [update({ fields: { [name(256)]: 'x' } }), `Unsupported application field: ${name(256)}`],
    [update({ fields: { [name(257)]: 'x' } }), `Unsupported application field: ${cut}`],
    [update({ fields: { [long]: 'x' } }), `Unsupported application field: ${cut}`],
    [update({ fields: { [long]: 7 } }), `fields.${cut}: pass the value as a string, or null to remove it`],
    [update({ fields: { [long]: 'x' }, acceptCandidates: [long] }),
      `${cut}: a value saved now cannot be accepted in the same update; ask the member first`],
    [update({ dismissCandidates: [long] }), `Missing field: ${cut}`],
    [() => w.call('lending.setLosProvider', { provider: long }), `${cut} is not a loan system this build can submit to`],
    // The record reader's texts, which name where the refused key ends.
    [() => w.call('lending.setLosProvider', { provider: 'staff', [long]: 1 }),
      `unknown field \`${cut}\`, expected \`provider\` at line 1 column 1000022`],
    [() => w.call('chat.history', { sessionId: w.sessionId, mode: long }),
      `unknown variant \`${cut}\`, expected \`chat\` or \`voice\` at line 1 column 1000061`],
  ];
  for (const [call, message] of cases) await rejectsWith(call(), message);
  // A name of normal size reads as it always did.
  await rejectsWith(update({ fields: { nickname: 'x' } })(), 'Unsupported application field: nickname');
  await rejectsWith(w.call('lending.setLosProvider', { provider: 'staff', other: 1 }),
    'unknown field `other`, expected `provider` at line 1 column 27');
});

test('the payment quote follows the draft it was made for', async (t) => {
  const w = await workspace(t);
  await w.update({ expectedRevision: 0, fields: { intent: 'apply' } });
  const quote = (id, refs) => w.call('artifacts.save', { notebookId: w.sessionId, input: { id, provenance: 'derived',
    type: 'payment-quote', mimeType: 'application/json', refs } , contentBase64: Buffer.from('{"payment":412.5}').toString('base64') });
  await quote('q1', [{ refKey: 'draftRevision', refValue: '1', refType: 'string' }]);
  assert.deepEqual((await w.lending('getApplication')).paymentQuote,
    { draftRevision: 1, onCurrentDraft: true, quote: { payment: 412.5 } });
  assert.equal(JSON.stringify((await w.lending('getApplication')).paymentQuote),
    '{"draftRevision":1,"onCurrentDraft":true,"quote":{"payment":412.5}}');
  await w.update({ expectedRevision: 1, fields: { amount: '1000' } });
  assert.equal((await w.lending('getApplication')).paymentQuote.onCurrentDraft, false);
});

test('the setup and rate methods check before they keep anything', async (t) => {
  const w = await workspace(t);
  const call = (method, params) => w.call(`lending.${method}`, params);
  // The provider: a name with a trailing blank is refused and the choice kept; null chooses none.
  await call('setLosProvider', { provider: 'staff' });
  await rejectsWith(call('setLosProvider', { provider: 'staff ' }), 'staff  is not a loan system this build can submit to');
  assert.ok(Array.isArray((await w.lending('getApplication')).submissionMissing));
  assert.equal(await call('setLosProvider', { provider: null }), null);
  assert.equal((await w.lending('getApplication')).submissionMissing, null);
  await rejectsWith(call('setLosProvider', {}), 'missing field `provider` at line 1 column 2');
  await assert.rejects(call('setLosProvider', { provider: 'staff', other: 1 }), /unknown field `other`, expected `provider`/);

  // A posted setup of another version is refused and the old one kept.
  assert.equal(await call('setPostedLosSetup', { setup: { provider: 'staff' } }), null);
  await rejectsWith(call('setPostedLosSetup', { setup: { version: 2, provider: 'staff' } }),
    'The LOS setup is not usable: The LOS setup is version 2; this build reads version 1.');

  // Samples on a tenant that is no demo: the sheet or setup is checked first; null clears.
  await assert.rejects(call('setSampleRates', { sheet: { effectiveDate: 'soon' } }), /^Error: The sample rate sheet is not usable: /);
  await rejectsWith(call('setSampleRates', { sheet: RATES }), 'Sample rates are only for a tenant Norva HQ marks as a demo');
  assert.equal(await call('setSampleRates', { sheet: null }), null);
  assert.equal(await call('setSampleRates', {}), null);
  await assert.rejects(call('setSampleLosSetup', { setup: { provider: 'sync2' } }),
    /^Error: The sample LOS setup is not usable: /);
  await rejectsWith(call('setSampleLosSetup', { setup: { provider: 'staff' } }),
    'A sample LOS setup is only for a tenant Norva HQ marks as a demo');
  assert.equal(await call('setSampleLosSetup', { setup: null }), null);

  // Checks answer, keeping nothing.
  assert.deepEqual(await call('checkLosSetup', { setup: { provider: 'staff' } }), { problems: [] });
  assert.deepEqual(await call('checkLosSetup', { setup: { provider: 'staff', values: { office: 1 } } }),
    { problems: ['The staff queue takes no setup values.'] });
  assert.deepEqual(await call('checkLosSetup', { setup: { provider: 'sync2' } }),
    { problems: ['sync2 is not a loan origination system this build can submit to (sync1, fineract, staff).'] });
  assert.deepEqual(await call('checkLosSetup', { setup: { provider: 'sync1' } }),
    {
      problems: [
        'Choose a loan product for at least one kind of loan (product).',
        'Choose the branch applications go to (branch).',
        'Choose the purpose code for a purchase (purchasePurpose).',
        'Choose a payment method (paymentMethod).',
        'Choose a payment frequency (paymentFrequency).',
      ],
    });
  assert.deepEqual(await call('checkRates', { sheet: RATES }), { problem: null });
  assert.match((await call('checkRates', { sheet: { ...RATES, tiers: [] } })).problem, /./);

  // The setup form and the setup test.
  assert.equal(await w.raw('lending.losSetupForm', { provider: 'staff' }),
    '{"provider":"staff","slots":[],"proposal":{"provider":"staff","values":{}},"notes":[]}');
  await assert.rejects(call('losSetupForm', { provider: 'fineract' }),
    (e) => e.message.startsWith('The loan system could not be read: Fineract base URL is not configured'));
  await rejectsWith(call('losSetupForm', { provider: 'Staff' }), 'Staff is not a loan system this build can submit to');
  await rejectsWith(call('testLosSetup', { setup: { provider: 'staff' }, loanType: 'auto' }),
    'The staff queue sends nothing anywhere, so there is nothing to test');
});

test('the staff road: a review that files a token, and a send this app cannot keep the number for', async (t) => {
  // No Secret Service answers in this process.
  process.env.DBUS_SESSION_BUS_ADDRESS = 'unix:path=/nonexistent/norva-lending-bus';
  const w = await workspace(t);
  await rejectsWith(w.lending('prepareSubmission'), 'Submission is not set up for this institution.');
  await w.call('lending.setLosProvider', { provider: 'staff' });
  await w.update({ expectedRevision: 0, fields: { intent: 'apply' } });
  await assert.rejects(w.lending('prepareSubmission'), (e) => e.message.startsWith('Still missing: '));

  const w2 = await workspace(t);
  await w2.call('lending.setLosProvider', { provider: 'staff' });
  const revision = await completeApplication(w2);
  const ready = await w2.lending('getApplication');
  assert.deepEqual(ready.missingFields, []);
  assert.deepEqual(ready.submissionMissing, []);
  assert.equal(ready.readyForReview, true);
  const approval = await w2.lending('prepareSubmission');
  assert.deepEqual(Object.keys(approval), ['token', 'revision', 'summary', 'expiresInSeconds', 'los']);
  assert.match(approval.token, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.equal(approval.revision, revision);
  assert.equal(approval.expiresInSeconds, 600);
  assert.equal(approval.los, 'staff');
  assert.deepEqual(approval.summary.find((line) => line.key === 'amount'), { key: 'amount', label: approval.summary
    .find((line) => line.key === 'amount').label, value: '25000' });

  const submit = (params) => w2.lending('submit', { token: approval.token, ssn: '123 45 6789', ...params });
  await rejectsWith(submit({ ssn: '12345678' }), 'Enter a nine-digit Social Security number.');
  await rejectsWith(submit({ token: 'not-a-token' }),
    'This approval has expired or was already used. Review the application again.');
  await rejectsWith(submit({ staffUser: ' ' }), "A staff update needs the staff user's identity");
  await rejectsWith(submit({}), 'This app cannot keep a Social Security number for staff. Nothing was sent.');
  const after = await w2.lending('getApplication');
  assert.equal(after.application.submission, undefined);
  const results = (await w2.call('chat.interactionLog', { sessionId: w2.sessionId }))
    .filter((entry) => entry.kind === 'submission.result');
  assert.ok(results.length >= 1);
  assert.equal(results.at(-1).by, 'member');
  assert.equal(results.at(-1).error, 'This app cannot keep a Social Security number for staff. Nothing was sent.');
  assert.ok(!JSON.stringify(results).includes('123456789') && !JSON.stringify(results).includes('123 45 6789'));

  // Only staff settle an attempt, and nothing here is uncertain.
  await assert.rejects(w2.lending('reconcileAttempt', {}), (e) => e.message.startsWith('missing field `staffUser` at '));
  await rejectsWith(w2.lending('reconcileAttempt', { staffUser: 'pat' }),
    'Only an attempt whose outcome is unknown can be reconciled.');

  // A field changed after the review.
  await w2.update({ expectedRevision: revision, fields: { employer: 'Acme Corp' } });
  await rejectsWith(submit({}), 'The application changed after it was reviewed. Review it again.');
});
