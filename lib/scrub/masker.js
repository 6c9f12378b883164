'use strict';
// Masking of one batch of input lines: every record becomes its masked line
// (and its raw line for dual output); every other line is dropped or copied,
// as asked. The same code runs on the main thread and in the pool's workers.
const { MAX_STRING_LENGTH } = require('node:buffer').constants;
const { createSplitter, BadLine } = require('./record.js');

const INVALID_METADATA = '[TALVERN_NATIVE_ERROR]: invalid metadata json';

// What is done with a line that is not a record.
const OTHER_LINES = ['drop', 'copy', 'stop'];

function emptyCounts() {
  return {
    records: 0, others: 0, renamed: 0, fallback: 0, missingTime: 0, invalidTime: 0, zoneless: 0,
    latestTime: -Infinity,
  };
}

function addCounts(into, c) {
  for (const k of Object.keys(into)) {
    into[k] = k === 'latestTime' ? Math.max(into[k], c[k]) : into[k] + c[k];
  }
}

const isWsByte = (c) => c === 0x20 || c === 0x09 || c === 0x0d;
const WS_ONLY = /^[ \t\r]*$/;
const NEWLINE = Buffer.from('\n');

// options: the splitter's options, otherLines (drop, copy or stop) and dual.
// Returns maskBatch(buf): buf holds whole lines, each ended by a line feed
// except perhaps the last. The result holds the output as parts (strings
// and Buffers, each line with its line feed), the raw output likewise or
// null, the number of lines read, the counts, the index of the first line
// that was not a record (or -1) and whether the batch stopped there.
function createMasker(native, options) {
  const split = createSplitter(options);
  const dual = !!options.dual;
  const copyOthers = options.otherLines === 'copy';
  const stopAtOther = options.otherLines === 'stop';

  // The masked and raw line of one record, or null when the line is not one.
  function record(text, counts) {
    if (text.length === 0) return null;
    const first = text.charCodeAt(0);
    // Only a line that opens with "{" (after white space) can be a record.
    if (first !== 0x7b && first !== 0x20 && first !== 0x09 && first !== 0x0d) return null;
    let rec;
    try {
      rec = split(text);
    } catch (e) {
      if (!(e instanceof BadLine)) throw e;
      return null;
    }
    if (!rec) return null;
    let m;
    let r = null;
    if (dual) {
      const d = native.fastSerializeFromJsonDual(rec.level, rec.message, rec.timestamp, rec.service, rec.metadata);
      m = d.masked;
      r = d.raw;
    } else {
      m = native.fastSerializeFromJson(rec.level, rec.message, rec.timestamp, rec.service, rec.metadata);
    }
    if (m === INVALID_METADATA) {
      // JSON text the add-on does not read (nested deeper than it allows, a
      // lone surrogate escape, a number beyond a double) may still be one
      // object for JSON.parse: then its parsed value is masked instead.
      // Other lines are simply not JSON.
      let value;
      try {
        value = JSON.parse(rec.metadata);
      } catch {
        return null;
      }
      m = native.fastSerialize(rec.level, rec.message, rec.timestamp, rec.service, value);
      // There is no raw form of this path: the raw output gets the masked line.
      r = m;
      counts.fallback++;
    }
    counts.records++;
    counts.renamed += rec.renamed;
    if (rec.timeMissing) {
      if (rec.invalidTime !== null) counts.invalidTime++;
      else counts.missingTime++;
    } else {
      if (rec.zoneless) counts.zoneless++;
      if (rec.timestamp > counts.latestTime) counts.latestTime = rec.timestamp;
    }
    return dual ? [m, r] : m;
  }

  // Lines as text: the batch is valid UTF-8, so every line's text encodes
  // back to its own bytes.
  function textBatch(s, result) {
    const { counts } = result;
    const out = [];
    const raw = dual ? [] : null;
    let start = 0;
    let index = 0;
    while (start < s.length) {
      let nl = s.indexOf('\n', start);
      if (nl < 0) nl = s.length;
      const end = nl > start && s.charCodeAt(nl - 1) === 0x0d ? nl - 1 : nl;
      const text = s.slice(start, end);
      const got = record(text, counts);
      if (got !== null) {
        if (dual) {
          out.push(got[0]);
          raw.push(got[1]);
        } else {
          out.push(got);
        }
      } else if (!other(WS_ONLY.test(text), index, result)) {
        result.stopped = true;
        break;
      } else if (copyOthers) {
        const line = s.slice(start, nl);
        out.push(line);
        if (dual) raw.push(line);
      }
      index++;
      start = nl + 1;
    }
    result.lines = index;
    if (out.length) out.push('');
    result.parts = out.length ? [out.join('\n')] : [];
    if (dual) {
      if (raw.length) raw.push('');
      result.rawParts = raw.length ? [raw.join('\n')] : [];
    }
  }

  // Lines as bytes, for a batch that is not all valid UTF-8 (or too long for
  // one string): a line that is not a record is copied as its own bytes.
  function byteBatch(buf, result) {
    const { counts } = result;
    const out = [];
    const raw = dual ? [] : null;
    let start = 0;
    let index = 0;
    while (start < buf.length) {
      let nl = buf.indexOf(0x0a, start);
      if (nl < 0) nl = buf.length;
      const end = nl > start && buf[nl - 1] === 0x0d ? nl - 1 : nl;
      const got = end - start <= MAX_STRING_LENGTH ? record(buf.toString('utf8', start, end), counts) : null;
      if (got !== null) {
        out.push(`${dual ? got[0] : got}\n`);
        if (dual) raw.push(`${got[1]}\n`);
      } else {
        let blank = true;
        for (let i = start; i < end && blank; i++) blank = isWsByte(buf[i]);
        if (!other(blank, index, result)) {
          result.stopped = true;
          break;
        }
        if (copyOthers) {
          const line = Buffer.concat([buf.subarray(start, nl), NEWLINE]);
          out.push(line);
          if (dual) raw.push(line);
        }
      }
      index++;
      start = nl + 1;
    }
    result.lines = index;
    result.parts = out;
    if (dual) result.rawParts = raw;
  }

  // Counts a line that is not a record; false when the batch stops at it.
  // Blank lines are not counted, and are kept only when other lines are.
  function other(blank, index, result) {
    if (blank) return true;
    result.counts.others++;
    if (result.firstOther < 0) result.firstOther = index;
    return !stopAtOther;
  }

  return function maskBatch(buf) {
    const result = { parts: null, rawParts: null, lines: 0, counts: emptyCounts(), firstOther: -1, stopped: false };
    const s = buf.length <= MAX_STRING_LENGTH ? buf.toString('utf8') : null;
    // U+FFFD in the text is either in the input or stands for bytes that are
    // not UTF-8; either way the lines are read as bytes.
    if (s !== null && !s.includes('\ufffd')) textBatch(s, result);
    else byteBatch(buf, result);
    return result;
  };
}

module.exports = { createMasker, emptyCounts, addCounts, OTHER_LINES, INVALID_METADATA };
