// The fixture site of the browser tests: `pages` (path -> HTML, "PORTAL" standing for the portal
// origin) and `files` (path -> [content type, bytes], served as attachments) over https on
// 127.0.0.1 under the test names bank.example and portal.example, with a certificate made by
// the openssl command. The objects are read at each request, so a test may change a page.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:https';
import { tmpdir } from 'node:os';
import path from 'node:path';

export async function startSite(pages, files = {}) {
  const certDir = mkdtempSync(path.join(tmpdir(), 'norva-cert-'));
  const made = spawnSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt',
    'ec_paramgen_curve:prime256v1', '-nodes', '-days', '1', '-subj', '/CN=bank.example',
    '-addext', 'subjectAltName=DNS:bank.example,DNS:portal.example',
    '-keyout', path.join(certDir, 'key.pem'), '-out', path.join(certDir, 'cert.pem')],
  { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  const site = {};
  const server = createServer({
    key: readFileSync(path.join(certDir, 'key.pem')), cert: readFileSync(path.join(certDir, 'cert.pem')),
  }, (req, res) => {
    const url = new URL(req.url, 'https://bank.example');
    if (files[url.pathname]) {
      const [type, bytes] = files[url.pathname];
      res.writeHead(200, { 'content-type': type, 'content-disposition': 'attachment' });
      res.end(bytes);
      return;
    }
    const body = pages[url.pathname]?.replace('PORTAL', site.portalOrigin);
    if (body === undefined) { res.writeHead(404); res.end('no such page'); return; }
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  site.origin = `https://bank.example:${server.address().port}`;
  site.portalOrigin = `https://portal.example:${server.address().port}`;
  site.stop = async () => {
    await new Promise((resolve) => server.close(resolve));
    rmSync(certDir, { recursive: true, force: true });
  };
  return site;
}
