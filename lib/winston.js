// winston integration: a format that takes the place of format.json().
//   winston.createLogger({
//     defaultMeta: { service: 'billing' },
//     format: winston.format.combine(winston.format.timestamp(), talvernFormat({ config })),
//     transports: [new winston.transports.Console()],
//   })
// Each info object is written through fastSerialize: its level and message,
// the time from format.timestamp() (or now), the service from a metadata
// field (default `service`, as winston's defaultMeta usually names it), and
// every other enumerable own property as the metadata. winston's Symbol keys
// stay out; the line is set as the message the transports write.
'use strict';

const { loadNative } = require('./native');
const { useConfig } = require('./shared-config');

const MESSAGE = Symbol.for('message');

// A message or service that is not a string is written as its JSON text.
function text(value) {
  if (typeof value === 'string') return value;
  if (value === undefined || value === null) return '';
  try {
    const json = JSON.stringify(value);
    return json === undefined ? String(value) : json;
  } catch {
    return String(value);
  }
}

// Milliseconds from format.timestamp()'s text (or a Date or a number); NaN
// when it cannot be read as a time.
function timeValue(value) {
  if (typeof value === 'number') return value;
  if (value instanceof Date) return value.getTime();
  if (typeof value === 'string') return Date.parse(value);
  return NaN;
}

// options: config (the configuration document or its JSON text),
// serviceField (default "service"), service (used when the info has no
// service field, default ""), timestampField (default "timestamp").
function talvernFormat(options = {}) {
  useConfig(options.config);
  const native = loadNative();
  const serviceField = options.serviceField === undefined ? 'service' : options.serviceField;
  const timestampField = options.timestampField === undefined ? 'timestamp' : options.timestampField;
  const defaultService = options.service === undefined ? '' : String(options.service);

  return {
    options,
    transform(info) {
      const meta = {};
      for (const key of Object.keys(info)) {
        if (key !== 'level' && key !== 'message' && key !== serviceField && key !== timestampField) {
          meta[key] = info[key];
        }
      }
      let time = info[timestampField] === undefined ? NaN : timeValue(info[timestampField]);
      if (Number.isNaN(time)) {
        // No readable time: the time of writing. An unreadable value is kept
        // as `invalidTime` (the line's own `timestamp` key would hide it).
        time = Date.now();
        if (info[timestampField] !== undefined) meta.invalidTime = info[timestampField];
      }
      const service = info[serviceField] === undefined ? defaultService : text(info[serviceField]);
      info[MESSAGE] = native.fastSerialize(text(info.level), text(info.message), time, service, meta);
      return info;
    },
  };
}

module.exports = { talvernFormat };
