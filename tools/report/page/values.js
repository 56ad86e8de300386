// SPDX-License-Identifier: Apache-2.0
// What a row's block read, as the page uses it: every value from what the tool wrote (the
// Design-Spec the block library built, the entries its reader took, the coefficients as read and
// the taps they stand for, and of each class its parameters' members and what it fixes), never
// from a parameter text. Pure functions, loaded by the page and by node's test runner.
(function (exports) {
  'use strict';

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

  // Digits in groups of three: "10,699,999".
  const grouped = (digits) => digits.replace(/\B(?=(\d{3})+(?!\d))/g, ',');

  // A finite number written out with `decimals` places (0: none), its integer part grouped.
  function withDecimals(value, decimals) {
    const [whole, fraction] = Math.abs(value).toFixed(decimals).split('.');
    const sign = value < 0 && Number(whole + (fraction ?? '')) !== 0 ? '-' : '';
    return `${sign}${grouped(whole)}${fraction ? `.${fraction}` : ''}`;
  }

  // A number as the page shows it: integers exactly, others to `digits` significant digits, the
  // integer part in groups of three; what is no finite number in words.
  function formatNumber(value, digits = 6) {
    if (typeof value !== 'number' || Number.isNaN(value)) return 'unknown';
    if (!Number.isFinite(value)) return `${value < 0 ? 'negative and ' : ''}beyond the range of a double`;
    if (Number.isInteger(value) && Math.abs(value) < 1e15) return withDecimals(value, 0);
    const rounded = Number(value.toPrecision(digits));
    if (rounded !== 0 && (Math.abs(rounded) >= 1e15 || Math.abs(rounded) < 1e-4)) {
      const text = rounded.toExponential(digits - 1).replace(/\.?0+e/, 'e');
      return text.replace(/e\+?(-?)(\d+)$/, (_, sign, exponent) => ` × 10^${sign}${exponent}`);
    }
    const magnitude = rounded === 0 ? 0 : Math.floor(Math.log10(Math.abs(rounded)));
    const text = withDecimals(rounded, Math.max(0, digits - 1 - magnitude));
    return text.includes('.') ? text.replace(/\.?0+$/, '') : text;
  }

  // A figure known to within `step` (a resolution, a grid's spacing): the places that tell two
  // values `step` apart, and no more, so that two different figures never read the same.
  function formatToStep(value, step) {
    if (typeof value !== 'number' || !Number.isFinite(value)) return formatNumber(value);
    if (!(step > 0) || !Number.isFinite(step)) return formatNumber(value);
    const decimals = Math.max(0, Math.floor(-Math.log10(step)) + 1);
    return decimals > 15 ? formatNumber(value, 15) : withDecimals(value, decimals);
  }

  // What the block library read of one row: values by parameter name, whether each was given,
  // the coefficients and taps. `block` is what the run says of the row's class (run.blocks);
  // `known` is false when no Design-Spec was built (the description was refused, or no block
  // reads the class); then every value is undefined and `unknown` says why.
  function readingOf(instance, reading, block) {
    const family = instance.family;
    const members = (block && block.members) || {};
    const design = reading && reading.design_spec && typeof reading.design_spec === 'object' ? reading.design_spec : null;
    const entries = reading && Array.isArray(reading.read) ? reading.read : [];
    const taken = new Map();
    for (const entry of entries) if (entry && typeof entry.name === 'string') taken.set(entry.name, entry);
    const unknown = design ? undefined
      : !reading ? 'no block of this library reads the class, so its values are unknown'
        : 'the description was refused, so the values the block would read are unknown';
    const member = (name) => (design && members[name] !== undefined ? design[members[name]] : undefined);
    const fixed = (block && block.fixed) || {};
    return {
      family, known: design !== null, unknown, design, entries,
      kind: block ? block.kind : undefined,
      given: (name) => taken.has(name),
      text: (name) => taken.get(name)?.text,
      memberOf: (name) => members[name],
      // The value read for a parameter (its starting value when not given), from the Design-Spec.
      value: member,
      // Whether the block fixes the member that carries a parameter (a factor it does not read).
      fixedByBlock: (name) => members[name] !== undefined && Object.hasOwn(fixed, members[name]),
      // A Design-Spec member that no parameter names (what the block fixes, e.g. "HalfBand").
      designMember: (name) => (design ? design[name] : undefined),
      coefficientsGiven: taken.has('Coeffs'),
      coefficients: reading && Array.isArray(reading.coefficients) ? reading.coefficients : undefined,
      taps: reading && Array.isArray(reading.taps) ? reading.taps : undefined,
    };
  }

  // The Design-Spec members the block fixes, in its design's order.
  function fixedMembers(block, design) {
    const fixed = (block && block.fixed) || {};
    return design ? Object.keys(design).filter((name) => Object.hasOwn(fixed, name)) : [];
  }

  // A parameter text as the table shows it: at most `limit` characters.
  function shortText(text, limit = 160) {
    if (typeof text !== 'string') return text === undefined ? '' : JSON.stringify(text);
    return text.length <= limit ? text : `${text.slice(0, limit)}… (${text.length} characters)`;
  }

  Object.assign(exports, {
    shortClass, utcTime, formatNumber, formatToStep, readingOf, fixedMembers, shortText,
  });
})(typeof module === 'object' && module.exports ? module.exports : (this.MorvalenValues = {}));
