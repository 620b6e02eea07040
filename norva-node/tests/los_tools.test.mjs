// The loan-origination application tools through callJson on a real workspace: pin_applications
// is offered once either credential set (LoansPQ or Sync1) is complete, and a direct run saves
// the chat's pinned set.
import test from 'node:test';
import assert from 'node:assert/strict';
import { openChatSession } from './notebook_fixture.mjs';

const LOANSPQ = { LOANSPQ_API_USER_ID: 'user', LOANSPQ_API_PASSWORD: 'secret' };
const SYNC1 = { SYNC1_USERNAME: 'user', SYNC1_PASSWORD: 'secret', SYNC1_BASE_URL: 'https://127.0.0.1:9' };
const ALL = [...Object.keys(LOANSPQ), ...Object.keys(SYNC1)];

// Runs `body` with exactly `vars` of the credential variables set.
async function withVariables(vars, body) {
  const saved = Object.fromEntries(ALL.map((k) => [k, process.env[k]]));
  for (const k of ALL) delete process.env[k];
  Object.assign(process.env, vars);
  try {
    return await body();
  } finally {
    for (const k of ALL) {
      if (saved[k] === undefined) delete process.env[k];
      else process.env[k] = saved[k];
    }
  }
}

test('pin_applications is offered with either credential set and saves the pinned set', async (t) => {
  const { raw, call, sessionId } = await openChatSession(t, 'norva-los-tools-');
  const offered = async () => (await call('chat.toolsForAgent', { agentKey: 'general-assistant' }))
    .includes('pin_applications');
  assert.equal(await withVariables({}, offered), false);
  assert.equal(await withVariables(LOANSPQ, offered), true);
  assert.equal(await withVariables(SYNC1, offered), true);
  assert.equal(await withVariables({ ...SYNC1, SYNC1_BASE_URL: ' ' }, offered), false);

  const input = {
    applications: [{ provider: 'sync1', id: '1042', name: 'Ada\tLovelace' }, { provider: 'meridianlink', id: 'L-7' }],
    label: 'Lovelace file',
  };
  const answer = await withVariables(SYNC1, async () => JSON.parse(await raw('chat.runTool',
    { sessionId, agentKey: 'general-assistant', toolName: 'pin_applications', input })));
  assert.match(answer, /^Pinned Lovelace file \u2014 2 applications in this chat's pinned set\. /);
  const pins = (await call('artifacts.list', { notebookId: sessionId })).filter((a) => a.type === 'los-pin');
  assert.equal(pins.length, 1);
  const content = await call('artifacts.text', { notebookId: sessionId, artifactId: pins[0].id });
  assert.match(content, /^\{"version":1,"pinnedAt":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ","label":"Lovelace file",/);
  assert.ok(content.endsWith('"source":{"kind":"manual"},"applications":[{"provider":"sync1","id":"1042",' +
    '"name":"Ada Lovelace"},{"provider":"meridianlink","id":"L-7"}]}'), content);
});
