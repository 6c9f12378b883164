// The configuration check as an ES module: named export and default export.
import configCheck from './config-check.js';

export const { checkConfig } = configCheck;
export default configCheck;
