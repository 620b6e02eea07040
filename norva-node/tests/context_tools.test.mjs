// The six context store tools on a real workspace and its context store: the schemas the model
// is offered, import_context_source inside chat.run turns against a fake provider on 127.0.0.1
// (the typed-chat rule, the checks of its input, the stripped role, refusals and host failures,
// the role form after a structured import and none after a blob), preview_context_import's
// trimming and cut, the role form and its claim (drawn in a turn, the user's submission sent with
// chat.send, the claim inside that turn, refused after a later typed message, a held role drawn
// again), and query_context, read_context_blob and list_context_sources at their limits, run
// directly through chat.runTool.
import test from 'node:test';
import assert from 'node:assert/strict';
import { streamingProvider } from './model_provider.mjs';
import { openChatSession, useFakeAnthropic, workspaceSql } from './notebook_fixture.mjs';

const AGENT = 'general-assistant';
const FILE_ID_REQUIRED = 'fileId is required \u2014 use the id of a file attached in this chat.';
const ROLE_NOTE = ' The role you passed was not set: only the user picks one.';
const NOT_THE_USERS = "No role was claimed. A role is claimed only from the user's own role-form message, " +
  "with its values unchanged. Don't pick one for them: point them to the form, or to the Context Data view.";
const GUIDANCE = "Only the user picks the role, in the form: don't choose one for them and don't call claim_context_role " +
  "with a role yourself. When they submit it, their message ends with the form's values; call claim_context_role with " +
  'its source, form and fields copied unchanged.';
const failed = (tool, text) => `rejected: workflow run failed: chat tool '${tool}' failed: ${text}`;

async function workspace(t) {
  const provider = await streamingProvider(t);
  const { kit, configDir, raw, call, sessionId } = await openChatSession(t, 'norva-context-tools-');
  const { sql } = workspaceSql(configDir);
  useFakeAnthropic(sql, provider.base);
  sql('catalog.norvadb', 'INSERT INTO agents (agent_id, agent_key, label, system_prompt, updated_at) ' +
    "VALUES ('ga', 'general-assistant', 'Assistant', 'You help.', 't');");
  // A file attached in the chat: a staged file of the conversation.
  const attach = async (fileName, content, mimeType = 'text/csv') => (await call('stagedFiles.create',
    { notebookId: sessionId, fileName, mimeType, contentBase64: Buffer.from(content).toString('base64') })).id;
  // The tool run directly: its output text, or the call's rejection.
  const run = async (toolName, input) => {
    try {
      return JSON.parse(await raw('chat.runTool', { sessionId, agentKey: AGENT, toolName, input }));
    } catch (e) {
      return `rejected: ${e.message}`;
    }
  };
  // One typed turn (chat.run, or chat.send) whose model calls the tools in order and then
  // answers: each tool's result as the next request carries it, its text blocks joined by "\n".
  const turn = async (calls, { content = 'Go ahead.', send = false } = {}) => {
    const first = provider.requests.length;
    for (const [name, input] of calls) provider.useTool(name, input);
    provider.reply(['Done.']);
    if (send) await call('chat.send', { sessionId, agentKey: AGENT, content });
    else await kit.callStreamJson('chat.run', JSON.stringify({ sessionId, agentKey: AGENT, content }), () => {});
    return provider.requests.slice(first + 1).map((request) => {
      const result = request.messages.at(-1).content.find((b) => b.type === 'tool_result').content;
      return typeof result === 'string' ? result : result.map((b) => b.text).join('\n');
    });
  };
  const widgets = async () => (await call('chat.history', { sessionId })).messages.at(-1).widgets ?? [];
  return { provider, kit, raw, call, sessionId, attach, run, turn, widgets };
}

// The text of a value as the tools render it: members sorted, two spaces a level.
const sorted = (v) => (Array.isArray(v) ? v.map(sorted) : v && typeof v === 'object'
  ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, sorted(v[k])])) : v);
const pretty = (v) => JSON.stringify(sorted(v), null, 2);

// A role-form submission as the application sends it.
const submission = (input) => `Claim role\n${JSON.stringify({ tool: 'claim_context_role', input })}`;
const dashless = (id) => id.replaceAll('-', '');

test('the model is offered the six tools with their schemas', async (t) => {
  const w = await workspace(t);
  await w.turn([]);
  const six = ['list_context_sources', 'query_context', 'read_context_blob', 'preview_context_import',
    'import_context_source', 'claim_context_role'];
  const offered = Object.fromEntries(w.provider.requests[0].tools
    .filter((tool) => six.includes(tool.name))
    .map((tool) => [tool.name, JSON.stringify(tool.input_schema)]));
  const file = '"fileId":{"description":"The id of a file attached in this chat, as the conversation announced it (fileId).","type":"string"}';
  const steps = '{"description":"Import steps that clean the sheet before it is read, applied in order. Preview them first: the preview shows what each step changed.",' +
    '"items":{"oneOf":[' +
    '{"description":"Fill each empty cell of the column with the value above it.","properties":{"column":{"type":"string"},"op":{"const":"fillDown"}},"required":["op","column"],"type":"object"},' +
    '{"description":"Drop the rows whose cell in the column is empty (empty: true), equals a text or starts with one; give exactly one of empty, equals and startsWith.",' +
    '"properties":{"column":{"type":"string"},"empty":{"type":"boolean"},"equals":{"type":"string"},"op":{"const":"dropRows"},"startsWith":{"type":"string"}},"required":["op","column"],"type":"object"},' +
    '{"description":"Split a cell holding several lines into one row per line.","properties":{"column":{"type":"string"},"op":{"const":"splitLines"}},"required":["op","column"],"type":"object"},' +
    '{"description":"Split the column at the first separator into the two columns named by into.","properties":{"column":{"type":"string"},' +
    '"into":{"items":{"type":"string"},"maxItems":2,"minItems":2,"type":"array"},"op":{"const":"splitColumn"},"separator":{"type":"string"}},"required":["op","column","separator","into"],"type":"object"},' +
    '{"description":"Read the column\'s dates in the given format (such as %m/%d/%Y) and write them as YYYY-MM-DD.","properties":{"column":{"type":"string"},"format":{"type":"string"},"op":{"const":"parseDates"}},"required":["op","column","format"],"type":"object"},' +
    '{"description":"Trim the blanks around the cells of the named columns, or of every column when none are named.","properties":{"columns":{"items":{"type":"string"},"type":"array"},"op":{"const":"trim"}},"required":["op"],"type":"object"}' +
    ']},"type":"array"}';
  assert.deepEqual(offered, {
    list_context_sources: '{"properties":{},"required":[],"type":"object"}',
    query_context: '{"properties":{"params":{"description":"Values bound in order to the statement\'s ?1, ?2, ... parameters.","items":{},"type":"array"},' +
      '"sql":{"description":"One SELECT or WITH statement whose outer query ends with LIMIT 1 to 200.","type":"string"}},"required":["sql"],"type":"object"}',
    read_context_blob: '{"properties":{"name":{"description":"The source\'s exact name, as list_context_sources shows it.","type":"string"}},"required":["name"],"type":"object"}',
    preview_context_import: `{"properties":{${file},"headerRow":{"description":"The row that holds the column names, counted from 1; without it the header row is suggested.","minimum":1,"type":"integer"},` +
      `"sheetName":{"description":"Preview only this worksheet.","type":"string"},"steps":${steps}},"required":["fileId"],"type":"object"}`,
    import_context_source: '{"properties":{"columnMap":{"additionalProperties":{"type":"string"},"description":"New names for columns, from a column\'s name in the sheet to its new name.","type":"object"},' +
      `"description":{"type":"string"},${file},"headerRow":{"minimum":1,"type":"integer"},"keyColumns":{"items":{"type":"string"},"type":"array"},` +
      '"kind":{"enum":["structured","blob"],"type":"string"},"name":{"description":"The name of the new context source; recipes and queries know it by this name.","type":"string"},' +
      '"sheetName":{"type":"string"},"steps":{"description":"Import steps applied to the sheet before it is read, as preview_context_import takes them.","items":{"additionalProperties":true,"type":"object"},"type":"array"}},' +
      '"required":["fileId","kind","name"],"type":"object"}',
    claim_context_role: '{"properties":{"fields":{"properties":{"customRole":{"type":"string"},"role":{"type":"string"}},"required":["role"],"type":"object"},' +
      '"form":{"description":"The form token of the user\'s form message; leave it out to draw the form.","type":"string"},' +
      '"source":{"description":"The id of a table source, from list_context_sources or the user\'s form message.","type":"string"}},"required":["source"],"type":"object"}',
  });
});

test('import_context_source imports an attached file in a typed turn, never with the model\'s role', async (t) => {
  const w = await workspace(t);
  const csv = await w.attach('rates.csv', 'Term,Rate\n36,5.1\n60,5.9\n');
  const letter = await w.attach('letter.txt', 'Dear member', 'text/plain');
  // Outside a typed turn nothing is asked of the host.
  assert.equal(await w.run('import_context_source', { fileId: csv, kind: 'structured', name: 'Rates', keyColumns: ['Term'] }),
    'Importing is only available in a typed chat.');
  assert.deepEqual(await w.call('context.listSources', {}), []);

  const [noFile, numeric, blank, capital, imported, again, missing] = await w.turn([
    ['import_context_source', { kind: 'tables', name: 'Rates' }],
    ['import_context_source', { fileId: 42, kind: 'structured', name: 'Rates' }],
    ['import_context_source', { fileId: '  ', kind: 'structured', name: 'Rates' }],
    ['import_context_source', { fileId: csv, kind: 'Structured', name: 'Rates' }],
    ['import_context_source', { fileId: ` ${csv} `, kind: ' structured ', name: 'Rates', keyColumns: ['Term'], role: 'loan-new-report' }],
    ['import_context_source', { fileId: csv, kind: 'structured', name: 'Rates', keyColumns: ['Term'], role: 'loan-new-report' }],
    ['import_context_source', { fileId: 'nope', kind: 'blob', name: 'Letter' }],
  ]);
  assert.deepEqual([noFile, numeric, blank], [FILE_ID_REQUIRED, FILE_ID_REQUIRED, FILE_ID_REQUIRED]);
  assert.equal(capital, 'kind must be "structured" or "blob".');
  assert.equal(again, 'Nothing was imported: A source named "Rates" already exists');
  assert.equal(missing, 'The import failed: no file with id nope is attached in this chat');

  // The import went ahead without the role, said so, and drew the role form.
  const [rates] = await w.call('context.listSources', {});
  assert.deepEqual([rates.name, rates.role, rates.rowCount], ['Rates', null, 2]);
  assert.equal(imported, 'Imported Rates. A form to choose its recipe role is drawn.\n' +
    `Imported the file as a table source.${ROLE_NOTE} The user picks its recipe role in the form drawn with this answer. ` +
    `${GUIDANCE}\n\nThe new source:\n${pretty({ rowsImported: 2, source: rates })}`);
  const [form] = await w.widgets();
  assert.equal(form.primitive, 'form');
  assert.deepEqual(form.data.schema.fixedInput.source, dashless(rates.id));
  assert.equal(form.data.submit.lead, 'Have recipes read Rates by this role.');

  // A blob draws no form; a null role is stripped without the note.
  const [blob] = await w.turn([['import_context_source', { fileId: letter, kind: 'blob', name: 'Letter', role: null }]]);
  assert.deepEqual(await w.widgets(), []);
  const stored = (await w.call('context.listSources', {})).find((s) => s.name === 'Letter');
  assert.equal(blob, "Imported into the context store. A table source's recipe role is given by the user, in a role form " +
    `or the Context Data view.\n\nThe new source:\n${pretty({ rowsImported: 0, source: stored })}`);
  assert.equal(stored.type, 'blob');
});

test('preview_context_import keeps five sample rows and 120 characters a cell, and cuts a long answer on a character', async (t) => {
  const w = await workspace(t);
  assert.equal(await w.run('preview_context_import', { sheetName: 'Rates' }), FILE_ID_REQUIRED);
  assert.equal(await w.run('preview_context_import', { fileId: 'nope' }),
    'Could not preview that file: no file with id nope is attached in this chat');

  const long = 'a'.repeat(121);
  const rows = [['a'.repeat(120), 'é'.repeat(100)], [long, 'x'], ...Array.from({ length: 6 }, (_, i) => [`r${i}`, 'y'])];
  const csv = await w.attach('rates.csv', `Title line\n\nTerm,Note\n${rows.map((r) => r.join(',')).join('\n')}\n`);
  const preview = await w.run('preview_context_import', { fileId: csv });
  const answer = JSON.parse(preview);
  const [sheet] = answer.sheets;
  assert.deepEqual([sheet.totalRows, sheet.sampleRows.length, sheet.headerRow], [8, 5, 3]);
  assert.deepEqual(sheet.sampleRows.slice(0, 2), [
    { Term: 'a'.repeat(120), Note: 'é'.repeat(100) },
    { Term: `${'a'.repeat(120)}\u2026`, Note: 'x' },
  ]);
  assert.equal(preview, pretty(answer));

  // A header row is passed on only as a whole number from 1; a sheet name only when not empty.
  const header = async (headerRow) => JSON.parse(await w.run('preview_context_import', { fileId: csv, headerRow })).sheets[0].headerRow;
  for (const ignored of [0, -1, 1.5, '1', null]) assert.equal(await header(ignored), 3, JSON.stringify(ignored));
  assert.equal(await header(1), 1);
  assert.equal(JSON.parse(await w.run('preview_context_import', { fileId: csv, sheetName: '' })).sheets.length, 1);
  assert.equal(await w.run('preview_context_import', { fileId: csv, sheetName: ' Sheet1' }),
    'Could not preview that file: the file has no sheet named " Sheet1"; its sheets are Sheet1');
  assert.equal(await w.run('preview_context_import', { fileId: csv, steps: [{ op: 'fillDown', column: 'x' }] }),
    'Could not preview that file: Step 1 (fillDown): there is no column "x"; the columns are Term, Note');

  // About 300,000 bytes of column names of three-byte characters, whose byte 200,000 lies inside
  // a character: the answer ends at that character's start and says it was cut.
  const names = Array.from({ length: 729 }, (_, i) => `${'€'.repeat(40)}${i}`);
  const content = `${names.join(',')}\n${names.map(() => 'v').join(',')}\n`;
  const wide = await w.attach('wide.csv', content);
  const whole = Buffer.from(pretty(JSON.parse(await w.kit.callJsonWithBytes('context.previewFile',
    JSON.stringify({ fileName: 'wide.csv' }), Buffer.from(content)))));
  assert.equal(whole.length, 300_270);
  assert.equal(whole[200_000] & 0xc0, 0x80);
  assert.equal(whole[199_999] & 0xc0, 0x80);
  assert.equal(await w.run('preview_context_import', { fileId: wide }),
    `${whole.subarray(0, 199_998).toString()}\n\n[truncated \u2014 preview one sheet at a time with sheetName]`);
});

test('the role form: drawn in a turn, claimed only from the user\'s own submission, drawn again for a held role', async (t) => {
  const w = await workspace(t);
  const source = async (name) => (await w.call('context.createSource',
    { input: { name, type: 'csv', fileName: `${name}.csv`, keyColumns: ['a'], columnNames: ['a'] } })).id;
  const rates = await source('Rates');
  const prime = await source('Prime');
  const letter = (await w.call('context.importBlob',
    { name: 'Letter', fileName: 'letter.txt', contentBase64: Buffer.from('Dear member').toString('base64') })).id;
  assert.equal(await w.run('claim_context_role', { source: rates }), 'Claiming a role is only available in a typed chat.');

  // Drawing: the id trimmed and without its dashes; a reference file or an unknown id draws none.
  const noForm = 'No form was drawn: no table source has that id. Use an id from list_context_sources; a reference file takes no role.';
  const [drawn, blob, unknown, blank] = await w.turn([
    ['claim_context_role', { source: ` ${rates} ` }],
    ['claim_context_role', { source: letter }],
    ['claim_context_role', { source: 'ab-cd-ef' }],
    ['claim_context_role', { source: '  ', form: null, fields: null }],
  ]);
  assert.deepEqual([blob, unknown, blank], [noForm, noForm, 'source is required.']);
  assert.equal(drawn.split('\n')[0], 'A form to choose the recipe role for Rates is drawn.');
  assert.ok(!drawn.includes('It holds'), drawn);
  const [form] = await w.widgets();
  const { schema, submit, problems } = form.data;
  const token = schema.fixedInput.form;
  assert.match(token, /^f[0-9a-f]+$/);
  assert.deepEqual(schema.fixedInput, { form: token, source: dashless(rates) });
  assert.equal(schema.binding.tool, 'claim_context_role');
  const builtIn = ['loan-new-report', 'loan-renewal-report', 'core-customer-file', 'core-deposit-file'];
  assert.deepEqual(schema.fields[0].choices,
    [...builtIn.map((value) => ({ label: value, value })), { label: 'Another role\u2026', value: '_other' }]);
  assert.deepEqual(submit, { inputKey: 'fields', keys: { customRole: 'customRole', role: 'role' }, label: 'Claim role',
    lead: 'Have recipes read Rates by this role.' });
  assert.deepEqual(problems, {});

  // Before the user submits: no token, no role, or the model's own choice claim nothing.
  const input = { source: dashless(rates), form: token, fields: { role: 'loan-new-report' } };
  const [withoutForm, withoutRole, own] = await w.turn([
    ['claim_context_role', { source: rates, fields: { role: 'loan-new-report' } }],
    ['claim_context_role', { source: rates, form: token }],
    ['claim_context_role', input],
  ], { content: 'Use loan-new-report.' });
  assert.equal(withoutForm, "form and fields are required, copied from the user's form message.");
  assert.equal(withoutRole, 'No role was claimed: the fields give no role. A role is letters and digits joined by -, ' +
    "at most 64 characters; copy fields unchanged from the user's form message.");
  assert.equal(own, NOT_THE_USERS);
  assert.equal((await w.call('context.getSource', { id: rates })).role, null);

  // The user's submission: a copy with another role is refused, the same role spelt otherwise
  // is claimed.
  const [other, claimed] = await w.turn([
    ['claim_context_role', { ...input, fields: { role: 'core-customer-file' } }],
    ['claim_context_role', { source: rates, form: ` ${token} `, fields: { role: 'Loan New Report', customRole: 'x' } }],
  ], { content: submission(input), send: true });
  assert.equal(other, NOT_THE_USERS);
  assert.equal(claimed, 'Claimed. Recipes that ask for loan-new-report now read Rates. Tell the user so.');
  assert.equal((await w.call('context.getSource', { id: rates })).role, 'loan-new-report');

  // Once the user has typed another message, the same claim is refused.
  const [late] = await w.turn([['claim_context_role', { ...input, fields: { role: 'core-deposit-file' } }]],
    { content: 'Thanks!', send: true });
  assert.equal(late, NOT_THE_USERS);

  // The forms now show who holds loan-new-report; claiming it for Prime draws Prime's form again.
  const [primeDrawn, ratesDrawn] = await w.turn([['claim_context_role', { source: prime }], ['claim_context_role', { source: rates }]]);
  assert.ok(!primeDrawn.includes('It holds'), primeDrawn);
  assert.equal(ratesDrawn, 'A form to choose the recipe role for Rates is drawn.\nThe role form for Rates is drawn for the user. ' +
    `It holds loan-new-report now; claiming another moves it. ${GUIDANCE} Until then nothing changes.`);
  const [primeForm, ratesForm] = await w.widgets();
  assert.equal(primeForm.data.schema.fields[0].choices[0].label, 'loan-new-report (held by Rates)');
  assert.equal(ratesForm.data.schema.fields[0].choices[0].label, "loan-new-report (this source's now)");
  assert.notEqual(primeForm.data.schema.fixedInput.form, ratesForm.data.schema.fixedInput.form);

  const primeInput = { source: dashless(prime), form: primeForm.data.schema.fixedInput.form, fields: { role: 'loan-new-report' } };
  const [held] = await w.turn([['claim_context_role', primeInput]], { content: submission(primeInput), send: true });
  const note = 'loan-new-report is the role of Rates already; choose another, or free it in the Context Data view first.';
  assert.equal(held, `loan-new-report is already held by Rates; the form is drawn again.\nNothing was claimed: ${note} ` +
    'The form is drawn again for the user to choose.');
  const [redrawn] = await w.widgets();
  assert.equal(redrawn.data.submit.lead, 'Have recipes read this source by this role.');
  assert.deepEqual(redrawn.data.problems, { role: note });
  assert.equal(redrawn.data.schema.fields[0].choices[0].label, 'loan-new-report (held by Rates)');
  assert.equal((await w.call('context.getSource', { id: prime })).role, null);

  // Another role, named by the user, is claimed and offered from then on.
  const customInput = { source: dashless(prime), form: redrawn.data.schema.fixedInput.form,
    fields: { role: '_other', customRole: 'Refi / Rates 2024' } };
  const [custom] = await w.turn([['claim_context_role', customInput]], { content: submission(customInput), send: true });
  assert.equal(custom, 'Claimed. Recipes that ask for refi-rates-2024 now read Prime. Tell the user so.');
  await w.turn([['claim_context_role', { source: rates }]]);
  assert.deepEqual((await w.widgets())[0].data.schema.fields[0].choices.map((c) => c.label), [
    "loan-new-report (this source's now)", ...builtIn.slice(1), 'refi-rates-2024 (held by Prime)', 'Another role\u2026']);
});

test('query_context answers at most 200 rows and 200,000 bytes, after the guard and on the store\'s read-only connection', async (t) => {
  const w = await workspace(t);
  const rows = Array.from({ length: 250 }, (_, i) => ({ 'Loan Number': `L-${String(i).padStart(3, '0')}`, Rate: `${i}` }));
  await w.call('context.createSourceWithRows', { input: { name: 'Loan tape', type: 'csv', fileName: 'tape.csv',
    keyColumns: ['Loan Number'], columnNames: ['Loan Number', 'Rate'] }, rows });
  const query = (input) => w.run('query_context', input);

  const first200 = JSON.parse(await query({ sql: 'SELECT "Loan Number" AS n FROM v_loan_tape ORDER BY n LIMIT 200' }));
  assert.deepEqual([first200.length, first200[0], first200[199]], [200, { n: 'L-000' }, { n: 'L-199' }]);
  // "LIMIT 1, 201" is an offset of 1 and 201 rows: the guard reads the 1, the store refuses the rows.
  assert.equal(await query({ sql: 'SELECT "Loan Number" FROM v_loan_tape LIMIT 1, 201' }),
    failed('query_context', 'query returned more than 200 rows; narrow it with a WHERE clause or aggregate'));
  assert.equal(await query({ sql: 'SELECT * FROM v_loan_tape WHERE Rate = ?1 AND ?2 = 3 AND ?3 IS NULL LIMIT 5', params: ['7', 3, null] }),
    '[{"Loan Number":"L-007","Rate":"7","key_value":"L-007"}]');
  for (const params of [{ 0: 'x' }, 'x']) {
    assert.equal(await query({ sql: 'SELECT 1 AS p LIMIT 1', params }), '[{"p":1}]', JSON.stringify(params));
  }
  assert.equal(await query({ sql: 'SELECT * FROM v_loan_tape WHERE 0 LIMIT 5' }), '[]');

  // 10 bytes around the text: 199,990 characters make exactly 200,000 bytes.
  const wide = (n) => query({ sql: `SELECT printf('%.*c', ${n}, 'x') AS t LIMIT 1` });
  assert.equal(await wide(199_990), `[{"t":"${'x'.repeat(199_990)}"}]`);
  assert.equal(await wide(199_991), "The query's rows come to 200001 bytes of JSON, more than the 200000 that can be shown. " +
    "Select fewer or narrower columns (a blob's content is the usual cause), aggregate, or narrow the rows with WHERE.");

  const cases = [
    // [input, the failure's text]
    [{}, 'sql is required'],
    [{ sql: 42 }, 'sql is required'],
    [{ sql: 'DELETE FROM context_sources' }, 'Only SELECT and WITH queries are allowed'],
    [{ sql: 'SELECT 1 LIMIT 1; SELECT 2 LIMIT 1' }, 'Only one SQL statement is allowed'],
    [{ sql: "SELECT load_extension('x') LIMIT 1" }, 'SQL contains a forbidden keyword: load_extension'],
    [{ sql: 'SELECT * FROM v_loan_tape' }, 'Add a literal LIMIT of at most 200 to the outer query (outside any parentheses), for example LIMIT 200'],
    [{ sql: 'SELECT * FROM v_loan_tape LIMIT 0' }, 'LIMIT must be between 1 and 200'],
    [{ sql: 'SELECT * FROM v_loan_tape LIMIT 201' }, 'LIMIT must be between 1 and 200'],
    [{ sql: 'SELECT * FROM v_loan_tape LIMIT ?1', params: [5] }, 'LIMIT must be a literal integer no greater than 200'],
    // Past the guard, the read-only connection refuses what its authorizer does not allow.
    [{ sql: 'SELECT * FROM context_source_versions LIMIT 5' }, 'storage error: access to context_source_versions.id is prohibited'],
  ];
  for (const [input, text] of cases) assert.equal(await query(input), failed('query_context', text), JSON.stringify(input));
});

test('read_context_blob shows a reference file\'s text up to 200,000 bytes, cut on a character', async (t) => {
  const w = await workspace(t);
  const blob = (name, content, contentType) => w.call('context.importBlob',
    { name, fileName: `${name}.txt`, contentBase64: Buffer.from(content).toString('base64'), contentType });
  const exact = 'a'.repeat(200_000);
  await blob('Exact', exact, 'text/plain');
  await blob('Over', `${exact}b`, 'text/plain');
  await blob('Straddle', `${'a'.repeat(199_999)}\u20acb`, 'text/plain');
  await blob('Empty', '', 'text/plain');
  await blob('Letter', 'Dear member', null);
  await blob('Scan', Buffer.from([0x25, 0x50, 0x44, 0x46, 0xff, 0xfe]), 'application/pdf');
  const read = (name) => w.run('read_context_blob', { name });
  const cases = [
    // [name, output]
    [' Exact ', `"Exact" (text/plain):\n\n${exact}`],
    ['Over', `"Over" (text/plain):\n\n${exact}\n\n[truncated \u2014 showing the first 200000 of 200001 bytes]`],
    ['Straddle', `"Straddle" (text/plain):\n\n${'a'.repeat(199_999)}\n\n[truncated \u2014 showing the first 199999 of 200003 bytes]`],
    ['Empty', '"Empty" (text/plain):\n\n'],
    ['Letter', '"Letter" (unknown):\n\nDear member'],
    ['Scan', '"Scan" is binary (application/pdf, 6 bytes) and can\'t be inlined as text.'],
    ['letter', 'No reference file is named "letter". Call list_context_sources for the sources of type blob and use a name exactly as it stands there.'],
    ['  ', 'A source name is required \u2014 call list_context_sources to find it.'],
    [7, 'A source name is required \u2014 call list_context_sources to find it.'],
  ];
  for (const [name, output] of cases) assert.equal(await read(name), output, JSON.stringify(name));
});

test('list_context_sources lists at most 500 sources and views within 200,000 bytes', async (t) => {
  const w = await workspace(t);
  assert.equal(await w.run('list_context_sources', {}), 'The context store holds no sources yet. The user imports a CSV ' +
    'or XLSX file, or a reference file, by attaching it to this chat or in the Context Data view.');
  const listing = async (ws = w) => JSON.parse(await ws.run('list_context_sources', {}));
  const blob = (name) => w.call('context.importBlob', { name, fileName: 'f.txt', contentBase64: 'eA==', contentType: 'text/plain' });
  for (let i = 0; i < 500; i += 1) await blob(`s${String(i).padStart(3, '0')}`);
  const full = await listing();
  assert.deepEqual(Object.keys(full), ['now', 'sources', 'views']);
  assert.match(full.now, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);
  assert.deepEqual([full.sources.length, full.views.length], [500, 0]);
  const first = await w.call('context.getSourceByName', { name: 's000' });
  assert.deepEqual(full.sources[0], {
    column_names: '[]', content_bytes: 1, content_type: 'text/plain', description: '', file_name: 'f.txt', id: first.id,
    imported_at: first.importedAt, key_columns: '[]', name: 's000', role: null, row_count: 0, type: 'blob', updated_at: first.updatedAt,
  });

  await blob('s500');
  const over = await listing();
  assert.deepEqual(Object.keys(over), ['note', 'now', 'sources', 'views']);
  assert.equal(over.note, 'only the first 500 sources/views by name are listed');
  assert.deepEqual([over.sources.length, over.sources.at(-1).name], [500, 's499']);

  // Long column lists: the views' go first, with a note after the first one; past that, a
  // notice of the listing's size.
  const columns = (prefix, count) => Array.from({ length: count }, (_, i) => `${prefix} column number ${String(i).padStart(4, '0')} of a wide extract`);
  const wide = async (ws, name, count, description = '') => (await ws.call('context.createSource', { input: {
    name, description, type: 'csv', fileName: 'f.csv', keyColumns: ['a'], columnNames: columns(name, count) } })).id;
  const viewNote = "view column lists omitted for size \u2014 each source's column_names carries them";
  await wide(w, 'Wide one', 400);
  await wide(w, 'Wide two', 400);
  const both = await listing();
  assert.equal(both.note, `only the first 500 sources/views by name are listed; ${viewNote}`);
  assert.deepEqual([both.sources.length, both.sources[0].name, both.sources[1].name], [500, 'Wide one', 'Wide two']);

  const v = await workspace(t);
  const one = await wide(v, 'Wide one', 1200);
  const two = await wide(v, 'Wide two', 1200);
  const short = await listing(v);
  assert.equal(short.note, viewNote);
  assert.deepEqual(short.views, [
    { columnCount: 1200, sourceId: one, view: 'v_wide_one' },
    { columnCount: 1200, sourceId: two, view: 'v_wide_two' },
  ]);
  await wide(v, 'Notes', 1, 'n'.repeat(200_000));
  const notice = await v.run('list_context_sources', {});
  assert.match(notice, /^The listing comes to (\d+) bytes even without the views' column lists, more than the 200000 that can be shown, for 3 sources\. Query context_sources with query_context for the names and columns you need\.$/);
  assert.ok(Number(notice.match(/\d+/)[0]) > 200_000, notice);
});
