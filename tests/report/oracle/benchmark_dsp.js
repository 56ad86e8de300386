// SPDX-License-Identifier: Apache-2.0
// How long the report page takes over one long filter: the response on its grid (8 points per
// tap), every FIR figure, and the group delay, for a windowed sinc of 200,000 taps (or the
// count given: node benchmark_dsp.js [TAPS] [RUNS]). Prints the best of the runs of each.
'use strict';
const path = require('node:path');
const dsp = require(path.join(__dirname, '..', '..', '..', 'tools', 'report', 'page', 'dsp.js'));

const taps = Number(process.argv[2] ?? 200000);
const runs = Number(process.argv[3] ?? 5);
const filter = Array.from({ length: taps }, (_, i) => {
  const x = i - (taps - 1) / 2;
  const sinc = x === 0 ? 0.2 : Math.sin(0.2 * Math.PI * x) / (Math.PI * x);
  return sinc * (0.54 - 0.46 * Math.cos((2 * Math.PI * i) / Math.max(1, taps - 1)));
});

function best(label, work) {
  let fastest = Infinity;
  let result;
  for (let run = 0; run < runs; ++run) {
    const start = process.hrtime.bigint();
    result = work();
    fastest = Math.min(fastest, Number(process.hrtime.bigint() - start) / 1e6);
  }
  console.log(`${label.padEnd(28)} ${fastest.toFixed(0).padStart(6)} ms`);
  return result;
}

console.log(`${taps} taps, grid of ${dsp.gridSize(taps)} points, best of ${runs} runs`);
best('response (firResponse)', () => dsp.firResponse(filter));
const figures = best('every figure (firFigures)', () => dsp.firFigures(filter, { decimateFactor: 4, shift: 15 }));
best('group delay (groupDelay)', () => dsp.groupDelay(filter));
console.log(`stopband ${figures.stopband.attenuationDb.toFixed(2)} dB, -6 dB edge ${figures.minus6dB.upper.toFixed(6)}`);
