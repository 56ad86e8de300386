// SPDX-License-Identifier: Apache-2.0
// The page's charts, drawn with d3 as facts.js describes them: a response or any line over
// frequency (zoomed by dragging across it, by + and −, or to its passband and stopband), stems
// and steps over taps, the DDS tone on its frequency line, the matrix shapes. Every chart has an
// axis with ticks on each side it measures; what has no finite value is not drawn (draw answers
// false) and the page says so in words. The pure helpers load in node's test runner too.
(function (exports) {
  'use strict';

  const WIDTH = 560;
  const HEIGHT = 240;
  // The right margin holds half of a last tick label as long as "300,000,000".
  const MARGIN = { top: 14, right: 40, bottom: 42, left: 66 };
  const COLUMNS = WIDTH - MARGIN.left - MARGIN.right;
  const MANY_STEMS = 256;

  // Tick labels of an x axis that would reach past the chart's edges are anchored to them: the
  // last label of a frequency axis ("30,000,000") would otherwise be cut. The chart may not be
  // in the document yet, so a label's width is reckoned from its characters at the axis' 11px.
  const LABEL_CHARACTER = 6.5;
  function labelsInside(axis, width) {
    axis.selectAll('.tick').each(function () {
      const text = this.querySelector('text');
      const at = /translate\(([-\d.e]+)/.exec(this.getAttribute('transform') || '');
      if (!text || !at) return;
      const half = (text.textContent.length * LABEL_CHARACTER) / 2;
      // d3 sets the anchor as a style, which an attribute would not override.
      if (Number(at[1]) + half > width) text.style.textAnchor = 'end';
      else if (Number(at[1]) - half < 0) text.style.textAnchor = 'start';
    });
  }

  // ---- pure helpers ----

  // [lo, hi] widened so that an axis over it has ticks: a single value gets room on both sides.
  function paddedDomain(lo, hi, least = 0) {
    if (!Number.isFinite(lo) || !Number.isFinite(hi)) return undefined;
    if (hi - lo < least) {
      const middle = lo / 2 + hi / 2;
      return [middle - least / 2, middle + least / 2];
    }
    if (lo === hi) {
      const pad = Math.abs(lo) * 0.1 || 1;
      return [lo - pad, hi + pad];
    }
    return [lo, hi];
  }

  // The points of (x[i] · scale, y[i]) within [x0, x1] (x ascending), at most a lowest and a
  // highest one in each of `columns` columns, so that no peak or null falls between pixels. A
  // column whose values are all missing (null or not finite) becomes a gap (y null); one point
  // beyond each end keeps the line running to the edge.
  function envelope(x, y, x0, x1, columns = COLUMNS, scale = 1) {
    const count = x.length;
    let first = 0;
    for (let step = 1 << 30; step > 0; step >>= 1)
      if (first + step < count && x[first + step] * scale < x0) first += step;
    const out = { x: [], y: [] };
    const push = (i) => {
      out.x.push(x[i] * scale);
      out.y.push(y[i] === null || !Number.isFinite(y[i]) ? null : y[i]);
    };
    const width = (x1 - x0) / columns;
    let i = first;
    if (i < count && x[i] * scale < x0) push(i++);
    while (i < count && x[i] * scale <= x1) {
      const column = Math.floor((x[i] * scale - x0) / width);
      let low = -1;
      let high = -1;
      let any = false;
      const start = i;
      for (; i < count && x[i] * scale <= x1 && Math.floor((x[i] * scale - x0) / width) === column; ++i) {
        if (y[i] === null || !Number.isFinite(y[i])) continue;
        if (!any || y[i] < y[low]) low = i;
        if (!any || y[i] > y[high]) high = i;
        any = true;
      }
      if (!any) push(start);
      else if (low === high) push(low);
      else for (const j of low < high ? [low, high] : [high, low]) push(j);
    }
    if (i < count) push(i);
    return out;
  }

  // The lowest and highest finite value of ys (ignoring null); undefined when there is none.
  function extent(ys) {
    let lo = Infinity;
    let hi = -Infinity;
    for (const v of ys) if (v !== null && Number.isFinite(v)) { lo = Math.min(lo, v); hi = Math.max(hi, v); }
    return lo <= hi ? [lo, hi] : undefined;
  }

  // [lo, hi] zoomed by `factor` about its middle (factor < 1 zooms in), kept inside `limits`.
  function zoomed([lo, hi], factor, [min, max]) {
    const middle = (lo + hi) / 2;
    const half = Math.min((max - min) / 2, ((hi - lo) / 2) * factor);
    const a = Math.max(min, Math.min(max - 2 * half, middle - half));
    return [a, a + 2 * half];
  }

  // ---- drawing ----

  let clipCount = 0;

  function frame(container, chart, height = HEIGHT) {
    const svg = d3.select(container).append('svg').attr('class', `chart ${chart.type}-chart`)
      .attr('viewBox', `0 0 ${WIDTH} ${height}`).attr('role', 'img').attr('aria-label', chart.caption);
    svg.append('text').attr('class', 'axis-label').attr('x', (MARGIN.left + WIDTH - MARGIN.right) / 2)
      .attr('y', height - 6).attr('text-anchor', 'middle').text(chart.xLabel);
    if (chart.yLabel)
      svg.append('text').attr('class', 'axis-label').attr('text-anchor', 'middle')
        .attr('transform', `translate(14,${(MARGIN.top + height - MARGIN.bottom) / 2}) rotate(-90)`).text(chart.yLabel);
    const id = `clip-${++clipCount}`;
    svg.append('clipPath').attr('id', id).append('rect').attr('x', MARGIN.left).attr('y', MARGIN.top - 2)
      .attr('width', COLUMNS).attr('height', height - MARGIN.top - MARGIN.bottom + 4);
    return { svg, clip: `url(#${id})`, height };
  }

  // A chart of y over x that redraws itself for each x range: `series(x0, x1)` gives what to
  // draw there, as { points: [{x, y}] (line) | columns: [{x, lo, hi}] (bars), yExtent }.
  function rangeChart(container, chart, { limits, yDomain, fitY, integerX, draw, markers = [] }) {
    const { svg, clip, height } = frame(container, chart);
    const x = d3.scale.linear().range([MARGIN.left, WIDTH - MARGIN.right]);
    const y = d3.scale.linear().range([height - MARGIN.bottom, MARGIN.top]).clamp(true);
    const grid = svg.append('g').attr('class', 'grid').attr('transform', `translate(${MARGIN.left},0)`);
    const xAxis = svg.append('g').attr('class', 'axis x').attr('transform', `translate(0,${height - MARGIN.bottom})`);
    const yAxis = svg.append('g').attr('class', 'axis y').attr('transform', `translate(${MARGIN.left},0)`);
    const plot = svg.append('g').attr('class', 'plot').attr('clip-path', clip);
    const marks = svg.append('g').attr('class', 'markers');
    let domain = limits.slice();
    const redraw = (fit) => {
      x.domain(domain);
      const shown = draw.series(domain[0], domain[1]);
      const visible = shown.yExtent;
      const wanted = fit && visible ? paddedDomain(visible[0], visible[1], draw.leastSpan || 0) : yDomain;
      y.domain(wanted || [-1, 1]).nice(6);
      const xTicks = integerX ? x.ticks(8).filter(Number.isInteger) : x.ticks(8);
      xAxis.call(d3.svg.axis().scale(x).orient('bottom').tickValues(xTicks.length ? xTicks : [Math.round(domain[0])])
        .tickFormat(integerX ? d3.format('d') : x.tickFormat(8)));
      labelsInside(xAxis, WIDTH);
      yAxis.call(d3.svg.axis().scale(y).orient('left').ticks(6).tickFormat(y.tickFormat(6)));
      grid.call(d3.svg.axis().scale(y).orient('left').ticks(6).tickSize(-COLUMNS, 0).tickFormat(''));
      plot.selectAll('*').remove();
      draw.render(plot, shown, x, y);
      marks.selectAll('*').remove();
      for (const m of markers.filter((m) => m.at > domain[0] && m.at < domain[1])) {
        marks.append('line').attr('class', 'nyquist').attr('x1', x(m.at)).attr('x2', x(m.at))
          .attr('y1', MARGIN.top).attr('y2', height - MARGIN.bottom);
        marks.append('text').attr('class', 'marker-label').attr('x', x(m.at) + 3).attr('y', MARGIN.top + 10).text(m.label);
      }
    };
    const brush = d3.svg.brush().x(x).on('brushend', () => {
      if (!brush.empty()) {
        const [a, b] = brush.extent();
        if (b - a > (limits[1] - limits[0]) * 1e-9) domain = [a, b];
        redraw(fitY);
      }
      svg.select('.brush').call(brush.clear());
    });
    svg.append('g').attr('class', 'brush').call(brush).selectAll('rect')
      .attr('y', MARGIN.top).attr('height', height - MARGIN.top - MARGIN.bottom);
    redraw(false);
    const controls = d3.select(container).insert('div', 'svg').attr('class', 'zoom');
    const button = (label, name, action) => controls.append('button').attr('type', 'button')
      .attr('data-zoom', name).text(label).on('click', action);
    for (const preset of chart.presets || [{ name: 'whole', x: limits }]) {
      button(preset.name, preset.name, () => { domain = preset.x.slice(); redraw(preset.fitY === true); });
    }
    button('+', 'in', () => { domain = zoomed(domain, 0.5, limits); redraw(fitY); });
    button('−', 'out', () => { domain = zoomed(domain, 2, limits); redraw(fitY && domain[1] - domain[0] < limits[1] - limits[0]); });
    controls.append('span').attr('class', 'hint').text('or drag across the chart');
    return true;
  }

  function lineDraw(xs, ys, scale, className, interpolate = 'linear') {
    return {
      series: (x0, x1) => {
        const e = envelope(xs, ys, x0, x1, COLUMNS, scale);
        return { e, yExtent: extent(e.y) };
      },
      render: (plot, { e }, x, y) => {
        const line = d3.svg.line().interpolate(interpolate).defined((_, i) => e.y[i] !== null)
          .x((_, i) => x(e.x[i])).y((v) => y(v));
        plot.append('path').attr('class', className).attr('d', line(e.y));
      },
    };
  }

  // A chart of values over frequency: a response in dB or the group delay.
  function frequencyChart(container, chart) {
    const xs = chart.frequency || chart.x;
    const ys = chart.db || chart.y;
    const full = extent(ys);
    if (!full) return false;
    const limits = [0, 0.5 * chart.scale];
    const yDomain = chart.dbDomain ? paddedDomain(chart.dbDomain[0], chart.dbDomain[1]) : paddedDomain(full[0], full[1]);
    const draw = lineDraw(xs, ys, chart.scale, 'response');
    draw.leastSpan = chart.leastSpan ?? (chart.dbDomain ? 0.1 : 0);
    return rangeChart(container, chart, { limits, yDomain, fitY: true, draw, markers: chart.markers });
  }

  // Values over their index: stems when they are few, else the span of each column as a bar.
  function indexChart(container, chart) {
    const values = chart.values;
    const full = extent(values);
    if (!full) return false;
    const big = !Number.isFinite(full[1] - full[0]) || !Number.isFinite(Math.min(0, full[0]) - Math.max(0, full[1]));
    const factor = big ? Math.max(Math.abs(full[0]), Math.abs(full[1])) : 1;
    const ys = big ? values.map((v) => v / factor) : values;
    if (big) chart = { ...chart, yLabel: `${chart.yLabel} / max |h|` };
    const index = Float64Array.from(ys, (_, i) => i);
    const limits = [-0.5, ys.length - 0.5];
    const scaled = extent(ys);
    const stems = chart.type === 'stems';
    const yDomain = paddedDomain(stems ? Math.min(0, scaled[0]) : scaled[0], stems ? Math.max(0, scaled[1]) : scaled[1]);
    const draw = stems ? {
      series: (x0, x1) => {
        const from = Math.max(0, Math.ceil(x0));
        const to = Math.min(ys.length - 1, Math.floor(x1));
        const few = to - from + 1 <= MANY_STEMS;
        const e = few ? null : envelope(index, ys, x0, x1);
        const shown = few ? ys.slice(from, to + 1) : e.y;
        const range = extent(shown) || [0, 0];
        return { from, to, few, e, yExtent: [Math.min(0, range[0]), Math.max(0, range[1])] };
      },
      render: (plot, { from, to, few, e }, x, y) => {
        plot.append('line').attr('class', 'baseline').attr('x1', MARGIN.left).attr('x2', WIDTH - MARGIN.right)
          .attr('y1', y(0)).attr('y2', y(0));
        if (!few) {
          // The span of the stems in each column, from the baseline: one path for them all.
          const d = [];
          for (let i = 0; i < e.x.length; ++i) if (e.y[i] !== null) d.push(`M${x(e.x[i]).toFixed(1)},${y(0).toFixed(1)}V${y(e.y[i]).toFixed(1)}`);
          plot.append('path').attr('class', 'stem-span').attr('d', d.join(''));
          return;
        }
        const data = ys.slice(from, to + 1);
        const g = plot.append('g').attr('class', 'stems').selectAll('g').data(data).enter().append('g');
        g.append('line').attr('x1', (_, i) => x(from + i)).attr('x2', (_, i) => x(from + i)).attr('y1', y(0)).attr('y2', (v) => y(v));
        g.append('circle').attr('cx', (_, i) => x(from + i)).attr('cy', (v) => y(v)).attr('r', data.length > 64 ? 1.5 : 3);
      },
    } : lineDraw(Float64Array.from({ length: ys.length + 1 }, (_, i) => i - 0.5),
      [...ys, ys[ys.length - 1]], 1, 'response', 'step-after');
    const presets = [{ name: 'all', x: limits }];
    const drawn = rangeChart(container, { ...chart, presets }, { limits, yDomain, fitY: true, integerX: true, draw });
    container.querySelector('svg').setAttribute('data-points', String(values.length));
    return drawn;
  }

  // The DDS tone on the line from −span/2 to span/2.
  function toneChart(container, chart) {
    if (!Number.isFinite(chart.at) || !(chart.span > 0)) return false;
    const height = 96;
    const { svg } = frame(container, chart, height);
    const half = chart.span / 2;
    const x = d3.scale.linear().domain([-half, half]).range([MARGIN.left, WIDTH - MARGIN.right]);
    labelsInside(svg.append('g').attr('class', 'axis x').attr('transform', `translate(0,${height - MARGIN.bottom})`)
      .call(d3.svg.axis().scale(x).orient('bottom').ticks(8)), WIDTH);
    svg.append('line').attr('class', 'nyquist').attr('x1', x(0)).attr('x2', x(0)).attr('y1', 10).attr('y2', height - MARGIN.bottom);
    svg.append('line').attr('class', 'tone').attr('x1', x(chart.at)).attr('x2', x(chart.at)).attr('y1', 8).attr('y2', height - MARGIN.bottom);
    svg.append('circle').attr('class', 'tone').attr('cx', x(chart.at)).attr('cy', 8).attr('r', 4);
    return true;
  }

  function shapesChart(container, chart) {
    const shapes = chart.shapes;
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
    const middle = (s) => size(s.columns) / 2;
    group.append('rect').attr('width', (s) => size(s.columns)).attr('height', (s) => size(s.rows));
    group.append('text').attr('class', 'matrix-name').attr('x', middle).attr('y', (s) => size(s.rows) / 2 + 5)
      .attr('text-anchor', 'middle').text((s) => s.name);
    group.append('text').attr('x', middle).attr('y', (s) => size(s.rows) + 16).attr('text-anchor', 'middle')
      .text((s) => `${s.rows} × ${s.columns}`);
    group.append('text').attr('class', 'order').attr('x', middle).attr('y', (s) => size(s.rows) + 30)
      .attr('text-anchor', 'middle').text((s) => s.order);
    const signs = ['×', '='];
    svg.selectAll('text.operator').data(placed.slice(1)).enter().append('text').attr('class', 'operator')
      .attr('x', (s) => s.at - gap / 2).attr('y', (height - 36) / 2 + 6).attr('text-anchor', 'middle')
      .text((_, i) => signs[i]);
    return true;
  }

  const DRAW = {
    response: frequencyChart, line: frequencyChart, stems: indexChart, steps: indexChart,
    tone: toneChart, shapes: shapesChart,
  };

  // Draws `chart` into `container`; false when there is nothing finite to draw.
  function draw(container, chart) {
    return DRAW[chart.type](container, chart);
  }

  Object.assign(exports, { paddedDomain, envelope, extent, zoomed, draw, MANY_STEMS });
})(typeof module === 'object' && module.exports ? module.exports : (this.MorvalenCharts = {}));
