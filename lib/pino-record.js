// One pino line as the add-on's record: the members named as level, message,
// time and service are taken out, and every other member stays in the
// metadata exactly as pino wrote it (large integers, escapes and key order
// reach the add-on unchanged, which a JSON.parse and JSON.stringify round
// trip would not keep). The line is scanned, not parsed: only the top-level
// members are located.
'use strict';

const { levelNamer } = require('./levels');

// End (index past the closing quote) of the string whose opening quote is at `i`.
function stringEnd(s, i) {
  for (let j = i + 1; ;) {
    const q = s.indexOf('"', j);
    if (q < 0) return -1;
    let backslashes = 0;
    for (let k = q - 1; s.charCodeAt(k) === 92; k--) backslashes++;
    if (backslashes % 2 === 0) return q + 1;
    j = q + 1;
  }
}

// End of the JSON value starting at `i`, or -1. Containers are matched by
// counting brackets outside strings; scalars end at the next delimiter.
function valueEnd(s, i) {
  const c = s.charCodeAt(i);
  if (c === 34) return stringEnd(s, i);
  if (c === 123 || c === 91) {
    let depth = 0;
    for (let j = i; j < s.length; j++) {
      const d = s.charCodeAt(j);
      if (d === 34) {
        j = stringEnd(s, j);
        if (j < 0) return -1;
        j--;
      } else if (d === 123 || d === 91) {
        depth++;
      } else if (d === 125 || d === 93) {
        if (--depth === 0) return j + 1;
      }
    }
    return -1;
  }
  let j = i;
  while (j < s.length) {
    const d = s.charCodeAt(j);
    if (d === 44 || d === 125 || d === 93 || d === 32 || d === 9 || d === 10 || d === 13) break;
    j++;
  }
  return j > i ? j : -1;
}

function skipSpace(s, i) {
  while (i < s.length) {
    const c = s.charCodeAt(i);
    if (c !== 32 && c !== 9 && c !== 10 && c !== 13) break;
    i++;
  }
  return i;
}

// The top-level members of an object line as [keyStart, keyEnd, valueStart,
// valueEnd], or null when the line is not one JSON object.
function members(line) {
  let i = skipSpace(line, 0);
  if (line.charCodeAt(i) !== 123) return null;
  const out = [];
  i = skipSpace(line, i + 1);
  if (line.charCodeAt(i) === 125) return skipSpace(line, i + 1) === line.length ? out : null;
  for (;;) {
    if (line.charCodeAt(i) !== 34) return null;
    const keyEnd = stringEnd(line, i);
    if (keyEnd < 0) return null;
    let v = skipSpace(line, keyEnd);
    if (line.charCodeAt(v) !== 58) return null;
    v = skipSpace(line, v + 1);
    const end = valueEnd(line, v);
    if (end < 0) return null;
    out.push([i, keyEnd, v, end]);
    i = skipSpace(line, end);
    const c = line.charCodeAt(i);
    if (c === 125) return skipSpace(line, i + 1) === line.length ? out : null;
    if (c !== 44) return null;
    i = skipSpace(line, i + 1);
  }
}

function keyText(line, start, end) {
  const raw = line.slice(start + 1, end - 1);
  return raw.includes('\\') ? JSON.parse(line.slice(start, end)) : raw;
}

// A level, message or service value: a string as its text, null as the empty
// text, anything else as its JSON text.
function fieldText(raw) {
  if (raw.charCodeAt(0) === 34) return JSON.parse(raw);
  return raw === 'null' ? '' : raw;
}

// Milliseconds from a time member: a number, or a date-time text; NaN when
// it cannot be read as a time.
function timeValue(raw) {
  if (raw.charCodeAt(0) === 34) return Date.parse(JSON.parse(raw));
  const n = Number(raw);
  return raw !== 'null' && Number.isFinite(n) ? n : NaN;
}

// options: levelKey ("level"), messageKey ("msg"), timeKey ("time"),
// serviceField (none) and service (the text used when the line has no
// service field, default ""), customLevels (name -> number).
// Returns split(line) -> { level, message, time, service, metadata } with
// the metadata as JSON text, or null for a line that is not a JSON object.
function recordSplitter(options = {}) {
  const levelKey = options.levelKey || 'level';
  const messageKey = options.messageKey || 'msg';
  const timeKey = options.timeKey || 'time';
  const serviceField = options.serviceField;
  const defaultService = options.service === undefined ? '' : String(options.service);
  const levelName = levelNamer(options.customLevels);

  // A number is named through the level table (an unnamed one stays its
  // decimal text), a string stays as it is.
  const levelText = (raw) => {
    if (raw.charCodeAt(0) === 34) return levelName(JSON.parse(raw));
    const n = Number(raw);
    return Number.isFinite(n) ? levelName(n) : fieldText(raw);
  };

  return function split(line) {
    const found = members(line);
    if (found === null) return null;
    let level; let message; let time; let service;
    const kept = [];
    // The last occurrence of a repeated key wins, as in the add-on's reader.
    for (const m of found) {
      const key = keyText(line, m[0], m[1]);
      const raw = line.slice(m[2], m[3]);
      if (key === levelKey) level = raw;
      else if (key === messageKey) message = raw;
      else if (key === timeKey) time = raw;
      else if (key === serviceField) service = raw;
      else kept.push(m);
    }
    let timestamp = time === undefined ? NaN : timeValue(time);
    if (Number.isNaN(timestamp)) {
      // No readable time: the time of writing, and an unreadable value stays
      // in the metadata under its own key, so nothing is lost.
      timestamp = Date.now();
      if (time !== undefined && time !== 'null') {
        kept.push(found.filter((m) => keyText(line, m[0], m[1]) === timeKey).pop());
        kept.sort((a, b) => a[0] - b[0]);
      }
    }
    let metadata = '{';
    for (let k = 0; k < kept.length; k++) {
      if (k) metadata += ',';
      metadata += line.slice(kept[k][0], kept[k][3]);
    }
    metadata += '}';
    return {
      level: level === undefined ? '' : levelText(level),
      message: message === undefined ? '' : fieldText(message),
      time: timestamp,
      service: service === undefined ? defaultService : fieldText(service),
      metadata,
    };
  };
}

module.exports = { recordSplitter };
