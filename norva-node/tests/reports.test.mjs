// reports.render through callJson: a template and its data in, {html} out; template failures
// reject with "report render failed: " and the engine's text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openBareKit } from './addon.mjs';

test('reports.render renders a template with helpers over its data', async (t) => {
  const { kit, close } = await openBareKit();
  t.after(close);
  const source = '<h1>{{title}}</h1>{{#each loans}}<p>{{@index}} {{name}} {{subtract amount 0.5}}' +
    '{{#if (eq status "open")}} open{{else}} closed{{/if}}</p>{{/each}}{{icon "clock" "text-xs"}}';
  const data = { title: 'A & B', loans: [{ name: '<x>', amount: 2, status: 'open' }, { name: 'y', amount: 1.5 }] };
  const reply = await kit.callJson('reports.render', JSON.stringify({ source, data }));
  const html = JSON.parse(reply).html;
  assert.deepEqual(Object.keys(JSON.parse(reply)), ['html']);
  assert.ok(html.startsWith('<h1>A &amp; B</h1><p>0 &lt;x&gt; 1.5 open</p><p>1 y 1.0 closed</p>' +
    '<svg class="rpt-icon text-xs" '), html);
  // Data may be left out (null): missing values render as nothing.
  assert.equal(await kit.callJson('reports.render', '{"source":"[{{a.b}}]"}'), '{"html":"[]"}');
  assert.equal(await kit.callJson('reports.render', '["x{{this}}"]'), '{"html":"x"}');
});

test('reports.render failures', async (t) => {
  const { kit, close } = await openBareKit();
  t.after(close);
  const render = (params) => kit.callJson('reports.render', JSON.stringify(params));
  await assert.rejects(render({ source: '{{#if a}}x' }), {
    code: 'GenericFailure',
    message: 'report render failed: parse error at line 1, column 1: unclosed block {{#if}}',
  });
  await assert.rejects(render({ source: '{{add 2 2.5}}' }), {
    message: 'report render failed: render error at line 1, column 3: helper "add": argument "b" ' +
      'must be an integer, not 2.5',
  });
  await assert.rejects(kit.callJson('reports.render', '{"data":{}}'), { message: /^missing field `source`/ });
  await assert.rejects(kit.callJson('reports.compile', '{}'), {
    message: 'unknown norva-sdk method: reports.compile',
  });
});

test('reports.render stops a template that repeats, takes steps or writes past its bounds', async (t) => {
  const { kit, close } = await openBareKit();
  t.after(close);
  const render = (params) => kit.callJson('reports.render', JSON.stringify(params));
  // 24 nested blocks over two items would repeat their bodies 2^25 - 2 times
  const nesting = (depth) => '{{#each @root.a}}'.repeat(depth) + '{{/each}}'.repeat(depth);
  const nested = nesting(24);
  await assert.rejects(render({ source: nested, data: { a: [1, 2] } }), {
    message: 'report render failed: render error at line 1, column 395: the template repeats its ' +
      'blocks more than 10000000 times',
  });
  // a megabyte written a hundred times
  const big = { big: 'x'.repeat(1 << 20), rows: Array(100).fill(0) };
  await assert.rejects(render({ source: '{{#each rows}}{{@root.big}}{{/each}}', data: big }), {
    message: 'report render failed: render error at line 1, column 17: the rendered text passes ' +
      '67108864 bytes',
  });
  // a helper given a megabyte two hundred times: its text counts in steps
  const long = { s: 'x'.repeat(1 << 20), a: Array(200).fill(0) };
  await assert.rejects(render({ source: '{{#each a}}{{#if (len ../s)}}{{/if}}{{/each}}', data: long }), {
    message: 'report render failed: render error at line 1, column 19: the template takes more ' +
      'than 100000000 steps to render',
  });
  // within the bounds the same templates render
  assert.equal(await render({ source: `${nesting(4)}.`, data: { a: [1, 2] } }), '{"html":"."}');
  big.rows = Array(3).fill(0);
  assert.equal(JSON.parse(await render({ source: '{{#each rows}}{{@root.big}}{{/each}}', data: big })).html.length,
    3 << 20);
});
