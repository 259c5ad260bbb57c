// The page: takes bundles from the file input or a drop, has the worker verify them one after
// another and shows, for each, the verdict, what was judged, the results and the three
// renderings. A classic script, since a page opened from disk may not load modules. Bundle texts
// reach the document as text nodes only, never as markup.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const MODES = ['summary', 'report', 'forensic'];
  const EXTENSIONS = { summary: 'txt', report: 'md', forensic: 'json' };
  const TYPES = { summary: 'text/plain', report: 'text/markdown', forensic: 'application/json' };
  const GLYPHS = { PASS: '✓', 'PASS WITH WARNINGS': '⚠', INCONCLUSIVE: '?', FAIL: '✗' };
  const VERDICT_CLASSES = {
    PASS: 'pass',
    'PASS WITH WARNINGS': 'warn',
    INCONCLUSIVE: 'inconclusive',
    FAIL: 'fail',
  };
  // The most bytes of one rendering put into the document; a longer one is cut there and offered
  // whole as a download, so that a huge note cannot stall or crash the tab.
  const SHOWN_RENDERING_BYTES = 512 * 1024;
  // The most characters of a note shown in the table, and of the bundle id or profile shown
  // among the facts.
  const SHOWN_NOTE_CHARS = 2000;
  const SHOWN_FACT_CHARS = 200;
  // Characters that a terminal or a browser does not show as themselves: C0 and C1 controls
  // (line feeds among them), line and paragraph separators, and the bidirectional marks,
  // embeddings, overrides and isolates, which reorder the text around them.
  const HIDDEN_CHARACTER =
    /[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u2028-\u202e\u2066-\u2069]/u;
  const HIDDEN_CHARACTERS = new RegExp(HIDDEN_CHARACTER.source, 'gu');
  const NARROW = '(max-width: 40rem)';

  let worker = null;
  let workerUrl = null;
  let runId = 0;
  let entries = [];
  let running = null;
  let shown = null;
  let viewChosen = false;
  let objectUrls = [];

  const sizeText = (bytes) => {
    if (bytes < 1e3) return `${bytes} B`;
    return bytes < 1e6 ? `${(bytes / 1e3).toFixed(1)} kB` : `${(bytes / 1e6).toFixed(1)} MB`;
  };
  const byteCount = (bytes) => `${bytes.toLocaleString('en')} bytes`;

  function localTime(date) {
    const two = (n) => String(n).padStart(2, '0');
    const offset = -date.getTimezoneOffset();
    const sign = offset >= 0 ? '+' : '-';
    return (
      `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())} ` +
      `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())} ` +
      `UTC${sign}${two(Math.floor(Math.abs(offset) / 60))}:${two(Math.abs(offset) % 60)}`
    );
  }

  const codePoint = (character) =>
    `U+${character.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')}`;

  // `text` as nodes, with every hidden character shown by its code point, and cut after `limit`
  // characters.
  function visibleText(text, limit) {
    const fragment = document.createDocumentFragment();
    const cut = text.length > limit ? text.slice(0, limit) : text;
    let from = 0;
    for (const match of cut.matchAll(HIDDEN_CHARACTERS)) {
      fragment.append(cut.slice(from, match.index));
      const mark = document.createElement('span');
      mark.className = 'hidden-character';
      mark.textContent = match[0] === '\n' ? 'LF' : codePoint(match[0]);
      mark.title = 'a character of the bundle that does not show as itself';
      fragment.append(mark);
      from = match.index + match[0].length;
    }
    fragment.append(cut.slice(from));
    if (cut !== text) {
      const more = document.createElement('span');
      more.className = 'cut';
      more.textContent = ` … ${(text.length - cut.length).toLocaleString('en')} more characters`;
      fragment.append(more);
    }
    return fragment;
  }

  function showPageError(message) {
    $('progress-area').hidden = true;
    $('page-error').textContent = message;
    $('page-error').hidden = false;
  }

  function startWorker() {
    if (typeof self.K4Z_WORKER_SOURCE !== 'string') {
      throw new Error('the verifier script (k4z-worker-source.js) is missing beside this page');
    }
    workerUrl ??= URL.createObjectURL(
      new Blob([self.K4Z_WORKER_SOURCE], { type: 'text/javascript' }),
    );
    const started = new Worker(workerUrl);
    started.onmessage = ({ data }) => onWorkerMessage(data);
    started.onerror = (event) => {
      event.preventDefault();
      // The next bundle gets a new worker.
      started.terminate();
      if (worker === started) worker = null;
      finishRunning({ type: 'failed', message: event.message || 'unknown error' });
    };
    return started;
  }

  // A new choice of files abandons whatever is still being read or judged.
  function judgeFiles(files) {
    if (running && worker) {
      worker.terminate();
      worker = null;
    }
    running = null;
    entries = files.map((file) => ({ file, outcome: null, row: null }));
    $('page-error').hidden = true;
    $('outcome').hidden = true;
    fillBatch();
    judgeNext();
  }

  function judgeNext() {
    const entry = entries.find((candidate) => candidate.outcome === null);
    if (!entry) {
      $('progress-area').hidden = true;
      return;
    }
    try {
      worker ??= startWorker();
    } catch (error) {
      showPageError(`The verifier cannot start here: ${error.message}`);
      return;
    }
    running = entry;
    runId += 1;
    setRow(entry, 'reading');
    $('progress-area').hidden = false;
    setProgress(0, entry.file.size);
    worker.postMessage({ id: runId, file: entry.file });
  }

  function setProgress(read, size) {
    const progress = $('progress');
    const name = running?.file.name ?? '';
    const of =
      entries.length > 1 ? ` (file ${entries.indexOf(running) + 1} of ${entries.length})` : '';
    if (read < size) {
      progress.max = size;
      progress.value = read;
      $('progress-label').textContent =
        `Reading ${name}${of}: ${sizeText(read)} of ${sizeText(size)} ` +
        `(${Math.floor((100 * read) / size)} %)`;
    } else {
      progress.removeAttribute('value');
      $('progress-label').textContent = `Verifying${of}`;
    }
  }

  function onWorkerMessage(message) {
    if (message.id !== runId) return;
    if (message.type === 'progress') {
      setProgress(message.read, message.size);
      return;
    }
    finishRunning(message);
  }

  function finishRunning(message) {
    const entry = running;
    running = null;
    if (!entry) return;
    entry.outcome = message;
    entry.judgedAt = new Date();
    if (message.type === 'failed') {
      setRow(entry, 'failed');
      showPageError(`The verifier failed on ${entry.file.name}: ${message.message}`);
    } else {
      setRow(entry, 'done');
      showOutcome(entry);
    }
    judgeNext();
  }

  // The table of files, shown when more than one was chosen at once.
  function fillBatch() {
    const body = $('batch-table').tBodies[0];
    body.replaceChildren();
    $('batch').hidden = entries.length < 2;
    for (const entry of entries) {
      entry.row = body.insertRow();
      const cells = ['File', 'Size', 'Outcome', 'Exit status', 'SHA-256', 'Details'].map(
        (label) => {
          const cell = entry.row.insertCell();
          cell.dataset.label = label;
          return cell;
        },
      );
      cells[0].textContent = entry.file.name;
      cells[1].textContent = sizeText(entry.file.size);
      const button = document.createElement('button');
      button.type = 'button';
      button.textContent = 'Show';
      button.setAttribute('aria-label', `Show the outcome for ${entry.file.name}`);
      button.disabled = true;
      button.addEventListener('click', () => {
        showOutcome(entry);
        $('outcome').scrollIntoView?.({ block: 'start' });
      });
      cells[5].append(button);
      setRow(entry, 'waiting');
    }
  }

  function setRow(entry, state) {
    if (!entry.row) return;
    const [, , outcomeCell, statusCell, digestCell, detailsCell] = entry.row.cells;
    const outcome = entry.outcome;
    entry.row.className = '';
    if (state === 'waiting' || state === 'reading') {
      outcomeCell.textContent = state === 'waiting' ? 'waiting' : 'reading';
      return;
    }
    detailsCell.firstChild.disabled = state !== 'done';
    if (state === 'failed') {
      outcomeCell.textContent = 'verifier failed';
      return;
    }
    const verdict = outcome.verdict;
    entry.row.className = verdict ? VERDICT_CLASSES[verdict] : 'input-error';
    outcomeCell.textContent = verdict ? `${GLYPHS[verdict]} ${verdict}` : '! NOT VERIFIED';
    statusCell.textContent = String(outcome.status);
    digestCell.textContent = outcome.sha256 ? `${outcome.sha256.slice(0, 12)}…` : '—';
    if (outcome.sha256) digestCell.title = outcome.sha256;
  }

  function showVerdict(caption, text, verdictClass, status) {
    const box = $('verdict');
    $('verdict-caption').textContent = caption;
    box.className = `verdict ${verdictClass}`;
    box.dataset.verdict = text;
    $('verdict-glyph').textContent = GLYPHS[text] ?? '!';
    $('verdict-text').textContent = text;
    $('exit-status').textContent = `exit status ${status}`;
  }

  function showFacts(entry) {
    const { outcome, file } = entry;
    const facts = outcome.facts;
    const set = (id, text) => $(id).replaceChildren(visibleText(text, SHOWN_FACT_CHARS));
    set('fact-file', file.name);
    $('fact-size').textContent =
      file.size < 1e3 ? byteCount(file.size) : `${byteCount(file.size)} (${sizeText(file.size)})`;
    $('fact-sha256').textContent =
      outcome.sha256 ?? (outcome.error?.kind === 'unreadable' ? '—' : 'not available in this browser');
    set('fact-bundle-id', facts ? facts.bundleId : '—');
    set('fact-profile', facts ? facts.profile : '—');
    $('fact-version').textContent = facts ? facts.verifierVersion : '—';
    $('fact-time').textContent = localTime(entry.judgedAt);
  }

  // What the record of a judgement holds: enough to match a saved result to its bundle.
  function recordOf(entry) {
    const { outcome, file } = entry;
    return {
      file_name: file.name,
      size: file.size,
      sha256: outcome.sha256,
      bundle_id: outcome.facts?.bundleId ?? null,
      cryptographic_profile: outcome.facts?.profile ?? null,
      verifier_version: outcome.facts?.verifierVersion ?? null,
      overall_verdict: outcome.verdict,
      exit_status: outcome.status,
      input_error: outcome.error?.line.replace(/\n$/, '') ?? null,
      judged_at: localTime(entry.judgedAt),
    };
  }

  function downloadUrl(bytes, type) {
    const url = URL.createObjectURL(new Blob([bytes], { type }));
    objectUrls.push(url);
    return url;
  }

  function showOutcome(entry) {
    const outcome = entry.outcome;
    shown?.row?.removeAttribute('aria-current');
    shown = entry;
    entry.row?.setAttribute('aria-current', 'true');
    for (const url of objectUrls) URL.revokeObjectURL(url);
    objectUrls = [];
    $('file-name').textContent = entry.file.name;
    $('outcome').hidden = false;
    showFacts(entry);
    const base = `${entry.file.name.replace(/\.json$/i, '') || 'bundle'}${
      outcome.sha256 ? `.${outcome.sha256.slice(0, 12)}` : ''
    }`;
    const record = $('download-record');
    record.href = downloadUrl(
      `${JSON.stringify(recordOf(entry), null, 2)}\n`,
      'application/json',
    );
    record.download = `${base}.judged.json`;

    if (outcome.error) {
      showVerdict('No verdict', 'NOT VERIFIED', 'input-error', outcome.status);
      $('pass-meaning').hidden = true;
      $('error-line').textContent = outcome.error.line;
      showContext(outcome.context);
      $('memory-hint').hidden = !outcome.tooLarge;
      $('input-error').hidden = false;
      $('details').hidden = true;
      return;
    }
    showVerdict(
      'Overall verdict',
      outcome.verdict,
      VERDICT_CLASSES[outcome.verdict],
      outcome.status,
    );
    $('pass-meaning').hidden = false;
    $('input-error').hidden = true;
    $('details').hidden = false;
    if (!viewChosen) $('not-passing-only').checked = matchMedia(NARROW).matches;
    fillResults(outcome.results);
    markBundleTexts(outcome);
    for (const mode of MODES) showRendering(mode, outcome.renderings[mode], base);
    const link = $('download-forensic');
    link.href = $('download-tab-forensic').href;
    link.download = `${base}.forensic.json`;
  }

  // The offending line of an input that is not JSON, with a caret under the reported column.
  // Hidden characters become visible stand-ins of one column each, so that the caret lines up.
  function showContext(context) {
    $('error-context').hidden = !context;
    if (!context) return;
    const decode = (bytes) =>
      new TextDecoder()
        .decode(bytes)
        .replace(HIDDEN_CHARACTERS, (c) =>
          c.charCodeAt(0) < 0x20 ? String.fromCharCode(0x2400 + c.charCodeAt(0)) : '\ufffd',
        );
    const before =
      (context.cutBefore ? '…' : '') + decode(context.bytes.subarray(0, context.caret));
    const after = `${decode(context.bytes.subarray(context.caret))}${context.cutAfter ? '…' : ''}`;
    $('error-context-text').textContent = `${before}${after}\n${' '.repeat([...before].length)}^`;
  }

  // The place of every bundle text with hidden characters that the renderings print as it
  // stands: the bundle id, the profile and the notes.
  function markBundleTexts(outcome) {
    const places = [];
    if (HIDDEN_CHARACTER.test(outcome.facts.bundleId)) places.push('the bundle id');
    if (HIDDEN_CHARACTER.test(outcome.facts.profile)) places.push('the profile');
    for (const result of outcome.results) {
      if (result.note !== null && HIDDEN_CHARACTER.test(result.note)) {
        places.push(`the note of ${result.id}`);
      }
    }
    $('bundle-text-notice').hidden = places.length === 0;
    $('bundle-text-where').textContent = places.length
      ? `Here ${places.slice(0, -1).join(', ')}${places.length > 1 ? ' and ' : ''}` +
        `${places.at(-1)} ${places.length === 1 ? 'holds' : 'hold'} line feeds, ` +
        'control characters or bidirectional overrides, shown by their code points in the ' +
        'results table.'
      : '';
  }

  // The first bytes of `bytes` up to `limit`, ending on a whole UTF-8 sequence.
  function headOf(bytes, limit) {
    let end = Math.min(bytes.length, limit);
    while (end > 0 && end < bytes.length && (bytes[end] & 0xc0) === 0x80) --end;
    return bytes.subarray(0, end);
  }

  function showRendering(mode, rendering, base) {
    const { bytes, tooLongForText } = rendering;
    const download = $(`download-tab-${mode}`);
    download.href = downloadUrl(bytes, TYPES[mode]);
    download.download = `${base}.${mode}.${EXTENSIONS[mode]}`;
    const notice = $(`cut-${mode}`);
    const copy = document.querySelector(`button.copy[data-mode="${mode}"]`);
    copy.disabled = tooLongForText;
    copy.nextElementSibling.nextElementSibling.textContent = '';
    const head = headOf(bytes, SHOWN_RENDERING_BYTES);
    $(`output-${mode}`).textContent = new TextDecoder().decode(head);
    notice.hidden = head.length === bytes.length && !tooLongForText;
    if (notice.hidden) return;
    const link = document.createElement('a');
    link.href = download.href;
    link.download = download.download;
    link.textContent = 'Download the whole rendering';
    notice.replaceChildren(
      tooLongForText
        ? `This rendering is ${byteCount(bytes.length)}, longer than this browser can hold as ` +
            `text; the first ${byteCount(head.length)} are shown, and it cannot be copied. `
        : `This rendering is ${byteCount(bytes.length)}; the first ${byteCount(head.length)} ` +
            'are shown. ',
      link,
      '.',
    );
  }

  function fillResults(results) {
    const body = $('results').tBodies[0];
    body.replaceChildren();
    const passing = [];
    for (const result of results) {
      const row = body.insertRow();
      row.className = VERDICT_CLASSES[result.verdict];
      if (result.verdict === 'PASS') passing.push(`${result.id} ${result.label}`);
      const cells = [
        ['Id', result.id],
        ['Control', result.label],
        ['Verdict', `${GLYPHS[result.verdict]} ${result.verdict}`],
        ['Note', null],
      ];
      for (const [label, text] of cells) {
        const cell = row.insertCell();
        cell.dataset.label = label;
        if (text !== null) cell.textContent = text;
        else if (result.note === null || result.note === '') cell.textContent = '—';
        else cell.append(visibleText(result.note, SHOWN_NOTE_CHARS));
      }
    }
    $('print-passing').textContent = passing.length
      ? `Passing controls (${passing.length} of ${results.length}): ${passing.join('; ')}.`
      : `No control passed (${results.length} results).`;
    $('passing-folded').dataset.count = String(passing.length);
    applyView();
  }

  function applyView() {
    const only = $('not-passing-only').checked;
    $('results').classList.toggle('not-passing-only', only);
    const count = Number($('passing-folded').dataset.count ?? 0);
    $('passing-folded').hidden = !only || count === 0;
    $('passing-folded').textContent =
      count === 1 ? '1 passing control folded away.' : `${count} passing controls folded away.`;
  }

  async function copyRendering(button) {
    const status = button.nextElementSibling.nextElementSibling;
    const rendering = shown?.outcome.renderings?.[button.dataset.mode];
    if (!rendering) return;
    try {
      await navigator.clipboard.writeText(new TextDecoder().decode(rendering.bytes));
      status.textContent = 'Copied.';
    } catch (error) {
      status.textContent = `Could not copy: ${error.message}`;
    }
  }

  // Tabs as the ARIA practice has them: arrows, Home and End move and select; one tab stop.
  function setUpTabs() {
    const tabs = Array.from(document.querySelectorAll('[role="tab"]'));
    const select = (chosen, focus) => {
      for (const tab of tabs) {
        const selected = tab === chosen;
        tab.setAttribute('aria-selected', String(selected));
        tab.tabIndex = selected ? 0 : -1;
        $(tab.getAttribute('aria-controls')).hidden = !selected;
      }
      if (focus) chosen.focus();
    };
    for (const tab of tabs) {
      tab.addEventListener('click', () => select(tab, false));
      tab.addEventListener('keydown', (event) => {
        const at = tabs.indexOf(tab);
        const next = {
          ArrowRight: tabs[(at + 1) % tabs.length],
          ArrowLeft: tabs[(at - 1 + tabs.length) % tabs.length],
          Home: tabs[0],
          End: tabs[tabs.length - 1],
        }[event.key];
        if (!next) return;
        event.preventDefault();
        select(next, true);
      });
    }
    for (const button of document.querySelectorAll('button.copy')) {
      button.addEventListener('click', () => copyRendering(button));
    }
    $('not-passing-only').addEventListener('change', () => {
      viewChosen = true;
      applyView();
    });
    // Until the view is chosen, a phone's width folds the passing controls away.
    matchMedia(NARROW).addEventListener('change', (event) => {
      if (viewChosen) return;
      $('not-passing-only').checked = event.matches;
      applyView();
    });
  }

  function setUpInput() {
    $('bundle-file').addEventListener('change', (event) => {
      const files = Array.from(event.target.files);
      if (files.length > 0) judgeFiles(files);
    });
    document.addEventListener('dragover', (event) => {
      event.preventDefault();
      document.body.classList.add('dragging');
    });
    document.addEventListener('dragleave', (event) => {
      if (event.relatedTarget === null) document.body.classList.remove('dragging');
    });
    document.addEventListener('drop', (event) => {
      event.preventDefault();
      document.body.classList.remove('dragging');
      const files = Array.from(event.dataTransfer?.files ?? []);
      if (files.length === 0) return;
      $('bundle-file').value = '';
      judgeFiles(files);
    });
  }

  setUpTabs();
  setUpInput();
})();
