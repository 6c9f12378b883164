// Types of the pino integration's ES module form.
import talvernPinoTransport from './pino.js';

export declare const transport: typeof talvernPinoTransport.transport;
export declare const destination: typeof talvernPinoTransport.destination;
export default talvernPinoTransport;
