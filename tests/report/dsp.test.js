// SPDX-License-Identifier: Apache-2.0
// The report page's computations, against cases whose answers are known in closed form or from
// the direct sum of the taps. The oracle/ folder holds their comparison with scipy.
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

test('the mixer frequency reads the phase increment as 32 unsigned bits', () => {
  assert.strictEqual(dsp.ddsFacts(429496730, 0, 1000).frequency.toFixed(6), '100.000000');
  assert.strictEqual(dsp.ddsFacts(-1, 0, 1).increment, 4294967295);
  assert.strictEqual(dsp.ddsFacts(0, 1073741824, 1000).offsetDegrees, 90);
  assert.strictEqual(dsp.ddsFacts(536870912, -1073741824, undefined).cyclesPerSample, 0.125);
  assert.strictEqual(dsp.ddsFacts(0, -1073741824, undefined).offsetDegrees, 270);
});

// Every number anywhere in a result, with the path it is at.
function numbersIn(value, path = '') {
  if (typeof value === 'number') return [[path, value]];
  if (value === null || typeof value !== 'object') return [];
  return Object.entries(value).flatMap(([key, inner]) => numbersIn(inner, `${path}.${key}`));
}
const assertNoNaN = (value, label) => {
  for (const [path, v] of numbersIn(value)) assert.ok(!Number.isNaN(v), `${label}: NaN at ${path}`);
};
const close = (actual, expected, tolerance, label) =>
  assert.ok(Math.abs(actual - expected) <= tolerance, `${label}: ${actual}, expected ${expected} ± ${tolerance}`);

test('taps without a response say so, and still give a chart with ticks and no NaN', () => {
  const cases = [
    { taps: [], sentence: /^no coefficients: no response to draw$/, db: -120 },
    { taps: [0], sentence: /^all coefficients are zero: no response to draw$/, db: -120 },
    { taps: [0, 0, 0, 0, 0], sentence: /^all coefficients are zero: no response to draw$/, db: -120 },
    { taps: [5], sentence: /^a single tap: the response is flat at 13\.98 dB \(20·log10 \|h\|\)$/, db: 0 },
    { taps: [16384], shift: 15, sentence: /^a single tap: the response is flat at -6\.02 dB re 2\^Shift$/, db: 0 },
    { taps: [0, 0, -7, 0], shift: 0, sentence: /^a single non-zero tap \(a delay of 2 samples\): the response is flat at 16\.90 dB/, db: 0 },
  ];
  for (const c of cases) {
    const figures = dsp.firFigures(c.taps, { shift: c.shift });
    const { response } = figures;
    assert.match(response.degenerate ?? '', c.sentence, JSON.stringify(c.taps));
    assert.strictEqual(figures.degenerate, response.degenerate);
    assert.strictEqual(response.frequency.length, 257);
    assert.ok(response.db.every((v) => v === c.db), `${JSON.stringify(c.taps)}: db ${response.db[0]}`);
    const [low, high] = response.dbDomain;
    assert.ok(low < high && high === 0 && low <= c.db, `domain ${response.dbDomain}`);
    assert.deepStrictEqual([figures.minus3dB.upper, figures.firstNull, figures.stopband.attenuationDb], [undefined, undefined, undefined]);
    assertNoNaN(figures, JSON.stringify(c.taps));
  }
  assert.match(dsp.firResponse([1, Infinity]).degenerate, /^coefficient 1 \(Infinity\) is not a finite number/);
  assert.ok(dsp.groupDelay([1, NaN]).delay.every((d) => d === null), 'no group delay of a non-number');
  assert.deepStrictEqual(dsp.groupDelay([0, 0, 3], { points: 4 }).delay, [2, 2, 2, 2, 2]);
});

test('taps near the largest double give the response of their shape, with no NaN', () => {
  const huge = dsp.firFigures([1e308, 1e308, 1, 1], { interpolateFactor: 2, shift: 0 });
  const shape = dsp.firResponse([1, 1]);
  assertNoNaN(huge, '{1e308, 1e308, 1, 1}');
  assertNoNaN(dsp.groupDelay([1e308, 1e308, 1, 1]), 'group delay');
  assert.strictEqual(huge.response.peak, Infinity); // 2e308, beyond the range of a double
  huge.response.relative.forEach((m, i) => close(m, shape.relative[i], 1e-12, `|H| at ${huge.response.frequency[i]}`));
  close(huge.minus3dB.upper, Math.acos(10 ** (-3 / 20)) / Math.PI, 1e-3, '-3 dB edge of a two-tap sum');
  close(huge.dcGain.ratioDb, 20 * Math.log10(1e308), 1e-9, 'DC gain in dB re 2^0, over the range of a double');
  close(huge.groupDelay.samples, 0.5, 1e-12, 'delay at DC');
  close(dsp.groupDelayFigure([1e308, -1e308, 3, 1e308]).samples, 2, 1e-12, 'Σ n·h / Σ h with n·h beyond the range');
  assert.deepStrictEqual(huge.polyphase.sums, [1e308, 1e308]);
  assert.deepStrictEqual(huge.unitStep.map((v) => Math.round(v * 1e6) / 1e6), [1, 2, 2, 2]);
});

test('a boxcar of 4,096 taps shows its true first sidelobe, which a fixed grid misses', () => {
  const n = 4096;
  const taps = new Array(n).fill(1);
  // |H(f)| / N = |sin(πfN) / (N sin(πf))|, its first sidelobe found by golden section.
  const level = (f) => 20 * Math.log10(Math.abs(Math.sin(Math.PI * f * n) / (n * Math.sin(Math.PI * f))));
  let [a, b] = [1 / n, 2 / n];
  for (let i = 0; i < 200; ++i) {
    const m1 = b - (b - a) * 0.618;
    const m2 = a + (b - a) * 0.618;
    if (level(m1) > level(m2)) b = m2; else a = m1;
  }
  const figures = dsp.firFigures(taps);
  assert.strictEqual(figures.response.frequency.length, 8 * n / 2 + 1);
  close(figures.firstNull, 1 / n, 1e-9, 'first null');
  close(-figures.stopband.attenuationDb, level(a), 1e-6, 'first sidelobe (dB re peak)');
  close(figures.stopband.peakFrequency, a, 1e-4 / n, 'first sidelobe frequency');
  const coarse = dsp.firResponse(taps, { points: 512 });
  const coarsePeak = Math.max(...coarse.db.slice(1));
  assert.ok(coarsePeak < level(a) - 3, `a 513-point grid shows ${coarsePeak} dB beyond the main lobe`);
});

test('an equiripple stopband gives its highest lobe, though the grid samples the lobes unevenly', () => {
  // 41 taps of an equiripple low-pass (pass to 0.15, stop from 0.2), in integers of 2^15.
  const half = [-49, 237, 173, -32, -265, -237, 122, 464, 326, -295, -768, -412, 631, 1271, 484, -1369, -2366,
    -531, 4169, 9267, 11470];
  const taps = half.concat(half.slice(0, 20).reverse());
  const figures = dsp.firFigures(taps, { shift: 15 });
  // The same figure from the direct sum on 128 points per 1/N.
  const fine = Array.from({ length: 41 * 64 + 1 }, (_, i) => i / (41 * 128));
  const direct = dsp.magnitude(taps, fine);
  const peak = Math.max(...direct.filter((_, i) => fine[i] < 0.15));
  const stop = Math.max(...direct.filter((_, i) => fine[i] > figures.firstNull));
  const [atNull, below, above] = dsp.magnitude(taps, [0, -1e-5, 1e-5].map((d) => figures.firstNull + d));
  assert.ok(figures.firstNull > 0.2 && atNull < below && atNull < above, `first null at ${figures.firstNull}`);
  // Sampled, the direct sum lies below the tops by up to 5e-4 dB; the figures are the tops.
  const sampled = 20 * Math.log10(peak / stop);
  const found = figures.stopband.attenuationDb;
  assert.ok(found <= sampled + 1e-3 && found >= sampled - 1e-3, `stopband ${found} dB, sampled ${sampled} dB`);
  assert.ok(figures.response.peak >= peak && figures.response.peak <= peak * (1 + 1e-4), 'passband peak');
});

test('a filter of 65,536 taps keeps its deep stopband accurate', () => {
  // A Blackman-windowed sinc (cut-off 0.1): its highest sidelobe, some 74 dB below the
  // passband, as the direct sum with exact angles gives it at the same frequency.
  const n = 65536;
  const taps = Array.from({ length: n }, (_, i) => {
    const x = i - (n - 1) / 2;
    const phase = (2 * Math.PI * (i + 0.5)) / n;
    return (Math.sin(0.2 * Math.PI * x) / (Math.PI * x)) * (0.42 - 0.5 * Math.cos(phase) + 0.08 * Math.cos(2 * phase));
  });
  const figures = dsp.firFigures(taps);
  const [atStop, atPeak] = dsp.magnitude(taps, [figures.stopband.peakFrequency, figures.response.peakFrequency]);
  assert.ok(figures.stopband.attenuationDb > 70, `${figures.stopband.attenuationDb} dB`);
  close(-figures.stopband.attenuationDb, 20 * Math.log10(atStop / atPeak), 1e-6, 'stopband level (dB re peak)');
  close(figures.minus6dB.upper, 0.1, 1e-6, '-6 dB edge of a windowed sinc');
});

test('the FFT grid agrees with the direct sum, for power-of-two grids and others', () => {
  let seed = 7;
  const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648) - 0.5;
  for (const n of [2, 3, 37, 300, 1500]) {
    const taps = Array.from({ length: n }, random);
    for (const points of [undefined, 40, 96]) {
      const response = dsp.firResponse(taps, { points });
      const direct = dsp.magnitude(taps, Array.from(response.frequency));
      assert.ok(response.peak >= Math.max(...direct) * (1 - 1e-12) && response.db.every((v) => v <= 0), 'the peak is the highest');
      response.relative.forEach((m, i) =>
        close(m * response.peak, direct[i], 1e-11 * response.peak, `${n} taps, ${points} points, at ${i}`));
    }
  }
});

test('band edges, null and stopband of a half-band filter, known in closed form', () => {
  // [1, 2, 1] / 4: H(f) = (1 + cos 2πf) / 2, falling from 1 at DC to a double zero at 0.5.
  const taps = [0.25, 0.5, 0.25];
  const figures = dsp.firFigures(taps, { decimateFactor: 2 });
  const edge = (db) => Math.acos(2 * 10 ** (-db / 20) - 1) / (2 * Math.PI);
  close(figures.minus3dB.upper, edge(3), 1e-9, '-3 dB');
  close(figures.minus6dB.upper, edge(6), 1e-9, '-6 dB');
  assert.strictEqual(figures.minus6dB.lower, undefined);
  assert.strictEqual(figures.firstNull, 0.5);
  assert.strictEqual(figures.stopband.attenuationDb, undefined);
  assert.strictEqual(figures.groupDelay.samples, 1);
  assert.deepStrictEqual(figures.polyphase.sums, [0.5, 0.5]);
  // A band-pass, |H| = 4 sin²(2πf): edges on both sides of its peak at 0.25.
  const bandPass = dsp.firFigures([-1, 0, 2, 0, -1]);
  const lower = Math.asin(10 ** (-6 / 40)) / (2 * Math.PI);
  close(bandPass.response.peakFrequency, 0.25, 1e-6, 'peak (a maximum is flat: its place is known to √ε)');
  close(bandPass.minus6dB.lower, lower, 1e-9, 'lower -6 dB edge');
  close(bandPass.minus6dB.upper, 0.5 - lower, 1e-9, 'upper -6 dB edge');
});

test('gains: DC against 2^Shift, per polyphase branch, and the step response', () => {
  // The half-band interpolator of the examples: Shift 14, each branch sums to about 2^14.
  const listed = [-76, 178, -521, 1266, -2931, 10259, 16420];
  // The 23 taps they stand for: the listed ones at every second place, zeros between, the centre.
  const taps = new Array(23).fill(0);
  listed.slice(0, 6).forEach((t, i) => { taps[2 * i] = taps[22 - 2 * i] = t; });
  taps[11] = listed[6];
  const options = { interpolateFactor: 2, shift: 14 };
  const figures = dsp.firFigures(taps, options);
  assert.strictEqual(figures.dcGain.sum, 32770);
  assert.strictEqual(figures.dcGain.unity, 32768);
  assert.strictEqual(figures.dcGain.ratio, 32770 / 32768);
  assert.match(figures.dcGain.assumption, /2 × 2\^14 \(each of the 2 branches sums to 2\^14\)/);
  assert.deepStrictEqual(figures.polyphase.sums, [16350, 16420]);
  assert.deepStrictEqual(figures.polyphase.ratios, [16350 / 16384, 16420 / 16384]);
  close(figures.polyphase.spreadDb, 20 * Math.log10(16420 / 16350), 1e-12, 'branch spread');
  assert.strictEqual(figures.groupDelay.samples, 11);
  assert.strictEqual(figures.step[22], 32770);
  assert.deepStrictEqual(figures.step.slice(0, 3), [-76, -76, 102]);
  // A decimator's branch shares unity: each of M branches is unity at 2^Shift / M.
  const decimator = dsp.polyphaseGains([1, 2, 3, 4, 5, 6], { decimateFactor: 3, shift: 2 });
  assert.deepStrictEqual(decimator.sums, [5, 7, 9]);
  assert.deepStrictEqual(decimator.ratios, [15 / 4, 21 / 4, 27 / 4]);
  assert.strictEqual(dsp.polyphaseGains([1, 2], { interpolateFactor: 0, decimateFactor: 4 }).degenerate,
    'a rate-change factor of 0 gives no branches');
  // A shift beyond the exponents of a double: the ratio is still the sum times 2^-Shift.
  const shifted = dsp.dcGain([1e300, 1e300], { shift: 1100 });
  close(shifted.ratio / (2e300 * 2 ** -1000 * 2 ** -100), 1, 1e-15, 'Σh / 2^1100');
  close(shifted.ratioDb, 20 * Math.log10(2e300) - 1100 * 20 * Math.log10(2), 1e-9, 'in dB');
  const growth = dsp.dcGain([3, -1], { shift: 1 });
  assert.deepStrictEqual([growth.ratio, growth.absoluteRatio, growth.growthBits], [1, 2, 1]);
  assert.match(dsp.dcGain([1]).assumption, /"Shift" is not given/);
});

test('group delay: (N - 1)/2 for linear phase, the delay at DC otherwise, and across frequency', () => {
  assert.strictEqual(dsp.groupDelayFigure([1, 2, 3, 2, 1]).samples, 2);
  assert.strictEqual(dsp.groupDelayFigure([1, 2, -2, -1]).samples, 1.5); // antisymmetric
  close(dsp.groupDelayFigure([1, 2]).samples, 2 / 3, 1e-15, 'Σ n·h / Σ h');
  assert.strictEqual(dsp.groupDelayFigure([1, 0, -1, 0.5, -0.5]).samples, undefined); // Σh = 0
  // H = 1 + 2e^(-jω): τ(ω) = Re(2e^(-jω) / (1 + 2e^(-jω))) = (4 + 2cos ω) / (5 + 4cos ω).
  const { frequency, delay } = dsp.groupDelay([1, 2], { points: 64 });
  frequency.forEach((f, i) => {
    const c = Math.cos(2 * Math.PI * f);
    close(delay[i], (4 + 2 * c) / (5 + 4 * c), 1e-12, `τ at ${f}`);
  });
  const zeros = dsp.groupDelay([1, 1], { points: 64 });
  assert.strictEqual(zeros.delay[64], null, 'no delay where |H| is 0');
  close(zeros.delay[10], 0.5, 1e-12, 'delay of [1, 1]');
});

test('the rates around a FIR block, from the factors its design runs with', () => {
  const cases = [
    { rate: 1000, tap: 1000, input: 1000, output: 1000 }, // single rate: no factor
    { M: 4, rate: 1000, tap: 1000, input: 1000, output: 250 },
    { L: 1, M: 2, rate: 1000, tap: 1000, input: 1000, output: 500 },
    { L: 3, rate: 1000, tap: 3000, input: 1000, output: 3000 },
    { L: 3, M: 2, rate: 1000, tap: 3000, input: 1000, output: 1500 },
    { L: 5, M: 4, rate: 1000, tap: 5000, input: 1000, output: 1250 },
    { L: 5, M: 4, tap: 1, input: 1 / 5, output: 1 / 4 },
    { M: 4, tap: 1, input: 1, output: 1 / 4 },
  ];
  for (const c of cases) {
    const r = dsp.firRates({ inputRate: c.rate, interpolateFactor: c.L, decimateFactor: c.M });
    const label = JSON.stringify(c);
    assert.deepStrictEqual([r.tapRate, r.inputRate, r.outputRate], [c.tap, c.input, c.output], label);
    assert.deepStrictEqual([r.tapNyquist, r.inputNyquist, r.outputNyquist], [c.tap / 2, c.input / 2, c.output / 2], label);
    assert.strictEqual(r.commonNyquist, Math.min(c.input, c.output) / 2, label);
    assert.strictEqual(r.normalised, c.rate === undefined, label);
    assert.strictEqual(r.degenerate, undefined, label);
  }
  for (const rate of [0, -1000]) {
    const r = dsp.firRates({ inputRate: rate, interpolateFactor: 2 });
    assert.strictEqual(r.degenerate, `a sampling rate of ${rate} gives no frequency axis; frequencies are in cycles per sample`);
    assert.deepStrictEqual([r.normalised, r.tapRate, r.inputRate], [true, 1, 0.5]);
  }
  assert.strictEqual(dsp.firRates({ inputRate: 10, decimateFactor: 0 }).degenerate,
    'a decimation factor of 0 gives no output rate');
  assert.strictEqual(dsp.firRates({ inputRate: 10, interpolateFactor: -2 }).degenerate,
    'an interpolation factor of -2 gives no rates');
});

test('the mixer frequency is the phase increment read as a signed 32-bit value', () => {
  const cases = [
    { p: -1, fs: 1000, f: -2.3283064365386963e-7, period: 4294967296 },
    { p: 4294967295, fs: 1000, f: -2.3283064365386963e-7, period: 4294967296 },
    { p: 429496730, fs: 1000, f: (429496730 / 4294967296) * 1000, period: 2147483648 },
    { p: 2147483647, fs: 1000, f: (2147483647 / 4294967296) * 1000, period: 4294967296 },
    { p: 2147483648, fs: 1000, f: 500, period: 2 }, // fs/2: the interval is (−fs/2, fs/2]
    { p: -2147483648, fs: 1000, f: 500, period: 2 },
    { p: -1073741824, fs: 1000, f: -250, period: 4 },
    { p: 12, fs: 1000, f: (12 / 4294967296) * 1000, period: 1073741824 },
    { p: 0, fs: 1000, f: 0, period: 1 },
  ];
  for (const c of cases) {
    const r = dsp.ddsFrequency({ phaseIncr: c.p, samplingRate: c.fs });
    assert.deepStrictEqual([r.frequency, r.periodSamples, r.normalised], [c.f, c.period, false], JSON.stringify(c));
    assert.strictEqual(r.resolution, 1000 / 4294967296);
    assert.strictEqual(r.cyclesPerSample, c.f / 1000);
    assert.ok(r.frequency > -500 && r.frequency <= 500);
  }
  assert.strictEqual(dsp.ddsFacts(-1, 0, 1000).frequency, -2.3283064365386963e-7);
  const normalised = dsp.ddsFrequency({ phaseIncr: -536870912 });
  assert.deepStrictEqual([normalised.cyclesPerSample, normalised.frequency, normalised.degenerate], [-0.125, undefined, undefined]);
  for (const fs of [0, -1000]) {
    const r = dsp.ddsFrequency({ phaseIncr: 536870912, samplingRate: fs });
    assert.strictEqual(r.degenerate, `a sampling rate of ${fs} gives no frequency; it is in cycles per sample`);
    assert.deepStrictEqual([r.cyclesPerSample, r.frequency], [0.125, undefined]);
  }
});

test('FFT and matrix figures, and the sizes that give none', () => {
  const fft = dsp.fftFigures({ pointSize: 1024, samplingRate: 200 });
  assert.deepStrictEqual([fft.binSpacing, fft.powerOfTwo, fft.largestPointSize], [200 / 1024, true, undefined]);
  close(fft.processingGainDb, 30.10299956639812, 1e-12, 'processing gain');
  const dynamic = dsp.fftFigures({ pointSize: 4096, dynamicPointSize: true });
  assert.deepStrictEqual([dynamic.largestPointSize, dynamic.binSpacing, dynamic.normalised], [4096, 1 / 4096, true]);
  assert.match(dynamic.sizeNote, /largest point size/);
  for (const pointSize of [0, -8, undefined]) {
    const r = dsp.fftFigures({ pointSize, samplingRate: 200, dynamicPointSize: true });
    assert.strictEqual(r.degenerate, `a point size of ${pointSize} gives no transform`);
    for (const [path, v] of numbersIn(r)) assert.ok(Number.isFinite(v), `${pointSize}: ${v} at ${path}`);
  }
  assert.match(dsp.fftFigures({ pointSize: 8, samplingRate: 0 }).degenerate, /^a sampling rate of 0 gives no bin spacing/);
  const gemm = dsp.gemmFigures({ dimA: 64, dimAB: 32, dimB: 16, orderB: 1 });
  assert.deepStrictEqual([gemm.macs, gemm.outputs, gemm.exact], [64 * 32 * 16, 64 * 16, true]);
  assert.deepStrictEqual(gemm.shapes.map((s) => [s.rows, s.columns, s.order]),
    [[64, 32, 'row-major'], [32, 16, 'column-major'], [64, 16, 'row-major']]);
  assert.strictEqual(dsp.gemmFigures({ dimA: 2147483647, dimAB: 2147483647, dimB: 2147483647 }).exact, false);
  assert.strictEqual(dsp.gemmFigures({ dimA: 4, dimAB: -1, dimB: 2 }).degenerate, 'a size of -1 (DimAB) gives no product');
});

test('the envelope of a long response loses no peak and no null', () => {
  const response = dsp.firResponse(new Array(2000).fill(1));
  const columns = 500;
  const envelope = dsp.responseEnvelope(response, columns);
  assert.ok(envelope.db.length <= 2 * columns && envelope.frequency.every((f, i) => i === 0 || f > envelope.frequency[i - 1]));
  const width = 0.5 / columns + 1e-12; // of a column, in cycles per sample
  response.db.forEach((level, i) => {
    const near = envelope.db.filter((_, j) => Math.abs(envelope.frequency[j] - response.frequency[i]) <= width);
    assert.ok(Math.max(...near) >= level && Math.min(...near) <= level, `${level} dB at ${response.frequency[i]}`);
  });
  const short = dsp.firResponse([1, 2, 1]);
  assert.deepStrictEqual(dsp.responseEnvelope(short).db, Array.from(short.db));
});
