// Deployment values fixed when the page is built. The bundler replaces
// __NUVRA_BUILD__; node's test runner imports the sources unbundled and gets
// the shipped defaults.
/* global __NUVRA_BUILD__ */
const DEFAULTS = {
  version: '1.0.5',
  apiRoot: 'https://music.nuvraclub.com/',
  communityOrigin: 'https://nuvraclub.com',
  coverHosts: ['hitmos.me', 'zaycev.net'],
};

export const BUILD = typeof __NUVRA_BUILD__ !== 'undefined' ? __NUVRA_BUILD__ : DEFAULTS;
