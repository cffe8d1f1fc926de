'use strict';

// The page's target: "main" on the overview, else the identifier of the
// target whose page this is. The file names are those of this page and of its
// target's step page.
const targetName = {{target_name}};
const fileName = '{{file_name}}';
const stepsName = '{{steps_name}}';
const isOverview = targetName === 'main';

// Every step that a chart of this page can select.
const selectableSteps = [];

// Texts from the log reach the page as text only: through the template
// engine's escaping, jQuery's .text(), or escapeHTML where a library takes HTML.
// Each sits in a <bdi> of its own, so that right-to-left marks in it cannot
// turn the page's own words around.
function escapeHTML(text) {
  return String(text ?? '').replace(/[&<>"'`=]/g, (c) => '&#' + c.charCodeAt(0) + ';');
}

function logText(text) {
  return $('<bdi></bdi>').text(String(text ?? ''));
}

// A table cell's content: numbers as they are (the table sorts them as numbers).
function cellText(value) {
  return typeof value === 'string' ? logText(value) : String(value ?? '');
}

function showText(element, text) {
  $(element).empty().append(logText(text));
}

// The hexadecimal SHA-256 of the text's UTF-8 bytes.
function sha256(text) {
  const primes = [];
  for (let n = 2; primes.length < 64; n++) if (primes.every((p) => n % p !== 0)) primes.push(n);
  const fraction = (x) => ((x - Math.floor(x)) * 0x100000000) >>> 0;
  const k = primes.map((p) => fraction(Math.cbrt(p)));
  let hash = primes.slice(0, 8).map((p) => fraction(Math.sqrt(p)));
  const bytes = new TextEncoder().encode(text);
  const padded = new Uint8Array((((bytes.length + 8) >> 6) + 1) << 6);
  padded.set(bytes);
  padded[bytes.length] = 0x80;
  const view = new DataView(padded.buffer);
  view.setUint32(padded.length - 8, Math.floor(bytes.length / 0x20000000));
  view.setUint32(padded.length - 4, (bytes.length * 8) >>> 0);
  const rotate = (x, n) => (x >>> n) | (x << (32 - n));
  const w = new Uint32Array(64);
  for (let block = 0; block < padded.length; block += 64) {
    for (let t = 0; t < 16; t++) w[t] = view.getUint32(block + 4 * t);
    for (let t = 16; t < 64; t++) {
      const s0 = rotate(w[t - 15], 7) ^ rotate(w[t - 15], 18) ^ (w[t - 15] >>> 3);
      const s1 = rotate(w[t - 2], 17) ^ rotate(w[t - 2], 19) ^ (w[t - 2] >>> 10);
      w[t] = (w[t - 16] + s0 + w[t - 7] + s1) >>> 0;
    }
    let [a, b, c, d, e, f, g, h] = hash;
    for (let t = 0; t < 64; t++) {
      const t1 = (h + (rotate(e, 6) ^ rotate(e, 11) ^ rotate(e, 25)) + ((e & f) ^ (~e & g)) + k[t] + w[t]) >>> 0;
      const t2 = ((rotate(a, 2) ^ rotate(a, 13) ^ rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c))) >>> 0;
      [h, g, f, e, d, c, b, a] = [g, f, e, (d + t1) >>> 0, c, b, a, (t1 + t2) >>> 0];
    }
    hash = hash.map((x, i) => (x + [a, b, c, d, e, f, g, h][i]) >>> 0);
  }
  return hash.map((x) => x.toString(16).padStart(8, '0')).join('');
}

function isFileURL(text) {
  return typeof text === 'string' && text.startsWith('file://');
}

// A target identifier as the report's file names carry it. One too long for
// the file system once "errors_warnings_" and ".js" are on is cut, and told
// apart by a hash of the whole identifier.
const longestName = 255 - 'errors_warnings_.js'.length;

function safeName(text) {
  const identifier = String(text ?? '');
  const name = identifier.replace(/[^A-Za-z0-9._-]/gu, '_');
  if (name === '' || name === '.') return '_';
  if (name === '..') return '__';
  if (name.length <= longestName) return name;
  return name.substring(0, longestName - 17) + '-' + sha256(identifier).substring(0, 16);
}

function pageFolder() {
  const address = window.location.href.split(/[?#]/)[0];
  // This page's own name, or whatever the page was saved as.
  const page = '/' + encodeURIComponent(fileName);
  return address.substring(0, address.endsWith(page) ? address.length - page.length + 1 : address.lastIndexOf('/') + 1);
}

// Where selecting a step leads: a target's page, or the step page of the
// step's target showing that step.
function navigationTarget(step) {
  if (step.type === 'target') return pageFolder() + safeName(step.identifier) + '.html';
  const page = isOverview ? 'step_' + safeName(step.parentIdentifier) + '.html' : stepsName;
  return pageFolder() + page + '?step=' + encodeURIComponent(step.identifier);
}

function selectStep(step) {
  if (step) window.location.href = navigationTarget(step);
}

function pageRows() {
  if (isOverview) return buildData.filter((s) => s.type === 'target' && !s.fetchedFromCache);
  const own = buildData.filter((s) => s.parentIdentifier === targetName && !s.fetchedFromCache);
  let rows = own.slice();
  for (const aggregate of own) {
    if (aggregate.detailStepType === 'swiftAggregatedCompilation')
      rows = rows.concat(buildData.filter((s) => s.parentIdentifier === aggregate.identifier));
  }
  rows = rows.filter((s) => s.detailStepType !== 'swiftAggregatedCompilation');
  return rows.sort((a, b) => a.startTimestamp - b.startTimestamp);
}

// The short name of a compile step: its command, its architecture and the
// last components of its path.
function shortName(step) {
  const title = String(step.title ?? '');
  if (!title.includes('/')) return title;
  const parts = title.replace('Compile ', '').split('/');
  const space = title.indexOf(' ');
  const command = space === -1 ? title : title.substring(0, space);
  const kept = parts.slice(Math.max(3, parts.length - 3));
  const architecture = step.architecture ? step.architecture + ' ' : '';
  return command + ' ' + architecture + kept.join('/');
}

function statusClass(status) {
  const text = String(status ?? '').toLowerCase();
  if (text === 'succeeded') return 'bg-success';
  if (text.includes('failed') || text.includes('errors')) return 'bg-danger';
  return 'bg-warning';
}

function capitalized(text) {
  const value = String(text ?? '');
  return value.charAt(0).toUpperCase() + value.slice(1);
}

function durationText(seconds) {
  const duration = moment.duration(seconds, 'seconds');
  let text = '';
  if (duration.hours() > 0) text += duration.hours() + ' hrs, ';
  if (duration.minutes() > 0) text += duration.minutes() + ' mins, ';
  return text + duration.seconds() + ' secs';
}

function showHeader(root, rows, cFiles, swiftFiles) {
  $('#build-info').empty().append(logText(String(root.title ?? '').replace('Build ', '')), ' Build ',
    logText(root.identifier), ', generated on ' + new Date(root.startTimestamp * 1000).toLocaleString());
  if (isOverview) {
    $('#schema-title').text('Schema');
    showText('#schema', root.schema);
    $('#targets-title').text('Targets');
  } else {
    $('#schema-title').text('Target');
    showText('#schema', String(root.title ?? '').replace('Build target', '').trim());
    $('#targets-title').text('Files');
  }
  $('#status-box').addClass(statusClass(root.buildStatus));
  showText('#build-status', capitalized(root.buildStatus));
  $('#build-time').text(durationText(root.duration));
  $('#targets').text(rows.length.toLocaleString('en'));
  $('#c-files-total').text(cFiles + ' total');
  $('#swift-files-total').text(swiftFiles + ' total');
}

const noticeLine =
  '{{#if clangFlag}}<code><bdi>{{clangFlag}}</bdi></code> {{/if}}<bdi>{{title}}</bdi>' +
  '{{#if documentURL}} In {{#if isFileLink}}<a href="{{documentURL}}"><bdi>{{documentURL}}</bdi></a>' +
  '{{else}}<bdi>{{documentURL}}</bdi>{{/if}} Line {{startingLineNumber}} column {{startingColumnNumber}}{{/if}}';

// A step's notices, or, on the overview, a target's count with its page.
const issuesTemplate = Handlebars.compile(
  '{{#each details}}{{#if page}}<p class="mb-2"><b>{{count}}{{summary}}</b><a href="{{page}}"><bdi>{{signature}}</bdi></a></p>' +
  '{{else}}<details class="mb-2"><summary><b>{{count}}{{summary}}</b><bdi>{{signature}}</bdi></summary>' +
  '<ul>{{#each notices}}<li>' + noticeLine + '</li>{{/each}}</ul></details>{{/if}}{{/each}}');

function noticesOf(list) {
  return (list ?? []).map((notice) => ({
    title: notice.title,
    clangFlag: notice.clangFlag,
    documentURL: notice.documentURL,
    isFileLink: isFileURL(notice.documentURL),
    startingLineNumber: notice.startingLineNumber,
    startingColumnNumber: notice.startingColumnNumber,
  }));
}

function issueSummary(kind, count) {
  return count <= 1 ? ' ' + kind.slice(0, -1) + ' in ' : ' ' + kind + ' in ';
}

// Each listed step with its notices; on the overview, the build's own notices
// and then each target with issues, by count, leading to its page (whose
// data holds its notices).
function showIssues(kind, total, steps, countKey, listKey) {
  $('#' + kind + '-count').text(total);
  const details = steps
    .filter((step) => (step[listKey] ?? []).length > 0)
    .map((step) => ({
      count: step[countKey],
      summary: issueSummary(kind, step[countKey]),
      signature: step.signature,
      notices: noticesOf(step[listKey]),
    }));
  if (isOverview) {
    const targets = buildData.filter((s) => s.type === 'target' && s[countKey] > 0);
    for (const target of targets.sort((a, b) => b[countKey] - a[countKey])) {
      details.push({
        count: target[countKey],
        summary: issueSummary(kind, target[countKey]),
        signature: String(target.title ?? '').replace('Build target ', ''),
        page: navigationTarget(target),
      });
    }
  }
  $('#' + kind + '-summary').html(issuesTemplate({ details }));
  $('#' + kind).toggle(details.length > 0);
}

function showErrorsAndWarnings(root) {
  const byCount = (key) => (a, b) => b[key] - a[key];
  const errors = isOverview ? [root] : stepsWithErrors.slice().sort(byCount('errorCount'));
  const warnings = isOverview ? [root] : stepsWithWarnings.slice().sort(byCount('warningCount'));
  showIssues('errors', root.errorCount, errors, 'errorCount', 'errors');
  showIssues('warnings', root.warningCount, warnings, 'warningCount', 'warnings');
}

function tooltip(label, value) {
  return '<div class="p-2 xc-tooltip"><b><bdi>' + escapeHTML(label) + '</bdi></b><br>' + escapeHTML(value) + '</div>';
}

// 45 pixels a bar, and room for the axis and the legend, without which a
// chart of one bar has no room left to draw it.
const chartFrame = 70;

function drawChart(element, steps, options) {
  selectableSteps.push(...steps);
  if (steps.length === 0) return;
  const chart = new ApexCharts(document.getElementById(element), $.extend(true, {
    chart: {
      height: steps.length * 45 + chartFrame,
      animations: { enabled: false },
      toolbar: { show: false },
      events: { dataPointSelection: (event, context, config) => selectStep(steps[config.dataPointIndex]) },
    },
    // The library draws labels on the axes as text, but would put them into
    // its own axis tooltip as HTML: the tooltips are ours, and escaped.
    xaxis: { tooltip: { enabled: false } },
    yaxis: { tooltip: { enabled: false } },
  }, options));
  chart.render();
}

function showTimeline(rows) {
  const end = (start, stop) => (stop > start ? stop : start + 1) * 1000;
  // The chart puts bars of the same category on one row, and two targets can
  // share a name: each row gets a category of its own, shown as its name.
  const category = (index) => 'row ' + index;
  const names = new Map(rows.map((r, index) => [category(index), shortName(r)]));
  const bars = (stop) => rows.map((r, index) => ({ x: category(index), y: [r.startTimestamp * 1000, end(r.startTimestamp, stop(r))] }));
  drawChart('timeline', rows, {
    chart: { type: 'rangeBar' },
    series: [
      { name: 'Build time', data: bars((r) => r.endTimestamp) },
      { name: 'Compilation time', data: bars((r) => r.compilationEndTimestamp) },
    ],
    plotOptions: { bar: { horizontal: true, barHeight: '80%' } },
    stroke: { width: 1 },
    fill: { type: 'solid', opacity: 0.6 },
    legend: { position: 'top', horizontalAlign: 'left' },
    xaxis: { type: 'datetime' },
    yaxis: { labels: { formatter: (value) => (names.has(value) ? names.get(value) : value) } },
    tooltip: {
      custom: ({ dataPointIndex }) => {
        const row = rows[dataPointIndex];
        return tooltip(shortName(row), (row.endTimestamp - row.startTimestamp).toFixed(3) + ' seconds');
      },
    },
  });
}

function drawBars(element, steps, label) {
  const sorted = steps.slice().sort((a, b) => b.duration - a.duration).slice(0, 20);
  drawChart(element, sorted, {
    chart: { type: 'bar' },
    series: [{ name: 'Seconds', data: sorted.map((s) => Number(s.duration.toFixed(3))) }],
    xaxis: { categories: sorted.map(label) },
    plotOptions: { bar: { horizontal: true, distributed: true } },
    dataLabels: { enabled: false },
    legend: { show: false },
    tooltip: {
      custom: ({ dataPointIndex }) => tooltip(label(sorted[dataPointIndex]), 'Seconds: ' + sorted[dataPointIndex].duration.toFixed(3)),
    },
  });
}

function withCumulative(times) {
  return times.map((t) => Object.assign({}, t, { cumulative: Math.round(t.occurrences * t.durationMS * 100) / 100 }));
}

// An interactive table of the records, or the warning callout when there are none.
function showTimes(element, times, columns, warning, flags) {
  const place = $('#' + element).empty();
  if (times.length === 0) {
    place.append($('<div class="callout callout-warning"></div>')
      .append($('<p class="mb-0"></p>').text(warning))
      .append($('<p></p>').text('Did you compile your project with the flags ' + flags + '?')));
    return;
  }
  const table = $('<table class="table table-sm table-striped" style="width:100%"></table>');
  const head = $('<tr></tr>');
  for (const column of columns) head.append($('<th></th>').text(column.title));
  table.append($('<thead></thead>').append(head));
  const body = $('<tbody></tbody>');
  for (const record of withCumulative(times)) {
    const row = $('<tr></tr>');
    for (const column of columns) row.append($('<td></td>').append(cellText(record[column.key])));
    body.append(row);
  }
  place.append(table.append(body));
  table.DataTable({ info: false, scrollX: true, order: [[0, 'desc']] });
}

const functionColumns = [
  { title: 'Duration (ms)', key: 'durationMS' }, { title: 'File', key: 'file' },
  { title: 'Function', key: 'signature' }, { title: 'Line', key: 'startingLine' },
  { title: 'Column', key: 'startingColumn' }, { title: 'Occurrences', key: 'occurrences' },
  { title: 'Cumulative (ms)', key: 'cumulative' },
];
const typeCheckColumns = functionColumns.filter((c) => c.key !== 'signature');

function showSwiftTimes(rows) {
  const functions = isOverview ? topSwiftFunctions : rows.flatMap((r) => r.swiftFunctionTimes ?? []);
  const typeChecks = isOverview ? topSwifTypeChecks : rows.flatMap((r) => r.swiftTypeCheckTimes ?? []);
  showTimes('swiftfunctions', functions, functionColumns,
    'Warning: No Swift function compilation times were found.', '-Xfrontend -debug-time-function-bodies');
  showTimes('swifttypechecks', typeChecks, typeCheckColumns,
    'Warning: No Swiftc type checks times were found.', '-Xfrontend -debug-time-expression-type-checking');
}

$(function () {
  const root = buildData[0];
  const rows = pageRows();
  const cFiles = isOverview ? cFilesCount : rows.filter((r) => r.detailStepType === 'cCompilation').length;
  const swiftFiles = isOverview ? swiftFilesCount : targetSwiftFilesCount;
  showHeader(root, rows, cFiles, swiftFiles);
  showErrorsAndWarnings(root);
  showTimeline(rows);
  drawBars('bartargets', rows, isOverview ? (s) => String(s.title ?? '').replace('Build target ', '') : shortName);
  if (isOverview) {
    drawBars('top_cfiles', cSlowestFiles, shortName);
    drawBars('top_swiftfiles', swiftSlowestFiles, shortName);
  } else {
    $('#files-row').hide();
  }
  showSwiftTimes(rows);
});
