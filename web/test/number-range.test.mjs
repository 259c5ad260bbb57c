// The reader's exact number-range check in the WebAssembly build, which has no floating-point
// from_chars and decides near 1e308 with strtod instead. The cases are the native unit test's
// own table, read from src/json/json_reader_test.cc, so both builds answer the same table; the
// extra spellings here go to the native binary as well.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';

import { k4z, ROOT, runNative, scratchDir } from './support.mjs';

// Reads `const std::string NAME = ...;` and `const std::string NAME[] = {...};` out of one
// test's body: string literals (adjacent ones joined), names defined earlier and `+` between.
function readStringTables(body) {
  const code = body.replace(/\/\/[^\n]*/g, '');
  const tokens = code.match(/"(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)'|[A-Za-z_]\w*|\d+|::|\[\]|[+,{}();=]/g);
  const values = {};
  let at = 0;
  const expression = () => {
    let text = '';
    for (;;) {
      if (tokens[at] === 'std' && tokens[at + 2] === 'string' && tokens[at + 3] === '(') {
        // std::string(COUNT, 'C')
        text += tokens[at + 6].slice(1, -1).repeat(Number(tokens[at + 4]));
        at += 8;
      } else if (tokens[at].startsWith('"')) {
        while (tokens[at].startsWith('"')) text += JSON.parse(tokens[at++]);
      } else if (Object.hasOwn(values, tokens[at])) {
        text += values[tokens[at++]];
      } else {
        throw new Error(`cannot read the table at ${tokens.slice(at, at + 3).join(' ')}`);
      }
      if (tokens[at] !== '+') return text;
      ++at;
    }
  };
  for (; at < tokens.length; ++at) {
    if (tokens[at] !== 'string' || tokens[at - 1] !== '::' || tokens[at - 2] !== 'std') continue;
    const name = tokens[++at];
    if (tokens[at + 1] === '[]') {
      at += 4; // [] = {
      const list = [];
      while (tokens[at] !== '}') {
        list.push(expression());
        if (tokens[at] === ',') ++at;
      }
      values[name] = list;
    } else if (tokens[at + 1] === '=') {
      at += 2;
      values[name] = expression();
    }
  }
  return values;
}

function nativeTable() {
  const source = fs.readFileSync(path.join(ROOT, 'src/json/json_reader_test.cc'), 'utf8');
  const start = source.search(/TEST(_P)?\(JsonReader, ChecksNumberRangeExactly\)/);
  assert.ok(start >= 0, 'the native test JsonReader.ChecksNumberRangeExactly is gone');
  const body = source.slice(start, source.indexOf('\n}\n', start));
  const { in_range: inRange, out_of_range: outOfRange } = readStringTables(body);
  assert.ok(Array.isArray(inRange) && inRange.length > 0, 'no in_range table');
  assert.ok(Array.isArray(outOfRange) && outOfRange.length > 0, 'no out_of_range table');
  return { inRange, outOfRange };
}

// The overflow threshold, DBL_MAX plus half an ulp: from here on a double rounds to infinity.
const THRESHOLD =
  '17976931348623158079372897140530341507993413271003782693617377898044496829276475094664901797' +
  '75872070963302864166928879109465555478519404026306574886715058206819089020007083836762738548' +
  '45817711531764475730270069855571366959622842914819860834936475292719074168444365510704342711' +
  '559699508093042880177904174497792';
const BELOW_THRESHOLD = `${THRESHOLD.slice(0, -1)}1.${'9'.repeat(400)}`;
const EXTRA_IN_RANGE = [
  BELOW_THRESHOLD,
  `${THRESHOLD[0]}.${THRESHOLD.slice(1, -1)}1${'9'.repeat(1000)}e308`,
  `0.${'0'.repeat(500)}${THRESHOLD.slice(0, -1)}1e809`,
  `-${THRESHOLD.slice(0, 17)}e292`,
];
const EXTRA_OUT_OF_RANGE = [
  THRESHOLD,
  `-${THRESHOLD}.0`,
  `${THRESHOLD.slice(0, -1)}3`,
  `${THRESHOLD[0]}.${THRESHOLD.slice(1)}${'0'.repeat(1000)}1e308`,
  `0.000${THRESHOLD}e312`,
];

async function assertInRange(spelling) {
  // A lone number is JSON, and no bundle: it fails as a bundle, not as a number.
  const result = await k4z.verify(spelling);
  assert.equal(result.error, null, `${spelling.slice(0, 60)}: ${result.error?.line}`);
  assert.equal(result.status, 3);
}

async function assertOutOfRange(spelling) {
  const result = await k4z.verify(spelling);
  assert.equal(result.status, 2);
  assert.equal(
    result.error?.line,
    `k4z-verifier: bundle is not valid JSON: number out of range at line 1 column ${spelling.length}\n`,
  );
}

test("the native unit test's table gives the same answers in WebAssembly", async () => {
  const { inRange, outOfRange } = nativeTable();
  for (const spelling of inRange) await assertInRange(spelling);
  for (const spelling of outOfRange) await assertOutOfRange(spelling);
});

test('spellings at the threshold, long or short, agree with the native build', async () => {
  const dir = scratchDir('number-range');
  const cases = [
    ...EXTRA_IN_RANGE.map((spelling) => [spelling, assertInRange]),
    ...EXTRA_OUT_OF_RANGE.map((spelling) => [spelling, assertOutOfRange]),
  ];
  for (const [index, [spelling, check]] of cases.entries()) {
    await check(spelling);
    const file = path.join(dir, `${index}.json`);
    fs.writeFileSync(file, spelling);
    const native = runNative([file]);
    const wasm = await k4z.verify(spelling);
    assert.equal(native.status, wasm.status, spelling.slice(0, 60));
    assert.equal(native.stderr, wasm.error?.line ?? '', spelling.slice(0, 60));
  }
});
