// Progress lines of ./norva on a terminal (a pseudo-terminal made by util-linux's `script`) and
// their absence in a pipe: the automatic processing pass, and transfers of more than 8 MiB.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { childEnv, root, script } from './cli.mjs';
import { openAiProvider } from './model_provider.mjs';
import { serialize, textPdf } from './pdf.mjs';
import { LOAN_FILE_SEGMENTS, norva, run, starterWorkspace } from './cli_chat_fixture.mjs';

const quote = (arg) => `'${arg.replaceAll("'", "'\\''")}'`;

// ./norva with `args` on `ws` under a pseudo-terminal: standard output and error both go to it,
// and its text (line ends as the terminal writes them, "\r\n") is the answer's `screen`.
async function onTerminal(dir, ws, args) {
  const command = [process.execPath, script, '--workspace', ws, ...args].map(quote).join(' ');
  const r = await run('script', ['-q', '-e', '-c', command, '/dev/null'], { cwd: dir, env: childEnv(dir) });
  return { status: r.status, screen: r.stdout, stderr: r.stderr };
}

test('the processing pass draws one progress line on a terminal, replaced in place', async (t) => {
  const provider = await openAiProvider(t, { chunk: () => ({ segments: LOAN_FILE_SEGMENTS }) });
  const w = starterWorkspace(t, provider.base);
  const notebookId = w.call('notebooks.create', { name: 'Loan 1042' }).id;
  w.call('stagedFiles.create', { notebookId, fileName: 'loan-file.pdf', mimeType: 'application/pdf',
    contentPath: path.join(root, 'docs', 'sample-loan-file.pdf') });

  const { status, screen } = await onTerminal(w.dir, w.ws, ['stream', 'processing.autoProcess', JSON.stringify({ notebookId })]);
  assert.equal(status, 0, screen);
  // Each drawing starts at the line's beginning and clears what an earlier one left; the last
  // stays, with the pass's files and pages done, and the events stand on lines of their own.
  const drawings = [...screen.matchAll(/\r(processing\.autoProcess · [^\r\n\x1b]*)\x1b\[K/g)].map((m) => m[1]);
  assert.ok(drawings.length >= 7, screen);
  assert.match(drawings[0], /^processing\.autoProcess · 0 of 0 files · starting · 0:0\d$/);
  assert.match(drawings.at(-1), /^processing\.autoProcess · 1 of 1 files · 2 of 2 pages · done · \d+:\d\d$/);
  assert.match(screen, /\x1b\[K\r\n\{"processed":true,[^\r\n]*\}\r\n$/);
  const events = screen.replace(/\r[^\r\n]*\x1b\[K/g, '').split('\r\n').filter((l) => l.startsWith('{'));
  assert.deepEqual(events.map((l) => JSON.parse(l).type ?? 'reply'), ['file:status', 'preprocessing:telemetry',
    'file:status', 'file:processing-complete', 'preprocessing:telemetry', 'reply']);
});

test('the processing line counts pages as they are prepared, and log lines stand above it', async (t) => {
  // The model answers slowly enough for the line to show the pages drawn before it reads them.
  const provider = await openAiProvider(t, {
    chunk: async () => {
      await new Promise((resolve) => setTimeout(resolve, 1500));
      return { segments: [] };
    },
  });
  const w = starterWorkspace(t, provider.base);
  w.call('runtimeState.setValue', { key: 'segmentation_payload', value: 'thumbnails' });
  const notebookId = w.call('notebooks.create', { name: 'Loan 1042' }).id;
  const stage = (fileName, pdf) => w.call('stagedFiles.create', { notebookId, fileName, mimeType: 'application/pdf',
    contentBase64: pdf.toString('base64') });
  stage('statements.pdf', textPdf(40));
  // A page whose table entry is another object's: repaired, with a warning while the pass prepares.
  const content = 'BT /F1 24 Tf 72 720 Td (Potato) Tj ET';
  stage('damaged.pdf', serialize(['<< /Type /Catalog /Pages 2 0 R >>', '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>'], [3, 4]));

  const { status, screen } = await onTerminal(w.dir, w.ws, ['stream', 'processing.autoProcess', JSON.stringify({ notebookId })]);
  assert.equal(status, 0, screen);
  const drawings = [...screen.matchAll(/\r(processing\.autoProcess · [^\r\n\x1b]*)\x1b\[K/g)].map((m) => m[1]);
  // While the pass prepares: the pages profiled (a file at a time), then drawn, only growing.
  const prepared = drawings.map((d) => / · ([\d,]+) of 41 pages (profiled|drawn) · preparing · /.exec(d)).filter(Boolean)
    .map((m) => [m[2] === 'drawn' ? 1 : 0, Number(m[1])]);
  assert.ok(prepared.length > 0, drawings.join('\n'));
  assert.deepEqual(prepared, [...prepared].sort((a, b) => a[0] - b[0] || a[1] - b[1]), drawings.join('\n'));
  assert.ok(prepared.some(([drawn, pages]) => drawn === 1 && pages === 41), drawings.join('\n'));
  // The warning clears the line first and the line is drawn again after it: it never lands on it.
  const warning = '[prepare_pending_files_for_processing] damaged.pdf did not parse as received and was repaired';
  const lines = screen.split('\r\n');
  // The warning may come before the first event ends a line: it then shares the screen's first
  // line with the first drawing, after the clear; before anything is drawn there is nothing to clear.
  const at = lines.findIndex((l) => l.includes(warning));
  assert.notEqual(at, -1, screen);
  assert.match(lines[at], /(?:^|\r\x1b\[K)\[\d{4}-[^\r\x1b]*\[norva_notebooks::processing\] \[[^\]]*warning[^\]]*\] \[prepare_pending_files_for_processing\] damaged\.pdf [^\r]*$/);
  // An event printed at that moment may come between them (its own line); then the drawing.
  const next = lines.slice(at + 1).find((l) => !l.replace(/^\r\x1b\[K/, '').startsWith('{'));
  assert.match(next, /^\rprocessing\.autoProcess · \d of \d files · /);
  assert.equal(lines[at].replace(/^[^]*\r\x1b\[K/, '').includes('processing.autoProcess'), false, lines[at]);
});

test('a recipe run draws its state and outputs on a terminal', async (t) => {
  const w = starterWorkspace(t, 'http://127.0.0.1:9');
  const notebookId = w.call('notebooks.create', { name: 'Loan 7' }).id;
  w.call('stagedFiles.create', { notebookId, fileName: 'application.json', mimeType: 'application/json',
    contentBase64: Buffer.from('{"applicationId":"A-7"}').toString('base64') });
  w.call('catalog.publishRecipe', {
    bundleJson: JSON.stringify({ id: 'intake', name: 'Intake', specs: { source: 'application.json' }, steps: [
      { id: 'request', tool: 'read_payload', input: {}, output: 'loan-request' },
      { id: 'again', tool: 'read_payload', input: {}, output: 'copy' }] }),
    institutionId: '*ALL', productKey: '*ALL', recipeKey: 'intake',
  });
  const params = JSON.stringify({ runId: 'run-1', notebookId, recipeKey: 'intake' });
  const { status, screen } = await onTerminal(w.dir, w.ws, ['stream', 'runs.executeRecipe', params]);
  assert.equal(status, 0, screen);
  const drawings = [...screen.matchAll(/\r(runs\.executeRecipe · [^\r\n\x1b]*)\x1b\[K/g)].map((m) => m[1]);
  assert.match(drawings[0], /^runs\.executeRecipe · intake · starting · 0 outputs · 0:0\d$/);
  assert.ok(drawings.some((d) => /^runs\.executeRecipe · intake · running · 1 output · /.test(d)), drawings.join('\n'));
  assert.match(drawings.at(-1), /^runs\.executeRecipe · intake · completed · 2 outputs · \d+:\d\d$/);

  // In a pipe, the events alone.
  const piped = w.run(['stream', 'runs.executeRecipe', JSON.stringify({ runId: 'run-2', notebookId, recipeKey: 'intake' })]);
  assert.equal(piped.status, 0, piped.stderr);
  assert.equal(piped.stderr, '');
  assert.equal(piped.stdout.split('\n').filter((l) => l !== '').length, 7);
});

test('transfers over 8 MiB show their bytes on a terminal and nothing in a pipe', async (t) => {
  const w = starterWorkspace(t, 'http://127.0.0.1:9');
  const notebookId = w.call('notebooks.create', { name: 'Big' }).id;
  const file = path.join(w.dir, 'big.txt');
  fs.writeFileSync(file, Buffer.alloc(9 * 1024 * 1024, 'a'));
  const params = JSON.stringify({ notebookId, fileName: 'big.txt', mimeType: 'text/plain' });

  const upload = await onTerminal(w.dir, w.ws, ['with-bytes', 'stagedFiles.create', params, file]);
  assert.equal(upload.status, 0, upload.screen);
  assert.match(upload.screen, /^\rbig\.txt to stagedFiles\.create · 0\.0 of 9\.0 MiB · 0:00\x1b\[K\r/);
  assert.match(upload.screen, /\rbig\.txt to stagedFiles\.create · 9\.0 of 9\.0 MiB · \d+:\d\d\x1b\[K\r/);
  assert.match(upload.screen, /\rbig\.txt to stagedFiles\.create · 9\.0 of 9\.0 MiB · sending · \d+:\d\d\x1b\[K\r\n\{\r\n/);
  const artifactId = JSON.parse(upload.screen.slice(upload.screen.indexOf('\r\n{') + 2).replaceAll('\r\n', '\n')).id;

  const out = path.join(w.dir, 'out.txt');
  const bytes = ['bytes', 'artifacts.bytes', JSON.stringify({ notebookId, artifactId }), '--out', out];
  const download = await onTerminal(w.dir, w.ws, bytes);
  assert.equal(download.status, 0, download.screen);
  assert.match(download.screen, /\rartifacts\.bytes to out\.txt · 9\.0 of 9\.0 MiB · \d+:\d\d\x1b\[K\r\n\{/);
  assert.equal(fs.readFileSync(out).equals(fs.readFileSync(file)), true);

  // In a pipe: the reply alone, and nothing on standard error.
  for (const args of [['with-bytes', 'stagedFiles.create', params, file], bytes]) {
    const r = await norva(w.dir, w.ws, args);
    assert.equal(r.status, 0, r.stderr);
    assert.equal(r.stderr, '');
    assert.match(r.stdout, /^\{[^]*\}\n$/);
  }
});
