// Building the document from outside data (service answers, hosts, other
// devices): values go in as text nodes and checked attributes, never as markup.
import { text } from './values.js';

const URL_ATTRIBUTES = new Set(['href', 'src', 'action', 'formaction', 'poster', 'xlink:href', 'background']);
const SAFE_SCHEMES = new Set(['http:', 'https:', 'blob:']);

// An address an attribute may carry: relative, http(s), blob, an image data
// URL, or the page's own scheme. Anything else (javascript:, data:text/html) is
// refused.
export function isSafeUrl(value, base = globalThis.document?.baseURI) {
  const raw = text(value).trim();
  if (raw === '') return false;
  if (/^data:image\/(png|jpe?g|gif|webp|avif|svg\+xml)[;,]/i.test(raw)) return true;
  let url;
  try {
    url = new URL(raw, base);
  } catch {
    return false;
  }
  if (SAFE_SCHEMES.has(url.protocol)) return true;
  // The page's own scheme (the desktop window's app scheme) is trusted too.
  try {
    return base !== undefined && url.protocol === new URL(base).protocol;
  } catch {
    return false;
  }
}

// Sets an attribute from outside data. Event-handler attributes are refused
// outright; an unsafe address is left unset. Answers whether it was set.
export function setSafeAttribute(node, name, value) {
  const key = String(name).toLowerCase();
  if (key.startsWith('on') || key === 'srcdoc') throw new Error(`Attribute ${name} is not allowed`);
  if (value === undefined || value === null || value === false) {
    node.removeAttribute(name);
    return false;
  }
  const content = value === true ? '' : String(value);
  if (URL_ATTRIBUTES.has(key) && !isSafeUrl(content, node.ownerDocument?.baseURI)) {
    node.removeAttribute(name);
    return false;
  }
  node.setAttribute(name, content);
  return true;
}

export function setText(node, value) {
  node.textContent = text(value);
  return node;
}

export function clearNode(node) {
  node.replaceChildren();
  return node;
}

// el('div', { className, text, attrs, dataset }, [children]): children may be
// nodes or values, values become text nodes.
export function el(tag, props = {}, children = [], doc = globalThis.document) {
  const node = doc.createElement(tag);
  const { className, text: content, attrs, dataset } = props || {};
  if (className) node.className = Array.isArray(className) ? className.filter(Boolean).join(' ') : String(className);
  if (attrs) for (const [name, value] of Object.entries(attrs)) setSafeAttribute(node, name, value);
  if (dataset) {
    for (const [name, value] of Object.entries(dataset)) {
      if (value !== undefined && value !== null) node.dataset[name] = String(value);
    }
  }
  if (content !== undefined) node.textContent = text(content);
  appendChildren(node, children, doc);
  return node;
}

export function appendChildren(node, children, doc = globalThis.document) {
  for (const child of [].concat(children ?? [])) {
    if (child === undefined || child === null || child === false) continue;
    node.append(typeof child === 'object' && 'nodeType' in child ? child : doc.createTextNode(text(child)));
  }
  return node;
}
