// The outbound clients through callJson on a real workspace, each against the one recording peer
// of outbound_fixture.mjs: behind an HTTPS proxy (a CONNECT proxy that inspects TLS, as corporate
// networks run) every client reads the status its peer really answered, exactly as it does
// without one.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { addon } from './addon.mjs';
import { useTestAuthority } from './test_authority.mjs';
import { outcome, startPeer, startTlsProxy } from './outbound_fixture.mjs';

// The authority is named before the first outside request: the process reads it once.
const pkiDir = useTestAuthority('norva-outbound-pki-', 'Norva outbound test authority');
const NAMES = ['loanspq.test', 'graph.test', 'salesforce.test', 'blob.test'];

let dir;
let kit;
before(async () => {
  dir = mkdtempSync(path.join(tmpdir(), 'norva-outbound-'));
  kit = await new addon.NorvaNodeBridge().openNorvaKit({
    configDir: path.join(dir, 'config'), notebooksDir: path.join(dir, 'notebooks'),
    keychainService: `norva-test-${process.pid}-none` });
  // A notebook for the archive job to upload.
  await kit.callJson('notebooks.create', JSON.stringify({ name: 'Loan 1042' }));
});
after(() => rmSync(dir, { recursive: true, force: true }));
const raw = (method, params) => kit.callJson(method, JSON.stringify(params));

const LOAN_ROWS = '<OUTPUT><LOANS><LOAN loan_id="L-1" loan_num="20417" borrower_fname="JANE" ' +
  'borrower_lname="SMITH"/></LOANS></OUTPUT>';

// The outbound clients that callJson reaches with an address the test chooses: for each, the
// proxy name of its peer, the call made against a base address, and the body its peer answers
// (the same for every status, so that a status read wrongly shows in the outcome).
const CLIENTS = [
  {
    name: 'connector (LoansPQ search_loans)', host: 'loanspq.test', body: LOAN_ROWS,
    call: (base) => {
      Object.assign(process.env, { LOANSPQ_API_USER_ID: 'api', LOANSPQ_API_PASSWORD: 'lpq-password-0417',
        LOANSPQ_BASE_URL: base });
      return raw('connectedSystems.call',
        { provider: 'meridianlink', operation: 'search_loans', params: { borrower_last_name: 'SMITH' } });
    },
  },
  {
    name: 'Microsoft Graph (graph.listMessages)', host: 'graph.test',
    body: JSON.stringify({ value: [{ id: 'm1', subject: 'Loan 1042' }], error: { message: 'Token expired.' } }),
    call: (base) => {
      process.env.NORVA_GRAPH_URL = `${base}/graph/v1.0/`;
      return raw('graph.listMessages', { accessToken: 'graph-access-token-0417', limit: 5 });
    },
  },
  {
    name: 'Salesforce (salesforce.listDocuments)', host: 'salesforce.test',
    body: JSON.stringify({ records: [{ Id: '068A', Title: 'Deed' }] }),
    call: (base) => raw('salesforce.listDocuments', { accessToken: 'sf-access-token-0417', instanceUrl: base }),
  },
  {
    name: 'notebook archive (jobs.runNow)', host: 'blob.test', body: '',
    call: async (base) => {
      const job = JSON.parse(await raw('jobs.create', { name: 'Archive', kind: 'archive-notebooks', intervalMinutes: 60,
        config: { accountUrl: `${base}/devstore`, container: 'notebooks', quietMinutes: 0 } }));
      const run = JSON.parse(await raw('jobs.runNow', { id: job.id, storageAccessToken: 'storage-token-0417',
        storageExpiresAt: Date.now() + 3600 * 1000 }));
      return `${run.status}: ${run.detail}`;
    },
  },
];

test('behind an HTTPS proxy every client reads the status its peer answered, as it does directly', async (t) => {
  const peer = await startPeer(t);
  const proxy = await startTlsProxy(t, pkiDir, NAMES);
  process.env.HTTPS_PROXY = proxy.url;
  t.after(() => { delete process.env.HTTPS_PROXY; });
  const direct = [];
  const proxied = [];
  for (const client of CLIENTS) {
    for (const status of [200, 401, 404, 500, 302]) {
      peer.answer = () => ({ status, body: client.body, headers: status === 302 ? { location: '/moved' } : {} });
      direct.push(`${client.name} ${status}: ${await outcome(client.call(peer.base), peer.base)}`);
      const connects = proxy.connects.length;
      proxied.push(`${client.name} ${status}: ${await outcome(client.call(peer.via(client.host)), peer.via(client.host))}`);
      assert.equal(proxy.connects.length, connects + 1, `${client.name} ${status} went through the proxy`);
    }
  }
  assert.deepEqual(proxied, direct);
});
