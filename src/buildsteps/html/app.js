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
function escapeHTML(text) {
  return String(text ?? '').replace(/[&<>"'`=]/g, (c) => '&#' + c.charCodeAt(0) + ';');
}

function isFileURL(text) {
  return typeof text === 'string' && text.startsWith('file://');
}

// A target identifier as the report's file names carry it.
function safeName(text) {
  const name = String(text ?? '').replace(/[^A-Za-z0-9._-]/gu, '_');
  if (name === '' || name === '.') return '_';
  if (name === '..') return '__';
  return name;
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
  $('#build-info').text(String(root.title ?? '').replace('Build ', '') + ' Build ' + root.identifier +
    ', generated on ' + new Date(root.startTimestamp * 1000).toLocaleString());
  if (isOverview) {
    $('#schema-title').text('Schema');
    $('#schema').text(root.schema ?? '');
    $('#targets-title').text('Targets');
  } else {
    $('#schema-title').text('Target');
    $('#schema').text(String(root.title ?? '').replace('Build target', '').trim());
    $('#targets-title').text('Files');
  }
  $('#status-box').addClass(statusClass(root.buildStatus));
  $('#build-status').text(capitalized(root.buildStatus));
  $('#build-time').text(durationText(root.duration));
  $('#targets').text(rows.length.toLocaleString('en'));
  $('#c-files-total').text(cFiles + ' total');
  $('#swift-files-total').text(swiftFiles + ' total');
}

const noticeLine =
  '{{#if clangFlag}}<code>{{clangFlag}}</code> {{/if}}{{title}}' +
  '{{#if documentURL}} In {{#if isFileLink}}<a href="{{documentURL}}">{{documentURL}}</a>' +
  '{{else}}{{documentURL}}{{/if}} Line {{startingLineNumber}} column {{startingColumnNumber}}{{/if}}';

const issuesTemplate = Handlebars.compile(
  '{{#each details}}<details class="mb-2"><summary><b>{{count}}{{summary}}</b>{{signature}}</summary>' +
  '<ul>{{#each notices}}<li>' + noticeLine + '</li>{{/each}}</ul></details>{{/each}}');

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

function showIssues(kind, total, steps, countKey, listKey) {
  $('#' + kind + '-count').text(total);
  const details = steps
    .filter((step) => (step[listKey] ?? []).length > 0)
    .map((step) => ({
      count: step[countKey],
      summary: step[countKey] <= 1 ? ' ' + kind.slice(0, -1) + ' in ' : ' ' + kind + ' in ',
      signature: step.signature,
      notices: noticesOf(step[listKey]),
    }));
  $('#' + kind + '-summary').html(issuesTemplate({ details }));
  $('#' + kind).toggle(details.length > 0);
}

function showErrorsAndWarnings(root) {
  const errors = isOverview
    ? stepsWithErrors
    : buildData.filter((s) => s.type !== 'main' && s.type !== 'target' && s.errorCount > 0)
      .sort((a, b) => b.errorCount - a.errorCount);
  const warnings = isOverview
    ? stepsWithWarnings
    : buildData.filter((s) => s.type !== 'target' && s.warningCount > 0)
      .sort((a, b) => b.warningCount - a.warningCount);
  showIssues('errors', root.errorCount, errors, 'errorCount', 'errors');
  showIssues('warnings', root.warningCount, warnings, 'warningCount', 'warnings');
}

function tooltip(label, value) {
  return '<div class="p-2"><b>' + escapeHTML(label) + '</b><br>' + escapeHTML(value) + '</div>';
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
  drawChart('timeline', rows, {
    chart: { type: 'rangeBar' },
    series: [
      { name: 'Build time', data: rows.map((r) => ({ x: shortName(r), y: [r.startTimestamp * 1000, end(r.startTimestamp, r.endTimestamp)] })) },
      { name: 'Compilation time', data: rows.map((r) => ({ x: shortName(r), y: [r.startTimestamp * 1000, end(r.startTimestamp, r.compilationEndTimestamp)] })) },
    ],
    plotOptions: { bar: { horizontal: true, barHeight: '80%' } },
    stroke: { width: 1 },
    fill: { type: 'solid', opacity: 0.6 },
    legend: { position: 'top', horizontalAlign: 'left' },
    xaxis: { type: 'datetime' },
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
    for (const column of columns) row.append($('<td></td>').text(record[column.key]));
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
