// The page: takes a bundle from the file input or a drop, has the worker verify it and shows
// the verdict, the results and the three renderings. A classic script, since a page opened
// from disk may not load modules.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const MODES = ['summary', 'report', 'forensic'];
  const GLYPHS = { PASS: '✓', 'PASS WITH WARNINGS': '⚠', INCONCLUSIVE: '?', FAIL: '✗' };
  const VERDICT_CLASSES = {
    PASS: 'pass',
    'PASS WITH WARNINGS': 'warn',
    INCONCLUSIVE: 'inconclusive',
    FAIL: 'fail',
  };

  let worker = null;
  let workerUrl = null;
  let busy = false;
  let runId = 0;
  let fileName = '';
  let downloadUrl = null;

  function megabytes(bytes) {
    return `${(bytes / 1e6).toFixed(1)} MB`;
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
      busy = false;
      showPageError(`The verifier stopped: ${event.message || 'unknown error'}`);
    };
    return started;
  }

  function verifyFile(file) {
    // A bundle still being read or judged is abandoned for the new one.
    if (busy && worker) {
      worker.terminate();
      worker = null;
    }
    try {
      worker ??= startWorker();
    } catch (error) {
      showPageError(`The verifier cannot start here: ${error.message}`);
      return;
    }
    busy = true;
    runId += 1;
    fileName = file.name;
    $('page-error').hidden = true;
    $('outcome').hidden = true;
    $('progress-area').hidden = false;
    setProgress(0, file.size);
    worker.postMessage({ id: runId, file });
  }

  function setProgress(read, size) {
    const progress = $('progress');
    if (read < size) {
      progress.max = size;
      progress.value = read;
      $('progress-label').textContent =
        `Reading ${fileName}: ${megabytes(read)} of ${megabytes(size)} ` +
        `(${Math.floor((100 * read) / size)} %)`;
    } else {
      progress.removeAttribute('value');
      $('progress-label').textContent = 'Verifying';
    }
  }

  function onWorkerMessage(message) {
    if (message.id !== runId) return;
    if (message.type === 'progress') {
      setProgress(message.read, message.size);
      return;
    }
    busy = false;
    $('progress-area').hidden = true;
    if (message.type === 'failed') {
      showPageError(`The verifier failed: ${message.message}`);
      return;
    }
    showOutcome(message);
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

  function showOutcome(outcome) {
    const report = outcome.report;
    $('file-name').textContent = fileName;
    $('outcome').hidden = false;
    if (report.error) {
      showVerdict('No verdict', 'NOT VERIFIED', 'input-error', report.status);
      $('error-line').textContent = report.error.line;
      $('memory-hint').hidden = !outcome.tooLarge;
      $('input-error').hidden = false;
      $('details').hidden = true;
      return;
    }
    showVerdict('Overall verdict', report.verdict, VERDICT_CLASSES[report.verdict], report.status);
    $('input-error').hidden = true;
    $('details').hidden = false;
    fillResults(report.results);
    for (const mode of MODES) $(`output-${mode}`).textContent = outcome[mode].output;

    if (downloadUrl) URL.revokeObjectURL(downloadUrl);
    downloadUrl = URL.createObjectURL(
      new Blob([outcome.forensic.output], { type: 'application/json' }),
    );
    const link = $('download-forensic');
    link.href = downloadUrl;
    link.download = `${fileName.replace(/\.json$/i, '') || 'bundle'}.forensic.json`;
  }

  function fillResults(results) {
    const body = $('results').tBodies[0];
    body.replaceChildren();
    for (const result of results) {
      const row = body.insertRow();
      row.className = VERDICT_CLASSES[result.verdict];
      const cells = [
        ['Id', result.id],
        ['Control', result.label],
        ['Verdict', `${GLYPHS[result.verdict]} ${result.verdict}`],
        ['Note', result.note ?? '—'],
      ];
      for (const [label, text] of cells) {
        const cell = row.insertCell();
        cell.dataset.label = label;
        cell.textContent = text;
      }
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
  }

  function setUpInput() {
    $('bundle-file').addEventListener('change', (event) => {
      const file = event.target.files[0];
      if (file) verifyFile(file);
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
      const file = event.dataTransfer?.files[0];
      if (!file) return;
      $('bundle-file').value = '';
      verifyFile(file);
    });
  }

  setUpTabs();
  setUpInput();
})();
