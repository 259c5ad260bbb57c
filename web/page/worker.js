// The page's worker: reads the chosen file straight into the verifier's memory, takes its
// SHA-256 there, and judges it in all three renderings, away from the page's thread. The build
// joins it with the module into one classic script, which the page starts from a Blob URL (a page
// opened from disk may not start a worker from a file).
import { TOO_LARGE_FOR_MEMORY, Verifier } from '../src/k4z-verify.js';

const MODES = ['summary', 'report', 'forensic'];
const PROGRESS_INTERVAL_MS = 50;
// A browser reports a file that went away after it was chosen as a "network error" or the like;
// the page makes no request, so it says what happened instead.
const FILE_UNREADABLE =
  'the file could no longer be read (moved, changed or deleted after it was chosen)';
// The most bytes of the offending line shown on each side of an error's column.
const CONTEXT_BYTES = 80;
let verifier = null;

async function* chunksOfFile(file) {
  const reader = file.stream().getReader();
  for (;;) {
    let next;
    try {
      next = await reader.read();
    } catch {
      throw new Error(FILE_UNREADABLE);
    }
    if (next.done) return;
    yield next.value;
  }
}

const hex = (buffer) =>
  Array.from(new Uint8Array(buffer), (byte) => byte.toString(16).padStart(2, '0')).join('');

// The verifier's version, the bundle's full id and its profile, from the first lines of the
// forensic document, whose layout is fixed.
function factsOf(forensic) {
  let end = 0;
  for (let lines = 0; lines < 4 && end < forensic.length; ++end) {
    if (forensic[end] === 0x0a) ++lines;
  }
  const [, version, id, profile] = new TextDecoder().decode(forensic.subarray(0, end)).split('\n');
  const members = JSON.parse(`{${version}${id}${profile.replace(/,$/, '')}}`);
  return {
    verifierVersion: members.verifier_version,
    bundleId: members.bundle_id,
    profile: members.cryptographic_profile,
  };
}

// The bytes of `line` (counted from 1) around byte `column` of it, read again from the file: at
// most CONTEXT_BYTES on each side, and whether the line goes on beyond them.
async function lineAround(file, line, column) {
  let lineFeeds = 0;
  let offset = 0;
  let start = line === 1 ? 0 : -1;
  let end = -1;
  for await (const chunk of chunksOfFile(file)) {
    for (let i = 0; i < chunk.length && end < 0; ++i) {
      if (chunk[i] !== 0x0a) continue;
      ++lineFeeds;
      if (lineFeeds === line - 1) start = offset + i + 1;
      else if (lineFeeds === line) end = offset + i;
    }
    offset += chunk.length;
    if (end >= 0) break;
  }
  if (start < 0) return null;
  if (end < 0) end = offset;
  const at = start + Math.max(column - 1, 0);
  const from = Math.max(start, at - CONTEXT_BYTES);
  const to = Math.min(end, at + CONTEXT_BYTES);
  const bytes = new Uint8Array(await file.slice(from, to).arrayBuffer());
  return { bytes, caret: at - from, cutBefore: from > start, cutAfter: to < end };
}

async function judge(id, file) {
  verifier ??= await Verifier.create();
  let reported = 0;
  const onProgress = (read, size) => {
    const now = performance.now();
    if (read < size && now - reported < PROGRESS_INTERVAL_MS) return;
    reported = now;
    self.postMessage({ id, type: 'progress', read, size });
  };
  let sha256 = null;
  const onRead = async (bytes) => {
    if (self.crypto?.subtle) sha256 = hex(await crypto.subtle.digest('SHA-256', bytes));
  };
  const results = await verifier.verifyStream(chunksOfFile(file), file.size, MODES, {
    onProgress,
    onRead,
  });
  const [summary, report, forensic] = results;
  const renderings = {};
  for (const [mode, result] of [
    ['summary', summary],
    ['report', report],
    ['forensic', forensic],
  ]) {
    renderings[mode] = { bytes: result.bytes, tooLongForText: result.output === null };
  }
  const message = {
    id,
    type: 'done',
    status: report.status,
    verdict: report.verdict,
    results: report.results,
    error: report.error,
    tooLarge: report.error?.description === TOO_LARGE_FOR_MEMORY,
    sha256,
    facts: report.error ? null : factsOf(forensic.bytes),
    renderings,
    context: null,
  };
  const where = report.error?.kind === 'not-json' && / at line (\d+) column (\d+)$/.exec(
    report.error.description,
  );
  if (where) {
    try {
      message.context = await lineAround(file, Number(where[1]), Number(where[2]));
    } catch {
      // The file went away since: the error line alone says what is wrong.
    }
  }
  const transfer = MODES.map((mode) => renderings[mode].bytes.buffer).filter(
    (buffer, i, all) => buffer.byteLength > 0 && all.indexOf(buffer) === i,
  );
  self.postMessage(message, transfer);
}

self.onmessage = async ({ data: { id, file } }) => {
  try {
    await judge(id, file);
  } catch (error) {
    self.postMessage({ id, type: 'failed', message: String(error?.message ?? error) });
  }
};
