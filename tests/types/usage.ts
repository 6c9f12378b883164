// Typed use of the package as a TypeScript caller writes it; compiled with
// tsc --noEmit. Each @ts-expect-error line must be rejected by the types.
import native = require('@talvern/native');
import type { DualLines, FastSerializeConfig, FastSerializeConfigPositional } from '@talvern/native';

const config: FastSerializeConfig = {
  sensitiveFields: ['password'],
  redactPatterns: ['[a-z]+@example\\.com'],
  maskingRules: [
    { pattern: 'card', flags: 'i', spec: { scope: 'digits', unmaskEnd: 4 } },
    { pattern: '^iban$', spec: [false, 4, 2, null, null, '#', false] },
    ['^phone$', '', { keepAfter: null }],
  ],
  maxDepth: 4,
  sanitize: true,
};
const positional: FastSerializeConfigPositional = [['password'], [], [], 3];
const installed: boolean = native.configureNative(JSON.stringify(config));
native.configureNative(JSON.stringify(positional));

const pong: 'pong' = native.ping(1, 'ignored');
const line: string = native.fastSerialize('info', 'started', Date.now(), 'api', { userId: 42 });
const noMetadata: string = native.fastSerialize('info', 'started', 0, 'api');
const fromJson: string = native.fastSerializeFromJson('info', 'm', 0, 'api', '{"a":1}');
const dual: DualLines = native.fastSerializeFromJsonDual('info', 'm', 0, 'api', '{"a":1}');
const both: string[] = [dual.masked, dual.raw];

// @ts-expect-error the timestamp is a number, never a date text
native.fastSerialize('info', 'm', '2024-05-01T00:00:00Z', 'api', {});
// @ts-expect-error the metadata of the JSON-text functions is JSON text
native.fastSerializeFromJson('info', 'm', 0, 'api', { a: 1 });
// @ts-expect-error metadata text is required
native.fastSerializeFromJsonDual('info', 'm', 0, 'api');
// @ts-expect-error configureNative takes the document as text
native.configureNative(config);
// @ts-expect-error a single line is a string, not the pair
const notDual: DualLines = native.fastSerializeFromJson('info', 'm', 0, 'api', '');
// @ts-expect-error a masking rule needs its pattern
const noPattern: FastSerializeConfig = { maskingRules: [{ flags: 'i' }] };
// @ts-expect-error maxDepth is a number
const badDepth: FastSerializeConfig = { maxDepth: '5' };

export { installed, pong, line, noMetadata, fromJson, both, notDual, noPattern, badDepth };

// The logger integrations and the configuration check.
import talvernPino = require('@talvern/native/pino');
import { talvernFormat } from '@talvern/native/winston';
import { checkConfig } from '@talvern/native/config-check';

const reason: string | null = checkConfig(JSON.stringify(config));
const stream = talvernPino.transport({ config, serviceField: 'name', destination: '/tmp/app.log' });
stream.write('{}\n');
talvernPino.destination({ config: JSON.stringify(config), sync: false }).flushSync();
const format = talvernFormat({ config: positional, service: 'api' });
format.transform({ level: 'info', message: 'm' });
// @ts-expect-error the destination is a path or a file descriptor
talvernPino.destination({ destination: true });
// @ts-expect-error a configuration is a document or its text
talvernFormat({ config: 42 });
void reason;
