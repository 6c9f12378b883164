'use strict';
// End-to-end tests of the talvern-scrub command (arguments, exit codes,
// pass-through lines, time conversion, --dual, progress, a closed pipe), and
// of its record splitter and time reader on their own.
const { test } = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');
const bin = path.join(root, 'bin', 'talvern-scrub.js');
const { splitRecord, rfc3339ToMillis, parseArgs } = require(bin);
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

function scrub(args, input, env) {
  const r = spawnSync(process.execPath, [bin, ...args], {
    input: input ?? '', env: { ...process.env, ...env }, maxBuffer: 1 << 28,
  });
  return { code: r.status, out: r.stdout.toString(), bytes: r.stdout, err: r.stderr.toString() };
}

const cfg = file('cfg.json', JSON.stringify(CONFIG));
const DEFAULT_FIELDS = parseArgs(['--config', 'x']);

test('records become masked lines; with --other-lines copy other lines pass through byte for byte and are counted', () => {
  const input = Buffer.concat([
    Buffer.from(JSON.stringify({ level: 'info', msg: 'hello', time: 1700000000123, service: 'api', password: 'pw', mail: 'bob@example.com' }) + '\r\n'),
    Buffer.from('not json at all\n\n'),
    Buffer.from('[1,2,3]\r\n'),
    Buffer.from([0x7b, 0xff, 0xfe, 0x7d, 0x0a]), // "{", two bytes that are not UTF-8, "}"
    Buffer.from('{"level":"warn","msg":"cut"\n'),
    Buffer.from(JSON.stringify({ level: 'warn', message: 'm', timestamp: '2023-11-14T22:13:20.5Z', card: '4111 1111 1111 1234' })),
  ]);
  const r = scrub(['--config', cfg, '--other-lines', 'copy'], input);
  assert.strictEqual(r.code, 0, r.err);
  assert.deepStrictEqual(r.bytes, Buffer.concat([
    Buffer.from('{"level":"info","mail":"[REDACTED]","message":"hello","password":"[REDACTED]","service":"api","timestamp":"2023-11-14T22:13:20.123+00:00"}\n'),
    Buffer.from('not json at all\n\n[1,2,3]\r\n'),
    Buffer.from([0x7b, 0xff, 0xfe, 0x7d, 0x0a]),
    Buffer.from('{"level":"warn","msg":"cut"\n'),
    // The last line has no line feed in the input; it gets one.
    Buffer.from('{"card":"**** **** **** 1234","level":"warn","message":"m","service":"","timestamp":"2023-11-14T22:13:20.500+00:00"}\n'),
  ]));
  // The blank line is kept but not counted.
  assert.match(r.err, /4 line\(s\) were not JSON objects .*first: line 2 of standard input/);
});

test('metadata reaches the add-on as written: big integers, escapes, repeated keys', () => {
  const input = [
    '{"level":"info","id":12345678901234567890,"neg":-9223372036854775808,"f":1.50,"z":-0}',
    '{ "\\u006cevel" : "escaped key" , "msg" : "a \\"quoted\\" {brace}" , "s" : "\\\\" }',
    '{"level":"first","level":"last","k":1,"k":2}',
  ].join('\n');
  const r = scrub(['--config', cfg], input);
  assert.strictEqual(r.code, 0, r.err);
  const lines = r.out.trimEnd().split('\n').map((l) => l.replace(/,"timestamp":"[^"]*"/, ''));
  assert.deepStrictEqual(lines, [
    '{"f":1.5,"id":12345678901234567890,"level":"info","message":"","neg":-9223372036854775808,"service":"","z":-0.0}',
    '{"level":"escaped key","message":"a \\"quoted\\" {brace}","s":"\\\\","service":""}',
    '{"k":2,"level":"last","message":"","service":""}',
  ]);
});

test('the record splitter finds top-level members through strings and nesting', () => {
  const cases = [
    // [line, level, message, metadata]
    ['{}', '', '', '{}'],
    ['  {"level":"a"}  ', 'a', '', '{}'],
    ['{"x":{"level":"inner","y":["}",{"z":"]"}]},"level":"outer"}', 'outer', '', '{"x":{"level":"inner","y":["}",{"z":"]"}]}}'],
    ['{"a":"\\\\","level":"b","c":"\\\\\\""}', 'b', '', '{"a":"\\\\","c":"\\\\\\""}'],
    ['{"level":30,"message":null,"msg":"stays","n":[1,2]}', '30', '', '{"msg":"stays","n":[1,2]}'],
    ['{"level":{"b":[1, 2]},"message":true}', '{"b":[1,2]}', 'true', '{}'],
    ['{"msg":"\\u00e9\\n"}', '', 'é\n', '{}'],
    ['{"level":\t"a",\r"b":"\\u0041"}', 'a', '', '{"b":"\\u0041"}'],
  ];
  for (const [line, level, message, metadata] of cases) {
    const rec = splitRecord(line, DEFAULT_FIELDS, () => 0);
    assert.ok(rec, line);
    assert.deepStrictEqual([rec.level, rec.message, rec.metadata], [level, message, metadata], line);
  }
  for (const notObject of ['', '[]', '"x"', '{', '{"a":1', '{"a" 1}', '{"a":1,}', '{"a":1} x', '{"a":"x}', '{a:1}', '{"a":}', '{"\\x":1}']) {
    assert.strictEqual(splitRecord(notObject, DEFAULT_FIELDS, () => 0), null, notObject);
  }
  // A consumed value that is not JSON makes the line unreadable as a record.
  assert.throws(() => splitRecord('{"level":tru}', DEFAULT_FIELDS, () => 0));
  // So does a raw control character in one, which JSON does not allow.
  assert.throws(() => splitRecord('{"level":"a\tb"}', DEFAULT_FIELDS, () => 0));
});

test('RFC 3339 times become milliseconds: offsets applied, extra fraction digits truncated', () => {
  const base = Date.UTC(2024, 4, 1, 12, 0, 0);
  const cases = [
    ['2024-05-01T12:00:00Z', base],
    ['2024-05-01t12:00:00z', base],
    ['2024-05-01 12:00:00+00:00', base],
    ['2024-05-01T14:30:00+02:30', base],
    ['2024-05-01T07:00:00-05:00', base],
    ['2024-05-01T12:00:00.5Z', base + 500],
    ['2024-05-01T11:30:00.05-00:30', base + 50],
    ['2024-05-01T12:00:00.123999999Z', base + 123],
    ['1969-12-31T23:59:59.9999Z', -1],
    ['0000-01-01T00:00:00Z', -62167219200000],
    ['2024-02-29T00:00:00Z', Date.UTC(2024, 1, 29)],
    ['2016-12-31T23:59:60Z', Date.UTC(2017, 0, 1)],
  ];
  for (const [text, ms] of cases) assert.strictEqual(rfc3339ToMillis(text), ms, text);
  for (const bad of ['2024-05-01', '2024-05-01T12:00Z', '2024-05-01T12:00:00', '2023-02-29T00:00:00Z',
    '2024-13-01T00:00:00Z', '2024-05-01T24:00:00Z', '2024-05-01T12:00:00+24:00', '2024-05-01T12:00:00+01:60',
    '2024-05-01T12:00:00.Z', ' 2024-05-01T12:00:00Z', '1714564800000']) {
    assert.strictEqual(rfc3339ToMillis(bad), null, bad);
  }
});

test('a missing time becomes the time of reading; an unreadable one is also kept as metadata', () => {
  const before = Date.now();
  const r = scrub(['--config', cfg], '{"msg":"no time"}\n{"msg":"bad","time":"yesterday"}\n{"msg":"null","time":null}\n');
  const after = Date.now();
  assert.strictEqual(r.code, 0, r.err);
  const recs = r.out.trimEnd().split('\n').map((l) => JSON.parse(l));
  for (const rec of recs) {
    const t = Date.parse(rec.timestamp);
    assert.ok(t >= before - 1 && t <= after, rec.timestamp);
  }
  assert.strictEqual(recs[1].invalidTime, 'yesterday');
  assert.ok(!('invalidTime' in recs[0]) && !('invalidTime' in recs[2]));
  assert.match(r.err, /3 record\(s\) had no readable time/);
});

test('--dual writes the masked and the raw line to two files, pass-through lines to both', () => {
  const input = JSON.stringify({ level: 'info', msg: 'x', time: 0, service: 's', password: 'pw' }) + '\nplain\n';
  const masked = path.join(tmp, 'masked.log');
  const raw = path.join(tmp, 'raw.log');
  // Older and longer contents of the outputs are replaced, not overwritten in part.
  fs.writeFileSync(masked, 'old\n'.repeat(100));
  fs.writeFileSync(raw, 'old\n'.repeat(100));
  const r = scrub(['--config', cfg, '--other-lines=copy', '--dual', '-o', masked, '--raw-output', raw], input);
  assert.strictEqual(r.code, 0, r.err);
  assert.strictEqual(r.out, '');
  assert.strictEqual(fs.readFileSync(masked, 'utf8'),
    '{"level":"info","message":"x","password":"[REDACTED]","service":"s","timestamp":"1970-01-01T00:00:00+00:00"}\nplain\n');
  assert.strictEqual(fs.readFileSync(raw, 'utf8'),
    '{"level":"info","message":"x","password":"pw","service":"s","timestamp":"1970-01-01T00:00:00+00:00"}\nplain\n');
  // Without -o the masked lines go to standard output.
  const r2 = scrub(['--config', cfg, '--other-lines=copy', '--dual', `--raw-output=${raw}`], input);
  assert.match(r2.out, /"password":"\[REDACTED\]"/);
  assert.match(fs.readFileSync(raw, 'utf8'), /"password":"pw"/);
});

test('configurable field names, several input files and standard input among them', () => {
  const log = file('in.log', JSON.stringify({ sev: 'error', text: 'boom', at: 1000, app: 'worker', level: 'kept' }) + '\n');
  const args = ['--config', cfg, '--level-field', 'sev', '--message-field=text', '--time-field', 'at', '--service-field', 'app'];
  const r = scrub([...args, log, '-', log], '{"sev":"from stdin"}');
  assert.strictEqual(r.code, 0, r.err);
  // The record's own "level" field is metadata here, kept under another name.
  const line = '{"_level":"kept","level":"error","message":"boom","service":"worker","timestamp":"1970-01-01T00:00:01+00:00"}';
  const lines = r.out.trimEnd().split('\n');
  assert.deepStrictEqual([lines[0], lines[2]], [line, line]);
  assert.match(lines[1], /^\{"level":"from stdin","message":"","service":"","timestamp":/);
});

test('a long line across many read chunks, with multi-byte characters at every boundary', () => {
  const long = 'é'.repeat(400000); // 800,000 bytes
  const log = file('long.log', `{"msg":"a","s":"${long}","t":"\\u001b[1mx"}\n{"msg":"b"}\n`);
  const r = scrub(['--config', file('long-cfg.json', '{"maxStringLength": 1000000}'), log]);
  assert.strictEqual(r.code, 0, r.err);
  const [a, b] = r.out.trimEnd().split('\n').map((l) => JSON.parse(l));
  assert.strictEqual(a.s, long);
  assert.strictEqual(a.t, 'x');
  assert.strictEqual(b.message, 'b');
});

test('input chunks are cut into batches of whole lines, each at most the batch size unless it is one long line', () => {
  const { LineBatcher } = require('../../lib/scrub/streams.js');
  const text = 'a\nbbbbbbbb\naaaa\nbb\n' + 'c'.repeat(23) + '\n\nddd\neeeeeeeeee\nf\n' + 'g'.repeat(40) + '\nhh';
  // Chunk sizes: one byte at a time, a few bytes, larger than a batch, all at once.
  for (const step of [1, 3, 7, 25, text.length]) {
    const batcher = new LineBatcher(10);
    const batches = [];
    for (let i = 0; i < text.length; i += step) batches.push(...batcher.push(Buffer.from(text.slice(i, i + step))));
    const pushed = batches.length;
    batches.push(batcher.end());
    assert.strictEqual(batches.map((b) => b.buf.toString()).join(''), text, `chunks of ${step}`);
    batches.forEach((b, k) => {
      const s = b.buf.toString();
      // The pieces a batch was copied from hold the same bytes.
      assert.deepStrictEqual(Buffer.concat(b.source), b.buf);
      if (k === batches.length - 1) return;
      assert.ok(s.endsWith('\n'), `chunks of ${step}: ${JSON.stringify(s)}`);
      if (k < pushed) assert.ok(s.length <= 10 || s.indexOf('\n') === s.length - 1, `chunks of ${step}: ${JSON.stringify(s)}`);
    });
  }
  // What a quiet input has so far: its whole lines, the unfinished one kept.
  const batcher = new LineBatcher(1 << 16);
  assert.deepStrictEqual(batcher.push(Buffer.from('x\ny\nzz')), []);
  assert.strictEqual(batcher.lines().buf.toString(), 'x\ny\n');
  assert.strictEqual(batcher.lines(), null);
  assert.strictEqual(batcher.end().buf.toString(), 'zz');
});

test('a record whose metadata the JSON-text function refuses is masked from its parsed value', () => {
  const deep = '['.repeat(200) + ']'.repeat(200);
  const r = scrub(['--config', file('depth-cfg.json', JSON.stringify({ ...CONFIG, maxDepth: 3 }))],
    `{"level":"info","msg":"deep","time":0,"d":${deep},"password":"pw","n":1e400,"i":3,"s":"\\ud800"}\n`);
  assert.strictEqual(r.code, 0, r.err);
  assert.strictEqual(r.out, '{"d":[[["[MAX_DEPTH]"]]],"i":3.0,"level":"info","message":"deep","n":null,' +
    '"password":"[REDACTED]","s":"\ufffd","service":"","timestamp":"1970-01-01T00:00:00+00:00"}\n');
  assert.match(r.err, /1 record\(s\) had metadata the JSON-text function refuses .* integers are written as floats/);
  // --strict fails such a run, still writing the line.
  const strict = scrub(['--config', cfg, '--strict'], `{"msg":"x","n":1e400}\n`);
  assert.strictEqual(strict.code, 3);
  assert.match(strict.out, /"n":null/);
});

test('exit codes: bad arguments, configurations and add-on give 1, input and output errors 2', () => {
  const log = file('ok.log', '{"msg":"x"}\n');
  const cases = [
    { args: [], code: 1, err: /--config is required/ },
    { args: ['--config', cfg, '--bogus'], code: 1, err: /unknown option --bogus/ },
    { args: ['--config'], code: 1, err: /--config needs a value/ },
    { args: ['--config', cfg, '--quiet=yes'], code: 1, err: /--quiet takes no value/ },
    { args: ['--config', cfg, '--dual'], code: 1, err: /--dual needs --raw-output/ },
    { args: ['--config', cfg, '--raw-output', 'r.log'], code: 1, err: /--raw-output goes with --dual/ },
    { args: ['--config', cfg, '-', '-'], code: 1, err: /standard input \(-\) can be read only once/ },
    { args: ['--config', path.join(tmp, 'missing.json')], code: 1, err: /configuration file not found/ },
    { args: ['--config', file('bad.json', '{nope')], code: 1, err: /is not JSON/ },
    { args: ['--config', file('rejected.json', '{"redactPatterns":["("]}')], code: 1, err: /rejected by the add-on: redactPatterns\[0\]: unclosed group/ },
    { args: ['--config', file('dup.json', '{"maxDepth":1,"maxDepth":1}')], code: 1, err: /rejected by the add-on: maxDepth: given more than once/ },
    { args: ['--config', cfg, '-o', log, log], code: 1, err: /is also an input/ },
    { args: ['--config', cfg], env: { TALVERN_NATIVE_MODULE: path.join(tmp, 'none.node') }, code: 1, err: /cannot load the add-on/ },
    { args: ['--config', cfg, path.join(tmp, 'no-such.log')], code: 2, err: /input file not found/ },
    { args: ['--config', cfg, tmp], code: 2, err: /cannot read .*directory/ },
    { args: ['--config', cfg, '-o', path.join(tmp, 'no-dir', 'out.log')], code: 2, err: /cannot write/ },
  ];
  for (const c of cases) {
    const r = scrub(c.args, '', c.env);
    assert.strictEqual(r.code, c.code, `${c.args.join(' ')}: ${r.err}`);
    assert.match(r.err, c.err, c.args.join(' '));
  }
  assert.strictEqual(fs.readFileSync(log, 'utf8'), '{"msg":"x"}\n', 'the input was not truncated');
  const help = scrub(['--help']);
  assert.strictEqual(help.code, 0);
  assert.match(help.out, /^usage: talvern-scrub/);
  assert.strictEqual(scrub(['--version']).out.trim(), require('../../package.json').version);
});

test('configuration warnings: unknown keys and masking rules without a spec', () => {
  const r = scrub(['--config', file('warn.json', '{"maxdepth":3,"maskingRules":[{"pattern":"card"},["x","",{}],["y"]]}')],
    '{"msg":"x","card":"1234"}\n');
  assert.strictEqual(r.code, 0, r.err);
  assert.match(r.err, /configuration key "maxdepth" is not known/);
  assert.match(r.err, /masking rule 1 has no "spec"/);
  assert.match(r.err, /masking rule 3 has no "spec"/);
  assert.doesNotMatch(r.err, /masking rule 2/);
  // The all-zero spec really empties the value.
  assert.match(r.out, /"card":""/);
  // A byte order mark in front of the document is accepted.
  const bom = scrub(['--config', file('bom.json', '\ufeff{}')], '{"msg":"x"}\n');
  assert.strictEqual(bom.code, 0, bom.err);
});

test('a reader that closes the pipe early ends the run quietly, with status 0', () => {
  const line = JSON.stringify({ level: 'info', msg: 'x'.repeat(100), time: 0 }) + '\n';
  const log = file('many.log', line.repeat(50000));
  const status = path.join(tmp, 'pipe-status');
  const r = spawnSync('/bin/sh', ['-c',
    `("${process.execPath}" "${bin}" --config "${cfg}" "${log}"; echo $? > "${status}") | head -n 1`],
  { encoding: 'utf8', env: process.env });
  assert.strictEqual(r.stdout.split('\n').length, 2);
  assert.strictEqual(r.stderr, '');
  assert.strictEqual(fs.readFileSync(status, 'utf8').trim(), '0');
});

const hasScript = spawnSync('script', ['--version']).status === 0;

test('the progress line shows on a terminal, not with --quiet, not when stderr is a pipe', { skip: !hasScript && 'needs script(1)' }, () => {
  const log = file('progress.log', '{"msg":"x"}\n'.repeat(1000));
  const out = path.join(tmp, 'progress-out.log');
  const cmd = (extra) => `"${process.execPath}" "${bin}" --config "${cfg}" -o "${out}" ${extra} "${log}"`;
  const tty = spawnSync('script', ['-qec', cmd(''), '/dev/null'], { encoding: 'utf8', env: process.env });
  assert.strictEqual(tty.status, 0, tty.stdout);
  assert.match(tty.stdout, /\r\x1b\[K1000 records, 0\.0 MB, [0-9.]+ MB\/s\r?\n/);
  const quiet = spawnSync('script', ['-qec', cmd('--quiet'), '/dev/null'], { encoding: 'utf8', env: process.env });
  assert.strictEqual(quiet.status, 0, quiet.stdout);
  assert.doesNotMatch(quiet.stdout, /records/);
  // The masked lines on the same terminal would be torn by it.
  const toTerminal = spawnSync('script', ['-qec', `"${process.execPath}" "${bin}" --config "${cfg}" "${log}"`, '/dev/null'],
    { encoding: 'utf8', env: process.env });
  assert.doesNotMatch(toTerminal.stdout, /MB\/s/);
  assert.doesNotMatch(scrub(['--config', cfg, log]).err, /records/);
});
