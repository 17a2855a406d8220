// The English mode's text translation: the phrase map first, then the pattern
// rules in order, white space kept, anything unknown left alone.
import { test } from './limits.mjs';
import assert from 'node:assert/strict';
import { initEnvironment } from '../../ui/src/core/env.js';
import { EN_UI } from '../../ui/src/i18n/en-ui.js';
import { translateText, localizeUiText, localizeUiNode, enableUiLocalization } from '../../ui/src/i18n/localize.js';
import { initLocalization } from '../../ui/src/i18n/index.js';
import { createPageRegistry } from '../../ui/src/core/registry.js';

const setLang = (query) => initEnvironment({ location: { href: `https://m.example/${query}` } }, 'https://m.example/js/app.js');

test('map phrases, keeping the white space around them', () => {
  const cases = [
    ['Микс энергии', 'Energy Mix'],
    ['  Любимые треки\n', '  Favorite tracks\n'],
    [' медиатека', ' library'],
    ['Рекомендации пока недоступны — любимые треки перемешаны', 'Recommendations are unavailable — your tracks are shuffled'],
    ['← Все плейлисты', '← All playlists'],
    ['Загружаем дискографию…', 'Loading discography…'],
    ['Джаз', 'Jazz'],
  ];
  for (const [ru, en] of cases) assert.equal(translateText(ru), en, ru);
});

test('pattern rules: counts take the singular only for 1', () => {
  const cases = [
    ['1 трек', '1 track'], ['21 трек', '21 tracks'], ['0 треков', '0 tracks'], ['3 трека', '3 tracks'],
    ['1 плейлист', '1 playlist'], ['5 плейлистов', '5 playlists'],
    ['1 альбомов · 12 треков', '1 album · 12 tracks'], ['4 альбомов · 1 трек', '4 albums · 1 track'],
    ['7 треков · хранится в профиле', '7 tracks · stored in your profile'],
    ['1 трек · под твой вкус', '1 track · made for you'],
  ];
  for (const [ru, en] of cases) assert.equal(translateText(ru), en, ru);
});

test('pattern rules with a rest: kept as it is, or translated again where the rule says', () => {
  const cases = [
    ['На основе: Кино, Земфира', 'Based on: Кино, Земфира'],
    ['Микс Кино', 'Кино Mix'],
    ['Радио Земфира', 'Земфира Radio'],
    ['Уже найдено: 12 треков', 'Found so far: 12 tracks'],
    ['Найдено: 1 трек', 'Found: 1 track'],
    ['Найдено: Кино', 'Found: Кино'],
    ['Результаты: Поп', 'Results: Поп'],
    ['Все найденные треки исполнителя Кино', 'All tracks found for Кино'],
    ['Открыть исполнителя Джаз', 'Open artist Джаз'],
    ['Воспроизвести Группа крови', 'Play Группа крови'],
    ['Обложка альбома Звезда', 'Album cover for Звезда'],
    ['Обложка плейлиста Ночь', 'Playlist cover for Ночь'],
    ['Обложка Кукушка', 'Cover for Кукушка'],
    ['Добавлено в «Дорога»', 'Added to “Дорога”'],
    ['Удалить плейлист «Дорога»?', 'Delete playlist “Дорога”?'],
    ['Музыкальная коллекция · Поиск временно недоступен', 'Music collection · Search is temporarily unavailable'],
    ['Музыкальная коллекция · Кино', 'Music collection · Кино'],
  ];
  for (const [ru, en] of cases) assert.equal(translateText(ru), en, ru);
});

test('unknown, English, numeric, empty and non-text values are left alone', () => {
  for (const value of ['Found: 5 tracks', 'Energy Mix', '42', '', '   ', 'Это устройство', 'Микс', 'Микс ']) {
    const expected = value === 'Микс' ? 'Mix' : value === 'Микс ' ? 'Mix ' : value;
    assert.equal(translateText(value), expected, JSON.stringify(value));
  }
  for (const value of [null, undefined, 7, { a: 1 }]) assert.equal(translateText(value), value);
});

test('the map holds the interface phrases and the carousel content, with non-empty English', () => {
  assert.ok(EN_UI.size >= 174);
  for (const [ru, en] of EN_UI) {
    assert.equal(ru, ru.trim());
    assert.ok(en && en !== ru, ru);
    assert.equal(translateText(en), en, `the English of "${ru}" must not match again`);
  }
});

test('Russian mode: values unchanged, no observer, nothing walked', () => {
  setLang('?lang=ru');
  assert.equal(localizeUiText('Микс энергии'), 'Микс энергии');
  assert.equal(localizeUiText('1 трек'), '1 трек');
  assert.equal(localizeUiNode({ nodeType: 1, get attributes() { throw new Error('walked'); } }), undefined);
  enableUiLocalization({ get documentElement() { throw new Error('touched'); } });
  const registry = createPageRegistry();
  initLocalization({ get documentElement() { throw new Error('touched'); } }, registry);
  assert.equal(registry.call('localizeUiText', 'Пауза'), 'Пауза');
});

test('English mode: the registered operation translates', () => {
  setLang('?lang=EN');
  const registry = createPageRegistry();
  registry.provide({ localizeUiText });
  assert.equal(registry.call('localizeUiText', 'Пауза'), 'Pause');
  assert.equal(localizeUiText(' Плейлист удалён '), ' Playlist deleted ');
  setLang('');
});
