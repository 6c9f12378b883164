'use strict';
// The scrubber's configuration: reading the file, installing it in the
// add-on, the reason a rejected document is given, and warnings about
// documents that install but are unlikely to do what was meant.
const fs = require('node:fs');
const { checkConfig } = require('../config-check.js');
const { UsageError } = require('./streams.js');

const CONFIG_KEYS = ['sensitiveFields', 'redactPatterns', 'maskingRules', 'maxDepth', 'maxStringLength', 'sanitize'];

// The message for a document the add-on rejected, with the reason the
// configuration check gives (or the one left when the check accepts it: the
// slot already holds another text).
function rejectionMessage(file, text, check = checkConfig) {
  const reason = check(text) || 'a different configuration is already installed in this process';
  return `configuration ${file} was rejected by the add-on: ${reason}`;
}

// Installs the configuration file's text. Throws UsageError with the reason
// it can give; returns the text and the warnings.
function installConfig(file, native) {
  let text;
  try {
    text = fs.readFileSync(file, 'utf8');
  } catch (e) {
    throw new UsageError(e.code === 'ENOENT' ? `configuration file not found: ${file}`
      : `cannot read configuration ${file}: ${e.message}`);
  }
  // Editors on some systems start a UTF-8 file with a byte order mark, which
  // is not JSON text.
  if (text.charCodeAt(0) === 0xfeff) text = text.slice(1);
  let doc;
  try {
    doc = JSON.parse(text);
  } catch (e) {
    throw new UsageError(`configuration ${file} is not JSON: ${e.message}`);
  }
  if (!native.configureNative(text)) throw new UsageError(rejectionMessage(file, text));
  return { text, warnings: configWarnings(doc) };
}

function configWarnings(doc) {
  const warnings = [];
  if (!doc || typeof doc !== 'object' || Array.isArray(doc)) return warnings;
  for (const k of Object.keys(doc)) {
    if (!CONFIG_KEYS.includes(k)) warnings.push(`configuration key "${k}" is not known and was ignored`);
  }
  const rules = Array.isArray(doc.maskingRules) ? doc.maskingRules : [];
  rules.forEach((r, i) => {
    const noSpec = Array.isArray(r) ? r.length < 3 : r && typeof r === 'object' && !('spec' in r);
    if (noSpec) {
      warnings.push(`masking rule ${i + 1} has no "spec": string values under matching keys become empty ` +
        '(give "spec": {} for the defaults)');
    }
  });
  return warnings;
}

module.exports = { installConfig, configWarnings, rejectionMessage };
