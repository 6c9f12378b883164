'use strict';
// The scrubber's command line: the usage text and the parsing of arguments
// into options.
const fs = require('node:fs');
const os = require('node:os');
const { UsageError } = require('./streams.js');
const { UNIT_DIGITS, zoneOffset } = require('./times.js');
const { OTHER_LINES } = require('./masker.js');

// More workers than this rarely pay: writing the lines in order on the main
// thread becomes the limit.
const MAX_DEFAULT_JOBS = 8;
const DEFAULT_JOBS = Math.max(1, Math.min(MAX_DEFAULT_JOBS, (os.availableParallelism || (() => os.cpus().length))()));

const USAGE = `usage: talvern-scrub --config CONFIG.json [options] [FILE ...]

Reads newline-delimited JSON log records from the FILEs in order (or from
standard input when there is none, or for the name -) and writes one masked
line per record through fastSerializeFromJson. Gzip input is recognised and
read decompressed.

options:
  --config FILE         configuration document, as configureNative takes it (required)
  --output FILE, -o     write the masked lines to FILE instead of standard output
                        (compressed with gzip when FILE ends in .gz)
  --dual                also write the raw (unmasked) line of every record,
                        to the file named by --raw-output
  --raw-output FILE     where --dual writes the raw lines
  --other-lines MODE    what to do with a line that is not a record: drop
                        (default), copy (unchanged, unmasked) or stop
  --strict              fail (status 3) when a record needed changing to keep
                        its data, or a line was copied unmasked
  --level-field NAME    field holding the level (default: level)
  --level-names         write numeric levels as names (10 trace ... 60 fatal)
  --level-map MAP       names for numeric levels, a JSON object of name to number
                        or a file holding one; implies --level-names
  --message-field NAME  field holding the message (default: message, then msg)
  --time-field NAME     field holding the time, a number or date-time text
                        (default: time, then timestamp)
  --time-unit UNIT      unit of numeric times: s, ms (default), us or ns
  --time-zone ZONE      zone of date-times written without one: UTC (default),
                        an offset such as +02:00, local, or a name such as
                        Europe/Berlin
  --service-field NAME  field holding the service (default: service)
  --jobs N, -j          mask on N worker threads (default: the cores, at most ${MAX_DEFAULT_JOBS})
  --quiet, -q           no progress line on standard error
  --version             the package version
  --help, -h            this text

The other fields of a record are its metadata; one under a name the line
writes itself (level, message, service, timestamp) is kept as _level and so on.
Exit codes: 0 done, 1 bad arguments, configuration or add-on, 2 input or output
error, 3 lines that were not records were dropped or stopped the run, or
--strict found a changed record.`;

const VALUE_OPTIONS = new Map([
  ['--config', 'config'], ['--output', 'output'], ['-o', 'output'], ['--raw-output', 'rawOutput'],
  ['--level-field', 'levelField'], ['--message-field', 'messageField'],
  ['--time-field', 'timeField'], ['--service-field', 'serviceField'],
  ['--other-lines', 'otherLines'], ['--level-map', 'levelMap'], ['--time-unit', 'timeUnit'],
  ['--time-zone', 'timeZone'], ['--jobs', 'jobs'], ['-j', 'jobs'],
]);
const FIELD_OPTIONS = new Set(['levelField', 'messageField', 'timeField', 'serviceField']);

// A level map from JSON text or from the file holding it.
function readLevelMap(value) {
  let text = value;
  if (!value.trimStart().startsWith('{')) {
    try {
      text = fs.readFileSync(value, 'utf8');
    } catch (e) {
      throw new UsageError(`--level-map: cannot read ${value}: ${e.message}`);
    }
  }
  let map;
  try {
    map = JSON.parse(text);
  } catch (e) {
    throw new UsageError(`--level-map: not JSON: ${e.message}`);
  }
  if (!map || typeof map !== 'object' || Array.isArray(map)) throw new UsageError('--level-map: expected an object of name to number');
  for (const [name, n] of Object.entries(map)) {
    if (!Number.isFinite(n)) throw new UsageError(`--level-map: level ${JSON.stringify(name)} is not a number`);
  }
  return map;
}

function parseArgs(argv) {
  const o = {
    config: null, output: null, rawOutput: null, dual: false, quiet: false, help: false, version: false, files: [],
    levelField: ['level'], messageField: ['message', 'msg'], timeField: ['time', 'timestamp'], serviceField: ['service'],
    otherLines: 'drop', strict: false, levels: false, levelMap: null, timeUnit: 'ms', timeZone: null, jobs: DEFAULT_JOBS,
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
      case '--strict': o.strict = true; break;
      case '--level-names': o.levels = true; break;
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
  if (!OTHER_LINES.includes(o.otherLines)) throw new UsageError(`--other-lines must be one of ${OTHER_LINES.join(', ')}`);
  if (!(o.timeUnit in UNIT_DIGITS)) throw new UsageError('--time-unit must be s, ms, us or ns');
  if (typeof o.jobs === 'string') {
    if (!/^[0-9]+$/.test(o.jobs) || Number(o.jobs) < 1 || Number(o.jobs) > 256) {
      throw new UsageError('--jobs needs a whole number from 1 to 256');
    }
    o.jobs = Number(o.jobs);
  }
  if (o.timeZone !== null) {
    try {
      zoneOffset(o.timeZone);
    } catch (e) {
      throw new UsageError(`--time-zone: ${e.message}`);
    }
  }
  if (o.levelMap !== null) {
    o.levels = readLevelMap(o.levelMap);
  }
  return o;
}

// What the record splitter and the masker take from the options; plain
// data, so that it can be sent to a worker.
function maskerOptions(o) {
  return {
    levelField: o.levelField, messageField: o.messageField, timeField: o.timeField, serviceField: o.serviceField,
    levels: o.levels, timeUnit: o.timeUnit, timeZone: o.timeZone || 'UTC', otherLines: o.otherLines, dual: o.dual,
  };
}

module.exports = { parseArgs, maskerOptions, USAGE, DEFAULT_JOBS };
