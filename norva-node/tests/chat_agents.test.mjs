// The agent-list methods of the chat family through callJson: chat.toolsForAgent,
// chat.quickToolsForAgent and chat.capabilitiesForAgent on a real workspace and on a kit with
// every store left out, over the tools built into this addon (the notebook tools' floor tools for
// every agent, the library tools for the group-recipe profile, the cheat sheet for the guide);
// the lists over other tools are shown by the chat service's own tests.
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

const FLOOR = ['list_sheets', 'read_sheet', 'render_pdf', 'render_svg'];

test('each agent-list method answers an array for catalog agents, old lane names and profiles', async (t) => {
  const kit = await openWorkspace(t);
  const ask = async (method, agentKey) => JSON.parse(await kit.callJson(method, JSON.stringify({ agentKey })));
  const cases = [
    // [agentKey, its tools, the tools its capabilities show]
    ['general-assistant', FLOOR, ['list_sheets', 'render_pdf']],
    ['consumer-lending-poc', FLOOR, ['list_sheets', 'render_pdf']],
    ['norva-guide', ['create_cheat_sheet'], ['create_cheat_sheet']],
    ['profile:briefing-v2', FLOOR, ['list_sheets', 'render_pdf']],
    ['ua-nobody', FLOOR, ['list_sheets', 'render_pdf']],
  ];
  for (const [agentKey, tools, shown] of cases) {
    assert.deepEqual(await ask('chat.toolsForAgent', agentKey), tools, agentKey);
    assert.deepEqual(await ask('chat.quickToolsForAgent', agentKey), [], agentKey);
    assert.deepEqual((await ask('chat.capabilitiesForAgent', agentKey)).map((c) => c.tool), shown, agentKey);
  }
  for (const method of methods) assert.ok(Array.isArray(await ask(method, 'batch-lane')), method);
  // The old lane name is the group-recipe profile, which holds the import-zone tools.
  const tools = JSON.parse(await kit.callJson('chat.toolsForAgent', '{"agentKey":"batch-lane"}'));
  assert.ok(['preview_import', 'import_documents'].every((name) => tools.includes(name)), JSON.stringify(tools));
});

test('the agent-list methods read agentKey by the record rules', async (t) => {
  const kit = await openWorkspace(t);
  for (const method of methods) {
    await assert.rejects(kit.callJson(method, '{}'), { message: 'missing field `agentKey` at line 1 column 2' });
    await assert.rejects(kit.callJson(method, '{"agentKey":"a","agentKey":"b"}'),
      { message: /^duplicate field `agentKey` at line 1 column / });
    // Other members are ignored.
    assert.equal(await kit.callJson(method, '{"agentKey":"general-assistant","sessionId":"s"}'),
      await kit.callJson(method, '{"agentKey":"general-assistant"}'));
  }
});

test('without a catalog, notebook index or runtime state the agent still resolves', async () => {
  const { kit, close } = await openBareKit();
  try {
    assert.deepEqual(JSON.parse(await kit.callJson('chat.toolsForAgent', '{"agentKey":"general-assistant"}')), FLOOR);
    assert.equal(await kit.callJson('chat.quickToolsForAgent', '{"agentKey":"general-assistant"}'), '[]');
  } finally {
    close();
  }
});
