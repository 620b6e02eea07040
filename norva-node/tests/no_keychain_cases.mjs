// The keychain, vault and API-key methods where no keychain answers (no session bus). Run by
// credentials.test.mjs in a child process without a bus; not a test file of its own.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { addon } from './addon.mjs';

const KEYCHAIN = {
  message: 'The secure credential store could not be accessed. Check that your OS keychain is unlocked and try again.',
  code: 'GenericFailure',
};

test('secrets reject with the keychain sentence, probes answer false, no vault is made', async (t) => {
  const bridge = new addon.NorvaNodeBridge();
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-no-keychain-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));

  for (const call of [
    () => bridge.getSecret('Norva', 'x'),
    () => bridge.setSecret('Norva', 'x', 'v'),
    () => bridge.clearSecret('Norva', 'x', dir),
    () => bridge.getSecret('Norva', 'dci_api_key', dir),
    () => bridge.getNorvaApiKey('Norva'),
    () => bridge.setNorvaApiKey('Norva', 'k'),
    () => bridge.clearNorvaApiKey('Norva'),
  ]) {
    await assert.rejects(call(), KEYCHAIN);
  }
  assert.equal(await bridge.norvaApiKeychainAvailable('Norva'), false);
  assert.equal(await bridge.connectedStoreAvailable('Norva', dir), false);

  await assert.rejects(bridge.createVault('Norva', dir), {
    message: 'This computer has no usable login keychain, so the Norva vault cannot be created here. '
      + 'OS keychain error: no keychain backend is available on this platform',
  });
  assert.equal(existsSync(path.join(dir, 'state.norvadb')), false);
  const status = JSON.parse(await bridge.vaultStatus('Norva', dir));
  assert.equal(status.exists, false);
  assert.deepEqual(status.tpm, {
    state: 'unavailable', reason: 'OS keychain error: no keychain backend is available on this platform' });
  assert.equal(status.keychainHasConnectorValues, false);
});
