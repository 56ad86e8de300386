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
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

// The page's data as morvalen-synth writes it for FILES (--check): the run and each row's
// reading. The tool is MORVALEN_SYNTH, as ctest gives it.
const SYNTH = process.env.MORVALEN_SYNTH;
const SOURCE = path.join(__dirname, '..', '..');
function toolPage(files) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'page-test-'));
  try {
    const page = path.join(folder, 'page.html');
    const run = spawnSync(SYNTH, ['--check', '--report', page, ...files], { encoding: 'utf8' });
    assert.ok(run.status === 0 || run.status === 1,
      `${SYNTH} ended with ${run.status}: ${run.stderr}`);
    const html = fs.readFileSync(page, 'utf8');
    const data = /<script type="application\/json" id="run-data">([^]*?)<\/script>/.exec(html)[1];
    const readings = [...html.matchAll(/<script type="application\/json" class="readings">([^]*?)<\/script>/g)]
      .flatMap((m) => JSON.parse(m[1]));
    return { run: JSON.parse(data), readings, messages: run.stderr };
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}
const examples = () => fs.readdirSync(path.join(SOURCE, 'examples')).filter((f) => f.endsWith('.json'))
  .map((f) => path.join(SOURCE, 'examples', f));
// What the run says of each class: its members, what it fixes, its kind.
const BLOCKS = toolPage(examples()).run.blocks;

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
// A FIR row: its coefficients as read and, when they fit the block, the taps they stand for.
const fir = (className, design, given, coefficients, taps = coefficients) => ({
  instance: { class_name: `tq::morvalen::fir::${className}`, family: 'fir', outcome: 'synthesised' },
  reading: reading({ ...FIR_DESIGN, ...design }, { ...given, Coeffs: `{${coefficients}}` },
    { coefficients, ...(taps && { taps }) }),
});
const firFacts = ({ instance, reading: r }) =>
  facts.firFacts(instance, r, BLOCKS[instance.class_name]);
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

test('numbers read as numbers, in groups of three, what is no number in words', () => {
  const cases = [
    [16, '16'], [-3, '-3'], [4294967295, '4,294,967,295'], [0.1 + 0.2, '0.3'], [2.3283064365386963e-7, '2.32831 × 10^-7'],
    [6.1e303, '6.1 × 10^303'], [Infinity, 'beyond the range of a double'], [NaN, 'unknown'], [undefined, 'unknown'],
    [14865626.3, '14,865,600'], [-1234.5678, '-1,234.57'], [0.000366, '0.000366'],
  ];
  for (const [value, text] of cases) assert.strictEqual(values.formatNumber(value), text, String(value));
});

test('a figure is shown to its step: values a step apart never read the same', () => {
  // Three phase steps at 61.44 MHz, 0.0143 apart and more: each its own text.
  const resolution = 61440000 / 2 ** 32;
  const shown = [747984213, 747984214, 747984300].map((p) => values.formatToStep((p / 2 ** 32) * 61440000, resolution));
  assert.deepStrictEqual(shown, ['10,700,000.00', '10,700,000.01', '10,700,001.24']);
  assert.strictEqual(values.formatToStep(14865626.31, 0.15), '14,865,626.3');
  assert.strictEqual(values.formatToStep(-0.25, 0.01), '-0.250');
  for (let step = 1e-9; step < 1e6; step *= 7.3) {
    const a = values.formatToStep(1000 + step * 0.37, step);
    const b = values.formatToStep(1000 + step * 1.38, step);
    assert.notStrictEqual(a, b, `${step}`);
  }
});

test('every value comes from the Design-Spec, never from the text as given', () => {
  const { instance, reading: r } = fir('FirSrAsym', { 'Number-of-Taps': 0 }, { FirLength: '0x10' }, [1, 2, 3, 4]);
  const read = values.readingOf(instance, r, BLOCKS[instance.class_name]);
  assert.strictEqual(read.value('FirLength'), 0, '"0x10" reads as 0, as the block reads it');
  assert.strictEqual(read.text('FirLength'), '0x10');
  assert.ok(read.given('FirLength') && !read.given('SamplingRate'));
  assert.strictEqual(read.value('SamplingRate'), 0, 'the starting value, though not given');
  assert.deepStrictEqual(values.fixedMembers(BLOCKS[instance.class_name], r.design_spec),
    ['Decimation-Factor', 'Interpolation-Factor', 'Symmetric', 'HalfBand']);
  const answer = facts.firFacts(instance, r, BLOCKS[instance.class_name]);
  assert.strictEqual(factOf(answer, 'Taps'), '0 ("FirLength")');
  assert.strictEqual(answer.charts.find((chart) => chart.type === 'stems').values.length, 4,
    'drawn as listed');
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
    const response = firFacts({ instance, reading: r }).charts
      .find((chart) => chart.type === 'response');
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
    const answer = firFacts(fir('FirInterpolateSym', { ...design, 'Interpolation-Factor': 2, Symmetric: true }, given, taps.slice(0, 4), taps));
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
  ];
  for (const c of cases) {
    const answer = firFacts(
      fir('FirSrAsym', { 'Number-of-Taps': c.length }, { FirLength: String(c.length) }, c.taps));
    assert.ok(notes(answer, 'degenerate').some((n) => c.sentence.test(n)), JSON.stringify(answer.notes));
    assert.strictEqual(answer.charts.some((chart) => chart.type === 'response'), c.response === true, String(c.taps));
    assert.strictEqual(answer.charts.find((chart) => chart.type === 'stems').values.length, c.taps.length);
  }
});

test('coefficients beyond the range of a double give figures and finite charts', () => {
  const answer = firFacts(fir('FirSrAsym', { 'Number-of-Taps': 4 }, {}, [1e308, 1e308, 1, 1]));
  assert.match(factOf(answer, 'DC gain'), /^Σh = beyond the range of a double: 6.104 × 10\^303 × unity/);
  const step = answer.charts.find((chart) => chart.type === 'steps');
  assert.ok(step.values.every(Number.isFinite) && /max/.test(step.yLabel));
  const response = answer.charts.find((chart) => chart.type === 'response');
  assert.ok(Array.from(response.db).every(Number.isFinite));
});

test('the taps the tool expands the coefficients to are drawn; a list that fits no listing as it stands', () => {
  const symmetric = firFacts(
    fir('FirSrSym', { Symmetric: true, 'Number-of-Taps': 7 }, {}, [1, 2, 3, 4], [1, 2, 3, 4, 3, 2, 1]));
  assert.strictEqual(symmetric.charts.find((chart) => chart.type === 'stems').values.length, 7);
  assert.strictEqual(factOf(symmetric, 'Coefficients'),
    '4 listed, standing for the 7 taps of the filter');
  const unfit =
    firFacts(fir('FirSrSym', { Symmetric: true, 'Number-of-Taps': 7 }, {}, [1, 2, 3], null));
  assert.strictEqual(unfit.charts.find((chart) => chart.type === 'stems').values.length, 3);
  assert.strictEqual(factOf(unfit, 'Coefficients'), '3 listed, drawn as listed');
  assert.deepStrictEqual(notes(unfit, 'warning'), [], 'what is wrong the tool says, not the page');
});

// The page knows no block of its own: every class the tool lists comes with its facts, and each
// FIR row shows the kind the tool gives its class.
test('each class has the facts the tool hands over, and a FIR row shows its own kind', () => {
  const listed = spawnSync(SYNTH, ['--list'], { encoding: 'utf8' }).stdout.trim().split('\n').map((line) => line.split(/\s+/)[0]);
  assert.deepStrictEqual(Object.keys(BLOCKS).sort(), listed.sort());
  const { run, readings } = toolPage(examples());
  let firRows = 0;
  run.instances.forEach((instance, i) => {
    const block = run.blocks[instance.class_name];
    assert.ok(block, instance.class_name);
    if (instance.family !== 'fir') return;
    ++firRows;
    assert.match(block.kind, /^(half-band )?(single-rate|decimating|interpolating|fractional interpolating)$/);
    const kind = factOf(facts.firFacts(instance, readings[i], block), 'Kind');
    assert.ok(kind.startsWith(block.kind),
      `${instance.class_name}: "${kind}", not "${block.kind}"`);
  });
  assert.ok(firRows >= 11, 'an example of every FIR class');
  const fixedFactor = factOf(facts.firFacts(run.instances.find((i) => /FirDecimateHb/.test(i.class_name)),
    readings[run.instances.findIndex((i) => /FirDecimateHb/.test(i.class_name))], run.blocks['tq::morvalen::fir::FirDecimateHb']), 'Kind');
  assert.strictEqual(fixedFactor,
    'half-band decimating: decimating by 2 (fixed by the block), symmetric block');
});

// The table of descriptions --check's test reads: each row of the page carries the warnings it
// expects, code and text, and the page adds none of its own.
test('the page\'s warnings are the tool\'s, with the codes and texts the table expects', () => {
  const table = path.join(SOURCE, 'tests', 'explain', 'warning_cases.json');
  const cases = JSON.parse(fs.readFileSync(table, 'utf8'));
  const { run, readings } = toolPage([table]);
  assert.strictEqual(run.instances.length, cases.length);
  let total = 0;
  cases.forEach((c, i) => {
    const instance = run.instances[i];
    const expected = c.expected_warnings.map(({ code, message }) => ({ code, message }));
    assert.deepStrictEqual((instance.warnings || []).map(({ code, message }) => ({ code, message })), expected, c.about);
    total += expected.length;
    const answer = facts.factsOf(instance, readings[i], run.blocks[instance.class_name]);
    assert.deepStrictEqual(notes(answer, 'warning'), [], c.about);
  });
  assert.deepStrictEqual(run.warnings, { instances: cases.filter((c) => c.expected_warnings.length).length, warnings: total });
});

test('the DDS frequency is signed and normalised without a rate', () => {
  const dds = (design, given) => facts.ddsFacts({ family: 'dds', class_name: 'tq::morvalen::dds_mixer::DdsMixer' },
    reading({ DataType: 'cint16', PhaseIncr: 0, InitialPhaseOffset: 0, SamplingRate: 0, ...design }, given),
    BLOCKS['tq::morvalen::dds_mixer::DdsMixer']);
  const noRate = dds({ PhaseIncr: 1073741824 }, { phaseIncr: '1073741824' });
  assert.strictEqual(factOf(noRate, 'Output frequency'), '0.2500000000 cycles per sample',
    'to 2^-32');
  assert.deepStrictEqual([noRate.charts[0].at, noRate.charts[0].span], [0.25, 1]);
  const negative = dds({ PhaseIncr: 3221225472, SamplingRate: 1000 }, { phaseIncr: '-1073741824', SamplingRate: '1000' });
  assert.match(factOf(negative, 'Output frequency'),
    /^-250.0000000, in the unit of "SamplingRate"/, 'to 1000 / 2^32');
  // The frequencies of three phase steps at 61.44 MHz, each to the resolution.
  const near = [747984213, 747984214, 747984300].map((p) =>
    factOf(dds({ PhaseIncr: p, SamplingRate: 61440000 }, { phaseIncr: String(p), SamplingRate: '61440000' }), 'Output frequency'));
  assert.deepStrictEqual(near.map((text) => text.split(',  in')[0].split(', in')[0]), ['10,700,000.00', '10,700,000.01', '10,700,001.24']);
  assert.match(factOf(negative, 'Period'), /^4 samples/);
  const zero = dds({ PhaseIncr: 1, SamplingRate: 0 }, { phaseIncr: '1', SamplingRate: '0' });
  assert.ok(notes(zero, 'degenerate').some((n) => /sampling rate of 0/.test(n)));
});

test('the stream FFT\'s starting rate makes no bin spacing; a point size of 0 makes none at all', () => {
  const fft = (design) => facts.fftFacts({ family: 'fft', class_name: 'tq::morvalen::fft::FftDit1Ch' },
    reading({ PointSize: 256, SamplingRate: 200, InterfaceType: 'window', InverseFFT: false, DynamicPointSize: false, ...design }, {}),
    BLOCKS['tq::morvalen::fft::FftDit1Ch']);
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
  }, {}), BLOCKS['tq::morvalen::gemm::MatrixMult']);
  const product = gemm([32, 64, 16]);
  assert.match(factOf(product, 'Multiply-accumulates per call'), /^32,768 /);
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
