// One pino line as the add-on's record. The line is split by the package's
// record splitter, the scrubber's: the members named as level, message,
// time and service are taken out, and every other member stays in the
// metadata exactly as pino wrote it (large integers, escapes and key order
// reach the add-on unchanged). This file only maps pino's member names and
// levels onto it.
'use strict';

const { createSplitter, BadLine } = require('./scrub/record.js');

// options: levelKey ("level"), messageKey ("msg"), timeKey ("time"),
// serviceField (none) and service (the text used when the line has no
// service field, default ""), customLevels (name -> number).
// Returns split(line) -> { level, message, time, service, metadata } with
// the metadata as JSON text, or null for a line that is not a JSON object.
function recordSplitter(options = {}) {
  const split = createSplitter({
    levelField: [options.levelKey || 'level'],
    messageField: [options.messageKey || 'msg'],
    timeField: [options.timeKey || 'time'],
    serviceField: typeof options.serviceField === 'string' ? [options.serviceField] : [],
    service: options.service,
    // Numbers are always named: pino's own scale, then the logger's levels.
    levels: options.customLevels || {},
    // An unreadable time stays the member pino wrote.
    invalidTimeInPlace: true,
  });
  return function splitPinoLine(line) {
    let r;
    try {
      r = split(line);
    } catch (e) {
      // A taken value that is not JSON: the line is no JSON object after all.
      if (e instanceof BadLine) return null;
      throw e;
    }
    if (r === null) return null;
    return { level: r.level, message: r.message, time: r.timestamp, service: r.service, metadata: r.metadata };
  };
}

module.exports = { recordSplitter };
