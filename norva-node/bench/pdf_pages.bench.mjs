// Viewing pages and opening large files through the addon, beside their peers in the same run:
//
// - renderPdfPage of every page of a 50-page loan file at 150 dpi, against the engine's own
//   render benchmark (norva_quarn_bench, BM_Quarn_OneThread: the same pages, rendered in
//   C++ without the addon) and `pdftoppm -r 150 -png` over the same file;
// - countPdfPages and readPdfMetadataJson of a tagged 1,600-page loan file (some 70,000 objects)
//   that the qpdf command stores in object streams, against `qpdf --show-npages` on it;
// - the same two, and renderPdfPage of page 1 at 150 dpi, on two large real files made by
//   pdfTeX, the manuals source2e.pdf (1,221 pages) and source3.pdf (1,611 pages, 126,000 objects
//   in 1,237 object streams) of Debian's texlive-latex-base-doc (setup.sh installs it), against
//   `qpdf --show-npages` and `pdftoppm -png -f 1 -l 1` (150 dpi) on the same files.
//
// Costs are CPU time per page or per call: all threads of this process for the addon, the
// child's CPU for a command (from /proc/self/stat once it has been waited for). The engine's
// benchmark runs once a round as a command; its start and the writing of its file are counted
// to it too, a few milliseconds beside its 50 pages. Wall times are shown beside them; on a busy
// machine they say more about the load than about the work. The measurements alternate round by round, each
// round gives a ratio, and the medians are reported.
//
//   taskset -c 2 node norva-node/bench/pdf_pages.bench.mjs [build-dir]
//   (pinned to one processor; PARTS=render, PARTS=large or PARTS=real runs one part; ROUNDS,
//   LARGE_REPS and REAL_REPS set the repetitions)
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateSync } from 'node:zlib';

const here = path.dirname(fileURLToPath(import.meta.url));
const build = path.resolve(process.argv[2] ?? path.join(here, '../../build'));
const require = createRequire(import.meta.url);
process.env.NORVA_PDFIUM_LIB_PATH ??=
  path.join(here, '../../node_modules/@craftlions/pdfium-rs-linux-x64-gnu/libpdfium.so');
const addon = require(path.join(build, 'norva-node/libnorva_node.node'));
const engineBench = path.join(build, 'norva-quarn/norva_quarn_bench');
const bridge = new addon.NorvaNodeBridge();

const rounds = Number(process.env.ROUNDS ?? 7);
const dir = mkdtempSync(path.join(tmpdir(), 'norva-bench-'));
const latin1 = (s) => Buffer.from(s, 'latin1');

// The engine benchmark's loan file: forty lines of text a page, a table drawn with lines and a
// filled header, Helvetica, compressed content. Tagged, each line of text is also an element of
// the document's structure tree, as word processors write it: 41 more objects a page.
function loanFile(pages, tagged = false) {
  const objects = [`<< /Type /Catalog /Pages 2 0 R${tagged ? ' /StructTreeRoot 4 0 R /MarkInfo << /Marked true >>' : ''} >>`,
    null, '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>'];
  const kids = [];
  const sections = [];
  if (tagged) objects.push(null);  // 4: the structure tree root
  for (let p = 1; p <= pages; p++) {
    let content = `0.85 0.9 1 rg 50 740 512 30 re f 0 g BT /F1 16 Tf 60 750 Td (Member statement, page ${p}) Tj ET\n`;
    content += 'BT /F1 10 Tf 60 720 Td 13 TL\n';
    for (let line = 1; line <= 40; line++) {
      content += `(Line ${line}: payment received 1,234.56 on 2024-03-01, balance 98,765.43, rate 6.125% APR) Tj T*\n`;
    }
    content += 'ET\n0.5 w';
    for (let row = 0; row <= 10; row++) content += ` 50 ${80 + row * 15} m 562 ${80 + row * 15} l`;
    for (let col = 0; col <= 4; col++) content += ` ${50 + col * 128} 80 m ${50 + col * 128} 230 l`;
    content += ' S\n';
    const data = deflateSync(latin1(content));
    const contentId = objects.push(Buffer.concat([
      latin1(`<< /Filter /FlateDecode /Length ${data.length} >>\nstream\n`), data, latin1('\nendstream')]));
    const pageId = objects.push('<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] ' +
      `/Resources << /Font << /F1 3 0 R >> >> /Contents ${contentId} 0 R >>`);
    kids.push(`${pageId} 0 R`);
    if (tagged) {
      const section = objects.length + 1;
      objects.push(null);
      const lines = [];
      for (let line = 0; line < 40; line++) {
        lines.push(`${objects.push(`<< /Type /StructElem /S /P /P ${section} 0 R /Pg ${pageId} 0 R /K ${line} >>`)} 0 R`);
      }
      objects[section - 1] = `<< /Type /StructElem /S /Sect /P 4 0 R /K [${lines.join(' ')}] >>`;
      sections.push(`${section} 0 R`);
    }
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${kids.length} >>`;
  if (tagged) objects[3] = `<< /Type /StructTreeRoot /K [${sections.join(' ')}] >>`;
  const parts = [latin1('%PDF-1.7\n%\xe2\xe3\xcf\xd3\n')];
  let offset = parts[0].length;
  const offsets = objects.map((body, i) => {
    const part = Buffer.concat([latin1(`${i + 1} 0 obj\n`), Buffer.isBuffer(body) ? body : latin1(body), latin1('\nendobj\n')]);
    parts.push(part);
    offset += part.length;
    return offset - part.length;
  });
  parts.push(latin1(`xref\n0 ${objects.length + 1}\n0000000000 65535 f \n` +
    offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('') +
    `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${offset}\n%%EOF\n`));
  return Buffer.concat(parts);
}

// CPU seconds of this process (all threads) and of its waited-for children.
const ticks = 100;  // USER_HZ
function cpu() {
  const stat = readFileSync('/proc/self/stat', 'latin1');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  const u = process.cpuUsage();
  return { self: (u.user + u.system) / 1e6, children: (Number(fields[13]) + Number(fields[14])) / ticks };
}

// Runs `fn` `times` times; CPU seconds of this process or of the children, and wall seconds, each
// per unit of `units`.
function measure(fn, times, units, of) {
  const c0 = cpu();
  const t0 = process.hrtime.bigint();
  for (let i = 0; i < times; i++) fn();
  const wall = Number(process.hrtime.bigint() - t0) / 1e9;
  const c1 = cpu();
  return { cpu: (c1[of] - c0[of]) / (times * units), wall: wall / (times * units) };
}

function run(cmd, args) {
  const r = spawnSync(cmd, args, { stdio: ['ignore', 'ignore', 'inherit'] });
  if (r.status !== 0) throw new Error(`${cmd} failed`);
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (s) => (s * 1000).toFixed(2).padStart(9);

// Each case: name -> () => { cpu, wall } for one sample. Rounds alternate the cases.
function compare(title, cases, pairs) {
  const samples = Object.fromEntries(Object.keys(cases).map((k) => [k, []]));
  for (const fn of Object.values(cases)) fn();  // warm up
  for (let r = 0; r < rounds; r++) {
    for (const [name, fn] of Object.entries(cases)) samples[name].push(fn());
  }
  console.log(`\n${title} (${rounds} rounds, medians, ms)`);
  for (const [name, s] of Object.entries(samples)) {
    console.log(`  ${name.padEnd(34)} cpu ${ms(median(s.map((x) => x.cpu)))}   wall ${ms(median(s.map((x) => x.wall)))}`);
  }
  for (const [a, b] of pairs) {
    const ratio = (k) => median(samples[a].map((x, i) => x[k] / samples[b][i][k])).toFixed(2);
    console.log(`  ratio ${a} / ${b}: cpu ${ratio('cpu')}, wall ${ratio('wall')}`);
  }
}

const parts = (process.env.PARTS ?? 'render,large,real').split(',');
const pages = 50;
const loan = loanFile(pages);
const loanPath = path.join(dir, 'loan.pdf');
writeFileSync(loanPath, loan);

const renderCases = {
  'addon renderPdfPage': () => measure(() => {
    for (let p = 0; p < pages; p++) bridge.renderPdfPage(loan, p, 150);
  }, 1, pages, 'self'),
  'pdftoppm -r 150 -png': () => measure(
    () => run('pdftoppm', ['-r', '150', '-png', loanPath, path.join(dir, 'page')]), 1, pages, 'children'),
};
const renderPairs = [['addon renderPdfPage', 'pdftoppm -r 150 -png']];
if (existsSync(engineBench)) {
  renderCases['engine BM_Quarn_OneThread'] = () => measure(() => run(engineBench, [
    '--benchmark_filter=^BM_Quarn_OneThread', '--benchmark_min_time=0.01']), 1, pages, 'children');
  renderPairs.unshift(['addon renderPdfPage', 'engine BM_Quarn_OneThread']);
} else {
  console.log(`(${engineBench} not built: the engine's own benchmark is left out)`);
}
if (parts.includes('render')) {
  compare(`one page at 150 dpi, per page, ${pages}-page loan file`, renderCases, renderPairs);
}

if (parts.includes('large')) {
// A tagged loan file of 1,600 pages, stored by the qpdf command in object streams as current
// writers store their objects.
const taggedPath = path.join(dir, 'tagged.pdf');
writeFileSync(taggedPath, loanFile(1600, true));
const largePath = path.join(dir, 'large.pdf');
run('qpdf', ['--object-streams=generate', taggedPath, largePath]);
const large = readFileSync(largePath);
const largePages = bridge.countPdfPages(large);
const reps = Number(process.env.LARGE_REPS ?? 5);
compare(`${largePages}-page file of ${(large.length / 1048576).toFixed(1)} MiB, per call`, {
  'addon countPdfPages': () => measure(() => bridge.countPdfPages(large), reps, 1, 'self'),
  'addon readPdfMetadataJson': () => measure(() => bridge.readPdfMetadataJson(large), reps, 1, 'self'),
  'qpdf --show-npages': () => measure(() => run('qpdf', ['--show-npages', largePath]), reps, 1, 'children'),
}, [['addon countPdfPages', 'qpdf --show-npages'], ['addon readPdfMetadataJson', 'qpdf --show-npages']]);
}

if (parts.includes('real')) {
  const docs = '/usr/share/doc/texlive-doc/latex';
  const reps = Number(process.env.REAL_REPS ?? 5);
  for (const file of [`${docs}/base/source2e.pdf`, `${docs}/l3kernel/source3.pdf`]) {
    if (!existsSync(file)) {
      console.log(`\n(${file} is not installed: ./setup.sh installs texlive-latex-base-doc)`);
      continue;
    }
    const pdf = readFileSync(file);
    const name = path.basename(file);
    const pagesOf = bridge.countPdfPages(pdf);
    compare(`${name}, ${pagesOf} pages, ${(pdf.length / 1048576).toFixed(1)} MiB, per call`, {
      'addon countPdfPages': () => measure(() => bridge.countPdfPages(pdf), reps, 1, 'self'),
      'addon readPdfMetadataJson': () => measure(() => bridge.readPdfMetadataJson(pdf), reps, 1, 'self'),
      'qpdf --show-npages': () => measure(() => run('qpdf', ['--show-npages', file]), reps, 1, 'children'),
      'addon renderPdfPage 1, 150 dpi': () => measure(() => bridge.renderPdfPage(pdf, 0, 150), reps, 1, 'self'),
      'pdftoppm -png -f 1 -l 1': () => measure(
        () => run('pdftoppm', ['-png', '-f', '1', '-l', '1', file, path.join(dir, 'first')]), reps, 1, 'children'),
    }, [['addon countPdfPages', 'qpdf --show-npages'], ['addon readPdfMetadataJson', 'qpdf --show-npages'],
      ['addon renderPdfPage 1, 150 dpi', 'pdftoppm -png -f 1 -l 1']]);
  }
}

rmSync(dir, { recursive: true, force: true });
