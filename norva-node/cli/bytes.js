// Byte-carrying replies on the command line. Three methods have a callBytesJson route that hands
// the bytes over as they are; a few others answer through callJson with the bytes inside the
// reply (as an array of numbers, or Base64 text). `./norva bytes METHOD` serves both kinds the
// same way: the bytes go to standard output or a file, and with a file the rest of the reply is
// printed. `./norva call` of any of them says to use `bytes` instead of printing the bytes as
// JSON.
'use strict';

// The callJson methods whose reply carries a file's bytes: the member that holds them, how they
// are written there, and whether the reply is a list of such objects (each written to a file of
// its own in the folder --out names).
const CALL_REPLIES = {
  'documents.file': { member: 'buffer', encoding: 'numbers' },
  'documents.image': { member: 'buffer', encoding: 'numbers' },
  'documents.pageImages': { member: 'buffer', encoding: 'numbers', list: true },
  'context.readBlob': { member: 'contentBase64', encoding: 'base64' },
  'salesforce.retrieveDocument': { member: 'base64', encoding: 'base64' },
};

// The methods of the callBytesJson route (the method catalog's "bytes" routes; a test keeps the
// two lists the same). Their callJson twins, where they have one, answer the bytes as numbers.
const BYTES_ROUTE = new Set(['artifacts.bytes', 'artifacts.resolveUrl', 'featureNotebooks.download']);

// Whether `./norva bytes` serves `method`, and how: 'bytes' (callBytesJson), 'call' (callJson,
// the bytes taken out of the reply) or undefined.
function bytesRoute(method) {
  if (BYTES_ROUTE.has(method)) return 'bytes';
  if (Object.hasOwn(CALL_REPLIES, method)) return 'call';
  return undefined;
}

// What `./norva call` says of a byte-carrying method, or undefined for any other.
function useBytesHint(method) {
  if (bytesRoute(method) === undefined) return undefined;
  const out = CALL_REPLIES[method]?.list ? '--out FOLDER' : '--out FILE';
  return `${method} answers bytes: use ./norva bytes ${method} PARAMS ${out}` +
    `${CALL_REPLIES[method]?.list ? '' : ' (or without --out, to standard output)'}`;
}

function bytesOf(value, spec, method) {
  const held = value?.[spec.member];
  if (spec.encoding === 'base64' && typeof held === 'string') return Buffer.from(held, 'base64');
  if (spec.encoding === 'numbers' && Array.isArray(held)) return Buffer.from(held);
  throw new Error(`${method} answered no ${spec.member} member`);
}

// The file name of one image of a list: "page-0001.jpg" by its page number.
function listedFileName(item, index) {
  const page = Number.isInteger(item?.pageNumber) ? item.pageNumber : index + 1;
  const type = typeof item?.mimeType === 'string' ? item.mimeType : '';
  const extension = { 'image/jpeg': 'jpg', 'image/png': 'png', 'image/webp': 'webp' }[type] ?? 'bin';
  return `page-${String(page).padStart(4, '0')}.${extension}`;
}

// The reply text of a callJson method of CALL_REPLIES as {bytes, meta} (meta: the reply without
// the bytes, as JSON text) or, for a list, {files: [{name, bytes}], meta}; null when the reply
// is null.
function splitCallReply(method, text) {
  const spec = CALL_REPLIES[method];
  const value = JSON.parse(text);
  if (value === null) return null;
  if (spec.list) {
    if (!Array.isArray(value)) throw new Error(`${method} answered no list`);
    const files = value.map((item, i) => ({ name: listedFileName(item, i), bytes: bytesOf(item, spec, method) }));
    const meta = value.map((item, i) => {
      const { [spec.member]: _bytes, ...rest } = item;
      return { ...rest, file: files[i].name };
    });
    return { files, meta: JSON.stringify(meta) };
  }
  const bytes = bytesOf(value, spec, method);
  const { [spec.member]: _bytes, ...rest } = value;
  return { bytes, meta: JSON.stringify(rest) };
}

module.exports = { CALL_REPLIES, BYTES_ROUTE, bytesRoute, useBytesHint, splitCallReply };
