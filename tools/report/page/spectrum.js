// SPDX-License-Identifier: Apache-2.0
// The report page's spectra: a tap sequence's magnitude response on a grid of at least 8 points
// per tap (a real FFT of the zero-padded taps, peaks and edges refined on the taps themselves),
// its band edges, first null and stopband, and the sums that stay in range. Pure functions of
// numbers, loaded by the page (as MorvalenSpectrum) and by node's test runner alike.
(function (exports) {
  'use strict';

  const DB_PER_BIT = 20 * Math.log10(2);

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

  Object.assign(exports, {
    isRate, ldexp, largestMagnitude, scaledSum, gridSize, firResponse, magnitudeResponseDb,
    responseEnvelope, magnitude, bandEdges, firstNull, stopbandAttenuation, unitMagnitude,
    realSpectrum, twiddles, degenerateTaps,
  });
})(typeof module === 'object' && module.exports ? module.exports : (this.MorvalenSpectrum = {}));
