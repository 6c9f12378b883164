// Numeric log levels as names: the scale that pino and bunyan share, extended
// or overridden by a logger's own levels. The loggers and the scrubber all
// name levels through this one table.
'use strict';

const STANDARD_LEVELS = Object.freeze({ trace: 10, debug: 20, info: 30, warn: 40, error: 50, fatal: 60 });

// levels: an object of name -> number (as pino's `customLevels` is given).
// Returns a function from a level value to its name: a number with a name
// gets it, any other number its decimal text, a string stays as it is.
function levelNamer(levels = {}) {
  const byNumber = new Map();
  for (const [name, value] of Object.entries({ ...STANDARD_LEVELS, ...levels })) {
    if (!Number.isFinite(value)) throw new TypeError(`level ${JSON.stringify(name)}: expected a number, got ${typeof value}`);
    byNumber.set(value, name);
  }
  return (value) => {
    if (typeof value === 'string') return value;
    const name = byNumber.get(value);
    return name !== undefined ? name : String(value);
  };
}

module.exports = { STANDARD_LEVELS, levelNamer };
