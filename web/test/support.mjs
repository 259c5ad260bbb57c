// Where the tests find the assembled package, the repository and the native build. ctest sets
// these; run by hand, the defaults are the repository's build-wasm/ and build/.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const ROOT = path.resolve(
  process.env.K4Z_ROOT ?? path.join(path.dirname(fileURLToPath(import.meta.url)), '../..'),
);
export const BUILD = path.resolve(process.env.K4Z_WASM_BUILD ?? path.join(ROOT, 'build-wasm'));
export const PACKAGE_DIR = path.join(BUILD, 'package');
export const PAGE_DIR = path.join(BUILD, 'page');
export const NATIVE_VERIFIER = path.resolve(
  process.env.K4Z_NATIVE_VERIFIER ?? path.join(ROOT, 'build/k4z-verify'),
);
export const NODE_TOOLS = path.resolve(
  process.env.K4Z_NODE_TOOLS ?? path.join(BUILD, 'node-tools'),
);
export const VECTORS_DIR = path.join(ROOT, 'conformance/vectors');

// The package as it was assembled, imported by path.
export const k4z = await import(path.join(PACKAGE_DIR, 'k4z-verify.js'));

// The native command on a file: its stdout bytes, stderr text and status.
export function runNative(args) {
  if (!fs.existsSync(NATIVE_VERIFIER)) {
    throw new Error(`no native verifier at ${NATIVE_VERIFIER}: build it with the README's command`);
  }
  const run = spawnSync(NATIVE_VERIFIER, args, { maxBuffer: 1 << 30 });
  if (run.error) throw run.error;
  return { stdout: run.stdout, stderr: run.stderr.toString('utf8'), status: run.status };
}

// A scratch directory under the build tree, emptied first.
export function scratchDir(name) {
  const dir = path.join(BUILD, 'test-scratch', name);
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}

// A 16 MiB bundle of bench/generate.py's SHAPE and PROFILE. The generator is seeded, so a bundle
// once written is kept for later runs.
export function benchBundle(shape, profile) {
  const size = 16 * 1024 * 1024;
  const dir = path.join(BUILD, 'bench-bundles');
  const file = path.join(dir, `${shape}-${profile}-${size}.json`);
  if (!fs.existsSync(file)) {
    fs.mkdirSync(dir, { recursive: true });
    const partial = `${file}.${process.pid}.partial`;
    const args = [path.join(ROOT, 'bench/generate.py'), shape, String(size), partial];
    const run = spawnSync('python3', [...args, '--profile', profile], {
      stdio: ['ignore', 'ignore', 'inherit'],
    });
    if (run.status !== 0) throw new Error(`bench/generate.py ${shape} ${profile} failed`);
    fs.renameSync(partial, file);
  }
  return file;
}

// What the module imports: its memory, and the one call out that draws the reader's hash seed.
export function moduleImports(memory) {
  const random_get = (pointer, length) => {
    crypto.getRandomValues(new Uint8Array(memory.buffer, pointer, length));
    return 0;
  };
  return { env: { memory }, wasi_snapshot_preview1: { random_get } };
}
