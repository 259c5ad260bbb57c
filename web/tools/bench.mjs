// Times the WebAssembly module under Node against the native binary on the benchmark's 16 MiB
// bundles, and prints the module's size:
//   node web/tools/bench.mjs [--runs N]
// Native: the whole process, reading its file. WebAssembly: one verify() of bytes already in
// JavaScript memory (copy into the module included, compilation not). Medians of N runs.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { parseArgs } from 'node:util';
import zlib from 'node:zlib';

import { benchBundle, BUILD, k4z, NATIVE_VERIFIER } from '../test/support.mjs';

const { values } = parseArgs({ options: { runs: { type: 'string', default: '7' } } });
const runs = Number(values.runs);
const MODE = 'forensic';

const median = (times) => times.sort((a, b) => a - b)[Math.floor(times.length / 2)];

function timeNative(file) {
  const times = [];
  for (let i = 0; i < runs; ++i) {
    const start = process.hrtime.bigint();
    const run = spawnSync(NATIVE_VERIFIER, ['--mode', MODE, file], { maxBuffer: 1 << 30 });
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
    if (run.error) throw run.error;
  }
  return median(times);
}

async function timeWasm(verifier, bytes) {
  verifier.verify(bytes, MODE); // Warms the compiled code up.
  const times = [];
  for (let i = 0; i < runs; ++i) {
    const start = process.hrtime.bigint();
    verifier.verify(bytes, MODE);
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  return median(times);
}

const wasm = fs.readFileSync(path.join(BUILD, 'k4z-verify.wasm'));
const embedded = fs.readFileSync(path.join(BUILD, 'package/k4z-wasm.js'));
const kib = (bytes) => `${(bytes / 1024).toFixed(1)} KiB`;
console.log(
  `k4z-verify.wasm: ${kib(wasm.length)} raw, ${kib(zlib.gzipSync(wasm, { level: 9 }).length)} gzipped`,
);
console.log(
  `k4z-wasm.js (base64): ${kib(embedded.length)} raw, ${kib(zlib.gzipSync(embedded, { level: 9 }).length)} gzipped`,
);

const compileStart = process.hrtime.bigint();
await k4z.compileModule();
console.log(`compile: ${(Number(process.hrtime.bigint() - compileStart) / 1e6).toFixed(1)} ms`);

const verifier = await k4z.Verifier.create();
console.log(`\n| bundle (16 MiB, ${MODE}) | native ms | wasm ms | wasm / native | wasm MB/s |`);
console.log('|---|---|---|---|---|');
for (const [shape, profile] of [
  ['commercial', 'commercial'],
  ['citations', 'commercial'],
  ['deep', 'commercial'],
  ['commercial', 'federal'],
]) {
  const file = benchBundle(shape, profile);
  const bytes = fs.readFileSync(file);
  const native = timeNative(file);
  const inWasm = await timeWasm(verifier, bytes);
  console.log(
    `| ${shape} (${profile}) | ${native.toFixed(1)} | ${inWasm.toFixed(1)} | ` +
      `${(inWasm / native).toFixed(2)} | ${(bytes.length / 1e6 / (inWasm / 1e3)).toFixed(0)} |`,
  );
}
