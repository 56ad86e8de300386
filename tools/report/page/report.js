// SPDX-License-Identifier: Apache-2.0
// Renders the run's JSON (the application/json element "run-data") into the page. Every text
// from the run goes into the page through textContent or an attribute value, never as markup.
(function () {
  'use strict';

  const dsp = window.MorvalenDsp;
  const run = JSON.parse(document.getElementById('run-data').textContent);
  // The outcomes the tool tells, then any other a run holds, in the order they come.
  const OUTCOMES = [...new Set(['synthesised', 'refused', 'failed', ...run.instances.map((i) => i.outcome)])];
  // What the row says beside its outcome: why, unless it was synthesised or reads correctly (its
  // design says that).
  const countOf = (outcome) => run.instances.filter((i) => i.outcome === outcome).length;
  const reasonOf = (instance) =>
    (['synthesised', 'readable'].includes(instance.outcome) ? '' : instance.reason ?? '');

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

  const number = (value, digits = 6) =>
    value === undefined ? 'unknown' : Number(value.toPrecision(digits)).toString();

  // A long identifier as text that may wrap after each "_" instead of inside a word.
  function breakable(text) {
    const fragment = document.createDocumentFragment();
    text.split(/(?<=_)/).forEach((piece, i) => fragment.append(...(i ? [el('wbr'), piece] : [piece])));
    return fragment;
  }

  const shortClass = (name) => (name ? name.slice(name.lastIndexOf('::') + 2) : '');


  // The parameters as given, looked up by name; values are texts.
  function parametersOf(instance) {
    const given = new Map();
    const description = instance.description;
    for (const list of ['tmpl_params', 'ctor_params']) {
      const entries = description && Array.isArray(description[list]) ? description[list] : [];
      for (const entry of entries)
        if (entry && typeof entry.name === 'string') given.set(entry.name, { list, value: entry.value });
    }
    const tables = run.parameter_tables || {};
    const table = Array.isArray(tables[instance.class_name]) ? tables[instance.class_name] : null;
    const designSpec = instance.design_document && instance.design_document['Design-Spec'];
    // A parameter's value: as given, else its starting value when the tables are known, else
    // the design document's member of that name.
    const value = (name) => {
      if (given.has(name)) return { text: String(given.get(name).value), source: 'given' };
      const row = table && table.find((r) => r.name === name);
      if (row && row.start !== undefined) return { text: String(row.start), source: 'start' };
      if (designSpec && typeof designSpec === 'object' && ['number', 'string'].includes(typeof designSpec[name]))
        return { text: String(designSpec[name]), source: 'flow' };
      return undefined;
    };
    return { given, table, value };
  }

  function fact(list, term, ...description) {
    list.append(el('dt', null, term), el('dd', null, ...description));
  }

  // Why a number is unknown: its parameter is not given, or not a decimal integer.
  const missing = (name, v) => (v ? `"${name}" ${v.text} is no decimal integer` : `"${name}" not given`);

  // Where a value not given comes from, said after it, or after the name it belongs to.
  const SOURCE_NOTES = { start: 'the starting value', flow: 'not given; as the flow received it' };
  const startNote = (v, name) =>
    (v && v.source in SOURCE_NOTES ? ` (${name ? `${name}: ` : ''}${SOURCE_NOTES[v.source]})` : '');

  // ---- charts (d3 draws the scales, axes and shapes) ----

  const CHART = { width: 560, height: 220, margin: { top: 12, right: 16, bottom: 40, left: 60 } };

  function chartFrame(container, label, xLabel, yLabel) {
    const { width, height, margin } = CHART;
    const svg = d3.select(container).append('svg')
      .attr('class', 'chart').attr('viewBox', `0 0 ${width} ${height}`)
      .attr('role', 'img').attr('aria-label', label);
    svg.append('text').attr('class', 'axis-label').attr('x', (margin.left + width - margin.right) / 2)
      .attr('y', height - 4).attr('text-anchor', 'middle').text(xLabel);
    svg.append('text').attr('class', 'axis-label').attr('text-anchor', 'middle')
      .attr('transform', `translate(14,${(margin.top + height - margin.bottom) / 2}) rotate(-90)`).text(yLabel);
    return svg;
  }

  function axes(svg, x, y, xTicks) {
    const { height, margin } = CHART;
    const xAxis = d3.svg.axis().scale(x).orient('bottom');
    if (xTicks) xAxis.tickValues(xTicks).tickFormat(d3.format('d'));
    else xAxis.ticks(8);
    svg.append('g').attr('class', 'axis').attr('transform', `translate(0,${height - margin.bottom})`).call(xAxis);
    svg.append('g').attr('class', 'axis').attr('transform', `translate(${margin.left},0)`)
      .call(d3.svg.axis().scale(y).orient('left').ticks(6));
  }

  function stemPlot(container, values) {
    const { width, height, margin } = CHART;
    const svg = chartFrame(container, 'coefficients as listed', 'coefficient index', 'value');
    const x = d3.scale.linear().domain([-0.5, values.length - 0.5]).range([margin.left, width - margin.right]);
    const y = d3.scale.linear().domain(d3.extent(values.concat([0]))).nice().range([height - margin.bottom, margin.top]);
    axes(svg, x, y, x.ticks(Math.min(10, values.length)).filter(Number.isInteger));
    svg.append('line').attr('class', 'baseline').attr('x1', margin.left).attr('x2', width - margin.right)
      .attr('y1', y(0)).attr('y2', y(0));
    const stems = svg.append('g').attr('class', 'stems').selectAll('g').data(values).enter().append('g');
    stems.append('line').attr('x1', (_, i) => x(i)).attr('x2', (_, i) => x(i)).attr('y1', y(0)).attr('y2', (v) => y(v));
    stems.append('circle').attr('cx', (_, i) => x(i)).attr('cy', (v) => y(v)).attr('r', values.length > 64 ? 1.5 : 3);
  }

  function responsePlot(container, response, samplingRate) {
    const { width, height, margin } = CHART;
    const scale = samplingRate === undefined ? 1 : samplingRate;
    const xLabel = samplingRate === undefined
      ? 'frequency (cycles per sample, normalised)'
      : `frequency, in the units of "SamplingRate" (${samplingRate})`;
    const svg = chartFrame(container, 'magnitude response', xLabel, 'magnitude (dB re peak)');
    const lowest = Math.max(-120, d3.min(response.db));
    const x = d3.scale.linear().domain([0, 0.5 * scale]).range([margin.left, width - margin.right]);
    const y = d3.scale.linear().domain([lowest, 0]).nice().range([height - margin.bottom, margin.top]).clamp(true);
    axes(svg, x, y);
    svg.append('g').attr('class', 'grid').attr('transform', `translate(${margin.left},0)`)
      .call(d3.svg.axis().scale(y).orient('left').ticks(6).tickSize(-(width - margin.left - margin.right), 0).tickFormat(''));
    const line = d3.svg.line().x((_, i) => x(response.frequency[i] * scale)).y((db) => y(db));
    svg.append('path').attr('class', 'response').attr('d', line(response.db));
  }

  function shapesPlot(container, shapes) {
    const largest = Math.max(1, ...shapes.flatMap((s) => [s.rows, s.columns].map((d) => Math.abs(d) || 0)));
    const size = (d) => 12 + (100 * Math.min(Math.abs(d) || 0, largest)) / largest;
    const gap = 44;
    const width = shapes.reduce((sum, s) => sum + size(s.columns) + gap, gap);
    const height = 170;
    const svg = d3.select(container).append('svg').attr('class', 'chart shapes')
      .attr('viewBox', `0 0 ${width} ${height}`).attr('role', 'img').attr('aria-label', 'matrix shapes')
      .style('width', `${width * 1.25}px`).style('max-width', '100%');
    let left = gap / 2;
    const placed = shapes.map((s) => { const at = left; left += size(s.columns) + gap; return { ...s, at }; });
    const group = svg.selectAll('g').data(placed).enter().append('g')
      .attr('transform', (s) => `translate(${s.at},${(height - 36 - size(s.rows)) / 2})`);
    group.append('rect').attr('width', (s) => size(s.columns)).attr('height', (s) => size(s.rows));
    group.append('text').attr('class', 'matrix-name').attr('x', (s) => size(s.columns) / 2)
      .attr('y', (s) => size(s.rows) / 2 + 5).attr('text-anchor', 'middle').text((s) => s.name);
    group.append('text').attr('x', (s) => size(s.columns) / 2).attr('y', (s) => size(s.rows) + 16)
      .attr('text-anchor', 'middle').text((s) => `${s.rows} × ${s.columns}`);
    group.append('text').attr('class', 'order').attr('x', (s) => size(s.columns) / 2).attr('y', (s) => size(s.rows) + 30)
      .attr('text-anchor', 'middle').text((s) => s.order);
    const signs = ['×', '='];
    svg.selectAll('text.operator').data(placed.slice(1)).enter().append('text').attr('class', 'operator')
      .attr('x', (s) => s.at - gap / 2).attr('y', (height - 36) / 2 + 6).attr('text-anchor', 'middle')
      .text((_, i) => signs[i]);
  }

  // ---- the facts and pictures of each family ----

  function firFacts(instance, params, facts, pictures) {
    const className = instance.class_name || '';
    const halfBand = /Hb$/.test(className);
    const shape = { halfBand, symmetric: halfBand || /Sym$/.test(className) };
    const firLengthGiven = params.value('FirLength');
    const firLength = dsp.decimal(firLengthGiven?.text);
    const coeffs = params.value('Coeffs');
    const sr = params.value('SamplingRate');
    const samplingRate = dsp.decimal(sr?.text);
    if (!coeffs) {
      fact(facts, 'Coefficients', 'none given');
      return;
    }
    const parsed = dsp.parseCoefficients(coeffs.text);
    if (parsed.error || parsed.values.length === 0) {
      fact(facts, 'Coefficients', parsed.error ? `cannot be drawn: ${parsed.error}` : 'an empty list');
      return;
    }
    const { taps, expansion } = dsp.impulseResponse(parsed.values, firLength, shape);
    const count = el('span', { class: 'coefficient-count' }, `${parsed.values.length} listed`);
    const lengthNote = firLength !== undefined ? `, "FirLength" ${firLength}`
      : firLengthGiven ? ` ("FirLength" ${firLengthGiven.text} is no decimal integer)` : ' ("FirLength" not given)';
    fact(facts, 'Coefficients', count, lengthNote);
    if (parsed.values.length !== firLength) {
      const note = expansion
        ? `The count differs from "FirLength": a ${expansion} block lists ${parsed.values.length} of its ${firLength} taps; the response is that of the ${taps.length} taps they imply.`
        : `The count differs from "FirLength"${firLength === undefined ? '' : ` (${firLength})`}: the response is that of the ${taps.length} coefficients as listed.`;
      facts.append(el('p', { class: expansion ? 'note' : 'note warning' }, note));
    }
    fact(facts, 'Sampling rate', samplingRate === undefined ? `${missing('SamplingRate', sr)}: frequencies are normalised`
      : `${samplingRate}${startNote(sr)}`);
    const stem = el('figure', { class: 'stem-plot' }, el('figcaption', null, 'Coefficients as listed'));
    const response = el('figure', { class: 'response-plot' },
      el('figcaption', null, `Magnitude response of ${taps.length} taps`));
    pictures.append(stem, response);
    stemPlot(stem, parsed.values);
    responsePlot(response, dsp.magnitudeResponseDb(taps), samplingRate);
  }

  // Where the output frequency lies between 0 and the sampling rate.
  function frequencyPlot(container, frequency, samplingRate) {
    const width = CHART.width;
    const height = 90;
    const { left, right } = CHART.margin;
    const svg = d3.select(container).append('svg').attr('class', 'chart frequency')
      .attr('viewBox', `0 0 ${width} ${height}`).attr('role', 'img').attr('aria-label', 'output frequency');
    const x = d3.scale.linear().domain([0, samplingRate]).range([left, width - right]);
    svg.append('g').attr('class', 'axis').attr('transform', `translate(0,${height - 40})`)
      .call(d3.svg.axis().scale(x).orient('bottom').ticks(8));
    svg.append('line').attr('class', 'nyquist').attr('x1', x(samplingRate / 2)).attr('x2', x(samplingRate / 2))
      .attr('y1', 8).attr('y2', height - 40);
    svg.append('line').attr('class', 'tone').attr('x1', x(frequency)).attr('x2', x(frequency))
      .attr('y1', 4).attr('y2', height - 40);
    svg.append('circle').attr('class', 'tone').attr('cx', x(frequency)).attr('cy', 6).attr('r', 4);
    svg.append('text').attr('class', 'axis-label').attr('x', (left + width - right) / 2).attr('y', height - 6)
      .attr('text-anchor', 'middle').text('frequency, 0 to "SamplingRate" (dashed: half of it)');
  }

  function ddsFactsOf(params, facts, pictures) {
    const sr = params.value('SamplingRate');
    const samplingRate = dsp.decimal(sr?.text);
    const result = dsp.ddsFacts(dsp.decimal(params.value('phaseIncr')?.text),
      dsp.decimal(params.value('initialPhaseOffset')?.text), samplingRate);
    fact(facts, 'Output frequency', el('strong', { class: 'headline' },
      samplingRate === undefined ? `${number(result.cyclesPerSample)} × the sampling rate`
        : `${number(result.frequency)}`),
      samplingRate === undefined ? ` (${missing('SamplingRate', sr)})`
        : ` in the units of "SamplingRate" ${samplingRate}${startNote(sr)}`);
    fact(facts, 'Phase increment', `${result.increment} of 2^32 per sample`);
    fact(facts, 'Phase offset', `${number(result.offsetDegrees)}°`);
    const figure = el('figure', { class: 'frequency-plot' }, el('figcaption', null, 'Output frequency'));
    pictures.append(figure);
    frequencyPlot(figure, result.frequency ?? result.cyclesPerSample, samplingRate ?? 1);
  }

  function fftFactsOf(params, facts) {
    const sr = params.value('SamplingRate');
    const samplingRate = dsp.decimal(sr?.text);
    const inverse = dsp.decimal(params.value('isInverseFFT')?.text);
    const ps = params.value('PointSize');
    const result = dsp.fftFacts(dsp.decimal(ps?.text), samplingRate,
      inverse !== undefined && inverse !== 0, dsp.decimal(params.value('InterfaceType')?.text));
    fact(facts, 'Point size', el('strong', { class: 'headline' }, result.pointSize ?? missing('PointSize', ps)));
    fact(facts, 'Bin spacing', result.binSpacing === undefined
      ? `"SamplingRate" / "PointSize": ${samplingRate === undefined ? missing('SamplingRate', sr) : missing('PointSize', ps)}`
      : `${number(result.binSpacing)} = "SamplingRate" ${samplingRate} / "PointSize" ${result.pointSize}${startNote(sr, '"SamplingRate"')}`);
    fact(facts, 'Direction', result.direction);
    fact(facts, 'Interface', result.interfaceWord);
  }

  function gemmFactsOf(params, facts, pictures) {
    const d = (name) => dsp.decimal(params.value(name)?.text);
    const shapes = dsp.gemmShapes(d('DimA') ?? 0, d('DimAB') ?? 0, d('DimB') ?? 0, d('OrderA'), d('OrderB'), d('OrderOut'));
    for (const s of shapes) fact(facts, s.name, `${s.rows} × ${s.columns}, ${s.order}`);
    const figure = el('figure', { class: 'shapes-plot' }, el('figcaption', null, 'Shapes'));
    pictures.append(figure);
    shapesPlot(figure, shapes);
  }

  // ---- the page ----

  function parameterTable(instance, params) {
    const known = params.table !== null;
    const head = el('tr', null, el('th', null, 'list'), el('th', null, 'name'), el('th', null, 'value as given'),
      known ? el('th', null, 'kind') : null, known ? el('th', null, 'starting value') : null);
    const body = el('tbody');
    const rowFor = (name) => (known ? params.table.find((r) => r.name === name) : undefined);
    const start = (row) => el('td', null, row?.start ?? (row ? 'none: must be given' : ''));
    for (const [name, { list, value }] of params.given) {
      const row = rowFor(name);
      body.append(el('tr', null, el('td', null, list), el('td', null, name),
        el('td', { class: 'value' }, typeof value === 'string' ? value : JSON.stringify(value)),
        known ? el('td', null, row ? row.kind : 'not accepted by this class') : null,
        known ? start(row) : null));
    }
    if (known)
      for (const row of params.table.filter((r) => !params.given.has(r.name)))
        body.append(el('tr', { class: 'not-given' }, el('td', null, row.list), el('td', null, row.name),
          el('td', { class: 'value' }, 'not given'), el('td', null, row.kind), start(row)));
    const table = el('table', { class: 'parameters' }, el('thead', null, head), body);
    return known ? table : el('div', null, table,
      el('p', { class: 'note' }, 'Kinds and starting values are not known to this morvalen-synth.'));
  }

  function jsonBlock(summary, value, open) {
    return el('details', open ? { open: '' } : null, el('summary', null, summary),
      el('pre', { class: 'json' }, JSON.stringify(value, null, 2)));
  }

  function instanceSection(instance, index) {
    const params = parametersOf(instance);
    const section = el('section', { class: `instance ${instance.outcome}`, id: `instance-${index}`, 'data-outcome': instance.outcome });
    section.append(el('h3', null, el('span', { class: `badge ${instance.outcome}` }, instance.outcome), ' ',
      el('span', { class: 'label' }, instance.label)));
    const facts = el('dl', { class: 'facts' });
    fact(facts, 'Class', instance.class_name ?? 'none');
    if (instance.design_name) fact(facts, 'Design', instance.design_name);
    if (reasonOf(instance)) fact(facts, 'Reason', el('span', { class: 'reason' }, reasonOf(instance)));
    if (instance.design_file)
      fact(facts, 'Design file', el('a', { href: instance.design_file_link }, instance.design_file));
    const pictures = el('div', { class: 'pictures' });
    const family = instance.family;
    try {
      if (family === 'fir') firFacts(instance, params, facts, pictures);
      else if (family === 'dds') ddsFactsOf(params, facts, pictures);
      else if (family === 'fft') fftFactsOf(params, facts);
      else if (family === 'gemm') gemmFactsOf(params, facts, pictures);
    } catch (error) {
      facts.append(el('p', { class: 'note warning' }, `The facts of this block could not be worked out: ${error.message}`));
      console.warn(error);
    }
    section.append(el('div', { class: 'overview' }, facts, pictures));
    section.append(el('h4', null, 'Parameters'), parameterTable(instance, params));
    if (instance.design_document !== undefined)
      section.append(jsonBlock('The design document the flow received', instance.design_document, false));
    else
      section.append(el('p', { class: 'note' }, instance.outcome === 'synthesised'
        ? 'The design document the flow wrote could not be read back.'
        : 'The flow received no design document from this run.'));
    section.append(jsonBlock('The description as given', instance.description, false));
    return section;
  }

  function summary() {
    const list = document.getElementById('summary');
    fact(list, 'Instances', `${run.instances.length}: `,
      ...OUTCOMES.flatMap((o, i) => [i ? ', ' : '', el('span', { class: `count ${o}` }, `${countOf(o)} ${o}`)]));
    fact(list, 'Run', run.mode === 'synthesis' ? 'synthesis through the flow' : run.mode);
    fact(list, 'Plug-in', run.plugin);
    fact(list, 'Flow', run.flow ?? 'not known');
    if (run.directory) fact(list, 'Run in', run.directory);
    fact(list, 'Version', `${run.tool} ${run.version}`);
    fact(list, 'Time', run.time);
  }

  const COLUMNS = [
    { key: 'label', title: 'Instance' },
    { key: 'class', title: 'Class' },
    { key: 'design', title: 'Design (its file)' },
    { key: 'outcome', title: 'Outcome' },
  ];

  function instanceTable(sections) {
    const table = document.getElementById('instances');
    const body = table.tBodies[0];
    const rows = run.instances.map((instance, index) => {
      const row = el('tr', { class: instance.outcome, 'data-outcome': instance.outcome, 'data-index': index },
        el('td', null, el('a', { href: `#instance-${index}` }, instance.label)),
        el('td', { title: instance.class_name ?? '' }, shortClass(instance.class_name)),
        el('td', null, instance.design_file
          ? el('a', { href: instance.design_file_link, title: instance.design_file },
            breakable(instance.design_name ?? instance.design_file))
          : breakable(instance.design_name ?? '')),
        el('td', null, el('span', { class: `badge ${instance.outcome}` }, instance.outcome),
          reasonOf(instance) ? el('span', { class: 'reason' }, ` ${reasonOf(instance)}`) : null));
      row.sortKeys = {
        label: instance.label, class: shortClass(instance.class_name), design: instance.design_name ?? '',
        outcome: `${OUTCOMES.indexOf(instance.outcome)} ${reasonOf(instance)}`,
      };
      body.append(row);
      return row;
    });

    let sorted = { key: null, ascending: true };
    const headRow = table.tHead.rows[0];
    for (const column of COLUMNS) {
      const button = el('button', { type: 'button', 'data-sort': column.key }, column.title);
      const th = el('th', { 'aria-sort': 'none' }, button);
      button.addEventListener('click', () => {
        sorted = { key: column.key, ascending: sorted.key === column.key ? !sorted.ascending : true };
        for (const other of headRow.cells) other.setAttribute('aria-sort', 'none');
        th.setAttribute('aria-sort', sorted.ascending ? 'ascending' : 'descending');
        const ordered = rows.slice().sort((a, b) =>
          a.sortKeys[column.key].localeCompare(b.sortKeys[column.key], undefined, { numeric: true }) *
          (sorted.ascending ? 1 : -1));
        body.append(...ordered);
      });
      headRow.append(th);
    }

    const filters = document.getElementById('filters');
    const shownCount = el('span', { class: 'shown-count' });
    const apply = () => {
      const wanted = new Set([...filters.querySelectorAll('input:checked')].map((box) => box.value));
      let shown = 0;
      for (const row of rows) {
        const visible = wanted.has(row.dataset.outcome);
        row.hidden = !visible;
        sections[row.dataset.index].hidden = !visible;
        if (visible) ++shown;
      }
      shownCount.textContent = `${shown} of ${rows.length} shown`;
    };
    filters.append('Show: ');
    for (const outcome of OUTCOMES) {
      const box = el('input', { type: 'checkbox', value: outcome, checked: '', id: `show-${outcome}` });
      box.addEventListener('change', apply);
      filters.append(el('label', { class: `filter ${outcome}`, for: `show-${outcome}` }, box,
        ` ${outcome} (${countOf(outcome)})`));
    }
    filters.append(shownCount);
    apply();
  }

  document.title = `morvalen-synth report: ${countOf('synthesised')} of ${run.instances.length} synthesised`;
  summary();
  const details = document.getElementById('details');
  const sections = run.instances.map((instance, index) => {
    const section = instanceSection(instance, index);
    details.append(section);
    return section;
  });
  instanceTable(sections);
  document.getElementById('chart-library').textContent = `D3 ${d3.version}`;
})();
