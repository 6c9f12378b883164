// Types of @talvern/native/winston.
import type { FastSerializeConfig, FastSerializeConfigPositional } from '../index';

export interface TalvernFormatOptions {
  /** The configuration document, or its JSON text. Default {}. */
  config?: FastSerializeConfig | FastSerializeConfigPositional | string;
  /** The info field holding the service. Default "service". */
  serviceField?: string;
  /** The service when the info has none. Default "". */
  service?: string;
  /** The info field holding the time. Default "timestamp". */
  timestampField?: string;
}

/** A winston format: winston calls transform() with each info object. */
export interface TalvernFormat {
  options: TalvernFormatOptions;
  transform(info: { level: string; message?: unknown; [key: string]: unknown }): typeof info;
}

/**
 * A format that takes the place of format.json(): the line of each info,
 * written through fastSerialize, becomes the message the transports write.
 * @throws Error with `code` "TALVERN_CONFIG_INVALID" or "TALVERN_CONFIG_CONFLICT"
 */
export function talvernFormat(options?: TalvernFormatOptions): TalvernFormat;
