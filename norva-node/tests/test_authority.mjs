// A test certificate authority and a certificate for 127.0.0.1 that it signs, made with the
// openssl command in a temporary folder removed after the test file, and named as
// NORVA_EXTRA_CA_FILE: call it before the first outside request, since the process reads that
// variable once. Answers the folder, which holds ca.pem, cert.pem and key.pem.
import { after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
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

// A further certificate of the authority in `pkiDir` for the host names `names` (and 127.0.0.1),
// written as `${file}-cert.pem` and `${file}-key.pem` there; answers { key, cert } as buffers.
export function issueCertificate(pkiDir, file, names) {
  const openssl = (...args) => {
    const run = spawnSync('openssl', args, { cwd: pkiDir, encoding: 'utf8' });
    assert.equal(run.status, 0, run.stderr);
  };
  const alt = ['IP:127.0.0.1', ...names.map((name) => `DNS:${name}`)].join(',');
  writeFileSync(path.join(pkiDir, `${file}.ext`), `subjectAltName=${alt}\nbasicConstraints=CA:FALSE\n`);
  openssl('req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', `${file}-key.pem`, '-out', `${file}.csr`, '-subj', `/CN=${names[0] ?? '127.0.0.1'}`);
  openssl('x509', '-req', '-in', `${file}.csr`, '-CA', 'ca.pem', '-CAkey', 'ca-key.pem', '-set_serial', '8',
    '-out', `${file}-cert.pem`, '-days', '2', '-extfile', `${file}.ext`);
  return { key: readFileSync(path.join(pkiDir, `${file}-key.pem`)), cert: readFileSync(path.join(pkiDir, `${file}-cert.pem`)) };
}
