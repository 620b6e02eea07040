// The `lending` family with Fineract as the loan system, through callJson on a real workspace,
// against a node http fake of Fineract on 127.0.0.1 (its address and sign-in in the environment
// variables, "mutate-fineract" granted in recipeGrants): the setup form from the fake's lists,
// the catalog, the setup test, a send end to end, a send whose answer is lost and its
// reconciliation; and the Sync1 setup test that refuses a system that is no test one.
import test from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { API, fineractWorkspace as workspace } from './lending_fineract_fixture.mjs';
import { withEnv } from './notebook_fixture.mjs';

const rejectsWith = (promise, message) => assert.rejects(promise, (e) => {
  assert.equal(e.message, message);
  return true;
});

const SAMPLE = {
  amount: '25000', termMonths: '36', legalName: 'Pat Q Lee', dateOfBirth: '1980-04-02', address: '1 Main St',
  phone: '5551234567', maritalStatus: 'married', employmentStatus: 'full-time', employer: 'Acme',
  annualIncome: '60000', collateral: 'auto', vehicle: '2020 Civic', email: 'pat@example.com',
};

async function completeApplication(w) {
  let revision = (await w.update({ expectedRevision: 0, fields: { intent: 'apply', collateral: 'auto' } })).revision;
  for (let pass = 0; pass < 4; pass += 1) {
    const { missingFields, submissionMissing } = await w.lending('getApplication');
    const wanted = [...new Set([...missingFields, ...(submissionMissing ?? [])])];
    if (wanted.length === 0) break;
    const fields = Object.fromEntries(wanted.map((key) => [key, SAMPLE[key] ?? 'Sample']));
    revision = (await w.update({ expectedRevision: revision, fields })).revision;
  }
  return revision;
}

const SETUP = { provider: 'fineract', values: { product: { auto: 4, rv: 5 }, office: 1, purchasePurpose: 21,
  ssnIdentifierType: 31 } };

test('the Fineract setup form, the catalog and the setup test', async (t) => {
  const w = await workspace(t);
  const form = await w.call('lending.losSetupForm', { provider: 'fineract' });
  assert.deepEqual(Object.keys(form), ['provider', 'slots', 'proposal', 'notes']);
  assert.deepEqual(form.slots.map((slot) => slot.key),
    ['product', 'office', 'purchasePurpose', 'refinancePurpose', 'ssnIdentifierType']);
  assert.deepEqual(form.slots[0].choices.map((c) => [c.value, c.note ?? null]), [[4, null], [5, null],
    [6, "Repays other than once a month: a term in months can't be sent."]]);
  assert.deepEqual(form.slots[4].choices, [{ label: 'SSN', value: 31 }]);
  assert.deepEqual(form.proposal, { provider: 'fineract', values: { office: 1, product: { auto: 4, rv: 5 } } });
  assert.deepEqual(form.notes, ["No monthly product's name matches Motorcycle, Boat, No collateral (personal loan); " +
    'choose one by hand, or leave it out to not offer that loan.']);

  // The proposal, posted, and the catalog that follows from it and the posted rates.
  assert.equal(await w.call('lending.setPostedLosSetup', { setup: { ...form.proposal } }), null);
  assert.equal(await w.call('lending.setPostedRates', { sheet: {
    effectiveDate: '2026-03-01', tiers: [{ label: 'A', minScore: 720 }, { label: 'B', minScore: 660 }, { label: 'C', minScore: 0 }],
    unscoredTier: 'C', collateral: [{ collateral: 'auto', label: 'Auto', bands: [{ maxTerm: 60, aprs: [5, 6, 7] }] }], note: '' } }), null);
  for (const params of ['{}', 'not json']) {
    const catalog = JSON.parse(await w.raw('lending.catalog', params));
    assert.deepEqual(Object.keys(catalog), ['fields', 'groups', 'ratesPosted', 'sampleRates']);
    assert.equal(catalog.ratesPosted, 'posted');
    assert.equal(catalog.sampleRates, false);
    const collateral = catalog.fields.find((f) => f.key === 'collateral');
    assert.deepEqual(collateral.options, ['auto', 'rv']);
    const tier = catalog.fields.find((f) => f.key === 'creditTier');
    assert.deepEqual(tier.choices.map((c) => c.label), ['A · 720 and up', 'B · 660–719', 'C · below 660 or no score on file']);
    assert.deepEqual(catalog.groups.map((g) => g.key), ['loan', 'current-loan', 'you', 'income']);
  }

  // A test application goes to this Fineract on this machine.
  const before = w.fake.seen.length;
  assert.deepEqual(await w.call('lending.testLosSetup', { setup: SETUP, loanType: 'auto' }), { applicationId: '901' });
  const made = w.fake.seen.slice(before).map((r) => `${r.method} ${r.url.slice(API.length)}`);
  assert.deepEqual(made.slice(0, 3), ['GET /loanproducts/4', `GET /clients?externalId=${encodeURIComponent(
    JSON.parse(w.fake.seen.at(-1).body).externalId)}`, 'POST /clients']);
  assert.match(JSON.parse(w.fake.seen.at(-1).body).externalId, /^norva-setup-test-[0-9a-f-]{36}$/);
  await rejectsWith(w.call('lending.testLosSetup', { setup: SETUP, loanType: 'boat' }), 'The setup has no product for boat.');
});

// A fake Sync1: its sign-in and the three lists the setup form reads.
async function fakeSync1(t) {
  const seen = [];
  const lists = {
    '/api/loanProducts': [{ id: 11, name: 'New Car Special', isEnabled: true, direct: true, controlType: 'Automotive' },
      { id: 12, name: 'Auto Loan', isEnabled: true, direct: true, controlType: 'Automotive' },
      { id: 13, name: 'Old Boat', isEnabled: false, direct: true, controlType: 'Boat' }],
    '/api/branches': [{ id: 3, name: 'Main', isEnabled: true }],
    '/api/codes/all': [{ codeType: 'PurposeCode', codes: [{ id: 21, name: 'New Purchase' }, { id: 22, name: 'Refinance' }] },
      { codeType: 'PaymentMethod', codes: [{ id: 31, name: 'Coupon' }] },
      { codeType: 'PaymentFrequency', codes: [{ id: 32, name: 'MONTHLY ' }, { id: 33, name: 'Month' }] }],
  };
  const server = http.createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      seen.push(`${req.method} ${req.url}`);
      res.writeHead(200, { 'Content-Type': 'application/json' });
      if (req.url === '/api/login') return res.end(JSON.stringify({ access_token: 'tok', expires_in: 3600 }));
      res.end(JSON.stringify(lists[req.url] ?? {}));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => server.close(resolve)));
  return { seen, url: `http://127.0.0.1:${server.address().port}` };
}

test('the Sync1 setup form from the fake, and a setup test that refuses a system that is no test one', async (t) => {
  const w = await workspace(t);
  const fake = await fakeSync1(t);
  withEnv(t, { SYNC1_BASE_URL: fake.url, SYNC1_USERNAME: 'lender', SYNC1_PASSWORD: `pw-${process.pid}` });
  const form = await w.call('lending.losSetupForm', { provider: 'sync1' });
  assert.deepEqual(fake.seen, ['POST /api/login', 'GET /api/loanProducts', 'GET /api/branches', 'GET /api/codes/all']);
  assert.equal(form.slots.length, 12);
  assert.deepEqual(form.slots[0].choices.map((c) => c.value), [11, 12]);
  const values = form.proposal.values;
  assert.deepEqual([values.product, values.branch, values.purchasePurpose, values.refinancePurpose,
    values.paymentMethod, values.paymentFrequency], [{ auto: 11 }, 3, 21, 22, 31, 32]);
  assert.ok(form.notes.includes('No product looks like a boat loan.'), JSON.stringify(form.notes));

  const setup = { provider: 'sync1', values: { product: { auto: 11 }, branch: 3, purchasePurpose: 21, paymentMethod: 31,
    paymentFrequency: 32, maritalStatusOther: 51, employmentStatusOther: 60 } };
  await rejectsWith(w.call('lending.testLosSetup', { setup, loanType: 'auto' }),
    "Sync1's base URL is not one of its test environments (Integrations, Demo or Preview), so no test was sent.");
  assert.equal(fake.seen.length, 4);
});

test('a send to Fineract end to end, and a lost answer settled by staff', async (t) => {
  const w = await workspace(t);
  await w.call('lending.setPostedLosSetup', { setup: SETUP });
  await w.call('lending.setLosProvider', { provider: 'fineract' });
  await completeApplication(w);
  const approval = await w.lending('prepareSubmission');
  assert.equal(approval.los, 'fineract');
  const result = await w.lending('submit', { token: approval.token, ssn: '123-45-6789', staffUser: 'pat' });
  assert.deepEqual(result, { status: 'submitted', losApplicationId: '901',
    message: 'Submitted. Application number 901. A loan officer reviews it next.' });
  const identifiers = w.fake.seen.filter((r) => r.url.endsWith('/identifiers'));
  assert.equal(identifiers.length, 1);
  assert.deepEqual(JSON.parse(identifiers[0].body), { documentKey: '123456789', documentTypeId: 31, status: 'Active' });
  const sent = w.fake.seen.filter((r) => !r.url.endsWith('/identifiers'));
  assert.ok(sent.every((r) => !r.body.includes('123456789') && !r.body.includes('123-45-6789')));

  const submission = w.notebook("SELECT s.content FROM artifacts a JOIN artifact_store s ON s.artifact_id = a.id " +
    "WHERE a.type = 'los-submission'");
  assert.equal(submission.length, 1);
  assert.ok(String(submission[0].content).includes('<collected, not stored>'));
  const texts = JSON.stringify(w.notebook('SELECT CAST(s.content AS TEXT) AS text FROM artifact_store s')) +
    JSON.stringify(await w.call('chat.interactionLog', { sessionId: w.sessionId }));
  assert.ok(!texts.includes('123456789') && !texts.includes('123-45-6789'));
  assert.equal((await w.lending('getApplication')).application.submission.losApplicationId, '901');

  // The next application's loan is made, but its answer never arrives.
  const w2 = await workspace(t);
  await w2.call('lending.setPostedLosSetup', { setup: SETUP });
  await completeApplication(w2);
  w2.fake.state.dropLoan = true;
  const second = await w2.lending('prepareSubmission');
  const lost = await w2.lending('submit', { token: second.token, ssn: '123456789' });
  assert.equal(lost.status, 'unknown');
  assert.equal((await w2.lending('getApplication')).application.submission.status, 'unknown');
  const settled = await w2.lending('reconcileAttempt', { staffUser: 'sam' });
  assert.equal(settled.result, 'matched');
  assert.equal(settled.losApplicationId, '901');
  const record = (await w2.lending('getApplication')).application.submission;
  assert.equal(record.status, 'submitted');
  assert.equal(record.losApplicationId, '901');
  assert.equal(record.reconciledBy, 'sam');
});
