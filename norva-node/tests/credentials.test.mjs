// The keychain-secret, vault and API-key methods of NorvaNodeBridge and the connectedSystems
// family. Their keychain cases run in child processes: with the real Secret Service on a private
// session bus (secret_service_cases.mjs), and with no session bus at all (no_keychain_cases.mjs).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { addon, throwsWith } from './addon.mjs';
import { privateFolders, runCases, runWithSecretService, secretServiceInstalled } from './keyring.mjs';

test('the credential and companion methods check their arguments and their receiver before any work', () => {
  const bridge = new addon.NorvaNodeBridge();
  const string = (shown) => `Failed to convert JavaScript value \`${shown}\` into a string`;
  const cases = [
    [() => bridge.setSecret('s', 'n'), string('undefined')],
    [() => bridge.clearSecret('s', 3), string('number 3')],
    [() => bridge.createVault('s'), string('undefined')],
    [() => bridge.deleteVault(null, '/d'), string('null')],
    [() => bridge.vaultStatus('s', {}), string('object')],
    [() => bridge.connectedStoreAvailable(1, '/d'), string('number 1')],
    [() => bridge.getNorvaApiKey(), string('undefined')],
    [() => bridge.setNorvaApiKey('s', 5), string('number 5')],
    [() => bridge.clearNorvaApiKey(true), string('boolean true')],
    [() => bridge.norvaApiKeychainAvailable(undefined), string('undefined')],
    [() => bridge.companionsAdd('s', 'd', 'c', {}), string('object')],
    [() => bridge.companionsRemove('s', 'd', 'c'), string('undefined')],
    [() => bridge.companionsActive('s', 5, 'c'), string('number 5')],
    [() => bridge.companionsSetActive('c', 7), string('number 7')],
    [() => bridge.companionsSetActive(null), string('null')],
  ];
  for (const [call, message] of cases) throwsWith(assert, call, message, 'StringExpected');
  const { vaultStatus, setNorvaApiKey, companionsList, companionsAdd } = addon.NorvaNodeBridge.prototype;
  for (const method of [vaultStatus, setNorvaApiKey, companionsList, companionsAdd]) {
    throwsWith(assert, () => method.call({}, 's', 'd', 'c', '{}'),
      'Failed to unwrap exclusive reference of `NorvaNodeBridge` type from napi value', 'InvalidArg');
  }
});

test('with the real Secret Service on a private session bus', (t) => {
  if (!secretServiceInstalled()) {
    t.skip('dbus-run-session or gnome-keyring-daemon is not installed');
    return;
  }
  const run = runWithSecretService(t, 'secret_service_cases.mjs');
  assert.notEqual(run.status, 90, `gnome-keyring-daemon did not start:\n${run.stderr}`);
  assert.equal(run.status, 0, `${run.stdout}\n${run.stderr}`);
  assert.match(run.stdout, /# pass 8\b/);
  // A kit error also leaves its display text on standard error; the companion store's own
  // refusals write no line.
  assert.match(run.stderr,
    /\[norva-node\] keychain error: create the Norva vault before saving connector credentials\n/);
  assert.match(run.stderr,
    /\[norva-node\] companion store error: create the Norva vault before saving connector credentials\n/);
  assert.doesNotMatch(run.stderr, /companion store error: (No such|A companion|The )/);
  assert.match(run.stderr, /\[norva-node\] norva-sdk error: Set the Sending domain first\.\n/);
});

test('with no session bus, so no keychain', (t) => {
  const run = runCases('no_keychain_cases.mjs', privateFolders(t));
  assert.equal(run.status, 0, `${run.stdout}\n${run.stderr}`);
  assert.match(run.stdout, /# pass 1\b/);
  assert.match(run.stderr,
    /\[norva-node\] keychain error: OS keychain error: no keychain backend is available on this platform\n/);
});
