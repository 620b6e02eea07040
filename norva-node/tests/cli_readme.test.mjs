// The README's "Try it", run as written.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync, spawnSync } from 'node:child_process';
import { childEnv, root, script, tempDir } from './cli.mjs';

// The indented lines of the README's "Try it" section, run as one shell script exactly as
// written, from the repository root; mktemp's scratch workspace lands in the test's folder.
test('the README\'s Try it runs as written', async (t) => {
  const dir = tempDir(t);
  const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
  const section = readme.split(/^## /m).find((s) => s.startsWith('Try it\n'));
  assert.ok(section, 'README.md has a "Try it" section');
  const lines = section.split('\n').filter((l) => l.startsWith('    ')).map((l) => l.slice(4));
  assert.ok(lines.some((l) => l.startsWith('./norva ')), lines.join('\n'));

  const tmp = path.join(dir, 'tmp');
  fs.mkdirSync(tmp);
  const r = spawnSync('bash', ['-c', `set -euo pipefail\n${lines.join('\n')}\n`],
    { cwd: root, env: childEnv(dir, { TMPDIR: tmp }), encoding: 'utf8', timeout: 120000 });
  assert.equal(r.status, 0, `${r.stdout}\n${r.stderr}`);

  // One scratch workspace, with one notebook whose one artifact is the staged README.
  const [ws] = fs.readdirSync(tmp);
  const norva = (...args) => JSON.parse(execFileSync(process.execPath,
    [script, '--workspace', path.join(tmp, ws), ...args], { env: childEnv(dir), encoding: 'utf8' }));
  const [notebook] = norva('call', 'notebooks.list');
  const artifacts = norva('call', 'artifacts.list', JSON.stringify({ notebookId: notebook.id }));
  assert.deepEqual(artifacts.map((a) => [a.type, a.mimeType]), [['uploaded-file', 'text/markdown']]);
  assert.ok(r.stdout.endsWith(`${JSON.stringify(artifacts, null, 2)}\n`), r.stdout);
  assert.equal(norva('call', 'artifacts.text', JSON.stringify({ notebookId: notebook.id, artifactId: artifacts[0].id })),
    readme);
});
