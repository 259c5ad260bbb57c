// Sizes where 32-bit arithmetic and JavaScript's own limits bite, at full size: a bundle whose
// texts stand past byte 2**31 of the module's memory, and a rendering longer than the longest
// string. The bundles stream in from a generator or a file, so the test holds no second copy.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { k4z, NATIVE_VERIFIER, ROOT, runNative, scratchDir } from './support.mjs';

const LOAN_REVIEW = path.join(ROOT, 'examples/loan-review.json');
const CHUNK = 1 << 20;

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// `blanks` spaces, then `tail`, in chunks of a reused block of spaces.
function* blanksThen(blanks, tail) {
  const spaces = new Uint8Array(CHUNK).fill(0x20);
  for (let left = blanks; left > 0; left -= CHUNK) {
    yield left >= CHUNK ? spaces : spaces.subarray(0, left);
  }
  yield tail;
}

test('a bundle whose texts lie past 2 GiB gets the verdict and bytes the command gives', async () => {
  const bundle = fs.readFileSync(LOAN_REVIEW);
  const blanks = 2 ** 31 + 4096;
  const verifier = await k4z.Verifier.create();
  const modes = ['forensic', 'summary'];
  const results = await verifier.verifyStream(
    blanksThen(blanks, bundle),
    blanks + bundle.length,
    modes,
  );
  modes.forEach((mode, i) => {
    // Leading blanks change nothing the command prints.
    const native = runNative(['--mode', mode, LOAN_REVIEW]);
    assert.equal(results[i].error, null, mode);
    assert.equal(results[i].verdict, 'PASS WITH WARNINGS', mode);
    assert.equal(results[i].status, native.status, mode);
    assert.ok(Buffer.from(results[i].bytes).equals(native.stdout), mode);
  });
});

// The error's position is counted in unsigned offsets, so one past 2 GiB on wasm32 still
// counts the line feeds before it.
test(
  'an error past 2 GiB is placed at the line and column the command gives',
  async () => {
    // 2048 lines of 1 MiB (a line feed ends each), 4096 blanks, then a comma where a key is due.
    const line = new Uint8Array(CHUNK).fill(0x20);
    line[CHUNK - 1] = 0x0a;
    const tail = new TextEncoder().encode(`${' '.repeat(4096)}{,}`);
    function* chunks() {
      for (let i = 0; i < 2048; ++i) yield line;
      yield tail;
    }
    const verifier = await k4z.Verifier.create();
    const [report] = await verifier.verifyStream(chunks(), 2048 * CHUNK + tail.length, ['report']);
    // The command's line for the same error in a small input, moved to where this one stands.
    const small = path.join(scratchDir('large-error'), 'small.json');
    fs.writeFileSync(small, '\n{,}');
    const expected = runNative([small]).stderr.replace('line 2 column 2', 'line 2049 column 4098');
    assert.equal(report.error.line, expected);
    assert.match(expected, /^k4z-verifier: bundle is not valid JSON: .* at line 2049 column 4098\n$/);
  },
);

test('a rendering longer than the longest string comes as bytes, equal to the command', async (t) => {
  // A profile of MAX_TEXT_UNITS + 16 letters, which the summary prints as it stands.
  const dir = scratchDir('large-rendering');
  const file = path.join(dir, 'long-profile.json');
  const bundle = JSON.parse(fs.readFileSync(LOAN_REVIEW, 'utf8'));
  bundle.cryptographic_profile = '@';
  const [head, tail] = JSON.stringify(bundle).split('"@"');
  const letters = new Uint8Array(CHUNK).fill(0x61);
  const fd = fs.openSync(file, 'w');
  fs.writeSync(fd, `${head}"`);
  for (let left = k4z.MAX_TEXT_UNITS + 16; left > 0; left -= CHUNK) {
    fs.writeSync(fd, letters, 0, Math.min(left, CHUNK));
  }
  fs.writeSync(fd, `"${tail}`);
  fs.closeSync(fd);

  const verifier = await k4z.Verifier.create();
  const size = fs.statSync(file).size;
  const [summary] = await verifier.verifyStream(
    fs.createReadStream(file, { highWaterMark: CHUNK }),
    size,
    ['summary'],
  );
  assert.equal(summary.output, null);
  assert.equal(summary.status, 0);

  // The command's summary, written to a file rather than held.
  const expected = path.join(dir, 'summary.expected');
  const out = fs.openSync(expected, 'w');
  const run = spawnSync(NATIVE_VERIFIER, ['--mode', 'summary', file], {
    stdio: ['ignore', out, 'inherit'],
  });
  fs.closeSync(out);
  assert.equal(run.status, 0);
  assert.equal(summary.bytes.length, fs.statSync(expected).size);
  const hash = createHash('sha256');
  for await (const chunk of fs.createReadStream(expected)) hash.update(chunk);
  assert.equal(sha256(summary.bytes), hash.digest('hex'));
  t.diagnostic(`bundle ${size} bytes, summary ${summary.bytes.length} bytes`);
  fs.rmSync(dir, { recursive: true, force: true });
});
