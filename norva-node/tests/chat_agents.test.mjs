// The agent-list methods of the chat family through callJson: chat.toolsForAgent,
// chat.quickToolsForAgent and chat.capabilitiesForAgent on a real workspace and on a kit with
// every store left out. No chat tool is built into this addon yet, so every agent's lists are
// empty; the lists over tools are shown by the chat service's own tests.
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

test('each agent-list method answers an array for catalog agents, old lane names and profiles', async (t) => {
  const kit = await openWorkspace(t);
  for (const method of methods) {
    for (const agentKey of ['general-assistant', 'consumer-lending-poc', 'norva-guide',
      'profile:briefing-v2', 'ua-nobody']) {
      assert.equal(await kit.callJson(method, JSON.stringify({ agentKey })), '[]', `${method} ${agentKey}`);
    }
    assert.ok(Array.isArray(JSON.parse(await kit.callJson(method, '{"agentKey":"batch-lane"}'))), method);
  }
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
    assert.equal(await kit.callJson(method, '{"agentKey":"general-assistant","sessionId":"s"}'), '[]');
  }
});

test('without a catalog, notebook index or runtime state the agent still resolves', async () => {
  const { kit, close } = await openBareKit();
  try {
    for (const method of methods) {
      assert.equal(await kit.callJson(method, JSON.stringify({ agentKey: 'general-assistant' })), '[]');
    }
  } finally {
    close();
  }
});
