// pino integration. The module itself is the transport that pino loads in
// its worker thread:
//   pino(talvernPino.transport({ config, serviceField: 'name' }))
// (or pino.transport({ target: '@talvern/native/pino', options })); every
// line pino writes is masked there through fastSerializeFromJson and written
// to the destination, off the application's thread. `destination(options)`
// does the same on the calling thread, as a stream given to pino directly.
'use strict';
const { once } = require('node:events');
const EventEmitter = require('node:events');
const SonicBoom = require('sonic-boom');

const { loadNative } = require('./native');
const { recordSplitter } = require('./pino-record');
const { useConfig } = require('./shared-config');

// The masked line of one pino line, without its line feed. A line that is
// not a JSON object is passed to the add-on as metadata text, which makes it
// the add-on's invalid-metadata line: masked output never carries text that
// was not masked.
function lineMasker(options) {
  const native = loadNative();
  let split = recordSplitter(options);
  const mask = (line) => {
    const r = split(line);
    if (r === null) return native.fastSerializeFromJson('', '', Date.now(), '', line);
    return native.fastSerializeFromJson(r.level, r.message, r.time, r.service, r.metadata);
  };
  // pino hands its streams its levels (custom ones included) and message
  // key; options given explicitly win over them.
  mask.usePinoConfig = (pinoConfig) => {
    if (!pinoConfig) return;
    const custom = pinoConfig.levels && pinoConfig.levels.values;
    split = recordSplitter({
      ...options,
      customLevels: { ...custom, ...options.customLevels },
      messageKey: options.messageKey || pinoConfig.messageKey,
    });
  };
  return mask;
}

// destination: a file path or a file descriptor (default 1, standard output).
function openDestination(options, sync) {
  const dest = options.destination === undefined ? 1 : options.destination;
  if (typeof dest !== 'string' && !Number.isInteger(dest)) {
    throw new TypeError('@talvern/native/pino: destination must be a file path or a file descriptor');
  }
  return new SonicBoom({
    dest,
    sync,
    mkdir: options.mkdir === true,
    append: options.append !== false,
  });
}

// The transport, run by pino in its worker thread. The configuration check
// runs here too, for a transport created without the helper below.
async function talvernPinoTransport(options = {}) {
  // Imported here: pino-abstract-transport reads the worker's data at load.
  const build = require('pino-abstract-transport');
  useConfig(options.config);
  const mask = lineMasker(options);
  const dest = openDestination(options, options.sync === true);
  if (typeof options.destination === 'string') await once(dest, 'ready');
  return build((source) => {
    mask.usePinoConfig({ levels: source.levels, messageKey: source.messageKey });
    // Lines are taken as they come (an async iterator would cost a promise
    // per line); reading pauses while the destination is slower than the logger.
    source.on('data', (line) => {
      if (line === '') return;
      if (!dest.write(mask(line) + '\n')) {
        source.pause();
        dest.once('drain', () => source.resume());
      }
    });
  }, {
    parse: 'lines',
    parseLine: (line) => line,  // the add-on reads the line; no JSON.parse here
    metadata: false,
    expectPinoConfig: true,
    async close() {
      dest.end();
      await once(dest, 'close');
    },
  });
}

// The transport stream for pino(..., stream), created after the
// configuration was checked and installed on the calling thread, so that a
// bad or conflicting configuration throws here, before any record.
// `worker` options are passed to pino.transport as they are.
function transport(options = {}, { worker } = {}) {
  const pino = require('pino');
  const config = useConfig(options.config);
  return pino.transport({ target: __filename, options: { ...options, config }, worker });
}

// In-process destination: masks on the calling thread and writes through a
// SonicBoom (synchronous by default, as pino.destination is).
class TalvernPinoDestination extends EventEmitter {
  constructor(options = {}) {
    super();
    useConfig(options.config);
    // pino(stream) tells a stream from its options by this flag.
    this.writable = true;
    this._mask = lineMasker(options);
    this._dest = openDestination(options, options.sync !== false);
    this._dest.on('error', (err) => this.emit('error', err));
    this._dest.on('drain', () => this.emit('drain'));
    this._dest.on('close', () => this.emit('close'));
    this._onExit = () => this.flushSync();
    if (options.sync === false) process.once('exit', this._onExit);
    // pino announces its levels and message key by this event.
    this.on('message', (message) => {
      if (message && message.code === 'PINO_CONFIG') this._mask.usePinoConfig(message.config);
    });
  }

  // pino writes one line per call; a chunk may also hold several.
  write(chunk) {
    let out = '';
    let start = 0;
    for (let nl = chunk.indexOf('\n'); nl >= 0; nl = chunk.indexOf('\n', start)) {
      if (nl > start) out += this._mask(chunk.slice(start, nl)) + '\n';
      start = nl + 1;
    }
    if (start < chunk.length) out += this._mask(chunk.slice(start)) + '\n';
    return out === '' ? true : this._dest.write(out);
  }

  flush(cb) { this._dest.flush(cb); }
  flushSync() { if (!this._dest.destroyed) this._dest.flushSync(); }
  end() {
    process.removeListener('exit', this._onExit);
    this._dest.end();
  }
}

function destination(options) {
  return new TalvernPinoDestination(options);
}

module.exports = talvernPinoTransport;
module.exports.default = talvernPinoTransport;
module.exports.transport = transport;
module.exports.destination = destination;
