// What a new project asks of the look and of the chapter gates: the
// position fields empty and disabled, the gates of the old project's
// playback forgotten. (The rest of a new project's clean-up is wired in
// shell/wiring.js.)

import { setStartScreenHooks } from '../project/startscreen.js';
import { resetGates } from '../project/playhead.js';
import { selectUI } from './uilook.js';

export function installStartWiring() {
  setStartScreenHooks({
    clearGateState: () => resetGates(),
    clearPosFields: () => selectUI(null),
  });
}
