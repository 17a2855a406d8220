// Entry of the phone library drawer. A separate module from the player: it
// works on the sidebar in the document and does nothing inside the community
// site's frame.
import { detectHost } from '../core/env.js';
import { createDrawer } from './drawer.js';

function start(win, doc) {
  if (detectHost(win).EMBEDDED) return;
  createDrawer({ win, doc }).install();
}

start(window, document);
