// The method reference of ./norva (`methods`, docs/methods.md) and how the command line answers
// a method it cannot route.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { addonPath } from './addon.mjs';
import { childEnv, root, script, setUp, tempDir } from './cli.mjs';

const catalog = JSON.parse(fs.readFileSync(path.join(path.dirname(addonPath), 'methods.json'), 'utf8'));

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
  assert.match(r.stdout, /\n {2}call +notebooks\.create +\{name: string, /);
  assert.ok(routed.some(([route, m]) => route === 'stream' && m === 'chat.drain'));
  // Every family of the system is built now, so none is listed as not built.
  assert.doesNotMatch(r.stdout, /not built into this addon yet/);

  const family = run(['methods', 'notebookDb'], { bare: true });
  assert.equal(family.status, 0, family.stderr);
  assert.deepEqual(family.stdout.split('\n').filter((l) => l.startsWith('  ')).map((l) => l.trim().split(/\s+/)[1]),
    ['notebookDb.listTables', 'notebookDb.listViews', 'notebookDb.queryView', 'notebookDb.rawQuery']);
});

test('methods METHOD prints the parameter record, and its example runs as printed', (t) => {
  const { ws, run } = setUp(t);
  const r = run(['methods', 'notebooks.create'], { bare: true });
  assert.equal(r.status, 0, r.stderr);
  assert.match(r.stdout, /^notebooks\.create \(call\)\n {2}parameters: CreateNotebookParams\n/);
  assert.match(r.stdout, /\n {6}name +string +required\n/);
  const example = r.stdout.match(/\n {2}example: \.\/norva call notebooks\.create '(.*)'\n/);
  assert.ok(example, r.stdout);
  const created = run(['call', 'notebooks.create', example[1]]);
  assert.equal(created.status, 0, created.stderr);
  assert.ok(fs.existsSync(path.join(ws, 'notebooks')));

  // A method on two routes shows both; a method without parameters says so.
  const both = run(['methods', 'artifacts.updateContent'], { bare: true }).stdout;
  assert.match(both, /^artifacts\.updateContent \(call\)\n[^]*\n\nartifacts\.updateContent \(with-bytes\)\n/);
  assert.match(both, /example: \.\/norva with-bytes artifacts\.updateContent '\{"notebookId":"text","artifactId":"text"\}' FILE\n$/);
  assert.equal(run(['methods', 'notebooks.list'], { bare: true }).stdout,
    'notebooks.list (call)\n  takes no parameters: {} or nothing\n  example: ./norva call notebooks.list\n');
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
