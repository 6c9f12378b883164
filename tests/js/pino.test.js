'use strict';
// The pino integration driven through real pino loggers: the transport in
// pino's worker thread and the in-process destination write exactly the
// add-on's lines for the same records, lose nothing at exit or behind a slow
// reader, and refuse a bad or conflicting configuration before any record.
const { test, describe } = require('node:test');
const assert = require('node:assert');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { runChild } = require('./fixtures/logger-child');
const { recordSplitter } = require('../../lib/pino-record');

const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'talvern-pino-'));
const lines = (file) => fs.readFileSync(file, 'utf8').split('\n').filter(Boolean);

const CONFIG = {
  sensitiveFields: ['password', 'token'],
  redactPatterns: ['\\d{3}-\\d{2}-\\d{4}'],
  maskingRules: [{ pattern: 'card', flags: 'i', spec: { scope: 'digits', unmaskEnd: 4 } }],
};

describe('records through pino', () => {
  test('the transport and the destination write the add-on\'s line for each record', async () => {
    const files = { transport: path.join(tmp, 'transport.log'), destination: path.join(tmp, 'destination.log') };
    const r = await runChild(`
      const { config, files } = input;
      const err = new Error('boom');
      // Each record, and its metadata as pino writes it once the level, time,
      // name and msg members are taken out.
      const records = [
        ['info', [{ user: { password: 'hunter2', ssn: '123-45-6789', cardNumber: '4111 1111 1111 1111' } }, 'signed in'],
         JSON.stringify({ user: { password: 'hunter2', ssn: '123-45-6789', cardNumber: '4111 1111 1111 1111' } })],
        ['error', [{ err }, 'failed'], JSON.stringify({ err: { type: 'Error', message: 'boom', stack: err.stack } })],
        ['warn', [{ note: '\\u001b[31mred\\u001b[0m', text: 'Grüße, 東京 😀' }, 'escapes'],
         JSON.stringify({ note: '\\u001b[31mred\\u001b[0m', text: 'Grüße, 東京 😀' })],
        ['info', [{ big: 18446744073709551615n, small: -9223372036854775808n }, 'integers'],
         '{"big":18446744073709551615,"small":-9223372036854775808}'],
        ['audit', [{ token: 't-1' }], '{"token":"t-1"}'],
        ['fatal', ['only a message'], '{}'],
      ];
      const logger = (stream) => pino({ customLevels: { audit: 35 }, base: null,
        timestamp: () => ',"time":1700000000123' }, stream).child({ name: 'billing' });
      const options = { config, serviceField: 'name' };
      const loggers = [logger(talvernPino.transport({ ...options, destination: files.transport })),
        logger(talvernPino.destination({ ...options, destination: files.destination }))];
      for (const l of loggers) for (const [level, args] of records) l[level](...args);
      report(records.map(([level, args, meta]) => native.fastSerializeFromJson(
        level, typeof args[args.length - 1] === 'string' ? args[args.length - 1] : '', 1700000000123, 'billing', meta)));
    `, { input: { config: CONFIG, files } });
    assert.strictEqual(r.status, 0, r.stderr);
    // The lines of the transport are in its file once the process has exited.
    assert.deepStrictEqual(lines(files.transport), r.report);
    assert.deepStrictEqual(lines(files.destination), r.report);
    const [first, , escapes, integers] = r.report;
    assert.match(first, /"password":"\[REDACTED\]","ssn":"\[REDACTED\]"/);
    assert.match(first, /"cardNumber":"\*\*\*\* \*\*\*\* \*\*\*\* 1111"/);
    assert.match(escapes, /"note":"red"/);
    assert.match(integers, /"big":18446744073709551615,/);
  });

  test('the logger\'s message key, level labels and ISO times reach the line without options', async () => {
    const files = [path.join(tmp, 'keys-transport.log'), path.join(tmp, 'keys-destination.log')];
    const r = await runChild(`
      const options = { messageKey: 'text', customLevels: { notice: 33 }, base: null,
        timestamp: pino.stdTimeFunctions.isoTime };
      const labelled = { ...options, formatters: { level: (label) => ({ level: label }) } };
      const loggers = [pino(options, talvernPino.transport({ config: '{}', destination: input.files[0] })),
        pino(labelled, talvernPino.destination({ config: '{}', destination: input.files[1] }))];
      for (const l of loggers) { l.notice({ text: 'from the object' }); l.warn('from the call'); }
    `, { input: { files } });
    assert.strictEqual(r.status, 0, r.stderr);
    for (const file of files) {
      const got = lines(file).map((l) => JSON.parse(l));
      assert.deepStrictEqual(got.map((g) => [g.level, g.message]), [['notice', 'from the object'], ['warn', 'from the call']], file);
      assert.ok(got.every((g) => Math.abs(Date.parse(g.timestamp) - Date.now()) < 60000 && !('time' in g)), file);
    }
  });

  test('nothing is lost at exit, in order, also behind a slow reader', async () => {
    const N = 20000;
    for (const [name, setup, ending] of [
      ['transport, process.exit', 'talvernPino.transport({ config: input.config })', 'process.exit(0)'],
      ['transport, natural end', 'talvernPino.transport({ config: input.config })', ''],
      ['async destination, process.exit', 'talvernPino.destination({ config: input.config, sync: false })', 'process.exit(0)'],
    ]) {
      const r = await runChild(`
        const logger = pino(${setup});
        for (let i = 0; i < ${N}; i++) logger.info({ i, password: 'p', pad: 'x'.repeat(200) }, 'record');
        ${ending}
      `, { input: { config: CONFIG }, pauseStdoutMs: 300 });
      assert.strictEqual(r.status, 0, `${name}: ${r.stderr}`);
      const got = r.stdout.split('\n').filter(Boolean).map((l) => JSON.parse(l));
      assert.strictEqual(got.length, N, name);
      const wrong = got.findIndex((rec, i) => rec.i !== i || rec.password !== '[REDACTED]' || rec.message !== 'record');
      assert.strictEqual(wrong, -1, `${name}: line ${wrong + 1} is ${JSON.stringify(got[wrong])}`);
    }
  });
});

describe('configuration at start-up', () => {
  test('a rejected configuration throws its reason before any logger exists', async () => {
    const r = await runChild(`
      const outcomes = [];
      for (const make of [
        () => talvernPino.transport({ config: { maskingRules: [{ pattern: 'a' }, { pattern: '(?<=x)y' }] } }),
        () => talvernPino.destination({ config: '{"maxDepth": -1}' }),
        () => talvernPino.destination({ config: 42 }),
      ]) {
        try { make(); outcomes.push('created'); } catch (e) { outcomes.push([e.code, e.message]); }
      }
      report(outcomes);
    `);
    assert.strictEqual(r.status, 0, r.stderr);
    assert.deepStrictEqual(r.report, [
      ['TALVERN_CONFIG_INVALID', '@talvern/native: configuration rejected: maskingRules[1].pattern: look-around is not supported'],
      ['TALVERN_CONFIG_INVALID', '@talvern/native: configuration rejected: maxDepth: expected an integer from 0 to 4294967295'],
      ['TALVERN_CONFIG_INVALID', '@talvern/native: expected the configuration as JSON text or an object, got number'],
    ]);
  });

  test('a second logger with another configuration fails; one with the same text shares it', async () => {
    const r = await runChild(`
      const first = pino(talvernPino.transport({ config: input.config }));
      const same = pino(talvernPino.destination({ config: JSON.stringify(input.config) }));
      let conflict;
      try { talvernPino.destination({ config: { sensitiveFields: ['other'] } }); } catch (e) { conflict = [e.code, e.message]; }
      report({ conflict, direct: native.configureNative('{}') });
    `, { input: { config: CONFIG } });
    assert.strictEqual(r.status, 0, r.stderr);
    assert.strictEqual(r.report.conflict[0], 'TALVERN_CONFIG_CONFLICT');
    assert.match(r.report.conflict[1], /a different configuration is already installed/);
    assert.strictEqual(r.report.direct, false);
  });

  test('a transport created without the helper fails in its worker with the reason and writes nothing', async () => {
    const file = path.join(tmp, 'direct.log');
    const r = await runChild(`
      const logger = pino(pino.transport({ target: ${JSON.stringify(path.join(__dirname, '..', '..', 'lib', 'pino.js'))},
        options: { config: { maxDepth: 'deep' }, destination: input.file } }));
      logger.info('never written');
    `, { input: { file } });
    assert.notStrictEqual(r.status, 0);
    assert.match(r.stderr, /configuration rejected: maxDepth: expected an integer from 0 to 4294967295/);
    assert.ok(!fs.existsSync(file) || fs.readFileSync(file, 'utf8') === '');
  });
});

test('pino lines become records: level names, message, time, service and the metadata text as written', () => {
  const split = recordSplitter({ customLevels: { audit: 35 }, serviceField: 'name', service: 'fallback' });
  const cases = [
    // Numeric levels by name, custom ones too; an unnamed level stays a number's text.
    ['{"level":30,"time":5,"msg":"m","a":1}', ['info', 'm', 5, 'fallback', '{"a":1}']],
    ['{"level":35,"time":5}', ['audit', '', 5, 'fallback', '{}']],
    ['{"level":31,"time":5}', ['31', '', 5, 'fallback', '{}']],
    ['{"level":"warn","time":"2024-05-01T12:00:00.250Z","msg":null}', ['warn', '', 1714564800250, 'fallback', '{}']],
    // The service field; a non-string message is its JSON text; keys written with escapes count.
    ['{"level":50,"time":5,"name":"api","msg":42,"b":[1,{"c":"}"}]}', ['error', '42', 5, 'api', '{"b":[1,{"c":"}"}]}']],
    ['{"le\\u0076el":20,"time":5,"name":"x"}', ['debug', '', 5, 'x', '{}']],
    // Metadata exactly as written: large integers, escapes, spacing inside values, key order, repeats.
    ['{ "z" : 18446744073709551616 , "level":30,"time":5, "s":"q\\"\\\\","a":{ "k" :1},"z":2 }',
      ['info', '', 5, 'fallback', '{"z" : 18446744073709551616,"s":"q\\"\\\\","a":{ "k" :1},"z":2}']],
    // The last repeated level wins.
    ['{"level":30,"level":40,"time":5}', ['warn', '', 5, 'fallback', '{}']],
  ];
  for (const [line, [level, message, time, service, metadata]] of cases) {
    assert.deepStrictEqual(split(line), { level, message, time, service, metadata }, line);
  }
  // An unreadable time is the time of writing, and the value stays in the metadata.
  const before = Date.now();
  const r = split('{"a":1,"time":"yesterday","level":30}');
  assert.ok(r.time >= before && r.time <= Date.now());
  assert.strictEqual(r.metadata, '{"a":1,"time":"yesterday"}');
  for (const notObject of ['', 'text', '[1]', '{"a":1', '{"a":1}x', '{"a" 1}']) {
    assert.strictEqual(split(notObject), null, notObject);
  }
});

test('a record\'s members under names the line writes itself reach it with a leading underscore', async () => {
  const file = path.join(tmp, 'reserved.log');
  const r = await runChild(`
    const logger = pino({ base: null, timestamp: () => ',"time":1700000000123' },
      talvernPino.destination({ config: input.config, destination: input.file, serviceField: 'name' })).child({ name: 'api' });
    logger.info({ message: 'from the object', service: 'other', _service: 'own', timestamp: 'then', password: 'p' }, 'the call');
  `, { input: { config: CONFIG, file } });
  assert.strictEqual(r.status, 0, r.stderr);
  assert.deepStrictEqual(lines(file).map((l) => JSON.parse(l)), [{
    level: 'info', message: 'the call', service: 'api', timestamp: '2023-11-14T22:13:20.123+00:00',
    _message: 'from the object', __service: 'other', _service: 'own', _timestamp: 'then', password: '[REDACTED]',
  }]);
});

test('pino times: RFC 3339 text read to the millisecond in UTC, other text kept where it was', () => {
  const split = recordSplitter();
  const cases = [
    // [line, time (null: the time of writing), metadata]
    ['{"time":"2024-05-01T12:00:00.123999999Z"}', 1714564800123, '{}'],
    ['{"time":"2024-05-01T14:00:00+02:00"}', 1714564800000, '{}'],
    ['{"time":"2024-05-01 12:00:00"}', 1714564800000, '{}'],
    ['{"a":1,"time":"1","b":2}', null, '{"a":1,"time":"1","b":2}'],
    ['{"time":"2024-05-01","time":"also"}', null, '{"time":"also"}'],
  ];
  // A date-time without a zone is UTC whatever the machine's zone is.
  const tz = process.env.TZ;
  process.env.TZ = 'Asia/Kolkata';
  try {
    for (const [line, time, metadata] of cases) {
      const before = Date.now();
      const r = split(line);
      if (time === null) assert.ok(r.time >= before && r.time <= Date.now(), line);
      else assert.strictEqual(r.time, time, line);
      assert.strictEqual(r.metadata, metadata, line);
    }
  } finally {
    if (tz === undefined) delete process.env.TZ;
    else process.env.TZ = tz;
  }
  // Kept in place under a name the line writes itself, it is renamed too.
  assert.strictEqual(recordSplitter({ timeKey: 'timestamp' })('{"timestamp":"soon","time":1}').metadata,
    '{"_timestamp":"soon","time":1}');
  // A taken value that is not JSON makes the line no JSON object.
  for (const line of ['{"msg":abc}', '{"level":"\\x"}']) assert.strictEqual(split(line), null, line);
});
