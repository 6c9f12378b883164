// Types of the five functions of the compiled add-on.

/** The two lines of one record: with masking and redaction, and without. */
export interface DualLines {
  /** The line with sensitive names, redact patterns and masking rules applied. */
  masked: string;
  /** The same record with the same clean-up and limits, but no masking or redaction. */
  raw: string;
}

/** Liveness check; ignores its arguments and answers "pong". */
export function ping(...ignored: unknown[]): 'pong';

/**
 * Serializes one record as a compact JSON line, walking `metadata` (any value)
 * and sanitizing it under the installed configuration. An object's keys land
 * at the top level next to level, message, service and timestamp; any other
 * non-null value goes under "metadata".
 * @param timestamp milliseconds since 1970-01-01T00:00:00Z
 * @throws Error with `code` "StringExpected" or "NumberExpected" for a wrong argument
 */
export function fastSerialize(
  level: string, message: string, timestamp: number, service: string, metadata?: unknown): string;

/**
 * Installs the configuration document (JSON text) once per process. Answers
 * true when it was installed now, or when it is byte for byte the installed
 * text; false for a rejected or different document.
 */
export function configureNative(configJson: string): boolean;

/**
 * Like fastSerialize, with the metadata given as JSON text. An empty,
 * white-space or "null" text means no metadata; an invalid text gives the
 * line "[TALVERN_NATIVE_ERROR]: invalid metadata json".
 */
export function fastSerializeFromJson(
  level: string, message: string, timestamp: number, service: string, metadataJson: string): string;

/** Like fastSerializeFromJson, returning the masked and the raw line from one parse. */
export function fastSerializeFromJsonDual(
  level: string, message: string, timestamp: number, service: string, metadataJson: string): DualLines;
