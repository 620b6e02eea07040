// The commercial loan-modification tools through callJson on a real workspace, the model a
// scripted fake Anthropic provider on 127.0.0.1: the four tools are offered to the
// "commercial-loan-modification" agent only; a chat.run turn previews a request, a typed
// chat.send files it, and chat.views draws the filed request's card.
import test from 'node:test';
import assert from 'node:assert/strict';
import { streamingProvider } from './model_provider.mjs';
import { openChatSession, useFakeAnthropic, workspaceSql } from './notebook_fixture.mjs';

const AGENT = 'commercial-loan-modification';
const TOOLS = ['loan_mod_lookup', 'loan_mod_form', 'loan_mod_submit', 'loan_mod_godocs'];

// The tool result the model was sent last, as its text blocks joined.
function lastToolResult(request) {
  const content = request.messages.at(-1).content;
  const result = content.find((block) => block.type === 'tool_result');
  if (typeof result.content === 'string') return result.content;
  return result.content.map((block) => block.text ?? '').join('\n');
}

test('the loan-modification tools are offered to their agent only', async (t) => {
  const { call } = await openChatSession(t, 'norva-loan-mod-');
  const offered = async (agentKey) => (await call('chat.toolsForAgent', { agentKey }))
    .filter((name) => name.startsWith('loan_mod_'));
  assert.deepEqual(await offered(AGENT), TOOLS);
  assert.deepEqual(await offered('general-assistant'), []);
});

test('a chat.run turn previews a rate change, a typed chat.send files it, and chat.views draws it', async (t) => {
  const provider = await streamingProvider(t);
  const { kit, call, configDir, sessionId } = await openChatSession(t, 'norva-loan-mod-');
  const { sql } = workspaceSql(configDir);
  useFakeAnthropic(sql, provider.base);
  // The agent runs on the general assistant's persona.
  sql('catalog.norvadb', 'INSERT INTO agents (agent_id, agent_key, label, system_prompt, updated_at) '
    + "VALUES ('g', 'general-assistant', 'General', 'You help with loans.', 't');");

  provider.useTool('loan_mod_submit', { loan: 100245, kind: 'rate', fields: {
    rate_type: 'fixed', proposed_rate: '6.25', payment_recalculates: true, effective_date: '2026-11-01',
    financial_difficulty: false, reason: 'Rate relief for the relationship.' } });
  provider.reply(['Here is the preview.']);
  const run = JSON.parse(await kit.callStreamJson('chat.run',
    JSON.stringify({ sessionId, agentKey: AGENT, content: 'Lower the rate on 100245 to 6.25.' }), () => {}));
  assert.equal(run.reply, 'Here is the preview.');
  const preview = lastToolResult(provider.requests.at(-1));
  assert.ok(preview.startsWith('PREVIEW of a Change in rate for Harbor Street LLC (loan 100245). Nothing was filed.'), preview);
  assert.ok(preview.includes('\nNew rate: 6.25% fixed\nwas 6.75% fixed\n'), preview);

  provider.useTool('loan_mod_submit', { confirm: true });
  provider.reply(['Filed.']);
  const sent = await call('chat.send', { sessionId, agentKey: AGENT, content: 'Yes, file it.' });
  assert.equal(sent.reply, 'Filed.');
  const filed = lastToolResult(provider.requests.at(-1));
  const id = /^FILED request (MOD-100245-[0-9A-F]{6,}) /.exec(filed)?.[1];
  assert.ok(id, filed);
  assert.ok(filed.includes('Filed as a sample: nothing was sent to a core or a loan origination system, and no credit decision was made.'), filed);

  const views = await call('chat.views', { sessionId });
  assert.equal(views.length, 1, JSON.stringify(views));
  assert.equal(views[0].artifactType, 'loan-mod-request');
  const card = views[0].widget;
  assert.equal(card.primitive, 'record-card');
  assert.equal(card.data.title, `Request ${id}`);
  assert.equal(card.data.subtitle, 'Harbor Street LLC · Loan 100245');
  assert.deepEqual(card.data.figure, { label: 'New rate', value: '6.25% fixed', note: 'was 6.75% fixed' });
  assert.equal(card.data.footnote, 'Sample only. No core or loan origination system was updated, and no credit decision was made.');
});
