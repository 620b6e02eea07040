// The test browser host: Debian's chromium, headless, driven over --remote-debugging-pipe (the
// DevTools protocol as NUL-separated JSON on descriptors 3 and 4), registered with a kit through
// registerBrowserTransport. It serves the host ops the engine sends: "open" (a browser context
// with the op's proxy, a target in it, a flat attachment), "cdp", "resolveProxy", "armDownload",
// the three panels (answered by the test's `panels`), "close"; it forwards every DevTools event
// of a session as browser.event (and "Norva.downloadStarted" when a download begins), asks
// browser.checkRequest for each document request (paused through the Fetch domain) and fails a
// refused one with the event "blocked", and hands finished downloads over with
// callJsonWithBytes('browser.download', ...). Name resolution inside the browser finds nothing
// but 127.0.0.1, so every page load goes through the engine's proxy.
//
// One browser per test file: start it once, stop it in `after`. `options.args` adds flags (a
// benchmark opens a DevTools port beside the pipe), and `options.cpus` runs the browser on those
// processors (a taskset CPU list).
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const CHROMIUM = '/usr/bin/chromium';

const MIME_BY_EXTENSION = { '.csv': 'text/csv', '.pdf': 'application/pdf', '.txt': 'text/plain' };

export async function startBrowser(options = {}) {
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-chromium-'));
  const command = options.cpus ? ['taskset', '-c', options.cpus, CHROMIUM] : [CHROMIUM];
  const child = spawn(command[0], [...command.slice(1),
    '--headless=new', '--no-sandbox', '--remote-debugging-pipe', '--ignore-certificate-errors',
    '--disable-background-networking', '--disable-component-update', '--disable-default-apps',
    '--disable-extensions', '--disable-sync', '--disable-client-side-phishing-detection',
    '--disable-domain-reliability', '--disable-breakpad', '--no-first-run',
    '--no-default-browser-check', '--metrics-recording-only', '--password-store=basic',
    '--use-mock-keychain', '--disable-gpu', '--mute-audio',
    '--disable-features=Translate,OptimizationHints,MediaRouter,DialMediaRouteProvider,' +
      'AutofillServerCommunication,InterestFeedContentSuggestions',
    '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
    `--user-data-dir=${path.join(dir, 'profile')}`, ...(options.args ?? []), 'about:blank',
  ], { stdio: ['ignore', 'ignore', 'pipe', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; if (stderr.length > 20000) stderr = stderr.slice(-10000); });

  const pending = new Map();
  const listeners = new Set();
  let nextId = 1;
  let buffer = Buffer.alloc(0);
  child.stdio[4].on('data', (chunk) => {
    buffer = Buffer.concat([buffer, chunk]);
    let end;
    while ((end = buffer.indexOf(0)) >= 0) {
      const message = JSON.parse(buffer.subarray(0, end).toString('utf8'));
      buffer = buffer.subarray(end + 1);
      if (message.id !== undefined && pending.has(message.id)) {
        const { resolve, reject } = pending.get(message.id);
        pending.delete(message.id);
        if (message.error) reject(new Error(message.error.message)); else resolve(message.result);
      } else if (message.method) {
        for (const listener of listeners) listener(message);
      }
    }
  });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const send = (method, params = {}, sessionId) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    const message = { id, method, params };
    if (sessionId) message.sessionId = sessionId;
    child.stdio[3].write(JSON.stringify(message) + '\0');
  });
  await send('Browser.getVersion');
  return {
    send,
    listen: (listener) => { listeners.add(listener); return () => listeners.delete(listener); },
    dir,
    stderr: () => stderr,
    async stop() {
      try { await Promise.race([send('Browser.close'), exited]); } catch { /* already gone */ }
      child.kill('SIGKILL');
      await exited;
      // The browser's helper processes may still be writing the profile for a moment; what they
      // leave behind stays in the temporary folder rather than failing the file's tests.
      try {
        rmSync(dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 250 });
      } catch { /* a helper still writing */ }
    },
  };
}

// Registers a host for `kit` on `browser`. `options.panels` answers "ask", "review" and
// "handoff" ({op: (request) => answer}); `options.proxyRules` is what "resolveProxy" answers.
// The host's `ops` lists every op it received ({op, method?}).
export function registerHost(kit, browser, options = {}) {
  const host = {
    ops: [], panels: options.panels ?? {}, proxyRules: options.proxyRules ?? 'DIRECT',
    sessions: new Map(),  // kit session id -> {cdpSession, targetId, contextId, armed, closing}
  };
  const byCdpSession = new Map();
  const downloads = new Map();  // guid -> {sessionId, url, name}
  const call = (method, params) => kit.callJson(method, JSON.stringify(params));
  const reply = (id, result, error) => call('browser.reply',
    error === undefined ? { id, ok: true, result: result ?? null } : { id, ok: false, error });
  const event = (sessionId, method, params) => call('browser.event', { sessionId, method, params });

  const onEvent = async (message) => {
    if (message.method === 'Browser.downloadWillBegin') {
      const owner = [...host.sessions.entries()].find(([, s]) => s.targetId === message.params.frameId);
      downloads.set(message.params.guid, {
        sessionId: owner?.[0], url: message.params.url, name: message.params.suggestedFilename,
      });
      // The host's notice that a download began (a recording attaches it to the last click).
      if (owner) await event(owner[0], 'Norva.downloadStarted', {});
      return;
    }
    if (message.method === 'Browser.downloadProgress') {
      const download = downloads.get(message.params.guid);
      if (!download || !['completed', 'canceled'].includes(message.params.state)) return;
      downloads.delete(message.params.guid);
      const session = host.sessions.get(download.sessionId);
      if (!session) return;
      if (!session.armed || message.params.state === 'canceled') {
        await call('browser.downloadRefused', {
          sessionId: download.sessionId,
          reason: session.armed ? 'the download was cancelled' : 'no download was expected',
        });
        return;
      }
      const file = path.join(session.downloadDir, message.params.guid);
      const bytes = existsSync(file) ? readFileSync(file) : Buffer.alloc(0);
      const mimeType = MIME_BY_EXTENSION[path.extname(download.name).toLowerCase()] ??
        'application/octet-stream';
      await kit.callJsonWithBytes('browser.download', JSON.stringify({
        sessionId: download.sessionId, suggestedName: download.name, mimeType,
        urlChain: [download.url],
      }), bytes);
      return;
    }
    if (message.method === 'Target.detachedFromTarget' || message.method === 'Target.targetDestroyed') {
      for (const [sessionId, session] of host.sessions) {
        const gone = message.params.sessionId === session.cdpSession ||
          message.params.targetId === session.targetId;
        if (gone && !session.closing) {
          session.closing = true;
          await event(sessionId, 'closed', { reason: 'the page went away' });
        }
      }
      return;
    }
    const sessionId = byCdpSession.get(message.sessionId);
    if (!sessionId) return;
    const session = host.sessions.get(sessionId);
    if (message.method === 'Fetch.requestPaused') {
      const { requestId, request, frameId } = message.params;
      const topFrame = frameId === session.targetId;
      const check = JSON.parse(await call('browser.checkRequest', {
        sessionId, url: request.url, kind: topFrame ? 'mainFrame' : 'subFrame',
      }));
      if (check.allow) {
        await browser.send('Fetch.continueRequest', { requestId }, session.cdpSession).catch(() => {});
      } else {
        await browser.send('Fetch.failRequest', { requestId, errorReason: 'BlockedByClient' },
          session.cdpSession).catch(() => {});
        await event(sessionId, 'blocked', { url: request.url, reason: check.reason ?? '', navigation: topFrame });
      }
      return;
    }
    await event(sessionId, message.method, message.params ?? {});
    // A dialog would hold the page (and every later command) until answered: once the kit has
    // the event, the host dismisses it, as a person would.
    if (message.method === 'Page.javascriptDialogOpening') {
      await browser.send('Page.handleJavaScriptDialog', { accept: true }, session.cdpSession).catch(() => {});
    }
  };
  const stopListening = browser.listen((message) => { onEvent(message).catch(() => {}); });

  const serve = async (request) => {
    const { id, op, sessionId } = request;
    host.ops.push(op === 'cdp' ? { op, method: request.method } : { op });
    try {
      if (op === 'open') {
        const { browserContextId } = await browser.send('Target.createBrowserContext', {
          proxyServer: `http://${request.proxy}`, disposeOnDetach: false,
        });
        const downloadDir = mkdtempSync(path.join(browser.dir, 'downloads-'));
        await browser.send('Browser.setDownloadBehavior', {
          behavior: 'allowAndName', browserContextId, downloadPath: downloadDir, eventsEnabled: true,
        });
        const { targetId } = await browser.send('Target.createTarget', { url: 'about:blank', browserContextId });
        const { sessionId: cdpSession } = await browser.send('Target.attachToTarget', { targetId, flatten: true });
        host.sessions.set(sessionId, { cdpSession, targetId, browserContextId, downloadDir, armed: null, closing: false });
        byCdpSession.set(cdpSession, sessionId);
        await browser.send('Fetch.enable', { patterns: [{ resourceType: 'Document', requestStage: 'Request' }] }, cdpSession);
        return reply(id, null);
      }
      const session = host.sessions.get(sessionId);
      if (op === 'resolveProxy') return reply(id, { rules: host.proxyRules });
      if (!session) return reply(id, undefined, `no such session ${sessionId}`);
      if (op === 'cdp') {
        try {
          return reply(id, await browser.send(request.method, request.params ?? {}, session.cdpSession));
        } catch (e) {
          return reply(id, undefined, e.message);
        }
      }
      if (op === 'armDownload') {
        session.armed = request.spec ?? null;
        return reply(id, null);
      }
      if (op === 'ask' || op === 'review' || op === 'handoff') {
        const answer = host.panels[op];
        if (!answer) return reply(id, undefined, `the test has no ${op} panel`);
        return reply(id, await answer(request.request, host));
      }
      if (op === 'close') {
        session.closing = true;
        await browser.send('Target.closeTarget', { targetId: session.targetId }).catch(() => {});
        await browser.send('Target.disposeBrowserContext', { browserContextId: session.browserContextId }).catch(() => {});
        host.sessions.delete(sessionId);
        return reply(id, null);
      }
      return reply(id, undefined, `unknown op ${op}`);
    } catch (e) {
      return reply(id, undefined, e.message);
    }
  };
  kit.registerBrowserTransport((error, text) => { serve(JSON.parse(text)).catch(() => {}); });
  host.stop = stopListening;
  // Closes the page of a live session from the browser side, as a person closing its window.
  host.closeFromBrowser = async (sessionId) => {
    const session = host.sessions.get(sessionId);
    await browser.send('Target.closeTarget', { targetId: session.targetId });
  };
  return host;
}
