// The JavaScript interface: what verify() returns, the inputs and modes it takes, and streaming.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { k4z, ROOT, runNative } from './support.mjs';

const EXAMPLES = path.join(ROOT, 'examples');
const LOAN_REVIEW = path.join(EXAMPLES, 'loan-review.json');
const FEDERAL_PASS = path.join(EXAMPLES, 'federal-pass.json');

test('results, verdict and status follow the forensic document field by field', async () => {
  for (const file of fs.readdirSync(EXAMPLES).filter((name) => name.endsWith('.json'))) {
    const bytes = fs.readFileSync(path.join(EXAMPLES, file));
    const result = await k4z.verify(bytes, 'forensic');
    assert.equal(result.error, null, file);
    const document = JSON.parse(result.output);
    assert.equal(result.verdict, document.overall_verdict, file);
    assert.deepEqual(
      result.results.map(({ id, label, verdict, note }) => [
        id,
        { label, verdict, note: note ?? '' },
      ]),
      Object.entries(document.per_ec),
      file,
    );
    assert.equal(
      result.status,
      { PASS: 0, 'PASS WITH WARNINGS': 0, INCONCLUSIVE: 1, FAIL: 3 }[result.verdict],
    );
  }
});

test('a note that is absent is null, and a note taken from the bundle comes verbatim', async () => {
  const loan = await k4z.verify(fs.readFileSync(LOAN_REVIEW));
  assert.equal(loan.results.find((r) => r.id === 'EC-3').note, null);
  assert.equal(loan.results.find((r) => r.id === 'EC-7').note, '3 evidence chunks');
  // Bytes that the renderings escape ("|" in the report, quotes in JSON) are not escaped here.
  const bundle = JSON.parse(fs.readFileSync(LOAN_REVIEW, 'utf8'));
  bundle.decisions[0].authority_binding.authority_id_used = 'a|"b"\\c\u00e9';
  const result = await k4z.verify(JSON.stringify(bundle));
  assert.match(result.results.find((r) => r.id === 'EC-3').note, /a\|"b"\\c\u00e9/);
});

test('the mode defaults to report and must be one of the three', async () => {
  const bytes = fs.readFileSync(LOAN_REVIEW);
  assert.equal((await k4z.verify(bytes)).output, runNative([LOAN_REVIEW]).stdout.toString('utf8'));
  for (const mode of ['summary', 'report', 'forensic']) {
    const native = runNative(['--mode', mode, FEDERAL_PASS]);
    const result = await k4z.verify(fs.readFileSync(FEDERAL_PASS), mode);
    assert.ok(Buffer.from(result.output).equals(native.stdout), mode);
    assert.ok(Buffer.from(result.bytes).equals(native.stdout), mode);
    assert.equal(result.status, native.status);
  }
  for (const mode of ['Summary', 'FORENSIC', '', 'json', 0, null]) {
    await assert.rejects(k4z.verify(bytes, mode), TypeError, String(mode));
  }
});

test('bytes come as Uint8Array, Buffer, ArrayBuffer, any typed array view or a string', async () => {
  const text = fs.readFileSync(LOAN_REVIEW, 'utf8');
  const buffer = fs.readFileSync(LOAN_REVIEW);
  const expected = (await k4z.verify(buffer, 'summary')).output;
  const padded = new Uint8Array(buffer.length + 10);
  padded.set(buffer, 5);
  const inputs = {
    string: text,
    arrayBuffer: buffer.buffer.slice(buffer.byteOffset, buffer.byteOffset + buffer.length),
    view: new DataView(padded.buffer, 5, buffer.length),
    subarray: padded.subarray(5, 5 + buffer.length),
  };
  for (const [name, input] of Object.entries(inputs)) {
    assert.equal((await k4z.verify(input, 'summary')).output, expected, name);
  }
  await assert.rejects(k4z.verify(42), TypeError);
  await assert.rejects(k4z.verify({ length: 3 }), TypeError);
});

test("input errors carry their kind, description and the command's stderr line", async () => {
  const cases = [
    [
      'not-json',
      '{"a": [1, 2,]}',
      'trailing comma at line 1 column 13',
      'bundle is not valid JSON',
    ],
    ['not-json', '', 'EOF while parsing a value at line 1 column 0', 'bundle is not valid JSON'],
    [
      'not-utf8',
      new Uint8Array([0x7b, 0x22, 0xc3, 0x28, 0x22, 0x7d]),
      'stream did not contain valid UTF-8',
      'cannot read input',
    ],
  ];
  for (const [kind, bundle, description, prefix] of cases) {
    const result = await k4z.verify(bundle);
    assert.deepEqual(result, {
      output: '',
      bytes: new Uint8Array(0),
      status: 2,
      verdict: null,
      results: [],
      error: { kind, description, line: `k4z-verifier: ${prefix}: ${description}\n` },
    });
  }
});

test('a stream gives what the whole bytes give, in every mode asked, with progress', async () => {
  const bytes = fs.readFileSync(FEDERAL_PASS);
  const verifier = await k4z.Verifier.create();
  const modes = ['forensic', 'summary', 'report', 'summary'];
  const chunks = [];
  for (let at = 0; at < bytes.length; at += 97) chunks.push(bytes.subarray(at, at + 97));
  const progress = [];
  const stream = new ReadableStream({
    pull(controller) {
      if (chunks.length === 0) controller.close();
      else controller.enqueue(chunks.shift());
    },
  });
  const results = await verifier.verifyStream(stream, bytes.length, modes, {
    onProgress: (read, size) => progress.push([read, size]),
  });
  assert.deepEqual(
    results,
    modes.map((mode) => verifier.verify(bytes, mode)),
  );
  assert.deepEqual(progress.at(-1), [bytes.length, bytes.length]);
  assert.ok(progress.every(([read], i) => i === 0 || read > progress[i - 1][0]));
});

test('a stream that fails, grows or shrinks is unreadable input', async () => {
  const verifier = await k4z.Verifier.create();
  const failing = new ReadableStream({
    pull(controller) {
      controller.error(new Error('the disk went away'));
    },
  });
  const [failed] = await verifier.verifyStream(failing, 10, ['report']);
  assert.equal(failed.error.line, 'k4z-verifier: cannot read input: the disk went away\n');
  const [grew] = await verifier.verifyStream([new Uint8Array(11)], 10, ['report']);
  assert.equal(grew.error.kind, 'unreadable');
  const [shrank] = await verifier.verifyStream([new Uint8Array(9)], 10, ['report']);
  assert.equal(shrank.error.kind, 'unreadable');
  // The verifier is fine afterwards.
  const bytes = fs.readFileSync(LOAN_REVIEW);
  const [report] = await verifier.verifyStream([bytes], bytes.length, ['report']);
  assert.equal(report.status, 0);
});

test('Verifier instances are made by create() alone', async () => {
  assert.throws(() => new k4z.Verifier({}), TypeError);
  const verifier = await k4z.Verifier.create({ maximumMemory: 32 * 1024 * 1024 + 1000 });
  assert.equal(verifier.maximumMemory, 32 * 1024 * 1024);
});
