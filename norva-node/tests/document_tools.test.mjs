// The document and notebook tools on a real workspace, run directly through chat.runTool (and
// ./norva where standard error is read): choosing a source notebook, read_document,
// list_documents, search_documents over a Policy Details notebook, list_document_types over the
// catalog's taxonomy, and query_source_notebook with the read-only SQL guard; then a chat.run turn
// against a fake provider on 127.0.0.1 whose model calls them in turn. Documents are stored as
// document processing stores them (a "staged-pdf" artifact with its references, the document's
// text beside it), page texts come from a staged PDF's file profile, and the turn's document is
// made by automatic processing.
import test from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { childEnv, script } from './cli.mjs';
import { linesPdf } from './pdf.mjs';
import { streamingProvider } from './model_provider.mjs';
import { openChatSession, useFakeAnthropic, workspaceSql } from './notebook_fixture.mjs';

const AGENT = 'general-assistant';
const NO_SELECTION = 'No notebook selected yet \u2014 select one with select_source_notebook first.';

async function workspace(t, provider) {
  const { kit, dir, configDir, raw, call, sessionId } = await openChatSession(t, 'norva-document-tools-');
  const { sql } = workspaceSql(configDir);
  if (provider) useFakeAnthropic(sql, provider.base);
  // The tool's output text, or the call's rejection message.
  const run = async (toolName, input, agentKey = AGENT) => {
    try {
      return JSON.parse(await raw('chat.runTool', { sessionId, agentKey, toolName, input }));
    } catch (e) {
      return `rejected: ${e.message}`;
    }
  };
  const notebook = async (name, productId) => (await call('notebooks.create', { name, productId })).id;
  // A document as processing stores it: "{id}:pdf" with its refs and bytes, "{id}" with its text.
  const ref = (refKey, refValue) => ({ refKey, refValue: String(refValue), refType: 'string' });
  const document = async (notebookId, id, { name, type, mime = 'application/pdf', bytes = Buffer.from('%PDF-1.7'),
    text, fileId, startPage, endPage, createdAt = '2026-01-01T00:00:00.000Z' } = {}) => {
    const refs = [];
    if (name !== undefined) refs.push(ref('name', name));
    if (type !== undefined) refs.push(ref('documentType', type));
    if (startPage !== undefined) refs.push(ref('startPage', startPage));
    if (endPage !== undefined) refs.push(ref('endPage', endPage));
    await call('artifacts.save', { notebookId, input: { id: `${id}:pdf`, provenance: 'derived', type: 'staged-pdf',
      mimeType: mime, parentId: fileId, createdAt, content: [0], refs } });
    await kit.callJsonWithBytes('artifacts.updateContent', JSON.stringify({ notebookId, artifactId: `${id}:pdf` }), bytes);
    if (text !== undefined) {
      await call('artifacts.save', { notebookId, input: { id, provenance: 'derived', type: 'document',
        mimeType: 'text/markdown', createdAt, content: [0] } });
      await kit.callJsonWithBytes('artifacts.updateContent', JSON.stringify({ notebookId, artifactId: id }), Buffer.from(text));
    }
  };
  const select = (notebookId) => run('select_source_notebook', { notebookId });
  // The tool run with its input given as JSON text, through ./norva on the same workspace: its
  // output text (or the failure's text) and the lines it wrote to standard error.
  const cli = (toolName, inputText, agentKey = AGENT) => {
    const params = `{"sessionId":${JSON.stringify(sessionId)},"agentKey":${JSON.stringify(agentKey)},` +
      `"toolName":${JSON.stringify(toolName)},"input":${inputText}}`;
    const child = spawnSync(script, ['--workspace', dir, 'call', 'chat.runTool', params],
      { encoding: 'utf8', env: childEnv(dir) });
    return { output: child.status === 0 ? JSON.parse(child.stdout) : child.stderr.trim(), stderr: child.stderr };
  };
  const product = (key) => sql('catalog.norvadb', 'INSERT INTO products (product_id, product_key, label, updated_at) ' +
    `VALUES ('product-${key}', '${key}', 'Policy Details', '2026-01-01T00:00:00.000Z');`);
  return { kit, dir, raw, call, sql, sessionId, run, notebook, document, select, cli, product };
}

test('list_source_notebooks and select_source_notebook choose among the selectable notebooks', async (t) => {
  const w = await workspace(t);
  assert.equal(await w.run('list_source_notebooks', {}), '[]');
  const loan = await w.notebook('Loan');
  const loan23 = await w.notebook('Loan 2023');
  const loan24 = await w.notebook('Loan 2024');
  const trashed = await w.notebook('Old loan');
  await w.call('notebooks.trashNotebook', { notebookId: trashed });
  const feature = await w.notebook('Loan briefing');
  await w.call('notebook.setMetadata', { notebookId: feature, key: 'norva.visibility', value: 'feature' });
  const listed = JSON.parse(await w.run('list_source_notebooks', {}));
  assert.deepEqual(listed.map((n) => n.name).sort(), ['Loan', 'Loan 2023', 'Loan 2024']);
  assert.deepEqual(Object.keys(listed[0]), ['documentCount', 'fileCount', 'id', 'name']);

  await w.document(loan23, 'd1', { type: 'Paystub' });
  for (const id of ['d2', 'd3', 'd4']) await w.document(loan23, id, {});
  const noMatch = "rejected: workflow run failed: chat tool 'select_source_notebook' failed: " +
    'No matching notebook. Provide a valid notebookId or notebookName.';
  const cases = [
    // [input, output]
    [{ notebookName: 'loan' }, `Selected source notebook "Loan" (${loan}).\nNo classified documents.`],
    [{ notebookName: '2023' }, `Selected source notebook "Loan 2023" (${loan23}).\n4 documents: Paystub (1), Unclassified (3)`],
    [{ notebookId: 'stale', notebookName: 'LOAN 2024' }, `Selected source notebook "Loan 2024" (${loan24}).\nNo classified documents.`],
    [{ notebookName: 'Loan 20' }, "rejected: workflow run failed: chat tool 'select_source_notebook' failed: " +
      'Multiple notebooks match "Loan 20"; specify notebookId.'],
    [{ notebookName: '' }, "rejected: workflow run failed: chat tool 'select_source_notebook' failed: " +
      'Multiple notebooks match ""; specify notebookId.'],
    [{ notebookId: 42 }, noMatch],
    [{ notebookName: 'Old loan' }, noMatch],
    [{ notebookId: feature }, noMatch],
    [{}, noMatch],
  ];
  for (const [input, output] of cases) assert.equal(await w.run('select_source_notebook', input), output, JSON.stringify(input));
});

test('read_document sends small PDFs and images inline and reads every other document as text', async (t) => {
  const w = await workspace(t);
  assert.equal(await w.run('read_document', { documentId: 'd1' }), NO_SELECTION);
  const loan = await w.notebook('Loan 1042');
  await w.select(loan);
  const many = (c, n) => c.repeat(n);
  const mb = (n) => Buffer.alloc(n, 0x25);
  await w.document(loan, 'exact', { name: 'Appraisal.pdf', bytes: mb(20_000_000) });
  await w.document(loan, 'over', { name: 'Scan.pdf', bytes: mb(20_000_001) });
  await w.document(loan, 'over-text', { name: 'Title.pdf', bytes: mb(20_000_001), text: 'Title commitment' });
  await w.document(loan, 'png', { name: '', mime: 'image/png' });
  await w.document(loan, 'upper', { name: 'Deed.pdf', mime: 'Application/PDF', text: 'The deed text' });
  await w.document(loan, 'tiff', { name: 'ID.tiff', mime: 'image/tiff', text: 'Driver license' });
  await w.document(loan, 'long', { mime: 'text/plain', text: many('é', 60_000) });
  await w.document(loan, 'longer', { mime: 'text/plain', text: many('€', 60_001) });
  await w.document(loan, 'empty', { mime: 'text/plain' });
  const cases = [
    // [documentId, output]
    ['  ', 'A documentId is required \u2014 call list_documents to find it.'],
    [42, 'A documentId is required \u2014 call list_documents to find it.'],
    [' exact ', 'Sent the PDF of "Appraisal.pdf" inline for direct reading.'],
    ['png', 'Sent the image of "" inline for direct reading.'],
    ['over', '"Scan.pdf" is too large to read inline (20 MB) and has no OCR text. Process the notebook to OCR it, or split the document.'],
    ['over-text', 'Title commitment'],
    ['upper', 'The deed text'],
    ['tiff', 'Driver license'],
    ['long', many('é', 60_000)],
    ['longer', `${many('€', 60_000)}\n\n[truncated \u2014 document is 60001 characters; first 60000 shown]`],
    ['empty', 'This document has no text to read yet. Process the notebook so its pages are read, or pick another document from list_documents.'],
    ['nobody', 'This document has no text to read yet. Process the notebook so its pages are read, or pick another document from list_documents.'],
  ];
  for (const [documentId, output] of cases) {
    assert.equal(await w.run('read_document', { documentId }), output, JSON.stringify(documentId));
  }
});

test('list_documents lists every document with nulls for what it lacks', async (t) => {
  const w = await workspace(t);
  assert.equal(await w.run('list_documents', {}), NO_SELECTION);
  const loan = await w.notebook('The "Smith" loan');
  await w.select(loan);
  assert.equal(await w.run('list_documents', null), '"The "Smith" loan" has no classified documents yet.');
  await w.document(loan, 'd1', { name: 'Pay "stub"\\1.pdf', type: 'Paystub', createdAt: '2026-01-01T00:00:01.000Z' });
  await w.document(loan, 'd2', { createdAt: '2026-01-01T00:00:02.000Z' });
  const listing = '[{"documentType":"Paystub","fileName":"Pay \\"stub\\"\\\\1.pdf","id":"d1"},' +
    '{"documentType":null,"fileName":null,"id":"d2"}]';
  for (const input of [{}, null, 'anything']) assert.equal(await w.run('list_documents', input), listing);
});

test('search_documents ranks the pages of a Policy Details notebook and places passages', async (t) => {
  const w = await workspace(t);
  const tools = async () => JSON.parse(await w.raw('chat.toolsForAgent', { agentKey: AGENT }));
  assert.ok(!(await tools()).includes('search_documents'), 'offered only with the policy-details product');
  w.product('policy-details');
  assert.ok((await tools()).includes('search_documents'));
  const policies = await w.notebook('Policies', 'product-policy-details');
  const loan = await w.notebook('Loan');
  const empty = await w.notebook('Empty policies', 'product-policy-details');
  const search = (input) => w.run('search_documents', input);
  const reply = async (input) => JSON.parse(await search(input));

  assert.equal(await search({ query: 'skip' }), NO_SELECTION);
  await w.select(loan);
  assert.equal(await search({ query: 'skip' }), 'search_documents only searches Policy Details notebooks, and "Loan" ' +
    'is not one. Use list_documents and read_document here.');
  await w.select(empty);
  assert.equal(await search({ query: 'skip' }), '"Empty policies" has no documents yet.');
  await w.select(policies);
  for (const query of [undefined, 7, ' \n ']) {
    assert.equal(await search({ query }), 'A query is required: the words or phrase to look for.');
  }

  // A staged manual of six pages, profiled; the document cut from its pages 3 to 5 (from 0).
  const manual = linesPdf(['Introduction to the manual.', 'Membership rules.', 'Dividends are paid quarterly.',
    'Skip a payment: members may skip a payment once a year.', 'Loan deferral requires officer approval.',
    'Appendix: the forms for members who ask for changes.']);
  const file = (await w.call('stagedFiles.create', { notebookId: policies, fileName: 'Manual.pdf',
    mimeType: 'application/pdf', contentBase64: manual.toString('base64') })).id;
  await w.raw('processing.preparePendingFiles', { notebookId: policies });
  let at = 0;
  const doc = (id, options) => w.document(policies, id, { createdAt: `2026-01-01T00:00:${String(at++).padStart(2, '0')}.000Z`, ...options });
  await doc('manual', { name: 'Manual.pdf', fileId: file, startPage: 3, endPage: 5 });
  await doc('words', { name: 'Words.txt', text: 'policy class box church wish buzz loan tie bus café 4½' });
  await doc('faq', { text: 'What is the rule? It is what the board says.' });
  await doc('payments', { text: 'skip payment, skip payment, skip payment and payment' });
  await doc('scan', { name: 'Scan.pdf' });
  const long = `${'lorem ipsum '.repeat(40)}\n\n  zebra crossing ${'dolor sit '.repeat(60)}`;
  await doc('long', { text: long });
  for (let i = 1; i <= 22; i += 1) await doc(`l${String(i).padStart(2, '0')}`, { text: 'ledger entry' });

  const deferral = await reply({ query: 'deferral' });
  assert.deepEqual(deferral, {
    pagesWithoutText: 1, query: 'deferral',
    results: [{ documentId: 'manual', fileName: 'Manual.pdf', filePage: 5, matched: ['deferral'], page: 2,
      passage: 'Loan deferral requires officer approval.' }],
    searchedDocuments: 28, searchedPages: 29,
  });
  const pages = await reply({ query: 'introduction membership dividends skip deferral appendix', documentId: 'manual' });
  assert.deepEqual(pages.results.map((r) => [r.page, r.filePage]).sort(), [[1, 4], [2, 5], [3, 6]]);
  assert.deepEqual(Object.keys(deferral.results[0]), ['documentId', 'fileName', 'filePage', 'matched', 'page', 'passage']);
  assert.equal(await search({ query: '  deferral ', documentId: ' words ' }),
    '{"pagesWithoutText":0,"query":"deferral","results":[],"searchedDocuments":1,"searchedPages":1}'.replace('"pagesWithoutText":0,', '"note":"Nothing matched. Try other words the document might use.",'));
  assert.equal(await search({ query: 'x', documentId: 'nobody' }), 'No document nobody in "Policies".');
  assert.equal(await search({ query: '?!\u2026' }), '{"note":"Nothing matched, but 1 page(s) have no searchable text ' +
    '(likely scanned). Read those documents with read_document before saying the answer is not there.",' +
    '"pagesWithoutText":1,"query":"?!\u2026","results":[],"searchedDocuments":28,"searchedPages":29}');

  // The normaliser, seen in what a query matches on the page of words.
  const normalised = [
    ['policies', 'policy'], ['classes', 'class'], ['boxes', 'box'], ['churches', 'church'], ['wishes', 'wish'],
    ['buzzes', 'buzz'], ['loans', 'loan'], ['ties', 'tie'], ['class', 'class'], ['bus', 'bus'],
    // Unicode letters and numbers, lower-cased in full.
    ['CAFÉS', 'café'], ['4½', '4½'],
  ];
  for (const [query, term] of normalised) {
    const hit = (await reply({ query })).results.find((r) => r.documentId === 'words');
    assert.deepEqual(hit?.matched, [term], query);
  }
  // Stop words alone are searched; "is" keeps its s.
  assert.deepEqual((await reply({ query: 'what is the' })).results.map((r) => [r.documentId, r.matched]),
    [['faq', ['what', 'is', 'the']], ['manual', ['the']]]);

  // The phrase doubles the page that holds it, above the page with more of its words.
  const phrase = await reply({ query: 'skip a payment' });
  assert.deepEqual(phrase.results.map((r) => [r.documentId, r.page, r.matched]),
    [['manual', 1, ['skip', 'payment']], ['payments', null, ['skip', 'payment']]]);
  assert.equal(phrase.results[0].passage, 'Skip a payment: members may skip a payment once a year.');

  // The passage: white space collapsed, 120 characters before the match, 360 in all.
  const collapsed = long.split(/\s+/).filter(Boolean).join(' ');
  const zebra = collapsed.indexOf('zebra');
  const passage = (await reply({ query: 'zebra' })).results[0].passage;
  assert.equal(passage, `\u2026${collapsed.slice(zebra - 120, zebra + 240)}\u2026`);
  assert.equal((await reply({ query: 'lorem' })).results[0].passage, `${collapsed.slice(0, 360)}\u2026`);
  assert.equal((await reply({ query: 'dolor' })).results[0].passage.slice(0, 1), '\u2026');
  const tail = (await reply({ query: 'crossing dolor sit' })).results[0].passage;
  assert.ok(tail.startsWith(`\u2026${collapsed.slice(zebra - 114, zebra - 100)}`), tail);

  // Limits: equal scores keep the documents' order.
  const ledger = async (limitText) => JSON.parse(w.cli('search_documents', `{"query":"ledger","limit":${limitText}}`).output)
    .results.map((r) => r.documentId);
  const first = (n) => Array.from({ length: n }, (_, i) => `l${String(i + 1).padStart(2, '0')}`);
  const limits = [['0', 1], ['50', 20], ['3', 3], ['"5"', 8], ['5.0', 8], ['-1', 8], ['18446744073709551616', 8], ['null', 8]];
  for (const [limitText, count] of limits) assert.deepEqual(await ledger(limitText), first(count), limitText);

  // Two documents of a staged file whose page texts cannot be read: one line on standard error,
  // fetched once for both, and their pages counted without text.
  const broken = (await w.call('stagedFiles.create', { notebookId: policies, fileName: 'Broken.pdf',
    mimeType: 'application/pdf', contentBase64: linesPdf(['one', 'two']).toString('base64') })).id;
  await w.raw('processing.preparePendingFiles', { notebookId: policies });
  await w.kit.callJsonWithBytes('artifacts.updateContent', JSON.stringify({ notebookId: policies, artifactId: `${broken}:profile` }),
    Buffer.from('not a profile'));
  await doc('b1', { fileId: broken, startPage: 0, endPage: 0 });
  await doc('b2', { fileId: broken, startPage: 1, endPage: 1 });
  const { output, stderr } = w.cli('search_documents', '{"query":"deferral"}');
  assert.equal(JSON.parse(output).pagesWithoutText, 3);
  const lines = stderr.split('\n').filter((line) => line.includes('[search_documents]'));
  assert.equal(lines.length, 1, stderr);
  assert.match(lines[0], new RegExp(`\\[norva_document_tools::search\\] \\[warning\\] \\[search_documents\\] page text for ${broken} unreadable \\(.+\\)$`));
});

test('list_document_types lists the catalog taxonomy by category with the names that resolve', async (t) => {
  const w = await workspace(t);
  const types = () => w.run('list_document_types', {}, 'starlark-recipe-authoring');
  const none = 'The catalog holds no document types yet; recipes can only select documents by the types the ' +
    'notebooks already carry.';
  assert.equal(await types(), none);
  w.sql('catalog.norvadb', "INSERT INTO taxonomies (id, name, scope, updated_at) VALUES ('tx', 'Types', 'document_type', 't');");
  assert.equal(await types(), none);
  const term = (id, label, aliases, category, sortOrder) =>
    `('${id}', 'tx', '${label.replaceAll("'", "''")}', '${JSON.stringify(aliases)}', '${category}', ${sortOrder})`;
  w.sql('catalog.norvadb', 'INSERT INTO taxonomy_terms (id, taxonomy_id, label, aliases, category, sort_order) VALUES ' + [
    term('t1', 'Paystub', ['Pay Stub', 'Earnings statement', 'W-2'], 'income', 1),
    term('t2', 'W-2', [], 'income', 1),
    term('t3', 'Bank statement', [], 'income', 0),
    term('t4', 'Insurance card', [], 'insurance', 0),
    term('t5', 'Title', ['paystub', 'Vehicle title'], 'vehicles', 0),
    term('t6', 'Drivers License', [], '', 0),
    term('t7', 'Misc', [], 'Income', 0),
    term('t8', "Driver's license", [], '', 1),
  ].join(', ') + ';');
  assert.equal(await types(), [
    '8 document types in the catalog, by category; recipes name a type by its quoted label or one of its aliases:',
    'Income:', '  - "Misc"', '',
    'income:', '  - "Bank statement"', '  - "Paystub" (also: Pay Stub, Earnings statement)', '  - "W-2"', '',
    'insurance:', '  - "Insurance card"', '',
    'uncategorized:', '  - "Drivers License"', '  - "Driver\'s license" (recipes reach Drivers License by this label)', '',
    'vehicles:', '  - "Title" (also: Vehicle title)', '',
  ].join('\n'));
  assert.equal(await w.run('list_document_types', {}), "rejected: workflow run failed: chat tool 'list_document_types' " +
    `is not granted to agent '${AGENT}'`);
});

test('query_source_notebook passes the read-only guard, then runs on the selected notebook', async (t) => {
  const w = await workspace(t);
  const query = (input) => w.run('query_source_notebook', input, 'profile:read-only-sql-v1');
  const failed = (text) => `rejected: workflow run failed: chat tool 'query_source_notebook' failed: ${text}`;
  const noLimit = failed('Add a literal LIMIT of at most 200 to the outer query (outside any parentheses), for example LIMIT 200');
  const between = failed('LIMIT must be between 1 and 200');
  const literal = failed('LIMIT must be a literal integer no greater than 200');
  const oneStatement = failed('Only one SQL statement is allowed');
  const guarded = [
    // [sql, output before any notebook is selected]
    ['select id from artifacts limit 50;', failed('Select a source notebook before querying it.')],
    ['SELECT 1; SELECT 2', oneStatement],
    // A ";" in quoted text or a comment ends no statement.
    ["SELECT ';' FROM t LIMIT 1", failed('Select a source notebook before querying it.')],
    ['SELECT "a;b", [c;d], `e;f` FROM t LIMIT 1 /* ; */', failed('Select a source notebook before querying it.')],
    ["SELECT 'it''s; fine' FROM t LIMIT 1 -- ; too\n", failed('Select a source notebook before querying it.')],
    ["SELECT 'a'; SELECT 'b' LIMIT 1", oneStatement],
    ['SELECT 1 -- ;\n; SELECT 2 LIMIT 1', oneStatement],
    ["SELECT name FROM t WHERE note = 'delete me' LIMIT 5", failed('SQL contains a forbidden keyword: delete')],
    ['SELECT updated_at FROM t LIMIT 5', failed('Select a source notebook before querying it.')],
    ["SELECT name FROM pragma_table_info('t') LIMIT 5", failed('SQL contains a forbidden keyword: pragma_table_info')],
    ['WITH x AS (SELECT a FROM t LIMIT 10) SELECT a FROM x', noLimit],
    ['SELECT a FROM t LIMIT 201', between],
    ['SELECT a FROM t LIMIT 0', between],
    ["SELECT a FROM t WHERE a = 'x limit 5'", noLimit],
    ["SELECT a FROM t WHERE a = 'it''s a limit 5'", noLimit],
    ['SELECT a FROM t LIMIT 10 UNION SELECT a FROM u LIMIT 300', between],
    ['SELECT a FROM t LIMIT ?', literal],
    ['SELECT a FROM t LIMIT -1', literal],
    ['SELECT a FROM t LIMIT 99999999999999999999', literal],
    ['SELECT a FROM t limit\n 5, 500', failed('Select a source notebook before querying it.')],
    ['  \n ', failed('SQL must not be empty')],
    [';', failed('Only SELECT and WITH queries are allowed')],
    ['EXPLAIN SELECT 1 LIMIT 1', failed('Only SELECT and WITH queries are allowed')],
    ['SELECT 1 FROM t LIMIT 1; DROP TABLE t', oneStatement],
    ['select x from t where x = 1 and y = 2 order by x limit 5 -- attach', failed('SQL contains a forbidden keyword: attach')],
  ];
  for (const [sql, output] of guarded) assert.equal(await query({ sql }), output, sql);
  for (const input of [{}, { sql: 7 }, null]) assert.equal(await query(input), failed('sql is required'));

  const loan = await w.notebook('Loan');
  await w.select(loan);
  await w.document(loan, 'd1', { name: 'Paystub.pdf' });
  assert.equal(await query({ sql: 'SELECT id, type FROM artifacts WHERE id = ? LIMIT 5;', params: ['d1:pdf'] }),
    '{"columns":["id","type"],"rows":[["d1:pdf","staged-pdf"]]}');
  assert.equal(await query({ sql: "SELECT count(*) AS n FROM artifacts WHERE type = 'staged-pdf' LIMIT 1", params: { a: 1 } }),
    '{"columns":["n"],"rows":[[1]]}');
  // Past the guard, the store's read-only runner admits only SQLite's core functions.
  assert.equal(await query({ sql: 'SELECT fts5_source_id() LIMIT 1' }),
    failed('storage error: not authorized to use function: fts5_source_id'));
});

test('a turn selects the notebook, reads a staged PDF inline and searches the policies', async (t) => {
  const provider = await streamingProvider(t);
  const w = await workspace(t, provider);
  w.product('policy-details');
  w.sql('catalog.norvadb', "INSERT INTO agents (agent_id, agent_key, label, system_prompt, updated_at) " +
    "VALUES ('qa', 'notebook-qa', 'Notebook Q&A', 'You answer from the notebook.', 't');");
  const policies = await w.notebook('Lending policies', 'product-policy-details');
  const pdf = linesPdf(['Members may skip a payment once a year.', 'A deferral needs officer approval.']);
  await w.call('stagedFiles.create', { notebookId: policies, fileName: 'Handbook.pdf', mimeType: 'application/pdf',
    contentBase64: pdf.toString('base64') });
  // One document per file in a Policy Details notebook, without a model call.
  await w.kit.callStreamJson('processing.autoProcess', JSON.stringify({ notebookId: policies }), () => {});
  const [handbook] = await w.call('documents.list', { notebookId: policies });
  assert.equal(provider.requests.length, 0);

  provider.useTool('select_source_notebook', { notebookName: 'lending' });
  provider.useTool('read_document', { documentId: handbook.id });
  provider.useTool('search_documents', { query: 'deferral approval' });
  provider.reply(['A deferral needs officer approval.']);
  const turn = (content) => w.kit.callStreamJson('chat.run',
    JSON.stringify({ sessionId: w.sessionId, agentKey: 'notebook-qa', content }), () => {});
  const result = JSON.parse(await turn('What does the handbook say about deferrals?'));
  assert.equal(result.reply, 'A deferral needs officer approval.');
  assert.equal(provider.requests.length, 4);

  // Each tool's result, as the next request carries it.
  const toolResult = (request) => request.messages.at(-1).content.find((b) => b.type === 'tool_result');
  const selected = toolResult(provider.requests[1]);
  assert.equal(selected.content.map?.((b) => b.text).join('') ?? selected.content,
    `Selected source notebook "Lending policies" (${policies}).\n1 documents: document (1)`);
  const read = toolResult(provider.requests[2]).content;
  assert.deepEqual(read.map((b) => b.type), ['text', 'document', 'text']);
  assert.equal(read[0].text, 'Sent the PDF of "Handbook.pdf" inline for direct reading.');
  assert.deepEqual(read[1].source, { type: 'base64', media_type: 'application/pdf', data: pdf.toString('base64') });
  assert.equal(read[1].title, 'Handbook.pdf');
  const searched = JSON.parse([toolResult(provider.requests[3]).content].flat().map((b) => b.text ?? b).join(''));
  assert.deepEqual(searched.results.map((r) => [r.documentId, r.page, r.filePage, r.matched]),
    [[handbook.id, 2, 2, ['deferral', 'approval']]]);

  // The stored exchange keeps a note in place of the PDF: the next turn's request carries it.
  provider.reply(['You are welcome.']);
  await turn('Thanks');
  const kept = JSON.stringify(provider.requests[4].messages);
  assert.ok(!kept.includes('"type":"document"'), kept);
  assert.ok(kept.includes('[document \\"Handbook.pdf\\" was shown here and is not kept; read it again to see it]'), kept);
});
