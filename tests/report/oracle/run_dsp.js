// SPDX-License-Identifier: Apache-2.0
// Applies the report page's arithmetic to the cases on standard input (a JSON array) and
// writes its results as JSON on standard output, for oracle_dsp.py to compare with scipy.
// Numbers that JSON cannot carry are written as the texts "NaN", "Infinity" and "-Infinity".
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const dsp = require(path.join(__dirname, '..', '..', '..', 'tools', 'report', 'page', 'dsp.js'));

const plain = (values) => (values === undefined ? undefined : Array.from(values));

function firCase(c) {
  // The whole impulse response, as the tool hands it to the page, and the factors the block runs with.
  const taps = c.taps;
  const options = { interpolateFactor: c.L, decimateFactor: c.M, shift: c.shift };
  const figures = dsp.firFigures(taps, options);
  const { response } = figures;
  const delay = dsp.groupDelay(taps).delay;
  return {
    rates: dsp.firRates({ ...options, inputRate: c.rate }),
    response: {
      relative: plain(response.relative), db: plain(response.db), peak: response.peak,
      gridSize: response.gridSize, dbDomain: response.dbDomain, degenerate: response.degenerate,
    },
    groupDelay: c.delayIndices.map((i) => delay[i]),
    figures: {
      dcGain: figures.dcGain, minus3dB: figures.minus3dB, minus6dB: figures.minus6dB, firstNull: figures.firstNull,
      stopband: figures.stopband, groupDelay: figures.groupDelay, impulse: figures.impulse, step: figures.step,
      unitStep: figures.unitStep, polyphase: figures.polyphase,
    },
  };
}

const cases = JSON.parse(fs.readFileSync(0, 'utf8'));
const results = cases.map((c) => (c.family === 'dds' ? dsp.ddsFrequency(c) : firCase(c)));
process.stdout.write(JSON.stringify(results, (_, v) => (typeof v === 'number' && !Number.isFinite(v) ? String(v) : v)));
