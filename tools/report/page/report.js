// SPDX-License-Identifier: Apache-2.0
// Puts the page together from the run's JSON (the application/json element "run-data"): the
// summary and the table at once, what the block library read of a row (the "readings" elements,
// each holding the rows from one of run.reading_elements on) only when the row is opened.
(function () {
  'use strict';

  const run = JSON.parse(document.getElementById('run-data').textContent);
  const elements = document.querySelectorAll('script.readings');
  const firsts = Array.isArray(run.reading_elements) ? run.reading_elements : [];
  const parsed = new Map(); // element → its readings, the last few kept

  // What the block library read of row `index`, or null.
  function readingOf(index) {
    let e = -1;
    for (let step = 1 << 30; step > 0; step >>= 1)
      if (e + step < firsts.length && firsts[e + step] <= index) e += step;
    if (e < 0 || e >= elements.length) return null;
    if (!parsed.has(e)) {
      if (parsed.size >= 8) parsed.delete(parsed.keys().next().value);
      parsed.set(e, JSON.parse(elements[e].textContent));
    }
    return parsed.get(e)[index - firsts[e]] ?? null;
  }

  window.MorvalenTable.start(run, readingOf);
  document.getElementById('chart-library').textContent = `D3 ${d3.version}`;
})();
