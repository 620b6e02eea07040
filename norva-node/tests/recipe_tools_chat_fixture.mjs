// The workspace of the recipe tools' chat tests: a conversation, the tools run through
// chat.runTool as an agent, SQL on the workspace databases, recipes in the local recipe store
// (catalog.publishRecipe) and in the HQ catalog (rows of catalog.norvadb), artifacts saved in
// the conversation's notebook, and the bound institution.
import { createHash } from 'node:crypto';
import path from 'node:path';
import { openChatSession, workspaceSql } from './notebook_fixture.mjs';
import { imageProvider, streamingProvider } from './model_provider.mjs';

export async function recipeWorkspace(t, prefix = 'norva-recipe-tools-') {
  const session = await openChatSession(t, prefix);
  const { configDir, call, sessionId } = session;
  const { sql, quote } = workspaceSql(configDir);
  const run = (agentKey, toolName, input = {}) =>
    call('chat.runTool', { sessionId, agentKey, toolName, input });
  const publishLocal = (recipeKey, bundle, institutionId = '*ALL', productKey = '*ALL') =>
    call('catalog.publishRecipe', { bundleJson: JSON.stringify(bundle), institutionId, productKey, recipeKey });
  // A row of HQ's catalog, active.
  const catalogRecipe = (recipeKey, name, version, bundle, institutionId = '*ALL', productKey = '*ALL') =>
    sql('catalog.norvadb', 'INSERT INTO recipes (recipe_id, institution_id, product_key, recipe_key, name, version, ' +
      `bundle_json, sha256, active, updated_at) VALUES (${quote(`${institutionId}:${productKey}:${recipeKey}:${version}`)}, ` +
      `${quote(institutionId)}, ${quote(productKey)}, ${quote(recipeKey)}, ${quote(name)}, ${quote(version)}, ` +
      `${quote(JSON.stringify(bundle))}, 'x', 1, 't');`);
  const localRows = () => sql('local.norvadb',
    'SELECT institution_id, product_key, recipe_key, name, version, active, sha256, bundle_json FROM recipes ' +
    'ORDER BY institution_id, product_key, recipe_key, version');
  const bindInstitution = (id) => sql('state.norvadb',
    `INSERT OR REPLACE INTO runtime_state (key, value, updated_at) VALUES ('institutionId', ${quote(id)}, 't');`);
  // Saves an artifact in the conversation's notebook; answers its id.
  const saveArtifact = async (type, mimeType, content, refs = []) => (await call('artifacts.save', {
    notebookId: sessionId,
    input: { provenance: 'derived', type, mimeType, refs: refs.map(([refKey, refValue]) => ({ refKey, refValue, refType: 'string' })) },
    contentBase64: Buffer.from(content).toString('base64'),
  })).id;
  const chatRows = (statement) => sql(path.join('chats', `${sessionId}.norvanb`), statement);
  // An artifact of the conversation: its references [key, value] in stored order, and its text.
  const refsOf = (id) => chatRows(`SELECT ref_key, ref_value FROM artifact_refs WHERE artifact_id = ${quote(id)} ORDER BY id`)
    .map((r) => [r.ref_key, r.ref_value]);
  const textOf = (id) => call('artifacts.text', { notebookId: sessionId, artifactId: id });
  // The ids of the conversation's artifacts of a type, oldest first.
  const idsOf = (type) => chatRows(`SELECT id FROM artifacts WHERE type = ${quote(type)} ORDER BY rowid`).map((r) => r.id);
  // The fake providers: an Anthropic model for the turns and, once asked for, an xAI image
  // server, each with its key and its address in the inference policy.
  let provider;
  let images;
  const writePolicy = () => {
    const state = (key, value) => sql('state.norvadb', 'INSERT OR REPLACE INTO runtime_state (key, value, updated_at) ' +
      `VALUES (${quote(key)}, ${quote(value)}, 't');`);
    state('anthropic_api_key', 'sk-ant-fake-0123456789');
    const providers = { anthropic: { baseURL: `${provider.base}/v1` } };
    if (images) {
      state('xai_api_key', 'xai-fake-0123456789');
      providers.xai = { baseURL: `${images.base}/v1` };
    }
    const policy = JSON.stringify({ activeProvider: 'anthropic', providers });
    sql('catalog.norvadb', 'INSERT OR REPLACE INTO settings (key, value, updated_at, updated_by) ' +
      `VALUES ('inference_policy', ${quote(policy)}, 't', 'hq');`);
  };
  const model = async () => {
    if (!provider) {
      provider = await streamingProvider(t);
      writePolicy();
    }
    return provider;
  };
  const useImages = async () => {
    await model();
    images = await imageProvider(t);
    writePolicy();
    return images;
  };
  // The user's message in the conversation, answered by the fake model (its replies queued with
  // `script` first when given, else one text).
  const send = async (content, { agentKey = 'norva-guide', script } = {}) => {
    const p = await model();
    if (script) script(p); else p.reply(['Noted.']);
    await call('chat.send', { sessionId, agentKey, content });
  };
  // The newest widget of the transcript.
  const lastWidget = async () => (await call('chat.history', { sessionId })).messages.at(-1).widgets?.[0];
  return {
    ...session, sql, quote, run, publishLocal, catalogRecipe, localRows, bindInstitution, saveArtifact, chatRows,
    refsOf, textOf, idsOf, send, lastWidget, model, useImages,
  };
}

// The seal of a bundle: SHA-256 of its compact JSON with members sorted, without `sha256`.
function canonical(value) {
  if (Array.isArray(value)) return `[${value.map(canonical).join(',')}]`;
  if (value && typeof value === 'object') {
    return `{${Object.keys(value).sort().map((k) => `${JSON.stringify(k)}:${canonical(value[k])}`).join(',')}}`;
  }
  return JSON.stringify(value);
}
export function bundleSeal(bundle) {
  const { sha256, ...rest } = bundle;
  return createHash('sha256').update(canonical(rest)).digest('hex');
}
export const sealed = (bundle) => ({ ...bundle, sha256: bundleSeal(bundle) });
