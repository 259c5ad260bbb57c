// The conformance vectors through the WebAssembly module: every vector whose case is "these
// bytes in this mode" must give the vector's stdout bytes, stderr line and status exactly.
//
// The module takes bytes and a mode, so it cannot express the others:
//   - argument forms: which mode and which input the command line picks (cli-*);
//   - paths that cannot be read: the operating system's own error text (read-*);
//   - stream faults: standard output or error going to a device that fails (out-*).
// The run lists each one left out with its reason.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { k4z, VECTORS_DIR } from './support.mjs';

const MODES = new Set(['summary', 'report', 'forensic']);

// The input bytes and mode of a vector that is exactly "these bytes in this mode", or why it is
// not. Such a vector names input.json alone, or reads standard input with no path, with at most
// a "--mode MODE" of a known mode before that.
export function classifyVector(dir) {
  const file = (name) => path.join(dir, name);
  const has = (name) => fs.existsSync(file(name));
  if (has('stdout-to') || has('stderr-to')) {
    return { reason: 'a stream fault: an output stream goes to a device that fails' };
  }
  const stderr = has('expected.stderr') ? fs.readFileSync(file('expected.stderr'), 'utf8') : '';
  if (stderr.includes('(os error ')) {
    return { reason: "a path that cannot be read: the operating system's error text" };
  }
  const args = has('args') ? fs.readFileSync(file('args'), 'utf8').split('\n') : [];
  if (args.at(-1) === '') args.pop();
  let mode = 'report';
  if (args.length >= 2 && args[0] === '--mode' && MODES.has(args[1])) mode = args.splice(0, 2)[1];
  if (args.length === 1 && args[0] === '@INPUT' && has('input.json')) {
    return { mode, input: file('input.json') };
  }
  if (args.length === 0) return { mode, input: has('stdin') ? file('stdin') : null };
  return { reason: 'an argument form: which mode and input the command line picks' };
}

const vectors = fs
  .readdirSync(VECTORS_DIR)
  .sort()
  .map((name) => ({ name, dir: path.join(VECTORS_DIR, name) }))
  .map((vector) => ({ ...vector, ...classifyVector(vector.dir) }));
const expressible = vectors.filter((vector) => vector.mode);
const leftOut = vectors.filter((vector) => vector.reason);

test("vectors of bytes and a mode give the command's stdout, stderr and status", async (t) => {
  assert.ok(expressible.length > 0, `no vector found in ${VECTORS_DIR}`);
  for (const { name, dir, mode, input } of expressible) {
    await t.test(name, async () => {
      const bytes = input ? fs.readFileSync(input) : new Uint8Array(0);
      const result = await k4z.verify(bytes, mode);
      const expectedStatus = Number(fs.readFileSync(path.join(dir, 'expected.status'), 'utf8'));
      const expectedStdout = fs.readFileSync(path.join(dir, 'expected.stdout'));
      assert.equal(result.status, expectedStatus);
      assert.ok(
        Buffer.from(result.output, 'utf8').equals(expectedStdout),
        `stdout differs:\n${result.output}\n--- expected ---\n${expectedStdout}`,
      );
      const stderr = result.error?.line ?? '';
      if (fs.existsSync(path.join(dir, 'expected.stderr'))) {
        assert.equal(stderr, fs.readFileSync(path.join(dir, 'expected.stderr'), 'utf8'));
      } else {
        const needle = fs.readFileSync(path.join(dir, 'expected.stderr.contains'), 'utf8').trim();
        assert.ok(stderr.includes(needle), `stderr ${JSON.stringify(stderr)} lacks ${needle}`);
      }
    });
  }
});

test('only command-line, reading and output vectors are left out', (t) => {
  // Any other area is about the bundle's bytes: a vector there that the rule above leaves out
  // means the rule, not the vector, needs widening.
  for (const { name, reason } of leftOut) {
    t.diagnostic(`left out ${name}: ${reason}`);
    assert.match(name, /^(cli|read|out)-/, `${name} is left out (${reason})`);
  }
});
