// SPDX-License-Identifier: Apache-2.0
// The report page's computations, against cases whose answers are known in closed form.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const dsp = require('../../tools/report/page/dsp.js');

test('a moving average of N taps has its zeros at k/N cycles per sample', () => {
  for (const n of [4, 5, 8]) {
    const taps = new Array(n).fill(1);
    const zeros = Array.from({ length: Math.floor(n / 2) }, (_, k) => (k + 1) / n);
    for (const m of dsp.magnitude(taps, zeros)) assert.ok(m < 1e-9, `|H| ${m} at a zero of ${n} taps`);
    assert.ok(Math.abs(dsp.magnitude(taps, [0])[0] - n) < 1e-9);
    const { frequency, db } = dsp.magnitudeResponseDb(taps, 8 * n);
    assert.strictEqual(db[0], 0);
    for (const f of zeros) assert.strictEqual(db[frequency.indexOf(f)], -120, `floor at ${f}`);
  }
});

test('a single tap has a flat response of 0 dB', () => {
  for (const tap of [1, -3, 16384]) {
    const { db, frequency } = dsp.magnitudeResponseDb([tap], 64);
    assert.strictEqual(frequency.length, 65);
    assert.deepStrictEqual([frequency[0], frequency[64]], [0, 0.5]);
    for (const value of db) assert.ok(Math.abs(value) < 1e-12, `${value} dB`);
  }
});

test('symmetric and half-band coefficient lists expand to the whole impulse response', () => {
  const cases = [
    { listed: [1, 2, 3], length: 5, shape: { symmetric: true }, taps: [1, 2, 3, 2, 1] },
    { listed: [1, 2, 3], length: 6, shape: { symmetric: true }, taps: [1, 2, 3, 3, 2, 1] },
    { listed: [1, 2, 5], length: 7, shape: { symmetric: true, halfBand: true }, taps: [1, 0, 2, 5, 2, 0, 1] },
    { listed: [1, 2, 3], length: 3, shape: { symmetric: true }, taps: [1, 2, 3] },
    { listed: [1, 2], length: 7, shape: { symmetric: true }, taps: [1, 2] },
    { listed: [1, 2, 3], length: 5, shape: {}, taps: [1, 2, 3] },
  ];
  for (const c of cases)
    assert.deepStrictEqual(dsp.impulseResponse(c.listed, c.length, c.shape).taps, c.taps, JSON.stringify(c));
});

test('coefficient texts are read as the examples write them', () => {
  assert.deepStrictEqual(dsp.parseCoefficients('{0, -64, 13132}').values, [0, -64, 13132]);
  assert.deepStrictEqual(dsp.parseCoefficients(' 1,2 ,3 ').values, [1, 2, 3]);
  assert.deepStrictEqual(dsp.parseCoefficients('{}').values, []);
  for (const bad of ['{1, , 2}', '{1, x}', '{1, 2,}']) assert.ok(dsp.parseCoefficients(bad).error, bad);
});

test('the mixer frequency reads the phase increment as 32 unsigned bits', () => {
  assert.strictEqual(dsp.ddsFacts(429496730, 0, 1000).frequency.toFixed(6), '100.000000');
  assert.strictEqual(dsp.ddsFacts(-1, 0, 1).increment, 4294967295);
  assert.strictEqual(dsp.ddsFacts(0, 1073741824, 1000).offsetDegrees, 90);
  assert.strictEqual(dsp.ddsFacts(536870912, -1073741824, undefined).cyclesPerSample, 0.125);
  assert.strictEqual(dsp.ddsFacts(0, -1073741824, undefined).offsetDegrees, 270);
});
