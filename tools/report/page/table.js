// SPDX-License-Identifier: Apache-2.0
// The summary and the table of instances: a page of rows at a time, filtered by outcome and by
// text, sorted by a column; a row opens into its details (details.js), made only then.
(function (exports) {
  'use strict';

  const { el, fact, reasonOf, section } = window.MorvalenDetails;
  const { shortClass, utcTime } = window.MorvalenValues;

  const PAGE_SIZES = [50, 100, 500];
  const OUTCOME_WORDS = {
    synthesised: 'the flow built the design',
    refused: 'the plug-in\'s reader refused the description',
    failed: 'the flow failed',
    readable: 'the block library reads the description',
    unreadable: 'the block library refuses the description',
  };

  const COLUMNS = [
    { key: 'label', title: 'Instance', of: (i) => i.label },
    { key: 'class', title: 'Class', of: (i) => shortClass(i.class_name) },
    { key: 'design', title: 'Design (its file)', of: (i) => i.design_name ?? '' },
    { key: 'outcome', title: 'Outcome', of: (i) => `${i.outcome} ${reasonOf(i)}` },
  ];

  // How many rows of each outcome: the tool's counts, then any other outcome the rows hold.
  function countsOf(run) {
    const counts = new Map();
    for (const [word, count] of Object.entries(run.counts || {})) if (word !== 'instances') counts.set(word, count);
    const others = new Map();
    for (const instance of run.instances)
      if (!counts.has(instance.outcome)) others.set(instance.outcome, (others.get(instance.outcome) || 0) + 1);
    return new Map([...counts, ...others]);
  }

  function summary(run, counts) {
    const list = document.getElementById('summary');
    const words = [...counts].flatMap(([o, n], i) => [i ? ', ' : '',
      el('span', { class: `count ${o}`, title: OUTCOME_WORDS[o] ?? '' }, `${n} ${o}`)]);
    fact(list, 'Instances', `${run.instances.length}: `, ...words);
    const told = [...counts.keys()].filter((o) => OUTCOME_WORDS[o])
      .map((o) => `${o}: ${OUTCOME_WORDS[o]}`);
    if (told.length) fact(list, '', el('span', { class: 'legend' }, told.join('; ')));
    const warned = run.warnings || { instances: 0, warnings: 0 };
    fact(list, 'Warnings', warned.warnings === 0 ? 'none'
      : el('span', { class: 'count warned' },
        `${warned.warnings} warning${warned.warnings === 1 ? '' : 's'} about ` +
        `${warned.instances} instance${warned.instances === 1 ? '' : 's'}`));
    fact(list, 'Run', run.mode === 'synthesis' ? 'synthesis through the flow' : run.mode === 'check' ? 'check of the descriptions (no flow)' : run.mode);
    fact(list, 'Plug-in', run.plugin);
    fact(list, 'Flow', run.flow ?? 'not known');
    if (run.directory) fact(list, 'Run in', run.directory);
    fact(list, 'Version', `${run.tool} ${run.version}`);
    fact(list, 'Time', utcTime(run.time));
  }

  function start(run, readingOf) {
    const instances = run.instances;
    const counts = countsOf(run);
    summary(run, counts);
    document.title = run.mode === 'check'
      ? `morvalen-synth check: ${counts.get('readable') ?? 0} of ${instances.length} readable`
      : `morvalen-synth report: ${counts.get('synthesised') ?? 0} of ${instances.length} synthesised`;

    const table = document.getElementById('instances');
    const body = table.tBodies[0];
    const state = {
      order: null, shown: [], page: 0, size: PAGE_SIZES[1], open: new Set(),
      wanted: new Set(counts.keys()), text: '', warnedOnly: false,
    };
    const warningsOf = (instance) =>
      (Array.isArray(instance.warnings) ? instance.warnings.length : 0);
    // A row's place in the address: #instance-1 is the first row, as the table counts them.
    const anchor = (index) => `#instance-${index + 1}`;
    const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
    let haystack = null; // lower-case texts of each row, made at the first search

    // The section of each open row, made once: paging, sorting and filtering move it.
    const sections = new Map();
    const detailsRow = (index) => {
      if (!sections.has(index)) sections.set(index, section(instances[index], index, readingOf(index), run));
      return el('tr', { class: 'details-row', 'data-details': index }, el('td', { colspan: COLUMNS.length }, sections.get(index)));
    };

    function rowOf(index) {
      const instance = instances[index];
      const open = state.open.has(index);
      const link = el('a',
        { href: anchor(index), class: 'open', 'aria-expanded': open ? 'true' : 'false' },
        instance.label);
      const warnings = warningsOf(instance);
      link.addEventListener('click', (event) => {
        event.preventDefault();
        toggle(index);
      });
      return el('tr', {
        id: anchor(index).slice(1), class: `${instance.outcome}${warnings ? ' warned' : ''}`,
        'data-outcome': instance.outcome, 'data-index': index,
      },
        el('td', null, link),
        el('td', { title: instance.class_name ?? '' }, shortClass(instance.class_name)),
        el('td', null, instance.design_file
          ? el('a', { href: instance.design_file_link, title: instance.design_file }, breakable(instance.design_name ?? instance.design_file))
          : breakable(instance.design_name ?? '')),
        el('td', null, el('span', { class: `badge ${instance.outcome}` }, instance.outcome),
          warnings ? ' ' : null,
          warnings ? el('span', {
            class: 'badge warned',
            title: instance.warnings.map((w) => `${w.message} [${w.code}]`).join('\n'),
          },
            `${warnings} warning${warnings === 1 ? '' : 's'}`) : null,
          reasonOf(instance) ? el('span', { class: 'reason' }, ` ${reasonOf(instance)}`) : null));
    }

    function toggle(index) {
      const row = body.querySelector(`tr[data-index="${index}"]`);
      if (state.open.has(index)) {
        state.open.delete(index);
        sections.delete(index);
        body.querySelector(`tr[data-details="${index}"]`)?.remove();
        if (location.hash === anchor(index))
          history.replaceState(null, '', location.pathname + location.search);
      } else {
        state.open.add(index);
        if (row) row.after(detailsRow(index));
        history.replaceState(null, '', anchor(index));
      }
      row?.querySelector('a.open').setAttribute('aria-expanded', state.open.has(index) ? 'true' : 'false');
    }

    const pager = document.getElementById('pager');
    const shownCount = el('span', { class: 'shown-count' });
    const buttons = {};
    for (const [name, label, title] of [['first', '«', 'first page'], ['previous', '‹', 'previous page'],
      ['next', '›', 'next page'], ['last', '»', 'last page']]) {
      buttons[name] = el('button', { type: 'button', 'data-page': name, title }, label);
      buttons[name].addEventListener('click', () => {
        const last = Math.max(0, Math.ceil(state.shown.length / state.size) - 1);
        state.page = { first: 0, previous: state.page - 1, next: state.page + 1, last }[name];
        renderPage();
      });
    }
    const sizes = el('select', { 'aria-label': 'rows per page' },
      ...PAGE_SIZES.map((n) => el('option', n === state.size ? { value: n, selected: '' } : { value: n }, `${n} rows a page`)));
    sizes.addEventListener('change', () => {
      state.size = PAGE_SIZES[sizes.selectedIndex];
      state.page = 0;
      renderPage();
    });
    pager.append(buttons.first, buttons.previous, shownCount, buttons.next, buttons.last, sizes);

    function renderPage() {
      const pages = Math.max(1, Math.ceil(state.shown.length / state.size));
      state.page = Math.max(0, Math.min(pages - 1, state.page));
      const first = state.page * state.size;
      const rows = state.shown.slice(first, first + state.size);
      const fragment = document.createDocumentFragment();
      for (const index of rows) {
        fragment.append(rowOf(index));
        if (state.open.has(index)) fragment.append(detailsRow(index));
      }
      body.replaceChildren(fragment);
      shownCount.textContent = state.shown.length === 0 ? `none of ${instances.length} shown`
        : `${first + 1}–${first + rows.length} of ${state.shown.length} shown` +
          `${state.shown.length === instances.length ? '' : ` (${instances.length} in all)`}, page ${state.page + 1} of ${pages}`;
      buttons.first.disabled = buttons.previous.disabled = state.page === 0;
      buttons.next.disabled = buttons.last.disabled = state.page >= pages - 1;
      for (const button of Object.values(buttons)) button.hidden = pages === 1;
      sizes.hidden = instances.length <= PAGE_SIZES[0];
    }

    function select() {
      const needle = state.text.toLowerCase();
      if (needle && !haystack)
        haystack = instances.map((i) => [i.label, i.class_name ?? '', i.design_name ?? '', reasonOf(i)].join('\n').toLowerCase());
      const order = state.order ?? instances.map((_, i) => i);
      state.shown = order.filter((i) => state.wanted.has(instances[i].outcome)
        && (!state.warnedOnly || warningsOf(instances[i]) > 0)
        && (!needle || haystack[i].includes(needle)));
      renderPage();
    }

    let sorted = { key: null, ascending: true };
    const headRow = table.tHead.rows[0];
    for (const column of COLUMNS) {
      const button = el('button', { type: 'button', 'data-sort': column.key }, column.title);
      const th = el('th', { 'aria-sort': 'none' }, button);
      button.addEventListener('click', () => {
        sorted = { key: column.key, ascending: sorted.key === column.key ? !sorted.ascending : true };
        for (const other of headRow.cells) other.setAttribute('aria-sort', 'none');
        th.setAttribute('aria-sort', sorted.ascending ? 'ascending' : 'descending');
        const keys = instances.map(column.of);
        const sign = sorted.ascending ? 1 : -1;
        state.order = instances.map((_, i) => i).sort((a, b) => sign * collator.compare(keys[a], keys[b]) || a - b);
        state.page = 0;
        select();
      });
      headRow.append(th);
    }

    const filters = document.getElementById('filters');
    filters.append('Show: ');
    for (const [outcome, count] of counts) {
      const box = el('input', { type: 'checkbox', value: outcome, checked: '', id: `show-${outcome}` });
      box.addEventListener('change', () => {
        if (box.checked) state.wanted.add(outcome); else state.wanted.delete(outcome);
        state.page = 0;
        select();
      });
      filters.append(el('label', { class: `filter ${outcome}`, for: `show-${outcome}` }, box, ` ${outcome} (${count})`));
    }
    const warnedCount = instances.filter((i) => warningsOf(i) > 0).length;
    const warnedBox = el('input', { type: 'checkbox', id: 'show-warned-only' });
    warnedBox.addEventListener('change', () => {
      state.warnedOnly = warnedBox.checked;
      state.page = 0;
      select();
    });
    filters.append(el('label', { class: 'filter warned', for: 'show-warned-only' }, warnedBox,
      ` only with warnings (${warnedCount})`));
    const search = el('input', { type: 'search', id: 'search', placeholder: 'instance, class, design or reason', 'aria-label': 'show the rows holding' });
    // The rows holding the text, a moment after typing stops, or at once on Enter.
    let pending = null;
    const applySearch = () => {
      clearTimeout(pending);
      if (state.text === search.value.trim()) return;
      state.text = search.value.trim();
      state.page = 0;
      select();
    };
    search.addEventListener('input', () => {
      clearTimeout(pending);
      pending = setTimeout(applySearch, 150);
    });
    search.addEventListener('change', applySearch);
    filters.append(el('label', { class: 'search' }, 'Holding: ', search));

    // A link to #instance-N opens row N (from 1) on its page.
    function follow() {
      const match = /^#instance-([1-9]\d*)$/.exec(location.hash);
      const index = match ? Number(match[1]) - 1 : -1;
      if (!(index >= 0 && index < instances.length)) return;
      let at = state.shown.indexOf(index);
      if (at < 0) {
        state.wanted = new Set(counts.keys());
        for (const box of filters.querySelectorAll('input[type=checkbox]')) box.checked = true;
        search.value = state.text = '';
        warnedBox.checked = state.warnedOnly = false;
        select();
        at = state.shown.indexOf(index);
      }
      state.page = Math.floor(at / state.size);
      state.open.add(index);
      renderPage();
      // The row itself at the top, its panel right below it.
      body.querySelector(`tr[data-index="${index}"]`)?.scrollIntoView();
    }
    window.addEventListener('hashchange', follow);

    select();
    if (instances.length === 1) state.open.add(0);
    if (location.hash) follow(); else if (instances.length === 1) renderPage();
  }

  // A long identifier as text that may wrap after each "_" instead of inside a word.
  function breakable(text) {
    const fragment = document.createDocumentFragment();
    text.split(/(?<=_)/).forEach((piece, i) => fragment.append(...(i ? [el('wbr'), piece] : [piece])));
    return fragment;
  }

  Object.assign(exports, { start });
})(this.MorvalenTable = {});
