// SPDX-License-Identifier: Apache-2.0
// The page's pure helpers: what a row read (values.js), the facts and charts of each family
// (facts.js) and the arithmetic of the charts (charts.js), on readings shaped as the tool writes
// them.
'use strict';
const test = require('node:test');
const assert = require('node:assert');
const values = require('../../tools/report/page/values.js');
const facts = require('../../tools/report/page/facts.js');
const charts = require('../../tools/report/page/charts.js');

// A reading as the tool writes it: the Design-Spec (unless refused), the entries taken.
function reading(design, given, extra = {}) {
  const read = Object.entries(given).map(([name, text], position) => ({ list: 'tmpl_params', position, name, text }));
  return { ...(design && { design_spec: design }), read, ...extra };
}

const FIR_DESIGN = {
  'Data-Type': 'cint16', 'Coeff-Type': 'int16', 'Number-of-Taps': 8, 'Decimation-Factor': 1,
  'Interpolation-Factor': 1, Symmetric: false, HalfBand: false, Shift: 15, 'Round-Mode': 0, BlockSize: 256,
  'Sampling-Rate': 0, ReloadCoeff: false, InterfaceType: 'window',
};
const fir = (className, design, given, coefficients) => ({
  instance: { class_name: `tq::morvalen::fir::${className}`, family: 'fir', outcome: 'synthesised' },
  reading: reading({ ...FIR_DESIGN, ...design }, { ...given, Coeffs: `{${coefficients}}` }, { coefficients }),
});
const factOf = (answer, term) => answer.facts.find((f) => f.term === term)?.text;
const notes = (answer, kind) => answer.notes.filter((n) => n.kind === kind).map((n) => n.text);

test('a class is shown by its last name, whatever its colons', () => {
  const cases = [
    ['tq::morvalen::fir::FirSrSym', 'FirSrSym'], ['FirSrSym', 'FirSrSym'], [':FirSrSym', ':FirSrSym'],
    ['a:::FirSrSym', 'FirSrSym'], ['ends::', 'ends::'], ['', ''], [undefined, ''],
  ];
  for (const [name, short] of cases) assert.strictEqual(values.shortClass(name), short, String(name));
});

test('the run\'s time is said to be UTC', () => {
  assert.strictEqual(values.utcTime('2026-12-25T13:18:18Z'), '2026-12-25 13:18:18 UTC');
  assert.strictEqual(values.utcTime('soon'), 'soon (UTC)');
});

test('numbers read as numbers, what is no number in words', () => {
  const cases = [
    [16, '16'], [-3, '-3'], [4294967295, '4294967295'], [0.1 + 0.2, '0.3'], [2.3283064365386963e-7, '2.32831 × 10^-7'],
    [6.1e303, '6.1 × 10^303'], [Infinity, 'beyond the range of a double'], [NaN, 'unknown'], [undefined, 'unknown'],
  ];
  for (const [value, text] of cases) assert.strictEqual(values.formatNumber(value), text, String(value));
});

test('every value comes from the Design-Spec, never from the text as given', () => {
  const { instance, reading: r } = fir('FirSrAsym', { 'Number-of-Taps': 0 }, { FirLength: '0x10' }, [1, 2, 3, 4]);
  const read = values.readingOf(instance, r);
  assert.strictEqual(read.value('FirLength'), 0, '"0x10" reads as 0, as the block reads it');
  assert.strictEqual(read.text('FirLength'), '0x10');
  assert.ok(read.given('FirLength') && !read.given('SamplingRate'));
  assert.strictEqual(read.value('SamplingRate'), 0, 'the starting value, though not given');
  assert.deepStrictEqual(values.fixedMembers('fir', r.design_spec), ['Symmetric', 'HalfBand']);
  const answer = facts.firFacts(instance, r);
  assert.strictEqual(factOf(answer, 'Taps'), '0 ("FirLength")');
  assert.ok(notes(answer, 'degenerate').some((n) => /FirLength of 0 gives no taps/.test(n)));
});

test('a refused description has unknown values, said so rather than guessed', () => {
  const instance = { class_name: 'tq::morvalen::fir::FirSrAsym', family: 'fir', outcome: 'refused' };
  for (const [r, words] of [[reading(null, { DataType: 'cint16', FirLength: 'eight' }), /refused.*unknown/],
    [null, /no block .* reads the class/i]]) {
    const read = values.readingOf(instance, r);
    assert.ok(!read.known && read.value('FirLength') === undefined);
    for (const family of ['fir', 'dds', 'fft', 'gemm']) {
      const answer = facts.factsOf({ ...instance, family }, r);
      assert.deepStrictEqual([answer.facts, answer.charts], [[], []]);
      assert.match(answer.notes[0].text, words);
    }
  }
});

test('the response runs at the rate of the taps, with both Nyquist frequencies marked', () => {
  const taps = [1, 3, 7, 9, 9, 7, 3, 1];
  const cases = [
    { block: 'FirSrAsym', design: {}, tapRate: 1000, markers: [] },
    { block: 'FirDecimateAsym', design: { 'Decimation-Factor': 2 }, tapRate: 1000, markers: [['output Nyquist', 250]] },
    { block: 'FirInterpolateAsym', design: { 'Interpolation-Factor': 4 }, tapRate: 4000, markers: [['input Nyquist', 500]] },
    { block: 'FirInterpolateFractAsym', design: { 'Interpolation-Factor': 3, 'Decimation-Factor': 2 }, tapRate: 3000,
      markers: [['input Nyquist', 500], ['output Nyquist', 750]] },
    { block: 'FirResampler', design: { 'Interpolation-Factor': 5, 'Decimation-Factor': 4 }, tapRate: 5000,
      markers: [['input Nyquist', 500], ['output Nyquist', 625]] },
  ];
  for (const c of cases) {
    const { instance, reading: r } = fir(c.block, { ...c.design, 'Sampling-Rate': 1000 }, { SamplingRate: '1000' }, taps);
    const response = facts.firFacts(instance, r).charts.find((chart) => chart.type === 'response');
    assert.strictEqual(response.scale, c.tapRate, c.block);
    assert.match(response.xLabel, /in the unit of "SamplingRate"/);
    assert.deepStrictEqual(response.markers.map((m) => [m.label, m.at]), c.markers, c.block);
    assert.deepStrictEqual(response.presets[0].x, [0, c.tapRate / 2]);
  }
});

test('without a rate, or with one of 0, the axis is normalised and says so', () => {
  const taps = [1, 3, 7, 9, 9, 7, 3, 1];
  const cases = [
    [{}, {}, /"SamplingRate" is not given/],
    [{ 'Sampling-Rate': 0 }, { SamplingRate: '0' }, /sampling rate of 0 gives no frequency axis/],
    [{ 'Sampling-Rate': -5 }, { SamplingRate: '-5' }, /sampling rate of -5/],
  ];
  for (const [design, given, sentence] of cases) {
    const { instance, reading: r } = fir('FirInterpolateSym', { ...design, 'Interpolation-Factor': 2, Symmetric: true }, given, taps.slice(0, 4));
    const answer = facts.firFacts(instance, r);
    const response = answer.charts.find((chart) => chart.type === 'response');
    assert.strictEqual(response.scale, 1);
    assert.match(response.xLabel, /cycles per sample at the tap rate/);
    assert.deepStrictEqual(response.markers.map((m) => [m.label, m.at]), [['input Nyquist', 0.25]]);
    assert.ok(notes(answer, 'degenerate').some((n) => sentence.test(n)), JSON.stringify(answer.notes));
  }
});

test('a degenerate filter reads as a sentence, with no response chart', () => {
  const cases = [
    { taps: [16384], length: 1, sentence: /single tap: the response is flat/i },
    { taps: [0, 0, 0, 0], length: 4, sentence: /all coefficients are zero/i },
    { taps: [1, 2, 3], length: -5, sentence: /FirLength of -5 gives no taps/, response: true },
  ];
  for (const c of cases) {
    const { instance, reading: r } = fir('FirSrAsym', { 'Number-of-Taps': c.length }, { FirLength: String(c.length) }, c.taps);
    const answer = facts.firFacts(instance, r);
    assert.ok(notes(answer, 'degenerate').some((n) => c.sentence.test(n)), JSON.stringify(answer.notes));
    assert.strictEqual(answer.charts.some((chart) => chart.type === 'response'), c.response === true, String(c.taps));
    assert.strictEqual(answer.charts.find((chart) => chart.type === 'stems').values.length, c.taps.length);
  }
});

test('coefficients beyond the range of a double give figures and finite charts', () => {
  const { instance, reading: r } = fir('FirSrAsym', { 'Number-of-Taps': 4 }, {}, [1e308, 1e308, 1, 1]);
  const answer = facts.firFacts(instance, r);
  assert.match(factOf(answer, 'DC gain'), /^Σh = beyond the range of a double: 6.104 × 10\^303 × unity/);
  const step = answer.charts.find((chart) => chart.type === 'steps');
  assert.ok(step.values.every(Number.isFinite) && /max/.test(step.yLabel));
  const response = answer.charts.find((chart) => chart.type === 'response');
  assert.ok(Array.from(response.db).every(Number.isFinite));
});

test('a count of coefficients other than the kind expects is told with the convention', () => {
  const cases = [
    ['FirSrSym', { Symmetric: true, 'Number-of-Taps': 7 }, [1, 2, 3, 4, 3, 2, 1], /takes 4/],
    ['FirDecimateHb', { Symmetric: true, HalfBand: true, 'Number-of-Taps': 11, 'Decimation-Factor': 2 }, [1, 2, 3], /takes 4/],
    ['FirSrAsym', { 'Number-of-Taps': 8 }, [1, 2, 3], /takes 8/],
  ];
  for (const [block, design, taps, expected] of cases) {
    const answer = facts.firFacts(fir(block, design, {}, taps).instance, fir(block, design, {}, taps).reading);
    const [warning] = notes(answer, 'warning');
    assert.match(warning, expected, block);
    assert.match(warning, /half the taps rounded up.*\(N \+ 1\)\/4 \+ 1.*all N/);
  }
  const matching = fir('FirSrSym', { Symmetric: true, 'Number-of-Taps': 7 }, {}, [1, 2, 3, 4]);
  const answer = facts.firFacts(matching.instance, matching.reading);
  assert.deepStrictEqual(notes(answer, 'warning'), []);
  assert.strictEqual(answer.charts.find((chart) => chart.type === 'stems').values.length, 7);
});

test('the DDS frequency is signed and normalised without a rate', () => {
  const dds = (design, given) => facts.ddsFacts({ family: 'dds', class_name: 'tq::morvalen::dds_mixer::DdsMixer' },
    reading({ DataType: 'cint16', PhaseIncr: 0, InitialPhaseOffset: 0, SamplingRate: 0, ...design }, given));
  const noRate = dds({ PhaseIncr: 1073741824 }, { phaseIncr: '1073741824' });
  assert.strictEqual(factOf(noRate, 'Output frequency'), '0.25 cycles per sample');
  assert.deepStrictEqual([noRate.charts[0].at, noRate.charts[0].span], [0.25, 1]);
  const negative = dds({ PhaseIncr: 3221225472, SamplingRate: 1000 }, { phaseIncr: '-1073741824', SamplingRate: '1000' });
  assert.match(factOf(negative, 'Output frequency'), /^-250, in the unit of "SamplingRate"/);
  assert.match(factOf(negative, 'Period'), /^4 samples/);
  const zero = dds({ PhaseIncr: 1, SamplingRate: 0 }, { phaseIncr: '1', SamplingRate: '0' });
  assert.ok(notes(zero, 'degenerate').some((n) => /sampling rate of 0/.test(n)));
});

test('the stream FFT\'s starting rate makes no bin spacing; a point size of 0 makes none at all', () => {
  const fft = (design) => facts.fftFacts({ family: 'fft', class_name: 'tq::morvalen::fft::FftDit1Ch' },
    reading({ PointSize: 256, SamplingRate: 200, InterfaceType: 'window', InverseFFT: false, DynamicPointSize: false, ...design }, {}));
  const stream = fft({ InterfaceType: 'stream' });
  assert.match(factOf(stream, 'Bin spacing'), /^0.00390625 cycles per sample/);
  assert.match(notes(stream, 'note')[0], /takes no "SamplingRate".*starting value 200/);
  assert.match(factOf(fft({}), 'Bin spacing'), /^0.78125, in the unit of "SamplingRate"/);
  assert.match(factOf(fft({}), 'Processing gain'), /^24.08 dB/);
  const empty = fft({ PointSize: 0 });
  assert.strictEqual(factOf(empty, 'Bin spacing'), undefined);
  assert.ok(notes(empty, 'degenerate').some((n) => /point size of 0 gives no transform/.test(n)));
  assert.match(Object.keys(fft({ DynamicPointSize: true }).facts.reduce((m, f) => ({ ...m, [f.term]: 1 }), {})).join(), /the largest/);
});

test('the matrix product counts its multiply-accumulates', () => {
  const gemm = (dims) => facts.gemmFacts({ family: 'gemm' }, reading({
    NumberOfRowsA: dims[0], NumberOfColumnsA: dims[1], NumberOfColumnsB: dims[2],
    MatOrderA: 'ROW_MAJOR', MatOrderB: 'COL_MAJOR', MatOrderResult: 'ROW_MAJOR',
  }, {}));
  const product = gemm([32, 64, 16]);
  assert.match(factOf(product, 'Multiply-accumulates per call'), /^32768 /);
  assert.strictEqual(factOf(product, 'B'), '64 × 16, column-major');
  assert.ok(notes(gemm([0, 4, 4]), 'degenerate').some((n) => /size of 0 \(DimA\)/.test(n)));
});

test('every axis domain has room for ticks', () => {
  assert.deepStrictEqual(charts.paddedDomain(0, 0), [-1, 1]);
  assert.deepStrictEqual(charts.paddedDomain(5, 5), [4.5, 5.5]);
  assert.deepStrictEqual(charts.paddedDomain(-1, 2), [-1, 2]);
  assert.deepStrictEqual(charts.paddedDomain(0, 0.01, 1), [-0.495, 0.505]);
  assert.strictEqual(charts.paddedDomain(0, Infinity), undefined);
  assert.deepStrictEqual(charts.extent([null, 3, -2, NaN, Infinity]), [-2, 3]);
  assert.strictEqual(charts.extent([null, NaN]), undefined);
});

test('the drawn envelope keeps every peak and null within the range, and its gaps', () => {
  const n = 100000;
  const x = Float64Array.from({ length: n }, (_, i) => i / n);
  const y = Array.from({ length: n }, (_, i) => (i === 54321 ? 9 : i === 77777 ? -9 : i >= 90000 && i < 91000 ? null : Math.sin(i)));
  const e = charts.envelope(x, y, 0, 1, 400);
  assert.ok(e.x.length <= 2 * 401 + 2);
  assert.ok(e.y.includes(9) && e.y.includes(-9));
  assert.ok(e.y.includes(null), 'a column of missing values is a gap');
  assert.ok(e.x.every((v, i) => i === 0 || v >= e.x[i - 1]), 'in order');
  const part = charts.envelope(x, y, 0.5, 0.6, 100);
  assert.ok(part.x[0] < 0.5 && part.x[part.x.length - 1] > 0.6, 'one point beyond each end');
  assert.ok(part.y.includes(9) && !part.y.includes(-9));
  const few = charts.envelope(Float64Array.from([0, 1, 2]), [1, 2, 3], 0, 2, 400);
  assert.deepStrictEqual(few.y, [1, 2, 3]);
});

test('zooming stays inside the band', () => {
  assert.deepStrictEqual(charts.zoomed([0, 500], 0.5, [0, 500]), [125, 375]);
  assert.deepStrictEqual(charts.zoomed([0, 100], 2, [0, 500]), [0, 200]);
  assert.deepStrictEqual(charts.zoomed([400, 500], 4, [0, 500]), [100, 500]);
  assert.deepStrictEqual(charts.zoomed([0, 500], 2, [0, 500]), [0, 500]);
});
