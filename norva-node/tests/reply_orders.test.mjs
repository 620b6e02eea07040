// The member order of replies, across the families, read from the reply texts themselves: a
// record keeps the order of its fields, and an object the kit builds as a value keeps its
// members in byte order, each where its family says so. One table of replies; each row names
// the object (a path into the reply, `[]` for every element of a list) and the members it
// holds, in the order the text has them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fineractWorkspace } from './lending_fineract_fixture.mjs';
import { DEMO, openingWorkspace } from './lending_opening_fixture.mjs';

// Every object of `value` at `path` ("slots[].rows[]"): the members of each, in text order.
function memberLists(value, path) {
  let found = [value];
  for (const step of path.split('.').filter(Boolean)) {
    const list = step.endsWith('[]');
    const key = list ? step.slice(0, -2) : step;
    found = found.map((v) => (key ? v?.[key] : v));
    if (list) found = found.flatMap((v) => (Array.isArray(v) ? v : []));
  }
  return found.filter((v) => v && typeof v === 'object' && !Array.isArray(v)).map(Object.keys);
}

// Each member list holds only members of `order`, in that order.
function inOrder(lists, order) {
  return lists.every((keys) => {
    const at = keys.map((k) => order.indexOf(k));
    return at.every((i) => i >= 0) && at.every((i, n) => n === 0 || at[n - 1] < i);
  });
}

test('replies keep the member order of their records, and values their byte order', async (t) => {
  const lending = await fineractWorkspace(t);
  const opening = await openingWorkspace(t, { consumer: DEMO });
  const guide = { sessionId: lending.sessionId, agentKey: 'lending-guide' };
  const member = opening.member;
  const rows = [
    // The setup form and its questions are records (help, rows and a note only when given).
    [lending, 'lending.losSetupForm', { provider: 'fineract' }, '', ['provider', 'slots', 'proposal', 'notes']],
    [lending, 'lending.losSetupForm', { provider: 'fineract' }, 'slots[]',
      ['key', 'label', 'help', 'kind', 'rows', 'choices', 'required']],
    [lending, 'lending.losSetupForm', { provider: 'fineract' }, 'slots[].rows[]', ['value', 'label']],
    [lending, 'lending.losSetupForm', { provider: 'fineract' }, 'slots[].choices[]', ['value', 'label', 'note']],
    [lending, 'lending.losSetupForm', { provider: 'fineract' }, 'proposal', ['provider', 'values']],
    [lending, 'lending.losSetupForm', { provider: 'staff' }, '', ['provider', 'slots', 'proposal', 'notes']],
    [lending, 'lending.catalog', {}, '', ['fields', 'groups', 'ratesPosted', 'sampleRates']],
    [lending, 'lending.getApplication', guide, '',
      ['application', 'missingFields', 'requiredFields', 'readyForReview', 'paymentQuote', 'submissionMissing']],
    [lending, 'lending.notebook', guide, '', ['groups', 'required', 'missing', 'toConfirm', 'revision']],
    [lending, 'inference.fallbackAnthropic', { enabled: true }, '', ['activeProvider', 'policy', 'providers', 'profiles']],
    [lending, 'inference.fallbackAnthropic', { enabled: true }, 'providers.anthropic',
      ['enabled', 'authMode', 'endpoint', 'baseURL', 'apiVersion', 'engine']],
    // The opening view is a record; its lists of catalog entries are values, keys in byte order.
    [opening, 'lending.getOpening', member, '',
      ['offered', 'revision', 'membership', 'membershipEligibility', 'products', 'offeredProducts', 'fields',
        'fromLoanApplication', 'consents', 'consentsToAsk', 'missingFields', 'readyForReview', 'submission']],
    [opening, 'lending.getOpening', member, 'offeredProducts[]', ['key', 'label', 'summary']],
    [opening, 'chat.outbox', { sessionId: opening.sessionId }, '', ['draining', 'messages']],
    [opening, 'voice.options', {}, '', ['options', 'persona', 'saved', 'tiers', 'voices']],
  ];
  for (const [w, method, params, path, order] of rows) {
    const name = `${method} ${JSON.stringify(params)} ${path || '(reply)'}`;
    let text;
    try {
      text = await w.raw(method, params);
    } catch (e) {
      assert.fail(`${name}: ${e.message}`);
    }
    const lists = memberLists(JSON.parse(text), path);
    assert.ok(lists.length > 0, `${name}: no object there in ${text}`);
    assert.ok(inOrder(lists, order), `${name}: ${JSON.stringify(lists)}`);
  }

  // The written text of two questions, the one with every member and one without help or rows.
  const form = await lending.raw('lending.losSetupForm', { provider: 'fineract' });
  assert.ok(form.includes('{"key":"product","label":"Loan product","help":"A loan type without a product ' +
    'isn\'t offered to members.","kind":"perRow","rows":[{"value":"auto","label":"Car, truck or SUV"},'), form);
  assert.ok(form.includes('{"key":"refinancePurpose","label":"Purpose for a refinance","kind":"single",' +
    '"choices":[{"value":21,"label":"Purchase"},{"value":22,"label":"Refinance"}],"required":false}'), form);
});
