// The benchmark's 16 MiB bundles give the native binary's bytes and status in every mode.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';

import { benchBundle, k4z, runNative } from './support.mjs';

// Shape and profile, as bench/generate.py takes them.
const BUNDLES = [
  ['commercial', 'commercial'],
  ['citations', 'commercial'],
  ['deep', 'commercial'],
  ['commercial', 'federal'],
];

for (const [shape, profile] of BUNDLES) {
  test(`${shape} (${profile}) at 16 MiB: the native output, byte for byte`, async () => {
    const file = benchBundle(shape, profile);
    const bytes = fs.readFileSync(file);
    const verifier = await k4z.Verifier.create();
    for (const mode of ['summary', 'report', 'forensic']) {
      const native = runNative(['--mode', mode, file]);
      const result = verifier.verify(bytes, mode);
      assert.equal(result.status, native.status, mode);
      assert.equal(result.error?.line ?? '', native.stderr, mode);
      assert.ok(Buffer.from(result.output, 'utf8').equals(native.stdout), `${mode} output differs`);
    }
  });
}
