// Installing a logger integration's configuration. The process has one
// configuration, installed once: an integration either installs its own or
// finds exactly that text already installed. Anything else fails at start-up,
// before a record is written, with an Error saying why.
'use strict';
const { checkConfig } = require('./config-check');
const { loadNative } = require('./native');

// A configuration is given as the document's JSON text or as the document
// itself, which is written with JSON.stringify (two loggers given equal
// objects built in the same key order therefore share one text).
function configText(config) {
  if (typeof config === 'string') return config;
  if (config === undefined) return '{}';
  if (config === null || typeof config !== 'object') {
    throw configError('TALVERN_CONFIG_INVALID', `expected the configuration as JSON text or an object, got ${config === null ? 'null' : typeof config}`);
  }
  return JSON.stringify(config);
}

function configError(code, reason) {
  const e = new Error(`@talvern/native: ${reason}`);
  e.code = code;
  return e;
}

// Installs `config` (or confirms it is the installed one) and returns its text.
// Throws TALVERN_CONFIG_INVALID with the reason of a rejected document, and
// TALVERN_CONFIG_CONFLICT when another configuration is already installed.
function useConfig(config) {
  const text = configText(config);
  const reason = checkConfig(text);
  if (reason !== null) throw configError('TALVERN_CONFIG_INVALID', `configuration rejected: ${reason}`);
  // The check accepted the text, so a false answer can only mean that the
  // slot already holds another text.
  if (!loadNative().configureNative(text)) {
    throw configError('TALVERN_CONFIG_CONFLICT',
      'a different configuration is already installed in this process; ' +
      'every logger and call shares the one installed first, so give them all the same configuration');
  }
  return text;
}

module.exports = { useConfig, configText };
