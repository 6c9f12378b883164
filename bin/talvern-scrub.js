#!/usr/bin/env node
'use strict';
// talvern-scrub: masks newline-delimited JSON log records with the add-on.
// Run with --help for the usage text.
const fs = require('node:fs');
const readline = require('node:readline');
const path = require('node:path');

const USAGE = `usage: talvern-scrub --config CONFIG.json [options] [FILE ...]

Reads newline-delimited JSON log records from the FILEs (or standard input)
and writes one masked line per record through fastSerializeFromJson.

options:
  --config FILE         configuration document (as configureNative takes it); required
  --output FILE, -o     write masked lines to FILE instead of standard output
  --dual                also write the raw (unmasked) line of every record;
                        needs --raw-output
  --raw-output FILE     where --dual writes the raw lines
  --level-field NAME    field holding the level (default: level)
  --message-field NAME  field holding the message (default: message, then msg)
  --time-field NAME     field holding the timestamp, milliseconds or RFC 3339 text
                        (default: time, then timestamp)
  --service-field NAME  field holding the service (default: service)
  --quiet, -q           no progress line on standard error
  --help, -h            this text

A line that is not a JSON object is copied through unchanged and counted.
Exit codes: 0 done, 1 bad arguments or configuration, 2 input error.`;

class UsageError extends Error {}

function parseArgs(argv) {
  const o = {
    config: null, output: null, rawOutput: null, dual: false, quiet: false, files: [],
    levelField: ['level'], messageField: ['message', 'msg'], timeField: ['time', 'timestamp'], serviceField: ['service'],
  };
  const valueOf = (i, name) => {
    if (i + 1 >= argv.length) throw new UsageError(`${name} needs a value`);
    return argv[i + 1];
  };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    switch (a) {
      case '--config': o.config = valueOf(i, a); i++; break;
      case '--output': case '-o': o.output = valueOf(i, a); i++; break;
      case '--raw-output': o.rawOutput = valueOf(i, a); i++; break;
      case '--dual': o.dual = true; break;
      case '--quiet': case '-q': o.quiet = true; break;
      case '--level-field': o.levelField = [valueOf(i, a)]; i++; break;
      case '--message-field': o.messageField = [valueOf(i, a)]; i++; break;
      case '--time-field': o.timeField = [valueOf(i, a)]; i++; break;
      case '--service-field': o.serviceField = [valueOf(i, a)]; i++; break;
      case '--help': case '-h': o.help = true; break;
      case '-': o.files.push(a); break;
      default:
        if (a.startsWith('-')) throw new UsageError(`unknown option ${a}`);
        o.files.push(a);
    }
  }
  if (o.help) return o;
  if (!o.config) throw new UsageError('--config is required');
  if (o.dual && !o.rawOutput) throw new UsageError('--dual needs --raw-output FILE');
  if (!o.dual && o.rawOutput) throw new UsageError('--raw-output goes with --dual');
  return o;
}

function loadConfig(file, native) {
  let text;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch (e) {
    throw new UsageError(e.code === 'ENOENT' ? `configuration file not found: ${file}` : `cannot read configuration ${file}: ${e.message}`);
  }
  try {
    JSON.parse(text);
  } catch (e) {
    throw new UsageError(`configuration ${file} is not JSON: ${e.message}`);
  }
  if (!native.configureNative(text)) {
    throw new UsageError(`configuration ${file} was rejected by the add-on (a wrong field type or value, or a pattern that does not compile)`);
  }
}

// Milliseconds since the epoch from a number or an RFC 3339 text; NaN when
// absent or unreadable (the line then carries the epoch).
const RFC3339 = /^\d{4}-\d{2}-\d{2}[Tt ]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2})$/;
function toMillis(v) {
  if (typeof v === 'number') return v;
  if (typeof v === 'string' && RFC3339.test(v)) return Date.parse(v.replace(' ', 'T'));
  return NaN;
}

function takeField(rec, names) {
  for (const n of names) {
    if (Object.prototype.hasOwnProperty.call(rec, n)) {
      const v = rec[n];
      delete rec[n];
      return v;
    }
  }
  return undefined;
}

const asText = (v) => (v === undefined || v === null ? '' : typeof v === 'string' ? v : typeof v === 'object' ? JSON.stringify(v) : String(v));

// Writes with backpressure so memory stays flat on any input size.
function writer(stream) {
  return (text) => (stream.write(text) ? null : new Promise((resolve) => stream.once('drain', resolve)));
}

async function main(argv) {
  let opts;
  try {
    opts = parseArgs(argv);
  } catch (e) {
    process.stderr.write(`talvern-scrub: ${e.message}\n\n${USAGE}\n`);
    return 1;
  }
  if (opts.help) {
    process.stdout.write(USAGE + '\n');
    return 0;
  }
  const native = require(process.env.TALVERN_NATIVE_MODULE || path.join(__dirname, '..'));
  try {
    loadConfig(opts.config, native);
  } catch (e) {
    process.stderr.write(`talvern-scrub: ${e.message}\n`);
    return 1;
  }
  const files = opts.files.length ? opts.files : ['-'];
  for (const f of files) {
    if (f !== '-' && !fs.existsSync(f)) {
      process.stderr.write(`talvern-scrub: input file not found: ${f}\n`);
      return 2;
    }
  }

  const out = opts.output ? fs.createWriteStream(opts.output) : process.stdout;
  const rawOut = opts.dual ? fs.createWriteStream(opts.rawOutput) : null;
  const put = writer(out);
  const putRaw = rawOut && writer(rawOut);
  const progress = !opts.quiet && process.stderr.isTTY;
  const started = process.hrtime.bigint();
  let records = 0;
  let passed = 0;
  let bytes = 0;
  let lastShown = 0;

  const show = (final) => {
    const secs = Number(process.hrtime.bigint() - started) / 1e9;
    const mbs = secs > 0 ? bytes / 1e6 / secs : 0;
    process.stderr.write(`\r${records} records, ${(bytes / 1e6).toFixed(1)} MB, ${mbs.toFixed(1)} MB/s${final ? '\n' : ''}`);
  };

  for (const f of files) {
    const input = f === '-' ? process.stdin : fs.createReadStream(f);
    const lines = readline.createInterface({ input, crlfDelay: Infinity });
    let readError = null;
    input.once('error', (e) => {
      readError = e;
      lines.close();
    });
    try {
      for await (const line of lines) {
        bytes += Buffer.byteLength(line) + 1;
        let rec = null;
        try {
          rec = JSON.parse(line);
        } catch {
          rec = null;
        }
        let masked;
        let raw;
        if (rec === null || typeof rec !== 'object' || Array.isArray(rec)) {
          passed++;
          masked = raw = line;
        } else {
          const level = asText(takeField(rec, opts.levelField));
          const message = asText(takeField(rec, opts.messageField));
          const ts = toMillis(takeField(rec, opts.timeField));
          const service = asText(takeField(rec, opts.serviceField));
          const meta = JSON.stringify(rec);
          if (rawOut) {
            const dual = native.fastSerializeFromJsonDual(level, message, ts, service, meta);
            masked = dual.masked;
            raw = dual.raw;
          } else {
            masked = native.fastSerializeFromJson(level, message, ts, service, meta);
          }
          records++;
        }
        const w1 = put(masked + '\n');
        const w2 = putRaw && putRaw(raw + '\n');
        if (w1) await w1;
        if (w2) await w2;
        if (progress && records - lastShown >= 10000) {
          lastShown = records;
          show(false);
        }
      }
    } catch (e) {
      readError = readError || e;
    }
    if (readError) {
      process.stderr.write(`\ntalvern-scrub: cannot read ${f === '-' ? 'standard input' : f}: ${readError.message}\n`);
      return 2;
    }
  }
  if (progress) show(true);
  if (passed) process.stderr.write(`talvern-scrub: ${passed} line(s) were not JSON objects and were passed through unchanged\n`);
  const closeStream = (s) => new Promise((resolve) => (s === process.stdout ? resolve() : s.end(resolve)));
  await closeStream(out);
  if (rawOut) await closeStream(rawOut);
  return 0;
}

main(process.argv.slice(2)).then((code) => { process.exitCode = code; });
