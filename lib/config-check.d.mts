// Types of the configuration check's ES module form.
import configCheck from './config-check.js';

export * from './config-check.js';
export default configCheck;
