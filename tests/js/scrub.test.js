'use strict';
// End-to-end tests of the talvern-scrub command: arguments, exit codes,
// pass-through lines, timestamp conversion and --dual.
const { test } = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');
const bin = path.join(root, 'bin', 'talvern-scrub.js');
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'talvern-scrub-'));

const CONFIG = {
  sensitiveFields: ['password'],
  redactPatterns: ['[a-z]+@example\\.com'],
  maskingRules: [{ pattern: 'card', spec: { scope: 'digits', unmaskEnd: 4 } }],
};

function file(name, text) {
  const p = path.join(tmp, name);
  fs.writeFileSync(p, text);
  return p;
}

function scrub(args, input) {
  const r = spawnSync(process.execPath, [bin, ...args], { input: input ?? '', encoding: 'utf8' });
  return { code: r.status, out: r.stdout, err: r.stderr };
}

const cfg = file('cfg.json', JSON.stringify(CONFIG));

test('records become masked lines; other lines pass through and are counted', () => {
  const input = [
    JSON.stringify({ level: 'info', msg: 'hello', time: 1700000000123, service: 'api', password: 'pw', mail: 'bob@example.com' }),
    'not json at all',
    '[1,2,3]',
    JSON.stringify({ level: 'warn', message: 'm', timestamp: '2023-11-14T22:13:20.5Z', card: '4111 1111 1111 1234' }),
  ].join('\n') + '\n';
  const r = scrub(['--config', cfg], input);
  assert.strictEqual(r.code, 0, r.err);
  const lines = r.out.trimEnd().split('\n');
  assert.deepStrictEqual(lines, [
    '{"level":"info","mail":"[REDACTED]","message":"hello","password":"[REDACTED]","service":"api","timestamp":"2023-11-14T22:13:20.123+00:00"}',
    'not json at all',
    '[1,2,3]',
    '{"card":"**** **** **** 1234","level":"warn","message":"m","service":"","timestamp":"2023-11-14T22:13:20.500+00:00"}',
  ]);
  assert.match(r.err, /2 line\(s\) were not JSON objects/);
});

test('--dual writes the masked and the raw line to two files', () => {
  const input = JSON.stringify({ level: 'info', msg: 'x', time: 0, service: 's', password: 'pw' }) + '\n';
  const masked = path.join(tmp, 'masked.log');
  const raw = path.join(tmp, 'raw.log');
  const r = scrub(['--config', cfg, '--dual', '-o', masked, '--raw-output', raw], input);
  assert.strictEqual(r.code, 0, r.err);
  assert.strictEqual(fs.readFileSync(masked, 'utf8'),
    '{"level":"info","message":"x","password":"[REDACTED]","service":"s","timestamp":"1970-01-01T00:00:00+00:00"}\n');
  assert.strictEqual(fs.readFileSync(raw, 'utf8'),
    '{"level":"info","message":"x","password":"pw","service":"s","timestamp":"1970-01-01T00:00:00+00:00"}\n');
});

test('configurable field names and input files', () => {
  const log = file('in.log', JSON.stringify({ sev: 'error', text: 'boom', at: 1000, app: 'worker', level: 'kept' }) + '\n');
  const r = scrub(['--config', cfg, '--level-field', 'sev', '--message-field', 'text', '--time-field', 'at',
    '--service-field', 'app', log]);
  assert.strictEqual(r.code, 0, r.err);
  // The record's own "level" field is metadata here and loses to the record's level.
  assert.strictEqual(r.out, '{"level":"error","message":"boom","service":"worker","timestamp":"1970-01-01T00:00:01+00:00"}\n');
});

test('exit codes: bad arguments and configurations give 1, input errors 2', () => {
  const cases = [
    { args: [], code: 1, err: /--config is required/ },
    { args: ['--config', cfg, '--bogus'], code: 1, err: /unknown option --bogus/ },
    { args: ['--config', cfg, '--dual'], code: 1, err: /--dual needs --raw-output/ },
    { args: ['--config', path.join(tmp, 'missing.json')], code: 1, err: /configuration file not found/ },
    { args: ['--config', file('bad.json', '{nope')], code: 1, err: /is not JSON/ },
    { args: ['--config', file('rejected.json', '{"redactPatterns":["("]}')], code: 1, err: /rejected by the add-on/ },
    { args: ['--config', cfg, path.join(tmp, 'no-such.log')], code: 2, err: /input file not found/ },
    { args: ['--config', cfg, tmp], code: 2, err: /cannot read/ },
  ];
  for (const c of cases) {
    const r = scrub(c.args);
    assert.strictEqual(r.code, c.code, `${c.args.join(' ')}: ${r.err}`);
    assert.match(r.err, c.err);
  }
  assert.strictEqual(scrub(['--help']).code, 0);
});
