// A fake model provider for the node tests of document processing: an Anthropic messages server
// on 127.0.0.1 that answers each request by what it asks (a segmentation chunk, a whole-file
// classification, a page-ladder read or an OCR window) and counts the requests in flight. The
// twin of the C++ tests' picking responder (norva-inference/testing/model_requests.hpp).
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
