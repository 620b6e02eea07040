// What the tests of ./norva stream and ./norva chat share: a workspace with the starter catalog
// of docs/ installed and pointed at a fake OpenAI-compatible server, and ./norva run as a child
// process whose output is watched while it runs.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawn, spawnSync } from 'node:child_process';
import { childEnv, root, script, setUp } from './cli.mjs';

// The two documents of docs/sample-loan-file.pdf, as segment detection answers them.
const segment = (page, title, type, description) => ({
  start_page: page, end_page: page, printed_title: title, document_type: type, additional_types: [],
  description, keywords: [], category: 'income', parties: ['Dana R. Whitfield'], content_profile: 'text',
});
export const LOAN_FILE_SEGMENTS = [segment(1, 'Earnings statement', 'paystub', 'Pay stub'),
  segment(2, 'Account statement', 'bank_statement', 'Bank statement')];

// The same two documents as a model names them: with the document type of the institution's
// list in the request's system text whose label or alias is the document's printed title, and
// without a listed type, with a name of its own (the title).
export function loanFileSegmentsAsNamed(request) {
  const system = request.body.messages.filter((m) => m.role === 'system').map((m) => m.content).join('\n');
  const types = [...system.matchAll(/^- "([^"]+)" \(aliases: ([^)]*)\)/gm)]
    .map(([, label, aliases]) => ({ label, names: [label, ...(aliases === 'none' ? [] : aliases.split(', '))] }));
  return LOAN_FILE_SEGMENTS.map((s) => {
    const listed = types.find((type) => type.names.some((name) => name.toLowerCase() === s.printed_title.toLowerCase()));
    return { ...s, document_type: listed ? listed.label : s.printed_title };
  });
}

// A scratch workspace (setUp's) with the starter catalog installed for `base`, the fake's
// address; `parameters` are further sqlite3 parameters of the catalog (`key_file`, `provider`),
// `sql` statements run on the replica after the catalog's own.
export function starterWorkspace(t, base, parameters = {}, { sql = '' } = {}) {
  const w = setUp(t);
  const replica = path.join(w.dir, 'starter.norvadb');
  const set = Object.entries({ server: `${base}/v1`, ...parameters }).flatMap(([name, value]) => ['-cmd', `.parameter set :${name} ${value}`]);
  const input = `${fs.readFileSync(path.join(root, 'docs', 'starter-catalog.sql'), 'utf8')}\n${sql}`;
  const made = spawnSync('sqlite3', [...set, replica], { input, encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  w.call('catalog.replaceFromReplica', { replicaPath: replica });
  return w;
}

// A conversation with the general assistant; its id.
export const newSession = (w, title = 'Test') => w.call('chat.createSession', { title }).id;

// Starts ./norva on `ws` with `args`. Answers the child, its output so far (`out()`), `until(re,
// which)`, which resolves once standard output or error matches, and `exited`, which resolves
// with {status, signal, stdout, stderr}.
export const startNorva = (dir, ws, args, { env = {} } = {}) =>
  startProcess(dir, [process.execPath, script, '--workspace', ws, ...args], { env });

// The same for any command (`argv`), in the environment of ./norva's children.
export function startProcess(dir, [command, ...args], { env = {} } = {}) {
  const child = spawn(command, args, { cwd: dir, env: childEnv(dir, env), stdio: ['pipe', 'pipe', 'pipe'] });
  const output = { stdout: '', stderr: '' };
  const waiters = [];
  const check = () => {
    for (const w of [...waiters]) {
      if (w.re.test(output[w.which])) {
        waiters.splice(waiters.indexOf(w), 1);
        w.resolve();
      }
    }
  };
  for (const which of ['stdout', 'stderr']) {
    child[which].setEncoding('utf8');
    child[which].on('data', (chunk) => { output[which] += chunk; check(); });
  }
  const exited = new Promise((resolve) => child.on('close', (status, signal) => {
    for (const w of waiters) w.reject(new Error(`./norva ended before ${w.which} showed ${w.re}: ${JSON.stringify(output)}`));
    resolve({ status, signal, ...output });
  }));
  const until = (re, which = 'stdout') => new Promise((resolve, reject) => {
    waiters.push({ re, which, resolve, reject });
    check();
  });
  return { child, exited, until, out: () => ({ ...output }) };
}

// Whether process `pid` is still there.
export function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

// spawnSync's answer without blocking this process, whose event loop serves the fake provider.
export function run(command, args, { input, ...options } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { ...options, stdio: ['pipe', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.setEncoding('utf8').on('data', (c) => { stdout += c; });
    child.stderr.setEncoding('utf8').on('data', (c) => { stderr += c; });
    child.on('error', reject);
    child.on('close', (status, signal) => resolve({ status, signal, stdout, stderr }));
    child.stdin.end(input);
  });
}

// ./norva with `args` on `ws`, run to its end: {status, signal, stdout, stderr}.
export const norva = (dir, ws, args, { env = {}, input } = {}) =>
  run(process.execPath, [script, '--workspace', ws, ...args], { cwd: dir, env: childEnv(dir, env), input });
