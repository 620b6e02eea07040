// How the command line words a failure. The addon's replies keep the texts the system gives;
// what `./norva` prints says the same more plainly for the person at the terminal: the method a
// parameter error belongs to, a chat session called a session, the assistants there are, where
// the starter catalog is, and the address behind a provider id. Every look-up here is best
// effort: when one fails, the message stays as it came.
'use strict';

// The application's name and notebooks folder, as ./norva opens them.
const APP_NAME = 'Norva';
const NOTEBOOKS_FOLDER = 'Norva Notebooks';
const STARTER_CATALOG = 'docs/starter-catalog.sql';

// A JSON text's value, or undefined.
function parsed(text) {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

// Whether `address` of `provider` is an OpenAI-compatible server's that lacks the /v1 its chat
// completions are served under (Anthropic's own interface takes none).
function lacksV1(provider, address) {
  return provider !== 'anthropic' && !/\/v1$/.test(address);
}

async function callValue(kit, method, params) {
  try {
    return JSON.parse(await kit.callJson(method, JSON.stringify(params)));
  } catch {
    return undefined;
  }
}

// The inference policy in force: the workstation's setting over the catalog's; undefined when
// neither reads.
async function inferencePolicy(kit) {
  for (const method of ['inference.getSetting', 'catalog.getSetting']) {
    const row = await callValue(kit, method, { key: 'inference_policy' });
    const policy = typeof row?.value === 'string' ? parsed(row.value) : undefined;
    if (policy && typeof policy === 'object') return policy;
  }
  return undefined;
}

// The address the policy gives `provider`, without trailing slashes; undefined when it gives none
// (the provider's own address is used).
function configuredAddress(policy, provider) {
  const entry = policy?.providers?.[provider];
  const address = entry?.baseURL ?? entry?.baseUrl ?? entry?.endpoint;
  return typeof address === 'string' && address.trim() !== '' ? address.trim().replace(/\/+$/, '') : undefined;
}

// Whether no Norva HQ is set up for this workstation.
async function withoutHq(bridge) {
  try {
    const resolved = JSON.parse(await bridge.resolveHostConfigJson(APP_NAME, NOTEBOOKS_FOLDER));
    return resolved.hqUrl === null || resolved.hqUrl === undefined || resolved.hqUrl === '';
  } catch {
    return false;
  }
}

// "(seed it in HQ)", naming the starter catalog too when no HQ is set up.
async function seedHint(bridge) {
  return (await withoutHq(bridge))
    ? `(seed it in HQ; without HQ, install the starter catalog ${STARTER_CATALOG} as the README's "Talk to the agent" shows)`
    : '(seed it in HQ)';
}

// The assistants a chat can talk to here: the catalog's active agents, then the user assistants.
async function assistantKeys(kit) {
  const agents = await callValue(kit, 'catalog.listAgents', {});
  const users = await callValue(kit, 'userAssistants.list', {});
  const keys = Array.isArray(agents) ? agents.filter((a) => a?.active !== false).map((a) => a.agentKey) : [];
  if (Array.isArray(users)) keys.push(...users.map((u) => u?.id));
  return keys.filter((k) => typeof k === 'string');
}

// The session id the failed call named: its `sessionId`, or the `id` of a chat session method.
function sessionOf(context) {
  if (context.sessionId !== undefined) return context.sessionId;
  if (typeof context.method !== 'string' || !context.method.startsWith('chat.')) return undefined;
  const params = parsed(context.params ?? '');
  const id = params?.sessionId ?? params?.id;
  return typeof id === 'string' ? id : undefined;
}

const PROVIDER_HTTP = /\b([a-z][a-z-]*) inference request failed with HTTP (\d+): /;
// A model server that could not be reached, or that broke the connection.
const TRANSPORT = /\binference transport failed: /;
// What the command line says where a model server failed to answer.
const DOCTOR_HINT = '(./norva doctor --workspace DIR checks the model server)';

// The plain text of failure message `message` of the command described by `context`: {kit (when
// the workspace was opened), bridge, method, params (the parameters' text), sessionId}.
async function plainMessage(message, context) {
  const { kit, bridge } = context;
  // A parameter the addon could not read: the JSON reader's text, which names no method.
  if (typeof context.method === 'string' && context.params !== undefined
      && / at line \d+ column \d+$/.test(message) && !message.startsWith(`${context.method}: `)) {
    return `${context.method}: ${message}`;
  }
  const session = sessionOf(context);
  if (session !== undefined && message.includes(`notebook ${JSON.stringify(session)} not found`)) {
    return `no chat session ${session} (./norva call chat.listSessions lists them)`;
  }
  const persona = /no persona for agent '([^']*)' in the catalog \(seed it in HQ\)/.exec(message);
  if (persona && kit) {
    const keys = await assistantKeys(kit);
    const there = keys.length > 0 ? `; the assistants there are ${keys.join(', ')}` : '; it holds no assistants';
    return `no assistant ${persona[1]} in this workspace's catalog${there} ${await seedHint(bridge)}`;
  }
  if (persona) return message.replace('(seed it in HQ)', await seedHint(bridge));
  const http = PROVIDER_HTTP.exec(message);
  if (http && kit) {
    const [, provider, status] = http;
    const address = configuredAddress(await inferencePolicy(kit), provider);
    if (address === undefined) return `${message} (${provider} at its own default address)`;
    let text = `${message} (${provider} is the model server at ${address})`;
    if (status === '404' && lacksV1(provider, address)) {
      text += `; the address does not end in /v1, where OpenAI-compatible servers serve chat completions: try ${address}/v1`;
    }
    return text;
  }
  if (TRANSPORT.test(message)) return `${message} ${DOCTOR_HINT}`;
  return message;
}

module.exports = {
  plainMessage, inferencePolicy, configuredAddress, assistantKeys, callValue, lacksV1, APP_NAME, NOTEBOOKS_FOLDER,
  STARTER_CATALOG, DOCTOR_HINT,
};
