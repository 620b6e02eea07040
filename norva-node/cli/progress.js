// The progress line of the command line: one line on standard error, drawn only on a terminal
// and replaced in place as the work goes on. Whatever else is written to the terminal meanwhile
// goes through `around`, which takes the line away first and draws it again after.
'use strict';

const { terminalText } = require('./terminal_text.js');

const MIB = 1024 * 1024;

// "0:07", "12:30", "1:02:03".
function elapsed(ms) {
  const total = Math.floor(ms / 1000);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

const mebibytes = (bytes) => `${(bytes / MIB).toFixed(1)} MiB`;

class ProgressLine {
  // `writeErr` writes a text to standard error; `describe(seconds)` gives the line's text, asked
  // again every second so that the elapsed time moves while nothing else does. `keepBelow`, when
  // given, is told the bytes that draw the line as it is drawn ('' once it is gone): the addon's
  // log lines, which reach the terminal without passing here, then clear the line first and draw
  // it again after themselves.
  constructor(writeErr, describe, keepBelow = undefined) {
    this.writeErr = writeErr;
    this.describe = describe;
    this.keepBelow = keepBelow ?? (() => {});
    this.started = Date.now();
    this.shown = false;
    this.timer = setInterval(() => this.draw(), 1000);
    this.timer.unref();
  }

  elapsed() {
    return elapsed(Date.now() - this.started);
  }

  // The line as drawn: a file or step name from outside cannot break it or drive the terminal.
  text() {
    const columns = process.stderr.columns || 80;
    const text = terminalText(this.describe(this));
    return text.length < columns ? text : `${text.slice(0, Math.max(0, columns - 2))}…`;
  }

  draw() {
    const drawing = `\r${this.text()}\x1b[K`;
    this.keepBelow(drawing);
    this.writeErr(drawing);
    this.shown = true;
  }

  clear() {
    this.keepBelow('');
    if (this.shown) this.writeErr('\r\x1b[K');
    this.shown = false;
  }

  around(fn) {
    const was = this.shown;
    this.clear();
    fn();
    if (was) this.draw();
  }

  // Stops the line, leaving its last state on the terminal.
  end() {
    clearInterval(this.timer);
    this.keepBelow('');
    this.writeErr(`\r${this.text()}\x1b[K\n`);
    this.shown = false;
  }
}

module.exports = { ProgressLine, elapsed, mebibytes, MIB };
