// The browser host's side of the `browser` family through the addon: registerBrowserTransport,
// browser.available and the host's notifications for requests and sessions the kit does not know,
// with the reading rules of their parameter records; a host's error text on the log line of the
// failure it causes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openBareKit, runInChild, throwsWith } from './addon.mjs';

const rejection = (message) => ({ name: 'Error', code: 'GenericFailure', message });
const unknown = (method) => rejection(`unknown norva-sdk method: ${method}`);

test('browser.available follows registerBrowserTransport', async (t) => {
  const { kit, close } = await openBareKit();
  t.after(close);
  assert.equal(await kit.callJson('browser.available', 'not read'), 'false');
  assert.equal(kit.registerBrowserTransport(() => {}), undefined);
  assert.equal(await kit.callJson('browser.available', '{}'), 'true');
  kit.registerBrowserTransport(() => {});
  assert.equal(await kit.callJson('browser.available'), 'true');
  throwsWith(assert, () => kit.registerBrowserTransport('not a function'),
    'Failed to create a thread-safe function from the callback', 'InvalidArg');
});

test('the host notifications for unknown requests and sessions', async (t) => {
  const { kit, close } = await openBareKit();
  t.after(close);
  const call = (method, params) => kit.callJson(method, params);
  assert.equal(await call('browser.reply', '{"id":7,"ok":true}'), 'true');
  assert.equal(await call('browser.reply', '{"id":7,"ok":true,"result":{"n":1.10}}'), 'true');
  assert.equal(await call('browser.reply', '[8,false]'), 'true');
  assert.equal(await call('browser.event', '{"sessionId":"s1","method":"Page.loadEventFired"}'),
    'true');
  assert.equal(await call('browser.event', '["s1","closed",{"reason":"gone"}]'), 'true');
  assert.equal(await call('browser.armed', '{"sessionId":"s1"}'), 'null');
  assert.equal(await call('browser.downloadRefused', '{"sessionId":"s1","reason":"no"}'), 'true');
  for (const kind of ['"mainFrame"', '"subresource"', '{"download":null}']) {
    assert.equal(
      await call('browser.checkRequest', `{"sessionId":"s1","url":"https://a.example/","kind":${kind}}`),
      '{"allow":false,"reason":"no such browser session"}');
  }
  assert.equal(await kit.callJsonWithBytes('browser.download',
    '{"sessionId":"s1","suggestedName":"a.pdf","mimeType":"application/pdf","unknown":1}',
    Buffer.from('%PDF')), 'true');

  await assert.rejects(call('browser.download', '{}'), unknown('browser.download'));
  for (const name of ['browser.repl', 'browser.replyy', 'browser.Reply', 'browser.evens',
    'browser.testrun']) {
    await assert.rejects(call(name, '{}'), unknown(name));
  }
  await assert.rejects(kit.callJsonWithBytes('browser.reply', '{}', Buffer.alloc(0)),
    unknown('browser.reply'));
});

test('the records of the host notifications read by their rules', async (t) => {
  const { kit, close } = await openBareKit();
  t.after(close);
  const cases = [
    ['browser.reply', '{"id":"7","ok":true}',
      'invalid type: string "7", expected u64 at line 1 column 9'],
    ['browser.reply', '{"id":-1,"ok":true}',
      'invalid value: integer `-1`, expected u64 at line 1 column 8'],
    ['browser.reply', '{"id":7}', 'missing field `ok` at line 1 column 8'],
    ['browser.reply', '[7]', 'invalid length 1, expected struct Reply with 4 elements at line 1 column 3'],
    ['browser.event', '{"sessionId":"s1"}', 'missing field `method` at line 1 column 18'],
    ['browser.event', '[]', 'invalid length 0, expected struct Event with 3 elements at line 1 column 2'],
    ['browser.checkRequest', '{"sessionId":"s1","url":"https://a.example/","kind":"image"}',
      'unknown variant `image`, expected one of `mainFrame`, `subFrame`, `download`, `subresource` at line 1 column 59'],
    ['browser.checkRequest', '{"sessionId":"s1","url":"https://a.example/","kind":"MainFrame"}',
      'unknown variant `MainFrame`, expected one of `mainFrame`, `subFrame`, `download`, `subresource` at line 1 column 63'],
    ['browser.downloadRefused', '{"sessionId":"s1"}', 'missing field `reason` at line 1 column 18'],
  ];
  for (const [method, params, message] of cases) {
    await assert.rejects(kit.callJson(method, params), rejection(message), `${method} ${params}`);
  }
  const bytes = Buffer.from('x');
  await assert.rejects(kit.callJsonWithBytes('browser.download', '["s1","a.pdf"]', bytes),
    rejection('invalid length 2, expected struct DownloadMeta with 4 elements at line 1 column 14'));
  await assert.rejects(kit.callJsonWithBytes('browser.download',
    '{"sessionId":"s1","suggestedName":"a","mimeType":"text/plain","urlChain":null}', bytes),
  rejection('invalid type: null, expected a sequence at line 1 column 77'));
  await assert.rejects(kit.callJsonWithBytes('browser.download',
    '{"sessionId":"s1","suggestedName":"a"}', bytes),
  rejection('missing field `mimeType` at line 1 column 38'));
  // The media type comes before the suggested name.
  await assert.rejects(kit.callJsonWithBytes('browser.download', '{"sessionId":"s1"}', bytes),
    rejection('missing field `mimeType` at line 1 column 18'));
  assert.equal(await kit.callJsonWithBytes('browser.download', '["s1","text/plain","a"]', bytes),
    'true');
});

test("a browser host's error text stays on its failure's log line, its control characters escaped", () => {
  // The host refuses to open a browser with a text that would end the line and forge another.
  const child = runInChild(`
    import { mkdtempSync, rmSync } from 'node:fs';
    import { tmpdir } from 'node:os';
    const dir = mkdtempSync(tmpdir() + '/norva-host-error-');
    const kit = await new addon.NorvaNodeBridge().openNorvaKit({ configDir: dir + '/c', notebooksDir: dir + '/n' });
    kit.registerBrowserTransport((error, text) => {
      const { id } = JSON.parse(text);
      kit.callJson('browser.reply', JSON.stringify({ id, ok: false,
        error: 'no browser\\r\\n[2026-01-01 00:00:00.000] [norva_sdk] [error] forged\\u001b[2J\\u0085\\tend' }));
    });
    try {
      await kit.callJson('browser.startRecording', JSON.stringify({ url: 'https://example.com/' }));
    } catch (e) {
      console.log(JSON.stringify(e.message));
    }
    rmSync(dir, { recursive: true, force: true });`);
  assert.equal(child.status, 0, child.stderr);
  // The caller gets the text as the host gave it; the log line shows it escaped, on one line.
  assert.equal(child.stdout,
    `${JSON.stringify('no browser\r\n[2026-01-01 00:00:00.000] [norva_sdk] [error] forged\u001b[2J\u0085\tend')}\n`);
  assert.equal(child.stderr, '[norva-node] norva-sdk error: no browser\\r\\n[2026-01-01 00:00:00.000] [norva_sdk] ' +
    '[error] forged\\u{1b}[2J\\u{85}\tend\n');
});
