// The package as a user gets it: `npm pack`, then `npm install ./k4z-verify-*.tgz --offline` in a
// scratch project with an empty npm cache, then a program and a TypeScript check there.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import zlib from 'node:zlib';

import { BUILD, NODE_TOOLS, PACKAGE_DIR, ROOT, scratchDir } from './support.mjs';

const npm = (args, cwd) =>
  execFileSync('npm', [...args, '--no-audit', '--no-fund', '--no-update-notifier'], {
    cwd,
    encoding: 'utf8',
    env: { ...process.env, npm_config_cache: path.join(cwd, '.npm-cache') },
  });

const VECTOR = path.join(ROOT, 'conformance/vectors/ec2-self-attested-summary');

const CONSUMER = `import fs from 'node:fs';
import { verify, Verifier, TOO_LARGE_FOR_MEMORY } from 'k4z-verify';
const bytes = fs.readFileSync(process.argv[2]);
const result = await verify(bytes, process.argv[3]);
const small = await Verifier.create({ maximumMemory: 4 << 20 });
const tooLarge = small.verify(new Uint8Array(8 << 20)).error.description === TOO_LARGE_FOR_MEMORY;
process.stdout.write(JSON.stringify({ ...result, tooLarge }));
`;

const TYPED_CONSUMER = `import { verify, Verifier, type VerifyResult, type Mode } from 'k4z-verify';
const mode: Mode = 'summary';
const result: VerifyResult = await verify(new Uint8Array([123, 125]), mode);
const status: 0 | 1 | 2 | 3 = result.status;
const note: string | null | undefined = result.results[0]?.note;
const line: string | undefined = result.error?.line;
const verifier: Verifier = await Verifier.create({ maximumMemory: 1 << 26 });
const streamed: VerifyResult[] = await verifier.verifyStream([new Uint8Array(2)], 2, ['report']);
const blob = new Blob(['{}']);
const fromBlob: VerifyResult[] = await verifier.verifyStream(blob.stream(), blob.size, ['summary'], {
  onProgress: (read: number, size: number) => console.log(read, size),
  onRead: async (bytes: Uint8Array) => console.log(bytes.length),
});
const text: string | null = fromBlob[0].output;
const bytes: Uint8Array = fromBlob[0].bytes;
// @ts-expect-error: the text may be missing for a rendering too long for a string
const always: string = result.output;
// @ts-expect-error: not a mode
await verify('{}', 'json');
// @ts-expect-error: verdicts are the four labels
const wrong: 'OK' = result.verdict;
console.log(status, note, line, streamed, wrong, text, bytes, always);
`;

test('npm pack gives a tarball that installs offline and verifies in a scratch project', (t) => {
  const dir = scratchDir('pack');
  const [packed] = JSON.parse(npm(['pack', '--json', '--pack-destination', dir], PACKAGE_DIR));
  assert.match(packed.filename, /^k4z-verify-.*\.tgz$/);
  assert.deepEqual(packed.files.map((file) => file.path).sort(), [
    'LICENSE',
    'README.md',
    'k4z-verify.d.ts',
    'k4z-verify.js',
    'k4z-wasm.js',
    'package.json',
  ]);
  t.diagnostic(`${packed.filename}: ${packed.size} bytes packed, ${packed.unpackedSize} unpacked`);

  const project = path.join(dir, 'project');
  fs.mkdirSync(project);
  fs.writeFileSync(
    path.join(project, 'package.json'),
    JSON.stringify({ name: 'scratch', private: true, type: 'module' }),
  );
  npm(['install', `../${packed.filename}`, '--offline'], project);
  fs.writeFileSync(path.join(project, 'consumer.mjs'), CONSUMER);
  const output = execFileSync(
    process.execPath,
    ['consumer.mjs', path.join(VECTOR, 'input.json'), 'summary'],
    { cwd: project, encoding: 'utf8' },
  );
  const result = JSON.parse(output);
  assert.equal(result.output, fs.readFileSync(path.join(VECTOR, 'expected.stdout'), 'utf8'));
  assert.equal(
    result.status,
    Number(fs.readFileSync(path.join(VECTOR, 'expected.status'), 'utf8')),
  );
  assert.equal(result.verdict, 'PASS WITH WARNINGS');
  assert.equal(result.tooLarge, true);

  // The declarations, as a TypeScript program in that project sees them through "exports", with
  // no library but ES2022 and Node's types: they must not need the DOM's.
  const tsc = path.join(NODE_TOOLS, 'node_modules/typescript/bin/tsc');
  if (!fs.existsSync(tsc)) {
    t.skip(`no TypeScript at ${tsc} (.ci/wasm.sh installs it)`);
    return;
  }
  fs.writeFileSync(path.join(project, 'consumer.ts'), TYPED_CONSUMER);
  fs.writeFileSync(
    path.join(project, 'tsconfig.json'),
    JSON.stringify({
      compilerOptions: {
        target: 'es2022',
        module: 'node16',
        moduleResolution: 'node16',
        strict: true,
        noEmit: true,
        lib: ['es2022'],
        typeRoots: [path.join(NODE_TOOLS, 'node_modules/@types')],
        types: ['node'],
      },
      files: ['consumer.ts'],
    }),
  );
  execFileSync(process.execPath, [tsc, '-p', project], { cwd: project, encoding: 'utf8' });
});

test("the README gives the module's size as built, within a tenth", () => {
  const wasm = fs.readFileSync(path.join(BUILD, 'k4z-verify.wasm'));
  const readme = fs.readFileSync(path.join(ROOT, 'README.md'), 'utf8');
  const [, plain, gzipped] = /WebAssembly \((\d+) KiB, (\d+) KiB gzipped\)/.exec(readme) ?? [];
  const built = [wasm.length, zlib.gzipSync(wasm, { level: 9 }).length].map((n) => n / 1024);
  for (const [stated, actual] of [
    [Number(plain), built[0]],
    [Number(gzipped), built[1]],
  ]) {
    assert.ok(
      Math.abs(stated - actual) <= actual / 10,
      `README: ${stated} KiB, built: ${actual.toFixed(0)} KiB`,
    );
  }
});
