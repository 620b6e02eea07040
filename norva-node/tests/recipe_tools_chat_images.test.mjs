// The image tools through callJson on a real workspace with the shared fake image server:
// set_image_defaults' choices, counts and summaries; generate_image's precedence of saved
// defaults over a model call and of a direct run over the defaults, its notes, counts, titles,
// edit sources (attachments by type and size, the last image) and a save that fails among four.
import test from 'node:test';
import assert from 'node:assert/strict';
import { recipeWorkspace } from './recipe_tools_chat_fixture.mjs';

const STUDIO = 'image-studio';
const PNG = Buffer.from('89504e470d0a1a0a', 'hex');

async function imageWorkspace(t) {
  const w = await recipeWorkspace(t, 'norva-recipe-images-');
  const images = await w.useImages();
  const defaults = (input) => w.run(STUDIO, 'set_image_defaults', input);
  const generate = (input) => w.run(STUDIO, 'generate_image', input);
  const stage = async (fileName, mimeType, content) => (await w.call('stagedFiles.create', {
    notebookId: w.sessionId, fileName, mimeType, contentBase64: Buffer.from(content).toString('base64'),
  })).id;
  return { ...w, images, defaults, generate, stage };
}

const saved = (parts, notes = '') =>
  `Generated and saved ${parts}; ${parts.startsWith('1 image ') ? 'it is' : 'they are'} shown in the chat as a card the person can download.` +
  `${notes} Describe what you made in a sentence; the image itself is already shown.`;

test('set_image_defaults saves the choices it is given, each call a new artifact', async (t) => {
  const w = await imageWorkspace(t);
  const cases = [
    // [input, answer, saved content]
    [{}, "Saved this chat's image defaults: the provider's defaults. generate_image uses them from now on.", '{}'],
    [{ aspect_ratio: ' 16:9 ', resolution: '2k', count: 4 },
      "Saved this chat's image defaults: shape 16:9, detail 2k, variations 4. generate_image uses them from now on.",
      '{"aspect_ratio":"16:9","count":4,"resolution":"2k"}'],
    [{ quality: 'auto', count: 0 }, "Saved this chat's image defaults: quality auto, variations 1. generate_image uses them from now on.",
      '{"count":1,"quality":"auto"}'],
    [{ count: 25, resolution: '  ' }, "Saved this chat's image defaults: variations 10. generate_image uses them from now on.", '{"count":10}'],
    [{ count: '+3' }, "Saved this chat's image defaults: variations 3. generate_image uses them from now on.", '{"count":3}'],
    [{ count: '-3', aspect_ratio: 5 }, "Saved this chat's image defaults: the provider's defaults. generate_image uses them from now on.", '{}'],
    [{ count: 2.5 }, "Saved this chat's image defaults: the provider's defaults. generate_image uses them from now on.", '{}'],
    [{ count: 4.0 }, "Saved this chat's image defaults: variations 4. generate_image uses them from now on.", '{"count":4}'],
  ];
  for (const [input, answer, content] of cases) {
    assert.equal(await w.defaults(input), answer, JSON.stringify(input));
    const id = w.idsOf('image-settings').at(-1);
    assert.equal(await w.textOf(id), content);
    assert.deepEqual(w.refsOf(id)[0], ['summary', answer.slice("Saved this chat's image defaults: ".length, answer.indexOf('. generate_image'))]);
  }
  const count = w.idsOf('image-settings').length;
  assert.equal(await w.defaults({ resolution: '2k', aspect_ratio: '7:5' }),
    'Error: "7:5" is not a valid aspect_ratio. Choose one of: auto, 1:1, 16:9, 9:16, 4:3, 3:4, 3:2, 2:3, 2:1, 1:2, 19.5:9, 9:19.5, 20:9, 9:20, 21:9, 5:2.');
  assert.equal(await w.defaults({ quality: 'high' }), 'Error: "high" is not a valid quality. Choose one of: low, medium, auto.');
  assert.equal(w.idsOf('image-settings').length, count);
});

test('saved defaults win over a model call, and a direct run wins over them', async (t) => {
  const w = await imageWorkspace(t);
  w.sql('catalog.norvadb', "INSERT INTO agents (agent_id, agent_key, label, system_prompt, updated_at) VALUES ('g', 'general-assistant', 'Assistant', 'p', 't');");
  await w.defaults({ aspect_ratio: '16:9', count: 4 });
  await w.saveArtifact('image-settings', 'application/json', JSON.stringify({ aspect_ratio: '16:9', count: 4, quality: 'ultra' }));
  const asked = { prompt: 'A quiet main-street bank at sunrise', aspect_ratio: '1:1', count: 2 };

  const model = await w.model();
  await w.send('Make a banner', {
    agentKey: 'general-assistant',
    script: (p) => { p.useTool('generate_image', asked); p.reply(['Here it is.']); },
  });
  assert.deepEqual(w.images.requests[0], {
    path: '/v1/images/generations',
    body: { aspect_ratio: '16:9', model: 'grok-imagine-image-2.0', n: 4, prompt: asked.prompt, response_format: 'b64_json' },
  });
  const result = model.requests[1].messages.at(-1).content.find((b) => b.type === 'tool_result');
  const text = typeof result.content === 'string' ? result.content : result.content.map((b) => b.text).join('\n');
  assert.equal(text, saved('4 images titled "A quiet main-street bank at sunrise"',
    " This chat's saved image defaults took the place of what you asked for: aspect_ratio 16:9 (you asked for 1:1) and count 4 (you asked for 2)."));

  // Run from the quick-tool form, the caller's values count; the saved quality is no choice.
  assert.equal(await w.generate({ ...asked, quality: 'low' }), saved('2 images titled "A quiet main-street bank at sunrise"'));
  assert.deepEqual(w.images.requests[1].body,
    { aspect_ratio: '1:1', model: 'grok-imagine-image-2.0', n: 2, prompt: asked.prompt, quality: 'low', response_format: 'b64_json' });
  assert.equal(await w.generate({ prompt: 'x', count: 0 }), saved('1 image titled "x"'));
  assert.equal(w.images.requests[2].body.n, 1);
  assert.equal(w.images.requests[2].body.quality, undefined);
  assert.equal(w.images.requests[2].body.aspect_ratio, '16:9');
  await w.generate({ prompt: 'x', count: 50 });
  assert.equal(w.images.requests[3].body.n, 10);

  const [first, second] = w.idsOf('image');
  assert.deepEqual(w.refsOf(first).slice(0, 4), [['title', asked.prompt], ['prompt', asked.prompt],
    ['model', 'grok-imagine-image-2.0'], ['variation', '1 of 4']]);
  assert.deepEqual(w.refsOf(second)[3], ['variation', '2 of 4']);
  assert.equal(await w.generate({ prompt: '  ' }), 'Error: `prompt` is required \u2014 describe what the image should show.');
});

test('titles, edit sources and a save failing among four', async (t) => {
  const w = await imageWorkspace(t);
  const sixty = 'a'.repeat(30) + ' ' + 'b'.repeat(29);
  assert.equal(await w.generate({ prompt: sixty, title: '   ' }), saved(`1 image titled "${sixty}"`));
  assert.equal(await w.generate({ prompt: 'c'.repeat(61) }), saved(`1 image titled "${'c'.repeat(60)}\u2026"`));
  assert.equal(await w.generate({ prompt: `${sixty}b` }), saved(`1 image titled "${'a'.repeat(30)}\u2026"`));

  assert.equal(await w.generate({ prompt: 'p', edit: 'attachment' }),
    'There is no image attached to this chat to edit: ask the person to attach one, or generate a new image instead.');
  await w.stage('a.png', 'image/png', Buffer.concat([PNG, Buffer.from('a')]));
  await w.stage('b.pdf', 'application/pdf', '%PDF-1.4');
  const jpeg = await w.stage('c.jpg', 'image/jpeg', Buffer.from('ffd8ffe0c', 'hex'));
  await w.stage('d.pdf', 'application/pdf', '%PDF-1.4');
  assert.equal(await w.generate({ prompt: 'brighter', edit: 'attachment', count: 1 }),
    'Edited and saved 1 image titled "brighter"; it is shown in the chat as a card the person can download. ' +
    'Describe what you made in a sentence; the image itself is already shown.');
  const edit = w.images.requests.at(-1);
  assert.equal(edit.path, '/v1/images/edits');
  assert.deepEqual(edit.body.image, { type: 'image_url', url: `data:image/jpeg;base64,${Buffer.from('ffd8ffe0c', 'hex').toString('base64')}` });
  const edited = w.idsOf('image').at(-1);
  assert.deepEqual(w.refsOf(edited).slice(3, 5), [['editedFromId', jpeg], ['editedFrom', 'c.jpg']]);
  assert.equal(await w.generate({ prompt: 'p', edit: 'Attachment' }),
    "Unknown edit 'Attachment': use \"attachment\" to edit the attached image or \"last_image\" to refine the last image made here, or leave edit out.");

  // The last image made here; the newest attachment at the size limit and one byte over.
  await w.generate({ prompt: 'again', edit: 'last_image' });
  assert.equal(w.images.requests.at(-1).body.image.url.startsWith('data:image/png;base64,'), true);
  assert.deepEqual(w.refsOf(w.idsOf('image').at(-1))[3], ['editedFromId', edited]);
  const big = Buffer.alloc(20_000_001, 1);
  PNG.copy(big);
  await w.stage('big.png', 'image/png', big);
  assert.equal(await w.generate({ prompt: 'p', edit: 'attachment' }),
    '"big.png" is too large to edit (20.0 MB). Ask the user for a smaller version.');
  await w.stage('limit.png', 'image/png', big.subarray(0, 20_000_000));
  const before = w.images.requests.length;
  assert.match(await w.generate({ prompt: 'p', edit: 'attachment' }), /^Edited and saved 1 image/);
  assert.equal(w.images.requests.length, before + 1);

  // Four images, the second refused by the notebook.
  w.chatRows("CREATE TRIGGER no_second BEFORE INSERT ON artifact_refs WHEN NEW.ref_key = 'variation' AND " +
    "NEW.ref_value = '2 of 4' BEGIN SELECT RAISE(ABORT, 'no room for it'); END;");
  const count = w.idsOf('image').length;
  assert.equal(await w.generate({ prompt: 'four', count: 4 }),
    'Generated and saved 3 images titled "four"; they are shown in the chat as a card the person can download. ' +
    '1 of 4 could not be saved. Describe what you made in a sentence; the image itself is already shown.');
  const four = w.idsOf('image').slice(count);
  assert.deepEqual(four.map((id) => w.refsOf(id).find(([key]) => key === 'variation')[1]), ['1 of 4', '3 of 4', '4 of 4']);
});
