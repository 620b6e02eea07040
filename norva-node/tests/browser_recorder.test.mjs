// Recording on real Chromium through the test browser host (browser_host.mjs) and the development
// addon: the test plays the person with trusted input events on the host's own DevTools
// connection to the page, and the recorder turns them into steps. The fixture pages are served
// over https on 127.0.0.1 under the test names bank.example and portal.example.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startBrowser, registerHost } from './browser_host.mjs';
import { startSite } from './browser_site.mjs';
import { textPdf } from './pdf.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const devAddonPath = process.env.NORVA_NODE_ADDON_DEV ??
  path.join(here, '../../build/norva-node/libnorva_node_dev.node');

process.env.NORVA_BROWSER_TEST_HOSTS = 'bank.example,portal.example';
process.env.NORVA_BROWSER_TEST_LIMITS = 'element_wait=6000,download_start=30000';
const addon = createRequire(import.meta.url)(devAddonPath);

const page = (title, body) =>
  `<!doctype html><html><head><meta charset="utf-8"><title>${title}</title></head><body>${body}</body></html>`;

const PAGES = {
  '/start': page('Start', `
    <h2 id="heading">Rates</h2>
    <button id="save"><span id="save-label">Save</span></button>
    <button id="print-1">Print</button> <button id="print-2">Print</button>
    <a id="unnamed" href="#mark" style="display:inline-block;width:24px;height:24px;background:#c00"></a>
    <p><label>Member <input id="member"></label></p>
    <p><label>Password <input id="password" type="password"></label></p>
    <p><label>Term <select id="term"><option>36 months</option><option>60 months</option></select></label></p>
    <div id="color" role="combobox" aria-label="Color" tabindex="0"
      onclick="document.getElementById('colors').hidden = false">Pick a color</div>
    <div id="colors" role="listbox" hidden><div id="blue" role="option">Blue</div>
      <div role="option">Green</div></div>
    <p><a id="statement" href="/statement.pdf" download>Statement</a></p>
    <p><a id="portal" href="PORTAL/elsewhere">Portal</a></p>`),
  '/elsewhere': page('Elsewhere', '<p>The portal</p>'),
};

let site;
let origin;
let portalOrigin;
let browser;

before(async () => {
  site = await startSite(PAGES, { '/statement.pdf': ['application/octet-stream', textPdf(1)] });
  ({ origin, portalOrigin } = site);
  browser = await startBrowser();
});

after(async () => {
  try {
    await browser?.stop();
  } finally {
    await site?.stop();  // an open server would keep the test process alive
  }
});

async function openKit(t) {
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-browser-recorder-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const kit = await new addon.NorvaNodeBridge().openNorvaKit({
    configDir: path.join(dir, 'config'), notebooksDir: path.join(dir, 'notebooks'),
  });
  const call = async (method, params = {}) => JSON.parse(await kit.callJson(method, JSON.stringify(params)));
  const failure = async (method, params) => {
    try {
      await kit.callJson(method, JSON.stringify(params));
    } catch (e) {
      return e.message;
    }
    return '(no failure)';
  };
  // Every browser.event the host forwards, as the kit received it.
  const forwarded = [];
  const callJson = kit.callJson.bind(kit);
  const spy = {
    callJson: (method, params) => {
      if (method === 'browser.event') forwarded.push(params);
      return callJson(method, params);
    },
    callJsonWithBytes: kit.callJsonWithBytes.bind(kit),
    registerBrowserTransport: kit.registerBrowserTransport.bind(kit),
  };
  const host = registerHost(spy, browser);
  t.after(() => host.stop());
  return { kit, call, failure, host, forwarded };
}

// The person at the recording's page: trusted pointer and key events through the host's own
// connection to it, aimed at elements the test names by their id.
function person(w, recordingId) {
  const send = (method, params) => browser.send(method, params, w.host.sessions.get(recordingId).cdpSession);
  const evaluate = async (expression) =>
    (await send('Runtime.evaluate', { expression, returnByValue: true })).result.value;
  // Where the element is, once the page shows it (a page that just navigated may not yet).
  const centre = async (id) => {
    for (let i = 0; i < 600; i += 1) {
      const at = await evaluate(`(() => { const e = document.getElementById(${JSON.stringify(id)});
        if (!e) return null; e.scrollIntoView({ block: 'center' }); const r = e.getBoundingClientRect();
        return [r.x + r.width / 2, r.y + r.height / 2]; })()`);
      if (at) return at;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    assert.fail(`no element ${id} on the page`);
  };
  const key = async (name, code) => {
    const fields = { key: name, code: name, windowsVirtualKeyCode: code, nativeVirtualKeyCode: code };
    await send('Input.dispatchKeyEvent', { type: 'rawKeyDown', ...fields });
    if (name === 'Enter') await send('Input.dispatchKeyEvent', { type: 'char', text: '\r', ...fields });
    await send('Input.dispatchKeyEvent', { type: 'keyUp', ...fields });
  };
  return {
    evaluate,
    async click(id) {
      const [x, y] = await centre(id);
      await send('Input.dispatchMouseEvent', { type: 'mouseMoved', x, y });
      await send('Input.dispatchMouseEvent', { type: 'mousePressed', x, y, button: 'left', buttons: 1, clickCount: 1 });
      await send('Input.dispatchMouseEvent', { type: 'mouseReleased', x, y, button: 'left', buttons: 0, clickCount: 1 });
    },
    // Types into the focused field and waits until the page has the text (the browser may apply
    // it after a key that follows).
    async type(text, id, whole) {
      await send('Input.insertText', { text });
      for (let i = 0; i < 600 && (await evaluate(`document.getElementById(${JSON.stringify(id)}).value`)) !== whole; i += 1) {
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    },
    go: (url) => send('Page.navigate', { url }),
    enter: () => key('Enter', 13),
    down: () => key('ArrowDown', 40),
  };
}

// Polls browser.recordingState until `done` holds for it (30 s at most).
async function until(w, id, done, what) {
  let state;
  for (let i = 0; i < 600; i += 1) {
    state = await w.call('browser.recordingState', { recordingId: id });
    if (done(state)) return state;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  assert.fail(`${what}: ${JSON.stringify(state)}`);
}

const target = (role, name, nth) => (nth === undefined ? { role, name } : { role, name, nth });

test('a recording on real Chromium: the person\'s clicks, typing, choices and downloads become steps', async (t) => {
  const w = await openKit(t);
  const startUrl = `${origin}/start`;
  assert.equal(await w.failure('browser.startRecording', { url: 'http://bank.example/' }),
    'recordings start from an https:// page');
  assert.match(await w.failure('browser.startRecording', { url: 'not a url' }), /^not a url is not a URL: /);
  const started = await w.call('browser.startRecording', { url: startUrl.replace('bank.example', 'Bank.Example') });
  const id = started.recordingId;
  assert.match(id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.deepEqual(Object.keys(started), ['recordingId', 'state']);
  assert.deepEqual(Object.keys(started.state), ['steps', 'params', 'domains', 'url', 'pendingDomain', 'notice', 'recording']);
  assert.deepEqual(started.state.steps, [{
    action: { kind: 'open', url: startUrl.replace('bank.example', 'Bank.Example') }, label: null, param: null, flags: [],
  }]);
  assert.deepEqual(started.state.domains, ['bank.example']);
  assert.equal(started.state.recording, true);
  assert.equal(started.state.url, `${startUrl}`);

  const p = person(w, id);
  const steps = (n) => until(w, id, (s) => s.steps.length >= n, `${n} steps`);
  await p.click('save-label');  // the span inside the button
  await steps(2);
  await p.click('print-2');
  await steps(3);
  await p.click('unnamed');
  await steps(4);
  // The same field edited twice, then Enter: one Fill with the last value, then the key.
  await p.click('member');
  await p.type('Jane', 'member', 'Jane');
  await p.click('heading');  // a heading is no step; the field's change is
  await steps(5);
  await p.click('member');
  await p.type(' Roe', 'member', 'Jane Roe');
  await p.enter();
  await steps(6);
  await p.click('password');
  await p.type('hunter2-secret', 'password', 'hunter2-secret');
  await p.click('heading');
  await steps(7);
  await p.evaluate('document.getElementById("term").focus()');
  await p.down();
  await steps(8);
  await p.click('color');
  await steps(9);
  await p.click('blue');
  await until(w, id, (s) => s.steps[8]?.action.kind === 'select', 'the drop-down chosen');
  await p.click('statement');
  await until(w, id, (s) => s.steps[9]?.action.kind === 'download', 'the download');
  let state = await w.call('browser.recordingState', { recordingId: id });
  assert.deepEqual(state.steps.slice(1).map((s) => [s.action, s.flags]), [
    [{ kind: 'click', target: target('button', 'Save') }, []],
    [{ kind: 'click', target: target('button', 'Print', 1) }, [{ kind: 'ambiguous', count: 2 }]],
    [{ kind: 'click', target: target('link', '') }, [{ kind: 'no_name' }]],
    [{ kind: 'fill', target: target('textbox', 'Member'), value: 'Jane Roe' }, []],
    [{ kind: 'press', key: 'Enter' }, []],
    [{ kind: 'fill', target: target('textbox', 'Password'), value: '' }, [{ kind: 'needs_secret' }]],
    [{ kind: 'select', target: target('combobox', 'Term'), option: '60 months' }, []],
    [{ kind: 'select', target: target('combobox', 'Color'), option: 'Blue' }, []],
    [{ kind: 'download', click: target('link', 'Statement'), expect_mime: 'application/pdf', max_bytes: 52428800 }, []],
  ]);
  assert.equal(state.notice, null);

  // A link to another host: the question is asked once; declining clears it, approving goes.
  await p.click('portal');
  state = await until(w, id, (s) => s.pendingDomain !== null, 'the domain question');
  assert.equal(state.pendingDomain, 'portal.example');
  state = await w.call('browser.answerDomain', { recordingId: id, approve: false });
  assert.equal(state.pendingDomain, null);
  assert.deepEqual(state.domains, ['bank.example']);
  // The refused navigation left an error page: the person goes back to the start and tries again.
  await until(w, id, (s) => s.url.startsWith('chrome-error://'), 'the error page');
  await p.go(startUrl);
  await until(w, id, (s) => s.url === startUrl, 'the start page again');
  await p.click('portal');
  await until(w, id, (s) => s.pendingDomain !== null, 'the question again');
  state = await w.call('browser.answerDomain', { recordingId: id, approve: true });
  assert.equal(state.pendingDomain, null);
  assert.deepEqual(state.domains, ['bank.example', 'portal.example']);
  state = await until(w, id, (s) => s.url === `${portalOrigin}/elsewhere`, 'the portal page');
  assert.deepEqual(state.steps.slice(10).map((s) => s.action),
    [{ kind: 'click', target: target('link', 'Portal') }, { kind: 'click', target: target('link', 'Portal') }]);

  // The typed password was never sent anywhere, nor kept.
  assert.ok(!w.forwarded.some((text) => text.includes('hunter2')));
  assert.ok(!JSON.stringify(state).includes('hunter2'));

  // The person closes the browser: the recording ends with the closed notice.
  await w.host.closeFromBrowser(id);
  state = await until(w, id, (s) => !s.recording, 'the closed browser');
  // The page's own detach event or the host's notice, whichever came first.
  assert.match(state.notice, /^the recording browser closed: (the page went away|Inspector\.detached)$/);

  // The builder's edits on the live recording.
  const edit = (e) => w.call('browser.editRecording', { recordingId: id, edit: e });
  await edit({ kind: 'label', index: 1, label: ' save ' });
  await edit({ kind: 'param', index: 4, name: 'member', label: 'Member name' });
  await edit({ kind: 'confirm_nth', index: 2 });
  await edit({ kind: 'remove', index: 6 });  // the password, which the recipe cannot type
  state = await edit({ kind: 'remove', index: 3 });  // the unnamed link
  assert.equal(await w.failure('browser.editRecording', { recordingId: id, edit: { kind: 'remove', index: 0 } }),
    'the first step opens the page and cannot be removed');
  assert.deepEqual(state.params, [{ name: 'member', label: 'Member name', required: true, default: null }]);
  assert.deepEqual(state.steps[2].flags, []);

  const finished = await w.call('browser.stopRecording', { recordingId: id, name: 'Statement download' });
  assert.deepEqual(Object.keys(finished), ['recording', 'script', 'problem']);
  assert.equal(finished.problem, null);
  const today = new Date().toISOString().slice(0, 10);
  assert.equal(finished.recording.recordedOn, today);
  assert.equal(finished.script, GOLDEN(startUrl.replace('bank.example', 'Bank.Example'), today));
  assert.equal(await w.failure('browser.recordingState', { recordingId: id }), `no recording ${id}`);
  assert.equal(await w.failure('browser.stopRecording', { recordingId: id, name: 'again' }), `no recording ${id}`);
});

test('re-recording from a step replays the kept steps with the input values and records on', async (t) => {
  const w = await openKit(t);
  const startUrl = `${origin}/start`;
  const recording = {
    name: 'Again', domains: ['bank.example'], params: [{ name: 'member', label: 'Member' }],
    recordedOn: '2026-12-01',
    steps: [
      { action: { kind: 'open', url: startUrl } },
      { action: { kind: 'fill', target: target('textbox', 'Member'), value: 'recorded' }, param: 'member' },
      { action: { kind: 'click', target: target('button', 'Save') } },
    ],
  };
  for (const fromIndex of [0, 4]) {
    assert.equal(await w.failure('browser.startRecordingFrom', { recording, fromIndex }),
      're-record from a step after the first');
  }
  assert.equal(await w.failure('browser.startRecordingFrom', { recording, fromIndex: 2 }),
    're-recording needs a value for the input member');
  // A repeated input value: the later one counts.
  const started = JSON.parse(await w.kit.callJson('browser.startRecordingFrom',
    `{"recording":${JSON.stringify(recording)},"fromIndex":2,"values":{"member":"first","member":"Jane Roe"}}`));
  const id = started.recordingId;
  // The kept steps as they were given, not with the values of the replay.
  assert.deepEqual(started.state.steps.map((s) => s.action), recording.steps.slice(0, 2).map((s) => s.action));
  assert.equal(started.state.steps[1].param, 'member');
  assert.deepEqual(started.state.params, [{ name: 'member', label: 'Member', required: true, default: null }]);
  const p = person(w, id);
  assert.equal(await p.evaluate('document.getElementById("member").value'), 'Jane Roe');
  await p.click('save');
  const state = await until(w, id, (s) => s.steps.length === 3, 'the new step');
  assert.deepEqual(state.steps[2].action, { kind: 'click', target: target('button', 'Save') });
  await w.call('browser.stopRecording', { recordingId: id, name: 'Again' });
});

test('the recording records and refusals through callJson, before any browser opens', async (t) => {
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-browser-recorder-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const kit = await new addon.NorvaNodeBridge().openNorvaKit({
    configDir: path.join(dir, 'config'), notebooksDir: path.join(dir, 'notebooks'),
  });
  const failure = async (method, text) => {
    try {
      await kit.callJson(method, text);
    } catch (e) {
      return e.message;
    }
    return '(no failure)';
  };
  const recording = JSON.stringify({ name: 'R', domains: ['bank.example'], params: [], recordedOn: '2026-12-01',
    steps: [{ action: { kind: 'open', url: 'https://bank.example/' } }] });
  const cases = [
    ['browser.startRecording', '{"url":"ftp://bank.example/"}', 'recordings start from an https:// page'],
    ['browser.startRecording', '{"url":"https://bank.example/"}', 'no browser engine is available in this app'],
    ['browser.startRecording', '{}', 'missing field `url` at line 1 column 2'],
    ['browser.recordingState', '{"recordingId":"r1"}', 'no recording r1'],
    ['browser.answerDomain', '{"recordingId":"r1","approve":true}', 'no recording r1'],
    ['browser.answerDomain', '{"recordingId":"r1"}', /^missing field `approve`/],
    ['browser.editRecording', '{"recordingId":"r1","edit":{"kind":"label","index":0,"label":null}}', 'no recording r1'],
    ['browser.editRecording', '{"recordingId":"r1","edit":{"kind":"remove","index":-1}}', /invalid value: integer `-1`/],
    ['browser.stopRecording', '{"recordingId":"r1","name":"x"}', 'no recording r1'],
    ['browser.stopRecording', '{"recordingId":"r1"}', /^missing field `name`/],
    ['browser.startRecordingFrom', `{"recording":${recording},"fromIndex":1,"values":null}`, /invalid type: null, expected a map/],
    ['browser.startRecordingFrom', `{"recording":${recording},"fromIndex":-1}`, /invalid value: integer `-1`/],
    ['browser.startRecordingFrom', `{"recording":${recording},"fromIndex":2}`, 're-record from a step after the first'],
    ['browser.startRecordingFrom', `{"recording":${recording},"fromIndex":1,"values":{"a":1,"a":2}}`,
      'no browser engine is available in this app'],
  ];
  for (const [method, text, expected] of cases) {
    const got = await failure(method, text);
    if (expected instanceof RegExp) assert.match(got, expected, `${method} ${text}`);
    else assert.equal(got, expected, `${method} ${text}`);
  }
});

// The recipe text of the edited recording, character for character.
function GOLDEN(startUrl, today) {
  return `# Statement download \u2014 recorded in Norva on ${today}.
# Each browser step finds its element by role and name. DOMAINS is the only
# set of sites this recipe may visit.

DOMAINS = ["bank.example", "portal.example"]
PARAMS = {
    "member": {"label": "Member name"},
}
CHANGELOG = [{"version": "${today.replaceAll('-', '.')}.1", "note": "Recorded ${today}"}]

browser.open("${startUrl}")
browser.click("button", "Save", label = "save")
browser.click("button", "Print", nth = 1)
browser.fill("textbox", "Member", param("member"))
browser.press("Enter")
browser.select("combobox", "Term", "60 months")
browser.select("combobox", "Color", "Blue")
download = browser.download(click = ("link", "Statement"), expect_mime = "application/pdf")
browser.click("link", "Portal")
browser.click("link", "Portal")
`;
}
