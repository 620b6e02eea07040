// `./norva doctor`: the addon's host configuration report, with what this machine lacks (PDFium,
// the keychain, writable folders) and the Node.js version; with --workspace, also what a chat
// on that workspace needs: a catalog with its assistants and inference policy, a key for the
// provider the policy makes active (never shown), the model server answering at its address, and
// serving the models the assistants ask for. Problems fail the command; warnings (a keychain out
// of reach) do not.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const {
  inferencePolicy, configuredAddress, assistantKeys, callValue, lacksV1, APP_NAME, NOTEBOOKS_FOLDER,
  STARTER_CATALOG,
} = require('./failures.js');
// How long the model server has to answer the doctor's request.
const SERVER_TIMEOUT_MS = 5000;
// The most of the model server's model list the doctor reads.
const MODEL_LIST_BYTES = 1024 * 1024;
// The providers the doctor can ask for a model, with the member that names their address.
const ADDRESS_MEMBER = { anthropic: 'baseUrl', cerebras: 'baseURL', xai: 'baseURL', crusoe: 'baseURL', nebius: 'baseURL',
  baseten: 'baseURL' };

// Where PDFium is found, in the order the PDF engine searches: the named file, the named
// folder, beside the addon; else the system's library search (which may find none).
function pdfiumReport(addonFile) {
  const name = 'libpdfium.so';
  const candidates = [];
  if (process.env.NORVA_PDFIUM_LIB_PATH) candidates.push(['NORVA_PDFIUM_LIB_PATH', process.env.NORVA_PDFIUM_LIB_PATH]);
  if (process.env.NORVA_PDFIUM_LIB_DIR) candidates.push(['NORVA_PDFIUM_LIB_DIR', path.join(process.env.NORVA_PDFIUM_LIB_DIR, name)]);
  if (!('NORVA_PDFIUM_LIB_DIR_ONLY' in process.env)) candidates.push(['beside the addon', path.join(path.dirname(path.resolve(addonFile)), name)]);
  for (const [how, file] of candidates) {
    if (path.isAbsolute(file) && fs.existsSync(file)) return { found: true, path: file, how };
  }
  for (const dir of ['/usr/local/lib', '/usr/lib', '/usr/lib/x86_64-linux-gnu', '/lib/x86_64-linux-gnu']) {
    const file = path.join(dir, name);
    if (fs.existsSync(file)) return { found: true, path: file, how: 'system library' };
  }
  return { found: false };
}

// The nearest folder that exists at or above `dir`, and whether this user may write there.
function writable(dir) {
  let at = path.resolve(dir);
  while (!fs.existsSync(at) && path.dirname(at) !== at) at = path.dirname(at);
  try {
    fs.accessSync(at, fs.constants.W_OK);
    return true;
  } catch {
    return false;
  }
}

// What follows from a keychain out of reach, for the warning that names its cause.
const WITHOUT_KEYCHAIN = 'so the Norva API key comes from NORVA_API_KEY, provider keys from the ' +
  "workspace's catalog, and the chat tools whose credentials the keychain keeps are hidden";

// The report's keychain diagnostic as a warning, and its status recomputed: a keychain out of
// reach is not a failure of the whole setup.
function keychainAsWarning(report) {
  if (!Array.isArray(report.diagnostics)) return;
  report.diagnostics = report.diagnostics.map((d) => (d?.code === 'credentials.keychainUnavailable' ? { ...d, status: 'Warn' } : d));
  const statuses = report.diagnostics.map((d) => d?.status);
  report.status = statuses.includes('Error') ? 'Error' : statuses.includes('Warn') ? 'Warn' : report.status;
}

// The machine's part of the report.
async function machineReport(bridge, addonFile) {
  const report = JSON.parse(await bridge.doctorHostConfigJson(APP_NAME, NOTEBOOKS_FOLDER));
  const problems = [];
  const warnings = [];
  const pdfium = pdfiumReport(addonFile);
  if (!pdfium.found) {
    problems.push('no PDFium found: page images fall back to embedded pictures and poppler; run ./setup.sh, ' +
      'which places libpdfium.so beside the addon, or set NORVA_PDFIUM_LIB_PATH to the library');
  }
  let keychain;
  const runtimeBus = path.join(process.env.XDG_RUNTIME_DIR || `/run/user/${process.getuid()}`, 'bus');
  if (!process.env.DBUS_SESSION_BUS_ADDRESS && !fs.existsSync(runtimeBus)) {
    keychain = 'no session bus';
    warnings.push(`no session bus (DBUS_SESSION_BUS_ADDRESS is not set): the keychain cannot be reached, ${WITHOUT_KEYCHAIN}; ` +
      'run inside a desktop session or under dbus-run-session to use it');
  } else if (!(await bridge.norvaApiKeychainAvailable(APP_NAME).catch(() => false))) {
    keychain = 'no Secret Service';
    warnings.push(`no Secret Service answers on the session bus: the keychain cannot be used, ${WITHOUT_KEYCHAIN}; ` +
      'start a keyring (gnome-keyring-daemon) to use it');
  } else {
    keychain = 'answers';
  }
  if (keychain !== 'answers') keychainAsWarning(report);
  for (const key of ['configDir', 'notebooksDir']) {
    if (typeof report[key] === 'string' && !writable(report[key])) {
      problems.push(`the folder ${report[key]} is not writable: give this user write access or choose ` +
        'other folders (NORVA_CONFIG_DIR, NORVA_NOTEBOOKS_DIR)');
    }
  }
  return {
    report: { ...report, pdfium: pdfium.found ? `${pdfium.path} (${pdfium.how})` : null, keychain, node: process.version },
    problems,
    warnings,
  };
}

// Whether requests to `url` would go through a proxy the environment names (the doctor's own
// request does not use one, so it does not check such an address).
function proxied(url) {
  const proxy = url.protocol === 'https:' ? process.env.HTTPS_PROXY ?? process.env.https_proxy
    : process.env.HTTP_PROXY ?? process.env.http_proxy;
  if (!proxy) return false;
  const host = url.hostname.replace(/^\[|\]$/g, '');
  if (host === 'localhost' || host === '::1' || /^127\./.test(host)) return false;
  const skip = (process.env.NO_PROXY ?? process.env.no_proxy ?? '').split(',').map((s) => s.trim()).filter(Boolean);
  return !skip.some((s) => s === '*' || host === s.replace(/^\./, '') || host.endsWith(s.startsWith('.') ? s : `.${s}`));
}

// The model ids of a model list (`{"data": [{"id": ...}, ...]}`, as OpenAI-compatible servers
// and Anthropic answer it), or undefined when the text is not one.
function listedModels(text) {
  let list;
  try {
    list = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (!Array.isArray(list?.data)) return undefined;
  return new Set(list.data.map((m) => m?.id).filter((id) => typeof id === 'string'));
}

// Asks the model server at `address` for its model list and answers what came back: {status,
// models} for any HTTP answer (`models`, the ids of a list that reads, up to MODEL_LIST_BYTES),
// or {error}.
function askServer(address) {
  return new Promise((resolve) => {
    let url;
    try {
      url = new URL(`${address}/models`);
    } catch (e) {
      resolve({ error: `not an address (${e.message})` });
      return;
    }
    if (url.protocol !== 'http:' && url.protocol !== 'https:') {
      resolve({ error: `not an http or https address` });
      return;
    }
    if (proxied(url)) {
      resolve({ skipped: 'reached through the proxy the environment names; not checked here' });
      return;
    }
    const request = require(`node:${url.protocol.slice(0, -1)}`).get(url, { timeout: SERVER_TIMEOUT_MS }, (res) => {
      const status = res.statusCode;
      if (status !== 200) {
        resolve({ status });
        res.destroy();
        return;
      }
      const chunks = [];
      let size = 0;
      res.on('data', (chunk) => {
        size += chunk.length;
        if (size > MODEL_LIST_BYTES) {
          resolve({ status });
          res.destroy();
        } else {
          chunks.push(chunk);
        }
      });
      res.on('end', () => resolve({ status, models: listedModels(Buffer.concat(chunks).toString('utf8')) }));
      res.on('close', () => resolve({ status }));
    });
    request.on('timeout', () => request.destroy(new Error(`no answer within ${SERVER_TIMEOUT_MS / 1000} s`)));
    request.on('error', (e) => resolve({ error: e.code ? `${e.code}: ${e.message}` : e.message }));
  });
}

// Whether the workspace holds a key for `provider`, read as the registry reads it (a provisioned
// or workstation key, else the catalog's setting); the key itself never reaches this script.
async function providerKeyPresent(kit, provider) {
  const nonBlank = (v) => typeof v === 'string' && v.trim() !== '';
  if (nonBlank(await callValue(kit, 'inference.getProviderApiKey', { provider }))) return true;
  const row = await callValue(kit, 'catalog.getSetting', { key: `${provider}_api_key` });
  return nonBlank(row?.value);
}

// The models the assistants ask `provider` for, each with the assistants that ask for it, as the
// assistants' readiness names them.
async function assistantModels(kit, assistants, provider) {
  const models = new Map();
  for (const agentKey of assistants) {
    const ready = await callValue(kit, 'runtime.agentReadiness', { agentKey });
    if (ready?.ready !== true || ready.provider !== provider || typeof ready.model !== 'string') continue;
    models.set(ready.model, [...(models.get(ready.model) ?? []), agentKey]);
  }
  return models;
}

// Asks the model server at `address` for one token of `model` through the addon's own client, as
// a chat turn asks it, but with the key "local" that a local server ignores: the workspace's key
// is not this script's to read (a server that wants it answers 401, and the model is then not
// judged). Answers undefined when it answered, else the failure's text.
async function askModel(bridge, provider, address, model) {
  const options = { defaultProvider: provider, [provider]: { apiKey: 'local', [ADDRESS_MEMBER[provider]]: address } };
  const request = { model, maxTokens: 1, messages: [{ role: 'user', content: 'Say OK.' }] };
  try {
    await bridge.completeInferenceJson(JSON.stringify(options), JSON.stringify(request));
    return undefined;
  } catch (e) {
    return e?.message ?? String(e);
  }
}

const listed = (names) => (names.length < 2 ? names.join('') : `${names.slice(0, -1).join(', ')} and ${names.at(-1)}`);

// Whether the model server serves each model the assistants ask for: the models its list names
// are served; for any other the server is asked for one token (a server such as llama-server
// answers any name, and lists only its own). A 404 is a problem, as it is for the chat; a server
// that wants its key is not judged; another failure is a warning. Answers {models: {model: what
// was found}, problems, warnings}.
// `withoutV1` is set where the address lacks the /v1 its model list was not found under either.
async function modelsServed(bridge, kit, { assistants, provider, address, listedIds, withoutV1 }) {
  const found = {};
  const problems = [];
  const warnings = [];
  for (const [model, askers] of await assistantModels(kit, assistants, provider)) {
    if (listedIds?.has(model)) {
      found[model] = 'listed';
      continue;
    }
    const failure = await askModel(bridge, provider, address, model);
    const status = /\binference request failed with HTTP (\d+): /.exec(failure ?? '')?.[1];
    if (failure === undefined) {
      found[model] = 'answers';
    } else if (status === '401' || status === '403') {
      found[model] = `not checked (HTTP ${status}: the server wants the workspace's key)`;
    } else if (status === '404') {
      found[model] = 'not served (HTTP 404)';
      const fix = withoutV1 ? `set :server to ${address}/v1, where OpenAI-compatible servers serve chat completions`
        : `serve the model under that name too (Ollama: ollama cp MODEL ${model}; vLLM: --served-model-name with each ` +
          "name), or point the catalog's inference policy at a server that does";
      problems.push(`the model server at ${address} answered HTTP 404 for the model ${model}, which ${listed(askers)} ` +
        `ask${askers.length === 1 ? 's' : ''} for: ${fix}`);
    } else {
      found[model] = 'not checked (the request failed)';
      warnings.push(`asking the model server at ${address} for the model ${model} failed: ${failure}`);
    }
  }
  return { models: found, problems, warnings };
}

// The workspace's part: its folders and what a chat turn there needs.
async function workspaceReport(bridge, { kit, folders }) {
  const problems = [];
  const warnings = [];
  const install = `install the starter catalog ${STARTER_CATALOG} (the README's "Talk to the agent" shows how) or sync with HQ`;
  const assistants = await assistantKeys(kit);
  if (assistants.length === 0) problems.push(`the workspace's catalog holds no assistants: ${install}`);
  const policy = await inferencePolicy(kit);
  const provider = typeof policy?.activeProvider === 'string' ? policy.activeProvider : 'anthropic';
  if (policy === undefined) problems.push(`the workspace's catalog holds no inference policy: ${install}`);
  const address = configuredAddress(policy, provider);
  const keyPresent = await providerKeyPresent(kit, provider);
  if (!keyPresent) {
    problems.push(`no API key for the provider ${provider}: the starter catalog stores the one its :key_file names ` +
      '(or "local" for a local server), and HQ provisions it for a workspace that syncs');
  }
  let server;
  let models;
  if (address === undefined) {
    server = `${provider}'s own address (not checked)`;
  } else {
    const answer = await askServer(address);
    if (answer.status !== undefined) {
      server = `${address} answers (HTTP ${answer.status})`;
      const withoutV1 = answer.status === 404 && lacksV1(provider, address);
      if (withoutV1) {
        warnings.push(`the model server at ${address} answered HTTP 404: its address does not end in /v1, ` +
          `where OpenAI-compatible servers serve chat completions: set :server to ${address}/v1`);
      }
      if (Object.hasOwn(ADDRESS_MEMBER, provider)) {
        const served = await modelsServed(bridge, kit, { assistants, provider, address, listedIds: answer.models, withoutV1 });
        models = served.models;
        problems.push(...served.problems);
        warnings.push(...served.warnings);
      }
    } else if (answer.skipped !== undefined) {
      server = `${address} (${answer.skipped})`;
    } else {
      server = `${address} does not answer`;
      problems.push(`the model server at ${address} does not answer (${answer.error}): start it, or point the ` +
        `catalog's inference policy at the address it listens on`);
    }
  }
  return {
    report: { ...folders, assistants, provider, modelServer: server, ...(models === undefined ? {} : { models }),
      providerKey: keyPresent ? 'present' : 'missing' },
    problems,
    warnings,
  };
}

// The whole report, with its problems and warnings (also listed in it). `opened` is the
// workspace's {kit, folders} with --workspace, else undefined.
async function doctorReport(bridge, addonFile, opened) {
  const machine = await machineReport(bridge, addonFile);
  const workspace = opened === undefined ? undefined : await workspaceReport(bridge, opened);
  const problems = [...machine.problems, ...(workspace?.problems ?? [])];
  const warnings = [...machine.warnings, ...(workspace?.warnings ?? [])];
  const report = { ...machine.report, ...(workspace ? { workspace: workspace.report } : {}), problems, warnings };
  return { report, problems, warnings };
}

module.exports = { doctorReport };
