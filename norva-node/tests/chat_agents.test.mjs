// The agent-list methods of the chat family through callJson: chat.toolsForAgent,
// chat.quickToolsForAgent and chat.capabilitiesForAgent on a real workspace and on a kit with
// every store left out. Agents see the chat tools built into this addon that their profile
// admits; none of these agents has quick tools (the image tools' chips and card are the image
// studio's), and the cards are those tools' showcases; the lists over other tools are shown by
// the chat service's own tests.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { addon, openBareKit } from './addon.mjs';

const methods = ['chat.toolsForAgent', 'chat.quickToolsForAgent', 'chat.capabilitiesForAgent'];

async function openWorkspace(t) {
  const dir = fs.mkdtempSync(path.join(tmpdir(), 'norva-chat-agents-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return new addon.NorvaNodeBridge().openNorvaKit({
    configDir: path.join(dir, 'config'), notebooksDir: path.join(dir, 'notebooks'),
  });
}

// The notebook tools and the credit-report analysis every agent without a toolset of its own sees
// first, then the context store
// tools.
const FLOOR = ['list_sheets', 'read_sheet', 'render_pdf', 'render_svg', 'analyze_credit_report'];
const CONTEXT_TOOLS = ['list_context_sources', 'query_context', 'read_context_blob', 'preview_context_import',
  'import_context_source', 'claim_context_role'];
const SOURCE_TOOLS = ['list_source_notebooks', 'select_source_notebook', 'list_documents', 'read_document'];
const OPEN_TOOLS = [...FLOOR, ...CONTEXT_TOOLS, ...SOURCE_TOOLS, 'list_source_notebook_artifacts',
  'read_source_notebook_artifact'];
const CONTEXT_CARDS = ['list_context_sources', 'query_context'];
const CARDS = ['list_documents', 'read_document'];
const OPEN_CARDS = ['list_sheets', 'render_pdf', 'analyze_credit_report', ...CONTEXT_CARDS, ...CARDS, 'read_source_notebook_artifact'];

test('each agent-list method answers the tools of catalog agents, old lane names and profiles', async (t) => {
  const kit = await openWorkspace(t);
  const list = async (method, agentKey) => JSON.parse(await kit.callJson(method, JSON.stringify({ agentKey })));
  const cases = [
    // [agentKey, tool names, capability card tools]
    ['general-assistant', OPEN_TOOLS, OPEN_CARDS],
    ['consumer-lending-poc', OPEN_TOOLS, OPEN_CARDS],
    // The old lane name is the group-recipe profile, which holds the library and import-zone tools.
    ['batch-lane', ['find_notebooks', 'organize_notebooks', 'list_notebook_groups', 'select_notebook_group',
      'list_recipes', 'run_recipe_on_group', 'preview_import', 'import_documents'], []],
    ['norva-guide', ['highlight_ui', 'file_support_ticket', 'create_cheat_sheet'], ['create_cheat_sheet']],
    ['profile:briefing-v2', [...FLOOR, ...CONTEXT_TOOLS, 'query_source_notebook'],
      ['list_sheets', 'render_pdf', 'analyze_credit_report', ...CONTEXT_CARDS]],
    ['profile:read-only-sql-v1', [...FLOOR, ...CONTEXT_TOOLS, 'query_source_notebook'],
      ['list_sheets', 'render_pdf', 'analyze_credit_report', ...CONTEXT_CARDS]],
    ['starlark-recipe-authoring', [...CONTEXT_TOOLS, ...SOURCE_TOOLS, 'list_recipes', 'list_document_types',
      'build_starlark_bundle', 'run_starlark_bundle', 'list_artifacts', 'read_artifact', 'edit_artifact',
      'publish_recipe', 'export_recipe', 'unpublish_recipe', 'delete_recipe'], [...CONTEXT_CARDS, ...CARDS]],
    ['notebook-agent', ['list_documents', 'read_document'], CARDS],
    ['ua-nobody', OPEN_TOOLS, OPEN_CARDS],
  ];
  for (const [agentKey, tools, cards] of cases) {
    assert.deepEqual(await list('chat.toolsForAgent', agentKey), tools, agentKey);
    assert.deepEqual(await list('chat.quickToolsForAgent', agentKey), [], agentKey);
    assert.deepEqual((await list('chat.capabilitiesForAgent', agentKey)).map((c) => c.tool), cards, agentKey);
  }
  const cards = await list('chat.capabilitiesForAgent', 'general-assistant');
  const card = (tool) => cards.find((c) => c.tool === tool);
  assert.deepEqual(card('list_context_sources'), {
    icon: 'database', tone: 'teal', label: 'See your imported context data',
    description: 'List every imported source \u2014 loan tapes, core extracts, rate files \u2014 with its columns, freshness, and row count.',
    example: 'What context data do I have imported, and how fresh is it?',
    tool: 'list_context_sources', tier: 'floor', featured: false,
  });
  assert.deepEqual(card('query_context'), {
    icon: 'table', tone: 'slate', label: 'Query your context data',
    description: 'Answer questions with read-only SQL over imported sources \u2014 look up a loan, reconcile two extracts, spot gaps.',
    example: 'How many rows are in my loan tape, and what are its key columns?',
    tool: 'query_context', tier: 'floor', featured: false,
  });
  assert.deepEqual(card('list_documents'), {
    icon: 'folders', tone: 'slate', label: 'See the documents in a notebook',
    description: 'See every document in the pinned notebook.', example: 'What documents are in this notebook?',
    tool: 'list_documents', tier: 'floor', featured: false,
  });
});

test('the agent-list methods read agentKey by the record rules', async (t) => {
  const kit = await openWorkspace(t);
  for (const method of methods) {
    await assert.rejects(kit.callJson(method, '{}'), { message: 'missing field `agentKey` at line 1 column 2' });
    await assert.rejects(kit.callJson(method, '{"agentKey":"a","agentKey":"b"}'),
      { message: /^duplicate field `agentKey` at line 1 column / });
    // Other members are ignored.
    assert.equal(await kit.callJson(method, '{"agentKey":"norva-guide","sessionId":"s"}'),
      await kit.callJson(method, '{"agentKey":"norva-guide"}'));
  }
});

test('without a catalog, notebook index or runtime state the agent still resolves', async () => {
  const { kit, close } = await openBareKit();
  try {
    const list = async (method) => JSON.parse(await kit.callJson(method, '{"agentKey":"general-assistant"}'));
    assert.deepEqual(await list('chat.toolsForAgent'), OPEN_TOOLS);
    assert.deepEqual(await list('chat.quickToolsForAgent'), []);
    assert.deepEqual((await list('chat.capabilitiesForAgent')).map((c) => c.tool), OPEN_CARDS);
  } finally {
    close();
  }
});

test('the two lending guides list the rate look-up and application tools and no other agent does', async (t) => {
  const kit = await openWorkspace(t);
  const tools = async (agentKey) =>
    JSON.parse(await kit.callJson('chat.toolsForAgent', JSON.stringify({ agentKey })));
  // Their calculate_payment checks rates against the posted sheet and needs no key to be listed.
  assert.deepEqual(await tools('lending-guide'), ['render_pdf', 'calculate_payment', 'get_application',
    'update_application', 'lookup_rates', 'submission_status', 'show_on_screen']);
  // The member guide also opens accounts.
  assert.deepEqual(await tools('member-guide'), [
    'render_pdf', 'calculate_payment', 'get_application', 'update_application', 'lookup_rates', 'submission_status',
    'show_on_screen', 'get_opening', 'select_products', 'update_opening', 'set_consent',
  ]);
  for (const agentKey of ['general-assistant', 'consumer-lending-poc', 'norva-guide', 'notebook-agent']) {
    assert.ok(!(await tools(agentKey)).includes('lookup_rates'), agentKey);
  }
});
