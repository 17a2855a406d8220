// Entry of the sign-in module. It is a bundle of its own with its own copy of
// the page's environment, fixed here from the module's own address.
import { initEnvironment, EMBEDDED, UI_LANG, assetUrl } from '../core/env.js';
import * as api from '../core/api.js';
import { textsFor } from './texts.js';
import { createTokenStore } from './session.js';
import { createAccount } from './account.js';

function start(win, doc) {
  initEnvironment(win, import.meta.url);
  // In the community site's frame the parent hands the page its session.
  if (EMBEDDED) return;
  const account = createAccount({
    win,
    doc,
    text: textsFor(UI_LANG),
    api,
    store: createTokenStore(win),
    assetUrl,
  });
  account.init();
}

start(window, document);
