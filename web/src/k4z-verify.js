// k4z-verify for JavaScript: the verifier's own C++ core, compiled to WebAssembly, judging bundle
// bytes in Node 18+ and in browsers. Output bytes, verdicts and exit statuses are the command's.
// Nothing here reads files, opens connections or keeps anything between calls but the compiled
// module.
import { MEMORY_INITIAL_PAGES, WASM_BASE64 } from './k4z-wasm.js';

const MODE_CODES = { summary: 0, report: 1, forensic: 2 };
const VERDICTS = ['PASS', 'PASS WITH WARNINGS', 'INCONCLUSIVE', 'FAIL'];
// By k4z_input_error, from K4Z_INPUT_ERROR_UNREADABLE (1).
const ERROR_KINDS = ['unreadable', 'not-utf8', 'not-json'];
const UNREADABLE_STATUS = 2;

/** The description of a bundle that the module's memory cannot hold. */
export const TOO_LARGE_FOR_MEMORY = 'bundle is too large for the memory available';

const PAGE_BYTES = 65536;
// All that a 32-bit module can address.
const MAX_PAGES = 65536;
// The longest string V8 makes, in UTF-16 units (2**29 - 24); other engines allow longer ones. A
// rendering longer than this comes as bytes only.
export const MAX_TEXT_UNITS = 0x1fffffe8;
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

// The outcome of a bundle that could not be had or held; `prefix` starts the command's line for
// it, as the module has it.
function unreadable(prefix, description) {
  return {
    output: '',
    bytes: new Uint8Array(0),
    status: UNREADABLE_STATUS,
    verdict: null,
    results: [],
    error: { kind: 'unreadable', description, line: `${prefix}${description}\n` },
  };
}

// The number of UTF-16 units that the UTF-8 `bytes` decode to: one per sequence, two for a
// four-byte one.
function utf16Length(bytes) {
  let units = 0;
  for (let i = 0; i < bytes.length; ++i) {
    const byte = bytes[i];
    if ((byte & 0xc0) !== 0x80) units += byte >= 0xf0 ? 2 : 1;
  }
  return units;
}

// The rendering as text, or null when it is longer than the longest string (some engines give
// an empty string then, without a word, rather than fail).
function renderingText(bytes) {
  if (bytes.length > MAX_TEXT_UNITS && utf16Length(bytes) > MAX_TEXT_UNITS) return null;
  return new TextDecoder().decode(bytes);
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
    const imports = {
      env: { memory: this.memory },
      // The module's one call out: the reader keys its hash of large objects' keys with a seed
      // drawn once per instance, so that no bundle can aim its keys at one hash.
      wasi_snapshot_preview1: {
        random_get: (pointer, length) => {
          globalThis.crypto.getRandomValues(this.bytes(pointer, length));
          return 0;
        },
      },
    };
    this.exports = new WebAssembly.Instance(module, imports).exports;
    this.exports._initialize();
    this.broken = false;
    this.cellBlock = null;
  }

  bytes(pointer, length) {
    return new Uint8Array(this.memory.buffer, pointer >>> 0, length >>> 0);
  }

  text(pointer, length) {
    return new TextDecoder().decode(this.bytes(pointer, length));
  }

  // The start of what the command prints for an unreadable input.
  inputErrorPrefix() {
    const x = this.exports;
    return this.text(x.k4z_input_error_prefix(), x.k4z_input_error_prefix_len());
  }

  // A block of `size` bytes ({ pointer, size }), or null when the memory cannot grow so far.
  allocate(size) {
    const pointer = this.exports.k4z_alloc(BigInt(size)) >>> 0;
    return pointer === 0 ? null : { pointer, size };
  }

  // Copies `bytes` into `block` at `offset`; never past the block's end.
  write(block, offset, bytes) {
    if (!(offset >= 0 && bytes.length <= block.size - offset)) {
      throw new RangeError(`${bytes.length} bytes at ${offset} do not fit a block of ${block.size}`);
    }
    this.bytes(block.pointer + offset, bytes.length).set(bytes);
  }

  free(block) {
    this.exports.k4z_free(block.pointer);
  }

  // A 4-byte cell of the module's memory, read as the unsigned 32-bit value it holds.
  u32(pointer) {
    return new DataView(this.memory.buffer).getUint32(pointer, true);
  }

  // The NUL-terminated text at `pointer`.
  cString(pointer) {
    const bytes = new Uint8Array(this.memory.buffer, pointer >>> 0);
    return new TextDecoder().decode(bytes.subarray(0, bytes.indexOf(0)));
  }

  // Two cells that the C interface writes into: the new result, and a text's size.
  cells() {
    if (this.cellBlock === null) this.cellBlock = this.allocate(8);
    if (this.cellBlock === null) throw new RangeError('no memory for the module\'s result cells');
    return { result: this.cellBlock.pointer, size: this.cellBlock.pointer + 4 };
  }

  // Verifies the bytes of `block` in the mode and reads the outcome back, through the C
  // interface of <k4z/k4z.h>.
  judge(block, code) {
    const x = this.exports;
    const cells = this.cells();
    const failed = x.k4z_verify(block.pointer, block.size, code, cells.result);
    if (failed !== 0) throw new Error(`k4z_verify failed with code ${failed}`);
    const result = this.u32(cells.result);
    try {
      const status = x.k4z_result_status(result);
      const errorKind = x.k4z_result_error_kind(result);
      if (errorKind !== 0) {
        return {
          output: '',
          bytes: new Uint8Array(0),
          status,
          verdict: null,
          results: [],
          error: {
            kind: ERROR_KINDS[errorKind - 1],
            description: this.cString(x.k4z_result_error_description(result)),
            line: this.cString(x.k4z_result_error_line(result)),
          },
        };
      }
      const results = [];
      const count = x.k4z_result_control_count(result) >>> 0;
      for (let i = 0; i < count; ++i) {
        const note = x.k4z_result_control_note(result, i, cells.size) >>> 0;
        results.push({
          id: this.cString(x.k4z_result_control_id(result, i)),
          label: this.cString(x.k4z_result_control_label(result, i)),
          verdict: VERDICTS[x.k4z_result_control_verdict(result, i)],
          note: note === 0 ? null : this.text(note, this.u32(cells.size)),
        });
      }
      const output = x.k4z_result_output(result, cells.size);
      const bytes = this.bytes(output, this.u32(cells.size)).slice();
      return {
        output: renderingText(bytes),
        bytes,
        status,
        verdict: VERDICTS[x.k4z_result_verdict(result)],
        results,
        error: null,
      };
    } finally {
      x.k4z_result_free(result);
    }
  }
}

/**
 * A verifier with its own module instance and memory limit. Calls run on the calling thread; in
 * a browser, run large bundles in a Worker. Calls that overlap (a verify() while a verifyStream()
 * waits for its source) each have an instance of their own, so that one running out of memory
 * leaves the other alone.
 */
export class Verifier {
  #module;
  #maximumPages;
  // The instance kept for the next call, when no call holds it.
  #idle = null;
  #inputErrorPrefix = null;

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
    const instance = this.#take();
    let block = null;
    try {
      if (!this.#mayHold(bytes.length)) return this.#tooLarge(instance);
      block = instance.allocate(bytes.length);
      if (block === null) return this.#tooLarge(instance);
      instance.write(block, 0, bytes);
      return this.#judge(instance, block, code);
    } finally {
      this.#giveBack(instance, block);
    }
  }

  /**
   * Reads `size` bytes from `source` (a ReadableStream, such as File.stream(), or an async
   * iterable of Uint8Array) straight into the module's memory, then judges them once for each
   * of `modes`. The results come in the order of `modes`. `onRead`, when given, is called once
   * the whole bundle is in, with a view of the bytes that are judged; it may return a promise,
   * which is awaited, and the view is valid until then.
   */
  async verifyStream(source, size, modes, { onProgress, onRead } = {}) {
    const codes = Array.from(modes, modeCode);
    if (!Number.isSafeInteger(size) || size < 0) throw new RangeError('size must be a byte count');
    const instance = this.#take();
    const forEvery = (result) => codes.map(() => result);
    let block = null;
    try {
      if (!this.#mayHold(size)) return forEvery(this.#tooLarge(instance));
      block = instance.allocate(size);
      if (block === null) return forEvery(this.#tooLarge(instance));
      let read = 0;
      try {
        for await (const chunk of chunksOf(source)) {
          const bytes = asBytes(chunk);
          if (bytes.length > size - read) {
            return forEvery(unreadable(this.#prefix(instance), 'the input grew while it was read'));
          }
          instance.write(block, read, bytes);
          read += bytes.length;
          onProgress?.(read, size);
        }
      } catch (error) {
        return forEvery(unreadable(this.#prefix(instance), error?.message || String(error)));
      }
      if (read !== size) {
        return forEvery(unreadable(this.#prefix(instance), 'the input shrank while it was read'));
      }
      await onRead?.(instance.bytes(block.pointer, block.size));
      return codes.map((code) => this.#judge(instance, block, code));
    } finally {
      this.#giveBack(instance, block);
    }
  }

  // Whether a bundle of `size` bytes could fit at all: beside it, the memory holds the module's
  // data and stack, which take the initial pages. Anything larger is refused before the module
  // sees its size.
  #mayHold(size) {
    return size <= (this.#maximumPages - MEMORY_INITIAL_PAGES) * PAGE_BYTES;
  }

  #prefix(instance) {
    this.#inputErrorPrefix ??= instance.inputErrorPrefix();
    return this.#inputErrorPrefix;
  }

  #tooLarge(instance) {
    return unreadable(this.#prefix(instance), TOO_LARGE_FOR_MEMORY);
  }

  // The idle instance, or a new one when another call holds it.
  #take() {
    const instance = this.#idle ?? new Instance(this.#module, this.#maximumPages);
    this.#idle = null;
    return instance;
  }

  // Frees the call's block and keeps its instance for the next call, unless it broke, grew
  // large, or another instance was kept meanwhile.
  #giveBack(instance, block) {
    if (instance.broken) return;
    if (block !== null) instance.free(block);
    if (this.#idle === null && instance.memory.buffer.byteLength <= KEEP_MEMORY_BYTES) {
      this.#idle = instance;
    }
  }

  // A call that traps leaves the instance's heap half-updated: the instance is dropped, and one
  // that ran out of memory gives the input error the command gives for a bundle it cannot hold.
  #judge(instance, block, code) {
    if (instance.broken) return this.#tooLarge(instance);
    try {
      return instance.judge(block, code);
    } catch (error) {
      if (!(error instanceof WebAssembly.RuntimeError)) throw error;
      instance.broken = true;
      if (instance.exports.k4z_ran_out_of_memory()) return this.#tooLarge(instance);
      throw error;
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
