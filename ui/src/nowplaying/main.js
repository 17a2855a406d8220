// Entry of the phone now-playing sheet. A separate module from the player: it
// reads the page through the document and acts only on the web and phone
// hosts' narrow layouts; inside the community site's frame it does nothing.
import { detectHost, uiLanguage } from '../core/env.js';
import { createNowPlayingSheet } from './sheet.js';

function start(win, doc) {
  if (detectHost(win).EMBEDDED) return;
  const sheet = createNowPlayingSheet({ win, doc, lang: uiLanguage(win.location.href) });
  sheet.install();
}

start(window, document);
