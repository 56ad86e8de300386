// SPDX-License-Identifier: Apache-2.0
// The details of one row, made when the row is opened: what the run says of it, the facts and
// charts of its block (facts.js, charts.js), the parameters as given and as read. Every text from
// the run goes into the page through textContent or an attribute value, never as markup.
(function (exports) {
  'use strict';

  const facts = window.MorvalenFacts;
  const charts = window.MorvalenCharts;
  const values = window.MorvalenValues;

  // An element with attributes and children (nodes, or texts that become text nodes).
  function el(tag, attributes, ...children) {
    const node = document.createElement(tag);
    for (const [name, value] of Object.entries(attributes || {}))
      if (value !== undefined && value !== null) node.setAttribute(name, String(value));
    for (const child of children)
      if (child !== undefined && child !== null && child !== false)
        node.append(child instanceof Node ? child : String(child));
    return node;
  }

  function fact(list, term, ...description) {
    list.append(el('dt', null, term), el('dd', null, ...description));
  }

  // What the row says beside its outcome: why, unless it was synthesised or reads correctly.
  const reasonOf = (instance) =>
    (['synthesised', 'readable'].includes(instance.outcome) ? '' : instance.reason ?? '');

  // A value of the Design-Spec as the table shows it.
  const shown = (value) => (typeof value === 'number' ? values.formatNumber(value)
    : typeof value === 'string' ? value : JSON.stringify(value));

  function parameterTable(instance, reading, block) {
    const r = values.readingOf(instance, reading, block);
    const table = block && Array.isArray(block.parameters) ? block.parameters : null;
    const refused = reading && !r.known;
    const head = el('tr', null, ...['list', 'name', 'as given', 'as read', 'kind', 'starting value']
      .filter((_, i) => table || i < 4).map((title) => el('th', null, title)));
    const body = el('tbody');
    const read = (name) => {
      if (name === 'Coeffs') {
        if (!r.coefficients) return r.coefficientsGiven && r.known ? 'no list of coefficients' : '';
        return `${r.coefficients.length} coefficient${r.coefficients.length === 1 ? '' : 's'}`;
      }
      if (!r.known) return 'unknown';
      const member = r.memberOf(name);
      if (member === undefined) return '';
      return r.value(name) === undefined ? `${member}: not in the design` : `${member}: ${shown(r.value(name))}`;
    };
    const rows = table ? table.map((row) => ({ ...row, entry: r.entries.find((e) => e.name === row.name) }))
      : r.entries.map((entry) => ({ name: entry.name, list: entry.list, entry }));
    for (const row of rows) {
      const given = row.entry !== undefined;
      const where = given ? `${row.entry.list}[${row.entry.position}]` : row.list;
      const text = given ? values.shortText(row.entry.text) : refused ? 'not read' : 'not given';
      body.append(el('tr', { class: given ? null : 'not-given' }, el('td', null, where), el('td', null, row.name),
        el('td', { class: 'value' }, text), el('td', { class: 'value' }, read(row.name)),
        table ? el('td', null, row.kind) : null,
        table ? el('td', null, row.start ?? 'none: must be given') : null));
    }
    for (const name of values.fixedMembers(block, r.design))
      body.append(el('tr', { class: 'fixed' }, el('td', null, ''), el('td', null, ''), el('td', { class: 'value' }, ''),
        el('td', { class: 'value' }, `${name}: ${shown(r.design[name])}`),
        table ? el('td', null, 'set by the block') : null,
        table ? el('td', null, '') : null));
    const parts = [el('table', { class: 'parameters' }, el('thead', null, head), body)];
    if (refused)
      parts.push(el('p', { class: 'note' }, 'The reader stops at the first entry it refuses: an entry after it shows as not read.'));
    if (!table)
      parts.push(el('p', { class: 'note' }, 'Kinds and starting values are not known to this morvalen-synth.'));
    return el('div', null, ...parts);
  }

  function pictures(computed) {
    const box = el('div', { class: 'pictures' });
    for (const chart of computed.charts) {
      const figure = el('figure', { class: `${chart.type}-plot` }, el('figcaption', null, chart.caption));
      box.append(figure);
      if (!charts.draw(figure, chart))
        figure.append(el('p', { class: 'note degenerate' }, `${chart.caption}: no finite value to draw.`));
    }
    return box;
  }

  // The tool's warnings about a row, as it wrote them: the text and the code.
  function warningNotes(instance) {
    return (instance.warnings || []).map((warning) =>
      el('p', { class: 'note warning', 'data-code': warning.code },
        `Warning: ${warning.message} `, el('code', { class: 'warning-code' }, `[${warning.code}]`)));
  }

  // The section of one row, with its block's facts and charts.
  function section(instance, index, reading, run) {
    const node = el('section', { class: `instance ${instance.outcome}`, 'data-row': index + 1 });
    node.append(el('h3', null, el('span', { class: `badge ${instance.outcome}` }, instance.outcome), ' ',
      el('span', { class: 'label' }, instance.label)));
    const list = el('dl', { class: 'facts' });
    const output = instance.flow_output;
    fact(list, 'Class', instance.class_name ?? 'none given');
    if (instance.design_name) fact(list, 'Design', instance.design_name);
    if (reasonOf(instance)) fact(list, 'Reason', el('span', { class: 'reason' }, reasonOf(instance)));
    if (instance.design_file)
      fact(list, 'Design file', el('a', { href: instance.design_file_link }, instance.design_file));
    if (instance.ended) fact(list, 'How it ended', instance.ended);
    if (typeof instance.seconds === 'number') fact(list, 'Time', `${values.formatNumber(instance.seconds)} s`);
    if (instance.cached) fact(list, 'From the cache', 'yes: the flow was not called');
    if (output) {
      const log = output.log_file ? el('a', { href: output.log_file_link }, output.log_file) : output.problem;
      fact(list, 'Flow output', `${output.bytes} bytes, `, log);
    }
    const block = (run.blocks || {})[instance.class_name];
    let computed = { facts: [], notes: [], charts: [] };
    try {
      computed = facts.factsOf(instance, reading, block);
    } catch (error) {
      computed.notes.push({
        kind: 'error', text: `The facts of this block could not be worked out: ${error.message}`,
      });
      console.warn(error);
    }
    for (const f of computed.facts) fact(list, f.term, f.text);
    const notes = computed.notes.map((n) => el('p', { class: `note ${n.kind}` }, n.text));
    let drawn;
    try {
      drawn = pictures(computed);
    } catch (error) {
      drawn = el('p', { class: 'note error' },
        `The charts of this block could not be drawn: ${error.message}`);
      console.warn(error);
    }
    const warnings = warningNotes(instance);
    const lastLines = output && output.last_lines && output.last_lines.length
      ? [el('pre', { class: 'flow-output' }, output.last_lines.join('\n'))] : [];
    node.append(el('div', { class: 'overview' }, list, ...warnings, ...notes, ...lastLines), drawn);
    node.append(el('h4', null, 'Parameters'), parameterTable(instance, reading, block));
    if (reading && reading.design_spec)
      node.append(el('details', null, el('summary', null, 'The Design-Spec the block library built'),
        el('pre', { class: 'json' }, JSON.stringify(reading.design_spec, null, 2))));
    return node;
  }

  Object.assign(exports, { el, fact, reasonOf, section });
})(this.MorvalenDetails = {});
