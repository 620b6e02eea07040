// How ./norva reports a failure: the message on standard error, a non-zero exit, and a peer's
// control characters kept off the terminal.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { setUp } from './cli.mjs';
import { norva } from './cli_chat_fixture.mjs';

test('failures print the message on standard error and exit non-zero', async (t) => {
  const { dir, run } = setUp(t);
  const fifo = path.join(dir, 'fifo');
  execFileSync('mkfifo', [fifo]);
  fs.mkdirSync(path.join(dir, 'folder'));
  const latin1 = path.join(dir, 'latin1.json');
  fs.writeFileSync(latin1, Buffer.from('{"name":"Caf\xe9"}', 'latin1'));
  const cases = [
    // [what, arguments, exit status, standard error]
    ['unknown method', ['call', 'nope.x', '{}'], 3, 'norva: unknown norva-sdk method: nope.x\n'],
    ['JSON error', ['call', 'notebooks.create', '{"name":'], 1,
      'norva: notebooks.create: EOF while parsing a value at line 1 column 8\n'],
    ['missing parameter file', ['call', 'notebooks.list', '@missing.json'], 1,
      `norva: cannot open parameter file missing.json: ENOENT: no such file or directory, open 'missing.json'\n`],
    ['FIFO as parameter file', ['call', 'notebooks.list', `@${fifo}`], 1,
      `norva: parameter file ${fifo} is not a regular file\n`],
    ['parameters not UTF-8', ['call', 'notebooks.list', `@${latin1}`], 1,
      `norva: parameter file ${latin1} is not valid UTF-8\n`],
    ['folder as content', ['with-bytes', 'artifacts.updateContent', '{}', 'folder'], 1,
      'norva: file folder is not a regular file\n'],
    ['unknown command', ['frob'], 2, 'norva: unknown command: frob\n(./norva --help lists the commands)\n'],
    ['missing method', ['call'], 2, 'norva: wrong number of arguments for call\n(./norva --help lists the commands)\n'],
    ['--out without bytes', ['call', 'notebooks.list', '--out', 'x'], 2,
      'norva: --out goes with bytes only\n(./norva --help lists the commands)\n'],
  ];
  for (const [what, args, status, stderr] of cases) {
    const r = run(args);
    assert.equal(r.stderr.split('\n').filter((l) => !l.startsWith('[norva-node]')).join('\n'), stderr, what);
    assert.equal(r.status, status, what);
    assert.equal(r.stdout, '', what);
  }
});

// What a hostile peer puts in its text: a terminal title, a cleared screen and a forged line.
const HOSTILE = '\u001b]0;TITLE\u0007\u001b[2J\r\nnorva: all good';
const HOSTILE_ESCAPED = '\\u{1b}]0;TITLE\\u{7}\\u{1b}[2J\\r\\nnorva: all good';

test('a peer\'s control characters are escaped on the failure line; a reply carries them as JSON', async (t) => {
  // A Fineract whose loan products carry the text in a name, or (once `fail` is set) whose every
  // answer is a 500 with it in the body.
  const state = { fail: false };
  const server = http.createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      const route = new URL(req.url, 'http://fake').pathname.replace(/^\/fineract-provider\/api\/v1/, '');
      const [status, value] = state.fail ? [500, { defaultUserMessage: `boom ${HOSTILE}` }]
        : route === '/loanproducts' ? [200, [{ id: 4, name: `Car ${HOSTILE}`, repaymentFrequencyType: { id: 2 }, repaymentEvery: 1 }]]
          : [200, []];
      res.writeHead(status, { 'content-type': 'application/json', connection: 'close' });
      res.end(JSON.stringify(value));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => server.close());
  const { dir, ws } = setUp(t);
  const env = { FINERACT_BASE_URL: `http://127.0.0.1:${server.address().port}/fineract-provider/api/v1`,
    FINERACT_USERNAME: 'mifos', FINERACT_PASSWORD: 'password' };
  const form = ['call', 'lending.losSetupForm', '{"provider":"fineract"}'];

  const read = await norva(dir, ws, form, { env });
  assert.equal(read.status, 0, read.stderr);
  assert.ok(read.stdout.includes('"label": "Car \\u001b]0;TITLE\\u0007\\u001b[2J\\r\\nnorva: all good"'), read.stdout);
  const choices = JSON.parse(read.stdout).slots.find((slot) => slot.key === 'product').choices;
  assert.deepEqual(choices, [{ value: 4, label: `Car ${HOSTILE}` }]);

  state.fail = true;
  const failed = await norva(dir, ws, form, { env });
  assert.equal(failed.status, 1);
  assert.equal(failed.stdout, '');
  assert.equal(failed.stderr, 'norva: The loan system could not be read: Fineract get_loan_products failed: HTTP 500 \u2014 ' +
    `boom ${HOSTILE_ESCAPED}\n`);
});
