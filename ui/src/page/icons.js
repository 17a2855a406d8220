// Icons are references to the page's inline sprite ("i-" + name).
const SVG_NS = 'http://www.w3.org/2000/svg';

export function makeIcon(name, doc = document) {
  const svg = doc.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('class', 'icon');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('focusable', 'false');
  const use = doc.createElementNS(SVG_NS, 'use');
  use.setAttribute('href', `#i-${name}`);
  svg.append(use);
  return svg;
}

export function setButtonIcon(button, name) {
  if (!button) return;
  button.replaceChildren(makeIcon(name, button.ownerDocument));
}
