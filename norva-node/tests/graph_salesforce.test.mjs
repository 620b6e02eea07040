// The graph and salesforce families through callJson on a real workspace, against node http
// fakes on 127.0.0.1: Graph through NORVA_GRAPH_URL, Salesforce through a loopback instanceUrl.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { addon } from './addon.mjs';

// The fake service: each request is recorded and answered by `answer`.
const requests = [];
let answer = () => ({ status: 500, body: 'no answer set' });
const server = http.createServer((req, res) => {
  let body = '';
  req.on('data', (c) => { body += c; });
  req.on('end', () => {
    requests.push({ method: req.method, url: req.url, headers: req.headers });
    const { status, body: replyBody, headers = { 'content-type': 'application/json' } } = answer(req);
    res.writeHead(status, headers);
    res.end(replyBody);
  });
});
let base;
let kit;
let dir;

before(async () => {
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${server.address().port}`;
  process.env.NORVA_GRAPH_URL = `${base}/graph/v1.0/`;
  dir = mkdtempSync(path.join(tmpdir(), 'norva-graph-sf-'));
  kit = await new addon.NorvaNodeBridge().openNorvaKit({
    configDir: path.join(dir, 'config'), notebooksDir: path.join(dir, 'notebooks'),
  });
});
after(() => {
  server.close();
  rmSync(dir, { recursive: true, force: true });
});

const call = async (method, params) => JSON.parse(await kit.callJson(method, JSON.stringify(params)));
const reply = (status, body, headers) => () => ({ status, body: typeof body === 'string' ? body : JSON.stringify(body), headers });

test('graph.listMessages and graph.getMessage reply in their key orders', async () => {
  answer = reply(200, { value: [{ id: 'm1', subject: 'Loan 1042', isRead: true }, { subject: 'no id' }] });
  const listed = await call('graph.listMessages', { accessToken: 't', mailbox: 'ops@cu.org', limit: 5 });
  assert.deepEqual(listed, [{
    id: 'm1', subject: 'Loan 1042', from: null, fromName: null, receivedDateTime: null,
    bodyPreview: null, hasAttachments: false, isRead: true,
  }]);
  assert.deepEqual(Object.keys(listed[0]), ['id', 'subject', 'from', 'fromName', 'receivedDateTime', 'bodyPreview', 'hasAttachments', 'isRead']);
  assert.equal(requests.at(-1).url.split('?')[0], '/graph/v1.0/users/ops@cu.org/mailFolders/inbox/messages');

  answer = reply(200, {
    id: 'm1', from: { emailAddress: { address: 'a@b.org', name: 'A' } }, body: { content: 'Hi' },
    toRecipients: [{ emailAddress: { address: 'c@d.org' } }],
  });
  const message = await call('graph.getMessage', ['t', 'ops@cu.org', 'm1']);
  assert.deepEqual(Object.keys(message), ['id', 'subject', 'from', 'fromName', 'receivedDateTime', 'bodyPreview', 'hasAttachments', 'isRead', 'body', 'toRecipients']);
  assert.equal(message.subject, '(no subject)');
  assert.equal(message.body, 'Hi');
  assert.deepEqual(message.toRecipients, ['c@d.org']);
  assert.equal(requests.at(-1).headers.authorization, 'Bearer t');
});

test('parameters are read before any request, and failures reject with their text alone', async () => {
  const before = requests.length;
  await assert.rejects(call('graph.getMessage', ['t', 'm']),
    { message: 'invalid length 2, expected struct GetOptions with 3 elements at line 1 column 9' });
  await assert.rejects(call('graph.listMessages', { accessToken: 't', limit: 4294967296 }),
    (e) => e.message.includes('expected u32'));
  await assert.rejects(call('graph.listMessages', { accessToken: 't', since: 'last week' }),
    { message: 'graph.listMessages: `since` must be a date-time such as 2024-05-01T00:00:00Z' });
  await assert.rejects(call('salesforce.retrieveDocument', { accessToken: 't', instanceUrl: base }),
    (e) => e.message.startsWith('missing field `versionId`'));
  // An empty id would address the collection (or another resource) instead of one item.
  await assert.rejects(call('graph.getMessage', ['t', 'ops@cu.org', '']),
    { message: 'graph.getMessage: `messageId` is empty' });
  await assert.rejects(call('graph.getMessage', { accessToken: 't', messageId: '' }),
    { message: 'graph.getMessage: `messageId` is empty' });
  await assert.rejects(call('salesforce.retrieveDocument', ['t', base, '']),
    { message: 'salesforce.retrieveDocument: `versionId` is empty' });
  assert.equal(requests.length, before);

  answer = reply(401, { error: { code: 'InvalidAuthenticationToken', message: 'Token expired.' } });
  await assert.rejects(call('graph.listMessages', ['t']),
    { message: 'Microsoft Graph message list failed (401): Token expired.' });
  answer = reply(401, '[{"errorCode":"INVALID_SESSION_ID"}]');
  await assert.rejects(call('salesforce.listDocuments', ['t', base]),
    { message: 'Salesforce query failed (401 Unauthorized): [{"errorCode":"INVALID_SESSION_ID"}]' });
});

test('names are matched exactly', async () => {
  await assert.rejects(call('graph.x', {}), { message: 'unknown norva-sdk method: graph.x' });
  await assert.rejects(call('salesforce.listdocuments', {}),
    { message: 'unknown norva-sdk method: salesforce.listdocuments' });
});

test('salesforce.listDocuments and salesforce.retrieveDocument reply in their key orders', async () => {
  answer = reply(200, { records: [{ Id: '068A', Title: 'Deed', ContentSize: 12, FileType: 'PDF' }] });
  const listed = await call('salesforce.listDocuments', ['t', `${base}/`]);
  assert.deepEqual(listed, [{
    id: '068A', contentDocumentId: null, title: 'Deed', fileExtension: null, fileType: 'PDF',
    contentSize: 12, firstPublishLocationId: null, createdDate: null,
  }]);
  assert.deepEqual(Object.keys(listed[0]), ['id', 'contentDocumentId', 'title', 'fileExtension', 'fileType', 'contentSize', 'firstPublishLocationId', 'createdDate']);
  assert.ok(requests.at(-1).url.startsWith('/services/data/v60.0/query?q=SELECT%20Id'));

  answer = reply(200, 'hello', { 'content-type': 'text/plain' });
  const file = await call('salesforce.retrieveDocument', { accessToken: 't', instanceUrl: base, versionId: '068A' });
  assert.deepEqual(file, { base64: 'aGVsbG8=', byteSize: 5, contentType: 'text/plain' });
  assert.deepEqual(Object.keys(file), ['base64', 'byteSize', 'contentType']);
  assert.equal(requests.at(-1).url, '/services/data/v60.0/sobjects/ContentVersion/068A/VersionData');
});
