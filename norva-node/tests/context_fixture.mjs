// A workspace with a context store (and no other optional store) for the context tests, and the
// member orders of the context records.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { addon } from './addon.mjs';

export async function openContextKit() {
  const dir = mkdtempSync(path.join(tmpdir(), 'norva-context-test-'));
  const configDir = path.join(dir, 'config');
  const kit = await new addon.NorvaNodeBridge().openNorvaKit({
    configDir,
    notebooksDir: path.join(dir, 'notebooks'),
    disableNotebookIndex: true,
    disableCatalog: true,
    disableRuntimeState: true,
  });
  const call = async (method, params) =>
    JSON.parse(await kit.callJson(method, typeof params === 'string' ? params : JSON.stringify(params ?? {})));
  const storePath = path.join(configDir, 'context.norvadb');
  return { kit, call, storePath, close: () => rmSync(dir, { recursive: true, force: true }) };
}

export const SOURCE_KEYS = ['id', 'name', 'description', 'type', 'fileName', 'keyColumns', 'columnNames',
  'columnMap', 'rowCount', 'fileHash', 'role', 'sheetName', 'headerRow', 'importSteps', 'importedAt',
  'updatedAt'];
export const ROW_KEYS = ['id', 'sourceId', 'keyValue', 'data'];
export const TIME = /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/;
export const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
