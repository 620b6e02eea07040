// The method reference of the command line: `./norva methods [FAMILY|METHOD]` and
// docs/methods.md, both written from the method catalog that the build writes beside the addon
// (methods.json: the families and their routed methods from the addon's family tables, the
// parameter record of each from its field table, an example of each record, and the connectors
// with their operations), and from the one-line summary of each method
// (method_summaries.js). Nothing here loads the addon.
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const SUMMARIES = require('./method_summaries.js');
const { CALL_REPLIES, bytesRoute } = require('./bytes.js');

// Examples whose plausible values depend on the method rather than on the member's name.
const EXAMPLES = {
  'catalog.getSetting': { key: 'inference_policy' },
  'inference.getSetting': { key: 'inference_policy' },
  'inference.getProviderApiKey': { provider: 'anthropic' },
  'plugins.get': { key: 'mortgage-helper' },
  'plugins.remove': { key: 'mortgage-helper' },
  'connectedSystems.set': { key: 'sync1_base_url', value: 'https://sync1.example.org' },
  'connectedSystems.clear': { key: 'sync1_base_url' },
  'context.importFile': { fileName: 'sample-rates.csv', config: { name: 'Auto loan rates', keyColumns: ['term_months'] } },
  'context.previewFile': { fileName: 'sample-rates.csv' },
  'chat.run': { sessionId: 'fd927052-c50e-4c0c-ab09-70cb0020f267', agentKey: 'general-assistant',
    content: 'What is the gross pay on the pay stub?' },
};

// What an operation's effect means at the gate, for the connector listing.
const EFFECTS = {
  read: 'reads only, always allowed',
  write: 'changes something; refused in a read-only run',
  mutate: 'changes the outside system; needs the installation\'s mutate-{provider} grant',
  send: 'sends a message out; needs the grant as mutate does',
};

// The catalog beside `addonFile`; an error naming the file when it was not built.
function loadCatalog(addonFile) {
  const file = path.join(path.dirname(addonFile), 'methods.json');
  let text;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch {
    throw new Error(`the method catalog is not built at ${file}: run ./setup.sh (or ./build.sh)`);
  }
  return JSON.parse(text);
}

// Every routed method as {name, route, params}, in the tables' order.
function allMethods(catalog) {
  return catalog.families.flatMap((family) => family.methods);
}

// The edit distance of two texts (insertions, deletions, substitutions, each 1).
function distance(a, b) {
  let row = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i += 1) {
    const next = [i];
    for (let j = 1; j <= b.length; j += 1) {
      next[j] = Math.min(row[j] + 1, next[j - 1] + 1, row[j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
    }
    row = next;
  }
  return row[b.length];
}

// The nearest of `names` to `name`, when it is near enough to be a slip (the same name in
// another letter case, or a few letters off); else undefined.
function nearest(name, names) {
  const lower = name.toLowerCase();
  let best;
  let bestDistance = Infinity;
  for (const candidate of new Set(names)) {
    const d = candidate.toLowerCase() === lower ? 0 : distance(lower, candidate.toLowerCase());
    if (d < bestDistance) {
      best = candidate;
      bestDistance = d;
    }
  }
  return bestDistance <= Math.max(2, Math.floor(name.length / 5)) ? best : undefined;
}

// What the command line adds to "unknown norva-sdk method: X" for a method called on `route`:
// the command that serves it, that its family is not built, or the nearest method's name.
function unknownMethodHint(catalog, method, route) {
  const family = method.split('.')[0];
  const routes = allMethods(catalog).filter((m) => m.name === method).map((m) => m.route);
  if (routes.length > 0) {
    const command = routes.includes('call') ? 'call' : routes[0];
    return `${method} is not a ${route} method: use ./norva ${command} ${method}`;
  }
  if (catalog.notBuilt.includes(family)) return `the ${family} family is not built into this addon yet`;
  const near = nearest(method, allMethods(catalog).filter((m) => m.route === route).map((m) => m.name));
  return near === undefined ? undefined : `did you mean ${near}?`;
}

// "{notebookId: string, limit?: u32 = 50}" for a record; "{}" for a call without parameters.
function synopsis(catalog, recordName) {
  if (recordName === null) return '{}';
  const record = catalog.records[recordName];
  const parts = record.fields.map((f) => {
    const mark = f.presence === 'required' ? '' : '?';
    const fallback = f.default !== undefined ? ` = ${f.default}` : '';
    return `${f.key}${mark}: ${f.type}${fallback}`;
  });
  return `{${parts.join(', ')}}`;
}

const PRESENCE = {
  required: 'required',
  optional: 'optional (may be left out)',
  defaulted: 'optional, with a default',
};

// The records a record names, itself first, each once.
function recordsReached(catalog, name, seen = new Set()) {
  if (seen.has(name) || !(name in catalog.records)) return [];
  seen.add(name);
  const out = [name];
  for (const field of catalog.records[name].fields) {
    for (const word of field.type.split(/[^A-Za-z0-9_]+/)) {
      if (word in catalog.records) out.push(...recordsReached(catalog, word, seen));
    }
  }
  return out;
}

function recordText(catalog, name) {
  const record = catalog.records[name];
  const lines = [`${name}: an object${record.arrayForm ? ', or an array of its members in this order' : ''}` +
    `${record.strict ? '; unknown members are refused' : ''}`];
  if (record.fields.length === 0) lines.push('  (no members)');
  const width = Math.max(0, ...record.fields.map((f) => f.key.length));
  for (const f of record.fields) {
    const fallback = f.default !== undefined ? ` (default ${f.default})` : '';
    const alias = f.alias !== undefined ? ` (also read as ${f.alias})` : '';
    lines.push(`  ${f.key.padEnd(width)}  ${f.type}  ${PRESENCE[f.presence]}${fallback}${alias}`);
  }
  return lines.join('\n');
}

function commandExample(entry, example) {
  const params = `'${example}'`;
  const list = CALL_REPLIES[entry.name]?.list === true;
  if (entry.route === 'bytes' || (entry.route === 'call' && bytesRoute(entry.name) === 'call')) {
    return `./norva bytes ${entry.name} ${params} --out ${list ? 'FOLDER' : 'FILE'}`;
  }
  if (entry.route === 'with-bytes') return `./norva with-bytes ${entry.name} ${params} FILE`;
  if (entry.route === 'stream') return `./norva stream ${entry.name} ${params}`;
  return `./norva call ${entry.name}${entry.params === null ? '' : ` ${params}`}`;
}

// The example parameters of a method (JSON text).
function exampleParams(catalog, entry) {
  if (Object.hasOwn(EXAMPLES, entry.name)) return JSON.stringify(EXAMPLES[entry.name]);
  return JSON.stringify(catalog.records[entry.params].example);
}

// The connectors connectedSystems.call reaches, with each operation's effect.
function connectorLines(catalog) {
  const lines = ['  providers and their operations (effects: read, write, mutate, send):'];
  const width = Math.max(...catalog.connectors.map((c) => c.id.length));
  for (const connector of catalog.connectors) {
    if (connector.operations.length === 0) {
      lines.push(`    ${connector.id.padEnd(width)}  ${connector.name}: lists no operations (they are the host's alone)`);
      continue;
    }
    lines.push(`    ${connector.id.padEnd(width)}  ${connector.name}`);
    const ops = connector.operations.map((o) => `${o.name} (${o.effect})`);
    let line = '';
    for (const op of ops) {
      if (line !== '' && line.length + op.length + 2 > 90 - width) {
        lines.push(`    ${' '.repeat(width)}    ${line},`);
        line = '';
      }
      line = line === '' ? op : `${line}, ${op}`;
    }
    lines.push(`    ${' '.repeat(width)}    ${line}`);
  }
  lines.push('  effects:');
  for (const [effect, meaning] of Object.entries(EFFECTS)) lines.push(`    ${effect.padEnd(6)}  ${meaning}`);
  return lines;
}

// The full description of one method on each of its routes.
function methodText(catalog, method) {
  const entries = allMethods(catalog).filter((m) => m.name === method);
  const blocks = entries.map((entry) => {
    const lines = [`${entry.name} (${entry.route}): ${SUMMARIES[entry.name] ?? ''}`];
    if (entry.params === null) {
      lines.push('  takes no parameters: {} or nothing');
      lines.push(`  example: ${commandExample(entry, '{}')}`);
      return lines.join('\n');
    }
    lines.push(`  parameters: ${entry.params}`);
    for (const name of recordsReached(catalog, entry.params)) {
      lines.push(recordText(catalog, name).replace(/^/gm, '    '));
    }
    lines.push(`  example: ${commandExample(entry, exampleParams(catalog, entry))}`);
    if (entry.name === 'connectedSystems.call' && Array.isArray(catalog.connectors)) lines.push(...connectorLines(catalog));
    return lines.join('\n');
  });
  return `${blocks.join('\n\n')}\n`;
}

// A family's methods, one line each: route, name and what it does; `withParams` adds each one's
// parameters on a line below.
function familyLines(catalog, family, withParams = false) {
  const width = Math.max(...family.methods.map((m) => m.name.length));
  return family.methods.flatMap((m) => {
    const line = `  ${m.route.padEnd(10)} ${m.name.padEnd(width)}  ${SUMMARIES[m.name] ?? ''}`.trimEnd();
    return withParams ? [line, `  ${' '.repeat(11 + width)}  ${synopsis(catalog, m.params)}`] : [line];
  });
}

// `./norva methods [NAME]`: {text} to print, or {error, hint} for a name that is neither a
// family nor a method.
function methodsCommand(catalog, name) {
  if (name === undefined) {
    const blocks = catalog.families.map((f) => [`${f.name}`, ...familyLines(catalog, f)].join('\n'));
    if (catalog.notBuilt.length > 0) blocks.push(`not built into this addon yet: ${catalog.notBuilt.join(', ')}`);
    return { text: `${blocks.join('\n\n')}\n` };
  }
  const family = catalog.families.find((f) => f.name === name);
  if (family !== undefined) return { text: `${[family.name, ...familyLines(catalog, family, true)].join('\n')}\n` };
  if (allMethods(catalog).some((m) => m.name === name)) return { text: methodText(catalog, name) };
  const familyName = name.split('.')[0];
  if (catalog.notBuilt.includes(familyName)) {
    return { error: `the ${familyName} family is not built into this addon yet` };
  }
  const names = [...catalog.families.map((f) => f.name), ...allMethods(catalog).map((m) => m.name)];
  const near = nearest(name, names);
  return { error: `unknown family or method: ${name}${near === undefined ? '' : ` (did you mean ${near}?)`}` };
}

// What docs/methods.md says of a family beyond its table, by family.
const FAMILY_NOTES = {
  connectedSystems: [
    '`connectedSystems.test` runs the connector\'s `test_connection` as the host and replies its',
    'value, or `{"error": ..., "ok": false}` when it fails; `connectedSystems.call` runs one',
    'operation through the connector gate as the host, with the installation\'s `mutate-{id}`',
    'grants, and a refusal or failure rejects the call with its text.',
    '',
    'The connectors `connectedSystems.call` reaches, with the effect of each operation, are listed',
    'by `./norva methods connectedSystems.call`.',
    '',
    'The chat tools read Connected Systems fields through the host, and five names outside the',
    'table: `calcworks_api_key`, `calcworks_rate_file` and `calcworks_base_url` (the payment',
    'quote\'s CalcWorks key, rate file and "https://host:port" address) and `marketcheck_api_key`',
    'and `marketcheck_base_url` (the vehicle look-up\'s MarketCheck key and version-2 root). Each is',
    'read as HQ provisioned it to the workstation, else as the kit\'s runtime-state value of that',
    'name; `connectedSystems.set` does not write them. Without a stored address the tools use',
    'their built-in one, and a stored address must be https (or http to a loopback host). Every',
    'other name outside the table is refused.',
    '',
    'The ID token that `oidc-signin`\'s `redeem_code` replies is not verified: it is the',
    'provider\'s token as sent. Whoever signs a person in with it must first check its signature',
    'against the issuer\'s keys, its `iss` (the issuer), `aud` (the client id), `exp` and the nonce',
    'of the sign-in. Nothing in this build signs anyone in with it.',
  ],
  intake: [
    'A queue notice (`intake.parseNotification`, and every e-mail the work queue reads) is the',
    'lines of its subject, then of its body. A line holding ":" gives a label (the text before the',
    'first ":", folded to its lower-cased letters and digits) and a value (the rest, trimmed; an',
    'empty value is none). The labels: `appnum` or `applicationnumber` (appNum), `apptype` or',
    '`applicationtype` (appType), `queue` or `queuename` (queue), `applicationstatus`,',
    '`originatingbranch`, `fundingbranch` and `source`; the first line that gives a label a value',
    'wins. Neither appNum nor appType is `notARequest`; one without the other, or an appNum that is',
    'not all digits, is `unreadable` with its reason; else `request` with the seven members.',
    '',
    '`intake.meridianlink` asks LoansPQ for the documents of `documentTypes`, else of "UPLOADED"',
    'only. A listed document whose content does not decode refuses the whole loan before anything',
    'is made. A new notebook is named "MeridianLink loan {number}" and gets the flags `loan_number`',
    'and `app_type`; documents the notebook already holds (by SHA-256) are not staged again.',
  ],
  workQueue: [
    '`workQueue.enqueueNotification` reads the notice as `intake` says and stores a "review_request"',
    'item of the source "email": "ignored" stores nothing; an unreadable notice, or a type that is',
    'not a LoansPQ type, is stored "unreadable"; a request whose queue an e-mail rule of the',
    'institution\'s `intakeRouting` names (every rule whose `source` is not "sync1", matched by',
    'folded name) is stored "queued" with the rule\'s keys, else "unroutable". Its dedup key is',
    '"review:{APPTYPE}:{appNum}:" (or "review:unreadable:") followed by `externalRef`, else by the',
    'SHA-256 hex of the subject, a line feed and the body; a second notice with the same key is',
    '"duplicate". Items of one loan run one at a time and share the loan\'s first notebook.',
  ],
  jobs: [
    'A "poll-inbox" job (`{autoRun?: boolean}`) reads the run\'s Microsoft 365 mailbox when',
    '`jobs.runNow` passes `accessToken` (up to 50 messages received since the last one it took),',
    'else the Norva Inbox of Connected systems (GET `/v1/messages?limit=50`, then POST `/v1/ack`',
    'with `{"ids": [...]}`), and enqueues each message as `workQueue.enqueueNotification` does',
    '(references "graph:{id}" and "norva-inbox:{id}"). With `autoRun` one queued e-mail item runs',
    'per check. Without either source the run is "skipped".',
    '',
    'A "watch-folder" job (`{folderPath, productId?, productKey?, recipeKey?}`, a full folder path)',
    'takes each direct subfolder, and each document lying directly in the folder, as one drop: a',
    'drop is taken when it is new or changed since the job last took it and none of its documents',
    'changed in the last 60 seconds; a new drop becomes a notebook named after it, a changed one',
    'goes to its notebook, and only documents the notebook lacks are staged. A run takes at most',
    '20 drops. The walk never follows a link, and nothing in the folder is moved or deleted.',
  ],
};

// docs/methods.md.
function markdown(catalog) {
  const out = [
    '# Methods',
    '',
    'Every method the addon routes, by family: its route (`call` is `callJson`, `bytes` is',
    '`callBytesJson`, `with-bytes` is `callJsonWithBytes`, `stream` is `callStreamJson`) and its',
    'parameter record. Written by `./norva methods --markdown` from the method catalog the build',
    'writes beside the addon; a test fails when this file differs from it.',
    '',
    'A member marked `?` may be left out; `= X` gives its default. Records that accept the array',
    'form take their members as an array in the order listed.',
    '',
  ];
  for (const family of catalog.families) {
    out.push(`## ${family.name}`, '', '| route | method | what it does | parameters |', '|---|---|---|---|');
    for (const m of family.methods) {
      out.push(`| ${m.route} | \`${m.name}\` | ${SUMMARIES[m.name] ?? ''} | \`${synopsis(catalog, m.params).replace(/\|/g, '\\|')}\` |`);
    }
    out.push('');
    if (FAMILY_NOTES[family.name]) out.push(...FAMILY_NOTES[family.name], '');
  }
  out.push('## Records', '');
  for (const name of Object.keys(catalog.records)) {
    out.push('```', recordText(catalog, name), `example: ${JSON.stringify(catalog.records[name].example)}`, '```', '');
  }
  if (catalog.notBuilt.length > 0) {
    out.push('## Not built yet', '', 'These families answer every method as unknown until they are built: ' +
      `${catalog.notBuilt.map((n) => `\`${n}\``).join(', ')}.`, '');
  }
  return out.join('\n');
}

module.exports = { loadCatalog, methodsCommand, markdown, unknownMethodHint };
