// A test certificate authority and a certificate for 127.0.0.1 that it signs, made with the
// openssl command in a temporary folder removed after the test file, and named as
// NORVA_EXTRA_CA_FILE: call it before the first outside request, since the process reads that
// variable once. Answers the folder, which holds ca.pem, cert.pem and key.pem.
import { after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { spawnSync } from 'node:child_process';

export function useTestAuthority(prefix, name) {
  const pkiDir = mkdtempSync(path.join(tmpdir(), prefix));
  after(() => rmSync(pkiDir, { recursive: true, force: true }));
  const openssl = (...args) => {
    const run = spawnSync('openssl', args, { cwd: pkiDir, encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
  };
  writeFileSync(path.join(pkiDir, 'leaf.ext'), 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n');
  openssl('req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', 'ca-key.pem', '-out', 'ca.pem', '-days', '2', '-subj', `/CN=${name}`,
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign');
  openssl('req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', 'key.pem', '-out', 'leaf.csr', '-subj', '/CN=127.0.0.1');
  openssl('x509', '-req', '-in', 'leaf.csr', '-CA', 'ca.pem', '-CAkey', 'ca-key.pem', '-set_serial', '7',
    '-out', 'cert.pem', '-days', '2', '-extfile', 'leaf.ext');
  process.env.NORVA_EXTRA_CA_FILE = path.join(pkiDir, 'ca.pem');
  return pkiDir;
}
