// The page in a real browser: headless Chromium opens it from file://, bundles go in through the
// file input, and the page must show the command's verdict, results and bytes without a single
// request leaving it. Screenshots of each state land in BUILD/screenshots/.
import assert from 'node:assert/strict';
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
      note === '' ? '—' : note,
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
      await page.screenshot({ path: path.join(SCREENSHOTS, `${state}.png`), fullPage: true });
    }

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
    assert.equal(await visible(page, '#details'), false);
    assert.equal(await visible(page, '#memory-hint'), false);
    await page.screenshot({ path: path.join(SCREENSHOTS, 'invalid.png'), fullPage: true });
    await page.close();
  },
);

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

    const downloads = path.join(dir, 'downloads');
    fs.mkdirSync(downloads);
    const session = await page.createCDPSession();
    await session.send('Browser.setDownloadBehavior', {
      behavior: 'allow',
      downloadPath: downloads,
    });
    assert.match(await page.$eval('#download-forensic', (link) => link.href), /^blob:/);
    await page.click('#download-forensic');
    const saved = path.join(downloads, 'federal-pass.forensic.json');
    for (let i = 0; i < 100 && !fs.existsSync(saved); ++i)
      await new Promise((r) => setTimeout(r, 100));
    assert.ok(fs.readFileSync(saved).equals(runNative(['--mode', 'forensic', file]).stdout));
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

test('a bundle dropped on the page is judged like a chosen one', { skip }, async () => {
  const file = path.join(ROOT, 'examples/federal-pass.json');
  const page = await openPage();
  await page.evaluate(
    (text) => {
      const transfer = new DataTransfer();
      transfer.items.add(new File([text], 'dropped.json', { type: 'application/json' }));
      document.body.dispatchEvent(
        new DragEvent('dragover', { bubbles: true, dataTransfer: transfer }),
      );
      document.body.dispatchEvent(new DragEvent('drop', { bubbles: true, dataTransfer: transfer }));
    },
    fs.readFileSync(file, 'utf8'),
  );
  await page.waitForFunction(
    () =>
      document.getElementById('file-name').textContent === 'dropped.json' &&
      !document.getElementById('outcome').hidden,
  );
  await assertShowsVerdict(page, file);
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
  const file = path.join(dir, 'zeros.json');
  fs.writeFileSync(file, `[${'0,'.repeat(3 << 20)}0]`);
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

test('no request left any page, and nothing was blocked or failed', { skip }, () => {
  assert.ok(requests.length > 0, 'no request seen at all: the recorder is not working');
  const remote = requests.filter((url) => !LOCAL_SCHEMES.includes(new URL(url).protocol));
  assert.deepEqual(remote, []);
  assert.deepEqual(problems, []);
});
