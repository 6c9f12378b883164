// Types of @talvern/native/pino: the transport pino loads in its worker
// thread (the module itself), the helper that creates it, and the
// in-process destination.
import type { FastSerializeConfig, FastSerializeConfigPositional } from '../index';

/** The transport pino runs in its worker thread (target "@talvern/native/pino"). */
declare function talvernPinoTransport(options?: talvernPinoTransport.TalvernPinoOptions): Promise<unknown>;

declare namespace talvernPinoTransport {
  interface TalvernPinoOptions {
    /** The configuration document, or its JSON text. Default {}. */
    config?: FastSerializeConfig | FastSerializeConfigPositional | string;
    /** The member whose value is the record's service, e.g. "name". */
    serviceField?: string;
    /** The service of lines without serviceField. Default "". */
    service?: string;
    /** A file path or a file descriptor. Default 1 (standard output). */
    destination?: string | number;
    /** Create the destination file's folder. Default false. */
    mkdir?: boolean;
    /** Append to the destination file rather than truncate it. Default true. */
    append?: boolean;
    /** Write synchronously. Default false for the transport, true for the destination. */
    sync?: boolean;
    /** Level names by number, beyond those pino hands the integration. */
    customLevels?: Record<string, number>;
    /** Member names, when they differ from pino's. */
    messageKey?: string;
    levelKey?: string;
    timeKey?: string;
  }

  /** What pino writes to: a stream with write(). */
  interface PinoStream {
    write(line: string): boolean;
  }

  interface TalvernPinoDestination extends PinoStream {
    flush(cb?: (err?: Error) => void): void;
    flushSync(): void;
    end(): void;
    on(event: string, listener: (...args: any[]) => void): this;
  }

  /**
   * Checks and installs the configuration on the calling thread, then
   * creates the transport with pino.transport.
   * @throws Error with `code` "TALVERN_CONFIG_INVALID" or "TALVERN_CONFIG_CONFLICT"
   */
  function transport(options?: TalvernPinoOptions, transportOptions?: { worker?: object }): PinoStream;
  /**
   * Masks on the calling thread: a stream to give pino.
   * @throws Error with `code` "TALVERN_CONFIG_INVALID" or "TALVERN_CONFIG_CONFLICT"
   */
  function destination(options?: TalvernPinoOptions): TalvernPinoDestination;
}

export = talvernPinoTransport;
