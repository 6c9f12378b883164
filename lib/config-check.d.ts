// Types of @talvern/native/config-check.

/**
 * Checks a configuration text without installing it: null when the add-on
 * accepts it, otherwise the reason, such as
 * "maskingRules[2].pattern: look-around is not supported".
 * @throws Error with `code` "StringExpected" when the argument is not a string
 */
export function checkConfig(configJson: string): string | null;
