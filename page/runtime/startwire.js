// What a new project asks of the look: the position fields empty and
// disabled. (The rest of a new project's clean-up is wired in
// shell/wiring.js and by the areas it concerns.)

import { setStartScreenHooks } from '../project/startscreen.js';
import { selectUI } from './uilook.js';

export function installStartWiring() {
  setStartScreenHooks({
    clearPosFields: () => selectUI(null),
  });
}
