// organize_notebooks by creation month on a workstation one hour east of UTC: notebooks made at
// 2024-03-31 23:30 UTC and 2024-04-01 00:30 UTC both land in April locally, and a notebook
// whose time cannot be read goes to "Undated", listed last.
process.env.TZ = 'Etc/GMT-1';
import test from 'node:test';
import assert from 'node:assert/strict';
import { toolChat } from './notebook_tools_fixture.mjs';

test('organize_notebooks groups by the local creation month', async (t) => {
  const chat = await toolChat(t);
  await chat.notebook('Late March', { createdAt: '2024-03-31T23:30:00Z' });
  await chat.notebook('Early April', { createdAt: '2024-04-01T00:30:00Z' });
  await chat.notebook('August', { createdAt: '2024-08-02T12:00:00Z' });
  await chat.notebook('Odd', { createdAt: 'sometime' });
  await chat.run('profile:group-recipe-v2', 'find_notebooks', {});
  const preview = await chat.run('profile:group-recipe-v2', 'organize_notebooks', { groupBy: 'createdMonth' });
  assert.equal(preview.split('\n').slice(0, 4).join('\n'), [
    'PREVIEW — nothing has changed yet. File 4 notebook(s):',
    '  • 2 → "Apr 2024" (NEW folder)',
    '  • 1 → "Aug 2024" (NEW folder)',
    '  • 1 → "Undated" (NEW folder)',
  ].join('\n'));
});
