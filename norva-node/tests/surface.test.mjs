import { test } from 'node:test';
import assert from 'node:assert/strict';
import { addon, throwsWith } from './addon.mjs';
import { textPdf } from './pdf.mjs';

const members = {
  NorvaKitHandle: ['callBytesJson', 'callJson', 'callJsonWithBytes', 'callStreamJson',
    'cancelChat', 'registerBrowserTransport'],
  NorvaNodeBridge: ['cinchPdf', 'clearNorvaApiKey', 'clearSecret', 'companionsActive',
    'companionsAdd', 'companionsList', 'companionsRemove', 'companionsSetActive',
    'completeInferenceJson', 'connectedStoreAvailable', 'countPdfPages', 'crateName',
    'createVault', 'deleteVault', 'doctorHostConfigJson', 'extractPdfFramesJson',
    'getNorvaApiKey', 'getSecret', 'loadHostConfigJson', 'norvaApiKeychainAvailable',
    'openNorvaKit', 'profilePdfJson', 'readPdfMetadataJson', 'renderPdfPage',
    'resolveHostConfigJson', 'setNorvaApiKey', 'setSecret', 'splitPdfRange',
    'streamInferenceJson', 'updateHostConfigJson', 'vaultStatus'],
  NativeBridgeServer: ['address', 'close', 'closeConnection', 'send'],
  WorkspaceLockHandle: ['release'],
};
const getters = new Set(['crateName', 'address']);
const byteOrder = (a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b));

test('the module exports the four classes and the four functions', () => {
  assert.deepEqual(Object.keys(addon).sort(), [
    'NativeBridgeServer', 'NorvaKitHandle', 'NorvaNodeBridge', 'WorkspaceLockHandle',
    'lockWorkspace', 'redirectStdioToFile', 'setTerminalStatusLine', 'startNativeBridgeServer']);
  for (const name of Object.keys(members)) {
    assert.equal(typeof addon[name], 'function', name);
    assert.equal(addon[name].name, name);
  }
  for (const name of ['startNativeBridgeServer', 'lockWorkspace', 'redirectStdioToFile', 'setTerminalStatusLine']) {
    assert.equal(typeof addon[name], 'function', name);
  }
});

test('each prototype has its members in ascending byte order, as plain properties', () => {
  for (const [cls, expected] of Object.entries(members)) {
    const proto = addon[cls].prototype;
    const names = Object.getOwnPropertyNames(proto).filter((n) => n !== 'constructor');
    assert.deepEqual(names, expected, cls);
    assert.deepEqual([...names].sort(byteOrder), names, `${cls} order`);
    for (const name of names) {
      const d = Object.getOwnPropertyDescriptor(proto, name);
      assert.equal(d.enumerable, true, name);
      assert.equal(d.configurable, true, name);
      if (getters.has(name)) {
        assert.equal(typeof d.get, 'function', name);
        assert.equal(d.set, undefined, name);
      } else {
        assert.equal(typeof d.value, 'function', name);
        assert.equal(d.writable, true, name);
      }
    }
  }
});

test('classes without a constructor refuse new; NorvaNodeBridge ignores its arguments', () => {
  for (const cls of ['NorvaKitHandle', 'NativeBridgeServer', 'WorkspaceLockHandle']) {
    throwsWith(assert, () => new addon[cls](), 'Class contains no `constructor`, can not new it!',
      undefined);
  }
  const bridge = new addon.NorvaNodeBridge(1, 'two', {});
  assert.ok(bridge instanceof addon.NorvaNodeBridge);
  assert.equal(bridge.crateName, 'norva-node');
});

test('crateName is a getter without setter', () => {
  const bridge = new addon.NorvaNodeBridge();
  assert.throws(() => { 'use strict'; bridge.crateName = 'other'; }, TypeError);
  assert.equal(bridge.crateName, 'norva-node');
});

test('a method checks the class of this after converting its arguments', () => {
  const bridge = new addon.NorvaNodeBridge();
  const { callJson } = addon.NorvaKitHandle.prototype;
  throwsWith(assert, () => callJson.call(bridge, 'notebooks.list'),
    'Value is not an instance of class `NorvaKitHandle`', 'InvalidArg');
  throwsWith(assert, () => callJson.call({}, 'notebooks.list'),
    'Failed to unwrap exclusive reference of `NorvaKitHandle` type from napi value', 'InvalidArg');
  // The argument is converted first, so its failure wins over the receiver's.
  throwsWith(assert, () => callJson.call(bridge, 5),
    'Failed to convert JavaScript value `number 5` into a string', 'StringExpected');
  const { getSecret } = addon.NorvaNodeBridge.prototype;
  throwsWith(assert, () => getSecret.call(Object.create(addon.NorvaNodeBridge.prototype), 's', 'n'),
    'Failed to unwrap exclusive reference of `NorvaNodeBridge` type from napi value', 'InvalidArg');
  throwsWith(assert, () => addon.WorkspaceLockHandle.prototype.release.call(bridge),
    'Value is not an instance of class `WorkspaceLockHandle`', 'InvalidArg');
});

test('argument conversions throw synchronously with their status', () => {
  const bridge = new addon.NorvaNodeBridge();
  const cases = [
    [() => bridge.getSecret(5, 'n'), 'Failed to convert JavaScript value `number 5` into a string', 'StringExpected'],
    [() => bridge.getSecret('s'), 'Failed to convert JavaScript value `undefined` into a string', 'StringExpected'],
    [() => bridge.getSecret('s', 'n', 7), 'Failed to convert JavaScript value `number 7` into a string', 'StringExpected'],
    [() => bridge.companionsList(true), 'Failed to convert JavaScript value `boolean true` into a string', 'StringExpected'],
    [() => bridge.countPdfPages('pdf'), 'Failed to create reference from Buffer', 'InvalidArg'],
    [() => bridge.countPdfPages({}), 'Failed to get Buffer pointer and length', 'InvalidArg'],
    [() => bridge.renderPdfPage(Buffer.alloc(1), '0'), 'Failed to convert a JavaScript string into a number (unsigned 32-bit)', 'NumberExpected'],
    [() => bridge.renderPdfPage(Buffer.alloc(1), 0, 'x'), 'Failed to convert a JavaScript string into a number (unsigned 32-bit)', 'NumberExpected'],
    [() => bridge.splitPdfRange(Buffer.alloc(1), 0), 'Failed to convert a JavaScript undefined into a number (unsigned 32-bit)', 'NumberExpected'],
  ];
  for (const [fn, message, code] of cases) throwsWith(assert, fn, message, code);
});

test('optional arguments read undefined, null and absence alike', async () => {
  const bridge = new addon.NorvaNodeBridge();
  // This process has no keychain: every read ends at it, whichever way the directory is absent.
  const expected = {
    message: 'The secure credential store could not be accessed. Check that your OS keychain is unlocked and try again.',
    code: 'GenericFailure',
  };
  for (const dir of [[], [undefined], [null], ['/tmp/x']]) {
    await assert.rejects(bridge.getSecret('svc', 'name', ...dir), expected);
  }
  const pdf = textPdf(1);
  const first = bridge.renderPdfPage(pdf, 0);
  for (const dpi of [[undefined], [null], [200]]) assert.deepEqual(bridge.renderPdfPage(pdf, 0, ...dpi), first);
  // -1 reads as 4294967295 and converts without failing.
  throwsWith(assert, () => bridge.renderPdfPage(pdf, -1),
    'PDF render page failed: PDF parse error: page 4294967296 not found', 'GenericFailure');
});

test('the configuration object of openNorvaKit is checked key by key', () => {
  const bridge = new addon.NorvaNodeBridge();
  const cases = [
    [undefined, 'Failed to get property', 'ObjectExpected'],
    ['dir', 'Failed to get property', 'ObjectExpected'],
    [{ notebooksDir: '/n' }, 'Missing field `configDir`', 'InvalidArg'],
    [{ configDir: '/c' }, 'Missing field `notebooksDir`', 'InvalidArg'],
    [{ configDir: '/c', notebooksDir: undefined }, 'Missing field `notebooksDir`', 'InvalidArg'],
    [{ configDir: null, notebooksDir: '/n' },
      'Failed to convert JavaScript value `null` into a string on NorvaKitConfigJs.configDir', 'StringExpected'],
    [{ configDir: '/c', notebooksDir: '/n', catalogPath: 3 },
      'Failed to convert JavaScript value `number 3` into a string on NorvaKitConfigJs.catalogPath', 'StringExpected'],
    [{ configDir: '/c', notebooksDir: '/n', disableCatalog: 'yes' },
      'Failed to convert a JavaScript string into a boolean on NorvaKitConfigJs.disableCatalog', 'BooleanExpected'],
    [{ configDir: '/c', notebooksDir: '/n', hostKind: null },
      'Failed to convert JavaScript value `null` into a string on NorvaKitConfigJs.hostKind', 'StringExpected'],
  ];
  for (const [config, message, code] of cases) {
    throwsWith(assert, () => bridge.openNorvaKit(config), message, code);
  }
  // The object is read before `this` is checked.
  throwsWith(assert, () => bridge.openNorvaKit.call({}, {}), 'Missing field `configDir`', 'InvalidArg');
});

test('startNativeBridgeServer converts its options and its callback before starting', () => {
  const cases = [
    [[{}, () => {}], 'Missing field `userDataDir`', 'InvalidArg'],
    [[{ userDataDir: '/d', address: 1 }, () => {}],
      'Failed to convert JavaScript value `number 1` into a string on NativeBridgeOptions.address', 'StringExpected'],
    [[{ userDataDir: '/d', trustUnsignedHost: null }, () => {}],
      'Failed to convert a JavaScript null into a boolean on NativeBridgeOptions.trustUnsignedHost', 'BooleanExpected'],
    [[{ userDataDir: '/d' }, 'not a function'],
      'Failed to create a thread-safe function from the callback', 'InvalidArg'],
  ];
  for (const [args, message, code] of cases) {
    throwsWith(assert, () => addon.startNativeBridgeServer(...args), message, code);
  }
});
