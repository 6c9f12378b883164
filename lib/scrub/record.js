'use strict';
// Record splitting: one JSON line into the level, message, time and service
// that the output line takes, and the rest of the record as metadata JSON
// text. Independent of the command's arguments: the pino integration splits
// its lines with it too.
const { rfc3339ToMillis, zonelessToMillis, zoneOffset, numberToMillis, UNIT_DIGITS } = require('./times.js');
const { levelNamer } = require('../levels.js');

// Keys that the output line writes itself; a metadata member of the same
// name would be overwritten by them.
const RESERVED = new Set(['level', 'message', 'service', 'timestamp']);
// RESERVED.has without hashing the key: most keys differ in length from all four.
function isReserved(key) {
  switch (key.length) {
    case 5: return key === 'level';
    case 7: return key === 'message' || key === 'service';
    case 9: return key === 'timestamp';
    default: return false;
  }
}

const DEFAULT_FIELDS = Object.freeze({
  levelField: ['level'], messageField: ['message', 'msg'], timeField: ['time', 'timestamp'], serviceField: ['service'],
});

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
    let plain = 0;
    for (let j = i; j < s.length; j++) {
      const ch = s.charCodeAt(j);
      if (ch === 0x22) {
        j = skipString(s, j);
        if (j < 0) return -1;
        j--;
        plain = 0;
      } else if (ch === 0x7b || ch === 0x5b) {
        depth++;
        plain = 0;
      } else if (ch === 0x7d || ch === 0x5d) {
        if (--depth === 0) return j + 1;
        plain = 0;
      } else if (++plain === 16) {
        // A long run without strings or brackets (an array of numbers): the
        // regular expression engine finds its end faster than this loop,
        // which is faster on short runs.
        STRUCTURE.lastIndex = j;
        if (!STRUCTURE.test(s)) return -1;
        j = STRUCTURE.lastIndex - 2;
        plain = 0;
      }
    }
    return -1;
  }
  let j = i;
  while (j < s.length) {
    const ch = s.charCodeAt(j);
    if (ch === 0x2c || ch === 0x7d || ch === 0x5d || isWs(ch)) break;
    j++;
  }
  return j > i ? j : -1;
}

// The top-level members of one line, as parallel arrays that a splitter
// reuses from line to line: n members, each with its decoded key, where it
// starts (its key's quote), where its key ends, where its value starts and
// where it ends, and whether a field took it.
class Members {
  constructor() {
    this.n = 0;
    this.key = [];
    this.start = [];
    this.keyEnd = [];
    this.valueStart = [];
    this.end = [];
    this.taken = [];
  }

  has(key) {
    for (let k = 0; k < this.n; k++) if (this.key[k].length === key.length && this.key[k] === key) return true;
    return false;
  }
}

// Reads the members of a line holding one JSON object into ms; false when
// the line is visibly not one JSON object. `plain` tells that the line has
// no backslash, so that no key needs decoding.
function scanMembers(line, plain, ms) {
  ms.n = 0;
  let i = skipWs(line, 0);
  if (line.charCodeAt(i) !== 0x7b) return false;
  i = skipWs(line, i + 1);
  if (line.charCodeAt(i) === 0x7d) {
    i++;
  } else {
    for (;;) {
      if (line.charCodeAt(i) !== 0x22) return false;
      const keyEnd = skipString(line, i);
      if (keyEnd < 0) return false;
      let key = line.slice(i + 1, keyEnd - 1);
      if (!plain && key.includes('\\')) {
        try {
          key = JSON.parse(line.slice(i, keyEnd));
        } catch {
          return false;
        }
      }
      const colon = skipWs(line, keyEnd);
      if (line.charCodeAt(colon) !== 0x3a) return false;
      const valueStart = skipWs(line, colon + 1);
      const end = skipValue(line, valueStart);
      if (end < 0) return false;
      const k = ms.n++;
      ms.key[k] = key;
      ms.start[k] = i;
      ms.keyEnd[k] = keyEnd;
      ms.valueStart[k] = valueStart;
      ms.end[k] = end;
      ms.taken[k] = false;
      i = skipWs(line, end);
      const c = line.charCodeAt(i);
      if (c === 0x7d) { i++; break; }
      if (c !== 0x2c) return false;
      i = skipWs(line, i + 1);
    }
  }
  return skipWs(line, i) === line.length;
}

// The top-level members of a line holding one JSON object, one object
// each ({ key, start, keyEnd, valueStart, end, taken }), or null when the
// line is visibly not one JSON object.
function topLevelMembers(line) {
  const ms = new Members();
  if (!scanMembers(line, false, ms)) return null;
  const members = [];
  for (let k = 0; k < ms.n; k++) {
    members.push({ key: ms.key[k], start: ms.start[k], keyEnd: ms.keyEnd[k], valueStart: ms.valueStart[k], end: ms.end[k], taken: false });
  }
  return members;
}

// A record field as the text the add-on takes: strings as they are, null as
// the empty text, numbers and literals as written, containers as compact JSON.
// In a line without backslashes a string value is plain unless it holds a
// control character.
const PLAIN_STRING = /^"[^"\\\x00-\x1f]*"$/;
function fieldText(source, plain) {
  if (plain ? isPlainString(source) : PLAIN_STRING.test(source)) return source.slice(1, -1);
  const v = JSON.parse(source);
  if (typeof v === 'string') return v;
  if (v === null) return '';
  if (typeof v === 'object') return JSON.stringify(v);
  return source;
}

// Number(text) for a text that PLAIN_INTEGER matches. Up to 15 digits the
// value is summed exactly from the digits; longer ones may be beyond 2^53,
// where Number rounds.
function integerValue(text) {
  const neg = text.charCodeAt(0) === 0x2d;
  const from = neg ? 1 : 0;
  if (text.length - from > 15) return Number(text);
  let n = 0;
  for (let i = from; i < text.length; i++) n = n * 10 + text.charCodeAt(i) - 0x30;
  return neg ? -n : n;
}

// PLAIN_STRING.test for the source of a value in a line without
// backslashes: a string (its only quotes are its first and last character)
// without control characters.
function isPlainString(source) {
  if (source.charCodeAt(0) !== 0x22) return false;
  for (let i = 1; i < source.length - 1; i++) if (source.charCodeAt(i) < 0x20) return false;
  return true;
}

class BadLine extends Error {}

const PLAIN_INTEGER = /^-?[1-9][0-9]{0,15}$|^0$/;
const NUMBER = /^-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:[eE][+-]?[0-9]+)?$/;

// The index of the member of the first of `names` that the record has, or
// -1; every member under that name is marked as taken. When a key repeats,
// its last value counts, as JSON.parse would have it.
function takeField(ms, names) {
  for (const name of names) {
    let found = -1;
    for (let k = 0; k < ms.n; k++) {
      // Lengths first: most keys differ in length from the name.
      if (ms.key[k].length === name.length && ms.key[k] === name) {
        found = k;
        ms.taken[k] = true;
      }
    }
    if (found >= 0) return found;
  }
  return -1;
}

const valueText = (line, ms, k) => (k < 0 ? null : line.slice(ms.valueStart[k], ms.end[k]));

// A name for a kept member that no member of the record has: the name with
// one more leading underscore each time, until it is free.
function freeName(name, ms) {
  let n = `_${name}`;
  while (isReserved(n) || ms.has(n)) n = `_${n}`;
  return n;
}

// Builds a splitter from these options, all optional:
//   levelField, messageField, timeField, serviceField: arrays of names, the
//     first one present is taken (defaults as DEFAULT_FIELDS);
//   levels: true to name numeric levels on the shared scale, or an object of
//     name -> number extending it; numeric levels stay numbers' text without;
//   timeUnit: 's', 'ms' (default), 'us' or 'ns', for numeric times;
//   timeZone: the zone of date-times written without one (default UTC);
//   now: the time given to a record without one (default Date.now);
//   service: the service of a record without a service field (default "");
//   invalidTimeInPlace: keep an unreadable time as the member it was, where
//     it was, rather than as invalidTime at the end (a logger transport's
//     lines keep their own shape this way).
// The splitter takes one line and returns null when it is not one JSON
// object, throws BadLine when a taken value is not JSON, and otherwise
// returns { level, message, timestamp, service, metadata, timeMissing,
// invalidTime, zoneless, renamed }: metadata is the line's text with the
// taken members cut out, so its numbers, escapes and order reach the add-on
// exactly as written; a member the line reserves that was not taken is kept
// under freeName (renamed counts them); an unreadable time is kept under
// invalidTime, or in place.
function createSplitter(options = {}) {
  const fields = {
    levelField: options.levelField || DEFAULT_FIELDS.levelField,
    messageField: options.messageField || DEFAULT_FIELDS.messageField,
    timeField: options.timeField || DEFAULT_FIELDS.timeField,
    serviceField: options.serviceField || DEFAULT_FIELDS.serviceField,
  };
  const unit = options.timeUnit || 'ms';
  if (!(unit in UNIT_DIGITS)) throw new RangeError(`time unit must be s, ms, us or ns, not ${unit}`);
  const offsetOf = zoneOffset(options.timeZone || 'UTC');
  const namer = options.levels ? levelNamer(options.levels === true ? {} : options.levels) : null;
  const now = options.now || Date.now;
  const defaultService = options.service === undefined ? '' : String(options.service);
  const timeInPlace = options.invalidTimeInPlace === true;
  const ms = new Members();

  return function split(line) {
    // In a line without backslashes (the most common kind) the ends of each
    // string were found by its first quote, and no key needs decoding.
    const plain = line.indexOf('\\') < 0;
    if (!scanMembers(line, plain, ms)) return null;
    let level, message, service, timeMember, timeSource;
    try {
      level = valueText(line, ms, takeField(ms, fields.levelField));
      message = valueText(line, ms, takeField(ms, fields.messageField));
      timeMember = takeField(ms, fields.timeField);
      timeSource = valueText(line, ms, timeMember);
      service = valueText(line, ms, takeField(ms, fields.serviceField));
      if (namer && level !== null && NUMBER.test(level)) level = namer(Number(level));
      else level = level === null ? '' : fieldText(level, plain);
      message = message === null ? '' : fieldText(message, plain);
      service = service === null ? defaultService : fieldText(service, plain);
    } catch {
      throw new BadLine();
    }
    let timestamp = null;
    let invalidTime = null;
    let zoneless = false;
    if (timeSource !== null) {
      let v;
      if (PLAIN_INTEGER.test(timeSource)) {
        v = unit === 'ms' ? integerValue(timeSource) : numberToMillis(timeSource, unit);
      } else if (plain ? isPlainString(timeSource) : PLAIN_STRING.test(timeSource)) {
        v = timeSource.slice(1, -1);
      } else {
        try {
          v = JSON.parse(timeSource);
        } catch {
          throw new BadLine();
        }
        if (typeof v === 'number') v = numberToMillis(timeSource, unit);
      }
      if (typeof v === 'number') {
        timestamp = Number.isFinite(v) ? v : null;
      } else if (typeof v === 'string') {
        timestamp = rfc3339ToMillis(v);
        if (timestamp === null) {
          timestamp = zonelessToMillis(v, offsetOf);
          zoneless = timestamp !== null;
        }
      }
      if (timestamp === null && v !== null) invalidTime = timeSource;
    }
    const timeMissing = timestamp === null;
    if (timeMissing) timestamp = now();
    // Kept in place, the time is a kept member like any other (renamed if
    // its name is reserved); an earlier repeat of it stays dropped.
    if (invalidTime !== null && timeInPlace) ms.taken[timeMember] = false;
    // The kept members are copied in runs: from the first of a run of kept
    // members to the end of its last, separators included. A reserved name
    // ends a run and is written under its new name.
    let metadata = '';
    let renamed = 0;
    let runStart = -1;
    for (let k = 0; k <= ms.n; k++) {
      const kept = k < ms.n && !ms.taken[k];
      if (kept && !isReserved(ms.key[k])) {
        if (runStart < 0) runStart = ms.start[k];
        continue;
      }
      if (runStart >= 0) {
        metadata += (metadata ? ',' : '') + line.slice(runStart, ms.end[k - 1]);
        runStart = -1;
      }
      if (kept) {
        renamed++;
        metadata += `${metadata ? ',' : ''}${JSON.stringify(freeName(ms.key[k], ms))}${line.slice(ms.keyEnd[k], ms.end[k])}`;
      }
    }
    // An unreadable time is kept as metadata, so nothing of the record is lost.
    if (invalidTime !== null && !timeInPlace) {
      let free = true;
      for (let k = 0; k < ms.n; k++) if (ms.key[k] === 'invalidTime' && !ms.taken[k]) free = false;
      const key = free ? 'invalidTime' : freeName('invalidTime', ms);
      metadata += `${metadata ? ',' : ''}"${key}":${invalidTime}`;
    }
    return { level, message, timestamp, service, metadata: `{${metadata}}`, timeMissing, invalidTime, zoneless, renamed };
  };
}

// One line split with the given field names (as the command's arguments
// hold them) and clock.
function splitRecord(line, fields, now) {
  return createSplitter({ ...fields, now })(line);
}

module.exports = { createSplitter, splitRecord, topLevelMembers, BadLine, RESERVED, DEFAULT_FIELDS };
