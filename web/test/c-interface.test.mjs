// The module's C interface, the one of <k4z/k4z.h>, called directly, case by case from the table
// that the shared library's test follows too (src/capi/interface_cases.json).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import test from 'node:test';

import { PACKAGE_DIR, ROOT, moduleImports } from './support.mjs';

const VERDICT_LABELS = ['PASS', 'PASS WITH WARNINGS', 'INCONCLUSIVE', 'FAIL'];
const K4Z_OK = 0;
const K4Z_VERDICT_NONE = -1;

const table = JSON.parse(
  fs.readFileSync(path.join(ROOT, 'src/capi/interface_cases.json'), 'utf8'),
);

async function instance() {
  const { MEMORY_INITIAL_PAGES, WASM_BASE64 } = await import(path.join(PACKAGE_DIR, 'k4z-wasm.js'));
  const module = await WebAssembly.compile(Buffer.from(WASM_BASE64, 'base64'));
  const memory = new WebAssembly.Memory({ initial: MEMORY_INITIAL_PAGES, maximum: 4096 });
  const exports = new WebAssembly.Instance(module, moduleImports(memory)).exports;
  exports._initialize();
  return { x: exports, memory };
}

function bundleBytes(entry) {
  if (entry.file !== undefined) return fs.readFileSync(path.join(ROOT, entry.file));
  if (entry.bundle_hex !== undefined) return Buffer.from(entry.bundle_hex, 'hex');
  return Buffer.from(entry.bundle, 'utf8');
}

function cString(memory, pointer) {
  if (pointer === 0) return null;
  const bytes = new Uint8Array(memory.buffer, pointer >>> 0);
  return Buffer.from(bytes.subarray(0, bytes.indexOf(0))).toString('utf8');
}

test('the module answers each case of the shared table as the shared library does', async () => {
  const { x, memory } = await instance();
  const cell = x.k4z_alloc(4n);
  assert.ok(table.cases.length > 0);
  for (const entry of table.cases) {
    const bytes = bundleBytes(entry);
    const pointer = x.k4z_alloc(BigInt(bytes.length));
    new Uint8Array(memory.buffer, pointer, bytes.length).set(bytes);
    const code = x.k4z_verify(pointer, bytes.length, entry.mode, cell);
    x.k4z_free(pointer);
    assert.equal(code, entry.code, entry.name);
    const result = new DataView(memory.buffer).getUint32(cell, true);
    if (code !== K4Z_OK) {
      assert.equal(result, 0, entry.name);
      continue;
    }
    try {
      const verdict = x.k4z_result_verdict(result);
      const controls = [];
      for (let i = 0; i < x.k4z_result_control_count(result); ++i) {
        controls.push([
          cString(memory, x.k4z_result_control_id(result, i)),
          VERDICT_LABELS[x.k4z_result_control_verdict(result, i)],
        ]);
      }
      assert.deepEqual(
        {
          status: x.k4z_result_status(result),
          verdict: verdict === K4Z_VERDICT_NONE ? null : VERDICT_LABELS[verdict],
          error_kind: x.k4z_result_error_kind(result),
          error_line: cString(memory, x.k4z_result_error_line(result)),
          controls,
        },
        {
          status: entry.status,
          verdict: entry.verdict,
          error_kind: entry.error_kind,
          error_line: entry.error_line,
          controls: entry.controls,
        },
        entry.name,
      );
    } finally {
      x.k4z_result_free(result);
    }
  }
});

test('the module exports the C interface and its memory helpers, and no file reading', async () => {
  const { x } = await instance();
  const symbols = fs
    .readFileSync(path.join(ROOT, 'debian/libk4z0.symbols'), 'utf8')
    .split('\n')
    .filter((line) => line.startsWith(' k4z_'))
    .map((line) => line.trim().split('@')[0]);
  const helpers = [
    'k4z_alloc',
    'k4z_free',
    'k4z_input_error_prefix',
    'k4z_input_error_prefix_len',
    'k4z_ran_out_of_memory',
  ];
  const exported = Object.keys(x).filter((name) => name.startsWith('k4z_'));
  assert.deepEqual(
    exported.sort(),
    [...symbols.filter((name) => name !== 'k4z_verify_path'), ...helpers].sort(),
  );
});
