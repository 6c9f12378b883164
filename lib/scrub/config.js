'use strict';
// The scrubber's configuration: reading the file, installing it in the
// add-on, the reason a rejected document is given, and warnings about
// documents that install but are unlikely to do what was meant.
const fs = require('node:fs');
const path = require('node:path');
const { UsageError } = require('./streams.js');

const CONFIG_KEYS = ['sensitiveFields', 'redactPatterns', 'maskingRules', 'maxDepth', 'maxStringLength', 'sanitize'];

// The package's configuration check, when it has one: a function from the
// document's text to null or the reason it is rejected.
function configChecker() {
  const file = path.join(__dirname, '..', 'config-check.js');
  if (!fs.existsSync(file)) return null;
  return require(file).checkConfig;
}

// The message for a document the add-on rejected: its reason when the
// configuration check (by default the package's) can give one, the usual
// causes otherwise.
function rejectionMessage(file, text, check = configChecker()) {
  const reason = check ? check(text) : null;
  if (reason) return `configuration ${file} was rejected by the add-on: ${reason}`;
  return `configuration ${file} was rejected by the add-on: a field of the wrong type or out of ` +
    'range, a repeated key, a masking rule without "pattern", or a pattern that does not compile';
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
