// The outside world of the outbound clients' tests: one peer (node http on 127.0.0.1) that records
// everything it receives and answers what the test sets, and a proxy of the kind corporate
// networks run, which HTTPS_PROXY names: an HTTP CONNECT proxy on 127.0.0.1 that answers every
// CONNECT with "200 Connection Established", plays the TLS server itself with a certificate of
// the test authority for the names given, and hands the plain requests to the local server on
// 127.0.0.1 at the CONNECT's port. So every plain fake serves https through it: a call made with
// the address "https://{name}:{port}" goes through the proxy, and the same call made with
// "http://127.0.0.1:{port}" goes straight to the peer (loopback addresses never use a proxy).
import http from 'node:http';
import net from 'node:net';
import tls from 'node:tls';
import { issueCertificate } from './test_authority.mjs';

// The peer. `answer(request)` gives { status, headers, body } (body a string or a Buffer), or
// calls `request.res` itself and answers nothing; it is given { method, url, headers, body, res }.
// Every request is kept in `requests`; `base` is its direct address.
export async function startPeer(t) {
  const peer = {
    requests: [],
    answer: () => ({ status: 500, body: 'no answer set' }),
  };
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (chunk) => chunks.push(chunk));
    req.on('end', () => {
      const request = { method: req.method, url: req.url, headers: req.headers, body: Buffer.concat(chunks).toString('latin1'), res };
      peer.requests.push(request);
      const reply = peer.answer(request);
      if (reply === undefined) return;
      res.writeHead(reply.status, { 'content-type': 'application/json', ...(reply.headers ?? {}) });
      res.end(reply.body ?? '');
    });
  });
  server.on('connection', (socket) => socket.on('error', () => {}));
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => { server.closeAllConnections?.(); return new Promise((resolve) => server.close(resolve)); });
  peer.port = server.address().port;
  peer.base = `http://127.0.0.1:${peer.port}`;
  // The address of the peer through the proxy under `name`.
  peer.via = (name) => `https://${name}:${peer.port}`;
  return peer;
}

// The proxy, with a certificate for `names` from the authority in `pkiDir`; answers { url,
// connects } where `connects` lists every CONNECT target ("name:port") in order. Set
// HTTPS_PROXY to `url` to use it.
export async function startTlsProxy(t, pkiDir, names) {
  const { key, cert } = issueCertificate(pkiDir, 'proxy', names);
  const context = tls.createSecureContext({ key, cert });
  const connects = [];
  const sockets = new Set();
  const server = http.createServer((req, res) => { res.writeHead(405); res.end(); });
  server.on('connect', (req, client, head) => {
    connects.push(req.url);
    sockets.add(client);
    client.on('error', () => {});
    client.on('close', () => sockets.delete(client));
    const port = Number(req.url.slice(req.url.lastIndexOf(':') + 1));
    client.write('HTTP/1.1 200 Connection Established\r\n\r\n');
    if (head.length > 0) client.unshift(head);
    const secure = new tls.TLSSocket(client, { isServer: true, secureContext: context });
    const upstream = net.connect(port, '127.0.0.1');
    sockets.add(upstream);
    upstream.on('close', () => sockets.delete(upstream));
    const end = () => { secure.destroy(); upstream.destroy(); };
    secure.on('error', end);
    upstream.on('error', end);
    secure.on('close', end);
    upstream.on('close', end);
    secure.pipe(upstream);
    upstream.pipe(secure);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => {
    for (const socket of sockets) socket.destroy();
    return new Promise((resolve) => server.close(resolve));
  });
  return { url: `http://127.0.0.1:${server.address().port}`, connects };
}

// Answers `request` (of the peer) with `head`, then `row` over and over until the client goes
// away, counting what it wrote in `peer.sent`. With `announce`, the reply claims that many bytes
// in its Content-Length.
export function endless(peer, request, { type, head = '', row, announce }) {
  const { res } = request;
  res.writeHead(200, { 'content-type': type, ...(announce ? { 'content-length': String(announce) } : {}) });
  const chunk = Buffer.from(row.repeat(Math.ceil(65536 / row.length)));
  res.write(head);
  peer.sent = head.length;
  const pump = () => {
    while (!res.destroyed && (!announce || peer.sent + chunk.length <= announce)) {
      peer.sent += chunk.length;
      if (!res.write(chunk)) {
        res.once('drain', pump);
        return;
      }
    }
  };
  res.on('error', () => {});
  pump();
}

// What a call came to: "ok: {reply}" or "error: {message}", with `base` written as BASE.
export async function outcome(promise, base) {
  let text;
  try {
    text = `ok: ${await promise}`;
  } catch (e) {
    text = `error: ${e.message}`;
  }
  return text.split(base).join('BASE');
}
