// Loading the addon maps only what every call needs: the image pipeline (libvips, and poppler
// through it), libcurl, libsecret, OpenSSL (which a Node.js that carries its own exports), the
// readers and writers of workbooks, ZIP, CSV, YAML and PNG, the seccomp filter maker and the
// noise suppressor (speexdsp) are loaded on first use, and no thread is started until a call
// needs one.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import test from 'node:test';

const addon = process.env.NORVA_NODE_ADDON;

// The shared objects a fresh process maps, and its threads, before and after require().
function load() {
  const script = `
    const fs = require('fs');
    const libs = () => new Set(fs.readFileSync('/proc/self/maps', 'utf8').split('\\n')
      .map((l) => l.split(/\\s+/)[5]).filter((f) => f && (f.includes('.so') || f.endsWith('.node'))));
    const threads = () => fs.readdirSync('/proc/self/task').length;
    const before = { libs: libs(), threads: threads() };
    require(${JSON.stringify(addon)});
    const after = { libs: libs(), threads: threads() };
    process.stdout.write(JSON.stringify({
      added: [...after.libs].filter((f) => !before.libs.has(f)),
      threads: after.threads - before.threads,
    }));`;
  const r = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return JSON.parse(r.stdout);
}

test('require() maps no library that is loaded on first use, and starts no thread', () => {
  const { added, threads } = load();
  assert.ok(added.some((f) => f.endsWith('libnorva_node.node')), added.join('\n'));
  for (const lazy of ['libvips', 'libpoppler', 'libcurl', 'libsecret', 'libglib', 'libgio', 'libcrypto',
    'libssl', 'libxlsxwriter', 'libzip', 'libcsv', 'libyaml', 'libpng', 'libseccomp', 'libspeexdsp']) {
    assert.deepEqual(added.filter((f) => f.includes(`/${lazy}`)), [], lazy);
  }
  assert.equal(threads, 0);
});
