// The spellings in which peers' encoders write a text, for the redaction tests of
// outbound_clients.test.mjs: each turns a text into the body of a JSON string (the characters
// between its quotes) as one language's encoder writes it, or as a peer writes a text it
// percent-encoded or escaped for XML before putting it into JSON. Every encoder here writes
// character by character, so a secret inside a text is spelled as the secret alone is.
const hex2 = (n) => n.toString(16).padStart(2, '0');
const hex4 = (n) => n.toString(16).padStart(4, '0');
// JSON.stringify's body of `text`, then `change` applied to each of its characters that is not
// part of an escape JSON.stringify wrote.
const jsonThen = (text, change) => JSON.stringify(text).slice(1, -1)
  .replace(/\\u[0-9a-f]{4}|\\.|[^]/gu, (c) => (c.length > 1 && c.startsWith('\\') ? c : change(c)));
const utf16Escape = (c) => Array.from({ length: c.length }, (_, i) => `\\u${hex4(c.charCodeAt(i))}`).join('');
const isAlnum = (c) => /^[A-Za-z0-9]$/.test(c);

export const SPELLINGS = [
  { name: 'as sent', spell: (text) => JSON.stringify(text).slice(1, -1) },
  { name: 'PHP (\\/)', spell: (text) => jsonThen(text, (c) => (c === '/' ? '\\/' : c)) },
  { name: '.NET (\\u002B, \\u0026, \\u003C, \\u003E, \\u0027)',
    spell: (text) => jsonThen(text, (c) => ("+&<>'".includes(c) ? `\\u${hex4(c.charCodeAt(0)).toUpperCase()}` : c)) },
  { name: 'Go (\\u0026, \\u003c, \\u003e)', spell: (text) => jsonThen(text, (c) => ('&<>'.includes(c) ? `\\u${hex4(c.charCodeAt(0))}` : c)) },
  { name: 'Python (\\u00e4)', spell: (text) => jsonThen(text, (c) => (c.charCodeAt(0) > 0x7e ? utf16Escape(c) : c)) },
  { name: 'every letter as \\u00xx', spell: (text) => jsonThen(text, (c) => (/[A-Za-z]/.test(c) ? `\\u00${hex2(c.charCodeAt(0))}` : c)) },
  { name: 'every sign as \\u00xx (\\u002d for "-")',
    spell: (text) => jsonThen(text, (c) => (c.charCodeAt(0) < 0x7f && !isAlnum(c) && c !== ' ' ? `\\u00${hex2(c.charCodeAt(0))}` : c)) },
  { name: 'percent-encoded in lower-case hex, + for a space',
    spell: (text) => JSON.stringify(encodeURIComponent(text).replace(/%[0-9A-F]{2}/g, (p) => p.toLowerCase())
      .replaceAll('%20', '+')).slice(1, -1) },
  { name: 'XML numeric references, decimal and hexadecimal',
    spell: (text) => JSON.stringify([...text].map((c) => {
      if (isAlnum(c) || c === ' ' || c === '\n') return c;
      const code = c.codePointAt(0);
      return code % 2 === 0 ? `&#${code};` : `&#x${code.toString(16)};`;
    }).join('')).slice(1, -1) },
];
