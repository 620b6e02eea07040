// The method reference of ./norva (`methods`, docs/methods.md) and how the command line answers
// a method it cannot route.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { createRequire } from 'node:module';
import { addonPath } from './addon.mjs';
import { childEnv, root, script, setUp, tempDir } from './cli.mjs';

const require = createRequire(import.meta.url);
const catalog = JSON.parse(fs.readFileSync(path.join(path.dirname(addonPath), 'methods.json'), 'utf8'));
const summaries = require('../cli/method_summaries.js');
const byteReplies = require('../cli/bytes.js');

test('docs/methods.md is what the generator writes from the built tables', (t) => {
  const { run } = setUp(t);
  const r = run(['methods', '--markdown'], { bare: true });
  assert.equal(r.status, 0, r.stderr);
  const checkedIn = fs.readFileSync(path.join(root, 'docs', 'methods.md'), 'utf8');
  assert.ok(r.stdout === checkedIn,
    'docs/methods.md is out of date: run ./norva methods --markdown > docs/methods.md');
});

test('methods lists every routed method of every family with its route, and the families not built', (t) => {
  const { run } = setUp(t);
  const r = run(['methods'], { bare: true });
  assert.equal(r.status, 0, r.stderr);
  const listed = r.stdout.split('\n').filter((l) => l.startsWith('  ')).map((l) => l.trim().split(/\s+/).slice(0, 2));
  const routed = catalog.families.flatMap((f) => f.methods.map((m) => [m.route, m.name]));
  assert.deepEqual(listed, routed);
  for (const name of ['notebooks.create', 'artifacts.bytes', 'stagedFiles.create', 'sealed.reveal', 'catalog.getSetting']) {
    assert.ok(routed.some(([, m]) => m === name), name);
  }
  assert.ok(routed.some(([route, m]) => route === 'bytes' && m === 'artifacts.bytes'));
  assert.ok(routed.some(([route, m]) => route === 'with-bytes' && m === 'stagedFiles.create'));
  assert.match(r.stdout, /\n {2}call +notebooks\.create +makes a notebook\n/);
  assert.ok(routed.some(([route, m]) => route === 'stream' && m === 'chat.drain'));
  // Every family of the system is built now, so none is listed as not built.
  assert.doesNotMatch(r.stdout, /not built into this addon yet/);

  // A family lists its methods with what each does and, below, its parameters.
  const family = run(['methods', 'notebookDb'], { bare: true });
  assert.equal(family.status, 0, family.stderr);
  assert.deepEqual(family.stdout.split('\n').filter((l) => /^ {2}\S/.test(l)).map((l) => l.trim().split(/\s+/)[1]),
    ['notebookDb.listTables', 'notebookDb.listViews', 'notebookDb.queryView', 'notebookDb.rawQuery']);
  assert.match(family.stdout, /\n {2}call {7}notebookDb\.rawQuery {4}a read-only SQL query of a notebook's database\n {36}\{notebookId: string, sql: string, params\?: any\[\] = \[\]\}\n/);
});

test('every routed method says in one line what it does, and examples carry plausible values', () => {
  const routed = new Set(catalog.families.flatMap((f) => f.methods.map((m) => m.name)));
  assert.deepEqual([...routed].filter((name) => typeof summaries[name] !== 'string' || summaries[name] === ''), []);
  assert.deepEqual(Object.keys(summaries).filter((name) => !routed.has(name)), [], 'a summary of a method no table routes');
  // The members callers name most never show the placeholder.
  const named = ['notebookId', 'sessionId', 'documentId', 'artifactId', 'fileName', 'name', 'recipeKey', 'sql', 'agentKey'];
  for (const [record, { example }] of Object.entries(catalog.records)) {
    for (const key of named) assert.notEqual(example[key], 'text', `${record}.${key}`);
  }
  // The methods of the bytes route are those the command line writes out as bytes.
  const bytesRoute = catalog.families.flatMap((f) => f.methods).filter((m) => m.route === 'bytes').map((m) => m.name);
  assert.deepEqual([...byteReplies.BYTES_ROUTE].sort(), bytesRoute.sort());
});

test('methods connectedSystems.call lists every connector with its operations and their effects', (t) => {
  const { run } = setUp(t);
  const r = run(['methods', 'connectedSystems.call'], { bare: true });
  assert.equal(r.status, 0, r.stderr);
  assert.match(r.stdout, /^connectedSystems\.call \(call\): runs one operation of a connected system/);
  const listing = r.stdout.slice(r.stdout.indexOf('  providers and their operations'));
  for (const connector of catalog.connectors) {
    assert.match(listing, new RegExp(`\n {4}${connector.id} +${connector.name.replace(/[()*]/g, '\\$&')}`), connector.id);
    for (const op of connector.operations) assert.ok(listing.includes(`${op.name} (${op.effect})`), `${connector.id}.${op.name}`);
  }
  assert.equal(catalog.connectors.length, 12);
  assert.match(listing, /\n {4}sync1 +Sync1 Systems\n {6,}get_application \(read\),[^]*create_application \(mutate\)/);
  assert.match(listing, /\n {4}postmark +Postmark: lists no operations \(they are the host's alone\)\n/);
  assert.match(listing, /\n {4}mutate {2}changes the outside system; needs the installation's mutate-\{provider\} grant\n/);
});

test('methods METHOD prints the parameter record, and its example runs as printed', (t) => {
  const { ws, run } = setUp(t);
  const r = run(['methods', 'notebooks.create'], { bare: true });
  assert.equal(r.status, 0, r.stderr);
  assert.match(r.stdout, /^notebooks\.create \(call\): makes a notebook\n {2}parameters: CreateNotebookParams\n/);
  assert.match(r.stdout, /\n {6}name +string +required\n/);
  const example = r.stdout.match(/\n {2}example: \.\/norva call notebooks\.create '(.*)'\n/);
  assert.ok(example, r.stdout);
  assert.equal(example[1], '{"name":"Loan 1042"}');
  const created = run(['call', 'notebooks.create', example[1]]);
  assert.equal(created.status, 0, created.stderr);
  assert.ok(fs.existsSync(path.join(ws, 'notebooks', 'Loan 1042')));

  // A method on two routes shows both; a method without parameters says so.
  const both = run(['methods', 'artifacts.updateContent'], { bare: true }).stdout;
  assert.match(both, /^artifacts\.updateContent \(call\): replaces the content of an artifact\n[^]*\n\nartifacts\.updateContent \(with-bytes\): /);
  assert.match(both, /example: \.\/norva with-bytes artifacts\.updateContent '\{"notebookId":"2b3fe251-a400-456c-8f14-2bf509d6796d","artifactId":"9d1c0e52-4c5b-4d7e-a1f3-52e1b7a0c9d4"\}' FILE\n$/);
  assert.equal(run(['methods', 'notebooks.list'], { bare: true }).stdout,
    'notebooks.list (call): the notebooks\n  takes no parameters: {} or nothing\n  example: ./norva call notebooks.list\n');
  // A method whose callJson reply carries a file is shown with bytes.
  assert.match(run(['methods', 'documents.file'], { bare: true }).stdout,
    /\n {2}example: \.\/norva bytes documents\.file '\{"notebookId":"[^"]+","documentId":"[^"]+"\}' --out FILE\n$/);
});

test('an unknown method, a family not built and a method on the wrong route answer differently', (t) => {
  const { dir, run } = setUp(t);
  const file = path.join(dir, 'content.bin');
  fs.writeFileSync(file, 'x');
  const cases = [
    // [arguments, exit status, standard error]
    [['methods', 'notebooks.lst'], 3, 'norva: unknown family or method: notebooks.lst (did you mean notebooks.list?)\n'],
    [['methods', 'notebok'], 3, 'norva: unknown family or method: notebok (did you mean notebook?)\n'],
    [['methods', 'zzz'], 3, 'norva: unknown family or method: zzz\n'],
    [['call', 'voice.zzz'], 3, 'norva: unknown norva-sdk method: voice.zzz\n'],
    [['call', 'notebooks.lst'], 3, 'norva: unknown norva-sdk method: notebooks.lst (did you mean notebooks.list?)\n'],
    [['call', 'Notebooks.list'], 3, 'norva: unknown norva-sdk method: Notebooks.list (did you mean notebooks.list?)\n'],
    [['call', 'nope.x'], 3, 'norva: unknown norva-sdk method: nope.x\n'],
    [['bytes', 'notebooks.list', '{}'], 3,
      'norva: unknown norva-sdk method: notebooks.list (notebooks.list is not a bytes method: use ./norva call notebooks.list)\n'],
    [['with-bytes', 'artifacts.list', '{}', file], 3,
      'norva: unknown norva-sdk method: artifacts.list (artifacts.list is not a with-bytes method: use ./norva call artifacts.list)\n'],
  ];
  for (const [args, status, stderr] of cases) {
    const r = run(args, { bare: args[0] === 'methods' });
    assert.equal(r.stderr, stderr, args.join(' '));
    assert.equal(r.status, status, args.join(' '));
    assert.equal(r.stdout, '', args.join(' '));
  }
});

test('methods and --help do not load the addon', (t) => {
  const dir = tempDir(t);
  // An "addon" that fails when loaded, beside a copy of the real catalog.
  const fake = path.join(dir, 'libnorva_node.node');
  fs.writeFileSync(fake, 'not a shared library');
  fs.copyFileSync(path.join(path.dirname(addonPath), 'methods.json'), path.join(dir, 'methods.json'));
  for (const args of [['methods'], ['methods', 'artifacts.save'], ['--help']]) {
    const r = spawnSync(process.execPath, [script, ...args],
      { env: childEnv(dir, { NORVA_NODE_ADDON: fake }), encoding: 'utf8' });
    assert.equal(r.status, 0, `${args.join(' ')}: ${r.stderr}`);
    assert.equal(r.stderr, '', args.join(' '));
  }
  const r = spawnSync(process.execPath, [script, 'call', 'notebooks.list'],
    { env: childEnv(dir, { NORVA_NODE_ADDON: fake }), encoding: 'utf8' });
  assert.equal(r.status, 1, 'the fake addon fails when a command loads it');
});
