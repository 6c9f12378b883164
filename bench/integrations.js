'use strict';
// The logger integrations against the same logger with its own redaction,
// in one run, interleaved round by round (see bench.js):
//   pino: redact paths to a SonicBoom on /dev/null, against the add-on's
//   in-process destination on /dev/null; and pino's own file transport with
//   redact paths against the add-on's transport, both in pino's worker
//   thread, timed until the worker has written every line, and on the
//   calling thread alone.
//   winston: a custom format that redacts the sensitive names followed by
//   format.json(), against the add-on's format, both into a stream that
//   discards the lines.
// Times are per record; the ratios are medians of per-round ratios to the
// logger's own redaction.
const { Writable } = require('node:stream');

const REDACT_PATHS = ['password', 'secret', 'token', 'authorization', 'cookie', 'apiKey',
  '*.password', '*.secret', '*.token', '*.authorization', '*.cookie', '*.apiKey',
  '*.*.password', '*.*.token', 'payment.cardNumber', 'user.phone', 'users[*].password'];

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

// Each candidate: run(n) logs n records and resolves when they are written,
// to the time spent on the calling thread when it then waited for a worker.
async function interleave(title, list, rounds, n) {
  for (const c of list) await c.run(200);  // warm up
  const samples = list.map(() => []);
  const caller = list.map(() => []);
  for (let r = 0; r < rounds; r++) {
    for (let k = 0; k < list.length; k++) {
      const idx = (k + r) % list.length;
      const t0 = process.hrtime.bigint();
      const callerNs = await list[idx].run(n);
      samples[idx].push(Number(process.hrtime.bigint() - t0) / n);
      caller[idx].push(callerNs === undefined ? samples[idx].at(-1) : callerNs / n);
    }
  }
  const inWorker = list.some((c) => c.worker);
  console.log(`\n${title}, ${rounds} rounds of ${n} records`);
  console.log('candidate'.padEnd(34) + 'median µs'.padStart(11) + '  ×own redaction' +
    (inWorker ? '  calling thread µs  ×own' : ''));
  for (let k = 0; k < list.length; k++) {
    const ratio = median(samples[k].map((v, r) => v / samples[0][r]));
    let line = list[k].name.padEnd(34) + (median(samples[k]) / 1000).toFixed(2).padStart(11) + ratio.toFixed(2).padStart(17);
    if (inWorker) {
      line += (median(caller[k]) / 1000).toFixed(2).padStart(19) +
        median(caller[k].map((v, r) => v / caller[0][r])).toFixed(2).padStart(6);
    }
    console.log(line);
  }
}

const flushed = (stream) => new Promise((resolve, reject) => stream.flush((err) => (err ? reject(err) : resolve())));

async function runPino(pino, config, meta, rounds) {
  const talvernPino = require('../lib/pino');
  const logOn = (logger) => async (n) => {
    for (let i = 0; i < n; i++) logger.info(meta, 'request handled');
  };
  const redactOptions = { base: { service: 'api' }, redact: { paths: REDACT_PATHS, censor: '[REDACTED]' } };
  await interleave('pino on the calling thread', [
    { name: 'pino redact, pino.destination', run: logOn(pino(redactOptions, pino.destination({ dest: '/dev/null', sync: true }))) },
    { name: 'pino, talvern destination', run: logOn(pino({ base: { service: 'api' } },
      talvernPino.destination({ config, destination: '/dev/null', serviceField: 'service' }))) },
  ], rounds, 2000);

  const own = pino.transport({ target: 'pino/file', options: { destination: '/dev/null' } });
  const ours = talvernPino.transport({ config, destination: '/dev/null', serviceField: 'service' });
  const inWorker = (stream, options) => {
    const logger = pino(options, stream);
    return async (n) => {
      const t0 = process.hrtime.bigint();
      for (let i = 0; i < n; i++) logger.info(meta, 'request handled');
      const callerNs = Number(process.hrtime.bigint() - t0);
      await flushed(stream);
      return callerNs;
    };
  };
  // The loggers first: the add-on's transport starts once pino has told it
  // its levels, which pino does when the logger is made.
  const list = [
    { name: 'pino redact, pino/file transport', run: inWorker(own, redactOptions), worker: true },
    { name: 'pino, talvern transport', run: inWorker(ours, { base: { service: 'api' } }), worker: true },
  ];
  await Promise.all([new Promise((r) => own.once('ready', r)), new Promise((r) => ours.once('ready', r))]);
  await interleave('pino transports, until the worker has written', list, rounds, 2000);
  own.end();
  ours.end();
}

async function runWinston(winston, config, meta, rounds) {
  const { talvernFormat } = require('../lib/winston');
  const sensitive = new Set(config.sensitiveFields.map((s) => s.toLowerCase()));
  // The redaction a winston user writes: sensitive names replaced at any depth.
  const redactValue = (value, depth) => {
    if (value === null || typeof value !== 'object' || depth > 10) return value;
    if (Array.isArray(value)) return value.map((v) => redactValue(v, depth + 1));
    const out = {};
    for (const [k, v] of Object.entries(value)) out[k] = sensitive.has(k.toLowerCase()) ? '[REDACTED]' : redactValue(v, depth + 1);
    return out;
  };
  const redacting = winston.format((info) => {
    for (const k of Object.keys(info)) {
      if (k !== 'level' && k !== 'message') info[k] = sensitive.has(k.toLowerCase()) ? '[REDACTED]' : redactValue(info[k], 1);
    }
    return info;
  });
  const logger = (format) => {
    const sink = new Writable({ write(_, __, cb) { cb(); } });
    const l = winston.createLogger({ defaultMeta: { service: 'api' }, format,
      transports: [new winston.transports.Stream({ stream: sink })] });
    return async (n) => {
      for (let i = 0; i < n; i++) l.info('request handled', meta);
    };
  };
  const { combine, timestamp, json } = winston.format;
  await interleave('winston', [
    { name: 'winston redacting format + json', run: logger(combine(timestamp(), redacting(), json())) },
    { name: 'winston, talvern format', run: logger(combine(timestamp(), talvernFormat({ config }))) },
  ], rounds, 2000);
}

// config: the configuration document the benchmark installed.
async function runIntegrations(config, meta, rounds) {
  let pino = null;
  let winston = null;
  try { pino = require('pino'); } catch { /* a dev dependency; left out without it */ }
  try { winston = require('winston'); } catch { /* likewise */ }
  if (pino) await runPino(pino, config, meta, rounds);
  if (winston) await runWinston(winston, config, meta, rounds);
}

module.exports = { runIntegrations };
