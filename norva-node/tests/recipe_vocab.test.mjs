// The recipe vocabulary through runs.executeRecipe: a script reads its upload through
// norva.notebook, writes a Markdown and an XLSX artifact through norva.write, and the run ends
// with their ids as its outputs.
import test from 'node:test';
import assert from 'node:assert/strict';
import { openNotebook } from './notebook_fixture.mjs';

test('a script writes a Markdown and an XLSX artifact and the run answers their ids', async (t) => {
  const { kit, call, notebookId, stage, rows } = await openNotebook(t, 'norva-recipe-vocab-');
  await stage('rates.csv', 'text/csv', Buffer.from('term,rate\n36,6.5\n60,7.25\n'));
  const script = [
    'DALVO = 1',
    'rows = norva.notebook.sheets.read(sheet = "0").split("\\n")',
    'summary = norva.write.markdown("summary", "# Rates\\n" + str(len(rows) - 1) + " terms",',
    '                               name = "Rate summary")',
    'book = norva.write.xlsx({"name": "Rates", "columns": rows[0].split(","),',
    '                         "rows": [r.split(",") for r in rows[1:]]})',
    '{"summary": summary, "book": book, "total": norva.math.money.format("7,250")}',
    '',
  ].join('\n');
  await call('catalog.publishRecipe', {
    bundleJson: JSON.stringify({ name: 'Rates', mode: 'starlark', script }),
    institutionId: '*ALL', productKey: '*ALL', recipeKey: 'rates',
  });

  const text = await kit.callStreamJson('runs.executeRecipe',
    JSON.stringify({ runId: 'run-5', notebookId, recipeKey: 'rates' }), () => {});
  const written = rows(
    "SELECT id, type, mime_type FROM artifacts WHERE type IN ('summary', 'report') ORDER BY rowid");
  assert.deepEqual(written.map((r) => [r.type, r.mime_type]), [
    ['summary', 'text/markdown'],
    ['report', 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet'],
  ]);
  const [summary, book] = written.map((r) => r.id);
  assert.equal(text,
    '{"runId":"run-5","recipeKey":"rates","completedSteps":2,' +
    '"usage":{"llmCalls":0,"inputTokens":0,"outputTokens":0,"cacheReadTokens":0,"cacheCreateTokens":0,"calls":[]},' +
    '"cancelled":false,"outputs":[' +
    `{"stepId":"recipe","artifactId":"${summary}","artifactType":"summary"},` +
    `{"stepId":"recipe","artifactId":"${book}","artifactType":"report"}],` +
    `"result":{"book":"${book}","summary":"${summary}","total":"$7,250.00"}}`);
  assert.equal(await call('artifacts.text', { notebookId, artifactId: summary }), '# Rates\n2 terms');
  assert.deepEqual(
    rows(`SELECT ref_key, ref_value FROM artifact_refs WHERE artifact_id = '${summary}' ORDER BY id`),
    [
      { ref_key: 'construct', ref_value: 'summary' },
      { ref_key: 'label', ref_value: 'Rate summary' },
      { ref_key: 'name', ref_value: 'Rate summary' },
      { ref_key: 'display', ref_value: 'card' },
      { ref_key: 'run_id', ref_value: 'run-5' },
    ]);
  // The workbook starts as a ZIP archive.
  assert.deepEqual(rows(`SELECT hex(substr(content, 1, 4)) AS magic FROM artifact_store WHERE artifact_id = '${book}'`),
    [{ magic: '504B0304' }]);
});
