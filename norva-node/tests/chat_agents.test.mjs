// The agent-list methods of the chat family through callJson: chat.toolsForAgent,
// chat.quickToolsForAgent and chat.capabilitiesForAgent on a real workspace and on a kit with
// every store left out. The document, notebook and import-zone tools are the chat tools built
// into this addon so far: agents see those their profile admits, none of them has quick tools,
// and the cards are those tools' showcases; the lists over other tools are shown by the chat
// service's own tests.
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

// The notebook tools every agent without a toolset of its own sees first.
const FLOOR = ['list_sheets', 'read_sheet', 'render_pdf', 'render_svg'];
const SOURCE_TOOLS = ['list_source_notebooks', 'select_source_notebook', 'list_documents', 'read_document'];
const OPEN_TOOLS = [...FLOOR, ...SOURCE_TOOLS, 'list_source_notebook_artifacts', 'read_source_notebook_artifact'];
const CARDS = ['list_documents', 'read_document'];
const OPEN_CARDS = ['list_sheets', 'render_pdf', ...CARDS, 'read_source_notebook_artifact'];

test('each agent-list method answers the tools of catalog agents, old lane names and profiles', async (t) => {
  const kit = await openWorkspace(t);
  const list = async (method, agentKey) => JSON.parse(await kit.callJson(method, JSON.stringify({ agentKey })));
  const cases = [
    // [agentKey, tool names, capability card tools]
    ['general-assistant', OPEN_TOOLS, OPEN_CARDS],
    ['consumer-lending-poc', OPEN_TOOLS, OPEN_CARDS],
    // The old lane name is the group-recipe profile, which holds the library and import-zone tools.
    ['batch-lane', ['find_notebooks', 'organize_notebooks', 'list_notebook_groups', 'select_notebook_group',
      'preview_import', 'import_documents'], []],
    ['norva-guide', ['create_cheat_sheet'], ['create_cheat_sheet']],
    ['profile:briefing-v2', [...FLOOR, 'query_source_notebook'], ['list_sheets', 'render_pdf']],
    ['profile:read-only-sql-v1', [...FLOOR, 'query_source_notebook'], ['list_sheets', 'render_pdf']],
    ['starlark-recipe-authoring', [...SOURCE_TOOLS, 'list_document_types', 'list_artifacts', 'read_artifact', 'edit_artifact'], CARDS],
    ['notebook-agent', ['list_documents', 'read_document'], CARDS],
    ['ua-nobody', OPEN_TOOLS, OPEN_CARDS],
  ];
  for (const [agentKey, tools, cards] of cases) {
    assert.deepEqual(await list('chat.toolsForAgent', agentKey), tools, agentKey);
    assert.deepEqual(await list('chat.quickToolsForAgent', agentKey), [], agentKey);
    assert.deepEqual((await list('chat.capabilitiesForAgent', agentKey)).map((c) => c.tool), cards, agentKey);
  }
  assert.deepEqual((await list('chat.capabilitiesForAgent', 'general-assistant')).find((c) => c.tool === 'list_documents'), {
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
