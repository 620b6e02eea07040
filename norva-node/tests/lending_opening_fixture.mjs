// A member-guide chat session for the account-opening tests, and a complete loan application: the institution's configuration
// installed from a catalog replica (replica.mjs) with the workstation enrolled in it, the
// interaction log on, and the member guide's tools run through chat.runTool.
import { openChatSession, workspaceSql } from './notebook_fixture.mjs';
import { kReplicaTables, makeReplica } from './replica.mjs';

const T = '2026-01-02T03:04:05.006Z';

// A member-guide session; `consumer` (consumer-qc's configuration) and `deposit` (member-service's
// depositProducts) are installed for the enrolled institution when given.
export async function openingWorkspace(t, { consumer, deposit, options } = {}) {
  const w = await openChatSession(t, 'norva-opening-', options);
  const { sql } = workspaceSql(w.configDir);
  sql('state.norvadb', "INSERT OR REPLACE INTO runtime_state (key, value, updated_at) VALUES ('interactionLog', 'on', "
    + `'${T}'), ('institutionId', 'cu1', '${T}');`);
  const configs = [];
  if (consumer) configs.push(['p1', JSON.stringify(consumer)]);
  if (deposit !== undefined) configs.push(['p2', JSON.stringify({ depositProducts: deposit })]);
  const rows = `INSERT INTO products VALUES ('p1', 'consumer-qc', 'Consumer lending', '[]', '[]', 1, '${T}'),
    ('p2', 'member-service', 'Member service', '[]', '[]', 1, '${T}');
    ${configs.map(([id, config]) => `INSERT INTO institution_product_configs VALUES ('cu1', '${id}', 'First CU', `
      + `'${config.replaceAll("'", "''")}', '1.0.0', 'h', 1, '${T}');`).join('\n')}`;
  const replica = makeReplica(w.dir, 'replica.db', kReplicaTables + rows);
  await w.call('catalog.replaceFromReplica', { replicaPath: replica });
  const member = { sessionId: w.sessionId, agentKey: 'member-guide' };
  const lending = (method, params = {}) => w.call(`lending.${method}`, { ...member, ...params });
  const tool = async (toolName, input) =>
    w.call('chat.runTool', { ...member, toolName, input, label: toolName });
  return { ...w, member, lending, tool };
}

export const DEMO = { demoTenant: { version: 1, demo: true } };

// Fills a checking opening up to its consents: membership, four fields, and the e-mail from a
// loan-application value. Answers the revision.
export async function fillOpening(w) {
  await w.call('lending.updateApplication', { ...w.member, update: { expectedRevision: 0,
    fields: { intent: 'apply', email: 'pat@example.com' } } });
  await w.tool('select_products', { expectedRevision: 0, add: ['checking'], membership: 'existing' });
  await w.tool('update_opening', { expectedRevision: 1, fields: { legalName: 'Pat Lee', dateOfBirth: '1980-04-02',
    address: '1 Main St', phone: '5551234567' } });
  return 2;
}

export async function consentAll(w, revision) {
  await w.tool('set_consent', { expectedRevision: revision, consent: 'esign', decision: 'accepted' });
  await w.tool('set_consent', { expectedRevision: revision + 1, consent: 'accountAgreement', decision: 'accepted' });
  return revision + 2;
}

// The values a complete application is given, by key; any other required field gets a text.
const SAMPLE = {
  amount: '25000', termMonths: '36', legalName: 'Pat Lee', dateOfBirth: '1980-04-02', address: '1 Main St',
  phone: '555-123-4567', maritalStatus: 'married', employmentStatus: 'full-time', employer: 'Acme',
  annualIncome: '60000', collateral: 'auto', vehicle: '2020 Civic', email: 'pat@example.com',
};

// Fills every field the application asks for through `w.update` (lending.updateApplication);
// answers the revision.
export async function completeApplication(w) {
  let revision = (await w.update({ expectedRevision: 0, fields: { intent: 'apply' } })).revision;
  for (let pass = 0; pass < 4; pass += 1) {
    const { missingFields } = await w.lending('getApplication');
    if (missingFields.length === 0) break;
    const fields = Object.fromEntries(missingFields.map((key) => [key, SAMPLE[key] ?? 'Sample']));
    revision = (await w.update({ expectedRevision: revision, fields })).revision;
  }
  return revision;
}

// The log as text with its timestamps (down to nanoseconds) and the given strings taken out, so a
// check that the member's digits never appear cannot be fooled by a clock or a generated reference.
export function withoutStamps(value, ...also) {
  let text = JSON.stringify(value).replace(/\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d+)?(Z|[+-]\d\d:\d\d)/g, 'TIME');
  for (const s of also) if (s) text = text.split(s).join('REF');
  return text;
}
