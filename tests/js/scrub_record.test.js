'use strict';
// The scrubber's record splitter and time reading on their own: containers,
// members under reserved names, level names, time units and zones, and the
// message for a rejected configuration.
const { test } = require('node:test');
const assert = require('node:assert');
const { createSplitter } = require('../../lib/scrub/record.js');
const { numberToMillis, zoneOffset, zonelessToMillis } = require('../../lib/scrub/times.js');
const { rejectionMessage } = require('../../lib/scrub/config.js');

const now = () => 0;

test('members under names the line writes itself are kept under a free name', () => {
  const cases = [
    // [options, line, metadata, renamed]
    [{}, '{"time":1,"timestamp":"t","msg":"m"}', '{"_timestamp":"t"}', 1],
    [{}, '{"timestamp":"t","time":1,"_timestamp":"u"}', '{"__timestamp":"t","_timestamp":"u"}', 1],
    [{ levelField: ['severity'] }, '{"severity":"warn","level":"kept","a":1}', '{"_level":"kept","a":1}', 1],
    [{ messageField: ['text'], serviceField: ['name'] }, '{"text":"t","message":"m","service":"s","name":"n"}',
      '{"_message":"m","_service":"s"}', 2],
    // A repeated reserved key that was taken stays taken: its last value counts.
    [{}, '{"level":"a","x":[1, 2],"level":"b"}', '{"x":[1, 2]}', 0],
  ];
  for (const [options, line, metadata, renamed] of cases) {
    const rec = createSplitter({ ...options, now })(line);
    assert.deepStrictEqual([rec.metadata, rec.renamed], [metadata, renamed], line);
    // What is kept is valid JSON for the add-on.
    JSON.parse(rec.metadata);
  }
});

test('numeric levels become names on the shared scale or a given map, on request', () => {
  const plain = createSplitter({ now });
  const named = createSplitter({ now, levels: true });
  const mapped = createSplitter({ now, levels: { audit: 35, notice: 31 } });
  const cases = [
    // [level source, plain, named, mapped]
    ['30', '30', 'info', 'info'],
    ['60', '60', 'fatal', 'fatal'],
    ['35', '35', '35', 'audit'],
    ['31', '31', '31', 'notice'],
    ['30.0', '30.0', 'info', 'info'],
    ['"error"', 'error', 'error', 'error'],
    ['99', '99', '99', '99'],
    ['null', '', '', ''],
  ];
  for (const [source, ...want] of cases) {
    const line = `{"level":${source}}`;
    assert.deepStrictEqual([plain, named, mapped].map((s) => s(line).level), want, source);
  }
});

test('numeric times in seconds, milliseconds, microseconds and nanoseconds', () => {
  const t = Date.UTC(2024, 4, 1, 12, 0, 0, 123);
  const cases = [
    // [text, unit, milliseconds]
    ['1714564800', 's', t - 123],
    ['1714564800.123', 's', t],
    ['1.001', 's', 1001],
    ['1714564800123', 'ms', t],
    ['1714564800123999', 'us', t],
    ['1714564800123999999', 'ns', t],
    ['-1', 'us', -1],
    ['-1500', 'us', -2],
    ['1500.5', 'us', 1],
    ['1.5e3', 's', 1500000],
  ];
  for (const [text, unit, ms] of cases) assert.strictEqual(numberToMillis(text, unit), ms, `${text} ${unit}`);
  const split = createSplitter({ now, timeUnit: 's' });
  assert.strictEqual(split('{"time":1714564800}').timestamp, t - 123);
  // RFC 3339 text is read the same whatever the unit.
  assert.strictEqual(split('{"time":"2024-05-01T12:00:00.123Z"}').timestamp, t);
  assert.throws(() => createSplitter({ timeUnit: 'min' }), RangeError);
});

test('date-times without a zone are read in the zone given', () => {
  const wall = '2024-05-01 12:00:00.5';
  const base = Date.UTC(2024, 4, 1, 12, 0, 0, 500);
  const cases = [
    ['UTC', base],
    ['+02:00', base - 7200000],
    ['-0530', base + 19800000],
    ['Asia/Kolkata', base - 19800000],
    ['America/New_York', base + 4 * 3600000],
  ];
  for (const [zone, ms] of cases) assert.strictEqual(zonelessToMillis(wall, zoneOffset(zone)), ms, zone);
  // Fractions of one, two, three and more digits, after a point or a comma,
  // at the end of the text: truncated to the millisecond.
  const utc = zoneOffset('UTC');
  for (const [fraction, ms] of [[',5', 500], ['.12', 120], [',07', 70], ['.123', 123], [',9999', 999], ['.0019', 1]]) {
    assert.strictEqual(zonelessToMillis(`2024-05-01T12:00:00${fraction}`, utc), base - 500 + ms, fraction);
  }
  // Around clock changes: the repeated hour gives the earlier instant, the
  // skipped one the offset before the change.
  const berlin = zoneOffset('Europe/Berlin');
  assert.strictEqual(zonelessToMillis('2024-10-27T02:30:00', berlin), Date.UTC(2024, 9, 27, 0, 30));
  assert.strictEqual(zonelessToMillis('2024-10-27T03:30:00', berlin), Date.UTC(2024, 9, 27, 2, 30));
  assert.strictEqual(zonelessToMillis('2024-03-31T02:30:00', berlin), Date.UTC(2024, 2, 31, 1, 30));
  for (const bad of ['2024-05-01', '2024-13-01 00:00:00', '2024-05-01 12:00', '12:00:00']) {
    assert.strictEqual(zonelessToMillis(bad, berlin), null, bad);
  }
  assert.throws(() => zoneOffset('Mars/Olympus'), RangeError);
  assert.throws(() => zoneOffset('+25:00'), RangeError);
  const rec = createSplitter({ now, timeZone: '+01:00' })('{"time":"2024-05-01T12:00:00"}');
  assert.deepStrictEqual([rec.timestamp, rec.zoneless, rec.invalidTime], [Date.UTC(2024, 4, 1, 11), true, null]);
});

test('a rejected configuration is reported with the reason the check gives', () => {
  const reason = 'maskingRules[0].pattern: look-around is not supported';
  assert.strictEqual(rejectionMessage('c.json', '{}', () => reason),
    `configuration c.json was rejected by the add-on: ${reason}`);
  // The package's own check is the default.
  assert.strictEqual(rejectionMessage('c.json', '{"maxDepth":-1}'),
    'configuration c.json was rejected by the add-on: maxDepth: expected an integer from 0 to 4294967295');
  // A text the check accepts was refused only because another one holds the slot.
  assert.match(rejectionMessage('c.json', '{}', () => null), /rejected by the add-on: a different configuration is already installed/);
});

test('containers are skipped whole, whatever runs of numbers or spaces they hold', () => {
  const split = createSplitter({ now });
  const long = '1'.repeat(15);
  const cases = [
    // [line, metadata]; the runs end right at a bracket or a quote
    [`{"a":[${long},${long}{"b":"]}"}],"level":"x"}`, `{"a":[${long},${long}{"b":"]}"}]}`],
    [`{"a":{"n":[${'1,'.repeat(20)}2]},"b":[[${' '.repeat(40)}]]}`, `{"a":{"n":[${'1,'.repeat(20)}2]},"b":[[${' '.repeat(40)}]]}`],
    [`{"a":[${'9'.repeat(40)}"]"],"level":"x"}`, `{"a":[${'9'.repeat(40)}"]"]}`],
  ];
  for (const [line, metadata] of cases) assert.strictEqual(split(line).metadata, metadata, line);
  for (const cut of [`{"a":[${'1,'.repeat(30)}`, `{"a":[${'1,'.repeat(30)}]`]) assert.strictEqual(split(cut), null, cut);
});
