// The playback road's messages and the player bar's labels, in Russian as the
// whole page is written; the English mode rewrites them by their text
// (i18n/en-ui.js).
export const TEXTS = Object.freeze({
  resumeFailed: 'Не удалось продолжить воспроизведение',
  notFound: 'Не удалось найти аудиопоток этого трека',
  hostRefused: 'Поток этого трека недоступен',
  startFailed: 'Поток недоступен — пробую обновить ссылку',
  mixFailed: 'Не удалось собрать микс',
  play: 'Воспроизвести',
  pause: 'Пауза',
  favoriteAdd: 'Добавить в любимые',
  favoriteRemove: 'Удалить из любимых',
});
