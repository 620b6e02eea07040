// `./norva chat`: a conversation with an assistant over the calls the desktop application makes
// (chat.sessionForAgent or chat.createSession, chat.setNotebookScope, chat.run, chat.history).
// The reply's text streams to standard output as it arrives; tool calls, widgets, usage and the
// context figures go to standard error as short lines, coloured only on a terminal.
//
// The workspace is held only while the command works on it: the opening of the conversation,
// and each turn. Between turns (at the prompt, or while a pipe gives no line) the lock is
// released, so that other commands can run, and each turn opens the workspace afresh, waiting
// for a command that holds it.
'use strict';

const { whileInterruptible, cancelTurn, CANCELLED } = require('./stream.js');
const { terminalText } = require('./terminal_text.js');

const DEFAULT_AGENT = 'general-assistant';

const number = (n) => (typeof n === 'number' ? n.toLocaleString('en-US') : String(n));

// One line of a tool input: compact JSON, clipped.
function clip(text, width) {
  const flat = String(text).replace(/\s+/g, ' ').trim();
  return flat.length <= width ? flat : `${flat.slice(0, width - 1)}…`;
}

function seconds(ms) {
  return ms < 10000 ? `${(ms / 1000).toFixed(1)} s` : `${Math.round(ms / 1000)} s`;
}

// The writer of one conversation's output: reply text to standard output, everything else to
// standard error, with the text's line ended first where both go to one terminal. The lines on
// standard error carry a model's and a tool's text with its control characters escaped; so does
// the reply on a terminal (its line breaks kept), while a pipe gets the reply as it came.
class ChatOutput {
  constructor(io) {
    this.io = io;
    this.colour = io.stderrTerminal && !('NO_COLOR' in process.env);
    this.stdoutTerminal = io.stdoutTerminal;
    this.sharedTerminal = io.stderrTerminal && this.stdoutTerminal;
    this.midLine = false;
  }

  paint(code, text) {
    return this.colour ? `\x1b[${code}m${text}\x1b[0m` : text;
  }

  text(piece) {
    if (piece.length === 0) return;
    this.io.write(this.stdoutTerminal ? terminalText(piece, { lines: true }) : piece);
    this.midLine = !piece.endsWith('\n');
  }

  // Ends the reply's line on standard output.
  endText() {
    if (this.midLine) this.io.write('\n');
    this.midLine = false;
  }

  info(line, code = '2') {
    if (this.sharedTerminal) this.endText();
    this.io.writeTo(2, `${this.paint(code, terminalText(line))}\n`);
  }
}

// The short line of one finished tool call: its name and input, its duration, and the outcome's
// summary, or "failed: ..." for a call that failed.
function toolLine(call, result, ms) {
  const input = call.input === undefined || call.input === null ? '' : ` ${clip(JSON.stringify(call.input), 60)}`;
  const summary = typeof result.summary === 'string' ? result.summary : '';
  const failed = summary.startsWith('Error: ');
  const outcome = failed ? `failed: ${clip(summary.slice('Error: '.length), 100)}` : clip(summary, 100);
  return { text: `  ${call.name}${input} · ${seconds(ms)}${outcome ? ` · ${outcome}` : ''}`, failed };
}

// The closing line of a turn: model, tokens, context figures and time.
function closingLine(result, ms) {
  const parts = [];
  if (result.cancelled) parts.push('stopped by the user');
  if (typeof result.model === 'string' && result.model) parts.push(result.model);
  const u = result.usage ?? {};
  parts.push(`${number(u.inputTokens ?? 0)} in`, `${number(u.outputTokens ?? 0)} out`);
  if (u.cacheReadTokens) parts.push(`${number(u.cacheReadTokens)} cached`);
  const last = result.lastRoundUsage ?? {};
  const context = (last.inputTokens ?? 0) + (last.cacheReadTokens ?? 0) + (last.cacheCreateTokens ?? 0);
  if (context > 0) {
    parts.push(typeof result.contextWindow === 'number'
      ? `context ${number(context)} of ${number(result.contextWindow)} tokens`
      : `context ${number(context)} tokens`);
  }
  parts.push(seconds(ms));
  return parts.join(' · ');
}

// One turn: streams it and answers {result} or throws the call's failure. `interrupt` is set by
// the caller to cancel the turn.
async function runTurn(io, out, kit, session, content, handle) {
  const calls = new Map();
  const started = Date.now();
  const params = JSON.stringify({ sessionId: session.id, agentKey: session.agent, content });
  const reply = await io.routed(kit.callStreamJson('chat.run', params, (_error, text) => {
    let e;
    try {
      e = JSON.parse(text);
    } catch {
      return;
    }
    if (handle.closed) return;
    switch (e.type) {
      case 'chat:text-delta':
        out.text(e.text);
        break;
      case 'chat:tool-use':
        calls.set(e.id, { name: e.name, input: e.input, at: Date.now() });
        break;
      case 'chat:tool-result': {
        const call = calls.get(e.toolUseId) ?? { name: 'tool', at: Date.now() };
        const line = toolLine(call, e, Date.now() - call.at);
        out.info(line.text, line.failed ? '31' : '36');
        if (e.widget) {
          const title = typeof e.widget.data?.title === 'string' ? `: ${clip(e.widget.data.title, 60)}` : '';
          out.info(`  ${call.name} shows a ${e.widget.primitive} widget${title}`, '36');
        }
        break;
      }
      case 'chat:done':
      case 'chat:cancelled':
        out.endText();
        break;
      default:
        break;
    }
  }), 'chat.run', 'stream').finally(() => {
    handle.settled = true;
    if (!handle.closed) out.endText();
  });
  const result = JSON.parse(reply);
  if (!handle.closed) out.info(closingLine(result, Date.now() - started));
  return result;
}

// The parsed reply of `method` on `kit`.
const callOn = (io, kit) => async (method, params) =>
  JSON.parse(await io.routed(kit.callJson(method, JSON.stringify(params)), method, 'call'));

// The assistant's own conversation (the one chat.sessionForAgent answers), when there is one.
function ownConversation(sessions, agent) {
  return sessions.find((s) => s.metadata?.['norva.chat.agentKey'] === agent && s.metadata?.['norva.chat.kind'] !== 'remote');
}

// The conversation: --session, a new one (--new), or the assistant's own (made on first use);
// then the notebooks it may read (--notebook), the first pinned as the one its tools read. A new
// conversation reads the notebooks of the assistant's own unless --notebook names others.
// Answers {id, agent, made (by --new), madeHere (by this command, --new or on first use)}. A
// conversation made here is removed again when the command fails before a message is stored in
// it (`discardIfEmpty`): the `session` it answers is then filled in afresh by the next turn.
async function openSession(io, kit, options, session = {}) {
  const agent = options.agent ?? DEFAULT_AGENT;
  const call = callOn(io, kit);
  let id = options.session;
  let made = false;
  let madeHere = false;
  let scope;
  if (options.notebook !== undefined) scope = { notebookIds: options.notebook, pinned: options.notebook[0] };
  if (id === undefined && options.new !== undefined) {
    if (scope === undefined) {
      const own = ownConversation(await call('chat.listSessions', {}), agent);
      const current = own === undefined ? undefined : await call('chat.notebookScope', { sessionId: own.id });
      if (current?.notebookIds?.length > 0) scope = { notebookIds: current.notebookIds, pinned: current.pinned ?? null };
    }
    id = (await call('chat.createSession', { title: options.new })).id;
    made = true;
    madeHere = true;
  } else if (id === undefined) {
    madeHere = ownConversation(await call('chat.listSessions', {}), agent) === undefined;
    id = (await call('chat.sessionForAgent', { agentKey: agent, title: agent })).id;
  }
  Object.assign(session, { id, agent, made, madeHere });
  if (scope !== undefined) await call('chat.setNotebookScope', { sessionId: id, ...scope });
  if (made) io.note(`new session ${id}`);
  return session;
}

// After a failure: the conversation this command made, when it holds no message yet (the
// assistant is unknown, the workspace has no catalog, a notebook named is not there), is deleted,
// so that a command that did nothing leaves nothing in `chat --list`; its `id` is then cleared.
// Once a message is stored the conversation stays. Best effort: whatever fails here leaves the
// conversation as it is, and the command's own failure is what is reported.
async function discardIfEmpty(io, kit, session) {
  if (!session.madeHere || session.id === undefined) return;
  try {
    const call = callOn(io, kit);
    if (((await call('chat.history', { sessionId: session.id })).messages ?? []).length > 0) {
      session.madeHere = false;
      return;
    }
    await call('chat.deleteSession', { id: session.id });
    session.id = undefined;
  } catch {
    // Left as it is.
  }
}

// A turn with Ctrl-C and a closed standard output: either cancels the turn (cancelChat), and a
// second Ctrl-C ends the process at once. Answers {result, interrupted, closed}.
async function interruptibleTurn(io, out, kit, session, content) {
  const handle = { settled: false, closed: false, interrupted: false };
  const cancel = () => cancelTurn(kit, session.id, () => handle.settled);
  io.onStdoutClosed(() => {
    if (handle.closed) return;
    handle.closed = true;
    if (!handle.settled) {
      io.note(`standard output was closed: cancelling the turn of session ${session.id}`);
      cancel();
    }
  });
  const result = await whileInterruptible(() => {
    handle.interrupted = true;
    out.endText();
    io.note('cancelling the reply (Ctrl-C again ends at once)');
    cancel();
  }, () => runTurn(io, out, kit, session, content, handle));
  return { result, interrupted: handle.interrupted, closed: handle.closed };
}

// The workspace opened for the conversation's work: the lock is taken, waiting up to `wait`
// seconds (Infinity: for as long as it takes) for a command that holds it, and saying so; Ctrl-C
// gives up. Answers the kit, or undefined when Ctrl-C ended the wait.
async function waitingOpen(io, workspace, wait) {
  const stop = { stopped: false };
  try {
    return await whileInterruptible(() => { stop.stopped = true; }, () => workspace.open(wait, {
      stop,
      onWait: (holder) => io.note(`waiting for the workspace, which ${holder === undefined ? 'another process' : `process ${holder}`} holds (Ctrl-C gives up)`),
    }));
  } catch (e) {
    if (!stop.stopped) throw e;
    return undefined;
  }
}

// A turn on the workspace opened afresh for it: the lock is taken (waiting for a command that
// holds it; Ctrl-C gives up) and released when the turn ends. A conversation removed after an
// earlier failure (discardIfEmpty) is opened again first. Answers interruptibleTurn's answer,
// or {gaveUp} when Ctrl-C ended the wait.
async function lockedTurn(io, out, workspace, options, session, content) {
  const kit = await waitingOpen(io, workspace, Infinity);
  if (kit === undefined) {
    io.note('gave up waiting for the workspace: the message was not sent');
    return { gaveUp: true, interrupted: true, closed: false };
  }
  try {
    if (session.id === undefined) await openSession(io, kit, options, session);
    return await interruptibleTurn(io, out, kit, session, content);
  } catch (e) {
    await discardIfEmpty(io, kit, session);
    throw e;
  } finally {
    workspace.close();
  }
}

// The prompt of a terminal: one turn a line, history kept in the session; Ctrl-C cancels the
// reply in progress (at the prompt it clears the line), Ctrl-D ends.
async function promptLoop(io, out, workspace, options, session, history) {
  const turns = history.filter((m) => m.role === 'user').length;
  out.info(`session ${session.id} with ${session.agent}${turns > 0 ? ` (${turns} earlier turn${turns === 1 ? '' : 's'})` : ''}; ` +
    'Ctrl-C stops a reply, Ctrl-D ends');
  const rl = require('node:readline').createInterface({ input: process.stdin, output: process.stdout, terminal: true,
    history: history.filter((m) => m.role === 'user').map((m) => m.text).reverse().slice(0, 100) });
  rl.setPrompt(out.paint('1', '> '));
  const lines = [];
  let wake;
  let ended = false;
  rl.on('line', (line) => { lines.push(line); wake?.(); });
  rl.on('close', () => { ended = true; wake?.(); });
  rl.on('SIGINT', () => {
    rl.write(null, { ctrl: true, name: 'u' });
    io.write('\n');
    rl.prompt();
  });
  for (;;) {
    rl.prompt();
    while (lines.length === 0 && !ended) await new Promise((resolve) => { wake = resolve; });
    if (lines.length === 0) break;
    const content = lines.shift();
    if (content.trim() === '') continue;
    // The turn runs with the terminal in its usual mode, so Ctrl-C arrives as SIGINT.
    rl.pause();
    process.stdin.setRawMode?.(false);
    try {
      await lockedTurn(io, out, workspace, options, session, content);
    } catch (e) {
      out.info(`norva: ${await io.plainText(e)}`, '31');
    } finally {
      process.stdin.setRawMode?.(true);
      rl.resume();
    }
  }
  io.write('\n');
  rl.close();
}

// One turn per line of standard input (a pipe or a file); stops at the first turn that fails or
// is cancelled.
async function lineTurns(io, out, workspace, options, session) {
  const rl = require('node:readline').createInterface({ input: process.stdin, crlfDelay: Infinity, terminal: false });
  try {
    for await (const content of rl) {
      if (content.trim() === '') continue;
      const turn = await lockedTurn(io, out, workspace, options, session, content);
      if (turn.closed) return;
      if (turn.interrupted) {
        process.exitCode = CANCELLED;
        return;
      }
    }
  } finally {
    rl.close();
  }
}

// "2026-12-30 04:27" of a stored time stamp (UTC), or the text as it is.
function minuteText(stamp) {
  const m = /^(\d{4}-\d\d-\d\d)T(\d\d:\d\d)/.exec(stamp ?? '');
  return m ? `${m[1]} ${m[2]}` : String(stamp ?? '');
}

// `chat --list`: one line per conversation, the latest activity first, with the assistant it was
// made for ("-" for one made by chat.createSession, which records none: any assistant may answer
// it) and its turns.
async function listConversations(io, kit) {
  const call = callOn(io, kit);
  const sessions = await call('chat.listSessions', {});
  const rows = await Promise.all(sessions.map(async (s) => {
    const messages = (await call('chat.history', { sessionId: s.id })).messages ?? [];
    const last = s.metadata?.['norva.chat.lastActivityAt'] ?? messages.at(-1)?.createdAt ?? s.updatedAt;
    // A title or key from elsewhere (another program, a remote agent) keeps to its row.
    return { id: terminalText(s.id), title: terminalText(s.name), assistant: terminalText(s.metadata?.['norva.chat.agentKey'] ?? '-'),
      turns: String(messages.filter((m) => m.role === 'user').length), last: minuteText(last), sort: String(last ?? '') };
  }));
  rows.sort((a, b) => (a.sort < b.sort ? 1 : a.sort > b.sort ? -1 : 0));
  const header = { id: 'ID', title: 'TITLE', assistant: 'ASSISTANT', turns: 'TURNS', last: 'LAST ACTIVITY (UTC)' };
  const columns = ['id', 'title', 'assistant', 'turns', 'last'];
  const width = Object.fromEntries(columns.map((c) => [c, Math.max(...[header, ...rows].map((r) => r[c].length))]));
  for (const row of [header, ...rows]) {
    io.write(`${columns.map((c, i) => (i === columns.length - 1 ? row[c] : row[c].padEnd(width[c]))).join('  ')}\n`);
  }
}

async function chatCommand(io, workspace, options, message) {
  const out = new ChatOutput(io);
  const session = {};
  let history = [];
  // The list is read with the workspace held as --wait says, as any other command's. The
  // conversation is opened, and a MESSAGE's turn run, once a command that holds the workspace is
  // done (up to --wait=SECONDS when given), as the later turns wait; those lock it one at a time.
  const kit = options.list ? await workspace.open() : await waitingOpen(io, workspace, options.wait ?? Infinity);
  if (kit === undefined) {
    io.note(`gave up waiting for the workspace: ${message === undefined ? 'nothing was sent' : 'the message was not sent'}`);
    process.exitCode = CANCELLED;
    return;
  }
  try {
    if (options.list) {
      await listConversations(io, kit);
      return;
    }
    await openSession(io, kit, options, session);
    if (message !== undefined) {
      const turn = await interruptibleTurn(io, out, kit, session, message);
      if (turn.interrupted && !turn.closed) process.exitCode = CANCELLED;
      return;
    }
    if (io.stdinTerminal) history = (await callOn(io, kit)('chat.history', { sessionId: session.id })).messages ?? [];
  } catch (e) {
    await discardIfEmpty(io, kit, session);
    throw e;
  } finally {
    workspace.close();
  }
  if (io.stdinTerminal) await promptLoop(io, out, workspace, options, session, history);
  else await lineTurns(io, out, workspace, options, session);
}

module.exports = { chatCommand, DEFAULT_AGENT };
