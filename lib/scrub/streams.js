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
// gzip, writes go to the compressor, whose output goes to the file. With
// `group`, writes are held until that many bytes wait, which then go out in
// one call.
class Sink {
  constructor(stream, name, file = null, group = 0) {
    this.stream = stream;
    this.file = file;
    this.name = name;
    this.error = null;
    this.group = group;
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
    if (this.group && !this.stream.writableCorked) this.stream.cork();
    for (const p of parts) this.stream.write(p);
    if (this.group && this.stream.writableLength >= this.group) this.stream.uncork();
    await this.drained();
  }

  // Sends the writes held back.
  flush() {
    if (this.stream.writableCorked) this.stream.uncork();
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
  return new Sink(stream, file, null, 1 << 18);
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
    // Reads of a few batches each: every read is a call handed to another
    // thread and back. The size is that of a regular file (0 for a pipe or
    // device).
    return { name: f, size: st.isFile() ? st.size : 0, stream: () => fs.createReadStream(f, { highWaterMark: 1 << 18 }) };
  });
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

// Cuts chunks into batches of whole lines of at most `size` bytes, but for
// a line longer than that, which makes a batch of its own. A batch is
// { buf, source }: buf is a copy of its bytes in memory of its own, source
// the pieces of the chunks that they were copied from (the chunks are never
// changed, here or by the streams).
class LineBatcher {
  constructor(size) {
    this.size = size;
    this.chunks = [];
    this.length = 0;
    // The leading bytes known to hold no line feed: a long line is searched
    // once, not again for every chunk that adds to it.
    this.open = 0;
  }

  // The batches that the chunk completes.
  push(chunk) {
    if (!chunk.length) return [];
    this.chunks.push(chunk);
    this.length += chunk.length;
    const batches = [];
    while (this.length >= this.size) {
      const end = this.batchEnd();
      if (end < 0) break;
      batches.push(this.take(end));
    }
    return batches;
  }

  // Where the next full batch ends: after the last line feed among the
  // first `size` bytes, or after the first one when the first line is
  // longer; -1 while that line has not ended.
  batchEnd() {
    const { chunks, size } = this;
    // The chunk that holds the batch's last byte, and where it starts.
    let k = 0;
    let at = 0;
    while (at + chunks[k].length < size) at += chunks[k++].length;
    if (this.open < size) {
      let base = at;
      let from = size - 1 - at;
      for (let j = k; j >= 0; j--) {
        const nl = chunks[j].lastIndexOf(0x0a, from);
        if (nl >= 0) return base + nl + 1;
        if (j > 0) {
          base -= chunks[j - 1].length;
          from = chunks[j - 1].length - 1;
        }
      }
      this.open = size;
    }
    // The first line is longer: its end, searched from where it is open.
    while (at + chunks[k].length <= this.open) {
      at += chunks[k++].length;
      if (k === chunks.length) return -1;
    }
    for (let from = this.open - at; k < chunks.length; k++, from = 0) {
      const nl = chunks[k].indexOf(0x0a, from);
      if (nl >= 0) return at + nl + 1;
      at += chunks[k].length;
    }
    this.open = this.length;
    return -1;
  }

  // The first n bytes held, as one batch.
  take(n) {
    const buf = owned(n);
    const source = [];
    let at = 0;
    while (at < n) {
      let c = this.chunks[0];
      if (at + c.length <= n) {
        this.chunks.shift();
      } else {
        this.chunks[0] = c.subarray(n - at);
        c = c.subarray(0, n - at);
      }
      buf.set(c, at);
      source.push(c);
      at += c.length;
    }
    this.length -= n;
    this.open = 0;
    return { buf, source };
  }

  // The whole lines held so far as one batch, or null when there is none;
  // an unfinished last line stays.
  lines() {
    let end = this.length;
    for (let k = this.chunks.length - 1; k >= 0; k--) {
      end -= this.chunks[k].length;
      const nl = this.chunks[k].lastIndexOf(0x0a);
      if (nl >= 0) return this.take(end + nl + 1);
    }
    return null;
  }

  // The rest of the input: a last batch, or null. A last line without a
  // line feed is still a line.
  end() {
    return this.length ? this.take(this.length) : null;
  }
}

// A Buffer of its own memory, never a slice of the shared pool.
function owned(n) {
  return Buffer.allocUnsafeSlow(n);
}

module.exports = { Sink, openOutput, openInputs, checkNotInput, decodedChunks, LineBatcher, UsageError, IoError };
