// SPDX-License-Identifier: Apache-2.0
// The facts the page shows beside each block, and the charts it draws of them, from what the
// block read (values.js) and the arithmetic of dsp.js. Each family gives
//   { facts: [{term, text}], notes: [{kind, text}], charts: [{type, ...}] }
// where a note's kind is "note" or "degenerate" (a case with nothing to draw, said in a
// sentence). What is wrong with a description the tool's warnings say, which the page shows as
// the tool wrote them; these functions make no warning of their own. Pure functions, loaded by the
// page and by node's test runner.
(function (exports, dsp, values) {
  'use strict';

  const fmt = values.formatNumber;
  const sentence = (text) => `${text.charAt(0).toUpperCase()}${text.slice(1)}${/[.:]$/.test(text) ? '' : '.'}`;
  const RATE_UNIT = 'in the unit of "SamplingRate"';

  function answer() {
    const out = { facts: [], notes: [], charts: [] };
    out.fact = (term, text) => out.facts.push({ term, text });
    out.note = (kind, text) => out.notes.push({ kind, text: sentence(text) });
    return out;
  }

  // The facts of a row whose values are unknown.
  function unknownFacts(reading) {
    const out = answer();
    out.note('note', reading.unknown);
    return out;
  }

  // ---- FIR ----

  // The block's kind, as the tool names it, with the factors it runs with: "decimating by 4",
  // "half-band decimating, by 2 (fixed by the block)". `fixedL`/`fixedM`: the block fixes them.
  function kindText(kind, L, M, fixedL, fixedM) {
    const by = (word, factor, fixed) =>
      `${word} by ${fmt(factor)}${fixed ? ' (fixed by the block)' : ''}`;
    const changes = [L !== 1 && by('interpolating', L, fixedL), M !== 1 && by('decimating', M, fixedM)]
      .filter(Boolean);
    const name = kind ?? 'of a kind this page is not told';
    return changes.length ? `${name}: ${changes.join(', ')}` : name;
  }

  // How finely the figures of the response are found, in steps of its grid: the −3 and −6 dB
  // edges are refined by bisection, the first null by the minimum about it (what the scipy
  // oracle holds them to); they are shown to that and no further.
  const EDGE_STEPS = 1e-5;
  const NULL_STEPS = 1e-3;

  // Where |H| falls `drop` dB below its peak, in the axis unit, to `step` of that unit.
  function edgeText(edges, drop, unit, step) {
    const at = (f) => values.formatToStep(f * unit, step);
    if (edges.lower === undefined && edges.upper === undefined)
      return `none: the response stays within ${drop} dB of its peak`;
    if (edges.lower === undefined) return `${at(edges.upper)}`;
    if (edges.upper === undefined) return `${at(edges.lower)} (the response is lower below it)`;
    return `from ${at(edges.lower)} to ${at(edges.upper)}`;
  }

  // The views of the response a user zooms to: the whole band, and the passband and the
  // stopband when the response has them.
  function responsePresets(figures, tapRate) {
    const nyquist = 0.5 * tapRate;
    const presets = [{ name: 'whole band', x: [0, nyquist] }];
    // A low-pass response's passband up to its −3 dB edge, where the ripple shows.
    const upper = figures.minus3dB.upper;
    if (figures.minus3dB.lower === undefined && upper !== undefined)
      presets.push({ name: 'passband', x: [0, upper * tapRate], fitY: true });
    if (figures.firstNull !== undefined && figures.firstNull < 0.5)
      presets.push({ name: 'stopband', x: [figures.firstNull * tapRate, nyquist], fitY: true });
    return presets;
  }

  function firRateFacts(out, reading, rates) {
    const given = reading.given('SamplingRate');
    if (rates.degenerate) out.note('degenerate', rates.degenerate);
    if (!given) out.note('degenerate', '"SamplingRate" is not given: frequencies are in cycles per sample at the rate the taps run at');
    const unit = rates.normalised ? 'cycles per sample at the tap rate' : RATE_UNIT;
    if (rates.inputRate === undefined) return;
    const { interpolateFactor: L, decimateFactor: M } = rates;
    if (!rates.normalised && L === 1 && M === 1)
      out.fact('Sampling rate', `${fmt(rates.inputRate)}, ${unit}`);
    else if (!rates.normalised)
      out.fact('Rates', `input ${fmt(rates.inputRate)} ("SamplingRate"), taps ${fmt(rates.tapRate)}` +
        `${L === 1 ? '' : ` (${L} × input)`}, output ${fmt(rates.outputRate)}, ${unit}`);
    else if (L !== 1 || M !== 1)
      out.fact('Rates', `input ${fmt(rates.inputRate)}, taps 1, output ${fmt(rates.outputRate)}, ${unit}`);
    out.fact('Nyquist frequencies', rates.inputNyquist === rates.outputNyquist
      ? `${fmt(rates.inputNyquist)}, ${unit}`
      : `input ${fmt(rates.inputNyquist)}, output ${fmt(rates.outputNyquist)}, ${unit}`);
  }

  // The taps the listed coefficients stand for, as the tool expanded them; as listed when their
  // count fits no listing of the block (the tool warns about that).
  function firTaps(out, reading) {
    const listed = reading.coefficients;
    const taps = reading.taps ?? listed;
    const standing = reading.taps && taps.length !== listed.length
      ? `, standing for the ${taps.length} taps of the filter` : '';
    const drawn = reading.taps ? '' : ', drawn as listed';
    out.fact('Coefficients', `${listed.length} listed${standing}${drawn}`);
    return taps;
  }

  function firGainFacts(out, figures, reading, shift) {
    const gain = figures.dcGain;
    const shiftWords = reading.given('Shift') ? '' : ' ("Shift" is not given: its starting value)';
    if (gain.ratio === undefined) {
      out.fact('DC gain', `Σh = ${fmt(gain.sum)}`);
      out.fact('Worst-case gain', `Σ|h| = ${fmt(gain.absoluteSum)}`);
    } else {
      const level = (db) => (db === undefined ? '' : ` (${fmt(db, 4)} dB)`);
      out.fact('DC gain', `Σh = ${fmt(gain.sum)}: ${fmt(gain.ratio, 4)} × unity${level(gain.ratioDb)}`);
      const growth = gain.growthBits === undefined ? ''
        : gain.growthBits > 0 ? `: an output can exceed the input's range by up to ${fmt(gain.growthBits, 3)} bits`
          : ': no output exceeds the input\'s range';
      out.fact('Worst-case gain', `Σ|h| = ${fmt(gain.absoluteSum)}: ${fmt(gain.absoluteRatio, 4)} × unity${level(gain.absoluteRatioDb)}${growth}`);
    }
    out.note('note', `Gains: ${gain.assumption}${shift === undefined ? '' : shiftWords}`);
  }

  function firResponseFacts(out, figures, rates) {
    const unit = rates.tapRate;
    const axis = rates.normalised ? '' : `, ${RATE_UNIT}`;
    const gridStep = unit / figures.response.gridSize;
    out.fact('−3 dB (from the peak)',
      `${edgeText(figures.minus3dB, 3, unit, EDGE_STEPS * gridStep)}${axis}`);
    out.fact('−6 dB (from the peak)',
      `${edgeText(figures.minus6dB, 6, unit, EDGE_STEPS * gridStep)}${axis}`);
    out.fact('First null', figures.firstNull === undefined ? 'none below half the tap rate'
      : `${values.formatToStep(figures.firstNull * unit, NULL_STEPS * gridStep)}${axis}`);
    const stop = figures.stopband;
    out.fact('Stopband (estimate)', stop.attenuationDb === undefined ? `none: ${stop.reason}`
      : `${fmt(stop.attenuationDb, 4)} dB below the peak: ${stop.rule}`);
  }

  function firDelayFacts(out, figures, rates) {
    const delay = figures.groupDelay;
    if (delay.samples === undefined) {
      out.fact('Group delay', `none: ${delay.rule}`);
      return;
    }
    const time = rates.normalised ? '' : ` = ${fmt(delay.samples / rates.tapRate)} in the unit of 1/"SamplingRate"`;
    out.fact('Group delay', `${fmt(delay.samples)} samples at the tap rate${time}: ${delay.rule}`);
  }

  function firBranchFacts(out, figures) {
    const poly = figures.polyphase;
    if (poly.degenerate) {
      out.note('degenerate', poly.degenerate);
      return;
    }
    if (!(poly.branches > 1)) return;
    const gains = poly.ratios ? poly.ratios.map((r) => fmt(r, 4)) : poly.sums.map((s) => fmt(s));
    const spread = poly.spreadDb === undefined ? '' : `; they differ by ${fmt(poly.spreadDb, 3)} dB`;
    out.fact(`Branch gains (${poly.branches} ${poly.role} branches)`,
      `${gains.join(', ')}${poly.ratios ? ' × unity' : ''}${spread}`);
  }

  function firCharts(out, figures, taps, rates, options) {
    const tapRate = rates.tapRate;
    const xLabel = rates.normalised ? 'frequency (cycles per sample at the tap rate; 0.5 is its Nyquist frequency)'
      : `frequency (${RATE_UNIT})`;
    const markers = [];
    if (rates.inputNyquist !== undefined && rates.inputNyquist < rates.tapNyquist)
      markers.push({ at: rates.inputNyquist, label: 'input Nyquist' });
    if (rates.outputNyquist !== undefined && rates.outputNyquist < rates.tapNyquist && rates.outputNyquist !== rates.inputNyquist)
      markers.push({ at: rates.outputNyquist, label: 'output Nyquist' });
    if (!figures.degenerate)
      out.charts.push({
        type: 'response', caption: `Magnitude response of ${taps.length} taps`, xLabel, yLabel: 'dB re peak',
        frequency: figures.response.frequency, scale: tapRate, db: figures.response.db,
        dbDomain: figures.response.dbDomain, markers, presets: responsePresets(figures, tapRate),
      });
    out.charts.push({ type: 'stems', caption: `Impulse response (${taps.length} taps)`, values: taps, xLabel: 'n (taps)', yLabel: 'h[n]' });
    if (figures.dcGain.absoluteSum !== 0) {
      const finite = figures.step.every(Number.isFinite);
      out.charts.push({
        type: 'steps', caption: finite ? 'Step response' : 'Step response, over max |h| (its sums leave the range of a double)',
        values: finite ? figures.step : figures.unitStep, xLabel: 'n (samples at the tap rate)',
        yLabel: finite ? 'Σ h[k], k ≤ n' : 'Σ h[k] / max|h|',
      });
    }
    if (!figures.degenerate && !figures.groupDelay.linearPhase && options.groupDelay !== false) {
      const delay = dsp.groupDelay(taps);
      out.charts.push({
        type: 'line', caption: 'Group delay', xLabel, yLabel: 'samples at the tap rate',
        x: delay.frequency, scale: tapRate, y: delay.delay, markers, leastSpan: 1,
      });
    }
  }

  function firFacts(instance, reading, block, options = {}) {
    const r = values.readingOf(instance, reading, block);
    if (!r.known) return unknownFacts(r);
    const out = answer();
    const L = r.value('InterpolateFactor');
    const M = r.value('DecimateFactor');
    const firLength = r.value('FirLength');
    const shift = r.value('Shift');
    const symmetric = r.designMember('Symmetric') === true;
    const kind = kindText(r.kind, L ?? 1, M ?? 1, r.fixedByBlock('InterpolateFactor'),
      r.fixedByBlock('DecimateFactor'));
    out.fact('Kind', `${kind}, ` +
      `${symmetric ? 'symmetric' : 'asymmetric'} block`);
    out.fact('Taps', `${fmt(firLength)} ("FirLength")`);
    const rates = dsp.firRates({
      inputRate: r.given('SamplingRate') ? r.value('SamplingRate') : undefined,
      interpolateFactor: L, decimateFactor: M,
    });
    firRateFacts(out, r, rates);
    if (!r.coefficients || r.coefficients.length === 0) {
      const why = !r.coefficientsGiven ? '"Coeffs" is not given' : !r.coefficients
        ? '"Coeffs" is no list of coefficients the block takes' : '"Coeffs" lists no coefficient';
      out.note('degenerate', `${why}: there is no response to draw`);
      return out;
    }
    const taps = firTaps(out, r);
    const figures = dsp.firFigures(taps, { interpolateFactor: L, decimateFactor: M, shift });
    if (figures.degenerate) out.note('degenerate', figures.degenerate);
    firGainFacts(out, figures, r, shift);
    if (!figures.degenerate) firResponseFacts(out, figures, rates);
    firDelayFacts(out, figures, rates);
    if (!figures.degenerate) firBranchFacts(out, figures);
    firCharts(out, figures, taps, rates, options);
    return out;
  }

  // ---- DDS ----

  function ddsFacts(instance, reading, block) {
    const r = values.readingOf(instance, reading, block);
    if (!r.known) return unknownFacts(r);
    const out = answer();
    const rateGiven = r.given('SamplingRate');
    const rate = rateGiven ? r.value('SamplingRate') : undefined;
    const d = dsp.ddsFrequency({ phaseIncr: r.value('phaseIncr'), samplingRate: rate });
    if (!rateGiven) out.note('degenerate', '"SamplingRate" is not given: the frequency is in cycles per sample');
    if (d.degenerate) out.note('degenerate', d.degenerate);
    const notGiven = (name) => (r.given(name) ? '' : ` ("${name}" is not given: its starting value)`);
    // To its resolution, "SamplingRate" / 2^32: two phase steps never read as one frequency.
    const cycles = values.formatToStep(d.cyclesPerSample, 2 ** -32);
    out.fact('Output frequency', d.normalised ? `${cycles} cycles per sample`
      : `${values.formatToStep(d.frequency, d.resolution)}, ${RATE_UNIT} `
        + `(${cycles} × "SamplingRate")`);
    out.fact('Phase increment', `${d.signedIncrement} of 2^32 per sample${d.signedIncrement === d.increment ? ''
      : ` (the design holds its 32 bits as ${d.increment})`}${notGiven('phaseIncr')}`);
    out.fact('Resolution', d.normalised ? '2^−32 cycles per sample' : `${fmt(d.resolution)}, ${RATE_UNIT} ("SamplingRate" / 2^32)`);
    out.fact('Period', d.increment === 0 ? 'none: the phase stands still, the output is constant'
      : `${fmt(d.periodSamples)} samples: the phase comes back to where it started`);
    const offset = dsp.ddsFacts(r.value('phaseIncr'), r.value('initialPhaseOffset'), undefined).offsetDegrees;
    out.fact('Phase offset', `${fmt(offset)}°${notGiven('initialPhaseOffset')}`);
    const span = d.normalised ? 1 : rate;
    out.charts.push({
      type: 'tone', caption: 'Output frequency', at: d.normalised ? d.cyclesPerSample : d.frequency, span,
      xLabel: d.normalised ? 'frequency (cycles per sample), from −1/2 to 1/2'
        : `frequency (${RATE_UNIT}), from −"SamplingRate"/2 to "SamplingRate"/2`,
    });
    return out;
  }

  // ---- FFT ----

  function fftFacts(instance, reading, block) {
    const r = values.readingOf(instance, reading, block);
    if (!r.known) return unknownFacts(r);
    const out = answer();
    const stream = r.value('InterfaceType') === 'stream';
    const dynamic = r.designMember('DynamicPointSize') === true;
    let rate = r.value('SamplingRate');
    if (stream) {
      out.note('note', `The stream FFT takes no "SamplingRate": the design carries its starting value ${fmt(rate)}, ` +
        'which says nothing of the input\'s rate, so the bins are given in cycles per sample');
      rate = undefined;
    } else if (!r.given('SamplingRate')) {
      out.note('note', `"SamplingRate" is not given: the block reads its starting value ${fmt(rate)}`);
    }
    const f = dsp.fftFigures({ pointSize: r.value('PointSize'), samplingRate: rate, dynamicPointSize: dynamic });
    if (f.degenerate) out.note('degenerate', f.degenerate);
    out.fact(dynamic ? 'Point size (the largest)' : 'Point size', `${fmt(r.value('PointSize'))}${f.sizeNote ? `: ${f.sizeNote}` : ''}`);
    if (f.binSpacing !== undefined) {
      out.fact('Bin spacing', f.normalised ? `${fmt(f.binSpacing)} cycles per sample (1 / "PointSize")`
        : `${fmt(f.binSpacing)}, ${RATE_UNIT} ("SamplingRate" / "PointSize")`);
      out.fact('Processing gain', `${fmt(f.processingGainDb, 4)} dB (10·log10 "PointSize")`);
    }
    out.fact('Direction', r.value('isInverseFFT') === true ? 'inverse' : 'forward');
    out.fact('Interface', String(r.value('InterfaceType')));
    return out;
  }

  // ---- GEMM ----

  const ORDER_CODES = { ROW_MAJOR: 0, COL_MAJOR: 1 };

  function gemmFacts(instance, reading, block) {
    const r = values.readingOf(instance, reading, block);
    if (!r.known) return unknownFacts(r);
    const out = answer();
    const code = (name) => ORDER_CODES[r.value(name)];
    const g = dsp.gemmFigures({
      dimA: r.value('DimA'), dimAB: r.value('DimAB'), dimB: r.value('DimB'),
      orderA: code('OrderA'), orderB: code('OrderB'), orderOut: code('OrderOut'),
    });
    if (g.degenerate) out.note('degenerate', g.degenerate);
    for (const s of g.shapes) out.fact(s.name, `${fmt(s.rows)} × ${fmt(s.columns)}, ${s.order}`);
    out.fact('Multiply-accumulates per call', `${fmt(g.macs)}${g.exact ? '' : ' (rounded: beyond 2^53)'}` +
      (g.degenerate ? '' : ` ("DimA" × "DimAB" × "DimB"), for ${fmt(g.outputs)} outputs`));
    if (!g.degenerate) out.charts.push({ type: 'shapes', caption: 'Shapes', shapes: g.shapes });
    return out;
  }

  const FAMILIES = { fir: firFacts, dds: ddsFacts, fft: fftFacts, gemm: gemmFacts };

  // The facts of any row; a row of no known family has none.
  function factsOf(instance, reading, block, options) {
    const family = FAMILIES[instance.family];
    return family ? family(instance, reading, block, options) : answer();
  }

  Object.assign(exports, { factsOf, firFacts, ddsFacts, fftFacts, gemmFacts, responsePresets, edgeText });
})(
  typeof module === 'object' && module.exports ? module.exports : (this.MorvalenFacts = {}),
  typeof module === 'object' && module.exports ? require('./dsp.js') : this.MorvalenDsp,
  typeof module === 'object' && module.exports ? require('./values.js') : this.MorvalenValues,
);
