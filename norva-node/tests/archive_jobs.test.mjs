// The archive-notebooks job through callJson on a real workspace: jobs.create points it at a node
// http stand-in for the blob service on 127.0.0.1, jobs.runNow hands it the storage token, and
// the runs upload each quiet notebook once, skip without access, and show in jobs.list.
import test from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { createHash } from 'node:crypto';
import { openChatSession } from './notebook_fixture.mjs';

async function fakeBlobService(t) {
  const seen = [];
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      seen.push({ method: req.method, url: req.url, headers: req.headers, body: Buffer.concat(chunks) });
      res.writeHead(201);
      res.end();
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => server.close(resolve)));
  return { seen, accountUrl: `http://127.0.0.1:${server.address().port}/devstore` };
}

test('archive-notebooks jobs upload each quiet notebook once and skip without access', async (t) => {
  const blobs = await fakeBlobService(t);
  const { call } = await openChatSession(t, 'norva-archive-');
  const loan = await call('notebooks.create', { name: 'Loan 1042 (Smith & Co)' });
  await call('notebooks.create', { name: 'Other' });
  const job = await call('jobs.create', { name: 'Archive', kind: 'archive-notebooks', intervalMinutes: 60,
    config: { accountUrl: blobs.accountUrl, container: 'notebooks', quietMinutes: 0 } });
  const token = { id: job.id, storageAccessToken: 'storage-token', storageExpiresAt: Date.now() + 3600 * 1000,
    storageAccount: 'ann@example.com' };

  const first = await call('jobs.runNow', token);
  assert.deepEqual([first.status, first.detail], ['done', 'archived 2 to `notebooks`']);
  assert.equal(blobs.seen.length, 2);
  for (const request of blobs.seen) {
    const sha = createHash('sha256').update(request.body).digest('hex');
    const id = request.headers['x-ms-meta-norvanotebookid'];
    assert.equal(request.method, 'PUT');
    assert.equal(request.url, `/devstore/notebooks/${id}/${sha}.norvanb`);
    assert.equal(request.headers.authorization, 'Bearer storage-token');
    assert.equal(request.headers['x-ms-meta-norvaarchivedby'], 'ann%40example.com');
    assert.equal(request.headers['x-ms-meta-norvanotebookname'],
      id === loan.id ? 'Loan+1042+%28Smith+%26+Co%29' : 'Other');
    assert.equal(request.headers['content-length'], String(request.body.length));
    assert.match(request.headers['x-ms-date'], /^[A-Z][a-z]{2}, \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT$/);
  }

  const second = await call('jobs.runNow', token);
  assert.deepEqual([second.status, second.detail], ['done', 'archived 0 to `notebooks`; 2 unchanged']);
  assert.equal(blobs.seen.length, 2);

  const signedOut = await call('jobs.runNow', { id: job.id });
  assert.deepEqual([signedOut.status, signedOut.detail], ['skipped',
    'no Azure Storage access: Microsoft 365 is not signed in; connect in Settings \u2192 Connected systems']);
  const unavailable = await call('jobs.runNow', { id: job.id, storageUnavailable: 'the sign-in was cancelled' });
  assert.deepEqual([unavailable.status, unavailable.detail],
    ['skipped', 'no Azure Storage access: the sign-in was cancelled']);

  const [listed] = await call('jobs.list', {});
  assert.deepEqual([listed.lastStatus, listed.lastDetail],
    ['skipped', 'no Azure Storage access: the sign-in was cancelled']);
});
