'use strict';
// Input and output streams of the scrubber: inputs checked up front and
// opened in turn, gzip input recognised by its first bytes, gzip output for
// a name ending in .gz, destinations that remember their first error, and
// the cutting of input chunks into batches of whole lines.
const fs = require('node:fs');
const zlib = require('node:zlib');
const { Readable, pipeline } = require('node:stream');

class UsageError extends Error {}
class IoError extends Error {}

// A writable destination that remembers its first error, so that a failed
// write ends the run instead of hanging on a drain that never comes. With
// gzip, writes go to the compressor, whose output goes to the file.
class Sink {
  constructor(stream, name, file = null) {
    this.stream = stream;
    this.file = file;
    this.name = name;
    this.error = null;
    for (const s of [stream, file]) {
      if (s) {
        s.on('error', (e) => {
          if (!this.error) this.error = e;
        });
      }
    }
    if (file) stream.pipe(file);
  }

  // Writes the parts; resolves once the stream can take more.
  async write(parts) {
    if (this.error) return;
    for (const p of parts) this.stream.write(p);
    await this.drained();
  }

  drained() {
    if (this.error || !this.stream.writableNeedDrain) return null;
    return new Promise((resolve) => {
      const done = () => {
        this.stream.off('drain', done);
        this.stream.off('error', done);
        this.stream.off('close', done);
        if (this.file) this.file.off('error', done);
        resolve();
      };
      this.stream.on('drain', done);
      this.stream.on('error', done);
      this.stream.on('close', done);
      if (this.file) this.file.on('error', done);
    });
  }

  async close() {
    if (this.error) return;
    if (this.stream === process.stdout) {
      await this.drained();
      return;
    }
    const last = this.file || this.stream;
    await new Promise((resolve) => {
      last.once('error', resolve);
      if (this.file) this.stream.once('error', resolve);
      last.once('finish', resolve);
      this.stream.end();
    });
  }
}

// The file is opened here, so that one that cannot be written is reported
// before any work starts, but emptied by the stream's first step, off this
// thread: truncating a large old output takes long enough to delay the run.
// Writes wait for that step. A file that is empty already (a new one) is
// not truncated: some file systems write a file truncated to nothing back
// to disk as soon as it is closed, and closing the output then waits for
// all of it.
function openOutput(file) {
  let fd;
  let nonEmpty;
  try {
    fd = fs.openSync(file, fs.constants.O_WRONLY | fs.constants.O_CREAT);
    const st = fs.fstatSync(fd);
    nonEmpty = st.isFile() && st.size > 0;
  } catch (e) {
    if (fd !== undefined) fs.closeSync(fd);
    throw new IoError(`cannot write ${file}: ${e.message}`);
  }
  const open = (_path, _flags, _mode, cb) => {
    if (nonEmpty) fs.ftruncate(fd, 0, (e) => cb(e, fd));
    else process.nextTick(cb, null, fd);
  };
  // Room for many batches' lines, so that the writer hands them over
  // without waiting for each write to finish; they go out together.
  const stream = fs.createWriteStream(file, {
    highWaterMark: 1 << 20, fs: { open, write: fs.write, writev: fs.writev, close: fs.close },
  });
  if (file.endsWith('.gz')) return new Sink(zlib.createGzip(), file, stream);
  return new Sink(stream, file);
}

// Every input is checked before any output is written; each is opened only
// when its turn comes, so a long list of files holds one descriptor at a time.
function openInputs(files) {
  return files.map((f) => {
    if (f === '-') return { name: 'standard input', size: 0, stream: () => process.stdin };
    let st;
    try {
      st = fs.statSync(f);
      if (st.isDirectory()) throw Object.assign(new Error('is a directory'), { code: 'EISDIR' });
      fs.accessSync(f, fs.constants.R_OK);
    } catch (e) {
      throw new IoError(e.code === 'ENOENT' ? `input file not found: ${f}` : `cannot read ${f}: ${e.message}`);
    }
    // Chunks of about one batch, so that each read completes one. The size
    // is that of a regular file (0 for a pipe or device).
    return { name: f, size: st.isFile() ? st.size : 0, stream: () => fs.createReadStream(f, { highWaterMark: 1 << 16 }) };
  });
}

// The total size of the inputs that are regular files, found without
// reporting anything: the inputs are checked by openInputs.
function regularFilesSize(files) {
  let size = 0;
  for (const f of files) {
    if (f === '-') continue;
    try {
      const st = fs.statSync(f);
      if (st.isFile()) size += st.size;
    } catch {
      // Reported when the inputs are opened.
    }
  }
  return size;
}

// The same file as input and output would be truncated before it is read.
function checkNotInput(outFile, files) {
  let out;
  try {
    out = fs.statSync(outFile);
  } catch {
    return;
  }
  for (const f of files) {
    if (f === '-') continue;
    try {
      const s = fs.statSync(f);
      if (s.dev === out.dev && s.ino === out.ino) throw new UsageError(`output ${outFile} is also an input`);
    } catch (e) {
      if (e instanceof UsageError) throw e;
    }
  }
}

// The chunks of an input, decompressed when it starts with the gzip magic
// bytes (concatenated gzip members are read one after the other).
async function* decodedChunks(stream) {
  const it = stream[Symbol.asyncIterator]();
  const head = [];
  let headLength = 0;
  while (headLength < 2) {
    const { value, done } = await it.next();
    if (done) break;
    head.push(value);
    headLength += value.length;
  }
  const first = Buffer.concat(head);
  if (first.length < 2 || first[0] !== 0x1f || first[1] !== 0x8b) {
    if (first.length) yield first;
    for (;;) {
      const { value, done } = await it.next();
      if (done) return;
      yield value;
    }
  }
  async function* rest() {
    yield first;
    for (;;) {
      const { value, done } = await it.next();
      if (done) return;
      yield value;
    }
  }
  const gunzip = zlib.createGunzip();
  pipeline(Readable.from(rest()), gunzip, () => {});
  yield* gunzip;
}

// Cuts chunks into batches of whole lines of about `size` bytes. A batch is
// a copy, so the stream may reuse its chunks.
class LineBatcher {
  constructor(size) {
    this.size = size;
    this.chunks = [];
    this.length = 0;
  }

  // The batches that the chunk completes.
  push(chunk) {
    this.chunks.push(chunk);
    this.length += chunk.length;
    if (this.length < this.size) return [];
    const batch = this.lines();
    return batch ? [batch] : [];
  }

  // The whole lines held so far as one batch, or null when there is none;
  // an unfinished last line stays.
  lines() {
    let k = this.chunks.length - 1;
    let nl = -1;
    for (; k >= 0; k--) {
      nl = this.chunks[k].lastIndexOf(0x0a);
      if (nl >= 0) break;
    }
    if (k < 0) return null;
    const last = this.chunks[k];
    let whole = nl + 1;
    for (let i = 0; i < k; i++) whole += this.chunks[i].length;
    const batch = owned(whole);
    let at = 0;
    for (let i = 0; i < k; i++) {
      batch.set(this.chunks[i], at);
      at += this.chunks[i].length;
    }
    batch.set(last.subarray(0, nl + 1), at);
    const rest = this.chunks.slice(k + 1);
    if (nl + 1 < last.length) rest.unshift(Buffer.from(last.subarray(nl + 1)));
    this.chunks = rest;
    this.length -= whole;
    return batch;
  }

  // The rest of the input: a last batch, or null. A last line without a
  // line feed is still a line.
  end() {
    if (!this.length) return null;
    const batch = owned(this.length);
    let at = 0;
    for (const c of this.chunks) {
      batch.set(c, at);
      at += c.length;
    }
    this.chunks = [];
    this.length = 0;
    return batch;
  }
}

// A Buffer of its own memory, never a slice of the shared pool.
function owned(n) {
  return Buffer.allocUnsafeSlow(n);
}

module.exports = { Sink, openOutput, openInputs, regularFilesSize, checkNotInput, decodedChunks, LineBatcher, UsageError, IoError };
