// The library tools through chat.runTool on a real workspace: find_notebooks with its criteria,
// answers and recorded selection; the notebook groups; and organize_notebooks from preview to
// confirmation, with its refusals, move counting and a folder write failing part-way.
process.env.TZ = 'UTC';
import test from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { toolChat, sqlite } from './notebook_tools_fixture.mjs';

const GROUP = 'profile:group-recipe-v2';
const failed = (tool, message) => ({ message: `workflow run failed: chat tool '${tool}' failed: ${message}` });
const selection = async (chat) => JSON.parse(await chat.text((await chat.artifacts('notebook-selection')).at(-1).id));

test('find_notebooks: criteria, the answer of 25 matches, days against instants, trash and the recorded selection', async (t) => {
  const chat = await toolChat(t);
  const find = (input) => chat.run(GROUP, 'find_notebooks', input);
  for (let i = 1; i <= 25; i += 1) {
    await chat.notebook(`Loan ${String(i).padStart(2, '0')}`, { createdAt: `2024-03-01T10:${String(i).padStart(2, '0')}:00Z` });
  }
  const auto = await chat.notebook('Auto X', { createdAt: '2024-05-10T23:30:00Z', status: 'error' });
  await chat.notebook('Loan trash', { createdAt: '2024-03-02T00:00:00Z', trashed: true });
  await chat.notebook('Feature guide', { feature: true });
  await chat.folder('Autos', [auto]);

  const answer = await find({ nameContains: '  LOAN ' });
  const lines = answer.split('\n');
  assert.equal(lines[0], 'Found 25 notebook(s) matching name contains "loan" (of 27 in the library). They are now this chat\'s selection: organize_notebooks and run_recipe_on_group act on exactly these.');
  assert.equal(lines[1], 'First 20, newest first:');
  assert.equal(lines[2], '  • "Loan 25" — created 2024-03-01 — no folder');
  assert.equal(lines[21], '  • "Loan 06" — created 2024-03-01 — no folder');
  assert.equal(lines[22], '  … and 5 more');
  const recorded = await selection(chat);
  assert.equal(recorded.count, 25);
  assert.equal(recorded.notebooks.length, 25);
  assert.deepEqual(recorded.criteria, { nameContains: '  LOAN ' });
  assert.deepEqual(Object.keys(recorded.notebooks[0]), ['createdAt', 'notebookId', 'notebookName']);

  const cases = [
    // [input, first line of the answer]
    [{ nameContains: 'auto', createdBefore: '2024-05-10' },
      'Found 1 notebook(s) matching name contains "auto", created on/before 2024-05-10 (of 27 in the library).'],
    [{ nameContains: 'auto', createdBefore: '2024-05-10T23:30:00.000+00:00' },
      'Found 1 notebook(s) matching name contains "auto", created on/before 2024-05-10T23:30:00+00:00 (of 27 in the library).'],
    [{ nameContains: 'auto', createdBefore: '2024-05-10T23:29:59.5Z' },
      'No notebooks match name contains "auto", created on/before 2024-05-10T23:29:59.500+00:00 (of 27 in the library).'],
    [{ nameContains: 'trash' }, 'No notebooks match name contains "trash" (of 27 in the library).'],
    [{ nameContains: 'trash', includeTrashed: true },
      'Found 1 notebook(s) matching name contains "trash", including trash (of 27 in the library).'],
    [{ status: 'error', unfoldered: false, inFolder: 'autos' },
      'Found 1 notebook(s) matching in a folder, in folder "autos", status error (of 27 in the library).'],
    [{ status: ' ', unfoldered: true, nameContains: 'auto' }, 'No notebooks match name contains "auto", in no folder (of 27 in the library).'],
    [{ nameContains: 'zzz' }, 'No notebooks match name contains "zzz" (of 27 in the library).'],
  ];
  for (const [input, first] of cases) {
    const text = await find(input);
    assert.ok(text.startsWith(first), `${JSON.stringify(input)}: ${text}`);
  }
  // The empty search is recorded too.
  assert.deepEqual(await selection(chat), { count: 0, criteria: { nameContains: 'zzz' }, described: 'name contains "zzz"', notebooks: [] });
  assert.equal((await find({})).split('\n')[0].startsWith('Found 26 notebook(s) matching no criteria (everything) (of 27'), true);
  assert.match((await find({ nameContains: 'auto' })).split('\n')[1], /^ {2}• "Auto X" — created 2024-05-10 — Autos$/);

  const errors = [
    [{ status: 'Ready' }, 'status must be ready, importing or error, not "Ready"'],
    [{ createdAfter: 'yesterday', status: 'ready' }, 'createdAfter must be an ISO date (YYYY-MM-DD) or RFC 3339 timestamp, not "yesterday"'],
    [{ inFolder: 'x' }, 'No matching group. Use list_notebook_groups and provide a folderId or folderName.'],
  ];
  const before = (await chat.artifacts('notebook-selection')).length;
  for (const [input, message] of errors) await assert.rejects(find(input), failed('find_notebooks', message));
  assert.equal((await chat.artifacts('notebook-selection')).length, before);
});

test('notebook groups: the listing, the name lookups and the recorded source group', async (t) => {
  const chat = await toolChat(t);
  const select = (input) => chat.run(GROUP, 'select_notebook_group', input);
  assert.match(await chat.run(GROUP, 'list_notebook_groups'), /^This library has no notebook groups yet\./);
  const ids = [];
  for (let i = 1; i <= 23; i += 1) ids.push(await chat.notebook(`Member ${i}`, { status: i <= 2 ? 'processing' : 'completed' }));
  const loans = await chat.folder('Loans', ids);
  await chat.folder('LOANS', [ids[0]]);
  const cases = [
    [{ folderName: 'loans' }, 'Multiple groups are named "loans"; specify folderId.'],
    [{}, 'No matching group. Use list_notebook_groups and provide a folderId or folderName.'],
    [{ folderId: 'gone' }, 'No matching group. Use list_notebook_groups and provide a folderId or folderName.'],
  ];
  for (const [input, message] of cases) await assert.rejects(select(input), failed('select_notebook_group', message));
  const answer = await select({ folderId: loans });
  const [shown, note] = answer.split(' … and 3 more\n');
  assert.ok(shown.startsWith('Selected group "Loans" — 23 notebook(s): Member '), shown);
  assert.equal(shown.split(': ')[1].split(', ').length, 20);
  assert.equal(note, 'Note: 2 of these are still importing — a group run will skip them until the import finishes.');
  const record = (await chat.artifacts('source-group')).at(-1);
  const content = JSON.parse(await chat.text(record.id));
  assert.deepEqual(Object.keys(content), ['createdAt', 'folderId', 'folderName', 'notebooks']);
  assert.equal(content.notebooks.length, 23);

  const listing = (await chat.run(GROUP, 'list_notebook_groups')).split('\n');
  assert.equal(listing[0], '2 notebook group(s), newest first:');
  assert.match(listing[2], new RegExp(`^ {2}• "Loans" — 23 notebook\\(s\\), created .+ \\(id ${loans}\\)$`));

  // Containment: two groups contain "loans"; with one left, a stale id falls back to the name.
  const other = await toolChat(t);
  const auto = await other.folder('Auto loans', [await other.notebook('A')]);
  await other.folder('Home loans', [await other.notebook('H')]);
  await assert.rejects(other.run(GROUP, 'select_notebook_group', { folderName: 'loans' }),
    failed('select_notebook_group', 'Multiple groups match "loans"; specify folderId.'));
  assert.equal(await other.run(GROUP, 'select_notebook_group', { folderId: 'stale', folderName: 'auto' }), 
    'Selected group "Auto loans" — 1 notebook(s): A\nNote: 1 of these are still importing — a group run will skip them until the import finishes.');
  const empty = await other.folder('Empty');
  assert.equal(await other.run(GROUP, 'select_notebook_group', { folderId: empty }), 'Group "Empty" is empty — nothing to operate on.');
  assert.equal((await other.artifacts('source-group')).length, 1);
  assert.ok(auto);
});

test('organize_notebooks: arguments, preview and confirmation, reuse of a folder, move counting and single use', async (t) => {
  const chat = await toolChat(t);
  const organize = (input) => chat.run(GROUP, 'organize_notebooks', input);
  assert.equal(await organize({ newFolderName: 'X' }), 'No selection — run find_notebooks first.');
  const a = await chat.notebook('Case A');
  const b = await chat.notebook('Case B');
  const c = await chat.notebook('Case C');
  const reports = await chat.folder('Reports', [a]);
  const old = await chat.folder('Old', [a, b]);
  await chat.run(GROUP, 'find_notebooks', { nameContains: 'case' });
  await chat.call('notebook.delete', { notebookId: c });

  const errors = [
    [{ mode: 'File', newFolderName: 'x' }, 'mode must be file or move, not "File"'],
    [{ groupBy: 'createdmonth', folderId: reports }, 'groupBy must be createdMonth, not "createdmonth"'],
    [{ groupBy: 'createdMonth', folderId: reports }, 'Give exactly one target: folderId/folderName, newFolderName, or groupBy.'],
    [{ newFolderName: 'n', folderName: 'Old' }, 'Give exactly one target: folderId/folderName, newFolderName, or groupBy.'],
    [{ folderId: '  ' }, 'Give a target: folderId/folderName, newFolderName, or groupBy.'],
  ];
  for (const [input, message] of errors) await assert.rejects(organize(input), failed('organize_notebooks', message));

  const preview = await organize({ newFolderName: 'reports', mode: 'move' });
  assert.equal(preview.split('\n').slice(0, 4).join('\n'), [
    'PREVIEW — nothing has changed yet. Move 2 notebook(s):',
    '  • 2 → "reports" (existing folder, 1 already there)',
    '  • 2 notebook(s) will leave the other folder(s) they are in',
    '  • 1 selected notebook(s) no longer exist in the library — SKIPPED',
  ].join('\n'));
  const pending = await chat.artifacts('organize-pending');
  assert.deepEqual(JSON.parse(await chat.text(pending.at(-1).id)), { consumed: false, fingerprint: `reports=${reports}:${[a, b].sort().join(',')}|Move` });

  // A second preview with another target replaces the first: confirming the first is refused.
  await organize({ folderName: 'old' });
  const refused = 'Refused: no matching un-consumed preview for this selection, target and mode. Call organize_notebooks WITHOUT confirm first, present the preview, and get the user\'s approval.';
  assert.equal(await organize({ newFolderName: 'reports', mode: 'move', confirm: true }), refused);

  await organize({ newFolderName: 'reports', mode: 'move' });
  assert.equal(await organize({ newFolderName: 'reports', mode: 'move', confirm: true }),
    'Done: 1 membership(s) added across 1 folder(s) (0 created), 2 membership(s) removed elsewhere, 1 missing notebook(s) skipped.\n  • "reports": 1 filed');
  assert.deepEqual(await chat.members(reports), [a, b].sort());
  assert.deepEqual(await chat.members(old), []);
  assert.equal(await organize({ newFolderName: 'reports', mode: 'move', confirm: true }), refused);
  assert.equal((await chat.call('notebooks.listFolders', {})).length, 2);
});

test('organize_notebooks: a folder write failing part-way reports what was applied before it', async (t) => {
  const chat = await toolChat(t);
  for (const [name, createdAt] of [['N1', '2024-01-05T00:00:00Z'], ['N2', '2024-02-05T00:00:00Z'], ['N3', '2024-03-05T00:00:00Z']]) {
    await chat.notebook(name, { createdAt });
  }
  await chat.run(GROUP, 'find_notebooks', {});
  sqlite(path.join(chat.configDir, 'notebooks.norvadb'),
    "CREATE TRIGGER refuse_feb BEFORE INSERT ON notebook_folder_items WHEN NEW.folder_id = (SELECT id FROM notebook_folders WHERE name = 'Jan 2024') BEGIN SELECT RAISE(ABORT, 'folder writes refused'); END;");
  const preview = await chat.run(GROUP, 'organize_notebooks', { groupBy: 'createdMonth' });
  assert.ok(preview.includes('  • 1 → "Jan 2024" (NEW folder)\n'), preview);
  const answer = await chat.run(GROUP, 'organize_notebooks', { groupBy: 'createdMonth', confirm: true });
  const [first, second, third, ...rest] = answer.split('\n');
  assert.match(first, /^FAILED part-way: .*folder writes refused/);
  assert.equal(second, 'Applied before the failure: 1 membership(s) added, 2 folder(s) created, 0 membership(s) removed.');
  assert.equal(third, '  • "Feb 2024": 1 filed');
  assert.equal(rest.join('\n'), 'Tell the user exactly this. To finish, run find_notebooks and preview again — the library has changed.');
});
