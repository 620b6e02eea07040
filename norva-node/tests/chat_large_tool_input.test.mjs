// A model that repeats a large tool call every round, against a fake Anthropic provider on
// 127.0.0.1: each round's request carries every earlier call again (as the provider's format
// asks), but the turn holds each input about once, so its process's peak memory grows with the
// inputs, not with a copy of them a round and a step.
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { addonPath } from './addon.mjs';
import { streamingProvider } from './model_provider.mjs';
import { openChatSession, useFakeAnthropic, workspaceSql } from './notebook_fixture.mjs';

const ROUNDS = 4;
const INPUT = 20_000_000;

test('a 20 MB tool call repeated every round keeps the turn within a small multiple of its inputs', async (t) => {
  const provider = await streamingProvider(t);
  const { dir, configDir, sessionId } = await openChatSession(t, 'norva-large-input-');
  useFakeAnthropic(workspaceSql(configDir).sql, provider.base);
  const note = 'x'.repeat(INPUT);
  for (let round = 0; round < ROUNDS; round++) provider.useTool('highlight_ui', { anchor: 'chat', note });
  provider.reply(['Done.']);

  // The turn runs in a process of its own, whose peak resident size is then its own.
  const dirs = { configDir, notebooksDir: `${dir}/notebooks` };
  const body = `
    import { createRequire } from 'node:module';
    const addon = createRequire(import.meta.url)(${JSON.stringify(addonPath)});
    const kit = await new addon.NorvaNodeBridge().openNorvaKit(${JSON.stringify(dirs)});
    const before = process.resourceUsage().maxRSS;
    const result = JSON.parse(await kit.callJson('chat.send', JSON.stringify({
      sessionId: ${JSON.stringify(sessionId)}, agentKey: 'norva-guide', content: 'Show it' })));
    console.log(JSON.stringify({ grown: process.resourceUsage().maxRSS - before, reply: result.reply }));`;
  const child = spawn(process.execPath, ['--input-type=module', '-e', body], { stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  let errors = '';
  child.stdout.on('data', (c) => { output += c; });
  child.stderr.on('data', (c) => { errors += c; });
  const code = await new Promise((resolve) => child.on('exit', resolve));
  assert.equal(code, 0, errors);
  const { grown, reply } = JSON.parse(output);
  assert.equal(reply, 'Done.');
  assert.equal(provider.requests.length, ROUNDS + 1);
  // The last request carried the four inputs (80 MB). A copy of each input a round and a step
  // came to over a hundred times one input; the turn now peaks near sixteen.
  const grownBytes = grown * 1024;
  assert.ok(grownBytes < 30 * INPUT, `the turn's peak grew by ${Math.round(grownBytes / 1e6)} MB`);
});
