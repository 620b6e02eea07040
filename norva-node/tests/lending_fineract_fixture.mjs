// A lending-guide chat session whose loan system is a node http fake of Fineract on 127.0.0.1:
// its address and sign-in in the environment variables, "mutate-fineract" and "mutate-sync1"
// granted in recipeGrants, the interaction log on.
import http from 'node:http';
import { openChatSession, withEnv, workspaceSql } from './notebook_fixture.mjs';

export const API = '/fineract-provider/api/v1';

// A fake Fineract: loan products, offices and two codes; clients and loans it makes are kept by
// external id. `dropLoan` makes the next loan and closes the connection before answering.
async function fakeFineract(t) {
  const seen = [];
  const state = { clients: [], loans: [], dropLoan: false };
  const products = [
    { id: 4, name: 'Car Loan 36', repaymentFrequencyType: { id: 2 }, repaymentEvery: 1, interestRatePerPeriod: 6.5,
      amortizationType: { id: 1 }, interestType: { id: 0 }, interestCalculationPeriodType: { id: 1 } },
    { id: 5, name: 'RV Fund', repaymentFrequencyType: { id: 2 }, repaymentEvery: 1 },
    { id: 6, name: 'Boat Biweekly', repaymentFrequencyType: { id: 1 }, repaymentEvery: 2 },
    { id: 7, name: 'Old Personal', status: 'loanProduct.inActive', repaymentFrequencyType: { id: 2 }, repaymentEvery: 1 },
  ];
  const json = (res, status, value) => {
    res.writeHead(status, { 'Content-Type': 'application/json' });
    res.end(JSON.stringify(value));
  };
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks).toString('utf8');
      seen.push({ method: req.method, url: req.url, body });
      const url = new URL(req.url, 'http://fake');
      const route = `${req.method} ${url.pathname.slice(API.length)}`;
      const external = url.searchParams.get('externalId');
      if (route === 'GET /loanproducts') return json(res, 200, products);
      if (route.startsWith('GET /loanproducts/')) {
        return json(res, 200, products.find((p) => `GET /loanproducts/${p.id}` === route) ?? {});
      }
      if (route === 'GET /offices') return json(res, 200, [{ id: 1, name: 'Head Office' }, { id: 2, name: 'North' }]);
      if (route === 'GET /codes') return json(res, 200, [{ id: 11, name: 'LoanPurpose' }, { id: 12, name: 'Customer Identifier' }]);
      if (route === 'GET /codes/11/codevalues') return json(res, 200, [{ id: 21, name: 'Purchase' }, { id: 22, name: 'Refinance' }]);
      if (route === 'GET /codes/12/codevalues') return json(res, 200, [{ id: 31, name: 'SSN' }]);
      if (route === 'GET /clients') return json(res, 200, state.clients.filter((c) => c.externalId === external));
      if (route === 'POST /clients') {
        const id = 55 + state.clients.length;
        state.clients.push({ id, externalId: JSON.parse(body).externalId });
        return json(res, 200, { clientId: id, resourceId: id });
      }
      if (route.startsWith('PUT /clients/')) return json(res, 200, { changes: {} });
      if (route.endsWith('/identifiers')) return json(res, 200, { resourceId: 1 });
      if (route === 'POST /loans') {
        const id = 901 + state.loans.length;
        state.loans.push({ id, externalId: JSON.parse(body).externalId });
        if (state.dropLoan) return req.socket.destroy();
        return json(res, 200, { loanId: id, clientId: 55, officeId: 1 });
      }
      if (route === 'GET /loans') return json(res, 200, { pageItems: state.loans.filter((l) => l.externalId === external) });
      json(res, 404, { defaultUserMessage: `no route ${route}` });
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => server.close(resolve)));
  return { seen, state, url: `http://127.0.0.1:${server.address().port}${API}` };
}

export async function fineractWorkspace(t) {
  const fake = await fakeFineract(t);
  withEnv(t, { FINERACT_BASE_URL: fake.url, FINERACT_USERNAME: 'mifos', FINERACT_PASSWORD: 'password' });
  const w = await openChatSession(t, 'norva-fineract-');
  const { sql } = workspaceSql(w.configDir);
  sql('state.norvadb', "INSERT OR REPLACE INTO runtime_state (key, value, updated_at) VALUES ('interactionLog', 'on', " +
    "'2026-01-02T03:04:05.006Z'), ('recipeGrants', '[\"mutate-fineract\",\"mutate-sync1\"]', '2026-01-02T03:04:05.006Z');");
  const session = { sessionId: w.sessionId, agentKey: 'lending-guide' };
  const lending = (method, params = {}) => w.call(`lending.${method}`, { ...session, ...params });
  const update = (update, extra = {}) => lending('updateApplication', { update, ...extra });
  const notebook = (statement) => {
    const { sql: chat } = workspaceSql(`${w.configDir}/chats`);
    return chat(`${w.sessionId}.norvanb`, statement);
  };
  return { ...w, fake, session, lending, update, notebook };
}

