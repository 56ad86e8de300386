// SPDX-License-Identifier: Apache-2.0
// What the report page computes from a block's parameters: the FIR taps and their magnitude
// response, the DDS mixer's frequency and phase, the FFT's bin spacing, the matrix shapes.
// Pure functions, loaded by the page and by node's test runner alike.
(function (exports) {
  'use strict';

  const TWO_TO_32 = 4294967296;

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

  // |H(f)| of a real tap sequence at normalised frequencies f (cycles per sample).
  function magnitude(taps, frequencies) {
    return frequencies.map((f) => {
      let re = 0;
      let im = 0;
      for (let k = 0; k < taps.length; ++k) {
        const angle = 2 * Math.PI * f * k;
        re += taps[k] * Math.cos(angle);
        im -= taps[k] * Math.sin(angle);
      }
      return Math.hypot(re, im);
    });
  }

  // The magnitude response on `points` + 1 frequencies from 0 to 0.5 cycles per sample, in dB
  // relative to its peak; zeros of the response are held at `floorDb`.
  function magnitudeResponseDb(taps, points = 512, floorDb = -120) {
    const frequency = Array.from({ length: points + 1 }, (_, i) => (0.5 * i) / points);
    const linear = magnitude(taps, frequency);
    const peak = Math.max(0, ...linear);
    const db = linear.map((m) =>
      peak === 0 ? floorDb : Math.max(floorDb, 20 * Math.log10(m / peak)));
    return { frequency, db, peak };
  }

  // A 32-bit field as the flow receives it: its bits read as an unsigned number.
  function unsigned32(value) {
    return ((value % TWO_TO_32) + TWO_TO_32) % TWO_TO_32;
  }

  // The mixer's output frequency (phase increment x sampling rate / 2^32, in the units of the
  // sampling rate; a fraction of it when the rate is unknown) and its phase offset in degrees.
  function ddsFacts(phaseIncr, initialPhaseOffset, samplingRate) {
    const increment = unsigned32(phaseIncr || 0);
    const offset = unsigned32(initialPhaseOffset || 0);
    return {
      increment,
      cyclesPerSample: increment / TWO_TO_32,
      frequency: samplingRate === undefined ? undefined : (increment * samplingRate) / TWO_TO_32,
      offsetDegrees: (offset * 360) / TWO_TO_32,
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

  Object.assign(exports, {
    decimal, parseCoefficients, impulseResponse, magnitude, magnitudeResponseDb, unsigned32,
    ddsFacts, fftFacts, gemmShapes,
  });
})(typeof module === 'object' && module.exports ? module.exports : (this.MorvalenDsp = {}));
