#!/usr/bin/env node
'use strict';
// talvern-scrub: masks newline-delimited JSON log records with the add-on.
// Run with --help for the usage text. When required as a module it exports
// its pieces (argument parsing, record splitting, time conversion) for tests.
const fs = require('node:fs');
const path = require('node:path');
const { MAX_STRING_LENGTH } = require('node:buffer').constants;

const USAGE = `usage: talvern-scrub --config CONFIG.json [options] [FILE ...]

Reads newline-delimited JSON log records from the FILEs in order (or from
standard input when there is none, or for the name -) and writes one masked
line per record through fastSerializeFromJson.

options:
  --config FILE         configuration document, as configureNative takes it (required)
  --output FILE, -o     write the masked lines to FILE instead of standard output
  --dual                also write the raw (unmasked) line of every record,
                        to the file named by --raw-output
  --raw-output FILE     where --dual writes the raw lines
  --level-field NAME    field holding the level (default: level)
  --message-field NAME  field holding the message (default: message, then msg)
  --time-field NAME     field holding the time, milliseconds or RFC 3339 text
                        (default: time, then timestamp)
  --service-field NAME  field holding the service (default: service)
  --quiet, -q           no progress line on standard error
  --version             the package version
  --help, -h            this text

The other fields of a record are its metadata. A line that is not a JSON
object is copied through unchanged and counted on standard error.
Exit codes: 0 done, 1 bad arguments, configuration or add-on, 2 input or output error.`;

class UsageError extends Error {}
class IoError extends Error {}

const VALUE_OPTIONS = new Map([
  ['--config', 'config'], ['--output', 'output'], ['-o', 'output'], ['--raw-output', 'rawOutput'],
  ['--level-field', 'levelField'], ['--message-field', 'messageField'],
  ['--time-field', 'timeField'], ['--service-field', 'serviceField'],
]);
const FIELD_OPTIONS = new Set(['levelField', 'messageField', 'timeField', 'serviceField']);

function parseArgs(argv) {
  const o = {
    config: null, output: null, rawOutput: null, dual: false, quiet: false, help: false, version: false, files: [],
    levelField: ['level'], messageField: ['message', 'msg'], timeField: ['time', 'timestamp'], serviceField: ['service'],
  };
  let onlyFiles = false;
  for (let i = 0; i < argv.length; i++) {
    let a = argv[i];
    if (onlyFiles || a === '-' || !a.startsWith('-')) {
      o.files.push(a);
      continue;
    }
    let inline = null;
    const eq = a.indexOf('=');
    if (a.startsWith('--') && eq > 0) {
      inline = a.slice(eq + 1);
      a = a.slice(0, eq);
    }
    const key = VALUE_OPTIONS.get(a);
    if (key) {
      let v = inline;
      if (v === null) {
        if (i + 1 >= argv.length) throw new UsageError(`${a} needs a value`);
        v = argv[++i];
      }
      if (v === '') throw new UsageError(`${a} needs a non-empty value`);
      o[key] = FIELD_OPTIONS.has(key) ? [v] : v;
      continue;
    }
    if (inline !== null) throw new UsageError(`${a} takes no value`);
    switch (a) {
      case '--': onlyFiles = true; break;
      case '--dual': o.dual = true; break;
      case '--quiet': case '-q': o.quiet = true; break;
      case '--help': case '-h': o.help = true; break;
      case '--version': o.version = true; break;
      default: throw new UsageError(`unknown option ${a}`);
    }
  }
  if (o.help || o.version) return o;
  if (!o.config) throw new UsageError('--config is required');
  if (o.dual && !o.rawOutput) throw new UsageError('--dual needs --raw-output FILE');
  if (!o.dual && o.rawOutput) throw new UsageError('--raw-output goes with --dual');
  if (o.files.filter((f) => f === '-').length > 1) throw new UsageError('standard input (-) can be read only once');
  return o;
}

// ---------------------------------------------------------------------------
// Configuration

const CONFIG_KEYS = ['sensitiveFields', 'redactPatterns', 'maskingRules', 'maxDepth', 'maxStringLength', 'sanitize'];

// Installs the configuration file's text. Throws UsageError with the reason
// it can give; returns warnings about documents that install but are
// unlikely to do what was meant.
function installConfig(file, native) {
  let text;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch (e) {
    throw new UsageError(e.code === 'ENOENT' ? `configuration file not found: ${file}`
      : `cannot read configuration ${file}: ${e.message}`);
  }
  // Editors on some systems start a UTF-8 file with a byte order mark, which
  // is not JSON text.
  if (text.charCodeAt(0) === 0xfeff) text = text.slice(1);
  let doc;
  try {
    doc = JSON.parse(text);
  } catch (e) {
    throw new UsageError(`configuration ${file} is not JSON: ${e.message}`);
  }
  if (!native.configureNative(text)) {
    throw new UsageError(`configuration ${file} was rejected by the add-on: a field of the wrong type or out of ` +
      'range, a repeated key, a masking rule without "pattern", or a pattern that does not compile');
  }
  return configWarnings(doc);
}

function configWarnings(doc) {
  const warnings = [];
  if (!doc || typeof doc !== 'object' || Array.isArray(doc)) return warnings;
  for (const k of Object.keys(doc)) {
    if (!CONFIG_KEYS.includes(k)) warnings.push(`configuration key "${k}" is not known and was ignored`);
  }
  const rules = Array.isArray(doc.maskingRules) ? doc.maskingRules : [];
  rules.forEach((r, i) => {
    const noSpec = Array.isArray(r) ? r.length < 3 : r && typeof r === 'object' && !('spec' in r);
    if (noSpec) {
      warnings.push(`masking rule ${i + 1} has no "spec": string values under matching keys become empty ` +
        '(give "spec": {} for the defaults)');
    }
  });
  return warnings;
}

// ---------------------------------------------------------------------------
// Records

const STRUCTURE = /["{}[\]]/g;
const isWs = (c) => c === 0x20 || c === 0x09 || c === 0x0a || c === 0x0d;

function skipWs(s, i) {
  while (i < s.length && isWs(s.charCodeAt(i))) i++;
  return i;
}

// Index just past the JSON string that opens at i, or -1.
function skipString(s, i) {
  let j = i + 1;
  for (;;) {
    const q = s.indexOf('"', j);
    if (q < 0) return -1;
    let b = q - 1;
    while (s.charCodeAt(b) === 0x5c) b--;
    if ((q - 1 - b) % 2 === 0) return q + 1;
    j = q + 1;
  }
}

// Index just past the JSON value that starts at i, or -1. Containers are
// skipped by counting brackets; their content is checked by whoever reads it.
function skipValue(s, i) {
  const c = s.charCodeAt(i);
  if (c === 0x22) return skipString(s, i);
  if (c === 0x7b || c === 0x5b) {
    let depth = 0;
    STRUCTURE.lastIndex = i;
    for (;;) {
      const m = STRUCTURE.exec(s);
      if (!m) return -1;
      const ch = s.charCodeAt(m.index);
      if (ch === 0x22) {
        const e = skipString(s, m.index);
        if (e < 0) return -1;
        STRUCTURE.lastIndex = e;
      } else if (ch === 0x7b || ch === 0x5b) {
        depth++;
      } else if (--depth === 0) {
        return m.index + 1;
      }
    }
  }
  let j = i;
  while (j < s.length) {
    const ch = s.charCodeAt(j);
    if (ch === 0x2c || ch === 0x7d || ch === 0x5d || isWs(ch)) break;
    j++;
  }
  return j > i ? j : -1;
}

// The top-level members of a line holding one JSON object: each member's
// decoded key, where it starts (its key's quote), where its value starts and
// where it ends. Null when the line is visibly not one JSON object.
function topLevelMembers(line) {
  let i = skipWs(line, 0);
  if (line.charCodeAt(i) !== 0x7b) return null;
  i = skipWs(line, i + 1);
  const members = [];
  if (line.charCodeAt(i) === 0x7d) {
    i++;
  } else {
    for (;;) {
      if (line.charCodeAt(i) !== 0x22) return null;
      const keyEnd = skipString(line, i);
      if (keyEnd < 0) return null;
      const rawKey = line.slice(i + 1, keyEnd - 1);
      let key = rawKey;
      if (rawKey.includes('\\')) {
        try {
          key = JSON.parse(line.slice(i, keyEnd));
        } catch {
          return null;
        }
      }
      const colon = skipWs(line, keyEnd);
      if (line.charCodeAt(colon) !== 0x3a) return null;
      const valueStart = skipWs(line, colon + 1);
      const end = skipValue(line, valueStart);
      if (end < 0) return null;
      members.push({ key, start: i, valueStart, end, taken: false });
      i = skipWs(line, end);
      const c = line.charCodeAt(i);
      if (c === 0x7d) { i++; break; }
      if (c !== 0x2c) return null;
      i = skipWs(line, i + 1);
    }
  }
  return skipWs(line, i) === line.length ? members : null;
}

const RFC3339 = /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(?:[Zz]|([+-])(\d{2}):(\d{2}))$/;

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar.
function daysFromCivil(y, m, d) {
  y -= m <= 2 ? 1 : 0;
  const era = Math.floor(y / 400);
  const yoe = y - era * 400;
  const doy = Math.floor((153 * (m + (m > 2 ? -3 : 9)) + 2) / 5) + d - 1;
  const doe = yoe * 365 + Math.floor(yoe / 4) - Math.floor(yoe / 100) + doy;
  return era * 146097 + doe - 719468;
}

function daysInMonth(y, m) {
  if (m === 2) return (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0 ? 29 : 28;
  return [4, 6, 9, 11].includes(m) ? 30 : 31;
}

// Milliseconds since the epoch of an RFC 3339 date-time, or null. The offset
// is applied (the line is always written in UTC); fraction digits past the
// third are dropped, so the time is truncated to its millisecond, never
// rounded into the next one. A leap second (:60) counts as the first second
// of the next minute, as POSIX time does.
function rfc3339ToMillis(text) {
  const m = RFC3339.exec(text);
  if (!m) return null;
  const [y, mo, d, h, mi, s] = m.slice(1, 7).map(Number);
  if (mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo) || h > 23 || mi > 59 || s > 60) return null;
  const frac = m[7] ? Number((m[7] + '00').slice(0, 3)) : 0;
  let offset = 0;
  if (m[8]) {
    const oh = Number(m[9]);
    const om = Number(m[10]);
    if (oh > 23 || om > 59) return null;
    offset = (m[8] === '-' ? -1 : 1) * (oh * 60 + om) * 60000;
  }
  return (((daysFromCivil(y, mo, d) * 24 + h) * 60 + mi) * 60 + s) * 1000 + frac - offset;
}

// A record field as the text the add-on takes: strings as they are, null as
// the empty text, numbers and literals as written, containers as compact JSON.
const PLAIN_STRING = /^"[^"\\\x00-\x1f]*"$/;
function fieldText(source) {
  if (PLAIN_STRING.test(source)) return source.slice(1, -1);
  const v = JSON.parse(source);
  if (typeof v === 'string') return v;
  if (v === null) return '';
  if (typeof v === 'object') return JSON.stringify(v);
  return source;
}

class BadLine extends Error {}

const PLAIN_INTEGER = /^-?[1-9][0-9]{0,15}$|^0$/;

// The source text of the value of the first of `names` that the record has,
// or null; every member under that name is marked as taken. When a key
// repeats, its last value counts, as JSON.parse would have it.
function takeField(line, members, names) {
  for (const name of names) {
    let found = null;
    for (const m of members) {
      if (m.key === name) {
        found = m;
        m.taken = true;
      }
    }
    if (found) return line.slice(found.valueStart, found.end);
  }
  return null;
}

// Splits one line into the record's fields and its metadata JSON text.
// The metadata is the line itself with the consumed members cut out, so its
// numbers, escapes and order reach the add-on exactly as written. Returns
// null for a line that is not a JSON object; throws BadLine when a consumed
// value is not valid JSON.
function splitRecord(line, fields, now) {
  const members = topLevelMembers(line);
  if (!members) return null;
  let level, message, service, timeSource;
  try {
    level = takeField(line, members, fields.levelField);
    message = takeField(line, members, fields.messageField);
    timeSource = takeField(line, members, fields.timeField);
    service = takeField(line, members, fields.serviceField);
    level = level === null ? '' : fieldText(level);
    message = message === null ? '' : fieldText(message);
    service = service === null ? '' : fieldText(service);
  } catch {
    throw new BadLine();
  }
  let timestamp = null;
  let invalidTime = null;
  if (timeSource !== null) {
    let v;
    if (PLAIN_INTEGER.test(timeSource)) {
      v = Number(timeSource);
    } else if (PLAIN_STRING.test(timeSource)) {
      v = timeSource.slice(1, -1);
    } else {
      try {
        v = JSON.parse(timeSource);
      } catch {
        throw new BadLine();
      }
    }
    if (typeof v === 'number') timestamp = v;
    else if (typeof v === 'string') timestamp = rfc3339ToMillis(v);
    if (timestamp === null && v !== null) invalidTime = timeSource;
  }
  const timeMissing = timestamp === null;
  if (timeMissing) timestamp = now();
  // The kept members are copied in runs: from the first of a run of kept
  // members to the end of its last, separators included.
  let metadata = '';
  let runStart = -1;
  for (let k = 0; k <= members.length; k++) {
    const m = members[k];
    if (m && !m.taken) {
      if (runStart < 0) runStart = m.start;
      continue;
    }
    if (runStart >= 0) {
      metadata += (metadata ? ',' : '') + line.slice(runStart, members[k - 1].end);
      runStart = -1;
    }
  }
  // An unreadable time is kept as metadata, so nothing of the record is lost.
  if (invalidTime !== null) metadata += `${metadata ? ',' : ''}"invalidTime":${invalidTime}`;
  return { level, message, timestamp, service, metadata: `{${metadata}}`, timeMissing };
}

// ---------------------------------------------------------------------------
// Streaming

const INVALID_METADATA = '[TALVERN_NATIVE_ERROR]: invalid metadata json';
const NEWLINE = Buffer.from('\n');

// Output for one input chunk: runs of masked lines as one string, lines
// passed through as their own bytes.
class Batch {
  constructor() {
    this.parts = [];
    this.text = [];
  }

  line(s) {
    this.text.push(s);
  }

  // The line is copied: it may lie in a read buffer that is filled again
  // before the output has taken it.
  bytes(b) {
    this.endText();
    this.parts.push(Buffer.from(b), NEWLINE);
  }

  endText() {
    if (this.text.length) {
      this.text.push('');
      this.parts.push(this.text.join('\n'));
      this.text = [];
    }
  }

  take() {
    this.endText();
    const p = this.parts;
    this.parts = [];
    return p;
  }
}

// A writable destination that remembers its first error, so that a failed
// write ends the run instead of hanging on a drain that never comes.
class Sink {
  constructor(stream, name) {
    this.stream = stream;
    this.name = name;
    this.error = null;
    stream.on('error', (e) => {
      if (!this.error) this.error = e;
    });
  }

  // Writes the parts; resolves once the stream can take more.
  async write(parts) {
    if (this.error) return;
    for (const p of parts) this.stream.write(p);
    await this.drained();
  }

  drained() {
    if (this.error || !this.stream.writableNeedDrain) return null;
    return new Promise((resolve) => {
      const done = () => {
        this.stream.off('drain', done);
        this.stream.off('error', done);
        this.stream.off('close', done);
        resolve();
      };
      this.stream.on('drain', done);
      this.stream.on('error', done);
      this.stream.on('close', done);
    });
  }

  async close() {
    if (this.error) return;
    if (this.stream === process.stdout) {
      await this.drained();
      return;
    }
    await new Promise((resolve) => {
      this.stream.once('error', resolve);
      this.stream.end(resolve);
    });
  }
}

function openOutput(file) {
  try {
    const fd = fs.openSync(file, 'w');
    return new Sink(fs.createWriteStream(null, { fd }), file);
  } catch (e) {
    throw new IoError(`cannot write ${file}: ${e.message}`);
  }
}

// Every input is checked before any output is written; each is opened only
// when its turn comes, so a long list of files holds one descriptor at a time.
function openInputs(files) {
  return files.map((f) => {
    if (f === '-') return { name: 'standard input', stream: () => process.stdin };
    try {
      if (fs.statSync(f).isDirectory()) throw Object.assign(new Error('is a directory'), { code: 'EISDIR' });
      fs.accessSync(f, fs.constants.R_OK);
    } catch (e) {
      throw new IoError(e.code === 'ENOENT' ? `input file not found: ${f}` : `cannot read ${f}: ${e.message}`);
    }
    return { name: f, stream: () => fs.createReadStream(f, { highWaterMark: 1 << 18 }) };
  });
}

// The same file as input and output would be truncated before it is read.
function checkNotInput(outFile, files) {
  let out;
  try {
    out = fs.statSync(outFile);
  } catch {
    return;
  }
  for (const f of files) {
    if (f === '-') continue;
    try {
      const s = fs.statSync(f);
      if (s.dev === out.dev && s.ino === out.ino) throw new UsageError(`output ${outFile} is also an input`);
    } catch (e) {
      if (e instanceof UsageError) throw e;
    }
  }
}

class Scrubber {
  constructor(native, opts, out, rawOut) {
    this.native = native;
    this.fields = opts;
    this.out = out;
    this.rawOut = rawOut;
    this.records = 0;
    this.passed = 0;
    this.firstPassed = null;
    this.noTime = 0;
    this.unreadable = 0;
    this.bytes = 0;
    this.now = () => Date.now();
  }

  // One line (without its terminator) into the batches.
  line(buf, where, masked, raw) {
    let rec = null;
    let text = null;
    const first = buf.length ? buf[0] : 0;
    // Only a line that opens with "{" (after white space) can be a record,
    // and only one that fits in a JavaScript string can be read as one.
    if ((first === 0x7b || first === 0x20 || first === 0x09 || first === 0x0d) && buf.length <= MAX_STRING_LENGTH) {
      text = buf.toString('utf8');
      try {
        rec = splitRecord(text, this.fields, this.now);
      } catch (e) {
        if (!(e instanceof BadLine)) throw e;
        rec = null;
      }
    }
    if (!rec) {
      this.pass(buf, where, masked, raw);
      return;
    }
    let m;
    let r;
    if (raw) {
      const d = this.native.fastSerializeFromJsonDual(rec.level, rec.message, rec.timestamp, rec.service, rec.metadata);
      m = d.masked;
      r = d.raw;
    } else {
      m = this.native.fastSerializeFromJson(rec.level, rec.message, rec.timestamp, rec.service, rec.metadata);
    }
    if (m === INVALID_METADATA) {
      // JSON text the add-on does not read (nested deeper than it allows, a
      // lone surrogate escape, a number beyond a double) is still one object
      // for JSON.parse; other lines are simply not JSON.
      try {
        JSON.parse(text);
      } catch {
        this.pass(buf, where, masked, raw);
        return;
      }
      this.unreadable++;
      m = this.native.fastSerializeFromJson(rec.level, rec.message, rec.timestamp, rec.service, '');
      r = m;
    }
    if (rec.timeMissing) this.noTime++;
    this.records++;
    masked.line(m);
    if (raw) raw.line(r);
  }

  pass(buf, where, masked, raw) {
    // Blank lines are kept, so that output lines match input lines, but they
    // are not worth a warning.
    if (!buf.every(isWs)) {
      this.passed++;
      if (!this.firstPassed) this.firstPassed = where();
    }
    masked.bytes(buf);
    if (raw) raw.bytes(buf);
  }

  // Reads one input to its end, line by line; LF and CRLF both end a line.
  async input(name, stream, progress) {
    const masked = new Batch();
    const raw = this.rawOut ? new Batch() : null;
    let pending = [];
    let lineNo = 0;
    const where = () => `line ${lineNo} of ${name}`;
    const emit = (buf) => {
      lineNo++;
      let end = buf.length;
      if (end && buf[end - 1] === 0x0d) end--;
      this.line(end === buf.length ? buf : buf.subarray(0, end), where, masked, raw);
    };
    try {
      for await (const chunk of stream) {
        this.bytes += chunk.length;
        let start = 0;
        let nl = chunk.indexOf(0x0a);
        while (nl >= 0) {
          if (pending.length) {
            pending.push(chunk.subarray(start, nl));
            emit(Buffer.concat(pending));
            pending = [];
          } else {
            emit(chunk.subarray(start, nl));
          }
          start = nl + 1;
          nl = chunk.indexOf(0x0a, start);
        }
        // The unfinished line is copied: the stream may reuse its buffers.
        if (start < chunk.length) pending.push(Buffer.from(chunk.subarray(start)));
        await this.flush(masked, raw);
        if (this.out.error || (this.rawOut && this.rawOut.error)) return;
        if (progress) progress.tick();
      }
    } catch (e) {
      // Stream failures are system errors; anything else is a fault here.
      if (!e || !e.code) throw e;
      throw new IoError(`cannot read ${name}: ${e.message}`);
    }
    // A last line without a line feed is still a line; an empty one is not.
    if (pending.length) emit(Buffer.concat(pending));
    await this.flush(masked, raw);
  }

  async flush(masked, raw) {
    const w1 = this.out.write(masked.take());
    const w2 = raw && this.rawOut.write(raw.take());
    await w1;
    await w2;
  }
}

class Progress {
  constructor(scrubber) {
    this.s = scrubber;
    this.started = process.hrtime.bigint();
    this.last = 0n;
    this.shown = false;
  }

  tick(final = false) {
    const t = process.hrtime.bigint();
    if (!final && t - this.last < 200000000n) return;
    this.last = t;
    const secs = Number(t - this.started) / 1e9;
    const mb = this.s.bytes / 1e6;
    const rate = secs > 0 ? mb / secs : 0;
    process.stderr.write(`\r\x1b[K${this.s.records} records, ${mb.toFixed(1)} MB, ${rate.toFixed(1)} MB/s`);
    this.shown = true;
  }

  end() {
    this.tick(true);
    process.stderr.write('\n');
  }
}

function loadNative() {
  try {
    return require(process.env.TALVERN_NATIVE_MODULE || path.join(__dirname, '..'));
  } catch (e) {
    throw new UsageError(`cannot load the add-on: ${e.message}`);
  }
}

async function main(argv) {
  const say = (msg) => process.stderr.write(`talvern-scrub: ${msg}\n`);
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
  if (opts.version) {
    process.stdout.write(require('../package.json').version + '\n');
    return 0;
  }
  const files = opts.files.length ? opts.files : ['-'];
  let native;
  let inputs;
  let out;
  let rawOut = null;
  try {
    native = loadNative();
    for (const w of installConfig(opts.config, native)) say(`warning: ${w}`);
    for (const o of [opts.output, opts.rawOutput]) if (o) checkNotInput(o, files);
    if (opts.output && opts.rawOutput && path.resolve(opts.output) === path.resolve(opts.rawOutput)) {
      throw new UsageError('--output and --raw-output name the same file');
    }
    inputs = openInputs(files);
    out = opts.output ? openOutput(opts.output) : new Sink(process.stdout, 'standard output');
    if (opts.dual) rawOut = openOutput(opts.rawOutput);
  } catch (e) {
    say(e.message);
    return e instanceof IoError ? 2 : 1;
  }

  const scrubber = new Scrubber(native, opts, out, rawOut);
  // The progress line would tear through masked lines shown on the same terminal.
  const progress = !opts.quiet && process.stderr.isTTY && !(out.stream === process.stdout && process.stdout.isTTY)
    ? new Progress(scrubber) : null;
  let code = 0;
  try {
    for (const input of inputs) {
      await scrubber.input(input.name, input.stream(), progress);
      if (out.error || (rawOut && rawOut.error)) break;
    }
  } catch (e) {
    if (!(e instanceof IoError)) throw e;
    if (progress) progress.end();
    say(e.message);
    code = 2;
  }
  await out.close();
  if (rawOut) await rawOut.close();
  for (const sink of [out, rawOut]) {
    if (!sink || !sink.error) continue;
    // A reader that stops early (head, a pager) is not a failure.
    if (sink.stream === process.stdout && sink.error.code === 'EPIPE') process.exit(code);
    if (progress && progress.shown) process.stderr.write('\n');
    say(`cannot write ${sink.name}: ${sink.error.message}`);
    return 2;
  }
  if (code) return code;
  if (progress) progress.end();
  if (scrubber.passed) {
    say(`${scrubber.passed} line(s) were not JSON objects and were passed through unchanged ` +
      `(first: ${scrubber.firstPassed})`);
  }
  if (scrubber.unreadable) {
    say(`${scrubber.unreadable} record(s) had metadata the add-on does not read (nested too deep, ` +
      'a lone surrogate escape or a number beyond a double) and were written without it');
  }
  if (scrubber.noTime) {
    say(`${scrubber.noTime} record(s) had no readable time and carry the time they were read`);
  }
  return 0;
}

if (require.main === module) {
  main(process.argv.slice(2)).then((code) => {
    process.exitCode = code;
  }, (e) => {
    process.stderr.write(`talvern-scrub: ${e && e.stack ? e.stack : e}\n`);
    process.exitCode = 1;
  });
}

module.exports = { parseArgs, splitRecord, topLevelMembers, rfc3339ToMillis, configWarnings, USAGE };
