// A save the chat's store refuses (a trigger in the conversation file) is said in the answer of
// every tool that records something, and the earlier record stays the newest.
import test from 'node:test';
import assert from 'node:assert/strict';
import { toolChat, sqlite } from './notebook_tools_fixture.mjs';

test('failed saves are reported, never answered as success', async (t) => {
  const chat = await toolChat(t);
  const group = await chat.folder('Loans', [await chat.notebook('L1')]);
  sqlite(chat.chatDb, "CREATE TRIGGER refuse_saves BEFORE INSERT ON artifacts WHEN NEW.type IN ('notebook-selection', 'source-group', 'svg', 'report', 'organize-pending') BEGIN SELECT RAISE(ABORT, 'saves refused'); END;");
  const cases = [
    ['profile:group-recipe-v2', 'find_notebooks', {}, '\nWARNING: the selection could not be recorded, so organizing or a batch run would act on the PREVIOUS selection. Resolve the session store problem and search again.'],
    ['profile:group-recipe-v2', 'select_notebook_group', { folderId: group }, '\nWARNING: the selection could not be recorded, so a group run would act on the PREVIOUS source group. Resolve the session store problem and select the group again.'],
    ['general-assistant', 'render_svg', { svg: '<svg/>' }, ' It could not be saved to the chat, so it is not attached; try again.'],
    ['general-assistant', 'render_pdf', { typst: '= A' }, ' It could not be saved to the chat, so it is not attached; render it again.'],
    ['norva-guide', 'create_cheat_sheet', {}, ' — try again.'],
  ];
  for (const [agent, tool, input, ending] of cases) {
    const answer = await chat.run(agent, tool, input);
    assert.ok(answer.endsWith(ending), `${tool}: ${answer}`);
  }
  assert.equal((await chat.artifacts('cheat-sheet-marker')).length, 0);
  assert.deepEqual(await chat.artifacts('svg'), []);
});
