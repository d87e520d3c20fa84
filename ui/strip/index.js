// Start of the strip page: the error catcher first, then the meter over the real bridge and page.
import { catchErrors } from '../errorCatch.js';
import { bridge } from '../shell/bridge.js';
import { setLanguage } from '../strings.js';
import { createStrip } from './strip.js';

catchErrors('strip');
setLanguage('auto');
createStrip({ bridge: bridge(), document, window }).start();
