// Fake model providers for the node tests, Anthropic messages servers on 127.0.0.1: for document
// processing, one that answers each request by what it asks (a segmentation chunk, a whole-file
// classification, a page-ladder read or an OCR window) and counts the requests in flight, the
// twin of the C++ tests' picking responder (norva-inference/testing/model_requests.hpp); for chat
// turns, one that streams scripted replies in order.
//
// The kind is read from the request's JSON schema (output_config.format.schema): properties
// `kind` and `text` make a ladder read, `document_type` a classification, `segments` or `pages` a
// chunk; a request without a schema that carries a document is an OCR call.
import http from 'node:http';

export function readModelRequest(raw) {
  const body = JSON.parse(raw);
  const view = { kind: 'other', body, model: body.model ?? '', maxTokens: body.max_tokens ?? 0, text: '', attachments: [] };
  const texts = [];
  for (const message of body.messages ?? []) {
    if (typeof message.content === 'string') { texts.push(message.content); continue; }
    for (const block of message.content ?? []) {
      if (block.type === 'text') texts.push(block.text);
      else if ((block.type === 'image' || block.type === 'document') && block.source?.data !== undefined) {
        view.attachments.push({ mediaType: block.source.media_type, bytes: Buffer.from(block.source.data, 'base64') });
      }
    }
  }
  view.text = texts.join('\n');
  const properties = body.output_config?.format?.schema?.properties;
  if (properties?.kind && properties?.text) view.kind = 'ladder';
  else if (properties?.document_type) view.kind = 'classification';
  else if (properties?.segments || properties?.pages) view.kind = 'chunk';
  else if (!properties && view.attachments.length > 0) view.kind = 'ocr';
  return view;
}

// A reply of one text block: { status, body }.
export function textReply(text, stopReason = 'end_turn', model = 'fake-model') {
  return {
    status: 200,
    body: JSON.stringify({
      id: 'msg_fake', type: 'message', role: 'assistant', model,
      content: [{ type: 'text', text }], stop_reason: stopReason,
      usage: { input_tokens: 10, output_tokens: 5 },
    }),
  };
}

// Starts the server; `pick` holds one function per kind (chunk, classification, ladder, ocr),
// each given the request view and answering { status, body } (or a promise of it). A kind
// without one, or a body that is not JSON, gets HTTP 500. `delayMs` is waited before each reply.
// Answers { base, requests, inFlight(), maxInFlight() }; the server closes after the test.
export async function pickingProvider(t, pick = {}, delayMs = 0) {
  const requests = [];
  let inFlight = 0;
  let maxInFlight = 0;
  const server = http.createServer((req, res) => {
    inFlight += 1;
    maxInFlight = Math.max(maxInFlight, inFlight);
    let raw = '';
    req.setEncoding('utf8');
    req.on('data', (chunk) => { raw += chunk; });
    req.on('end', async () => {
      let reply = { status: 500, body: 'no reply for this request' };
      try {
        const view = readModelRequest(raw);
        requests.push(view);
        const fn = pick[view.kind];
        if (fn) reply = await fn(view);
      } catch (e) {
        reply = { status: 500, body: `fake provider: ${e.message}` };
      }
      if (delayMs > 0) await new Promise((resolve) => setTimeout(resolve, delayMs));
      inFlight -= 1;
      res.writeHead(reply.status, { 'content-type': 'application/json', connection: 'close' });
      res.end(reply.body);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => { server.closeAllConnections?.(); server.close(); });
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    requests,
    inFlight: () => inFlight,
    maxInFlight: () => maxInFlight,
  };
}

const sse = (...events) => events.map((e) => `event: ${e.type}\ndata: ${JSON.stringify(e)}\n\n`).join('');

// The events of one streamed reply: optional thinking, then the text pieces.
function streamed(pieces, { thinking, input = 12, output = 7, cacheRead = 0 } = {}) {
  const events = [{ type: 'message_start', message: { model: 'served-model', usage: { input_tokens: input, cache_read_input_tokens: cacheRead } } }];
  let index = 0;
  if (thinking) {
    events.push({ type: 'content_block_start', index, content_block: { type: 'thinking', thinking: '' } },
      { type: 'content_block_delta', index, delta: { type: 'thinking_delta', thinking } },
      { type: 'content_block_delta', index, delta: { type: 'signature_delta', signature: 'sig' } },
      { type: 'content_block_stop', index });
    index += 1;
  }
  events.push({ type: 'content_block_start', index, content_block: { type: 'text', text: '' } });
  for (const text of pieces) events.push({ type: 'content_block_delta', index, delta: { type: 'text_delta', text } });
  events.push({ type: 'content_block_stop', index },
    { type: 'message_delta', delta: { stop_reason: 'end_turn' }, usage: { output_tokens: output } },
    { type: 'message_stop' });
  return events;
}

// The events of a streamed reply that calls one tool.
function toolUse(id, name, input) {
  return [
    { type: 'message_start', message: { model: 'served-model', usage: { input_tokens: 20 } } },
    { type: 'content_block_start', index: 0, content_block: { type: 'tool_use', id, name, input: {} } },
    { type: 'content_block_delta', index: 0, delta: { type: 'input_json_delta', partial_json: JSON.stringify(input) } },
    { type: 'content_block_stop', index: 0 },
    { type: 'message_delta', delta: { stop_reason: 'tool_use' }, usage: { output_tokens: 6 } },
    { type: 'message_stop' },
  ];
}

// A streaming Anthropic messages server for chat turns: each request takes the next script, a
// function given (request, response) that writes the reply; a request without one gets HTTP 500.
// `reply` streams text, `useTool` one tool call, `hold` keeps a reply open until released,
// `holdWhole` answers an unstreamed request once released, and `arrived` resolves with the next
// request as it comes in. `received` keeps each request's path
// and headers.
export async function streamingProvider(t) {
  const scripts = [];
  const requests = [];
  const received = [];
  const waiting = [];
  let toolCalls = 0;
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      const request = JSON.parse(body);
      requests.push(request);
      received.push({ url: req.url, headers: req.headers });
      (waiting.shift() ?? (() => {}))(request);
      const script = scripts.shift();
      if (!script) {
        res.writeHead(500, { 'content-type': 'application/json', connection: 'close' });
        res.end('{"type":"error","error":{"type":"api_error","message":"no script"}}');
        return;
      }
      script(request, res);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => { server.closeAllConnections?.(); server.close(); });
  const open = (res) => res.writeHead(200, { 'content-type': 'text/event-stream', connection: 'close' });
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    requests,
    received,
    // A whole streamed reply.
    reply: (pieces, options) => scripts.push((_req, res) => { open(res); res.end(sse(...streamed(pieces, options))); }),
    // A reply that calls one tool with `input`.
    useTool: (name, input) => {
      toolCalls += 1;
      const id = `toolu_${toolCalls}`;
      scripts.push((_req, res) => { open(res); res.end(sse(...toolUse(id, name, input))); });
    },
    // The first `sent` events, then the stream stays open until `release` (the end) or the client leaves.
    hold: (pieces, sent) => {
      let release;
      const released = new Promise((resolve) => { release = resolve; });
      scripts.push(async (_req, res) => {
        open(res);
        const events = streamed(pieces);
        res.write(sse(...events.slice(0, sent)));
        await released;
        if (!res.writableEnded) res.end(sse(...events.slice(sent)));
      });
      return release;
    },
    // A whole (unstreamed) reply of one text block, sent only once released (as a carry note's).
    holdWhole: (text) => {
      let release;
      const released = new Promise((resolve) => { release = resolve; });
      scripts.push(async (_req, res) => {
        const { status, body } = textReply(text);
        await released;
        res.writeHead(status, { 'content-type': 'application/json', connection: 'close' });
        res.end(body);
      });
      return release;
    },
    arrived: () => new Promise((resolve) => waiting.push(resolve)),
  };
}

// A fake xAI image server: answers POST .../images/generations and .../images/edits with as many
// PNG images as the request's `n` asks for (each its own bytes), recording every request's path
// and parsed body.
export async function imageProvider(t) {
  const requests = [];
  const server = http.createServer((req, res) => {
    let raw = '';
    req.setEncoding('utf8');
    req.on('data', (chunk) => { raw += chunk; });
    req.on('end', () => {
      const body = JSON.parse(raw);
      requests.push({ path: req.url, body });
      const png = (i) => Buffer.concat([Buffer.from('89504e470d0a1a0a', 'hex'), Buffer.from(`image ${requests.length}.${i}`)]);
      const data = Array.from({ length: body.n ?? 1 }, (_, i) => ({ b64_json: png(i + 1).toString('base64') }));
      res.writeHead(200, { 'content-type': 'application/json', connection: 'close' });
      res.end(JSON.stringify({ created: 1, model: 'served-image-model', data }));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => { server.closeAllConnections?.(); server.close(); });
  return { base: `http://127.0.0.1:${server.address().port}`, requests };
}

// An OpenAI chat-completions server (POST .../chat/completions), as a local llama-server, Ollama
// or company gateway speaks it. A request that asks for a JSON answer (`response_format` with a
// schema, as document processing sends) is answered by `pick[kind]` as `pickingProvider` does,
// the kind read from the schema's properties; every other request takes the next script: `reply`
// streams text, `useTool` one tool call, `hold` the first `sent` pieces and then waits for
// `release` (or for the client to leave), `trickle` streams without end. A request is answered as a stream when it asks for one
// (`"stream": true`) and as one whole reply otherwise. Requests are kept as
// { url, authorization, body } with the body parsed; `arrived` resolves with the next one.
export async function openAiProvider(t, pick = {}) {
  const scripts = [];
  const requests = [];
  const waiting = [];
  let toolCalls = 0;
  const chunk = (choice, extra = {}) => ({ id: 'chatcmpl-fake', object: 'chat.completion.chunk', model: 'served-model',
    choices: choice === null ? [] : [{ index: 0, ...choice }], ...extra });
  const usage = { prompt_tokens: 30, completion_tokens: 8, prompt_tokens_details: { cached_tokens: 4 } };
  // A reply's chunks: text pieces, or one tool call, then its finish reason and the usage.
  const textChunks = (pieces) => [chunk({ delta: { role: 'assistant', content: '' } }),
    ...pieces.map((content) => chunk({ delta: { content } })),
    chunk({ delta: {}, finish_reason: 'stop' }), chunk(null, { usage })];
  const toolChunks = (id, name, args) => [
    chunk({ delta: { role: 'assistant', tool_calls: [{ index: 0, id, type: 'function', function: { name, arguments: '' } }] } }),
    chunk({ delta: { tool_calls: [{ index: 0, function: { arguments: JSON.stringify(args) } }] } }),
    chunk({ delta: {}, finish_reason: 'tool_calls' }), chunk(null, { usage })];
  // The whole-reply form of the same chunks.
  const whole = (chunks) => {
    let content = '';
    const calls = [];
    for (const c of chunks) {
      const delta = c.choices[0]?.delta ?? {};
      if (typeof delta.content === 'string') content += delta.content;
      for (const call of delta.tool_calls ?? []) {
        if (call.id) calls.push({ id: call.id, type: 'function', function: { name: call.function.name, arguments: '' } });
        else calls.at(-1).function.arguments += call.function.arguments;
      }
    }
    const message = { role: 'assistant', content, ...(calls.length > 0 ? { tool_calls: calls } : {}) };
    return JSON.stringify({ id: 'chatcmpl-fake', object: 'chat.completion', model: 'served-model',
      choices: [{ index: 0, message, finish_reason: calls.length > 0 ? 'tool_calls' : 'stop' }], usage });
  };
  const sse = (chunks) => chunks.map((c) => `data: ${JSON.stringify(c)}\n\n`).join('');
  const send = (request, res, chunks) => {
    if (request.stream) {
      res.writeHead(200, { 'content-type': 'text/event-stream', connection: 'close' });
      res.end(`${sse(chunks)}data: [DONE]\n\n`);
    } else {
      res.writeHead(200, { 'content-type': 'application/json', connection: 'close' });
      res.end(whole(chunks));
    }
  };
  const server = http.createServer((req, res) => {
    let raw = '';
    req.setEncoding('utf8');
    req.on('data', (c) => { raw += c; });
    req.on('end', async () => {
      let body;
      try {
        body = JSON.parse(raw);
      } catch {
        res.writeHead(400, { connection: 'close' });
        res.end('{"error":{"message":"not JSON"}}');
        return;
      }
      const request = { url: req.url, authorization: req.headers.authorization ?? null, body };
      requests.push(request);
      (waiting.shift() ?? (() => {}))(request);
      const properties = body.response_format?.json_schema?.schema?.properties;
      if (properties) {
        const kind = properties.kind && properties.text ? 'ladder'
          : properties.document_type ? 'classification' : properties.segments || properties.pages ? 'chunk' : 'other';
        const fn = pick[kind];
        if (!fn) {
          res.writeHead(500, { 'content-type': 'application/json', connection: 'close' });
          res.end(`{"error":{"message":"no answer for a ${kind} request"}}`);
          return;
        }
        send(body, res, textChunks([JSON.stringify(await fn(request))]));
        return;
      }
      const script = scripts.shift();
      if (!script) {
        res.writeHead(500, { 'content-type': 'application/json', connection: 'close' });
        res.end('{"error":{"message":"no script"}}');
        return;
      }
      script(body, res);
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => { server.closeAllConnections?.(); server.close(); });
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    requests,
    // `pieces` may be a function of the request's body.
    reply: (pieces) => scripts.push((body, res) => send(body, res, textChunks(typeof pieces === 'function' ? pieces(body) : pieces))),
    // `args` may be a function of the request's body.
    useTool: (name, args) => {
      toolCalls += 1;
      const id = `call_${toolCalls}`;
      scripts.push((body, res) => send(body, res, toolChunks(id, name, typeof args === 'function' ? args(body) : args)));
    },
    // Streams `piece` again and again, every 20 ms, until the client goes away.
    trickle: (piece) => scripts.push((_body, res) => {
      res.writeHead(200, { 'content-type': 'text/event-stream', connection: 'close' });
      res.write(sse([chunk({ delta: { role: 'assistant', content: '' } })]));
      const timer = setInterval(() => res.write(sse([chunk({ delta: { content: piece } })])), 20);
      res.on('close', () => clearInterval(timer));
    }),
    hold: (pieces, sent) => {
      let release;
      const released = new Promise((resolve) => { release = resolve; });
      scripts.push(async (_body, res) => {
        res.writeHead(200, { 'content-type': 'text/event-stream', connection: 'close' });
        const chunks = textChunks(pieces);
        res.write(sse(chunks.slice(0, sent)));
        await released;
        if (!res.writableEnded && !res.destroyed) res.end(`${sse(chunks.slice(sent))}data: [DONE]\n\n`);
      });
      return release;
    },
    arrived: () => new Promise((resolve) => waiting.push(resolve)),
  };
}

// An xAI responses server (POST .../responses): each request takes the next reply in order, a
// text streamed as `response.output_text.delta` events when the request asks for a stream, else
// answered whole; `usage` is the reply's usage ({ input_tokens, output_tokens }). A request
// without a reply gets HTTP 500. Requests are kept as { url, body } with the body parsed.
export async function xaiProvider(t) {
  const replies = [];
  const requests = [];
  const server = http.createServer((req, res) => {
    let raw = '';
    req.setEncoding('utf8');
    req.on('data', (c) => { raw += c; });
    req.on('end', () => {
      const body = JSON.parse(raw);
      requests.push({ url: req.url, body });
      const next = replies.shift();
      if (!next) {
        res.writeHead(500, { 'content-type': 'application/json', connection: 'close' });
        res.end('{"error":{"message":"no reply"}}');
        return;
      }
      const response = { id: 'resp_fake', model: 'served-grok', status: 'completed', usage: next.usage };
      if (body.stream) {
        res.writeHead(200, { 'content-type': 'text/event-stream', connection: 'close' });
        const events = [{ type: 'response.created', response: { id: 'resp_fake' } },
          { type: 'response.output_text.delta', output_index: 0, delta: next.text },
          { type: 'response.completed', response }];
        res.end(events.map((e) => `data: ${JSON.stringify(e)}\n\n`).join(''));
      } else {
        res.writeHead(200, { 'content-type': 'application/json', connection: 'close' });
        res.end(JSON.stringify({ ...response,
          output: [{ type: 'message', role: 'assistant', content: [{ type: 'output_text', text: next.text }] }] }));
      }
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => { server.closeAllConnections?.(); server.close(); });
  return {
    base: `http://127.0.0.1:${server.address().port}`,
    requests,
    reply: (text, usage = { input_tokens: 20, output_tokens: 5 }) => replies.push({ text, usage }),
  };
}
