// The English mode. The page renders Russian everywhere; in English mode the
// rendered document is rewritten afterwards, once at start and then for every
// change a mutation observer reports. Values the page stores or sends never
// pass through here, only what the user reads.
import { UI_LANG } from '../core/env.js';
import { EN_UI } from './en-ui.js';

export const LOCALIZED_ATTRIBUTES = Object.freeze(['aria-label', 'placeholder', 'title', 'alt', 'content']);

// User content (track titles, artist, album and playlist names) lives inside
// these; a title that happens to equal an interface phrase keeps its text.
export const EXCLUDED_SELECTOR = [
  '[data-no-i18n]',
  '.card-title',
  '.artist-link',
  '.row-copy',
  '.album-card strong',
  '.album-card span',
  '.playlist-card strong',
].join(', ');

const TRACK_WORD = '(?:трек|трека|треков)';
const count = (digits, one, many) => `${digits} ${Number(digits) === 1 ? one : many}`;
const tracks = (n) => count(n, 'track', 'tracks');

// Tried in order on a text the map does not hold; the first whole-text match
// decides. `again` translates a rest that is itself interface text.
const RULES = [
  [new RegExp(`^(\\d+) ${TRACK_WORD}$`), (m) => tracks(m[1])],
  [/^(\d+) (?:плейлист|плейлиста|плейлистов)$/, (m) => count(m[1], 'playlist', 'playlists')],
  [new RegExp(`^(\\d+) альбомов · (\\d+) ${TRACK_WORD}$`), (m) => `${count(m[1], 'album', 'albums')} · ${tracks(m[2])}`],
  [new RegExp(`^(\\d+) ${TRACK_WORD} · хранится в профиле$`), (m) => `${tracks(m[1])} · stored in your profile`],
  [/^На основе: (.+)$/s, (m) => `Based on: ${m[1]}`],
  [/^Микс (.+)$/s, (m) => `${m[1]} Mix`],
  [/^Радио (.+)$/s, (m) => `${m[1]} Radio`],
  [new RegExp(`^(\\d+) ${TRACK_WORD} · под твой вкус$`), (m) => `${tracks(m[1])} · made for you`],
  [/^Уже найдено: (.+)$/s, (m, again) => `Found so far: ${again(m[1])}`],
  [/^Найдено: (.+)$/s, (m, again) => `Found: ${again(m[1])}`],
  [/^Результаты: (.+)$/s, (m) => `Results: ${m[1]}`],
  [/^Все найденные треки исполнителя (.+)$/s, (m) => `All tracks found for ${m[1]}`],
  [/^Открыть исполнителя (.+)$/s, (m) => `Open artist ${m[1]}`],
  [/^Воспроизвести (.+)$/s, (m) => `Play ${m[1]}`],
  [/^Обложка альбома (.+)$/s, (m) => `Album cover for ${m[1]}`],
  [/^Обложка плейлиста (.+)$/s, (m) => `Playlist cover for ${m[1]}`],
  [/^Обложка (.+)$/s, (m) => `Cover for ${m[1]}`],
  [/^Добавлено в «(.+)»$/s, (m) => `Added to “${m[1]}”`],
  [/^Удалить плейлист «(.+)»\?$/s, (m) => `Delete playlist “${m[1]}”?`],
  [/^Музыкальная коллекция · (.+)$/s, (m, again) => `Music collection · ${again(m[1])}`],
];

// The English form of a core text, or '' when neither the map nor a rule knows it.
function translateCore(core) {
  const known = EN_UI.get(core);
  if (known !== undefined) return known;
  for (const [pattern, render] of RULES) {
    const match = pattern.exec(core);
    if (match) return render(match, translateText);
  }
  return '';
}

// The English form of a value, whatever the page's language: white space
// around a known phrase is kept; anything unknown comes back unchanged.
export function translateText(value) {
  if (typeof value !== 'string') return value;
  const [, lead, core, trail] = /^(\s*)([\s\S]*?)(\s*)$/.exec(value);
  if (core === '') return value;
  const english = translateCore(core);
  return english ? `${lead}${english}${trail}` : value;
}

export function localizeUiText(value) {
  return UI_LANG === 'en' ? translateText(value) : value;
}

const CODE_PARENTS = new Set(['SCRIPT', 'STYLE', 'TEMPLATE']);

function isExcludedText(textNode) {
  const parent = textNode.parentElement;
  if (!parent) return false;
  if (CODE_PARENTS.has(parent.tagName)) return true;
  return parent.closest(EXCLUDED_SELECTOR) !== null;
}

// What this module last wrote into each text node and attribute. Its own
// writes come back from the observer; translating them again would apply a
// rule twice ("Радио Радио Чача" would end as "Чача Radio Radio"). A value
// the page writes afterwards differs from it and is translated as usual.
const writtenTexts = new WeakMap();
const writtenAttributes = new WeakMap();

function localizeTextNode(textNode) {
  if (isExcludedText(textNode)) return;
  const current = textNode.data;
  if (writtenTexts.get(textNode) === current) return;
  const english = translateText(current);
  // Unchanged texts are never written back: a write would be reported to the
  // observer and cost a further pass.
  if (english === current) return;
  writtenTexts.set(textNode, english);
  textNode.data = english;
}

function localizeAttributes(element) {
  for (const name of LOCALIZED_ATTRIBUTES) {
    const current = element.getAttribute(name);
    if (current === null) continue;
    let written = writtenAttributes.get(element);
    if (written?.[name] === current) continue;
    const english = translateText(current);
    if (english === current) continue;
    if (!written) {
      written = {};
      writtenAttributes.set(element, written);
    }
    written[name] = english;
    element.setAttribute(name, english);
  }
}

function visit(node) {
  if (node.nodeType === 3) localizeTextNode(node);
  else if (node.nodeType === 1) localizeAttributes(node);
}

// Translates the node and everything below it in place, in document order.
export function translateNode(root) {
  if (!root || typeof root.nodeType !== 'number') return;
  visit(root);
  if (root.nodeType !== 1 && root.nodeType !== 9 && root.nodeType !== 11) return;
  const doc = root.ownerDocument || root;
  // NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT
  const walker = doc.createTreeWalker(root, 0x1 | 0x4);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) visit(node);
}

export function localizeUiNode(root) {
  if (UI_LANG !== 'en') return;
  translateNode(root);
}

// Applies the observer's records in order.
export function applyMutations(records) {
  for (const record of records) {
    if (record.type === 'characterData') {
      if (record.target.nodeType === 3) localizeTextNode(record.target);
    } else if (record.type === 'attributes') {
      translateNode(record.target);
    } else if (record.type === 'childList') {
      for (const node of record.addedNodes) translateNode(node);
    }
  }
}

let observer = null;

// Once, as the player starts and before anything else is rendered. Russian
// mode does nothing.
export function enableUiLocalization(doc = globalThis.document) {
  if (UI_LANG !== 'en' || observer || !doc?.documentElement) return;
  const root = doc.documentElement;
  translateNode(root);
  const View = doc.defaultView || globalThis;
  observer = new View.MutationObserver(applyMutations);
  observer.observe(root, {
    childList: true,
    subtree: true,
    characterData: true,
    attributes: true,
    attributeFilter: [...LOCALIZED_ATTRIBUTES],
  });
}
