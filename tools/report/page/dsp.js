// SPDX-License-Identifier: Apache-2.0
// What the report page computes from a block's parameters: the FIR taps, their responses and
// figures, the rates the taps run at, the DDS mixer's frequency, the FFT's bin spacing, the
// matrix product's shapes and work. Pure functions of numbers, loaded by the page and by node's
// test runner alike. FIR frequencies are in cycles per sample at the tap rate (0 to 0.5);
// multiply them by firRates(...).tapRate for the units of "SamplingRate". A parameter not given
// is undefined (or null).
(function (exports, spectrum) {
  'use strict';

  const {
    isRate, ldexp, largestMagnitude, scaledSum, gridSize, firResponse, magnitudeResponseDb,
    responseEnvelope, magnitude, bandEdges, firstNull, stopbandAttenuation, unitMagnitude,
    realSpectrum, twiddles, degenerateTaps,
  } = spectrum;

  const TWO_TO_32 = 4294967296;
  const TWO_TO_31 = 2147483648;
  const DB_PER_BIT = 20 * Math.log10(2);

  // ---- FIR blocks: rates ----

  // A rate-change factor as the block runs it: 1 when not known.
  const factorOf = (factor) => factor ?? 1;

  // The rates around a FIR block that interpolates by L and decimates by M (the factors its
  // design runs with). Its taps run at L × the input rate; the output rate is input × L / M.
  // Without a rate every frequency is in cycles per sample at the tap rate: the tap rate is 1,
  // the input rate 1/L, the output rate 1/M.
  function firRates({ inputRate, interpolateFactor, decimateFactor }) {
    const L = factorOf(interpolateFactor);
    const M = factorOf(decimateFactor);
    const badFactor = !(L > 0) ? `an interpolation factor of ${L} gives no rates`
      : !(M > 0) ? `a decimation factor of ${M} gives no output rate` : undefined;
    const badRate = inputRate == null || isRate(inputRate) ? undefined
      : `a sampling rate of ${inputRate} gives no frequency axis; frequencies are in cycles per sample`;
    // With no factor to go by, the axis is the normalised one of the taps.
    if (badFactor) return { interpolateFactor: L, decimateFactor: M, normalised: true, tapRate: 1, tapNyquist: 0.5, degenerate: badFactor };
    const normalised = !isRate(inputRate);
    const input = normalised ? 1 / L : inputRate;
    const tapRate = normalised ? 1 : inputRate * L;
    const rates = { interpolateFactor: L, decimateFactor: M, normalised, tapRate, tapNyquist: tapRate / 2 };
    const outputRate = (input * L) / M;
    // Above the lower of the two Nyquist frequencies the filter must pass nothing: there lie
    // the images of an interpolator and what a decimator folds onto its output band.
    return {
      ...rates, inputRate: input, outputRate, inputNyquist: input / 2, outputNyquist: outputRate / 2,
      commonNyquist: Math.min(input, outputRate) / 2, ...(badRate && { degenerate: badRate }),
    };
  }


  // The DC gain Σh and the worst-case gain Σ|h| compared with unity, taking the coefficients
  // as integers scaled by 2^Shift: unity gain is Σh = L · 2^Shift (each of an interpolator's L
  // branches sums to 2^Shift). growthBits = log2(Σ|h| / (L · 2^Shift)): how far an output can
  // exceed the input's range.
  function dcGain(taps, { shift, interpolateFactor = 1 } = {}) {
    const L = interpolateFactor > 0 ? interpolateFactor : 1;
    const assumption = shift == null
      ? 'unity gain is not known: "Shift" is not given'
      : `coefficients taken as integers scaled by 2^Shift: unity gain is Σh = ${L > 1 ? `${L} × ` : ''}2^${shift}`
        + (L > 1 ? ` (each of the ${L} branches sums to 2^${shift})` : '');
    const signed = scaledSum(taps, shift ?? 0, L);
    const absolute = scaledSum(taps.map(Math.abs), shift ?? 0, L);
    if (shift == null) return { sum: signed.sum, absoluteSum: absolute.sum, assumption };
    return {
      sum: signed.sum, absoluteSum: absolute.sum, unity: L * ldexp(1, shift), ratio: signed.ratio, ratioDb: signed.db,
      absoluteRatio: absolute.ratio, absoluteRatioDb: absolute.db,
      growthBits: absolute.db === undefined ? undefined : absolute.db / DB_PER_BIT, assumption,
    };
  }

  // The branches of a polyphase filter, S_k = h[k] + h[k + P] + h[k + 2P] + … for P = L when
  // it interpolates (L ≠ 1), else P = M, each against its unity: 2^Shift for an interpolator's
  // branch, 2^Shift / M for a decimator's. Equal sums put zeros at k/P cycles per sample, where
  // DC's images (interpolators) or aliases (decimators) lie; spreadDb is max/min of the sums.
  function polyphaseGains(taps, { interpolateFactor, decimateFactor, shift }) {
    const L = factorOf(interpolateFactor);
    const M = factorOf(decimateFactor);
    const interpolating = L !== 1;
    const branches = interpolating ? L : M;
    if (!(branches > 0) || !Number.isInteger(branches))
      return { branches, degenerate: `a rate-change factor of ${branches} gives no branches` };
    const lists = Array.from({ length: branches }, () => []);
    taps.forEach((t, n) => lists[n % branches].push(t));
    const unityShare = interpolating ? 1 : branches;
    const sums = lists.map((list) => scaledSum(list, shift ?? 0, 1 / unityShare));
    const values = sums.map((s) => s.sum);
    const sameSign = values.every((v) => v > 0) || values.every((v) => v < 0);
    const levels = sums.map((s) => s.db);
    return {
      branches, role: branches === 1 ? 'single' : interpolating ? 'interpolation' : 'decimation', sums: values,
      unity: shift == null ? undefined : ldexp(1, shift) / unityShare,
      ratios: shift == null ? undefined : sums.map((s) => s.ratio),
      spreadDb: sameSign && shift != null ? Math.max(...levels) - Math.min(...levels) : undefined,
    };
  }

  // Linear phase: symmetric taps (or antisymmetric ones) delay every frequency by (N − 1)/2.
  function symmetryOf(taps) {
    const tolerance = 1e-12 * largestMagnitude(taps);
    const n = taps.length;
    const holds = (sign) => taps.every((t, i) => Math.abs(t - sign * taps[n - 1 - i]) <= tolerance);
    return holds(1) ? 'symmetric' : holds(-1) ? 'antisymmetric' : null;
  }

  // The group delay in samples at the tap rate: (N − 1)/2 for linear-phase taps; else the
  // delay at DC, Σ n·h[n] / Σ h[n] (undefined when Σh = 0).
  function groupDelayFigure(taps) {
    const degenerate = degenerateTaps(taps);
    if (degenerate && !degenerate.flat) return { samples: undefined, rule: degenerate.sentence };
    const symmetry = symmetryOf(taps);
    if (symmetry)
      return { samples: (taps.length - 1) / 2, rule: `(N − 1)/2: ${symmetry} taps, linear phase`, linearPhase: true };
    const scale = largestMagnitude(taps);
    let moment = 0;
    let sum = 0;
    taps.forEach((t, n) => { moment += n * (t / scale); sum += t / scale; });
    if (sum === 0) return { samples: undefined, rule: 'Σh = 0: no delay at DC', linearPhase: false };
    return { samples: moment / sum, rule: 'Σ n·h[n] / Σ h[n]: the delay at DC', linearPhase: false };
  }

  // The group delay −dφ/dω on the response's grid: Re(Σ n·h[n] e^(−jωn) / Σ h[n] e^(−jωn)).
  // null where |H| is below 1e-9 × Σ|h|: there the response is numerically zero.
  function groupDelay(taps, { points } = {}) {
    const size = points == null ? gridSize(taps.length) : 2 * points;
    const count = size / 2 + 1;
    const frequency = Array.from({ length: count }, (_, i) => i / size);
    const degenerate = degenerateTaps(taps);
    if (degenerate && !degenerate.flat) return { frequency, delay: new Array(count).fill(null) };
    const scale = largestMagnitude(taps);
    const unit = taps.map((t) => t / scale);
    const table = twiddles(size);
    const h = realSpectrum(unit, size, table);
    const nh = realSpectrum(unit.map((t, n) => n * t), size, table);
    const threshold = 1e-9 * unit.reduce((s, t) => s + Math.abs(t), 0);
    const delay = frequency.map((_, k) => {
      const power = h.re[k] ** 2 + h.im[k] ** 2;
      return power <= threshold ** 2 ? null : (nh.re[k] * h.re[k] + nh.im[k] * h.im[k]) / power;
    });
    return { frequency, delay };
  }

  // The impulse response (the taps) and the step response s[n] = h[0] + … + h[n], the latter
  // also as the running sum of h / max|h| (`unitStep`), which stays finite for any taps.
  function impulseAndStep(taps) {
    const scale = largestMagnitude(taps) || 1;
    const step = [];
    const unitStep = [];
    let sum = 0;
    let unitSum = 0;
    for (const t of taps) {
      step.push((sum += t));
      unitStep.push((unitSum += t / scale));
    }
    return { impulse: taps.slice(), step, unitStep, scale };
  }

  // Every FIR figure of one filter: its whole impulse response, as the tool expanded it.
  function firFigures(taps, { interpolateFactor, decimateFactor, shift, floorDb } = {}) {
    const response = firResponse(taps, { shift, floorDb });
    const L = factorOf(interpolateFactor);
    const minus6dB = bandEdges(response, 6);
    const null0 = firstNull(response, minus6dB.upper);
    return {
      response,
      degenerate: response.degenerate,
      dcGain: dcGain(taps, { shift, interpolateFactor: L }),
      minus3dB: bandEdges(response, 3),
      minus6dB,
      firstNull: null0,
      stopband: stopbandAttenuation(response, null0),
      groupDelay: groupDelayFigure(taps),
      ...impulseAndStep(taps),
      polyphase: polyphaseGains(taps, { interpolateFactor: L, decimateFactor, shift }),
    };
  }

  // ---- the DDS mixer ----

  // A 32-bit field as the flow receives it: its bits read as an unsigned number.
  function unsigned32(value) {
    return ((value % TWO_TO_32) + TWO_TO_32) % TWO_TO_32;
  }

  // The mixer's frequency f = p / 2^32 × fs, with the phase increment p read as a signed
  // 32-bit value so that f lies in (−fs/2, fs/2] (p = 2^31 is +fs/2); its resolution fs / 2^32;
  // the period of the phase, 2^32 / gcd(p mod 2^32, 2^32) samples. Without a rate, in cycles per
  // sample.
  function ddsFrequency({ phaseIncr, samplingRate }) {
    const increment = unsigned32(phaseIncr ?? 0);
    const signedIncrement = increment > TWO_TO_31 ? increment - TWO_TO_32 : increment;
    const cyclesPerSample = signedIncrement / TWO_TO_32;
    let period = TWO_TO_32; // 2^32 over the largest power of two that divides the increment
    for (let rest = increment; rest !== 0 && rest % 2 === 0; rest /= 2) period /= 2;
    const normalised = !isRate(samplingRate);
    const rate = normalised ? 1 : samplingRate;
    return {
      increment, signedIncrement, cyclesPerSample, normalised,
      frequency: normalised ? undefined : cyclesPerSample * rate,
      resolution: rate / TWO_TO_32,
      periodSamples: increment === 0 ? 1 : period,
      ...(samplingRate != null && normalised
        && { degenerate: `a sampling rate of ${samplingRate} gives no frequency; it is in cycles per sample` }),
    };
  }

  // The current page's DDS facts: the frequency above and the phase offset in degrees.
  function ddsFacts(phaseIncr, initialPhaseOffset, samplingRate) {
    const { increment, cyclesPerSample, frequency } = ddsFrequency({ phaseIncr, samplingRate });
    return {
      increment, cyclesPerSample,
      frequency: samplingRate == null ? undefined : frequency ?? 0,
      offsetDegrees: (unsigned32(initialPhaseOffset || 0) * 360) / TWO_TO_32,
    };
  }

  // ---- the FFT ----

  // Bin spacing fs / N (1 / N cycles per sample without a rate) and processing gain
  // 10·log10(N) dB. A dynamic-point FFT's "PointSize" is its largest size.
  function fftFigures({ pointSize, samplingRate, dynamicPointSize = false }) {
    const size = { pointSize, ...(dynamicPointSize && { largestPointSize: pointSize }) };
    if (!(Number.isInteger(pointSize) && pointSize > 0))
      return { ...size, degenerate: `a point size of ${pointSize} gives no transform` };
    const normalised = !isRate(samplingRate);
    return {
      ...size, normalised,
      binSpacing: (normalised ? 1 : samplingRate) / pointSize,
      processingGainDb: 10 * Math.log10(pointSize),
      powerOfTwo: (pointSize & (pointSize - 1)) === 0,
      ...(dynamicPointSize && { sizeNote: `the largest point size: a frame may use a smaller one, with wider bins` }),
      ...(samplingRate != null && normalised
        && { degenerate: `a sampling rate of ${samplingRate} gives no bin spacing in its units; it is in cycles per sample` }),
    };
  }

  function fftFacts(pointSize, samplingRate, isInverse, interfaceType) {
    return {
      pointSize,
      binSpacing: samplingRate === undefined || !pointSize ? undefined : samplingRate / pointSize,
      direction: isInverse ? 'inverse' : 'forward',
      interfaceWord: interfaceType === 1 ? 'stream' : interfaceType === 0 || interfaceType === undefined ? 'window' : 'refused',
    };
  }

  // ---- the matrix multiplier ----

  const ORDER_WORDS = { 0: 'row-major', 1: 'column-major' };

  // A is DimA x DimAB, B is DimAB x DimB, the result DimA x DimB.
  function gemmShapes(dimA, dimAB, dimB, orderA, orderB, orderOut) {
    const order = (code) => ORDER_WORDS[code] || `order ${code} (not 0 or 1)`;
    return [
      { name: 'A', rows: dimA, columns: dimAB, order: order(orderA ?? 0) },
      { name: 'B', rows: dimAB, columns: dimB, order: order(orderB ?? 0) },
      { name: 'A·B', rows: dimA, columns: dimB, order: order(orderOut ?? 0) },
    ];
  }

  // The shapes and the multiply-accumulates of one product: rows_A × cols_A × cols_B (exact
  // up to 2^53, which `exact` says).
  function gemmFigures({ dimA, dimAB, dimB, orderA, orderB, orderOut }) {
    const shapes = gemmShapes(dimA, dimAB, dimB, orderA, orderB, orderOut);
    const dims = { DimA: dimA, DimAB: dimAB, DimB: dimB };
    const bad = Object.entries(dims).find(([, d]) => !(Number.isInteger(d) && d > 0));
    if (bad) return { shapes, macs: 0, exact: true, degenerate: `a size of ${bad[1]} (${bad[0]}) gives no product` };
    const macs = dimA * dimAB * dimB;
    return { shapes, macs, outputs: dimA * dimB, exact: macs <= Number.MAX_SAFE_INTEGER };
  }

  Object.assign(exports, {
    firRates,
    gridSize, firResponse, magnitudeResponseDb, responseEnvelope, magnitude, bandEdges, firstNull,
    stopbandAttenuation, dcGain, polyphaseGains, groupDelayFigure, groupDelay, impulseAndStep, firFigures,
    unsigned32, ddsFrequency, ddsFacts, fftFigures, fftFacts, gemmShapes, gemmFigures,
  });
})(typeof module === 'object' && module.exports ? module.exports : (this.MorvalenDsp = {}),
  typeof module === 'object' && module.exports ? require('./spectrum.js') : this.MorvalenSpectrum);
