// Bundles that the module's memory cannot hold end in the input error "bundle is too large for
// the memory available", in the command's form, whether the bytes themselves do not fit or the
// document tree outgrows the memory mid-parse (a trap, after which a new instance takes over).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { k4z, PACKAGE_DIR, VECTORS_DIR, moduleImports } from './support.mjs';

const MAXIMUM = 16 * 1024 * 1024;
const TOO_LARGE = {
  output: '',
  bytes: new Uint8Array(0),
  status: 2,
  verdict: null,
  results: [],
  error: {
    kind: 'unreadable',
    description: 'bundle is too large for the memory available',
    line: 'k4z-verifier: cannot read input: bundle is too large for the memory available\n',
  },
};

// A small bundle with its expected forensic document, to show that a verifier still works.
const passing = path.join(VECTORS_DIR, 'bundle-all-pass');
const PASSING_BYTES = fs.readFileSync(path.join(passing, 'input.json'));
const PASSING_FORENSIC = fs.readFileSync(path.join(passing, 'expected.stdout'), 'utf8');

// An array of arrays nested 120 deep around a string with an escape, which the checks build
// whole: 245 bytes of text for about 860 bytes of nodes (only the innermost levels are small
// enough to fold with an escape in them), so the tree outgrows
// memory that the text fits in easily.
function nestedArrays(bytes) {
  const prefix = '{"authorities": [';
  const element = `${'['.repeat(120)}"\\n"${']'.repeat(120)}`;
  const count = Math.floor((bytes - prefix.length - 2) / (element.length + 1));
  return new TextEncoder().encode(`${prefix}${`${element},`.repeat(count)}${element}]}`);
}

test('a bundle larger than the whole memory is refused before it is copied', async () => {
  const verifier = await k4z.Verifier.create({ maximumMemory: MAXIMUM });
  assert.deepEqual(verifier.verify(new Uint8Array(MAXIMUM + 1), 'summary'), TOO_LARGE);
  assert.equal(verifier.verify(PASSING_BYTES, 'forensic').output, PASSING_FORENSIC);
});

test('a bundle larger than the memory beside the stack and the data is refused', async () => {
  const verifier = await k4z.Verifier.create({ maximumMemory: MAXIMUM });
  assert.deepEqual(verifier.verify(new Uint8Array(MAXIMUM - 65536)), TOO_LARGE);
  assert.equal(verifier.verify(PASSING_BYTES, 'forensic').output, PASSING_FORENSIC);
});

test('a bundle that the heap cannot take in, as memory fails to grow, is refused', async () => {
  // Memory that grows to less than the verifier was told, as a browser tab may give.
  const Memory = WebAssembly.Memory;
  WebAssembly.Memory = function (limits) {
    return new Memory({ ...limits, maximum: MAXIMUM / 65536 });
  };
  try {
    const verifier = await k4z.Verifier.create({ maximumMemory: 16 * MAXIMUM });
    assert.deepEqual(verifier.verify(new Uint8Array(2 * MAXIMUM)), TOO_LARGE);
    assert.equal(verifier.verify(PASSING_BYTES, 'forensic').output, PASSING_FORENSIC);
  } finally {
    WebAssembly.Memory = Memory;
  }
});

test('a tree that outgrows the memory mid-parse ends the call, and the next call works', async () => {
  const verifier = await k4z.Verifier.create({ maximumMemory: MAXIMUM });
  for (let i = 0; i < 3; ++i) {
    assert.deepEqual(verifier.verify(nestedArrays(6 * 1024 * 1024), 'forensic'), TOO_LARGE);
    assert.equal(verifier.verify(PASSING_BYTES, 'forensic').output, PASSING_FORENSIC);
  }
  // The same bytes in a memory that holds the tree are judged as usual.
  const roomy = await k4z.Verifier.create({ maximumMemory: 256 * 1024 * 1024 });
  assert.equal(roomy.verify(nestedArrays(6 * 1024 * 1024)).status, 3);
});

test('streamed bundles run out of memory the same way, for every mode asked', async () => {
  const verifier = await k4z.Verifier.create({ maximumMemory: MAXIMUM });
  const bytes = nestedArrays(6 * 1024 * 1024);
  const chunks = [bytes.subarray(0, 1000), bytes.subarray(1000)];
  const results = await verifier.verifyStream(chunks, bytes.length, ['summary', 'report']);
  assert.deepEqual(results, [TOO_LARGE, TOO_LARGE]);
  const streamed = await verifier.verifyStream([PASSING_BYTES], PASSING_BYTES.length, ['forensic']);
  assert.equal(streamed[0].output, PASSING_FORENSIC);
});

test('the module marks a trap that a full memory caused', async () => {
  // The C interface itself: k4z_verify traps, and k4z_ran_out_of_memory says why.
  const { MEMORY_INITIAL_PAGES, WASM_BASE64 } = await import(path.join(PACKAGE_DIR, 'k4z-wasm.js'));
  const module = await WebAssembly.compile(Buffer.from(WASM_BASE64, 'base64'));
  const memory = new WebAssembly.Memory({
    initial: MEMORY_INITIAL_PAGES,
    maximum: MAXIMUM / 65536,
  });
  const x = new WebAssembly.Instance(module, moduleImports(memory)).exports;
  x._initialize();
  const bytes = nestedArrays(4 * 1024 * 1024);
  const resultCell = x.k4z_alloc(4n);
  const pointer = x.k4z_alloc(BigInt(bytes.length));
  assert.notEqual(resultCell, 0);
  assert.notEqual(pointer, 0);
  new Uint8Array(memory.buffer, pointer, bytes.length).set(bytes);
  assert.equal(x.k4z_ran_out_of_memory(), 0);
  assert.throws(() => x.k4z_verify(pointer, bytes.length, 1, resultCell), WebAssembly.RuntimeError);
  assert.equal(x.k4z_ran_out_of_memory(), 1);
});

test('a verify() that runs out of memory while a stream waits leaves the stream alone', async () => {
  const verifier = await k4z.Verifier.create({ maximumMemory: MAXIMUM });
  let resume;
  const paused = new Promise((resolve) => (resume = resolve));
  let started;
  const streaming = new Promise((resolve) => (started = resolve));
  async function* slowly() {
    yield PASSING_BYTES.subarray(0, 100);
    started();
    await paused;
    yield PASSING_BYTES.subarray(100);
  }
  const stream = verifier.verifyStream(slowly(), PASSING_BYTES.length, ['forensic', 'summary']);
  await streaming;
  assert.deepEqual(verifier.verify(nestedArrays(6 * 1024 * 1024), 'forensic'), TOO_LARGE);
  assert.equal(verifier.verify(PASSING_BYTES, 'forensic').output, PASSING_FORENSIC);
  resume();
  const [forensic, summary] = await stream;
  assert.equal(forensic.output, PASSING_FORENSIC);
  assert.equal(summary.output, verifier.verify(PASSING_BYTES, 'summary').output);
});

// Sizes at and past what 32 bits count: the module must never be handed a size that wraps.
test('a size the module cannot address is refused before anything is read or copied', async () => {
  const verifier = await k4z.Verifier.create();
  for (const size of [2 ** 32, 2 ** 32 + 5, 2 ** 32 - 65536, 2 ** 40]) {
    let pulled = false;
    const source = {
      async *[Symbol.asyncIterator]() {
        pulled = true;
        yield new Uint8Array(1 << 20);
      },
    };
    assert.deepEqual(await verifier.verifyStream(source, size, ['report']), [TOO_LARGE], size);
    assert.equal(pulled, false, size);
  }
  // A typed array of 4 GiB, zero-filled and never touched, so it takes no memory.
  assert.deepEqual(verifier.verify(new Uint8Array(2 ** 32)), TOO_LARGE);
  assert.equal(verifier.verify(PASSING_BYTES, 'forensic').output, PASSING_FORENSIC);
});

test('the module takes a 64-bit size and refuses one past its memory', async () => {
  const { MEMORY_INITIAL_PAGES, WASM_BASE64 } = await import(path.join(PACKAGE_DIR, 'k4z-wasm.js'));
  const module = await WebAssembly.compile(Buffer.from(WASM_BASE64, 'base64'));
  const memory = new WebAssembly.Memory({ initial: MEMORY_INITIAL_PAGES, maximum: 65536 });
  const x = new WebAssembly.Instance(module, moduleImports(memory)).exports;
  x._initialize();
  for (const size of [2n ** 32n, 2n ** 32n + 1n, 2n ** 63n]) assert.equal(x.k4z_alloc(size), 0);
  assert.notEqual(x.k4z_alloc(16n), 0);
});

test('a maximum outside what the module can address is refused', async () => {
  await assert.rejects(k4z.Verifier.create({ maximumMemory: 65536 }), RangeError);
  await assert.rejects(k4z.Verifier.create({ maximumMemory: 2 ** 32 + 65536 }), RangeError);
});
