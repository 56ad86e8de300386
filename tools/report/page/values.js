// SPDX-License-Identifier: Apache-2.0
// What a row's block read, as the page uses it: every value from the reading the tool wrote (the
// Design-Spec the block library built, the entries its reader took, the coefficients as numbers),
// never from a parameter text. Pure functions, loaded by the page and by node's test runner.
(function (exports) {
  'use strict';

  // Each family's parameters and the Design-Spec members that carry what was read of them.
  const MEMBERS = {
    fir: {
      DataType: 'Data-Type', CoefType: 'Coeff-Type', FirLength: 'Number-of-Taps', Shift: 'Shift',
      RoundMode: 'Round-Mode', InputWindowSize: 'BlockSize', InterpolateFactor: 'Interpolation-Factor',
      DecimateFactor: 'Decimation-Factor', CoeffReload: 'ReloadCoeff', InterfaceType: 'InterfaceType',
      SamplingRate: 'Sampling-Rate', CascadeLength: 'CascadeLength',
    },
    dds: {
      DataType: 'DataType', WindowSize: 'WindowSize', MixerMode: 'MixerMode', InterfaceType: 'InterfaceType',
      SSR: 'SSR', SamplingRate: 'SamplingRate', phaseIncr: 'PhaseIncr', initialPhaseOffset: 'InitialPhaseOffset',
    },
    fft: {
      DataType: 'DataType', PointSize: 'PointSize', WindowSize: 'WindowSize', Shift: 'Shift',
      isInverseFFT: 'InverseFFT', InterfaceType: 'InterfaceType', SamplingRate: 'SamplingRate',
      CascadeLength: 'CascadeLength', ParallelPower: 'ParallelPower',
    },
    gemm: {
      DataTypeA: 'DataTypeA', DataTypeB: 'DataTypeB', DimA: 'NumberOfRowsA', DimAB: 'NumberOfColumnsA',
      DimB: 'NumberOfColumnsB', OrderA: 'MatOrderA', OrderB: 'MatOrderB', OrderOut: 'MatOrderResult',
      CoresUpperBound: 'CoresUpperBound', CascLengthUpperBound: 'CascLengthUpperBound', RunSolver: 'RunSolver',
      VK: 'VK', IK: 'IK', HK: 'HK', VSP: 'VSP', ISP: 'ISP', HSP: 'HSP', VTP: 'VTP', ITP: 'ITP', HTP: 'HTP',
      Shift: 'Shift', RoundMode: 'RoundMode',
    },
  };

  // A class name without its namespaces: what follows the last "::", or the name itself when
  // nothing follows one.
  function shortClass(name) {
    if (typeof name !== 'string') return '';
    const at = name.lastIndexOf('::');
    const tail = at < 0 ? name : name.slice(at + 2);
    return tail === '' ? name : tail;
  }

  // The run's time as the page says it: the tool writes UTC as ISO 8601.
  function utcTime(iso) {
    const match = /^(\d{4}-\d\d-\d\d)T(\d\d:\d\d:\d\d)Z$/.exec(iso ?? '');
    return match ? `${match[1]} ${match[2]} UTC` : `${iso ?? 'unknown'} (UTC)`;
  }

  // A number as the page shows it: integers exactly, others to `digits` significant digits;
  // what is no finite number in words.
  function formatNumber(value, digits = 6) {
    if (typeof value !== 'number' || Number.isNaN(value)) return 'unknown';
    if (!Number.isFinite(value)) return `${value < 0 ? 'negative and ' : ''}beyond the range of a double`;
    if (Number.isInteger(value) && Math.abs(value) < 1e15) return String(value);
    const text = Number(value.toPrecision(digits)).toString();
    return text.replace(/e\+?(-?)(\d+)$/, (_, sign, exponent) => ` × 10^${sign}${exponent}`);
  }

  // What the block library read of one row: values by parameter name, whether each was given,
  // the coefficients. `known` is false when no Design-Spec was built (the description was
  // refused, or no block reads the class); then every value is undefined and `unknown` says why.
  function readingOf(instance, reading) {
    const family = instance.family;
    const members = MEMBERS[family] || {};
    const design = reading && reading.design_spec && typeof reading.design_spec === 'object' ? reading.design_spec : null;
    const entries = reading && Array.isArray(reading.read) ? reading.read : [];
    const taken = new Map();
    for (const entry of entries) if (entry && typeof entry.name === 'string') taken.set(entry.name, entry);
    const unknown = design ? undefined
      : !reading ? 'no block of this library reads the class, so its values are unknown'
        : 'the description was refused, so the values the block would read are unknown';
    const member = (name) => (design && members[name] !== undefined ? design[members[name]] : undefined);
    return {
      family, known: design !== null, unknown, design, entries,
      given: (name) => taken.has(name),
      text: (name) => taken.get(name)?.text,
      memberOf: (name) => members[name],
      // The value read for a parameter (its starting value when not given), from the Design-Spec.
      value: member,
      // A Design-Spec member that no parameter names (what the block fixes, e.g. "HalfBand").
      designMember: (name) => (design ? design[name] : undefined),
      coefficientsGiven: taken.has('Coeffs'),
      coefficients: reading && Array.isArray(reading.coefficients) ? reading.coefficients : undefined,
      coefficientsError: reading ? reading.coefficients_error : undefined,
    };
  }

  // The Design-Spec members no parameter of the family names, in their order.
  function fixedMembers(family, design) {
    const named = new Set(Object.values(MEMBERS[family] || {}));
    return design ? Object.keys(design).filter((name) => !named.has(name)) : [];
  }

  // A parameter text as the table shows it: at most `limit` characters.
  function shortText(text, limit = 160) {
    if (typeof text !== 'string') return text === undefined ? '' : JSON.stringify(text);
    return text.length <= limit ? text : `${text.slice(0, limit)}… (${text.length} characters)`;
  }

  Object.assign(exports, { MEMBERS, shortClass, utcTime, formatNumber, readingOf, fixedMembers, shortText });
})(typeof module === 'object' && module.exports ? module.exports : (this.MorvalenValues = {}));
