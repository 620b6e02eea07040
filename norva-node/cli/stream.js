// `./norva stream METHOD [PARAMS]`: callStreamJson, with each event written to standard output
// as one line of JSON the moment it arrives and the final reply as the last line. Ctrl-C
// (SIGINT) cancels the operation the way the desktop application does: a chat turn through
// cancelChat; the other streams have no cancel operation, so the process ends as the
// application's would. A second Ctrl-C ends the process at once. On a terminal, the automatic
// processing pass and recipe runs draw a progress line on standard error.
'use strict';

const { ProgressLine } = require('./progress.js');
const { DOCTOR_HINT } = require('./failures.js');

// Exit status of an operation cancelled by Ctrl-C, as a shell reports a process that SIGINT ended.
const CANCELLED = 130;

// The streams that cancelChat stops, each a turn (or the turn of a drain pass) of the session
// its parameters name.
const CHAT_STREAMS = new Set(['chat.run', 'chat.drain']);

// Compact JSON holds a line break only as white space between tokens (a string holds it escaped),
// so taking line breaks out leaves the same JSON on one line.
const oneLine = (text) => (/[\r\n]/.test(text) ? text.replace(/[\r\n]+/g, '') : text);

// The `sessionId` text of a chat stream's parameters, when they parse.
function sessionOf(paramsText) {
  try {
    const params = JSON.parse(paramsText);
    return typeof params?.sessionId === 'string' ? params.sessionId : undefined;
  } catch {
    return undefined;
  }
}

// Ends the process at once, as an uncaught SIGINT would; the kernel releases the workspace lock
// with it. SIGKILL follows in case the signal does not end the process.
function endNow() {
  process.removeAllListeners('SIGINT');
  process.kill(process.pid, 'SIGINT');
  setTimeout(() => process.kill(process.pid, 'SIGKILL'), 2000).unref();
}

// Asks cancelChat to stop the running turn of `sessionId`. A stream that has only just started
// may not have registered its turn yet: the cancel is asked again until a turn takes it or the
// stream has settled.
function cancelTurn(kit, sessionId, settled) {
  const attempt = () => {
    if (settled() || kit.cancelChat(sessionId)) return;
    setTimeout(attempt, 50);
  };
  attempt();
}

// While `run(handle)` goes on: the first SIGINT calls `onInterrupt` (once), a second ends the
// process at once. Answers run's promise; the handler is removed when it settles.
async function whileInterruptible(onInterrupt, run) {
  let interrupted = false;
  const handler = () => {
    if (interrupted) {
      endNow();
      return;
    }
    interrupted = true;
    onInterrupt();
  };
  process.on('SIGINT', handler);
  try {
    return await run();
  } finally {
    process.removeListener('SIGINT', handler);
  }
}

// How segment detection cuts a file into the page windows of its model calls: windows of as
// many pages as the payload takes, each sharing OVERLAP_PAGES with the one before.
const CHUNK_PAGES = { pdf: 100, thumbnails: 80, text: 250 };
const OVERLAP_PAGES = 2;

// The model calls of a file of `pages` pages (one for a single window), and the pages read once
// `done` of them have finished.
function chunkCount(pages, chunk) {
  return pages <= chunk ? 1 : 1 + Math.ceil((pages - chunk) / (chunk - OVERLAP_PAGES));
}
const pagesRead = (pages, done, chunk) => (done <= 0 ? 0 : Math.min(pages, done * (chunk - OVERLAP_PAGES) + OVERLAP_PAGES));

// The text of the processing pass's progress line: files and pages done of those the pass took,
// its step and the elapsed time. `staged` holds the staged files' names and page counts where
// known (by id). A file is done when the pass reports its outcome; before that, the pages of a
// PDF count as the model calls that read them finish (`chunks(done)` is told the chunks done by
// file name, and `chunk` is the pages a call reads), and the file once they all have. While the
// pass prepares its files, the pages count as they are prepared (`prepared(byId)` is told each
// file's stored page images and whether its profile is stored): profiled, a file at a time, then
// drawn, a page at a time, when the pass draws page images.
function processingProgress(method, staged, chunk) {
  const files = new Map();
  let chunksByName = new Map();
  let preparedById = new Map();
  let step = 'starting';
  const finished = (status) => status === 'ready' || status === 'error';
  // The chunks done of each file, those of files of one name taken in listing order.
  const chunksOf = () => {
    const left = new Map(chunksByName);
    const out = new Map();
    for (const id of files.keys()) {
      const file = staged.get(id);
      if (file?.pages === undefined || file.pages < 2) continue;
      const have = left.get(file.name) ?? 0;
      const take = Math.min(have, chunkCount(file.pages, chunk));
      left.set(file.name, have - take);
      out.set(id, take);
    }
    return out;
  };
  return {
    event(e) {
      if (e.type === 'file:status') {
        files.set(e.fileId, e.status);
      } else if (e.type === 'preprocessing:telemetry') {
        step = { step_start: 'preparing', step_complete: 'done', step_error: 'failed' }[e.eventType] ?? e.stepId;
      } else if (e.type === 'file:processing-complete') {
        step = e.errorCount > 0 ? `documents ready, ${e.errorCount} failed` : 'documents ready';
      }
    },
    chunks(byName) {
      chunksByName = byName;
      if (step === 'preparing' && [...byName.values()].some((n) => n > 0)) step = 'reading';
    },
    prepared(byId) {
      preparedById = byId;
    },
    describe(line) {
      const read = chunksOf();
      const done = (id) => finished(files.get(id)) ||
        (read.has(id) && read.get(id) === chunkCount(staged.get(id).pages, chunk));
      const ids = [...files.keys()];
      const parts = [method, `${ids.filter(done).length} of ${files.size} files`];
      if (files.size > 0 && ids.every((id) => staged.get(id)?.pages !== undefined)) {
        const pagesOf = (id) => (done(id) ? staged.get(id).pages : pagesRead(staged.get(id).pages, read.get(id) ?? 0, chunk));
        const total = ids.reduce((n, id) => n + staged.get(id).pages, 0);
        const count = (n) => `${n.toLocaleString('en-US')} of ${total.toLocaleString('en-US')} pages`;
        const sum = (of) => ids.reduce((n, id) => n + of(id, preparedById.get(id) ?? {}), 0);
        const drawn = sum((id, p) => Math.min(p.images ?? 0, staged.get(id).pages));
        if (step !== 'preparing') parts.push(count(ids.reduce((n, id) => n + pagesOf(id), 0)));
        else if (drawn > 0) parts.push(`${count(drawn)} drawn`);
        else parts.push(`${count(sum((id, p) => (p.profiled ? staged.get(id).pages : 0)))} profiled`);
      }
      parts.push(step, line.elapsed());
      return parts.join(' · ');
    },
  };
}

// The rows of a query of the notebook, or none when it cannot be read (no count this time).
async function notebookRows(kit, notebookId, sql, params = []) {
  try {
    return JSON.parse(await kit.callJson('notebookDb.rawQuery', JSON.stringify({ notebookId, sql, params }))).rows ?? [];
  } catch {
    return [];
  }
}

// The segmentation calls of the pass that have finished, counted by file name: the notebook
// records each model call as it ends, under the lane "notebooks/segment file={name} chunk={n}".
// Calls that started before `since` belong to an earlier pass. Empty when they cannot be read.
async function chunksDone(kit, notebookId, since) {
  const byName = new Map();
  const rows = await notebookRows(kit, notebookId,
    "SELECT DISTINCT call_kind FROM workflow_run_step_llm_calls WHERE call_kind LIKE 'notebooks/segment file=% chunk=%' " +
      'AND completed_at IS NOT NULL AND started_at >= ?1', [since]);
  for (const [kind] of rows) {
    const m = /^notebooks\/segment file=(.*) chunk=\d+$/.exec(kind);
    if (m) byName.set(m[1], (byName.get(m[1]) ?? 0) + 1);
  }
  return byName;
}

// Each file's stored page images and whether its profile is stored, by file id, as the pass
// prepares its files. Empty when they cannot be read.
async function preparedPages(kit, notebookId) {
  const rows = await notebookRows(kit, notebookId,
    "SELECT parent_id, sum(type = 'page-image'), max(type = 'file-profile') FROM artifacts " +
      "WHERE type IN ('page-image', 'file-profile') AND parent_id IS NOT NULL GROUP BY parent_id");
  return new Map(rows.map(([id, images, profiled]) => [id, { images, profiled: profiled === 1 }]));
}

// The text of a recipe run's progress line: the recipe, the run's state, the outputs saved so far
// and the elapsed time.
function recipeProgress(method, recipeKey) {
  let state = 'starting';
  let outputs = 0;
  return {
    event(e) {
      if (e.type === 'workflow:status') state = e.stepLabel ?? e.currentStepId ?? e.status;
      else if (e.type === 'workflow:artifact') outputs += 1;
      else if (e.type === 'workflow:complete') state = 'completed';
      else if (e.type === 'workflow:error') state = 'failed';
      else if (e.type === 'workflow:cancelled') state = 'cancelled';
    },
    describe(line) {
      const parts = [method];
      if (recipeKey) parts.push(recipeKey);
      parts.push(state, `${outputs} output${outputs === 1 ? '' : 's'}`, line.elapsed());
      return parts.join(' · ');
    },
  };
}

// PDFs larger than this are not read for their page count.
const COUNTED_PDF_BYTES = 64 * 1024 * 1024;

// A notebook's pending staged files, by file id: {name, pages}, with the page count the uploader
// gave, else, for a PDF that is not too large, the count of its pages. A file that cannot be
// counted has no pages (the progress line then shows none).
async function stagedFiles(io, kit, notebookId) {
  const files = new Map();
  let staged;
  try {
    staged = JSON.parse(await kit.callJson('stagedFiles.list', JSON.stringify({ notebookId })));
  } catch {
    return files;
  }
  await Promise.all(staged.filter((f) => f.processingStatus !== 'ready').map(async (file) => {
    const entry = { name: file.fileName, pages: undefined };
    files.set(file.id, entry);
    if (Number.isInteger(file.pageCount)) {
      entry.pages = file.pageCount;
      return;
    }
    if (file.mimeType !== 'application/pdf' || !(file.sizeBytes <= COUNTED_PDF_BYTES)) return;
    try {
      const content = await kit.callBytesJson('artifacts.bytes', JSON.stringify({ notebookId, artifactId: file.id }));
      if (content !== null) entry.pages = io.bridge.countPdfPages(content.bytes);
    } catch {
      // Uncounted.
    }
  }));
  return files;
}

// The pages each segmentation call of the workspace reads, by its payload setting.
async function chunkPages(kit) {
  try {
    const rows = JSON.parse(await kit.callJson('runtimeState.pipelineSettings', '{}'));
    return CHUNK_PAGES[rows.find((r) => r.key === 'segmentation_payload')?.effective] ?? CHUNK_PAGES.pdf;
  } catch {
    return CHUNK_PAGES.pdf;
  }
}

// The progress of `method` on a terminal, or undefined.
async function progressFor(io, kit, method, paramsText) {
  if (!io.stderrTerminal) return undefined;
  let params = {};
  try {
    params = JSON.parse(paramsText) ?? {};
  } catch {
    // The addon reports the parameters' fault itself.
  }
  let model;
  let poll;
  if (method === 'processing.autoProcess') {
    const notebookId = typeof params.notebookId === 'string' ? params.notebookId : undefined;
    const since = new Date().toISOString();
    model = processingProgress(method, notebookId === undefined ? new Map() : await stagedFiles(io, kit, notebookId),
      await chunkPages(kit));
    // The pages prepared and the model calls that finish, read twice a second while the pass runs.
    if (notebookId !== undefined) {
      poll = async () => {
        model.prepared(await preparedPages(kit, notebookId));
        model.chunks(await chunksDone(kit, notebookId, since));
      };
    }
  } else if (method === 'runs.executeRecipe') {
    model = recipeProgress(method, typeof params.recipeKey === 'string' ? params.recipeKey : undefined);
  } else {
    return undefined;
  }
  const line = new ProgressLine((text) => io.writeTo(2, text), () => model.describe(line), io.keepBelowLogLines);
  line.draw();
  let timer;
  let ended = false;
  if (poll !== undefined) {
    const again = () => {
      timer = setTimeout(async () => {
        await poll();
        if (ended) return;
        line.draw();
        again();
      }, 500);
      timer.unref();
    };
    again();
  }
  return {
    line,
    event(e) {
      model.event(e);
      line.draw();
    },
    // Stops the polling and ends the line.
    end() {
      ended = true;
      clearTimeout(timer);
      line.end();
    },
  };
}

// The reason a processing pass gives for a file it left unclassified because a model call
// failed (boundary detection, or every classification attempt), not because the model answered.
const modelFailed = (reason) => typeof reason === 'string'
  && (reason.startsWith('boundary detection failed: ')
    || (/^model \S+ failed: /.test(reason) && !/; model \S+ returned no document type/.test(reason)));

// The closing line of a processing pass some of whose files were processed without the model,
// as one unclassified document each: how many, and why. Undefined for any other reply.
function withoutModelLine(method, replyText) {
  if (method !== 'processing.autoProcess') return undefined;
  let reply;
  try {
    reply = JSON.parse(replyText);
  } catch {
    return undefined;
  }
  const files = Array.isArray(reply?.unclassifiedFiles) ? reply.unclassifiedFiles.filter((f) => modelFailed(f?.reason)) : [];
  if (files.length === 0) return undefined;
  const total = Math.max(Number.isInteger(reply.pendingFileCount) ? reply.pendingFileCount : 0, files.length);
  const reasons = [...new Set(files.map((f) => f.reason))];
  const why = reasons.length === 1 ? reasons[0] : files.map((f) => `${f.fileName}: ${f.reason}`).join('; ');
  return `${files.length} of ${total} file${total === 1 ? '' : 's'} processed without the model, each as one ` +
    `unclassified document: ${why} ${DOCTOR_HINT}`;
}

async function streamCommand(io, kit, method, paramsText) {
  const sessionId = CHAT_STREAMS.has(method) ? sessionOf(paramsText) : undefined;
  const what = method === 'chat.drain' ? `the drain pass in progress of session ${sessionId}`
    : `the turn of session ${sessionId}`;
  const progress = await progressFor(io, kit, method, paramsText);
  let settled = false;
  let interrupted = false;
  let closed = false;

  // Ctrl-C, or a reader that went away: a chat turn is cancelled, and the stream then ends with
  // the turn's result; another stream cannot be cancelled.
  const stop = (why) => {
    if (sessionId !== undefined) {
      io.note(why === 'interrupt' ? `cancelling ${what} (Ctrl-C again ends at once)`
        : `standard output was closed: cancelling ${what}`);
      cancelTurn(kit, sessionId, () => settled);
    } else if (why === 'interrupt') {
      progress?.line.clear();
      io.note(`${method} has no cancel operation: ending the process`);
      endNow();
    } else {
      io.note(`standard output was closed; ${method} has no cancel operation and runs to its end`);
    }
  };
  io.onStdoutClosed(() => {
    closed = true;
    if (!interrupted) stop('closed');
  });
  const writeLine = (text) => {
    if (closed) return;
    const line = `${oneLine(text)}\n`;
    if (progress) progress.line.around(() => io.write(line));
    else io.write(line);
  };

  const reply = await whileInterruptible(() => {
    interrupted = true;
    stop('interrupt');
  }, () => io.routed(kit.callStreamJson(method, paramsText, (_error, event) => {
    if (progress) {
      try {
        progress.event(JSON.parse(event));
      } catch {
        // An event that is not JSON is still passed on as it came.
      }
    }
    writeLine(event);
  }), method, 'stream').finally(() => {
    settled = true;
    progress?.end();
  }));
  writeLine(reply);
  const withoutModel = withoutModelLine(method, reply);
  if (withoutModel !== undefined) io.note(withoutModel);
  if (interrupted && sessionId !== undefined) {
    io.note(`cancelled ${what}`);
    process.exitCode = CANCELLED;
  }
}

module.exports = { streamCommand, whileInterruptible, cancelTurn, endNow, CANCELLED };
