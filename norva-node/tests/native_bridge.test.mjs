// The bridge server of the native host, as JavaScript sees it: the published address, frames
// relayed through the real native host (a developer build, NORVA_NATIVE_HOST_DEV, started as a
// child process with frames on its standard input and output), refusals, and which files close
// removes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import v8 from 'node:v8';
import vm from 'node:vm';
import { addon, addonPath } from './addon.mjs';

const MAX = 1024 * 1024;
const REFUSAL = '{"message":"Norva couldn\'t verify the program connecting to it.","status":"refused","type":"status"}';
const devHost = process.env.NORVA_NATIVE_HOST_DEV;

function tempDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'norva-bridge-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

function frame(payload) {
  const body = Buffer.isBuffer(payload) ? payload : Buffer.from(payload);
  const header = Buffer.alloc(4);
  header.writeUInt32LE(body.length);
  return Buffer.concat([header, body]);
}

// Collects the frames arriving on a readable stream.
function frameReader(stream) {
  let pending = Buffer.alloc(0);
  const frames = [];
  const waiters = [];
  stream.on('data', (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    while (pending.length >= 4 && pending.length >= 4 + pending.readUInt32LE(0)) {
      const length = pending.readUInt32LE(0);
      frames.push(pending.subarray(4, 4 + length).toString());
      pending = pending.subarray(4 + length);
    }
    for (const w of waiters.splice(0)) w();
  });
  return {
    async next() {
      await until(() => frames.length > 0, waiters);
      return frames.shift();
    },
  };
}

// Resolves once `ready()` holds; a timer keeps the event loop alive meanwhile and ends a hang.
function until(ready, waiters) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('timed out')), 20000);
    const check = () => {
      if (ready()) {
        clearTimeout(timer);
        resolve();
      } else {
        waiters.push(check);
      }
    };
    check();
  });
}

// The onEvent callback of a server, with a way to wait for the events.
function eventLog() {
  const events = [];
  const waiters = [];
  return {
    events,
    onEvent(error, event) {
      assert.equal(error, null);
      events.push(event);
      for (const w of waiters.splice(0)) w();
    },
    async waitFor(count) {
      await until(() => events.length >= count, waiters);
      return events;
    },
  };
}

// The installed layout: the host beside its native-host.json, which names the application whose
// data folder (under XDG_CONFIG_HOME) holds native-bridge.json.
function installHost(dir) {
  const bin = path.join(dir, 'bin');
  fs.mkdirSync(bin);
  fs.copyFileSync(devHost, path.join(bin, 'norva-native-host'));
  fs.chmodSync(path.join(bin, 'norva-native-host'), 0o755);
  fs.writeFileSync(path.join(bin, 'native-host.json'), '{"appName":"Norva"}');
  const userDataDir = path.join(dir, 'config', 'Norva');
  fs.mkdirSync(userDataDir, { recursive: true });
  return { host: path.join(bin, 'norva-native-host'), userDataDir, configHome: path.join(dir, 'config') };
}

function runHost({ host, configHome }) {
  const child = spawn(host, [], {
    env: {
      PATH: process.env.PATH,
      HOME: process.env.HOME ?? '/',
      XDG_CONFIG_HOME: configHome,
      NORVA_NATIVE_HOST_TRUST_ANY_CALLER: '1',
    },
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  const exited = new Promise((resolve) => child.on('exit', (code) => resolve(code)));
  return { child, out: frameReader(child.stdout), exited };
}

const mode = (p) => fs.lstatSync(p).mode & 0o7777;

test('frames pass both ways through the real native host', { skip: !devHost && 'NORVA_NATIVE_HOST_DEV is not set' }, async (t) => {
  const layout = installHost(tempDir(t));
  const log = eventLog();
  // The test can't install the host where the addon trusts it, so the executable check is off;
  // the same-user check still runs.
  const server = await addon.startNativeBridgeServer(
    { userDataDir: layout.userDataDir, trustUnsignedHost: true }, log.onEvent);
  t.after(() => server.close());
  const socket = path.join(layout.userDataDir, 'bridge.sock');
  assert.ok(server instanceof addon.NativeBridgeServer);
  assert.equal(server.address, socket);
  const published = path.join(layout.userDataDir, 'native-bridge.json');
  assert.equal(fs.readFileSync(published, 'utf8'), JSON.stringify({ address: socket }));
  assert.equal(mode(published), 0o600);
  assert.ok(fs.lstatSync(socket).isSocket());
  assert.equal(mode(socket), 0o600);

  const { child, out, exited } = runHost(layout);
  let events = await log.waitFor(1);
  assert.deepEqual(Object.entries(events[0]),
    [['type', 'open'], ['conn', 1], ['peer', `pid ${child.pid}`], ['verified', false]]);

  // Browser to application: a small frame, an empty one, the largest one.
  const upLargest = 'u'.repeat(MAX);
  child.stdin.write(Buffer.concat([frame('hello'), frame(''), frame(upLargest)]));
  events = await log.waitFor(4);
  assert.deepEqual(Object.entries(events[1]), [['type', 'frame'], ['conn', 1], ['body', 'hello']]);
  assert.deepEqual(events[2], { type: 'frame', conn: 1, body: '' });
  assert.equal(events[3].body.length, MAX);
  assert.ok(events[3].body === upLargest);

  // Application to browser.
  const downLargest = 'd'.repeat(MAX);
  assert.equal(server.send(1, 'to the browser'), true);
  assert.equal(server.send(1, downLargest), true);
  assert.equal(server.send(1, downLargest + '!'), false);  // over the limit: nothing queued
  assert.equal(server.send(2, 'nobody'), false);
  assert.equal(await out.next(), 'to the browser');
  assert.ok((await out.next()) === downLargest);

  // One byte over the limit: the host drops the connection, the server reports only its close.
  const over = Buffer.alloc(5);
  over.writeUInt32LE(MAX + 1);
  child.stdin.write(over);
  assert.equal(await out.next(),
    '{"message":"a 1048577-byte frame is over the limit","status":"error","type":"status"}');
  assert.equal(await exited, 1);
  events = await log.waitFor(5);
  assert.deepEqual(Object.entries(events[4]), [['type', 'close'], ['conn', 1]]);
  assert.equal(server.send(1, 'too late'), false);
  await server.close();
  assert.equal(log.events.length, 5);
  assert.deepEqual(fs.readdirSync(layout.userDataDir), []);
});

test('a client on the socket: frames at and over the limit, text decoding, close ends it', async (t) => {
  const dir = tempDir(t);
  const log = eventLog();
  const server = await addon.startNativeBridgeServer({ userDataDir: dir, trustUnsignedHost: true }, log.onEvent);
  const client = net.createConnection(server.address);
  const ended = new Promise((resolve) => client.on('close', resolve));
  client.on('error', () => {});
  let events = await log.waitFor(1);
  assert.deepEqual(events[0], { type: 'open', conn: 1, peer: `pid ${process.pid}`, verified: false });

  client.write(Buffer.concat([frame('z'.repeat(MAX)), frame(Buffer.from([0xff, 0xfe, 0x6f, 0x6b, 0xe2, 0x82]))]));
  events = await log.waitFor(3);
  assert.equal(events[1].body.length, MAX);
  assert.equal(events[2].body, '\uFFFD\uFFFDok\uFFFD');

  // A second connection gets the next id; closing the server ends both with their close events.
  const second = net.createConnection(server.address);
  second.on('error', () => {});
  events = await log.waitFor(4);
  assert.deepEqual(events[3], { type: 'open', conn: 2, peer: `pid ${process.pid}`, verified: false });

  // Over the limit from the client: the connection ends with its close event only.
  const over = Buffer.alloc(4 + 100);
  over.writeUInt32LE(MAX + 1);
  client.write(over);
  events = await log.waitFor(5);
  assert.deepEqual(events[4], { type: 'close', conn: 1 });
  await ended;

  await server.close();
  events = await log.waitFor(6);
  assert.deepEqual(events[5], { type: 'close', conn: 2 });
  second.destroy();
});

test('closeConnection writes the frames queued before it, then closes', async (t) => {
  const dir = tempDir(t);
  const log = eventLog();
  const server = await addon.startNativeBridgeServer({ userDataDir: dir, trustUnsignedHost: true }, log.onEvent);
  t.after(() => server.close());
  const client = net.createConnection(server.address);
  const out = frameReader(client);
  await log.waitFor(1);
  for (const body of ['one', 'two', 'three']) assert.equal(server.send(1, body), true);
  assert.equal(server.closeConnection(1), undefined);
  assert.equal(server.closeConnection(77), undefined);  // unknown ids are ignored
  assert.deepEqual([await out.next(), await out.next(), await out.next()], ['one', 'two', 'three']);
  const events = await log.waitFor(2);
  assert.deepEqual(events[1], { type: 'close', conn: 1 });
});

test('a program that is not the installed native host is refused with the status frame', async (t) => {
  const dir = tempDir(t);
  const log = eventLog();
  const server = await addon.startNativeBridgeServer({ userDataDir: dir }, log.onEvent);
  t.after(() => server.close());
  const client = net.createConnection(server.address);
  const out = frameReader(client);
  assert.equal(await out.next(), REFUSAL);
  const events = await log.waitFor(1);
  assert.deepEqual(Object.keys(events[0]), ['type', 'reason']);
  assert.equal(events[0].type, 'refused');
  assert.ok(events[0].reason.startsWith(`pid ${process.pid} (${process.execPath}): `), events[0].reason);
  await new Promise((resolve) => client.on('close', resolve));
  assert.equal(log.events.length, 1);  // no id was taken, no open or close event
});

test('close removes only the files that are still its own', async (t) => {
  const dir = tempDir(t);
  const published = path.join(dir, 'native-bridge.json');
  const older = await addon.startNativeBridgeServer({ userDataDir: dir }, () => {});
  const newer = await addon.startNativeBridgeServer({ userDataDir: dir }, eventLog().onEvent);
  assert.equal(older.address, newer.address);  // the newer took the path over

  await older.close();
  await older.close();  // a second close does nothing visible
  assert.deepEqual(fs.readdirSync(dir).sort(), ['bridge.sock', 'native-bridge.json']);
  assert.equal(fs.readFileSync(published, 'utf8'), JSON.stringify({ address: newer.address }));
  // The newer server still answers.
  const out = frameReader(net.createConnection(newer.address));
  assert.equal(await out.next(), REFUSAL);

  // A native-bridge.json naming another socket is left alone.
  const third = await addon.startNativeBridgeServer({ userDataDir: dir, address: path.join(dir, 'other.sock') }, () => {});
  await newer.close();
  assert.deepEqual(fs.readdirSync(dir).sort(), ['native-bridge.json', 'other.sock']);
  await third.close();
  assert.deepEqual(fs.readdirSync(dir), []);
  assert.equal(older.address, path.join(dir, 'bridge.sock'));  // still readable after close
});

test('start failures reject with GenericFailure and the reason', async (t) => {
  const dir = tempDir(t);
  // No such folder for the socket.
  await assert.rejects(addon.startNativeBridgeServer({ userDataDir: path.join(dir, 'missing') }, () => {}),
    (e) => e.code === 'GenericFailure' && e.message.length > 0);
  // A socket path over the platform's limit.
  const long = path.join(dir, 'x'.repeat(120));
  await assert.rejects(addon.startNativeBridgeServer({ userDataDir: dir, address: long }, () => {}),
    (e) => e.code === 'GenericFailure' && /\b\d+ bytes long\b/.test(e.message));
  // The socket can be bound elsewhere but native-bridge.json can't be written: the socket goes.
  const socket = path.join(dir, 'elsewhere.sock');
  const missing = path.join(dir, 'no-such-dir');
  await assert.rejects(addon.startNativeBridgeServer({ userDataDir: missing, address: socket }, () => {}),
    { code: 'GenericFailure',
      message: `can't write ${path.join(missing, 'native-bridge.json')}: No such file or directory` });
  assert.equal(fs.existsSync(socket), false);
  assert.deepEqual(fs.readdirSync(dir), []);
});

test('a server whose object is collected without close keeps serving', async (t) => {
  const dir = tempDir(t);
  v8.setFlagsFromString('--expose-gc');
  const gc = vm.runInNewContext('gc');
  const log = eventLog();
  let collected = false;
  const registry = new FinalizationRegistry(() => { collected = true; });
  let address;
  await (async () => {
    const server = await addon.startNativeBridgeServer({ userDataDir: dir }, log.onEvent);
    address = server.address;
    registry.register(server, 'server');
  })();
  for (let i = 0; i < 50 && !collected; i++) {
    gc();
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
  assert.ok(collected, 'the server object was not collected');
  const out = frameReader(net.createConnection(address));
  assert.equal(await out.next(), REFUSAL);
  assert.equal((await log.waitFor(1))[0].type, 'refused');
});

test('a running server does not keep the process alive', (t) => {
  const dir = tempDir(t);
  const script = `
    const addon = require(${JSON.stringify(addonPath)});
    addon.startNativeBridgeServer({ userDataDir: ${JSON.stringify(dir)} }, () => {})
      .then((server) => console.log(server.address));`;
  const run = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 20000 });
  assert.equal(run.signal, null);
  assert.equal(run.status, 0);
  assert.equal(run.stdout.trim(), path.join(dir, 'bridge.sock'));
});
