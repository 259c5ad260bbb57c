// Types of k4z-verify for JavaScript: the verifier's C++ core compiled to WebAssembly. They need
// no library beyond ES2022: what they take from the web platform is declared here by its shape.

/** Which rendering to produce: the boxed summary, the Markdown report or the forensic JSON. */
export type Mode = 'summary' | 'report' | 'forensic';

/** Least to most severe. */
export type Verdict = 'PASS' | 'PASS WITH WARNINGS' | 'INCONCLUSIVE' | 'FAIL';

/** The command's exit status: 0 PASS or PASS WITH WARNINGS, 1 INCONCLUSIVE, 2 input error,
 * 3 FAIL. */
export type Status = 0 | 1 | 2 | 3;

/** What a bundle could be given instead of bytes. A string counts as its UTF-8. */
export type BundleBytes = Uint8Array | ArrayBuffer | ArrayBufferView | string;

export interface ControlResult {
  /** "EC-1" to "EC-8", "FED" or "BUNDLE". */
  id: string;
  /** E.g. "Time-Bound Authority". */
  label: string;
  verdict: Verdict;
  /** Absent (null) differs from empty (""): the renderings show them apart. */
  note: string | null;
}

export interface InputError {
  /** unreadable: the bytes could not be had or held; not-utf8; not-json. */
  kind: 'unreadable' | 'not-utf8' | 'not-json';
  /** E.g. "trailing comma at line 2 column 19", without prefix or line feed. */
  description: string;
  /** The command's standard error line, line feed included, e.g.
   * "k4z-verifier: bundle is not valid JSON: trailing comma at line 2 column 19\n". */
  line: string;
}

export interface VerifyResult {
  /** The rendering, exactly what the command prints on standard output, as text; "" on an input
   * error; null when it is longer than a string can be (MAX_TEXT_UNITS), and only `bytes` has it. */
  output: string | null;
  /** The rendering's bytes, always; empty on an input error. */
  bytes: Uint8Array;
  status: Status;
  /** The overall verdict; null on an input error. */
  verdict: Verdict | null;
  /** The results in list order; empty on an input error. */
  results: ControlResult[];
  /** Set when the bundle could not be judged (status 2). */
  error: InputError | null;
}

/** The description of a bundle that the module's memory cannot hold. */
export const TOO_LARGE_FOR_MEMORY: 'bundle is too large for the memory available';

/** The most UTF-16 units a rendering may decode to and still come as text (2**29 - 24, the
 * longest string V8 makes). */
export const MAX_TEXT_UNITS: number;

/** A compiled WebAssembly module (a `WebAssembly.Module`), opaque here. */
export type CompiledModule = object;

/** Compiles the embedded module once; every Verifier shares it. */
export function compileModule(): Promise<CompiledModule>;

/** What verifyStream reads from: a web ReadableStream of bytes (such as `File.stream()`), of
 * which it uses only this much. */
export interface ByteStream {
  getReader(): {
    read(): Promise<{ done: boolean; value?: Uint8Array }>;
    releaseLock(): void;
  };
}

export interface VerifierOptions {
  /** Bytes the module's memory may grow to, rounded down to 64 KiB pages; at most and by default
   * 4 GiB. */
  maximumMemory?: number;
}

export interface StreamOptions {
  /** Called after each chunk with the bytes read so far and the total. */
  onProgress?: (read: number, size: number) => void;
  /** Called once the whole bundle is in the module's memory, with a view of the bytes that are
   * judged, valid until the promise it returns settles (e.g. to take their digest). */
  onRead?: (bytes: Uint8Array) => void | Promise<void>;
}

/** A verifier with its own module instance and memory limit; calls run on the calling thread, and
 * calls that overlap do not share an instance. */
export class Verifier {
  static create(options?: VerifierOptions): Promise<Verifier>;
  private constructor();
  /** The most bytes the module's memory may hold. */
  readonly maximumMemory: number;
  /** Judges the bundle and renders it in `mode` (default "report"). */
  verify(bundle: BundleBytes, mode?: Mode): VerifyResult;
  /**
   * Reads `size` bytes from `source` straight into the module's memory, then judges them once
   * per mode; the results come in the order of `modes`.
   */
  verifyStream(
    source: ByteStream | AsyncIterable<Uint8Array> | Iterable<Uint8Array>,
    size: number,
    modes: readonly Mode[],
    options?: StreamOptions,
  ): Promise<VerifyResult[]>;
}

/** Judges the bundle and renders it in `mode` (default "report"), as `k4z-verify --mode MODE`. */
export function verify(bundle: BundleBytes, mode?: Mode): Promise<VerifyResult>;
