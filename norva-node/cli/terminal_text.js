// Text from outside (a peer's error, a file or conversation name, a model's words) as ./norva
// writes it to standard error or a terminal: its control characters escaped the way the addon's
// log lines escape them, so that it can neither break its line in two, forge another line, nor
// drive the terminal (set its title, clear the screen, move the cursor). The tab stays as it is;
// carriage return, line feed and NUL read "\r", "\n" and "\0"; the other C0 control characters,
// DEL and the C1 control characters (U+0080 to U+009F) read "\u{hex}". `lines` keeps the line
// feeds of a text that is meant to span lines (a chat reply on a terminal).
'use strict';

const CONTROLS = /[\x00-\x08\x0a-\x1f\x7f-\x9f]/g;
const CONTROLS_BUT_LINE_FEED = /[\x00-\x08\x0b-\x1f\x7f-\x9f]/g;
const NAMED = { '\r': '\\r', '\n': '\\n', '\0': '\\0' };

const escaped = (c) => NAMED[c] ?? `\\u{${c.charCodeAt(0).toString(16)}}`;

const terminalText = (text, { lines = false } = {}) =>
  String(text).replace(lines ? CONTROLS_BUT_LINE_FEED : CONTROLS, escaped);

module.exports = { terminalText };
