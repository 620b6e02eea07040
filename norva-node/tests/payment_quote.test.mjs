// calculate_payment through callJson on a real workspace, against a node https fake of CalcWorks
// on 127.0.0.1 whose test authority NORVA_EXTRA_CA_FILE names (made and named before the first
// request, since the process reads it once): the tool is offered once the CalcWorks key is a
// runtime-state value, its "payment" form runs through chat.runTool and stores the quote,
// chat.views draws the quote's card again, and in a lending guide's chat the form's rate is the
// member's.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:https';
import path from 'node:path';
import { openChatSession, workspaceSql } from './notebook_fixture.mjs';
import { useTestAuthority } from './test_authority.mjs';

const pkiDir = useTestAuthority('norva-calcworks-pki-', 'Norva CalcWorks test authority');

// A CalcWorks answering every term with payment 400 + term and APR rate + 0.25; `bodies` holds
// each request's body.
async function fakeCalcWorks(t) {
  const bodies = [];
  const server = createServer({ key: readFileSync(path.join(pkiDir, 'key.pem')),
    cert: readFileSync(path.join(pkiDir, 'cert.pem')) }, (req, res) => {
    let body = '';
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      bodies.push({ path: req.url, type: req.headers['content-type'], body });
      const term = Number(/<TERM> +(\d+) /.exec(body)[1]);
      const rate = Number(/<INTERESTRATE> +([\d.]+) /.exec(body)[1]);
      res.writeHead(200, { 'Content-Type': 'application/xml' });
      res.end(`<Reply><Details><![CDATA[<LOANTRNRS><PAYMENT>${400 + term}</PAYMENT><APR>${rate + 0.25}`
        + `</APR><FINANCECHARGE>${10 * term}</FINANCECHARGE><TOTALOFPMTS>${1000 * term}</TOTALOFPMTS>`
        + '</LOANTRNRS>]]></Details></Reply>');
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => server.close(resolve)));
  return { url: `https://127.0.0.1:${server.address().port}`, bodies };
}

function setState(configDir, key, value) {
  const { sql, quote } = workspaceSql(configDir);
  sql('state.norvadb', 'INSERT OR REPLACE INTO runtime_state (key, value, updated_at) '
    + `VALUES (${quote(key)}, ${quote(value)}, '2026-01-02T03:04:05.006Z');`);
}

test('calculate_payment is offered once its key is set, runs from its form and draws its card again', async (t) => {
  const { call, raw, configDir, sessionId } = await openChatSession(t, 'norva-payment-quote-');
  const offered = async () => (await call('chat.toolsForAgent', { agentKey: 'general-assistant' }))
    .includes('calculate_payment');
  assert.equal(await offered(), false);
  const calcworks = await fakeCalcWorks(t);
  setState(configDir, 'calcworks_api_key', 'cw-node');
  setState(configDir, 'calcworks_base_url', calcworks.url);
  assert.equal(await offered(), true);

  const answer = JSON.parse(await raw('chat.runTool', { sessionId, agentKey: 'general-assistant',
    toolName: 'calculate_payment', label: 'Payment', input: { amount: '25000', apr: '6.49' } }));
  assert.equal(answer, 'Monthly payment at 6.49% on $25,000 financed \u2014 $436.00\u2013$472.00/mo '
    + 'across 4 terms. See the breakdown card.');
  assert.deepEqual(calcworks.bodies.map((b) => [b.path, b.type, /<TERM> +(\d+) /.exec(b.body)[1]]), [
    ['/api/disclosure', 'application/xml', '36'], ['/api/disclosure', 'application/xml', '48'],
    ['/api/disclosure', 'application/xml', '60'], ['/api/disclosure', 'application/xml', '72']]);
  assert.ok(calcworks.bodies[0].body.includes('<ApiKey>cw-node</ApiKey>'));

  const quotes = (await call('artifacts.list', { notebookId: sessionId })).filter((a) => a.type === 'payment-quote');
  assert.equal(quotes.length, 1);
  const views = await call('chat.views', { sessionId });
  assert.equal(views.length, 1, JSON.stringify(views));
  assert.equal(views[0].artifactType, 'payment-quote');
  const card = views[0].widget;
  assert.equal(card.primitive, 'option-comparison');
  assert.equal(card.data.heading, 'Monthly payment on $25,000 financed');
  assert.deepEqual(card.data.options.map((o) => [o.label, o.value, o.unit, o.totalNote]), [
    ['36 months', '$436.00', '/mo', 'Lowest total cost'], ['48 months', '$448.00', '/mo', '$12,000 more in total'],
    ['60 months', '$460.00', '/mo', '$24,000 more in total'], ['72 months', '$472.00', '/mo', '$36,000 more in total']]);
  assert.equal(card.data.footnote, 'True APR 6.74% \u00b7 figures from the CalcWorks disclosure engine. '
    + 'Estimate for discussion \u2014 not an offer of credit. Base loan \u2014 credit insurance not included.');

  // In a lending guide's chat the same form's rate is the member's own.
  const guided = JSON.parse(await raw('chat.runTool', { sessionId, agentKey: 'lending-guide',
    toolName: 'calculate_payment', label: 'Payment', input: { amount: '25000', apr: '6.49' } }));
  assert.equal(guided, "Estimate at the member's rate, not a quote. Monthly payment at 6.49% on $25,000 "
    + 'financed \u2014 $436.00\u2013$472.00/mo across 4 terms. See the breakdown card.');
});
