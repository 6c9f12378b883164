// Types of the five functions of the compiled add-on, and of the
// configuration document that configureNative reads.

/** The two lines of one record: with masking and redaction, and without. */
export interface DualLines {
  /** The line with sensitive names, redact patterns and masking rules applied. */
  masked: string;
  /** The same record with the same clean-up and limits, but no masking or redaction. */
  raw: string;
}

/**
 * How a masking rule masks a string value. In a `spec` that is present, a
 * missing key takes the default shown; a rule without any `spec` gets every
 * field zero, empty or false instead (`maskChar` "" and `preserveLength`
 * false among them), which turns matching values into the empty text.
 */
export interface MaskSpec {
  /** true: the value becomes "[REDACTED]" whole. Default false. */
  redact?: boolean;
  /** Leading characters (digits, in the "digits" scope) left visible. Default 0. */
  unmaskStart?: number;
  /** Trailing characters (digits, in the "digits" scope) left visible. Default 0. */
  unmaskEnd?: number;
  /** "digits" masks ASCII digits only; anything else, or absent, masks every character. */
  scope?: string | null;
  /** From the first occurrence of this text on, the value is kept unmasked. */
  keepAfter?: string | null;
  /** Text written for each mask; may be empty or longer than one character. Default "*". */
  maskChar?: string;
  /** false: at most 8 masks are written (whole-value scope). Default true. */
  preserveLength?: boolean;
}

/** Positional form of a MaskSpec: its fields in declared order, trailing ones optional. */
export type MaskSpecPositional = [
  redact?: boolean, unmaskStart?: number, unmaskEnd?: number, scope?: string | null,
  keepAfter?: string | null, maskChar?: string, preserveLength?: boolean,
];

/** A masking rule: its pattern is searched in object keys, never in values. */
export interface MaskRuleConfig {
  /** Regular expression searched anywhere in the key unless it anchors itself. */
  pattern: string;
  /** Only the letters "i", "m" and "s" have an effect. Default "". */
  flags?: string;
  spec?: MaskSpec | MaskSpecPositional;
}

export type MaskRuleConfigPositional = [pattern: string, flags?: string, spec?: MaskSpec | MaskSpecPositional];

/** The configuration document, given to configureNative as JSON text. */
export interface FastSerializeConfig {
  /** Names looked for, regardless of case, inside object keys. Default []. */
  sensitiveFields?: string[];
  /** Patterns whose matches in string values become "[REDACTED]". Default []. */
  redactPatterns?: string[];
  /** Rules tried in order against every object key. Default []. */
  maskingRules?: Array<MaskRuleConfig | MaskRuleConfigPositional>;
  /** Deepest nesting level of the metadata that is walked (0 to 4294967295). Default 10. */
  maxDepth?: number;
  /** Longest string value in bytes before it is cut and ends in "...". Default 300. */
  maxStringLength?: number;
  /** Switches sensitiveFields and redactPatterns on or off. Default true. */
  sanitize?: boolean;
}

/** Positional form of the document: its fields in declared order, trailing ones optional. */
export type FastSerializeConfigPositional = [
  sensitiveFields?: string[], redactPatterns?: string[],
  maskingRules?: Array<MaskRuleConfig | MaskRuleConfigPositional>,
  maxDepth?: number, maxStringLength?: number, sanitize?: boolean,
];

/** Liveness check; ignores its arguments and answers "pong". */
export function ping(...ignored: unknown[]): 'pong';

/**
 * Serializes one record as a compact JSON line, walking `metadata` (any value)
 * and sanitizing it under the installed configuration. An object's keys land
 * at the top level next to level, message, service and timestamp; any other
 * value but null and undefined goes under "metadata".
 * @param timestamp milliseconds since 1970-01-01T00:00:00Z
 * @throws Error with `code` "StringExpected" or "NumberExpected" for a wrong argument
 */
export function fastSerialize(
  level: string, message: string, timestamp: number, service: string, metadata?: unknown): string;

/**
 * Installs the configuration document (JSON text) once per process. Answers
 * true when it was installed now, or when it is byte for byte the installed
 * text; false for a rejected or different document.
 * @throws Error with `code` "StringExpected" when the argument is not a string
 */
export function configureNative(configJson: string): boolean;

/**
 * Like fastSerialize, with the metadata given as JSON text. An empty,
 * white-space or "null" text means no metadata; an invalid text gives the
 * line "[TALVERN_NATIVE_ERROR]: invalid metadata json".
 * @throws Error with `code` "StringExpected" or "NumberExpected" for a wrong argument
 */
export function fastSerializeFromJson(
  level: string, message: string, timestamp: number, service: string, metadataJson: string): string;

/**
 * Like fastSerializeFromJson, returning the masked and the raw line from one parse.
 * @throws Error with `code` "StringExpected" or "NumberExpected" for a wrong argument
 */
export function fastSerializeFromJsonDual(
  level: string, message: string, timestamp: number, service: string, metadataJson: string): DualLines;
