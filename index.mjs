// The package as an ES module: the CommonJS entry's functions as named
// exports (one instance of the add-on for both forms), and the whole object
// as the default export.
import native from './index.js';

export const { ping, fastSerialize, configureNative, fastSerializeFromJson, fastSerializeFromJsonDual } = native;
export default native;
