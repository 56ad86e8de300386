// SPDX-License-Identifier: Apache-2.0
// What the report page computes from a block's parameters: the FIR taps, their responses and
// figures, the rates the taps run at, the DDS mixer's frequency, the FFT's bin spacing, the
// matrix product's shapes and work. Pure functions of numbers, loaded by the page and by node's
// test runner alike. FIR frequencies are in cycles per sample at the tap rate (0 to 0.5);
// multiply them by firRates(...).tapRate for the units of "SamplingRate". A parameter not given
// is undefined (or null).
(function (exports) {
  'use strict';

  const TWO_TO_32 = 4294967296;
  const TWO_TO_31 = 2147483648;
  const DB_PER_BIT = 20 * Math.log10(2);

  // ---- the parameter texts of the current page ----

  // A parameter text as the readers convert it: leading blanks, a sign, decimal digits, the
  // rest ignored. Undefined when there is no number.
  function decimal(text) {
    if (text === undefined || text === null) return undefined;
    const value = parseInt(String(text), 10);
    return Number.isNaN(value) ? undefined : value;
  }

  // The numbers of a "Coeffs" text such as "{1, -2, 3}"; the braces are optional.
  function parseCoefficients(text) {
    const body = String(text).trim().replace(/^\{/, '').replace(/\}$/, '').trim();
    if (body === '') return { values: [] };
    const values = [];
    for (const word of body.split(',')) {
      const value = word.trim() === '' ? NaN : Number(word);
      if (!Number.isFinite(value)) return { values: [], error: `"${word.trim()}" is not a number` };
      values.push(value);
    }
    return { values };
  }

  // ---- numbers kept in range ----

  const isRate = (rate) => typeof rate === 'number' && Number.isFinite(rate) && rate > 0;

  // x · 2^e without overflow or underflow on the way (Math.pow stops at 2^±1023).
  function ldexp(x, e) {
    for (; e > 1023 && Number.isFinite(x); e -= 1023) x *= 2 ** 1023;
    for (; e < -1022 && x !== 0; e += 1022) x *= 2 ** -1022;
    return x * 2 ** e;
  }

  // The largest |h|: dividing by it keeps every sum and square of the taps in range.
  function largestMagnitude(values) {
    let largest = 0;
    for (const v of values) largest = Math.max(largest, Math.abs(v));
    return largest;
  }

  // Σ terms, and Σ terms / (factor · 2^exponent) with its level in dB (undefined when the sum
  // is 0). The plain sum is exact for integer taps; only when it leaves the range of a double
  // are the terms summed as multiples of the largest, so that a value is ±Infinity only when
  // it is itself beyond the range, and the level is always finite.
  function scaledSum(terms, exponent, factor) {
    let sum = 0;
    for (const t of terms) sum += t;
    let e = 0;
    let unitSum = sum;
    if (!Number.isFinite(sum)) {
      e = Math.floor(Math.log2(largestMagnitude(terms)));
      unitSum = 0;
      for (const t of terms) unitSum += t / 2 ** e;
      sum = ldexp(unitSum, e);
    }
    const ratio = ldexp(unitSum, e - exponent) / factor;
    const db = unitSum === 0 ? undefined
      : Number.isFinite(ratio) && Math.abs(ratio) >= 2 ** -1022 ? 20 * Math.log10(Math.abs(ratio))
        : 20 * (Math.log10(Math.abs(unitSum)) - Math.log10(factor)) + (e - exponent) * DB_PER_BIT;
    return { sum, ratio, db };
  }

  // ---- FIR blocks: kinds, listed coefficients, rates ----

  // Each FIR class: its kind, whether it lists half of a symmetric response, whether half-band.
  const FIR_BLOCKS = {
    'tq::morvalen::fir::FirSrAsym': { kind: 'single-rate', symmetric: false, halfBand: false },
    'tq::morvalen::fir::FirSrSym': { kind: 'single-rate', symmetric: true, halfBand: false },
    'tq::morvalen::fir::FirDecimateAsym': { kind: 'decimating', symmetric: false, halfBand: false },
    'tq::morvalen::fir::FirDecimateSym': { kind: 'decimating', symmetric: true, halfBand: false },
    'tq::morvalen::fir::FirDecimateHb': { kind: 'half-band decimating', symmetric: true, halfBand: true },
    'tq::morvalen::fir::FirInterpolateAsym': { kind: 'interpolating', symmetric: false, halfBand: false },
    'tq::morvalen::fir::FirInterpolateSym': { kind: 'interpolating', symmetric: true, halfBand: false },
    'tq::morvalen::fir::FirInterpolateHb': { kind: 'half-band interpolating', symmetric: true, halfBand: true },
    'tq::morvalen::fir::FirInterpolateFractAsym': { kind: 'fractional interpolating', symmetric: false, halfBand: false },
    'tq::morvalen::fir::FirInterpolateFractSym': { kind: 'fractional interpolating', symmetric: true, halfBand: false },
    'tq::morvalen::fir::FirResampler': { kind: 'resampling', symmetric: false, halfBand: false },
  };

  // The rate-change factors each kind runs with: a number is fixed by the block, 'read' is the
  // block's parameter (1 when not given).
  const KIND_FACTORS = {
    'single-rate': { L: 1, M: 1 },
    'decimating': { L: 1, M: 'read' },
    'half-band decimating': { L: 1, M: 2 },
    'interpolating': { L: 'read', M: 1 },
    'half-band interpolating': { L: 2, M: 1 },
    'fractional interpolating': { L: 'read', M: 'read' },
    'resampling': { L: 'read', M: 'read' },
  };
  const FIR_KINDS = Object.keys(KIND_FACTORS);

  function rateFactors(kind, interpolateFactor, decimateFactor) {
    const rule = KIND_FACTORS[kind];
    if (!rule) throw new RangeError(`unknown FIR kind "${kind}"; one of ${FIR_KINDS.join(', ')}`);
    const pick = (fixed, read) => (fixed === 'read' ? read ?? 1 : fixed);
    return { L: pick(rule.L, interpolateFactor), M: pick(rule.M, decimateFactor) };
  }

  // The filter's whole impulse response. Symmetric blocks list the first half of it (with the
  // centre tap when the length is odd); half-band blocks list the non-zero taps of the first
  // half and then the centre tap. A list that fits neither is taken as it stands.
  function impulseResponse(listed, firLength, shape) {
    const n = firLength;
    if (shape.halfBand && Number.isInteger(n) && n % 4 === 3 && listed.length === (n + 1) / 4 + 1) {
      const taps = new Array(n).fill(0);
      for (let i = 0; i + 1 < listed.length; ++i) taps[2 * i] = taps[n - 1 - 2 * i] = listed[i];
      taps[(n - 1) / 2] = listed[listed.length - 1];
      return { taps, expansion: 'half-band' };
    }
    if (shape.symmetric && Number.isInteger(n) && n > 1 && listed.length === Math.ceil(n / 2)) {
      const taps = listed.concat(listed.slice(0, Math.floor(n / 2)).reverse());
      return { taps, expansion: 'symmetric' };
    }
    return { taps: listed.slice(), expansion: null };
  }

  // How many coefficients a block lists for "FirLength" N, the rule that says so, and whether
  // a list of `listedCount` matches. Half-band filters have N = 4k + 3 taps.
  function coefficientCount(shape, firLength, listedCount) {
    const n = firLength;
    const answer = (expected, rule, degenerate) =>
      ({ expected, rule, matches: expected !== undefined && listedCount === expected, ...(degenerate && { degenerate }) });
    if (!Number.isInteger(n) || n <= 0) return answer(undefined, 'no taps', `a FirLength of ${n} gives no taps`);
    if (shape.halfBand) {
      if (n % 4 !== 3) return answer(undefined, 'a half-band filter has 4k + 3 taps', `a half-band filter has 4k + 3 taps; FirLength ${n} is not of that form`);
      return answer((n + 1) / 4 + 1, '(N + 1)/4 + 1: the non-zero taps of the first half, then the centre tap');
    }
    if (shape.symmetric) return answer(Math.ceil(n / 2), 'ceil(N/2): the first half of the taps, with the centre tap when N is odd');
    return answer(n, 'N: every tap');
  }

  // The rates around a FIR block. Its taps run at L × the input rate (L = 1 unless it
  // interpolates); the output rate is input × L / M. Without a rate every frequency is in cycles
  // per sample at the tap rate: the tap rate is 1, the input rate 1/L, the output rate 1/M.
  function firRates({ kind, inputRate, interpolateFactor, decimateFactor }) {
    const { L, M } = rateFactors(kind, interpolateFactor, decimateFactor);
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

  // ---- the spectrum of a tap sequence ----

  // cos and sin of 2πk/size for k < size/2.
  function twiddles(size) {
    const half = size / 2;
    const cos = new Float64Array(half);
    const sin = new Float64Array(half);
    for (let k = 0; k < half; ++k) {
      cos[k] = Math.cos((2 * Math.PI * k) / size);
      sin[k] = Math.sin((2 * Math.PI * k) / size);
    }
    return { cos, sin };
  }

  // In-place radix-2 complex FFT of length n; `table` holds the twiddles of n × stride points.
  function complexFft(re, im, table, stride) {
    const n = re.length;
    for (let i = 1, j = 0; i < n; ++i) {
      let bit = n >> 1;
      for (; j & bit; bit >>= 1) j ^= bit;
      j ^= bit;
      if (i < j) {
        const r = re[i];
        re[i] = re[j];
        re[j] = r;
        const m = im[i];
        im[i] = im[j];
        im[j] = m;
      }
    }
    const { cos, sin } = table;
    for (let size = 2; size <= n; size <<= 1) {
      const half = size >> 1;
      const step = (n / size) * stride;
      for (let start = 0; start < n; start += size) // block by block, so that memory is read in order
        for (let j = 0, t = 0; j < half; ++j, t += step) {
          const a = start + j;
          const b = a + half;
          const xr = re[b] * cos[t] + im[b] * sin[t];
          const xi = im[b] * cos[t] - re[b] * sin[t];
          re[b] = re[a] - xr;
          im[b] = im[a] - xi;
          re[a] += xr;
          im[a] += xi;
        }
    }
  }

  // X[k] = Σ x[n] e^(−2πjkn/size) for k = 0 … size/2: the taps folded onto `size` points (which
  // samples the spectrum exactly), then a real FFT when size is a power of two (size/2 complex
  // points, split into the even and odd halves), else the sum itself.
  function realSpectrum(x, size, table = twiddles(size)) {
    const folded = new Float64Array(size);
    for (let n = 0; n < x.length; ++n) folded[n % size] += x[n];
    const half = size / 2;
    const re = new Float64Array(half + 1);
    const im = new Float64Array(half + 1);
    if ((size & (size - 1)) !== 0 || size < 4) {
      for (let k = 0; k <= half; ++k)
        for (let n = 0; n < size; ++n) {
          const m = (k * n) % size;
          const c = m < half ? table.cos[m] : -table.cos[m - half];
          const s = m < half ? table.sin[m] : -table.sin[m - half];
          re[k] += folded[n] * c;
          im[k] -= folded[n] * s;
        }
      return { re, im };
    }
    const zr = new Float64Array(half);
    const zi = new Float64Array(half);
    for (let m = 0; m < half; ++m) {
      zr[m] = folded[2 * m];
      zi[m] = folded[2 * m + 1];
    }
    complexFft(zr, zi, table, 2);
    for (let k = 0; k <= half; ++k) {
      const a = k % half;
      const b = (half - k) % half;
      const er = (zr[a] + zr[b]) / 2; // the spectrum of the even taps
      const ei = (zi[a] - zi[b]) / 2;
      const or = (zi[a] + zi[b]) / 2; // the spectrum of the odd taps
      const oi = -(zr[a] - zr[b]) / 2;
      const wr = k < half ? table.cos[k] : -1;
      const wi = k < half ? -table.sin[k] : 0;
      re[k] = er + or * wr - oi * wi;
      im[k] = ei + or * wi + oi * wr;
    }
    return { re, im };
  }

  // |H(f)| of scaled taps, summed directly, e^(−j2πfk) by rotation (which drifts by k·ε: for
  // 200,000 taps 1e-12 of the peak).
  function unitMagnitude(unit, f) {
    const c = Math.cos(2 * Math.PI * f);
    const s = -Math.sin(2 * Math.PI * f);
    let re = 0;
    let im = 0;
    let zr = 1;
    let zi = 0;
    for (let k = 0; k < unit.length; ++k) {
      re += unit[k] * zr;
      im += unit[k] * zi;
      const r = zr * c - zi * s;
      zi = zr * s + zi * c;
      zr = r;
    }
    return Math.sqrt(re * re + im * im);
  }

  // The extremum (sign 1: maximum, −1: minimum) of g between the grid's neighbours of point i,
  // by golden section: g is unimodal there, as the grid has 8 points per lobe.
  function extremum(g, frequency, i, sign) {
    const ratio = (Math.sqrt(5) - 1) / 2;
    let a = frequency[Math.max(0, i - 1)];
    let b = frequency[Math.min(frequency.length - 1, i + 1)];
    let x1 = b - ratio * (b - a);
    let x2 = a + ratio * (b - a);
    let g1 = sign * g(x1);
    let g2 = sign * g(x2);
    for (let step = 0; step < 28; ++step) {
      if (g1 < g2) {
        [a, x1, g1] = [x1, x2, g2];
        x2 = a + ratio * (b - a);
        g2 = sign * g(x2);
      } else {
        [b, x2, g2] = [x2, x1, g1];
        x1 = b - ratio * (b - a);
        g1 = sign * g(x1);
      }
    }
    return g1 > g2 ? { at: x1, value: sign * g1 } : { at: x2, value: sign * g2 };
  }

  // The highest |H| among grid points first … last of `magnitudes` (|H| of `unit` / unitPeak on
  // the grid), found between grid points. Each local maximum of the grid is ranked by the
  // parabola through the dB about it (at most 1 dB above the grid point: next to close zeros a
  // parabola overshoots) and refined on the taps, best first, until the next one's estimate is
  // 0.3 dB below the best found (a parabola errs by less), 16 at most. Only an equiripple band
  // of more than 16 lobes within the parabolas' error of each other reaches that bound; the
  // figure can then fall short of the top by that error (a few hundredths of a dB).
  function highest(magnitudes, frequency, unit, first, last, unitPeak = 1) {
    const count = frequency.length;
    const at = (i) => magnitudes[i < 0 ? -i : i >= count ? 2 * count - 2 - i : i]; // even about 0 and 0.5
    const db = (i) => 20 * Math.log10(Math.max(at(i), 1e-300));
    const candidates = [];
    for (let i = first; i <= last; ++i)
      if (at(i) >= at(i + 1) && at(i) >= at(i - 1))
        candidates.push({ i, estimate: Math.min(vertex(db(i - 1), db(i), db(i + 1)), db(i) + 1) });
    candidates.sort((x, y) => y.estimate - x.estimate);
    // A range that starts on a falling slope has its highest grid point at its start.
    let best = { at: frequency[first], value: magnitudes[first] };
    for (const { i, estimate } of candidates.slice(0, 16)) {
      if (estimate < 20 * Math.log10(best.value) - 0.3) break;
      const found = extremum((f) => unitMagnitude(unit, f) / unitPeak, frequency, i, 1);
      for (const point of [found, { at: frequency[i], value: magnitudes[i] }]) if (point.value > best.value) best = point;
    }
    return best;
  }

  // The value at the vertex of the parabola through three equally spaced values.
  function vertex(a, b, c) {
    const curvature = a - 2 * b + c;
    const offset = curvature === 0 ? 0 : Math.max(-0.5, Math.min(0.5, (0.5 * (a - c)) / curvature));
    return b - 0.25 * (a - c) * offset;
  }

  // The grid of a response: a power of two of at least 8 points per tap (at least 512), so that
  // no lobe of the response falls between two points.
  function gridSize(tapCount) {
    let size = 512;
    while (size < 8 * tapCount) size *= 2;
    return size;
  }

  // Why a tap sequence has no response to draw ({ sentence, flat }), or undefined when it has
  // one. A single non-zero tap has a flat response; no taps, zeros or non-numbers have none.
  function degenerateTaps(taps, shift) {
    const none = (sentence) => ({ sentence, flat: false });
    if (taps.length === 0) return none('no coefficients: no response to draw');
    const bad = taps.findIndex((t) => typeof t !== 'number' || !Number.isFinite(t));
    if (bad >= 0) return none(`coefficient ${bad} (${taps[bad]}) is not a finite number: no response to draw`);
    const nonZero = taps.map((t, i) => (t === 0 ? -1 : i)).filter((i) => i >= 0);
    if (nonZero.length === 0) return none('all coefficients are zero: no response to draw');
    if (nonZero.length > 1) return undefined;
    const [at] = nonZero;
    const level = shift == null ? `${(20 * Math.log10(Math.abs(taps[at]))).toFixed(2)} dB (20·log10 |h|)`
      : `${scaledSum([Math.abs(taps[at])], shift, 1).db.toFixed(2)} dB re 2^Shift`;
    const sentence = taps.length === 1 ? `a single tap: the response is flat at ${level}`
      : `a single non-zero tap (a delay of ${at} sample${at === 1 ? '' : 's'}): the response is flat at ${level}`;
    return { sentence, flat: true };
  }

  // The magnitude response on points + 1 frequencies from 0 to 0.5 cycles per sample (by
  // default the grid of gridSize). |H| / its peak (computed from h / max|h|, so no sum or square
  // overflows) and that in dB, held at floorDb where lower. `peak` is max |H| itself (±Infinity
  // only beyond the range of a double); `dbDomain` always spans some dB, so a chart has ticks.
  function firResponse(taps, { points, floorDb = -120, shift } = {}) {
    if (points != null && !(Number.isInteger(points) && points >= 2)) throw new RangeError(`a grid of ${points} points`);
    const size = points == null ? gridSize(taps.length) : 2 * points;
    const count = size / 2 + 1;
    const frequency = new Float64Array(count);
    for (let i = 0; i < count; ++i) frequency[i] = i / size;
    const relative = new Float64Array(count);
    const db = new Float64Array(count);
    const degenerate = degenerateTaps(taps, shift);
    if (degenerate) {
      const { flat } = degenerate;
      relative.fill(flat ? 1 : 0);
      db.fill(flat ? 0 : floorDb);
      return {
        frequency, relative, db, peak: flat ? largestMagnitude(taps) : 0, peakIndex: flat ? 0 : undefined,
        peakFrequency: flat ? 0 : undefined,
        gridSize: size, dbDomain: flat ? [-10, 0] : [floorDb, 0], degenerate: degenerate.sentence,
      };
    }
    const scale = largestMagnitude(taps);
    const unit = Float64Array.from(taps, (t) => t / scale);
    const { re, im } = realSpectrum(unit, size);
    for (let i = 0; i < count; ++i) relative[i] = Math.sqrt(re[i] * re[i] + im[i] * im[i]); // the taps are at most 1
    // The peak itself, between grid points: dB are re the true peak, not the grid's highest.
    const top = highest(relative, frequency, unit, 0, count - 1);
    const unitPeak = top.value;
    const peakIndex = Math.round(top.at * size);
    let lowest = 0;
    for (let i = 0; i < count; ++i) {
      relative[i] /= unitPeak;
      db[i] = Math.max(floorDb, 20 * Math.log10(relative[i]));
      lowest = Math.min(lowest, db[i]);
    }
    return {
      frequency, relative, db, peak: unitPeak * scale, peakIndex,
      peakFrequency: top.at, gridSize: size,
      dbDomain: [Math.min(-10, 10 * Math.floor(lowest / 10)), 0], unitTaps: unit, unitPeak,
    };
  }

  // The response as the current page draws it: arrays, in dB re peak.
  function magnitudeResponseDb(taps, points, floorDb = -120) {
    const response = firResponse(taps, { points, floorDb });
    return { frequency: Array.from(response.frequency), db: Array.from(response.db), peak: response.peak };
  }

  // At most 2 × columns points of a response for drawing: in each column its lowest and its
  // highest point, in order, so that no peak or null is lost between pixels.
  function responseEnvelope(response, columns = 1024) {
    const count = response.db.length;
    if (count <= 2 * columns) return { frequency: Array.from(response.frequency), db: Array.from(response.db) };
    const frequency = [];
    const db = [];
    for (let c = 0; c < columns; ++c) {
      const start = Math.floor((c * count) / columns);
      const end = Math.floor(((c + 1) * count) / columns);
      let low = start;
      let high = start;
      for (let i = start; i < end; ++i) {
        if (response.db[i] < response.db[low]) low = i;
        if (response.db[i] > response.db[high]) high = i;
      }
      for (const i of low < high ? [low, high] : low > high ? [high, low] : [low]) {
        frequency.push(response.frequency[i]);
        db.push(response.db[i]);
      }
    }
    return { frequency, db };
  }

  // |H(f)| of a real tap sequence at normalised frequencies f (cycles per sample).
  function magnitude(taps, frequencies) {
    const scale = largestMagnitude(taps) || 1;
    return frequencies.map((f) => {
      let re = 0;
      let im = 0;
      for (let k = 0; k < taps.length; ++k) {
        const turns = f * k - Math.round(f * k); // the angle reduced to half a turn, for accuracy
        re += (taps[k] / scale) * Math.cos(2 * Math.PI * turns);
        im -= (taps[k] / scale) * Math.sin(2 * Math.PI * turns);
      }
      return Math.hypot(re, im) * scale;
    });
  }

  // ---- FIR figures; every frequency in cycles per sample at the tap rate ----

  // The level in dB re the peak at frequency f, from the taps themselves.
  const levelAt = (response, f) => 20 * Math.log10(unitMagnitude(response.unitTaps, f) / response.unitPeak);

  // The frequencies nearest the peak, below and above it, where |H| has fallen dropDb below
  // it, 20·log10(|H(f)| / peak) = −dropDb: the grid step that crosses, then bisection on the
  // response itself. Undefined where |H| stays within dropDb down to 0 (a low-pass filter:
  // lower) or up to 0.5 (upper).
  function bandEdges(response, dropDb) {
    if (response.degenerate) return { lower: undefined, upper: undefined };
    const { frequency, db, peakIndex } = response;
    const crossing = (direction) => {
      for (let i = peakIndex + direction; i >= 0 && i < frequency.length; i += direction) {
        if (db[i] < -dropDb) {
          let [inside, outside] = [frequency[i - direction], frequency[i]];
          for (let step = 0; step < 40; ++step) {
            const middle = (inside + outside) / 2;
            if (levelAt(response, middle) < -dropDb) outside = middle; else inside = middle;
          }
          return (inside + outside) / 2;
        }
      }
      return undefined;
    };
    return { lower: crossing(-1), upper: crossing(1) };
  }

  // The first null: the first local minimum of |H| on the grid at or beyond the upper −6 dB
  // edge, then the minimum of the response itself about it. Undefined when |H| has none.
  function firstNull(response, edge = bandEdges(response, 6).upper) {
    if (edge === undefined) return undefined;
    const { frequency, relative, unitTaps } = response;
    const last = frequency.length - 1;
    for (let i = Math.max(1, Math.ceil(edge / frequency[1])); i <= last; ++i) {
      const after = relative[i < last ? i + 1 : i - 1]; // |H| is even about 0.5
      if (relative[i] <= relative[i - 1] && (relative[i] < after || i === last)) {
        const bottom = extremum((f) => unitMagnitude(unitTaps, f), frequency, i, -1);
        return bottom.value < relative[i] * response.unitPeak ? bottom.at : frequency[i];
      }
    }
    return undefined;
  }

  // The estimated stopband attenuation: how far the highest level beyond the first null lies
  // below the peak, 20·log10(peak / max |H(f)| for f ≥ the first null), in dB.
  function stopbandAttenuation(response, from = firstNull(response)) {
    const rule = 'the highest level beyond the first null, re the peak';
    if (from === undefined) return { rule, attenuationDb: undefined, reason: 'the response has no null' };
    const { frequency, relative } = response;
    const first = Math.ceil(from / frequency[1]);
    if (first >= frequency.length - 1) return { rule, from, attenuationDb: undefined, reason: 'the first null is at 0.5' };
    const stop = highest(relative, frequency, response.unitTaps, first, frequency.length - 1, response.unitPeak);
    const level = 20 * Math.log10(stop.value);
    return { rule, from, attenuationDb: -level, peakFrequency: stop.at };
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
  function polyphaseGains(taps, { kind, interpolateFactor, decimateFactor, shift }) {
    const { L, M } = rateFactors(kind, interpolateFactor, decimateFactor);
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

  // Every FIR figure of one filter (taps expanded by impulseResponse).
  function firFigures(taps, { kind, interpolateFactor, decimateFactor, shift, floorDb } = {}) {
    const response = firResponse(taps, { shift, floorDb });
    const { L } = rateFactors(kind, interpolateFactor, decimateFactor);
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
      polyphase: polyphaseGains(taps, { kind, interpolateFactor, decimateFactor, shift }),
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
    decimal, parseCoefficients, FIR_BLOCKS, FIR_KINDS, impulseResponse, coefficientCount, firRates,
    gridSize, firResponse, magnitudeResponseDb, responseEnvelope, magnitude, bandEdges, firstNull,
    stopbandAttenuation, dcGain, polyphaseGains, groupDelayFigure, groupDelay, impulseAndStep, firFigures,
    unsigned32, ddsFrequency, ddsFacts, fftFigures, fftFacts, gemmShapes, gemmFigures,
  });
})(typeof module === 'object' && module.exports ? module.exports : (this.MorvalenDsp = {}));
