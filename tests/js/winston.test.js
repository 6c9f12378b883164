'use strict';
// The winston format driven through real winston loggers: each record's
// line is exactly fastSerialize's for the same input, winston's Symbol keys
// stay out, the line is what the transports write, and a bad or
// conflicting configuration fails when the format is made.
const { test } = require('node:test');
const assert = require('node:assert');

const { runChild } = require('./fixtures/logger-child');

const CONFIG = { sensitiveFields: ['password'], redactPatterns: ['\\d{3}-\\d{2}-\\d{4}'] };

test('each record is written as fastSerialize writes it', async () => {
  const r = await runChild(`
    const { Writable } = require('node:stream');
    const written = [];
    const sink = new Writable({ objectMode: true, write(info, _, cb) { written.push(info); cb(); } });
    const logger = winston.createLogger({
      level: 'debug',
      defaultMeta: { service: 'billing' },
      format: winston.format.combine(winston.format.errors({ stack: true }), winston.format.splat(),
        winston.format.timestamp(), talvernFormat({ config: input.config })),
      transports: [new winston.transports.Stream({ stream: sink })],
    });
    const err = new Error('boom');
    logger.info('signed in %s', 'ann', { user: { password: 'hunter2', ssn: '123-45-6789' }, big: 2n ** 64n });
    logger.error(err);
    logger.warn('escapes', { note: '\\u001b[31mred\\u001b[0m', text: 'Grüße, 東京 😀', nested: { err } });
    logger.debug({ message: 'from an object', n: 1 });
    // The time of writing when there is no timestamp format, and a
    // service given in the call wins over defaultMeta.
    const bare = winston.createLogger({ format: talvernFormat({ config: input.config }),
      transports: [new winston.transports.Stream({ stream: sink })] });
    const before = Date.now();
    bare.info('no time', { service: 'other', password: 'x' });
    const lines = written.map((info) => info[Symbol.for('message')]);
    // The same input to fastSerialize: every enumerable own key but the four record fields.
    // A record without a timestamp is compared at the time its line shows.
    const expected = written.map((info, i) => {
      const { level, message, timestamp, service, ...meta } = info;
      const time = Date.parse(timestamp === undefined ? JSON.parse(lines[i]).timestamp : timestamp);
      return native.fastSerialize(level, message, time, service, meta);
    });
    report({ lines, expected, before, after: Date.now(), stack: err.stack,
      symbols: written.map((info) => Object.getOwnPropertySymbols(info).length) });
  `, { input: { config: CONFIG } });
  assert.strictEqual(r.status, 0, r.stderr);
  const { lines, expected } = r.report;
  assert.deepStrictEqual(lines, expected);
  const parsed = lines.map((l) => JSON.parse(l));
  assert.deepStrictEqual(parsed[0].user, { password: '[REDACTED]', ssn: '[REDACTED]' });
  assert.strictEqual(parsed[0].message, 'signed in ann');
  assert.strictEqual(parsed[0].service, 'billing');
  assert.strictEqual(parsed[0].big, null);  // a bigint, as fastSerialize writes it
  assert.strictEqual(parsed[1].stack, r.report.stack.slice(0, 297) + '...');
  assert.strictEqual(parsed[2].note, 'red');
  assert.strictEqual(parsed[2].text, 'Grüße, 東京 😀');
  assert.strictEqual(parsed[2].nested.err.message, 'boom');
  assert.strictEqual(parsed[3].message, 'from an object');
  assert.strictEqual(parsed[3].level, 'debug');
  assert.strictEqual(parsed[4].service, 'other');
  const t = Date.parse(parsed[4].timestamp);
  assert.ok(t >= r.report.before && t <= r.report.after, parsed[4].timestamp);
  // winston's own Symbol keys were there, and none reached a line.
  assert.ok(r.report.symbols.every((n) => n >= 2));
  assert.ok(lines.every((l) => !/Symbol|splat/.test(l)));
});

test('an unreadable timestamp is the time of writing, kept as invalidTime', async () => {
  const r = await runChild(`
    const logger = winston.createLogger({ format: winston.format.combine(
      winston.format.timestamp({ format: () => 'yesterday' }), talvernFormat({ config: '{}', service: 'api' })),
      transports: [new winston.transports.Console()] });
    const before = Date.now();
    const info = logger.format.transform({ level: 'info', message: 'm' });
    report({ line: JSON.parse(info[Symbol.for('message')]), before, after: Date.now() });
  `);
  assert.strictEqual(r.status, 0, r.stderr);
  const { line, before, after } = r.report;
  assert.strictEqual(line.invalidTime, 'yesterday');
  assert.strictEqual(line.service, 'api');
  assert.ok(Date.parse(line.timestamp) >= before && Date.parse(line.timestamp) <= after);
});

test('a rejected or conflicting configuration fails when the format is made', async () => {
  const r = await runChild(`
    const outcomes = [];
    for (const config of [{ redactPatterns: ['ok', '(a'] }, { sensitiveFields: 'password' }, input.config,
      JSON.stringify(input.config), { maxDepth: 1 }]) {
      try { talvernFormat({ config }); outcomes.push('made'); } catch (e) { outcomes.push([e.code, e.message]); }
    }
    report(outcomes);
  `, { input: { config: CONFIG } });
  assert.strictEqual(r.status, 0, r.stderr);
  assert.deepStrictEqual(r.report.slice(0, 4), [
    ['TALVERN_CONFIG_INVALID', '@talvern/native: configuration rejected: redactPatterns[1]: unclosed group'],
    ['TALVERN_CONFIG_INVALID', '@talvern/native: configuration rejected: sensitiveFields: expected an array of strings'],
    'made', 'made',
  ]);
  assert.strictEqual(r.report[4][0], 'TALVERN_CONFIG_CONFLICT');
});
