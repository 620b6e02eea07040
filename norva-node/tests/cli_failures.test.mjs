// How ./norva reports a failure: the message on standard error, a non-zero exit.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { setUp } from './cli.mjs';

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
