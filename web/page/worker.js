// The page's worker: reads the chosen file straight into the verifier's memory and judges it in
// all three renderings, away from the page's thread. The build joins it with the module into
// one classic script, which the page starts from a Blob URL (a page opened from disk may not
// start a worker from a file).
import { TOO_LARGE_FOR_MEMORY, Verifier } from '../src/k4z-verify.js';

const MODES = ['summary', 'report', 'forensic'];
const PROGRESS_INTERVAL_MS = 50;
let verifier = null;

self.onmessage = async ({ data: { id, file } }) => {
  try {
    verifier ??= await Verifier.create();
    let reported = 0;
    const onProgress = (read, size) => {
      const now = performance.now();
      if (read < size && now - reported < PROGRESS_INTERVAL_MS) return;
      reported = now;
      self.postMessage({ id, type: 'progress', read, size });
    };
    const results = await verifier.verifyStream(file.stream(), file.size, MODES, { onProgress });
    const [summary, report, forensic] = results;
    const tooLarge = report.error?.description === TOO_LARGE_FOR_MEMORY;
    self.postMessage({ id, type: 'done', summary, report, forensic, tooLarge });
  } catch (error) {
    self.postMessage({ id, type: 'failed', message: String(error?.message ?? error) });
  }
};
