// The page in a real browser: headless Chromium opens it from file://, bundles go in through the
// file input, and the page must show the command's verdict, results and bytes without a single
// request leaving it. Screenshots of each state land in BUILD/screenshots/.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import {
  benchBundle,
  BUILD,
  NODE_TOOLS,
  PAGE_DIR,
  ROOT,
  runNative,
  scratchDir,
} from './support.mjs';

const CHROMIUM = process.env.K4Z_CHROMIUM ?? '/usr/bin/chromium';
const SCREENSHOTS = path.join(BUILD, 'screenshots');
const PAGE_URL = pathToFileURL(path.join(PAGE_DIR, 'index.html')).href;
// Where a page may load from: its own files, and what it makes itself.
const LOCAL_SCHEMES = ['file:', 'data:', 'blob:'];

async function loadPuppeteer() {
  try {
    const require = createRequire(path.join(NODE_TOOLS, 'package.json'));
    return (await import(pathToFileURL(require.resolve('puppeteer-core')).href)).default;
  } catch {
    return null;
  }
}

const puppeteer = await loadPuppeteer();
const missing = [
  !puppeteer && `puppeteer-core under ${NODE_TOOLS}`,
  !fs.existsSync(CHROMIUM) && CHROMIUM,
].filter(Boolean);
// On CI a missing tool fails the run instead of skipping it (.ci/wasm.sh installs both).
if (missing.length > 0 && process.env.CI) throw new Error(`missing: ${missing.join(', ')}`);
const skip = missing.length > 0 ? `missing: ${missing.join(', ')}` : false;

let browser = null;
let userDataDir = null;
const requests = [];
const problems = [];

before(async () => {
  if (skip) return;
  fs.mkdirSync(SCREENSHOTS, { recursive: true });
  userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'k4z-chromium-'));
  browser = await puppeteer.launch({
    executablePath: CHROMIUM,
    headless: true,
    userDataDir,
    args: [
      ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      '--disable-gpu',
      '--disable-quic',
    ],
  });
});

after(async () => {
  await browser?.close();
  if (userDataDir) fs.rmSync(userDataDir, { recursive: true, force: true });
});

// A fresh page that records every request (and stops any that would leave the machine), every
// console error and every uncaught error.
async function openPage({ width = 1200, height = 900 } = {}) {
  const page = await browser.newPage();
  await page.setViewport({ width, height });
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    requests.push(request.url());
    if (LOCAL_SCHEMES.includes(new URL(request.url()).protocol)) request.continue();
    else request.abort('blockedbyclient');
  });
  page.on('console', (message) => {
    if (message.type() === 'error') problems.push(`console: ${message.text()}`);
  });
  page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
  await page.goto(PAGE_URL, { waitUntil: 'load' });
  return page;
}

// Sends `file` through the file input, lets `meanwhile` look at the page at work, and waits
// until the page shows the outcome.
async function choose(page, file, meanwhile = async () => {}) {
  await (await page.$('#bundle-file')).uploadFile(file);
  await meanwhile();
  await page.waitForFunction(
    (name) =>
      document.getElementById('file-name').textContent === name &&
      !document.getElementById('outcome').hidden,
    { timeout: 60_000 },
    path.basename(file),
  );
}

const text = (page, selector) => page.$eval(selector, (element) => element.textContent);
const visible = (page, selector) => page.$eval(selector, (element) => !element.closest('[hidden]'));

async function resultRows(page) {
  return page.$$eval('#results tbody tr', (rows) =>
    rows.map((row) => Array.from(row.cells, (cell) => cell.textContent)),
  );
}

// A bundle text as the page's table shows it: line feeds, controls and bidi marks by their names.
const shownByCodePoint = (note) =>
  note.replace(/[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u2028-\u202e\u2066-\u2069]/gu, (c) =>
    c === '\n' ? 'LF' : `U+${c.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')}`,
  );

// What the page must show for a bundle the command judges: verdict, status, rows, and the three
// renderings equal to the command's bytes.
async function assertShowsVerdict(page, file) {
  const native = {};
  for (const mode of ['summary', 'report', 'forensic'])
    native[mode] = runNative(['--mode', mode, file]);
  const forensic = JSON.parse(native.forensic.stdout);
  assert.equal(await text(page, '#verdict-text'), forensic.overall_verdict);
  assert.equal(await text(page, '#exit-status'), `exit status ${native.report.status}`);
  assert.deepEqual(
    await resultRows(page),
    Object.entries(forensic.per_ec).map(([id, { label, verdict, note }]) => [
      id,
      label,
      `${{ PASS: '✓', 'PASS WITH WARNINGS': '⚠', INCONCLUSIVE: '?', FAIL: '✗' }[verdict]} ${verdict}`,
      note === '' ? '—' : shownByCodePoint(note),
    ]),
  );
  // The report is the tab shown first, as it is the command's default.
  assert.equal(await visible(page, '#output-report'), true);
  assert.equal(await visible(page, '#output-summary'), false);
  for (const mode of ['summary', 'report', 'forensic']) {
    assert.ok(
      Buffer.from(await text(page, `#output-${mode}`), 'utf8').equals(native[mode].stdout),
      `the ${mode} tab differs from the command's output`,
    );
  }
  assert.equal(await visible(page, '#input-error'), false);
}

function bundleCopy(dir, name, source) {
  const file = path.join(dir, name);
  fs.copyFileSync(source, file);
  return file;
}

function bundleFile(dir, name, bundle) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, typeof bundle === 'string' ? bundle : JSON.stringify(bundle, null, 2));
  return file;
}

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// Screenshots of the page at desktop width and at a phone's, the page left at desktop width.
async function screenshots(page, name) {
  await page.screenshot({ path: path.join(SCREENSHOTS, `${name}.png`), fullPage: true });
  await page.setViewport({ width: 390, height: 844 });
  await page.screenshot({ path: path.join(SCREENSHOTS, `${name}-phone.png`), fullPage: true });
  const widths = await page.evaluate(() => [
    document.documentElement.scrollWidth,
    window.innerWidth,
  ]);
  assert.ok(widths[0] <= widths[1], `${name}: the page is ${widths[0]}px wide in ${widths[1]}px`);
  await page.setViewport({ width: 1200, height: 900 });
}

// What the page says was judged: the file's name, size and digest, and the bundle's id, profile
// and verifier version as the command's forensic document has them.
async function assertShowsFacts(page, file) {
  const bytes = fs.readFileSync(file);
  const facts = await page.evaluate(() =>
    Object.fromEntries(
      ['file', 'size', 'sha256', 'bundle-id', 'profile', 'version', 'time'].map((name) => [
        name,
        document.getElementById(`fact-${name}`).textContent,
      ]),
    ),
  );
  assert.equal(facts.file, path.basename(file));
  assert.match(facts.size, new RegExp(`^${bytes.length.toLocaleString('en')} bytes( \\(|$)`));
  assert.equal(facts.sha256, sha256(bytes));
  assert.match(facts.time, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC[+-]\d\d:\d\d$/);
  const native = runNative(['--mode', 'forensic', file]);
  if (native.status === 2) {
    assert.deepEqual([facts['bundle-id'], facts.profile, facts.version], ['—', '—', '—']);
    return;
  }
  const forensic = JSON.parse(native.stdout);
  assert.equal(facts['bundle-id'], forensic.bundle_id);
  assert.equal(facts.profile, forensic.cryptographic_profile);
  assert.equal(facts.version, forensic.verifier_version);
}

async function assertSaysWhatPassMeans(page) {
  assert.equal(await visible(page, '#pass-meaning'), true);
  assert.match(
    (await text(page, '#pass-meaning')).replace(/\s+/g, ' '),
    /structural check of the bundle against itself: no signature, hash or time in it is verified/,
  );
  const target = await page.$eval('#pass-meaning a', (link) => link.getAttribute('href'));
  assert.match(
    (await text(page, target)).replace(/\s+/g, ' '),
    /^ What a PASS means .*It verifies no signature, no hash value and no time/,
  );
}

test(
  'the page judges passing, warning, failing and invalid bundles as the command does',
  { skip },
  async () => {
    const dir = scratchDir('browser');
    const vectors = path.join(ROOT, 'conformance/vectors');
    const page = await openPage();
    await page.screenshot({ path: path.join(SCREENSHOTS, 'empty.png'), fullPage: true });
    // The policy in force forbids connections and names no place to load from but the page's own.
    const policy = await page.$eval('meta[http-equiv="Content-Security-Policy"]', (m) => m.content);
    const directives = new Map(
      policy
        .split(';')
        .map((d) => d.trim().split(/\s+/))
        .map(([name, ...sources]) => [name, sources]),
    );
    assert.deepEqual(directives.get('default-src'), ["'none'"]);
    assert.deepEqual(directives.get('connect-src'), ["'none'"]);
    const allowed = ["'none'", "'self'", "'wasm-unsafe-eval'", 'blob:'];
    for (const [name, sources] of directives) {
      assert.deepEqual(
        sources.filter((source) => !allowed.includes(source)),
        [],
        name,
      );
    }

    const cases = [
      ['pass', bundleCopy(dir, 'all-pass.json', path.join(vectors, 'bundle-all-pass/input.json'))],
      [
        'warnings',
        bundleCopy(dir, 'loan-review.json', path.join(ROOT, 'examples/loan-review.json')),
      ],
      [
        'fail',
        bundleCopy(
          dir,
          'unknown-authority.json',
          path.join(vectors, 'ec3-unknown-authority/input.json'),
        ),
      ],
    ];
    for (const [state, file] of cases) {
      await choose(page, file);
      await assertShowsVerdict(page, file);
      await assertShowsFacts(page, file);
      await assertSaysWhatPassMeans(page);
      assert.equal(await visible(page, '#bundle-text-notice'), false);
      assert.equal(await visible(page, '#batch'), false);
      await screenshots(page, state);
    }

    // The offending line of the input, with a caret under the column the command reports.
    const invalid = bundleCopy(
      dir,
      'trailing-comma.json',
      path.join(ROOT, 'tests/data/input/trailing-comma.json'),
    );
    await choose(page, invalid);
    const native = runNative([invalid]);
    assert.equal(native.status, 2);
    assert.equal(await text(page, '#error-line'), native.stderr);
    assert.equal(await text(page, '#verdict-text'), 'NOT VERIFIED');
    assert.equal(await text(page, '#exit-status'), 'exit status 2');
    assert.equal(await text(page, '#error-context-text'), `  "decisions": [1,]\n${' '.repeat(18)}^`);
    assert.equal(await visible(page, '#details'), false);
    assert.equal(await visible(page, '#memory-hint'), false);
    assert.equal(await visible(page, '#pass-meaning'), false);
    await assertShowsFacts(page, invalid);
    await screenshots(page, 'invalid');

    // A long line is shown around the column only, and hidden characters keep the caret in place.
    const long = bundleFile(dir, 'long-line.json', `{"a":"${'x'.repeat(300)}",\t]`);
    await choose(page, long);
    const [, column] = / column (\d+)\n$/.exec(runNative([long]).stderr);
    const shown = (await text(page, '#error-context-text')).split('\n');
    assert.equal(Number(column), 310);
    assert.equal(shown[0], `…${'x'.repeat(77)}",\u2409]`);
    assert.equal(shown[1], `${' '.repeat(81)}^`);
    await page.close();
  },
);

// A FAIL bundle dressed as a pass: its profile holds a passing summary and 400 line feeds, and a
// note holds a bidi override. The renderings keep the command's bytes; the page says where bundle
// text stands in them and shows the hidden characters in its own table.
test('a bundle whose texts imitate a passing rendering is marked as such', { skip }, async () => {
  const dir = scratchDir('browser-spoof');
  const bundle = JSON.parse(fs.readFileSync(path.join(ROOT, 'examples/loan-review.json'), 'utf8'));
  const fake = [
    'commercial',
    '',
    `  ${'─'.repeat(61)}`,
    '  OVERALL: PASS',
    `  ${'─'.repeat(61)}`,
    '',
    '  ✓ EC-3  Time-Bound Authority             PASS',
  ].join('\n');
  bundle.cryptographic_profile = `${fake}${'\n'.repeat(400)}`;
  bundle.decisions[0].authority_binding.authority_id_used = 'auth-\u202eSSAP\u202c-unknown';
  const file = bundleFile(dir, 'spoof.json', bundle);
  const page = await openPage();
  await choose(page, file);
  await assertShowsVerdict(page, file);
  assert.equal(await text(page, '#verdict-text'), 'FAIL');
  assert.equal(await visible(page, '#bundle-text-notice'), true);
  assert.match(
    await text(page, '#bundle-text-where'),
    /^Here the profile and the note of EC-3 hold line feeds, control characters or bidirectional overrides/,
  );
  const ec3 = await page.$eval('#results tbody tr', (row) => row.cells[3].innerText);
  assert.match(ec3, /auth-U\+202ESSAPU\+202C-unknown/);
  assert.match(await page.$eval('#fact-profile', (dd) => dd.innerText), /^commercialLF\s*LF/);

  // Copy gives the command's bytes, not what the page shows around them.
  await page.evaluate(() => {
    navigator.clipboard.writeText = async (copied) => {
      self.copied = copied;
    };
  });
  await page.click('#tab-summary');
  await page.click('button.copy[data-mode="summary"]');
  await page.waitForFunction(() => typeof self.copied === 'string');
  const copied = await page.evaluate(() => self.copied);
  assert.ok(Buffer.from(copied).equals(runNative(['--mode', 'summary', file]).stdout));
  await screenshots(page, 'spoof');
  await page.close();
});

test('several files are judged one after another, with a table of outcomes', { skip }, async () => {
  const dir = scratchDir('browser-several');
  const vectors = path.join(ROOT, 'conformance/vectors');
  const files = [
    bundleCopy(dir, 'all-pass.json', path.join(vectors, 'bundle-all-pass/input.json')),
    bundleCopy(dir, 'unknown-authority.json', path.join(vectors, 'ec3-unknown-authority/input.json')),
    bundleCopy(dir, 'trailing-comma.json', path.join(ROOT, 'tests/data/input/trailing-comma.json')),
    bundleCopy(dir, 'loan-review.json', path.join(ROOT, 'examples/loan-review.json')),
  ];
  const page = await openPage();
  await (await page.$('#bundle-file')).uploadFile(...files);
  await page.waitForFunction(
    (count) =>
      Array.from(document.querySelectorAll('#batch-table tbody tr')).filter(
        (row) => !row.cells[5].firstChild.disabled,
      ).length === count,
    { timeout: 60_000 },
    files.length,
  );
  const rows = await page.$$eval('#batch-table tbody tr', (all) =>
    all.map((row) => Array.from(row.cells, (cell) => cell.textContent).slice(0, 5)),
  );
  const glyphs = { PASS: '✓', 'PASS WITH WARNINGS': '⚠', INCONCLUSIVE: '?', FAIL: '✗' };
  assert.deepEqual(
    rows,
    files.map((file) => {
      const native = runNative(['--mode', 'forensic', file]);
      const verdict = native.status === 2 ? null : JSON.parse(native.stdout).overall_verdict;
      return [
        path.basename(file),
        rows[files.indexOf(file)][1],
        verdict ? `${glyphs[verdict]} ${verdict}` : '! NOT VERIFIED',
        String(native.status),
        `${sha256(fs.readFileSync(file)).slice(0, 12)}…`,
      ];
    }),
  );
  // The last one judged is shown; any row brings its own back.
  assert.equal(await text(page, '#file-name'), 'loan-review.json');
  await screenshots(page, 'several');
  await page.click('#batch-table tbody tr:nth-child(2) button');
  assert.equal(await text(page, '#file-name'), 'unknown-authority.json');
  await assertShowsVerdict(page, files[1]);
  await assertShowsFacts(page, files[1]);
  await page.close();
});

test(
  'a phone shows the controls that did not pass first and folds the passing ones',
  { skip },
  async () => {
    const dir = scratchDir('browser-view');
    const file = bundleCopy(
      dir,
      'unknown-authority.json',
      path.join(ROOT, 'conformance/vectors/ec3-unknown-authority/input.json'),
    );
    const seen = (page) =>
      page.$$eval('#results tbody tr', (rows) =>
        rows
          .filter((row) => row.getBoundingClientRect().height > 0)
          .sort((a, b) => a.getBoundingClientRect().top - b.getBoundingClientRect().top)
          .map((row) => `${row.cells[0].textContent} ${row.className}`),
      );
    const verdicts = Object.entries(
      JSON.parse(runNative(['--mode', 'forensic', file]).stdout).per_ec,
    ).map(([id, { verdict }]) => `${id} ${{ PASS: 'pass', FAIL: 'fail' }[verdict] ?? 'warn'}`);
    const notPassing = verdicts.filter((row) => !row.endsWith(' pass'));

    const phone = await openPage({ width: 390, height: 844 });
    await choose(phone, file);
    assert.equal(await phone.$eval('#not-passing-only', (box) => box.checked), true);
    assert.deepEqual(await seen(phone), notPassing);
    assert.match(await text(phone, '#passing-folded'), /^\d+ passing controls folded away\.$/);
    await phone.click('#not-passing-only');
    assert.deepEqual(await seen(phone), [
      ...notPassing,
      ...verdicts.filter((row) => row.endsWith(' pass')),
    ]);
    await phone.close();

    // On a desktop all results show in list order until the view is chosen.
    const desktop = await openPage();
    await choose(desktop, file);
    assert.deepEqual(await seen(desktop), verdicts);
    await desktop.click('#not-passing-only');
    assert.deepEqual(await seen(desktop), notPassing);

    // On paper: the outcome, the facts and the failing notes, on one page.
    await desktop.emulateMediaType('print');
    assert.equal(await visible(desktop, '#results'), true);
    assert.deepEqual(await seen(desktop), notPassing);
    assert.equal(
      await desktop.$eval('#tab-report', (tab) => tab.getBoundingClientRect().height),
      0,
    );
    assert.match(await text(desktop, '#print-passing'), /^Passing controls \(\d of \d\): EC-/);
    const pdf = Buffer.from(await desktop.pdf({ format: 'A4' })).toString('latin1');
    assert.equal(pdf.match(/\/Type\s*\/Page\b/g).length, 1);
    await desktop.close();
  },
);

test('a rendering too long for the document is cut, and downloads whole', { skip }, async () => {
  const dir = scratchDir('browser-long');
  const bundle = JSON.parse(fs.readFileSync(path.join(ROOT, 'examples/loan-review.json'), 'utf8'));
  bundle.decisions[0].authority_binding.authority_id_used = 'é'.repeat(400_000);
  const file = bundleFile(dir, 'long-note.json', bundle);
  const page = await openPage();
  await choose(page, file);
  const report = runNative(['--mode', 'report', file]).stdout;
  assert.ok(report.length > 800_000);
  assert.equal(await visible(page, '#cut-report'), true);
  assert.match(
    await text(page, '#cut-report'),
    new RegExp(`^This rendering is ${report.length.toLocaleString('en')} bytes; the first `),
  );
  const shown = Buffer.from(await text(page, '#output-report'));
  assert.ok(shown.length <= 512 * 1024 && report.subarray(0, shown.length).equals(shown));
  assert.match(await text(page, '#results tbody tr td[data-label="Note"]'), / more characters$/);
  const saved = await download(page, dir, '#cut-report a');
  assert.ok(fs.readFileSync(saved).equals(report));
  await page.close();
});

test('a 150 MB note leaves the tab working, with its renderings cut', { skip }, async () => {
  const dir = scratchDir('browser-huge-note');
  const bundle = JSON.parse(fs.readFileSync(path.join(ROOT, 'examples/loan-review.json'), 'utf8'));
  bundle.decisions[0].authority_binding.authority_id_used = 'n'.repeat(150e6);
  const file = bundleFile(dir, 'huge-note.json', bundle);
  const page = await openPage();
  await choose(page, file);
  assert.equal(await text(page, '#verdict-text'), 'FAIL');
  for (const mode of ['summary', 'report', 'forensic']) {
    assert.match(await text(page, `#cut-${mode}`), /^This rendering is 150,\d{3},\d{3} bytes; /);
    assert.ok((await page.$eval(`#output-${mode}`, (pre) => pre.textContent.length)) <= 512 * 1024);
  }
  assert.match(await text(page, '#results tbody tr td[data-label="Note"]'), / more characters$/);
  fs.rmSync(file);
  // The same tab judges the next bundle.
  const next = bundleCopy(dir, 'loan-review.json', path.join(ROOT, 'examples/loan-review.json'));
  await choose(page, next);
  await assertShowsVerdict(page, next);
  await page.close();
});

test('a rendering longer than a string can be is offered as bytes, and said so', { skip }, async () => {
  const dir = scratchDir('browser-too-long');
  const file = bundleCopy(dir, 'loan-review.json', path.join(ROOT, 'examples/loan-review.json'));
  const page = await openPage();
  // The same worker with the longest text lowered to 1000 units, below every rendering here.
  await page.evaluate(() => {
    const limit = 'const MAX_TEXT_UNITS = 0x1fffffe8;';
    if (!self.K4Z_WORKER_SOURCE.includes(limit)) throw new Error('no text limit in the worker');
    self.K4Z_WORKER_SOURCE = self.K4Z_WORKER_SOURCE.replace(limit, 'const MAX_TEXT_UNITS = 1000;');
  });
  await choose(page, file);
  assert.equal(await text(page, '#verdict-text'), 'PASS WITH WARNINGS');
  for (const mode of ['summary', 'report', 'forensic']) {
    const native = runNative(['--mode', mode, file]).stdout;
    assert.match(
      await text(page, `#cut-${mode}`),
      new RegExp(
        `^This rendering is ${native.length.toLocaleString('en')} bytes, longer than this ` +
          'browser can hold as text; .* it cannot be copied\\. Download the whole rendering\\.$',
      ),
    );
    assert.equal(await page.$eval(`button.copy[data-mode="${mode}"]`, (b) => b.disabled), true);
    await page.click(`#tab-${mode}`);
    assert.ok(fs.readFileSync(await download(page, dir, `#cut-${mode} a`)).equals(native), mode);
  }
  await page.close();
});

// Clicks `selector`, a download link, and waits for the file it saves.
async function download(page, dir, selector) {
  const downloads = fs.mkdtempSync(path.join(dir, 'downloads-'));
  const session = await page.createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  const name = await page.$eval(selector, (link) => link.download);
  assert.match(await page.$eval(selector, (link) => link.href), /^blob:/);
  await page.click(selector);
  const saved = path.join(downloads, name);
  for (let i = 0; i < 100 && !fs.existsSync(saved); ++i) await new Promise((r) => setTimeout(r, 100));
  return saved;
}

test(
  'the rendering tabs work from the keyboard and the forensic document downloads',
  { skip },
  async () => {
    const dir = scratchDir('browser-keys');
    const file = bundleCopy(
      dir,
      'federal-pass.json',
      path.join(ROOT, 'examples/federal-pass.json'),
    );
    const page = await openPage();
    await choose(page, file);
    const selected = () =>
      page.$$eval('[role="tab"]', (tabs) =>
        tabs.filter((tab) => tab.getAttribute('aria-selected') === 'true').map((tab) => tab.id),
      );
    const focused = () => page.evaluate(() => document.activeElement.id);

    await page.focus('#tab-report');
    await page.keyboard.press('ArrowRight');
    assert.deepEqual(await selected(), ['tab-forensic']);
    assert.equal(await focused(), 'tab-forensic');
    assert.equal(await visible(page, '#output-forensic'), true);
    assert.equal(await visible(page, '#output-report'), false);
    await page.keyboard.press('ArrowRight'); // Wraps round to the first.
    assert.deepEqual(await selected(), ['tab-summary']);
    await page.keyboard.press('End');
    assert.deepEqual(await selected(), ['tab-forensic']);
    await page.keyboard.press('Home');
    assert.deepEqual(await selected(), ['tab-summary']);
    // One tab stop for the list: Tab goes on to the panel shown.
    await page.keyboard.press('Tab');
    assert.equal(await focused(), 'panel-summary');
    await page.screenshot({ path: path.join(SCREENSHOTS, 'summary-tab.png'), fullPage: true });

    // The forensic document and the record of what was judged, named after the file and its digest.
    const digest = sha256(fs.readFileSync(file)).slice(0, 12);
    const saved = await download(page, dir, '#download-forensic');
    assert.equal(path.basename(saved), `federal-pass.${digest}.forensic.json`);
    assert.ok(fs.readFileSync(saved).equals(runNative(['--mode', 'forensic', file]).stdout));
    const record = JSON.parse(fs.readFileSync(await download(page, dir, '#download-record')));
    const forensic = JSON.parse(fs.readFileSync(saved));
    assert.deepEqual(
      { ...record, judged_at: null },
      {
        file_name: 'federal-pass.json',
        size: fs.statSync(file).size,
        sha256: sha256(fs.readFileSync(file)),
        bundle_id: forensic.bundle_id,
        cryptographic_profile: forensic.cryptographic_profile,
        verifier_version: forensic.verifier_version,
        overall_verdict: forensic.overall_verdict,
        exit_status: 0,
        input_error: null,
        judged_at: null,
      },
    );
    assert.equal(record.judged_at, await text(page, '#fact-time'));
    await page.close();
  },
);

test(
  'a narrow window shows the results as labelled blocks, without sideways scrolling',
  { skip },
  async () => {
    const dir = scratchDir('browser-narrow');
    const file = bundleCopy(dir, 'loan-review.json', path.join(ROOT, 'examples/loan-review.json'));
    const page = await openPage({ width: 360, height: 800 });
    await choose(page, file);
    const widths = await page.evaluate(() => ({
      page: document.documentElement.scrollWidth,
      window: window.innerWidth,
      table: document.getElementById('results').getBoundingClientRect().width,
    }));
    assert.ok(
      widths.page <= widths.window,
      `the page is ${widths.page}px wide in ${widths.window}px`,
    );
    assert.ok(widths.table <= widths.window);
    await page.screenshot({ path: path.join(SCREENSHOTS, 'narrow.png'), fullPage: true });
    await page.close();
  },
);

test('bundles dropped on the page are judged like chosen ones, every one', { skip }, async () => {
  const files = [
    path.join(ROOT, 'conformance/vectors/ec3-unknown-authority/input.json'),
    path.join(ROOT, 'examples/federal-pass.json'),
  ];
  const page = await openPage();
  await page.evaluate(
    (texts) => {
      const transfer = new DataTransfer();
      texts.forEach((text, i) =>
        transfer.items.add(new File([text], `dropped-${i}.json`, { type: 'application/json' })),
      );
      document.body.dispatchEvent(
        new DragEvent('dragover', { bubbles: true, dataTransfer: transfer }),
      );
      document.body.dispatchEvent(new DragEvent('drop', { bubbles: true, dataTransfer: transfer }));
    },
    files.map((file) => fs.readFileSync(file, 'utf8')),
  );
  await page.waitForFunction(
    () =>
      document.getElementById('file-name').textContent === 'dropped-1.json' &&
      !document.getElementById('outcome').hidden,
  );
  await assertShowsVerdict(page, files[1]);
  assert.deepEqual(
    await page.$$eval('#batch-table tbody tr', (rows) =>
      rows.map((row) => [row.cells[0].textContent, row.cells[2].textContent]),
    ),
    [
      ['dropped-0.json', '✗ FAIL'],
      ['dropped-1.json', '✓ PASS'],
    ],
  );
  await page.close();
});

test('a 16 MiB bundle is read with progress and judged in the worker', { skip }, async (t) => {
  const file = benchBundle('commercial', 'commercial');
  const page = await openPage();
  // Records what the progress line says, and the longest the page's thread was busy.
  await page.evaluate(() => {
    self.seen = [];
    self.longestGap = 0;
    new MutationObserver(() =>
      self.seen.push(document.getElementById('progress-label').textContent),
    ).observe(document.getElementById('progress-label'), {
      childList: true,
      characterData: true,
      subtree: true,
    });
    let last = performance.now();
    setInterval(() => {
      const now = performance.now();
      self.longestGap = Math.max(self.longestGap, now - last);
      last = now;
    }, 10);
  });
  await choose(page, file, async () => {
    // Still at work, most likely; the picture is taken either way.
    await page.screenshot({ path: path.join(SCREENSHOTS, 'progress.png') });
  });
  await assertShowsVerdict(page, file);
  const { seen, longestGap } = await page.evaluate(() => ({
    seen: self.seen,
    longestGap: self.longestGap,
  }));
  assert.ok(
    seen.some((line) => line.startsWith('Reading ')),
    seen.join(' | '),
  );
  assert.ok(seen.includes('Verifying'), seen.join(' | '));
  t.diagnostic(`longest pause of the page's thread while verifying: ${longestGap.toFixed(0)} ms`);
  await page.screenshot({ path: path.join(SCREENSHOTS, 'large.png'), fullPage: true });
  await page.close();
});

test("a bundle that the memory cannot hold says so in the command's words", { skip }, async () => {
  const dir = scratchDir('browser-memory');
  // Arrays nested 120 deep around a string with an escape, which the checks build whole: about
  // 860 bytes of nodes for 245 of text.
  const file = path.join(dir, 'nested-arrays.json');
  const element = `${'['.repeat(120)}"\\n"${']'.repeat(120)}`;
  fs.writeFileSync(file, `{"authorities": [${`${element},`.repeat(26000)}${element}]}`);
  const page = await openPage();
  // The same worker with its memory capped at 16 MiB, as a small device would have it.
  await page.evaluate(() => {
    self.K4Z_WORKER_SOURCE =
      '{ const Memory = WebAssembly.Memory; WebAssembly.Memory = function (limits) {' +
      ' return new Memory({ ...limits, maximum: 256 }); }; }\n' +
      self.K4Z_WORKER_SOURCE;
  });
  await choose(page, file);
  assert.equal(
    await text(page, '#error-line'),
    'k4z-verifier: cannot read input: bundle is too large for the memory available\n',
  );
  assert.equal(await visible(page, '#memory-hint'), true);
  await page.screenshot({ path: path.join(SCREENSHOTS, 'too-large.png'), fullPage: true });
  // A bundle that fits works in the same page afterwards.
  const fits = bundleCopy(dir, 'loan-review.json', path.join(ROOT, 'examples/loan-review.json'));
  await choose(page, fits);
  await assertShowsVerdict(page, fits);
  await page.close();
});

test('a file removed after it was chosen is not reported as a network error', { skip }, async () => {
  const dir = scratchDir('browser-removed');
  const file = bundleCopy(dir, 'gone.json', path.join(ROOT, 'examples/loan-review.json'));
  const page = await openPage();
  // The same worker, which waits for the test to remove the file before it reads it.
  await page.evaluate(() => {
    self.K4Z_WORKER_SOURCE =
      '{ const stream = Blob.prototype.stream; Blob.prototype.stream = function () {' +
      ' const blob = this; let reader = null; return new ReadableStream({ async pull(c) {' +
      ' if (!reader) { await new Promise((r) => setTimeout(r, 1000));' +
      ' reader = stream.call(blob).getReader(); }' +
      ' const { done, value } = await reader.read(); if (done) c.close(); else c.enqueue(value);' +
      ' } }); }; }\n' +
      self.K4Z_WORKER_SOURCE;
  });
  await (await page.$('#bundle-file')).uploadFile(file);
  fs.rmSync(file);
  await page.waitForFunction(() => !document.getElementById('outcome').hidden, { timeout: 60_000 });
  assert.equal(
    await text(page, '#error-line'),
    'k4z-verifier: cannot read input: the file could no longer be read (moved, changed or ' +
      'deleted after it was chosen)\n',
  );
  assert.equal(await text(page, '#verdict-text'), 'NOT VERIFIED');
  await page.close();
});

test('no request left any page, and nothing was blocked or failed', { skip }, () => {
  assert.ok(requests.length > 0, 'no request seen at all: the recorder is not working');
  const remote = requests.filter((url) => !LOCAL_SCHEMES.includes(new URL(url).protocol));
  assert.deepEqual(remote, []);
  assert.deepEqual(problems, []);
});
