// The pino integration as an ES module: its helpers as named exports, the
// transport function itself as the default export.
import talvernPinoTransport from './pino.js';

export const { transport, destination } = talvernPinoTransport;
export default talvernPinoTransport;
