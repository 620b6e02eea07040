// Dalvo recipes that drive real Chromium through the test browser host (browser_host.mjs) and
// the development addon, on a real workspace and notebook: the pages are served over https on
// 127.0.0.1 under the test names bank.example and portal.example, with a certificate made at
// the start by the openssl command. One browser for the file, shared by its tests.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startBrowser, registerHost } from './browser_host.mjs';
import { pickingProvider, textReply } from './model_provider.mjs';
import { textPdf } from './pdf.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const devAddonPath = process.env.NORVA_NODE_ADDON_DEV ??
  path.join(here, '../../build/norva-node/libnorva_node_dev.node');
const shippedAddonPath = process.env.NORVA_NODE_ADDON ??
  path.join(here, '../../build/norva-node/libnorva_node.node');

process.env.NORVA_BROWSER_TEST_HOSTS = 'bank.example,portal.example';
process.env.NORVA_BROWSER_TEST_LIMITS = 'element_wait=6000,hand_off_field=1500,download_start=30000';
const addon = createRequire(import.meta.url)(devAddonPath);

// ---- the fixture site -------------------------------------------------------------------------

const page = (title, body) =>
  `<!doctype html><html><head><meta charset="utf-8"><title>${title}</title></head><body>${body}</body></html>`;

const PAGES = {
  '/form': page('Form', `
    <form action="/balance" method="get">
      <label>Member name <input name="member"></label>
      <label>State <select name="state"><option value="">Pick</option>
        <option value="NY">New  York</option><option value="OH">Ohio</option></select></label>
      <label>Note <input name="note" value="old text"></label>
      <button type="submit">Send</button>
    </form>`),
  '/balance': page('Balance', `
    <p>Balance $1,204.10</p>
    <input value="ACC-77" aria-label="">
    <button onclick="document.getElementById('out').textContent='first'">Save</button>
    <button onclick="document.getElementById('out').textContent='second'">Save</button>
    <p id="out">none</p>
    <script>setTimeout(() => { const b = document.createElement('button');
      b.textContent = 'Ready'; document.body.appendChild(b); }, 700);</script>`),
  '/controls': page('Controls', `
    <style>.cover { position: fixed; inset: 0; background: rgba(0,0,0,0.3); }</style>
    <button>Save</button><button>Save</button>
    <label>Term <select><option>36 months</option><option>60 months</option></select></label>
    <div role="combobox" aria-label="Color" tabindex="0"
      onclick="document.getElementById('colors').hidden = false">Pick a color</div>
    <div id="colors" role="listbox" hidden>
      <div role="option" onclick="document.getElementById('picked').textContent = 'picked ' + this.textContent">Blue</div>
      <div role="option">Green</div></div>
    <p id="picked">picked nothing</p>
    <button onclick="alert('Saved!')">Alert</button>
    <a href="PORTAL/elsewhere">Portal</a>
    <button onclick="document.getElementById('pay').textContent = 'paid'">Pay</button>
    <p id="pay">unpaid</p>
    <div id="overlay" class="cover"></div>
    <script>setTimeout(() => document.getElementById('overlay').remove(), 1000);</script>`),
  '/covered': page('Covered', `
    <style>.cover { position: fixed; inset: 0; background: rgba(0,0,0,0.3); }</style>
    <button>Close</button><div class="cover"></div>`),
  '/prefilled': page('Prefilled', '<input value="old text">'),
  '/files': page('Files', `
    <a href="/rates.csv" download>Rates</a> <a href="/statement.pdf" download>Statement</a>
    <a href="/fake.pdf" download>Fake</a>`),
  '/panels': page('Panels', `
    <img alt="Code" width="40" height="20"
      src="data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='40' height='20'%3E%3Crect width='40' height='20' fill='red'/%3E%3C/svg%3E">
    <label>Answer <input name="answer"
      oninput="document.getElementById('echo').textContent = 'typed [' + this.value + ']'"></label>
    <p id="echo">typed nothing</p>
    <label>User <input name="user"></label>`),
};

// Files served as downloads: [content type, bytes].
const FILES = {
  '/rates.csv': ['text/csv', Buffer.from('term,rate\n36,6.5\n60,7.25\n')],
  '/statement.pdf': ['application/pdf', textPdf(1)],
  '/fake.pdf': ['application/pdf', Buffer.from(page('Not a PDF', 'hello'))],
};

let server;
let origin;
let portalOrigin;
let browser;
let certDir;

before(async () => {
  certDir = mkdtempSync(path.join(tmpdir(), 'norva-cert-'));
  const made = spawnSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt',
    'ec_paramgen_curve:prime256v1', '-nodes', '-days', '1', '-subj', '/CN=bank.example',
    '-addext', 'subjectAltName=DNS:bank.example,DNS:portal.example',
    '-keyout', path.join(certDir, 'key.pem'), '-out', path.join(certDir, 'cert.pem')],
  { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  server = createServer({
    key: readFileSync(path.join(certDir, 'key.pem')), cert: readFileSync(path.join(certDir, 'cert.pem')),
  }, (req, res) => {
    const url = new URL(req.url, 'https://bank.example');
    if (FILES[url.pathname]) {
      const [type, bytes] = FILES[url.pathname];
      res.writeHead(200, { 'content-type': type, 'content-disposition': 'attachment' });
      res.end(bytes);
      return;
    }
    const body = PAGES[url.pathname]?.replace('PORTAL', portalOrigin);
    if (body === undefined) { res.writeHead(404); res.end('no such page'); return; }
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `https://bank.example:${server.address().port}`;
  portalOrigin = `https://portal.example:${server.address().port}`;
  browser = await startBrowser();
});

after(async () => {
  await browser?.stop();
  await new Promise((resolve) => server?.close(resolve));
  if (certDir) rmSync(certDir, { recursive: true, force: true });
});

// ---- a workspace with a notebook, the browser grant and a registered host -----------------------

async function openWorkspace(t, hostOptions, provider) {
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-browser-recipes-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  const configDir = path.join(dir, 'config');
  const kit = await new addon.NorvaNodeBridge().openNorvaKit({
    configDir, notebooksDir: path.join(dir, 'notebooks'),
  });
  const call = async (method, params = {}) => JSON.parse(await kit.callJson(method, JSON.stringify(params)));
  const notebook = await call('notebooks.create', { name: 'Loan' });
  const rows = (sql) => {
    const run = spawnSync('sqlite3', ['-json', notebook.dbPath, sql], { encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
    return run.stdout.trim() ? JSON.parse(run.stdout) : [];
  };
  const granted = spawnSync('sqlite3', [path.join(configDir, 'state.norvadb'),
    `INSERT OR REPLACE INTO runtime_state (key, value, updated_at) VALUES ('recipeGrants', '["browser"]', '2024-01-01T00:00:00.000Z')`],
  { encoding: 'utf8' });
  assert.equal(granted.status, 0, granted.stderr);
  if (provider) {
    const sql = (file, statement) => {
      const run = spawnSync('sqlite3', [path.join(configDir, file), statement], { encoding: 'utf8' });
      assert.equal(run.status, 0, run.stderr);
    };
    for (const [key, value] of Object.entries({ anthropic_api_key: 'sk-ant-browser-0123',
      segmentation_payload: 'pdf', segmentation_ladder: 'none', segmentation_boundaries: 'ranges' })) {
      sql('state.norvadb', `INSERT OR REPLACE INTO runtime_state (key, value, updated_at) VALUES ('${key}', '${value}', '2026-01-02T03:04:05.006Z');`);
    }
    const policy = JSON.stringify({ activeProvider: 'anthropic', providers: { anthropic: { baseURL: `${provider.base}/v1` } } });
    sql('catalog.norvadb', `INSERT OR REPLACE INTO settings (key, value, updated_at, updated_by) VALUES ('inference_policy', '${policy}', 't', 'hq');`);
  }
  const host = registerHost(kit, browser, hostOptions);
  t.after(() => host.stop());
  let published = 0;
  // Publishes the script under a new key and runs it; the run's reply, parsed.
  const runScript = async (lines, runId = `run-${published + 1}`) => {
    const recipeKey = `browse-${++published}`;
    const script = ['DOMAINS = ["bank.example"]', ...lines, ''].join('\n');
    await call('catalog.publishRecipe', {
      bundleJson: JSON.stringify({ name: 'Browse', mode: 'starlark', script }),
      institutionId: '*ALL', productKey: '*ALL', recipeKey,
    });
    try {
      return JSON.parse(await kit.callStreamJson('runs.executeRecipe',
        JSON.stringify({ runId, notebookId: notebook.id, recipeKey }), () => {}));
    } catch (e) {
      return { error: e.message };
    }
  };
  const artifacts = (type) => rows(
    `SELECT a.id, s.content FROM artifacts a LEFT JOIN artifact_store s ON s.artifact_id = a.id WHERE a.type = '${type}' ORDER BY a.rowid`);
  const refs = (id) => rows(`SELECT ref_key, ref_value FROM artifact_refs WHERE artifact_id = '${id}' ORDER BY id`)
    .map((r) => `${r.ref_key}=${r.ref_value}`);
  return { kit, call, notebook, rows, host, runScript, artifacts, refs, published: () => published };
}

test('the main road: a form filled, chosen and sent, the next page read and clicked', async (t) => {
  const w = await openWorkspace(t);
  const result = await w.runScript([
    `browser.open("${origin}/form")`,
    'browser.fill(role = "textbox", name = "Member name", value = "Jane Roe")',
    'browser.select(role = "combobox", name = "State", option = "New York")',
    'browser.press("Enter")',
    'balance = browser.text(role = "StaticText", name = "Balance", prefix = True)',
    'account = browser.text(role = "textbox", name = "")',
    'browser.wait_for(role = "button", name = "Ready")',
    'browser.click(role = "button", name = "Save", nth = 1)',
    'saved = browser.text(role = "StaticText", name = "second")',
    '{"balance": balance, "account": account, "saved": saved}',
  ]);
  assert.deepEqual(result.result, { balance: 'Balance $1,204.10', account: 'ACC-77', saved: 'second' },
    JSON.stringify(result));
  const [log] = w.artifacts('browser-run-log');
  const record = JSON.parse(log.content);
  assert.equal(record.failed, false);
  assert.equal(record.runId, 'run-1');
  assert.deepEqual(record.domains, ['bank.example']);
  assert.deepEqual(record.steps.map((s) => [s.step, s.status, s.line, s.action.kind]), [
    ['b1', 'ok', 2, 'open'], ['b2', 'ok', 3, 'fill'], ['b3', 'ok', 4, 'select'],
    ['b4', 'ok', 5, 'press'], ['b5', 'ok', 6, 'text'], ['b6', 'ok', 7, 'text'],
    ['b7', 'ok', 8, 'wait_for'], ['b8', 'ok', 9, 'click'], ['b9', 'ok', 10, 'text'],
  ]);
  assert.equal(record.steps[1].action.value, '•••');
  assert.equal(record.steps[2].action.option, '•••');
  assert.ok(record.steps.every((s) => Number.isInteger(s.durationMs)));
  assert.match(record.steps[4].urlBefore, /\/balance\?member=Jane\+Roe&state=NY&note=old\+text$/);
  const shots = w.artifacts('browser-step-screenshot');
  const snapshots = w.artifacts('browser-step-snapshot');
  assert.equal(shots.length, 9);
  assert.equal(snapshots.length, 9);
  assert.equal(record.steps[0].screenshotArtifactId, shots[0].id);
  assert.deepEqual(w.refs(snapshots[1].id), ['step_id=b2', 'step_index=2', 'display=hidden',
    'name=b2 page snapshot', 'run_id=run-1', 'step_status=ok']);
  // The typed name shows only masked in the snapshot of the form.
  assert.ok(!snapshots[1].content.includes('Jane Roe'));
  assert.ok(snapshots[1].content.includes('"value":"•••"'));
  assert.deepEqual(w.rows("SELECT step_id, status FROM workflow_run_steps WHERE workflow_run_id = 'run-1' ORDER BY sequence_index")
    .map((r) => `${r.step_id} ${r.status}`),
  ['b1 completed', 'b2 completed', 'b3 completed', 'b4 completed', 'b5 completed', 'b6 completed',
    'b7 completed', 'b8 completed', 'b9 completed']);
});

// The step error of a failed run, without the traceback: "browser step {} failed: {}".
const stepFailure = (result) => {
  const match = /Error: (browser step \S+ failed)\nCaused by: ([^]*)$/.exec(result.error ?? '');
  return match ? `${match[1]}: ${match[2]}` : JSON.stringify(result);
};

test('the failures of element steps on real pages', async (t) => {
  const w = await openWorkspace(t);
  const cases = [
    // [lines after the open of /controls, the run's result or step failure]
    [['browser.click(role = "button", name = "Save")'],
      'browser step b2 failed: 2 elements have role "button" and name "Save"; add nth= to pick one'],
    [['browser.select(role = "combobox", name = "Term", option = "72 months")'],
      'browser step b2 failed: "Term" has no option matching the step\'s value'],
    [['browser.click(role = "button", name = "Pay")', 'browser.text(role = "StaticText", name = "paid")'],
      'paid'],
    [['browser.select(role = "combobox", name = "Color", option = "Blue")',
      'browser.text(role = "StaticText", name = "picked", prefix = True)'], 'picked Blue'],
    [['browser.click(role = "button", name = "Alert")'],
      'browser step b2 failed: the page showed a alert dialog: Saved!'],
    [['browser.click(role = "link", name = "Portal")'],
      `browser step b2 failed: blocked navigation to ${portalOrigin}/elsewhere: portal.example is not in this recipe's DOMAINS`],
  ];
  for (const [lines, expected] of cases) {
    const result = await w.runScript([`browser.open("${origin}/controls")`, ...lines]);
    assert.equal(result.error ? stepFailure(result) : result.result, expected, lines.join('; '));
  }
  // A list without the option keeps its value.
  const kept = await w.runScript([`browser.open("${origin}/controls")`,
    'browser.select(role = "combobox", name = "Term", option = "72 months")']);
  assert.match(kept.error, /no option matching/);
  const snapshot = w.artifacts('browser-step-snapshot').at(-1).content;
  assert.ok(snapshot.includes('"name":"Term","role":"combobox","value":"36 months"'), snapshot);

  assert.equal(stepFailure(await w.runScript([`browser.open("${origin}/covered")`,
    'browser.click(role = "button", name = "Close")'])),
  'browser step b2 failed: "button" "Close" is covered by another element');
  // A prefilled field filled anew holds only the new text.
  assert.equal((await w.runScript([`browser.open("${origin}/prefilled")`,
    'browser.fill(role = "textbox", name = "", value = "new")',
    'browser.text(role = "textbox", name = "")'])).result, 'new');

  // Outside DOMAINS: refused before any command reaches the page.
  const before = w.host.ops.length;
  assert.equal(stepFailure(await w.runScript([`browser.open("${origin}/form")`,
    'browser.goto("https://elsewhere.example/")'])),
  "browser step b2 failed: refused to open https://elsewhere.example/: elsewhere.example is not in this recipe's DOMAINS");
  const navigations = w.host.ops.slice(before).filter((o) => o.method === 'Page.navigate');
  assert.equal(navigations.length, 1);  // the open's only
  const [failure] = w.artifacts('browser-failure').slice(-1);
  assert.equal(JSON.parse(failure.content).kind, 'blocked');
});

test('a proxy that cannot tunnel, a page closed from the browser and the live session checks', async (t) => {
  const socks = await openWorkspace(t, { proxyRules: 'SOCKS5 127.0.0.1:9' });
  const refused = stepFailure(await socks.runScript([`browser.open("${origin}/form")`]));
  assert.equal(refused, `browser step b1 failed: ${origin}/form failed to load: ` +
    "net::ERR_TUNNEL_CONNECTION_FAILED (this network's proxy setting (SOCKS5 127.0.0.1:9) is " +
    'not one automations can use yet)');

  let checks;
  const w = await openWorkspace(t, {
    panels: {
      async review(request, host) {
        const [sessionId] = host.sessions.keys();
        const check = (url) => w.kit.callJson('browser.checkRequest',
          JSON.stringify({ sessionId, url, kind: 'mainFrame' }));
        checks = [await check(`${origin}/x`), await check('https://other.example/')];
        await host.closeFromBrowser(sessionId);
        while (!host.sessions.get(sessionId).closing) await new Promise((r) => setTimeout(r, 50));
        return { choice: 'skip', note: '' };
      },
    },
  });
  const closed = stepFailure(await w.runScript([`browser.open("${origin}/form")`,
    'browser.review(title = "Look")', 'browser.click(role = "button", name = "Send")']));
  assert.match(closed, /^browser step b[23] failed: the browser closed: /);
  assert.deepEqual(checks, ['{"allow":true}',
    '{"allow":false,"reason":"other.example is not in this recipe\'s DOMAINS"}']);
});

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

test('downloads: a CSV split into its sheet, a PDF checked by its signature, a fake PDF refused', async (t) => {
  const provider = await pickingProvider(t, {
    chunk: async () => textReply(JSON.stringify({ segments: [] })),
    classification: async () => textReply(JSON.stringify({
      printed_title: 'Statement', document_type: 'bank_statement', additional_types: [],
      description: 'a statement', keywords: [], category: 'income', parties: [], confidence: 0.9,
    })),
  });
  const w = await openWorkspace(t, {}, provider);
  const download = (name, mime) => w.runScript([`browser.open("${origin}/files")`,
    `browser.download(click = {"role": "link", "name": "${name}"}, expect_mime = "${mime}")`]);

  const csv = await download('Rates', 'text/csv');
  assert.equal(csv.result.file_name, 'rates.csv', JSON.stringify(csv));
  assert.equal(csv.result.sha256, sha256(FILES['/rates.csv'][1]));
  assert.equal(csv.result.size_bytes, FILES['/rates.csv'][1].length);
  assert.deepEqual(csv.result.document_ids, []);
  assert.ok(w.refs(csv.result.file_id).includes(`source_ref=rpa:run=run-1/step=b2 from ${origin}/rates.csv`),
    JSON.stringify(w.refs(csv.result.file_id)));
  // Split into its sheet.
  assert.deepEqual(w.rows(`SELECT type FROM artifacts WHERE id = '${csv.result.file_id}:xlsx-sheet:0'`),
    [{ type: 'xlsx-sheet' }]);

  const pdf = await download('Statement', 'application/pdf');
  assert.equal(pdf.result.file_name, 'statement.pdf', JSON.stringify(pdf));
  assert.equal(pdf.result.sha256, sha256(FILES['/statement.pdf'][1]));
  assert.equal(pdf.result.size_bytes, FILES['/statement.pdf'][1].length);

  assert.equal(stepFailure(await download('Fake', 'application/pdf')),
    'browser step b2 failed: the download is labelled PDF but is not one');
});

test('panels: ask, hand-off and review answered by the person, and Exit from each', async (t) => {
  const seen = {};
  let handOffs = [];
  let answers = {};
  const w = await openWorkspace(t, {
    panels: {
      ask: (request) => { seen.ask = request; return answers.ask; },
      handoff: (request) => { handOffs.push(request); return answers.handoff(handOffs.length); },
      review: (request) => { seen.review = request; return answers.review; },
    },
  });
  const askLines = ['browser.ask_person("Type the code", image = {"role": "image", "name": "Code"},',
    '                   fill = {"role": "textbox", "name": "Answer"})',
    'browser.text(role = "StaticText", name = "typed", prefix = True)'];
  const open = `browser.open("${origin}/panels")`;

  answers.ask = { choice: 'submit', value: ' X7 ' };
  const asked = await w.runScript([open, ...askLines]);
  assert.equal(asked.result, 'typed [X7]');
  const png = Buffer.from(seen.ask.imagePngBase64, 'base64');
  assert.equal(png.subarray(1, 4).toString(), 'PNG');
  assert.equal(seen.ask.prompt, 'Type the code');
  answers.ask = { choice: 'submit', value: '   ' };
  assert.equal(stepFailure(await w.runScript([open, ...askLines])),
    'browser step b2 failed: nothing was typed in answer');

  answers.handoff = (n) => ({ choice: n === 1 ? 'fill' : 'done' });
  const handed = await w.runScript([open,
    'browser.hand_off("Sign in", fill = [("textbox", "User", "jane"), ("textbox", "PIN", "1234")])',
    'browser.page_text()']);
  assert.equal(handed.error, undefined, JSON.stringify(handed));
  assert.equal(handOffs.length, 2);
  assert.equal(handOffs[1].error,
    "Couldn't fill PIN: it isn't on this page. Go back to the form, then press Fill again.");
  assert.equal(handOffs[1].filled, false);
  const handLog = JSON.parse(w.artifacts('browser-run-log').at(-1).content);
  assert.deepEqual(handLog.steps[1].action.fields.map((f) => f.value), ['•••', '•••']);

  answers.review = { choice: 'accept', note: ' looks right ' };
  const accepted = await w.runScript([open, 'browser.review(title = "Check the page")']);
  assert.equal(accepted.result.decision, 'accept', JSON.stringify(accepted));
  assert.equal(accepted.result.note, 'looks right');
  const capture = w.refs(accepted.result.capture);
  assert.deepEqual(capture.slice(0, 7), ['step_id=b2', 'step_index=2', 'display=hidden',
    'name=b2 review capture', `run_id=run-${w.published()}`, 'decision=accept', 'note=looks right']);
  assert.match(capture[7] ?? '', /^reviewed_by=/);
  answers.review = { choice: 'skip', note: '  later ' };
  const skipped = await w.runScript([open, 'browser.review(title = "Check the page")']);
  assert.deepEqual(skipped.result, { capture: null, decision: 'skip', note: 'later' });

  const failuresBefore = w.artifacts('browser-failure').length;
  answers.ask = { choice: 'exit' };
  answers.handoff = () => ({ choice: 'exit' });
  answers.review = { choice: 'exit' };
  for (const lines of [askLines, ['browser.hand_off("Sign in", fill = [("textbox", "User", "j")])'],
    ['browser.review(title = "Check")']]) {
    const exited = await w.runScript([open, ...lines]);
    assert.equal(exited.cancelled, true, JSON.stringify(exited));
    const steps = JSON.parse(w.artifacts('browser-run-log').at(-1).content).steps;
    assert.equal(steps.at(-1).error, 'stopped: the person running this recipe chose Exit');
  }
  assert.equal(w.artifacts('browser-failure').length, failuresBefore);
});

test('the shipped addon holds neither test variable', () => {
  const bytes = readFileSync(shippedAddonPath);
  for (const name of ['NORVA_BROWSER_TEST_HOSTS', 'NORVA_BROWSER_TEST_LIMITS']) {
    assert.equal(bytes.indexOf(name), -1, name);
  }
  assert.notEqual(readFileSync(devAddonPath).indexOf('NORVA_BROWSER_TEST_HOSTS'), -1);
});
