// k4z-verify for JavaScript: the verifier's own C++ core, compiled to WebAssembly, judging bundle
// bytes in Node 18+ and in browsers. Output bytes, verdicts and exit statuses are the command's.
// Nothing here reads files, opens connections or keeps anything between calls but the compiled
// module.
import { MEMORY_INITIAL_PAGES, WASM_BASE64 } from './k4z-wasm.js';

const MODE_CODES = { summary: 0, report: 1, forensic: 2 };
const VERDICTS = ['PASS', 'PASS WITH WARNINGS', 'INCONCLUSIVE', 'FAIL'];
const ERROR_KINDS = ['unreadable', 'not-utf8', 'not-json'];
const CANNOT_READ_INPUT = 'k4z-verifier: cannot read input: ';
const UNREADABLE_STATUS = 2;

/** The description of a bundle that the module's memory cannot hold. */
export const TOO_LARGE_FOR_MEMORY = 'bundle is too large for the memory available';

const PAGE_BYTES = 65536;
// All that a 32-bit module can address.
const MAX_PAGES = 65536;
// An instance whose memory grew past this is dropped after its call, so that one large bundle
// does not keep its memory for the rest of the program's life.
const KEEP_MEMORY_BYTES = 64 * 1024 * 1024;

let compiling = null;

function decodeBase64(text) {
  if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; ++i) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** Compiles the embedded module once; every Verifier shares it. */
export function compileModule() {
  compiling ??= WebAssembly.compile(decodeBase64(WASM_BASE64)).catch((error) => {
    compiling = null; // Let a later call try again.
    throw error;
  });
  return compiling;
}

function modeCode(mode) {
  if (mode === undefined) return MODE_CODES.report;
  if (Object.hasOwn(MODE_CODES, mode)) return MODE_CODES[mode];
  throw new TypeError(`mode must be "summary", "report" or "forensic", not ${String(mode)}`);
}

function asBytes(bundle) {
  if (bundle instanceof Uint8Array) return bundle;
  if (bundle instanceof ArrayBuffer) return new Uint8Array(bundle);
  if (ArrayBuffer.isView(bundle)) {
    return new Uint8Array(bundle.buffer, bundle.byteOffset, bundle.byteLength);
  }
  if (typeof bundle === 'string') return new TextEncoder().encode(bundle);
  throw new TypeError('bundle must be a Uint8Array, an ArrayBuffer, a typed array or a string');
}

function unreadable(description) {
  return {
    output: '',
    status: UNREADABLE_STATUS,
    verdict: null,
    results: [],
    error: { kind: 'unreadable', description, line: `${CANNOT_READ_INPUT}${description}\n` },
  };
}

// The chunks of a web ReadableStream or of any (async) iterable of byte arrays.
async function* chunksOf(source) {
  if (typeof source.getReader !== 'function') {
    yield* source;
    return;
  }
  const reader = source.getReader();
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return;
      yield value;
    }
  } finally {
    reader.releaseLock();
  }
}

// One instance of the module with its memory. Calls that trap leave its heap in an unknown
// state, so an instance is never used again after one did.
class Instance {
  constructor(module, maximumPages) {
    this.memory = new WebAssembly.Memory({ initial: MEMORY_INITIAL_PAGES, maximum: maximumPages });
    this.exports = new WebAssembly.Instance(module, { env: { memory: this.memory } }).exports;
    this.exports._initialize();
    this.broken = false;
  }

  bytes(pointer, length) {
    return new Uint8Array(this.memory.buffer, pointer, length);
  }

  text(pointer, length) {
    return new TextDecoder().decode(this.bytes(pointer >>> 0, length >>> 0));
  }

  // A pointer to `size` bytes, or 0 when the memory cannot grow so far.
  allocate(size) {
    return this.exports.k4z_alloc(size) >>> 0;
  }

  free(pointer) {
    this.exports.k4z_free(pointer);
  }

  // Verifies the `size` bytes at `pointer` in the mode and reads the outcome back.
  judge(pointer, size, code) {
    const x = this.exports;
    const outcome = x.k4z_verify(pointer, size, code);
    try {
      const status = x.k4z_status(outcome);
      const errorKind = x.k4z_error_kind(outcome);
      if (errorKind >= 0) {
        return {
          output: '',
          status,
          verdict: null,
          results: [],
          error: {
            kind: ERROR_KINDS[errorKind],
            description: this.text(
              x.k4z_error_description(outcome),
              x.k4z_error_description_len(outcome),
            ),
            line: this.text(x.k4z_error_line(outcome), x.k4z_error_line_len(outcome)),
          },
        };
      }
      const results = [];
      const count = x.k4z_result_count(outcome) >>> 0;
      for (let i = 0; i < count; ++i) {
        results.push({
          id: this.text(x.k4z_result_id(outcome, i), x.k4z_result_id_len(outcome, i)),
          label: this.text(x.k4z_result_label(outcome, i), x.k4z_result_label_len(outcome, i)),
          verdict: VERDICTS[x.k4z_result_verdict(outcome, i)],
          note: x.k4z_result_has_note(outcome, i)
            ? this.text(x.k4z_result_note(outcome, i), x.k4z_result_note_len(outcome, i))
            : null,
        });
      }
      return {
        output: this.text(x.k4z_output(outcome), x.k4z_output_len(outcome)),
        status,
        verdict: VERDICTS[x.k4z_overall(outcome)],
        results,
        error: null,
      };
    } finally {
      x.k4z_release(outcome);
    }
  }
}

/**
 * A verifier with its own module instance and memory limit. Calls run one at a time on the
 * calling thread; in a browser, run large bundles in a Worker.
 */
export class Verifier {
  #module;
  #maximumPages;
  #instance = null;

  /**
   * @param {{ maximumMemory?: number }} [options] maximumMemory: bytes the module's memory may
   *   grow to (rounded down to 64 KiB pages); at most and by default 4 GiB.
   */
  static async create(options = {}) {
    return new Verifier(await compileModule(), options);
  }

  constructor(module, { maximumMemory } = {}) {
    if (!(module instanceof WebAssembly.Module)) {
      throw new TypeError('use Verifier.create() to make a Verifier');
    }
    const pages = maximumMemory === undefined ? MAX_PAGES : Math.floor(maximumMemory / PAGE_BYTES);
    if (!(pages >= MEMORY_INITIAL_PAGES && pages <= MAX_PAGES)) {
      throw new RangeError(
        `maximumMemory must lie between ${MEMORY_INITIAL_PAGES * PAGE_BYTES} and ` +
          `${MAX_PAGES * PAGE_BYTES} bytes`,
      );
    }
    this.#module = module;
    this.#maximumPages = pages;
  }

  /** The most bytes the module's memory may hold. */
  get maximumMemory() {
    return this.#maximumPages * PAGE_BYTES;
  }

  /** Judges the bundle's bytes and renders them in `mode`, as `k4z-verify --mode MODE` would. */
  verify(bundle, mode) {
    const code = modeCode(mode);
    const bytes = asBytes(bundle);
    if (bytes.length > this.maximumMemory) return unreadable(TOO_LARGE_FOR_MEMORY);
    const instance = this.#current();
    const pointer = instance.allocate(bytes.length);
    try {
      if (pointer === 0) return unreadable(TOO_LARGE_FOR_MEMORY);
      instance.bytes(pointer, bytes.length).set(bytes);
      return this.#judge(instance, pointer, bytes.length, code);
    } finally {
      this.#finish(instance, pointer);
    }
  }

  /**
   * Reads `size` bytes from `source` (a ReadableStream, such as File.stream(), or an async
   * iterable of Uint8Array) straight into the module's memory, then judges them once for each
   * of `modes`. The results come in the order of `modes`.
   */
  async verifyStream(source, size, modes, { onProgress } = {}) {
    const codes = Array.from(modes, modeCode);
    if (!Number.isSafeInteger(size) || size < 0) throw new RangeError('size must be a byte count');
    const forEvery = (result) => codes.map(() => result);
    if (size > this.maximumMemory) return forEvery(unreadable(TOO_LARGE_FOR_MEMORY));
    const instance = this.#current();
    const pointer = instance.allocate(size);
    try {
      if (pointer === 0) return forEvery(unreadable(TOO_LARGE_FOR_MEMORY));
      let read = 0;
      try {
        for await (const chunk of chunksOf(source)) {
          if (chunk.length > size - read) {
            return forEvery(unreadable('the input grew while it was read'));
          }
          instance.bytes(pointer + read, chunk.length).set(chunk);
          read += chunk.length;
          onProgress?.(read, size);
        }
      } catch (error) {
        return forEvery(unreadable(error?.message || String(error)));
      }
      if (read !== size) return forEvery(unreadable('the input shrank while it was read'));
      return codes.map((code) => this.#judge(instance, pointer, size, code));
    } finally {
      this.#finish(instance, pointer);
    }
  }

  #current() {
    this.#instance ??= new Instance(this.#module, this.#maximumPages);
    return this.#instance;
  }

  // A call that traps leaves the instance's heap half-updated: the instance is dropped, and one
  // that ran out of memory gives the input error the command gives for a bundle it cannot hold.
  #judge(instance, pointer, size, code) {
    if (instance.broken) return unreadable(TOO_LARGE_FOR_MEMORY);
    try {
      return instance.judge(pointer, size, code);
    } catch (error) {
      if (!(error instanceof WebAssembly.RuntimeError)) throw error;
      instance.broken = true;
      if (this.#instance === instance) this.#instance = null;
      if (instance.exports.k4z_ran_out_of_memory()) return unreadable(TOO_LARGE_FOR_MEMORY);
      throw error;
    }
  }

  #finish(instance, pointer) {
    if (!instance.broken && pointer !== 0) instance.free(pointer);
    if (this.#instance === instance && instance.memory.buffer.byteLength > KEEP_MEMORY_BYTES) {
      this.#instance = null;
    }
  }
}

let sharedVerifier = null;

/**
 * Judges `bundle` (bytes, or a string taken as its UTF-8) and renders it in `mode` ("summary",
 * "report" or "forensic"; default "report"). Resolves to
 * { output, status, verdict, results, error }.
 */
export async function verify(bundle, mode) {
  sharedVerifier ??= Verifier.create().catch((error) => {
    sharedVerifier = null;
    throw error;
  });
  return (await sharedVerifier).verify(bundle, mode);
}
