'use strict';
// The scrubber on logs written by real loggers (pino, bunyan, winston), on
// lines that are not records, on gzip input and output, and with worker
// threads, whose output must be that of one job byte for byte.
const { test } = require('node:test');
const assert = require('node:assert');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { Writable } = require('node:stream');
const pino = require('pino');
const bunyan = require('bunyan');
const winston = require('winston');

const root = path.join(__dirname, '..', '..');
const bin = path.join(root, 'bin', 'talvern-scrub.js');
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'talvern-scrub-logs-'));

function file(name, data) {
  const p = path.join(tmp, name);
  fs.writeFileSync(p, data);
  return p;
}

function scrub(args, input) {
  const r = spawnSync(process.execPath, [bin, ...args], { input: input ?? '', maxBuffer: 1 << 28 });
  return { code: r.status, out: r.stdout.toString(), bytes: r.stdout, err: r.stderr.toString() };
}

const cfg = file('cfg.json', JSON.stringify({
  sensitiveFields: ['password'], redactPatterns: ['[a-z]+@example\\.com'], maxDepth: 5, maxStringLength: 10000,
}));
const records = (out) => out.trimEnd().split('\n').map((l) => JSON.parse(l));
const iso = (ms) => new Date(ms).toISOString().replace(/\.000Z$|Z$/, '+00:00');

test('pino logs: numeric levels as names, millisecond and second times', () => {
  const lines = [];
  const dest = { write: (s) => lines.push(s) };
  const ms = pino({ base: { service: 'api' } }, dest);
  ms.info({ password: 'hunter2', user: 'ann@example.com' }, 'signed in');
  ms.error({ time: 'not this one' }, 'failed');
  const secs = pino({ timestamp: pino.stdTimeFunctions.unixTime }, dest);
  secs.warn('in seconds');
  const written = lines.map((l) => JSON.parse(l));
  const log = file('pino.log', lines.slice(0, 2).join(''));
  const r = scrub(['--config', cfg, '--level-names', log]);
  assert.strictEqual(r.code, 0, r.err);
  const [a, b] = records(r.out);
  assert.deepStrictEqual([a.level, a.message, a.service, a.password, a.user, a.timestamp],
    ['info', 'signed in', 'api', '[REDACTED]', '[REDACTED]', iso(written[0].time)]);
  // The record's own "time" member repeats pino's: the last one counts.
  assert.strictEqual(b.level, 'error');
  // jq-style selection by name works on every line.
  assert.deepStrictEqual(records(r.out).filter((x) => x.level === 'error').length, 1);

  // Seconds read as milliseconds are 1970: warned about, and fixed by the unit.
  const secLog = file('pino-s.log', lines[2]);
  const asMs = scrub(['--config', cfg, secLog]);
  assert.strictEqual(asMs.code, 0, asMs.err);
  assert.match(asMs.out, /"timestamp":"1970-01-/);
  assert.match(asMs.err, /every time read is before 1975 .* give --time-unit/);
  const asS = scrub(['--config', cfg, '--time-unit', 's', secLog]);
  assert.strictEqual(records(asS.out)[0].timestamp, iso(written[2].time * 1000));
  assert.doesNotMatch(asS.err, /1975/);
  assert.strictEqual(records(asS.out)[0].level, '40');
});

test('bunyan logs: the service from "name", its numeric levels and ISO times', () => {
  const lines = [];
  const log = bunyan.createLogger({ name: 'billing', streams: [{ level: 'trace', stream: { write: (s) => lines.push(s) } }] });
  log.fatal({ card: 'x', password: 'pw', message: 'a member called message' }, 'charge %d failed', 42);
  log.trace('tiny');
  const written = lines.map((l) => JSON.parse(l));
  const r = scrub(['--config', cfg, '--service-field', 'name', '--message-field', 'msg', '--level-names', '--strict'],
    lines.join(''));
  // The record's own "message" member is kept, and --strict says so.
  assert.strictEqual(r.code, 3, r.err);
  assert.match(r.err, /1 member\(s\) under a name the line writes itself/);
  const [a, b] = records(r.out);
  assert.deepStrictEqual([a.level, a.service, a.message, a._message, a.password, a.v, a.pid, a.timestamp],
    ['fatal', 'billing', 'charge 42 failed', 'a member called message', '[REDACTED]', 0, process.pid,
      iso(Date.parse(written[0].time))]);
  assert.strictEqual(b.level, 'trace');
  assert.ok(!('name' in a));
});

test('winston logs: local times without a zone are read in the zone given', async () => {
  const chunks = [];
  const sink = new Writable({ write(c, _e, done) { chunks.push(c); done(); } });
  const savedTz = process.env.TZ;
  process.env.TZ = 'Asia/Kolkata';
  const before = Math.floor(Date.now() / 1000) * 1000;
  const logger = winston.createLogger({
    format: winston.format.combine(winston.format.timestamp({ format: 'YYYY-MM-DD HH:mm:ss' }), winston.format.json()),
    transports: [new winston.transports.Stream({ stream: sink })],
  });
  logger.info('paid', { password: 'pw', service: 'shop' });
  logger.warn('late');
  await new Promise((resolve) => { logger.on('finish', resolve); logger.end(); });
  const after = Date.now();
  if (savedTz === undefined) delete process.env.TZ; else process.env.TZ = savedTz;
  const text = Buffer.concat(chunks).toString();
  assert.match(text, /"timestamp":"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d"/);

  const r = scrub(['--config', cfg, '--time-zone', 'Asia/Kolkata'], text);
  assert.strictEqual(r.code, 0, r.err);
  const [a, b] = records(r.out);
  assert.deepStrictEqual([a.level, a.message, a.service, a.password, b.level], ['info', 'paid', 'shop', '[REDACTED]', 'warn']);
  for (const rec of [a, b]) {
    const t = Date.parse(rec.timestamp);
    assert.ok(t >= before && t <= after, `${rec.timestamp} not between ${iso(before)} and ${iso(after)}`);
  }
  // Without a zone they are read as UTC, and standard error says so.
  const utc = scrub(['--config', cfg], text);
  assert.strictEqual(Date.parse(records(utc.out)[0].timestamp) - Date.parse(a.timestamp), 19800000);
  assert.match(utc.err, /2 record\(s\) had times without a zone, read as UTC/);
});

test('lines that are not records are dropped by default, copied or stopped at on request', () => {
  const rec = (n) => JSON.stringify({ msg: `r${n}`, time: 1714564800000, password: 'pw' });
  // A plain-text line with secrets, a blank CRLF line, a truncated last record.
  const input = `${rec(1)}\r\nPOST /login password=hunter2 alice@example.com\r\n\r\n${rec(2)}\n{"msg":"x","password":"leak1"`;
  const dropped = scrub(['--config', cfg], input);
  assert.strictEqual(dropped.code, 3);
  assert.deepStrictEqual(records(dropped.out).map((x) => x.message), ['r1', 'r2']);
  assert.doesNotMatch(dropped.out, /hunter2|leak1|alice/);
  assert.match(dropped.err, /2 line\(s\) were not records .* dropped \(first: line 2 of standard input\)/);

  const copied = scrub(['--config', cfg, '--other-lines', 'copy'], input);
  assert.strictEqual(copied.code, 0, copied.err);
  const lines = copied.out.split('\n');
  assert.deepStrictEqual(lines.slice(1), ['POST /login password=hunter2 alice@example.com\r', '\r', lines[3],
    '{"msg":"x","password":"leak1"', '']);
  assert.strictEqual(scrub(['--config', cfg, '--other-lines', 'copy', '--strict'], input).code, 3);

  const stopped = scrub(['--config', cfg, '--other-lines', 'stop'], input);
  assert.strictEqual(stopped.code, 3);
  assert.deepStrictEqual(records(stopped.out).map((x) => x.message), ['r1']);
  assert.match(stopped.err, /line 2 of standard input is not a record .* stopped there/);

  const bad = scrub(['--config', cfg, '--other-lines', 'keep']);
  assert.strictEqual(bad.code, 1);
  assert.match(bad.err, /--other-lines must be one of drop, copy, stop/);
});

test('gzip input is read decompressed, a .gz output is written compressed', () => {
  const text = Array.from({ length: 2000 }, (_, i) => JSON.stringify({ msg: `m${i}`, time: i, password: 'pw' })).join('\n') + '\n';
  const plain = scrub(['--config', cfg, '-q'], text);
  assert.strictEqual(plain.code, 0, plain.err);
  // Two gzip members one after the other, as `cat a.gz b.gz` gives.
  const half = text.indexOf('\n', text.length >> 1) + 1;
  const gz = file('in.log.gz', Buffer.concat([zlib.gzipSync(text.slice(0, half)), zlib.gzipSync(text.slice(half))]));
  const out = path.join(tmp, 'out.log.gz');
  const r = scrub(['--config', cfg, '-q', '-o', out, gz]);
  assert.strictEqual(r.code, 0, r.err);
  assert.strictEqual(zlib.gunzipSync(fs.readFileSync(out)).toString(), plain.out);
  // Standard input too; the secrets of a gzip file never come out as "lines".
  const fromStdin = scrub(['--config', cfg, '-q'], fs.readFileSync(gz));
  assert.strictEqual(fromStdin.out, plain.out);
  const broken = scrub(['--config', cfg, file('broken.gz', zlib.gzipSync(text).subarray(0, 500))]);
  assert.strictEqual(broken.code, 2);
  assert.match(broken.err, /cannot read .*broken\.gz/);
});

test('--jobs 8 writes what --jobs 1 writes, byte for byte, counts included', () => {
  // Several batches of varied lines: records of some shapes, CRLF, plain
  // text, bytes that are not UTF-8, numbers beyond a double, and one line
  // long enough to be masked on the main thread.
  const parts = [];
  for (let i = 0; i < 40000; i++) {
    const k = i % 7;
    // The first line that is not a record comes late, so that --other-lines
    // stop ends the run in a later batch.
    if (k === 0 && i > 30000) parts.push(Buffer.from(`plain ${i} password=p${i}\n`));
    else if (k === 1) parts.push(Buffer.from(`${JSON.stringify({ level: 30 + (i % 3) * 10, msg: `m${i}`, time: 1714564800000 + i, user: `u${i}@example.com` })}\r\n`));
    else if (k === 2) parts.push(Buffer.from(`{"msg":"big","n":1e400,"i":${i},"time":${i}}\n`));
    else if (k === 3 && i % 1000 === 3 && i > 30000) parts.push(Buffer.from([0x7b, 0xff, 0x7d, 0x0a]));
    else if (k === 4) parts.push(Buffer.from(`{"level":"info","timestamp":"2024-05-01 12:00:0${i % 10}","password":"x","level":"y"}\n`));
    else parts.push(Buffer.from(`${JSON.stringify({ msg: 'nested', time: i, a: { b: [i, { password: 'p', c: 'é'.repeat(i % 50) }] } })}\n`));
    if (i === 20000) parts.push(Buffer.from(`${JSON.stringify({ msg: 'long', time: 0, s: 'x'.repeat(5 << 20) })}\n`));
  }
  const log = file('mixed.log', Buffer.concat(parts));
  const cfgLong = file('cfg-long.json', JSON.stringify({ sensitiveFields: ['password'], redactPatterns: ['[a-z0-9]+@example\\.com'], maxDepth: 5, maxStringLength: 6 << 20 }));
  for (const mode of [['--other-lines', 'copy', '--level-names'], ['--other-lines', 'stop'], []]) {
    const runs = [1, 8].map((jobs) => {
      const masked = path.join(tmp, `masked-${jobs}.log`);
      const raw = path.join(tmp, `raw-${jobs}.log`);
      const r = scrub(['--config', cfgLong, '--jobs', String(jobs), '--dual', '-o', masked, '--raw-output', raw, ...mode, log]);
      return { code: r.code, err: r.err, masked: fs.readFileSync(masked), raw: fs.readFileSync(raw) };
    });
    assert.ok(runs[0].masked.length > 1e6);
    assert.deepStrictEqual([runs[1].code, runs[1].err], [runs[0].code, runs[0].err], mode.join(' '));
    assert.ok(runs[1].masked.equals(runs[0].masked), `${mode.join(' ')}: masked lines differ`);
    assert.ok(runs[1].raw.equals(runs[0].raw), `${mode.join(' ')}: raw lines differ`);
  }
  const copy = scrub(['--config', cfgLong, '--jobs', '4', '--other-lines', 'copy', log]);
  assert.ok(copy.out.includes(`"s":"${'x'.repeat(5 << 20)}"`));
  assert.strictEqual(scrub(['--config', cfg, '--jobs', '0']).code, 1);
});

test('a live stream gets each line masked as it comes, not when a batch fills', async () => {
  const { spawn } = require('node:child_process');
  const child = spawn(process.execPath, [bin, '--config', cfg, '-q', '--jobs', '8'], { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  const seen = (text) => new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      child.kill();
      reject(new Error(`no "${text}" within 10 s; output so far: ${out}`));
    }, 10000);
    const check = () => {
      if (!out.includes(text)) return;
      clearTimeout(timer);
      child.stdout.off('data', check);
      resolve();
    };
    child.stdout.on('data', check);
    check();
  });
  child.stdin.write('{"msg":"first","password":"pw","time":0}\n{"msg":"sec');
  await seen('"message":"first"');
  child.stdin.end('ond","time":0}\n');
  await seen('"message":"second"');
  const code = await new Promise((resolve) => child.on('close', resolve));
  assert.strictEqual(code, 0);
  assert.strictEqual(out.split('\n').length, 3);
  assert.doesNotMatch(out, /"pw"/);
});
