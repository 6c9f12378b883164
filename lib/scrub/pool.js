'use strict';
// A pool of worker threads that mask batches. Results come back as
// promises; the caller writes them in the order it submitted them. Workers
// start on demand, so a run that needs fewer starts fewer.
const path = require('node:path');
const { Worker } = require('node:worker_threads');

// A worker masks one batch of lines at a time and keeps little, so its old
// generation is kept small when there are many workers; the caller masks a
// batch that does not fit on its own thread. The young generation is where a
// batch's garbage goes: too small and scavenges dominate. With many workers
// it holds a few dozen batches' garbage: more did not make them faster, and
// every worker's young generation counts towards the process's memory.
function workerLimits(size) {
  return size <= 2 ? { maxYoungGenerationSizeMb: 16, maxOldGenerationSizeMb: 48 }
    : { maxYoungGenerationSizeMb: 4, maxOldGenerationSizeMb: 12 };
}

class Pool {
  // size: the most workers; workerData: what each worker is started with
  // (the configuration text and the masker's options).
  constructor(size, workerData) {
    this.size = size;
    this.workerData = workerData;
    this.workers = [];
    this.nextId = 0;
    this.closed = false;
    // Once no more batches come, a worker with none left is stopped at once,
    // while the others finish theirs.
    this.draining = false;
    this.stopping = [];
  }

  // Masks the batch. A batch that has its memory to itself is moved to the
  // worker and is empty here afterwards; any other is copied.
  run(buf) {
    this.draining = false;
    const w = this.pick();
    const id = this.nextId++;
    const transfer = buf.byteOffset === 0 && buf.buffer.byteLength === buf.length ? [buf.buffer] : [];
    return new Promise((resolve, reject) => {
      w.pending.set(id, { resolve, reject });
      w.worker.postMessage({ id, buf }, transfer);
    });
  }

  // Starts every worker the pool may have, rather than one at a time as
  // batches come.
  fill() {
    while (this.workers.length < this.size) this.spawn();
  }

  // The least busy worker, or a new one while the pool has room and every
  // worker is busy.
  pick() {
    let best = null;
    for (const w of this.workers) if (!best || w.pending.size < best.pending.size) best = w;
    if (best && (best.pending.size === 0 || this.workers.length >= this.size)) return best;
    return this.spawn();
  }

  spawn() {
    const worker = new Worker(path.join(__dirname, 'worker.js'), { workerData: this.workerData, resourceLimits: workerLimits(this.size) });
    const w = { worker, pending: new Map(), retired: false };
    worker.on('message', (msg) => {
      const p = w.pending.get(msg.id);
      w.pending.delete(msg.id);
      if (this.draining && w.pending.size === 0) this.retire(w);
      p.resolve(msg);
    });
    const fail = (e) => {
      this.workers = this.workers.filter((x) => x !== w);
      for (const p of w.pending.values()) p.reject(e);
      w.pending.clear();
    };
    worker.on('error', fail);
    worker.on('exit', (code) => {
      if (!this.closed && !w.retired) fail(new Error(`a worker stopped with status ${code}`));
    });
    this.workers.push(w);
    return w;
  }

  // No more batches come (until the next run): idle workers stop now, the
  // others once their last batch is done.
  drain() {
    this.draining = true;
    for (const w of [...this.workers]) if (w.pending.size === 0) this.retire(w);
  }

  retire(w) {
    w.retired = true;
    this.workers = this.workers.filter((x) => x !== w);
    this.stopping.push(w.worker.terminate());
  }

  async close() {
    this.closed = true;
    for (const w of [...this.workers]) this.retire(w);
    await Promise.all(this.stopping);
    this.stopping = [];
  }
}

module.exports = { Pool };
