// A 2,000-row report rendered by reports.render (our engine, through callJson: parameters as
// JSON text in, the page as JSON text out) beside npm's handlebars on the same template and
// data, with the same helpers written in JavaScript. Both parse the template on every render,
// as reports do; handlebars with its template compiled once is shown for reference.
//
//   node norva-node/bench/report_render.bench.mjs [build-dir]
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const build = path.resolve(process.argv[2] ?? path.join(here, '../../build'));
const require = createRequire(import.meta.url);
const addon = require(path.join(build, 'norva-node/libnorva_node.node'));
const Handlebars = require('handlebars');

const dir = mkdtempSync(path.join(tmpdir(), 'norva-bench-'));
const kit = await new addon.NorvaNodeBridge().openNorvaKit({
  configDir: path.join(dir, 'config'), notebooksDir: path.join(dir, 'notebooks'),
  disableNotebookIndex: true, disableContextStore: true, disableCatalog: true,
  disableRuntimeState: true,
});

const source = `<html><head><style>{{{reportAsset "stipulation-review.css"}}}</style></head><body>
<h1>{{title}} {{icon "file-text" "text-primary"}}</h1>
<table class="table table-zebra">
{{#each rows}}
  <tr class="{{#if (eq status "cleared")}}ok{{else}}open{{/if}}">
    <td>{{add @index 1}}</td>
    <td>{{loanNumber}}</td>
    <td>{{truncateValue borrower 24}}</td>
    <td>{{wrapLine1 note 30}}<br>{{wrapLine2 note 30}}</td>
    <td>{{subtract amount paid}}</td>
    <td>{{divide paid amount}}</td>
    <td>{{join tags ", "}}</td>
    <td>{{#with (findByKey conditions "income")}}{{value}}{{else}}-{{/with}}</td>
    <td>{{#if (eq status "cleared")}}{{icon "check-circle"}}{{else}}{{icon "clock"}}{{/if}} {{../officer}}</td>
  </tr>
{{/each}}
</table></body></html>`;

const rows = Array.from({ length: 2000 }, (_, i) => ({
  loanNumber: `LN-${100000 + i}`,
  borrower: `Borrower <${i}> with a fairly long name number ${i}`,
  note: `Condition ${i} needs the latest pay stubs & two months of bank statements`,
  amount: 25000 + i * 13.5,
  paid: 1200 + i,
  status: i % 3 === 0 ? 'cleared' : 'open',
  tags: ['auto', i % 2 ? 'refi' : 'new', 'member'],
  conditions: [{ key: 'title', value: 'ok' }, { key: 'income', value: `verified ${i}` }],
}));
const data = { title: 'Stipulation review', officer: 'J. Doe', rows };

// The markup of icon and reportAsset as ours writes it, for the JavaScript helpers to hand out.
const render = async (src) => JSON.parse(await kit.callJson('reports.render', JSON.stringify({ source: src }))).html;
const markup = new Map();
for (const [name, classes] of [['file-text', 'text-primary'], ['check-circle', ''], ['clock', '']]) {
  markup.set(`icon ${name} ${classes}`, await render(`{{icon "${name}" "${classes}"}}`));
}
markup.set('asset stipulation-review.css', await render('{{reportAsset "stipulation-review.css"}}'));

// The report helpers in JavaScript, as a template author using handlebars would write them.
const hb = Handlebars.create();
const chars = (s) => Array.from(s);
const cut = (s, n) => (chars(s).length <= n ? s : n < 2 ? '\u2026' : chars(s).slice(0, n - 1).join('') + '\u2026');
function wrap(text, width) {
  const words = String(text).split(/\s+/).filter(Boolean);
  const whole = words.join(' ');
  if (chars(whole).length <= width) return [whole, ''];
  let line = '';
  let taken = 0;
  for (; taken < words.length; taken++) {
    const candidate = line ? `${line} ${words[taken]}` : words[taken];
    if (chars(candidate).length > width && line) break;
    line = candidate;
  }
  return [line, cut(words.slice(taken).join(' '), width)];
}
hb.registerHelper({
  eq: (a, b) => a === b,
  add: (a, b) => a + b,
  subtract: (a, b) => a - b,
  divide: (a, b) => (b === 0 ? 0 : a / b),
  join: (arr, sep) => (Array.isArray(arr) ? arr.filter((x) => typeof x === 'string').join(sep) : ''),
  findByKey: (arr, key) => (Array.isArray(arr) ? arr.find((e) => e && e.key === key) ?? null : null),
  truncateValue: (v, w) => cut(v == null || String(v).trim() === '' ? '\u2014' : String(v), w),
  wrapLine1: (t, w) => wrap(t, w)[0],
  wrapLine2: (t, w) => wrap(t, w)[1],
  // The same markup as ours, looked up (the JavaScript side does not draw it).
  icon: (name, classes) => new Handlebars.SafeString(markup.get(`icon ${name} ${typeof classes === 'string' ? classes : ''}`)),
  reportAsset: (id) => new Handlebars.SafeString(markup.get(`asset ${id}`)),
});
const compiled = hb.compile(source);

const ours = async () => JSON.parse(await kit.callJson('reports.render', JSON.stringify({ source, data }))).html;
const peers = {
  handlebars: async () => hb.compile(source)(data),
  'handlebars (compiled once)': async () => compiled(data),
};

async function timeOf(fn, n) {
  const start = process.hrtime.bigint();
  for (let i = 0; i < n; i++) await fn();
  return Number(process.hrtime.bigint() - start) / n / 1e6;  // ms per render
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const sizes = { ours: (await ours()).length, handlebars: (await peers.handlebars()).length };
for (let i = 0; i < 20; i++) { await ours(); for (const fn of Object.values(peers)) await fn(); }

// Alternating rounds, so that a change of machine load falls on both sides; median ratios.
const rounds = Number(process.env.ROUNDS ?? 15);
const samples = { ours: [], ...Object.fromEntries(Object.keys(peers).map((k) => [k, []])) };
for (let r = 0; r < rounds; r++) {
  samples.ours.push(await timeOf(ours, 10));
  for (const [name, fn] of Object.entries(peers)) samples[name].push(await timeOf(fn, 10));
}
console.log(`node ${process.version}, ${rows.length} rows, ${rounds} rounds of 10 renders, medians`);
console.log(`output bytes: ours ${sizes.ours}, handlebars ${sizes.handlebars}`);
for (const [name, s] of Object.entries(samples)) console.log(`${name.padEnd(28)} ${median(s).toFixed(2)} ms/render`);
for (const name of Object.keys(peers)) {
  const ratio = median(samples.ours.map((v, i) => v / samples[name][i]));
  console.log(`ratio ours / ${name}: ${ratio.toFixed(2)}`);
}
rmSync(dir, { recursive: true, force: true });
