// The loan and member look-up tools through callJson on a real workspace: get_loan run from its
// "Loan detail" form with the loan number typed as text against a node http fake of LoansPQ,
// the CU*Answers tools offered only once both of their settings are there, and lookup_customer,
// whose DCI key lives in the vault, through a whole chat turn with the real Secret Service.
import test from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { openChatSession } from './notebook_fixture.mjs';
import { runWithSecretService, secretServiceInstalled } from './keyring.mjs';

const VARIABLES = ['LOANSPQ_API_USER_ID', 'LOANSPQ_API_PASSWORD', 'LOANSPQ_BASE_URL',
  'CUANSWERS_APP_KEY', 'CUANSWERS_CREDIT_UNION_ID'];

// Runs `body` with exactly `vars` of the variables above set.
async function withVariables(vars, body) {
  const saved = Object.fromEntries(VARIABLES.map((k) => [k, process.env[k]]));
  for (const k of VARIABLES) delete process.env[k];
  Object.assign(process.env, vars);
  try {
    return await body();
  } finally {
    for (const k of VARIABLES) {
      if (saved[k] === undefined) delete process.env[k];
      else process.env[k] = saved[k];
    }
  }
}

// A fake LoansPQ on 127.0.0.1 answering GetLoans with `answer`; records the bodies it got.
async function fakeLoansPq(t, answer) {
  const bodies = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      bodies.push({ path: req.url, body });
      res.writeHead(200, { 'Content-Type': 'text/xml' });
      res.end(answer);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => server.close());
  return { url: `http://127.0.0.1:${server.address().port}/`, bodies };
}

test('get_loan from its form reads the loan typed as text and leaves the loan detail card', async (t) => {
  const { raw, call, sessionId } = await openChatSession(t, 'norva-loan-tools-');
  const loanspq = await fakeLoansPq(t,
    '<OUTPUT><RESPONSE><LOAN_DATA loan_number="8008" loan_id="L-8008" loan_type="VL" status_code="OK">' +
    '<LOAN_STATUS loan_status="APP"/><VEHICLE year="2021" make="Honda" model="Civic"/><APPLICANTS>' +
    '<APPLICANT first_name="JANE" last_name="DOE" ssn="123-45-6789"/></APPLICANTS><TASKS>' +
    '<TASK category="STIPULATION" description="Pay stub"/></TASKS></LOAN_DATA></RESPONSE></OUTPUT>');
  const vars = { LOANSPQ_API_USER_ID: 'api', LOANSPQ_API_PASSWORD: 'secret', LOANSPQ_BASE_URL: loanspq.url };
  const answer = await withVariables(vars, async () => JSON.parse(await raw('chat.runTool', {
    sessionId, agentKey: 'general-assistant', toolName: 'get_loan', label: 'Loan detail',
    input: { loan_number: '8008' },
  })));
  assert.equal(answer,
    'Loan #8008 \u2014 JANE DOE, 2021 Honda Civic. 1 open stipulation. See the loan detail card.');
  assert.deepEqual(loanspq.bodies, [{ path: '/Services/GetLoans/GetLoans.aspx',
    body: '<INPUT version="2.1"><LOGIN api_user_id="api" api_password="secret"/><REQUEST>' +
      '<LOAN loan_number="8008" include_underwriting_info="Y"/></REQUEST></INPUT>' }]);
  const artifacts = await call('artifacts.list', { notebookId: sessionId });
  const cards = artifacts.filter((a) => a.type === 'loan-detail');
  assert.equal(cards.length, 1);
  const card = await call('artifacts.text', { notebookId: sessionId, artifactId: cards[0].id });
  assert.ok(card.startsWith('<!doctype html><html><head><meta charset="utf-8"><title>Loan #8008</title>'), card);
  assert.ok(card.includes('>***-**-6789<'), card);
  assert.ok(!card.includes('123-45'), card);
  assert.equal(artifacts.filter((a) => a.type === 'los-pin').length, 1);
});

test('the CU*Answers tools are offered only with both of their settings', async (t) => {
  const { call } = await openChatSession(t, 'norva-loan-tools-');
  const offered = async () => {
    const tools = await call('chat.toolsForAgent', { agentKey: 'general-assistant' });
    return ['cuanswers_search_members', 'cuanswers_get_member', 'cuanswers_get_member_details',
      'cuanswers_list_accounts', 'cuanswers_get_account_activity', 'cuanswers_get_loan_options']
      .map((name) => tools.includes(name));
  };
  const none = [false, false, false, false, false, false];
  const all = [true, true, true, true, true, true];
  assert.deepEqual(await withVariables({}, offered), none);
  assert.deepEqual(await withVariables({ CUANSWERS_APP_KEY: 'app' }, offered), none);
  assert.deepEqual(await withVariables({ CUANSWERS_CREDIT_UNION_ID: '024' }, offered), none);
  assert.deepEqual(await withVariables({ CUANSWERS_APP_KEY: 'app', CUANSWERS_CREDIT_UNION_ID: '024' }, offered), all);
  // lookup_customer needs dci_api_key in Connected Systems (the vault), which no variable stands in for.
  assert.equal((await withVariables({}, () => call('chat.toolsForAgent', { agentKey: 'general-assistant' })))
    .includes('lookup_customer'), false);
});

test('lookup_customer with its key in the vault, with the real Secret Service', (t) => {
  if (!secretServiceInstalled()) {
    t.skip('dbus-run-session or gnome-keyring-daemon is not installed');
    return;
  }
  const run = runWithSecretService(t, 'loan_tools_cases.mjs');
  assert.notEqual(run.status, 90, `gnome-keyring-daemon did not start:\n${run.stderr}`);
  assert.equal(run.status, 0, `${run.stdout}\n${run.stderr}`);
  assert.match(run.stdout, /# pass 1\b/);
});
