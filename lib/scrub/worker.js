'use strict';
// A worker of the scrubber's pool: loads the add-on, installs the
// configuration the main thread already installed (the same text, so the
// add-on accepts it again), and masks the batches it is sent.
const { parentPort, workerData } = require('node:worker_threads');
const { loadNative } = require('../native.js');
const { createMasker } = require('./masker.js');

const native = loadNative();
if (!native.configureNative(workerData.configText)) throw new Error('the worker could not install the configuration');
const mask = createMasker(native, workerData.options);

// Output parts joined in one Buffer, with the list of memory that can be moved
// rather than copied back to the main thread.
function joined(parts, transfer) {
  if (!parts) return null;
  if (!parts.length) return [];
  const buf = parts.length === 1 && typeof parts[0] === 'string' ? Buffer.from(parts[0])
    : Buffer.concat(parts.map((p) => (typeof p === 'string' ? Buffer.from(p) : p)));
  if (buf.byteOffset === 0 && buf.buffer.byteLength === buf.length) transfer.push(buf.buffer);
  return [buf];
}

parentPort.on('message', ({ id, buf }) => {
  const r = mask(Buffer.from(buf.buffer, buf.byteOffset, buf.byteLength));
  const transfer = [];
  const parts = joined(r.parts, transfer);
  const rawParts = joined(r.rawParts, transfer);
  parentPort.postMessage({ id, parts, rawParts, lines: r.lines, counts: r.counts, firstOther: r.firstOther, stopped: r.stopped },
    transfer);
});
