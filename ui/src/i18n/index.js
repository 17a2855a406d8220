// The English mode's start-up step: the page frame and the other modules find
// `localizeUiText` in the registry (the toast, confirmations); in English mode
// the document is translated now and on every later change.
import { pageRegistry } from '../core/registry.js';
import { localizeUiText, localizeUiNode, enableUiLocalization } from './localize.js';

export { localizeUiText, localizeUiNode, enableUiLocalization };

export function initLocalization(doc = document, registry = pageRegistry) {
  registry.provide({ localizeUiText, localizeUiNode });
  enableUiLocalization(doc);
}
