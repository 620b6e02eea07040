#!/usr/bin/env node
// Writes stipulation-review.css, the stylesheet of the stipulation review report, beside this
// script: Tailwind CSS 3.4 with daisyUI 3.9's light theme, limited to the classes listed below,
// minified. The output is committed and embedded into the library when it is built; run this
// again (after `npm ci`) only when the list changes:
//
//   node norva-reports/assets/generate_stylesheet.mjs
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..', '..');

// The classes the report templates use. Tailwind keeps exactly what it finds in this text.
const classes = `
  alert alert-info alert-success alert-warning alert-error
  badge badge-info badge-success badge-warning badge-error badge-outline
  card card-body card-title card-compact card-normal card-bordered image-full
  navbar menu progress stat stats stat-title stat-value stat-desc
  tabs tab tabs-boxed tab-lifted tab-active table table-zebra join join-item btm-nav mockup-phone
  flex inline-flex grid grid-cols-1 flex-col flex-row flex-wrap flex-1 gap-1 gap-2 gap-3 gap-4 gap-6
  space-x-1 space-x-2 space-x-4 space-y-1 space-y-2 space-y-4 space-y-6
  items-start items-center items-end justify-start justify-center justify-end justify-between
  relative absolute inset-0 w-full max-w-7xl mx-auto overflow-x-auto
  p-1 p-2 p-3 p-4 p-6 px-2 px-3 px-4 px-6 py-1 py-2 py-3 py-4 py-6 mt-1 mt-2 mt-4 mt-6 mb-1 mb-2
  mb-4 mb-6 ml-2 mr-2
  text-xs text-sm text-base text-lg text-xl text-2xl text-3xl text-4xl
  font-medium font-semibold font-bold text-center
  bg-base-100 bg-base-200 bg-base-300 text-base-content bg-primary text-primary
  text-primary-content bg-success text-success bg-warning text-warning bg-error text-error
  text-gray-500 text-gray-600 text-gray-900 text-white bg-white
  border border-2 border-b border-t border-base-300 border-gray-200
  rounded rounded-md rounded-lg rounded-xl rounded-full
  shadow shadow-sm shadow-md shadow-lg shadow-xl opacity-50 opacity-75
  ring ring-1 ring-2 ring-primary transition transition-all duration-200 transform animate-spin
  md:grid-cols-2 md:grid-cols-3
  lg:grid-cols-3 lg:grid-cols-4 lg:grid-cols-5 lg:col-span-2 lg:col-span-3
  rpt-icon
`;

// The icon rule, exactly as the icon helper's markup expects it.
const input = `@tailwind base;
@tailwind components;
@tailwind utilities;
.rpt-icon{display:inline-block;width:1em;height:1em;vertical-align:-.125em;flex-shrink:0}
`;

const config = `module.exports = {
  content: [{ raw: ${JSON.stringify(classes)}, extension: 'html' }],
  plugins: [require(${JSON.stringify(path.join(root, 'node_modules', 'daisyui'))})],
  daisyui: { themes: ['light'], logs: false },
};
`;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'norva-report-css-'));
try {
  fs.writeFileSync(path.join(work, 'tailwind.config.cjs'), config);
  fs.writeFileSync(path.join(work, 'input.css'), input);
  const out = path.join(here, 'stipulation-review.css');
  execFileSync(process.execPath, [
    path.join(root, 'node_modules', 'tailwindcss', 'lib', 'cli.js'),
    '-c', path.join(work, 'tailwind.config.cjs'),
    '-i', path.join(work, 'input.css'),
    '-o', out,
    '--minify',
  ], {
    stdio: ['ignore', 'inherit', 'inherit'],
    cwd: work,
    env: { ...process.env, BROWSERSLIST_IGNORE_OLD_DATA: '1' },
  });
  // One file, one trailing newline-free text: what the helper writes is exactly this file.
  const css = fs.readFileSync(out, 'utf8').trimEnd();
  fs.writeFileSync(out, css);
  console.log(`${out}: ${Buffer.byteLength(css)} bytes`);
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
