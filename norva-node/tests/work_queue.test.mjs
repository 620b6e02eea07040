// The `jobs`, `workQueue` and `runMessages` families through callJson on real workspaces: the job
// service's checks, runs of kinds this addon does not build recorded as failures, a watch folder
// refused by a processing mode that cannot run an intake, the queue's
// listings, finishes, retries and dismissals over items stored in the runtime-state file, and
// the step messages of a notebook's run.
import test from 'node:test';
import assert from 'node:assert/strict';
import { openNotebook, workspaceSql } from './notebook_fixture.mjs';
import path from 'node:path';
import { setUp } from './cli.mjs';

const T = '2026-01-02T03:04:05.006Z';
const JOB_KEYS = ['id', 'name', 'kind', 'config', 'intervalMinutes', 'anchorTime', 'activeHours', 'enabled',
  'lastRunAt', 'lastStatus', 'lastDetail', 'createdAt', 'updatedAt'];
const ITEM_KEYS = ['id', 'source', 'externalRef', 'dedupKey', 'kind', 'payload', 'queueName', 'productKey',
  'recipeKey', 'status', 'notebookId', 'runId', 'error', 'attempts', 'nextAttemptAt', 'startedAt', 'result',
  'outcome', 'firstSeenAt', 'updatedAt'];

async function workspace(t) {
  const w = await openNotebook(t, 'norva-work-queue-');
  const { sql, quote } = workspaceSql(path.join(w.dir, 'config'));
  // A stored item: kind, status and result as given, every optional column empty.
  const addItem = (id, { kind = 'sync1_application', status = 'queued', dedup = `k:${id}`, result = null,
    payload = '{"applicationId":"12","fileIds":["1"],"queue":"Auto"}', source = 'sync1', queue = null } = {}) =>
    sql('state.norvadb', 'INSERT INTO work_items (id, source, dedup_key, kind, payload_json, status, queue_name, ' +
      `result_json, first_seen_at, updated_at) VALUES (${quote(id)}, ${quote(source)}, ${quote(dedup)}, ` +
      `${quote(kind)}, ${quote(payload)}, ${quote(status)}, ${queue === null ? 'NULL' : quote(queue)}, ` +
      `${result === null ? 'NULL' : quote(result)}, '${T}', '${T}')`);
  return { ...w, sql, addItem };
}

const rejectsWith = (promise, message) => assert.rejects(promise, (e) => {
  assert.equal(e.message, message);
  return true;
});

test('jobs: the service checks, defaults, updates, runs and the due list', async (t) => {
  const w = await workspace(t);
  const base = { name: 'Sync1 poll', kind: 'poll-sync1', intervalMinutes: 15 };
  for (const [change, message] of [
    [{ kind: 'poll-fax' }, 'unknown job kind `poll-fax`; valid kinds: watch-folder, poll-inbox, poll-sync1, archive-notebooks'],
    [{ anchorTime: '7:5' }, 'anchor time must be HH:MM (24-hour), got `7:5`'],
    [{ anchorTime: '24:00' }, 'anchor time must be HH:MM (24-hour), got `24:00`'],
    [{ activeHours: '09:00-09:00' }, 'active hours must span a window, got `09:00-09:00` (start equals end)'],
    [{ activeHours: '09:00_17:00' }, 'active hours must be HH:MM-HH:MM (24-hour), got `09:00_17:00`'],
    [{ intervalMinutes: 0 }, 'interval must be between 5 minutes and 10080 minutes (one week), got 0'],
    [{ intervalMinutes: 10081 }, 'interval must be between 5 minutes and 10080 minutes (one week), got 10081'],
  ]) {
    await rejectsWith(w.call('jobs.create', { ...base, ...change }), `workflow run failed: ${message}`);
  }
  assert.deepEqual(await w.call('jobs.list', {}), []);

  const job = await w.call('jobs.create', { ...base, config: { queues: ['Auto'] }, anchorTime: '06:30' });
  assert.deepEqual(Object.keys(job), JOB_KEYS);
  assert.equal(job.enabled, true);
  assert.deepEqual(job.config, { queues: ['Auto'] });
  assert.deepEqual([job.anchorTime, job.activeHours, job.lastRunAt, job.lastStatus], ['06:30', null, null, null]);
  // The array form, with config defaulted before intervalMinutes.
  await rejectsWith(w.call('jobs.create', ['a', 'watch-folder']),
    'invalid length 3, expected struct CreateJobInput with 7 elements at line 1 column 20');
  const folder = await w.call('jobs.create', ['Folder', 'watch-folder', null, 60, null, '08:00-18:00', false]);
  assert.deepEqual([folder.kind, folder.activeHours, folder.enabled], ['watch-folder', '08:00-18:00', false]);

  await rejectsWith(w.call('jobs.update', { id: job.id, name: 'x', intervalMinutes: 30 }),
    'missing field `enabled` at line 1 column 77');
  await rejectsWith(w.call('jobs.update', [job.id, 'x', null, 30, null, null, true]),
    'invalid type: sequence, expected struct UpdateParams at line 1 column 0');
  const updated = await w.call('jobs.update', { id: job.id, name: 'Renamed', kind: 'poll-inbox', intervalMinutes: 30,
    enabled: true });
  assert.deepEqual([updated.name, updated.kind, updated.intervalMinutes, updated.anchorTime, updated.createdAt],
    ['Renamed', 'poll-sync1', 30, null, job.createdAt]);
  assert.deepEqual((await w.call('jobs.list', {})).map((j) => j.name), ['Renamed', 'Folder']);
  assert.equal(await w.call('jobs.get', { id: 'nope' }), null);

  // Due: the enabled job that never ran; the disabled one never.
  assert.deepEqual((await w.call('jobs.due', {})).map((j) => j.id), [job.id]);
  // A Sync1 poll without a mapped Sync1 queue is skipped; a watch folder without a folder fails.
  for (const [id, outcome] of [[job.id, ['skipped', 'no Sync1 queues are mapped for this institution']],
    [folder.id, ['failed', 'workflow run failed: invalid job config: invalid type: null, expected struct WatchFolderConfig']]]) {
    const status = await w.call('jobs.runNow', { id, accessToken: 'tok', mailbox: 'a@b.example' });
    assert.deepEqual(Object.keys(status), ['job', 'status', 'detail']);
    assert.deepEqual([status.status, status.detail], outcome);
    assert.deepEqual([status.job.lastStatus, status.job.lastDetail], [outcome[0], status.detail]);
    assert.equal(status.job.lastRunAt, status.job.updatedAt);
  }
  assert.deepEqual(await w.call('jobs.due', {}), []);
  // A processing mode that reads nothing refuses the intake before the folder is looked at.
  const watched = await w.call('jobs.create', ['Scans', 'watch-folder', { folderPath: path.join(w.dir, 'scans') }, 60,
    null, null, true]);
  for (const [key, value] of [['segmentation_payload', 'text'], ['segmentation_ladder', 'none']]) {
    w.sql('state.norvadb', `INSERT OR REPLACE INTO runtime_state (key, value, updated_at) VALUES ('${key}', '${value}', '${T}')`);
  }
  assert.deepEqual(await w.call('jobs.runNow', { id: watched.id, accessToken: 'tok', mailbox: 'a@b.example' }).then(
    (s) => [s.status, s.detail]), ['failed', 'workflow run failed: intake refused: segmentation_payload=text reads ' +
    'only the page-text ladder, and segmentation_ladder=none turns it off. Set a Document processing mode that exists.']);
  assert.equal(await w.call('jobs.delete', [watched.id]), null);
  await rejectsWith(w.call('jobs.runNow', ['nope']), 'workflow run failed: no job with id `nope`');
  assert.equal(await w.call('jobs.delete', [folder.id]), null);
  assert.deepEqual((await w.call('jobs.list', {})).map((j) => j.id), [job.id]);
});

test('a watch folder refuses a processing mode whose page images the PDF engine cannot draw', (t) => {
  // ./norva in a process that cannot bind PDFium.
  const { ws, run, call } = setUp(t);
  const env = { NORVA_PDFIUM_LIB_DIR_ONLY: '1', NORVA_PDFIUM_LIB_DIR: path.join(ws, 'none') };
  call('runtimeState.setValue', { key: 'segmentation_payload', value: 'thumbnails' });
  const job = call('jobs.create', ['Scans', 'watch-folder', { folderPath: path.join(ws, 'scans') }, 60, null, null, true]);
  const r = run(['call', 'jobs.runNow', JSON.stringify({ id: job.id, accessToken: 'tok', mailbox: 'a@b.example' })],
    { env });
  assert.equal(r.status, 0, r.stderr);
  const status = JSON.parse(r.stdout);
  assert.equal(status.status, 'failed');
  assert.equal(status.detail, 'workflow run failed: intake refused: the processing mode (segmentation_payload=' +
    'thumbnails, segmentation_ladder=extracted) needs page images, and the pdfium rasterizer failed: PDF render ' +
    'thumbnails failed: PDF process error: PDF engine unavailable. Set NORVA_PDFIUM_LIB_DIR to the folder of the ' +
    'PDFium library, or choose segmentation_payload=pdf with segmentation_ladder=none');
});

test('workQueue: listings with every key, outcomes, finish, requeue, dismissals and the not-built answers',
  async (t) => {
    const w = await workspace(t);
    const result = (extra) => JSON.stringify({ documentsFetched: 3, documentsStaged: 2, findingsArtifactId: null,
      checks: null, qualityLabel: null, qualityTrust: null, ...extra });
    w.addItem('a');
    w.addItem('done-plain', { status: 'done' });
    w.addItem('done-trusted', { status: 'done', result: result({ qualityTrust: 'HIGH' }) });
    w.addItem('done-zero', { status: 'done', result: result({ checks: { total: 0, pass: 0, fail: 0, review: 0, skip: 0 } }) });
    w.addItem('done-unread', { status: 'done', result: result({ findingsUnreadable: true }) });
    w.addItem('done-weak', { status: 'done', result: result({ qualityTrust: 'low' }) });
    w.addItem('mail', { kind: 'mail_notice', source: 'email', queue: 'Auto' });

    const items = await w.call('workQueue.list', []);
    assert.equal(items.length, 7);
    for (const item of items) assert.deepEqual(Object.keys(item), ITEM_KEYS);
    const outcome = Object.fromEntries(items.map((i) => [i.id, i.outcome]));
    assert.deepEqual(outcome, { a: 'queued', 'done-plain': 'reported', 'done-trusted': 'reported',
      'done-zero': 'incomplete', 'done-unread': 'incomplete', 'done-weak': 'incomplete', mail: 'queued' });
    const trusted = items.find((i) => i.id === 'done-trusted');
    assert.deepEqual(Object.keys(trusted.result), ['documentsFetched', 'documentsStaged', 'findingsArtifactId',
      'checks', 'qualityLabel', 'qualityTrust']);
    assert.deepEqual(items.find((i) => i.id === 'a').payload, { applicationId: '12', fileIds: ['1'], queue: 'Auto' });
    assert.deepEqual((await w.call('workQueue.list', { status: 'done', limit: 0 })).length, 1);
    assert.equal(await w.call('workQueue.get', { id: 'nope' }), null);

    // A kind this addon has no runner for fails the item, with an event-free log.
    const ran = await w.call('workQueue.run', ['mail']);
    assert.deepEqual(Object.keys(ran), ['item', 'intake', 'started']);
    assert.deepEqual([ran.started, ran.intake, ran.item.status, ran.item.error, ran.item.attempts],
      [true, null, 'failed', 'mail_notice work items are not built into this addon yet', 1]);
    const again = await w.call('workQueue.run', { id: 'mail' });
    assert.deepEqual([again.started, again.item.status], [false, 'failed']);

    const requeued = await w.call('workQueue.requeue', { id: 'mail' });
    assert.deepEqual([requeued.status, requeued.error, requeued.attempts, requeued.queueName],
      ['queued', null, 0, 'Auto']);
    assert.equal((await w.call('workQueue.requeue', { id: 'done-plain' })).status, 'done');

    await rejectsWith(w.call('workQueue.finish', { id: 'a', status: 'dismissed' }),
      'workflow run failed: workQueue.finish: unknown status `dismissed`');
    await rejectsWith(w.call('workQueue.finish', { id: 'a', status: 'Done' }),
      'workflow run failed: workQueue.finish: unknown status `Done`');
    assert.equal(await w.call('workQueue.finish', { id: 'nope', status: 'done' }), null);
    const finished = await w.call('workQueue.finish', ['a', 'failed', 'nb-1', null, 'broke']);
    assert.deepEqual([finished.status, finished.notebookId, finished.error, finished.outcome],
      ['failed', 'nb-1', 'broke', 'failed']);

    assert.equal((await w.call('workQueue.dismiss', { id: 'a' })).status, 'dismissed');
    assert.deepEqual(await w.call('workQueue.dismissQueued', { source: 'sync1' }), []);
    assert.deepEqual(await w.call('workQueue.dismissQueued', []), ['mail']);

    await rejectsWith(w.call('workQueue.feed', { since: 'yesterday' }),
      'workflow run failed: workQueue.feed: bad `since`: `yesterday` is not an RFC 3339 time');
    assert.deepEqual(await w.call('workQueue.feed', ['2026-01-01T00:00:00+01:00']), []);
    assert.deepEqual(await w.call('workQueue.events', { id: 'mail' }), []);
    assert.equal(await w.call('workQueue.resolveRoute', ['Auto']), null);
    assert.deepEqual(await w.call('workQueue.enqueueNotification', { subject: 'App 12', body: 'queued' }),
      { outcome: 'ignored' });
    await rejectsWith(w.call('workQueue.enqueueNotification', { subject: 'App 12' }),
      'missing field `body` at line 1 column 20');
  });

test('runMessages: a run step\'s messages saved, listed by step and read back one at a time', async (t) => {
  const w = await workspace(t);
  const { sql } = workspaceSql(path.dirname(w.notebook.dbPath));
  sql(path.basename(w.notebook.dbPath), 'INSERT INTO workflow_runs (id, notebook_id, workflow_id, status, ' +
    'total_input_tokens, total_output_tokens, total_cache_read_tokens, total_cache_write_tokens, created_at, ' +
    `updated_at) VALUES ('run-1', '${w.notebookId}', 'wf', 'running', 0, 0, 0, 0, '${T}', '${T}')`);
  const message = (id, stepId, role, turn) => ({ id, runId: 'run-1', stepId, agentId: 'agent', turn, role,
    content: `${id} text`, createdAt: T });
  const saved = await w.call('runMessages.save', { notebookId: w.notebookId, runId: 'run-1',
    message: message('m1', 'read', 'tool-use', 1) });
  assert.deepEqual([saved.id, saved.role, saved.stepId, saved.content], ['m1', 'tool-use', 'read', 'm1 text']);
  await w.call('runMessages.save', [w.notebookId, 'run-1', message('m2', 'read', 'assistant', 2)]);
  await w.call('runMessages.save', [w.notebookId, 'run-1', message('m3', 'write', 'user', 1)]);
  await rejectsWith(w.call('runMessages.save', [w.notebookId, 'run-1', message('m4', 'x', 'robot', 1)]),
    'unknown variant `robot`, expected one of `user`, `assistant`, `tool-use`, `tool-result` at line 1 column 129');

  assert.deepEqual((await w.call('runMessages.list', [w.notebookId, 'run-1', null])).map((m) => m.id), ['m1', 'm2', 'm3']);
  assert.deepEqual((await w.call('runMessages.list', { notebookId: w.notebookId, runId: 'run-1', stepId: 'read' }))
    .map((m) => m.id), ['m1', 'm2']);
  await rejectsWith(w.call('runMessages.list', [w.notebookId, 'run-1']),
    'invalid length 2, expected struct RunMessagesListParams with 3 elements at line 1 column 48');
  assert.equal((await w.call('runMessages.get', { notebookId: w.notebookId, messageId: 'm2' })).turn, 2);
  assert.equal(await w.call('runMessages.get', { notebookId: w.notebookId, runId: 'other', messageId: 'm2' }), null);
  assert.equal(await w.call('runMessages.get', { notebookId: w.notebookId, messageId: 'none' }), null);

  // A stored role is one of the names, in the hyphen form the save writes or the underscore form;
  // any other text fails the read instead of being shown.
  const setRole = (role) => sql(path.basename(w.notebook.dbPath),
    `UPDATE workflow_run_step_messages SET role = '${role}' WHERE id = 'm2'`);
  setRole('tool_result');
  assert.equal((await w.call('runMessages.get', { notebookId: w.notebookId, messageId: 'm2' })).role, 'tool-result');
  setRole('bogus');
  await rejectsWith(w.call('runMessages.get', { notebookId: w.notebookId, messageId: 'm2' }),
    'contract error types.invalidWorkflowMessageRole: invalid workflow message role: bogus');
  await rejectsWith(w.call('runMessages.list', [w.notebookId, 'run-1', null]),
    'contract error types.invalidWorkflowMessageRole: invalid workflow message role: bogus');
  assert.equal((await w.call('runMessages.get', { notebookId: w.notebookId, messageId: 'm1' })).role, 'tool-use');
});

// Every job kind reads its configuration out of the stored value the same way: no positions in
// its messages, a number named "number", and an array with more elements than the settings have
// fields refused with its length.
test('jobs.runNow: a configuration that does not read fails the run, whatever the kind', async (t) => {
  const w = await workspace(t);
  const cases = [
    ['poll-sync1', [true, [], 1], 'invalid length 3, expected fewer elements in array'],
    ['poll-sync1', { queues: ['a', 1] }, 'invalid type: number, expected a string'],
    ['poll-inbox', [true, false], 'invalid length 2, expected fewer elements in array'],
    ['poll-inbox', { autoRun: null }, 'invalid type: null, expected a boolean'],
    ['watch-folder', ['/in', null, null, null, 'x'], 'invalid length 5, expected fewer elements in array'],
    ['watch-folder', [], 'invalid length 0, expected struct WatchFolderConfig with 4 elements'],
    ['watch-folder', { productId: 5, folderPath: true }, 'invalid type: boolean `true`, expected a string'],
  ];
  for (const [kind, config, reason] of cases) {
    const job = await w.call('jobs.create', { name: kind, kind, intervalMinutes: 15, config });
    const ran = await w.call('jobs.runNow', { id: job.id });
    assert.deepEqual([ran.status, ran.detail], ['failed', `workflow run failed: invalid job config: ${reason}`],
      JSON.stringify(config));
  }
});
