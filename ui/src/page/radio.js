// The "Мой микс" view: what the mix is based on, then the mix itself.

export const RADIO_EMPTY_TEXT = 'Выбери жанр или найди и включи несколько треков.';

export function createRadioView({ refs, state, registry, doc = document }) {
  return function renderRadio() {
    const seeds = registry.call(
      'personalizedSeeds', state.history, state.favorites, state.preferences, state.queries, 3,
    ) || [];
    const tags = seeds.map((seed) => {
      const tag = doc.createElement('span');
      tag.className = 'insight-tag';
      tag.textContent = String(seed);
      return tag;
    });
    refs.tasteInsight.replaceChildren(...tags);

    if (registry.has('renderRows')) {
      registry.call('renderRows', refs.radioResults, state.recommendations, RADIO_EMPTY_TEXT);
    } else if (!state.recommendations.length) {
      const line = doc.createElement('div');
      line.className = 'empty-inline';
      line.textContent = RADIO_EMPTY_TEXT;
      refs.radioResults.replaceChildren(line);
    }
  };
}
