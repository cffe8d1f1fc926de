'use strict';

// The step page: the step named by "?step=" among the target's steps in
// buildData, its notices in the target's issue lists (stepsWithErrors,
// stepsWithWarnings). Texts from the log reach the page as text only
// (jQuery's .text() and the template engine's escaping), each in a <bdi> of
// its own; only "file://" addresses become links.

function logText(text) {
  return $('<bdi></bdi>').text(String(text ?? ''));
}

function cellText(value) {
  return typeof value === 'string' ? logText(value) : String(value ?? '');
}

function noticesOfStep(steps, step, key) {
  const listed = steps.find((s) => s.identifier === step.identifier);
  return listed ? listed[key] : [];
}

function isFileURL(text) {
  return typeof text === 'string' && text.startsWith('file://');
}

function requestedStep() {
  const match = /[?&]step=([^&#]*)/.exec(window.location.search);
  if (!match) return undefined;
  let identifier;
  try {
    identifier = decodeURIComponent(match[1]);
  } catch (error) {
    return undefined;
  }
  return buildData.find((step) => step.identifier === identifier);
}

// A link when the text is a file address, the text alone otherwise.
function showAddress(element, text) {
  const place = $(element).empty().append(logText(text));
  if (isFileURL(text)) place.attr('href', text);
  else place.removeAttr('href');
}

function dateText(seconds) {
  return moment(seconds * 1000).format('MMMM Do YYYY, h:mm:ss a');
}

const noticesTemplate = Handlebars.compile(
  '<ul>{{#each details}}<li>{{#if clangFlag}}<code><bdi>{{clangFlag}}</bdi></code> {{/if}}<bdi>{{title}}</bdi>' +
  '{{#if documentURL}} In {{#if isFileLink}}<a href="{{documentURL}}"><bdi>{{documentURL}}</bdi></a>' +
  '{{else}}<bdi>{{documentURL}}</bdi>{{/if}} Line {{startingLineNumber}} column {{startingColumnNumber}}{{/if}}</li>{{/each}}</ul>');

function showNotices(kind, count, notices) {
  $('#' + kind + '-count').text(count);
  const details = (notices ?? []).map((notice) => ({
    title: notice.title,
    clangFlag: notice.clangFlag,
    documentURL: notice.documentURL,
    isFileLink: isFileURL(notice.documentURL),
    startingLineNumber: notice.startingLineNumber,
    startingColumnNumber: notice.startingColumnNumber,
  }));
  $('#' + kind + '-summary').html(details.length > 0 ? noticesTemplate({ details }) : '');
}

// A plain table of the records, or the warning callout when there are none.
function showTimes(element, times, columns, warning, flags) {
  const place = $('#' + element).empty();
  if (!times || times.length === 0) {
    place.append($('<div class="callout callout-warning"></div>')
      .append($('<p class="mb-0"></p>').text(warning))
      .append($('<p></p>').text('Did you compile your project with the flags ' + flags + '?')));
    return;
  }
  const table = $('<table class="table table-sm table-striped"></table>');
  const head = $('<tr></tr>');
  for (const column of columns) head.append($('<th></th>').text(column.title));
  table.append($('<thead></thead>').append(head));
  const body = $('<tbody></tbody>');
  for (const time of times) {
    const record = Object.assign({}, time, { cumulative: Math.round(time.occurrences * time.durationMS * 100) / 100 });
    const row = $('<tr></tr>');
    for (const column of columns) row.append($('<td></td>').append(cellText(record[column.key])));
    body.append(row);
  }
  place.append(table.append(body));
}

const functionColumns = [
  { title: 'Duration (ms)', key: 'durationMS' }, { title: 'Function', key: 'signature' },
  { title: 'Line', key: 'startingLine' }, { title: 'Column', key: 'startingColumn' },
  { title: 'Occurrences', key: 'occurrences' }, { title: 'Cumulative (ms)', key: 'cumulative' },
];
const typeCheckColumns = functionColumns.filter((c) => c.key !== 'signature');

$(function () {
  $('[data-toggle="tooltip"]').tooltip();
  const step = requestedStep();
  if (!step) {
    $('#functions-row, #typechecks-row').hide();
    return;
  }
  $('#info-title').empty().append(logText(step.title));
  showAddress('#info-url', step.documentURL);
  $('#info-cache').text(step.fetchedFromCache ? 'true' : 'false');
  $('#info-duration').text(step.duration + ' secs.');
  $('#info-start-time').text(dateText(step.startTimestamp));
  $('#info-end-time').text(dateText(step.endTimestamp));
  $('#info-signature').empty().append(logText(step.signature));
  $('#info-arch').empty().append(logText(step.architecture));
  showAddress('#info-time-trace-file', step.clangTimeTraceFile);
  showNotices('errors', step.errorCount, noticesOfStep(stepsWithErrors, step, 'errors'));
  showNotices('warnings', step.warningCount, noticesOfStep(stepsWithWarnings, step, 'warnings'));
  if (step.detailStepType !== 'swiftCompilation') {
    $('#functions-row, #typechecks-row').hide();
    return;
  }
  showTimes('functions-summary', step.swiftFunctionTimes, functionColumns,
    'Warning: No Swift function compilation times were found.', '-Xfrontend -debug-time-function-bodies');
  showTimes('typechecks-summary', step.swiftTypeCheckTimes, typeCheckColumns,
    'Warning: No Swiftc type checks times were found.', '-Xfrontend -debug-time-expression-type-checking');
});
